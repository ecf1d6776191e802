// Graphics: colours, rectangles, fonts and the canvas every widget paints with.
//
// The canvas's own rules. The pages' positions and the widgets' drawing code are worked out to
// the pixel under them (a box at left 10 and width 20 covers columns 10..29, so its neighbour
// starts at 30; a frame lies inside its box), so every widget and back end keeps them:
// - colours are $00BBGGRR (red in the low byte);
// - rectangles are (left, top, right, bottom) with the right and bottom edge excluded;
// - FrameRect draws a one-pixel border in the brush colour, Rectangle and RoundRect fill with the
//   brush and outline with the pen;
// - TextOut paints the text cell's background in the brush colour (opaque text);
// - shapes are not antialiased, text is.
// Drawing always goes into a cairo image surface; fonts are the embedded Liberation Sans faces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

using TColor = std::uint32_t;

// A few named colours, $00BBGGRR.
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNone = 0x1FFFFFFF;
// System colours (high bit set) resolve through ColorToRGB to fixed values: nothing asks the desktop.
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clHighlight = 0x8000000D;
constexpr TColor clHighlightText = 0x8000000E;
constexpr TColor clBtnText = 0x80000012;
constexpr TColor clBtnShadow = 0x80000010;

TColor ColorToRGB(TColor c);
inline constexpr TColor RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 255) | (g & 255) << 8 | (b & 255) << 16;
}
inline constexpr unsigned GetRValue(TColor c) { return c & 255; }
inline constexpr unsigned GetGValue(TColor c) { return (c >> 8) & 255; }
inline constexpr unsigned GetBValue(TColor c) { return (c >> 16) & 255; }

struct TPoint {
  int X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
  TRect Intersect(const TRect& o) const;
  TRect Union(const TRect& o) const;  // bounding box; an empty side is ignored
  friend bool operator==(const TRect&, const TRect&) = default;
};
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Font description. Height < 0 is the character (em) height in pixels, Height > 0 the cell height
// (ascent + descent), as the class library counts; Size is points at 96 pixels per inch.
// "Arial", "MS Sans Serif", "Symbol" and every other name map to the embedded Liberation Sans.
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  TColor Color = clWindowText;
  unsigned Style = 0;  // TFontStyle bits

  int Size() const;
  void SetSize(int points);
  bool Bold() const { return Style & fsBold; }
  friend bool operator==(const TFont&, const TFont&) = default;
};

enum class TBrushStyle { Solid, Clear };
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::Solid;
};

enum class TPenStyle { Solid, Clear };
struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::Solid;
};

struct TextMetrics {
  int Ascent = 0, Descent = 0;  // whole pixels, from the font's Windows metrics
  int Height() const { return Ascent + Descent; }
};

// Metrics and widths work without any surface or display (they use a private measuring context).
// Text is measured and drawn as grumlet::rtl::ShownText shows it: any bytes may be handed over,
// those that are not UTF-8, noncharacters and control characters show as \xNN. Each string
// stands on its own: one that cairo should still refuse is measured and drawn with every byte
// outside printable ASCII as \xNN, and the text after it is measured and drawn as ever.
TextMetrics FontMetrics(const TFont& font);
int TextWidthOf(const TFont& font, std::string_view text);

// For tests: replaces the escaping above (null puts it back), so that a string cairo refuses
// can reach cairo.
using TextEscaping = std::string (*)(std::string_view text);
void SetTextEscapingForTests(TextEscaping escaping);

class TCanvas {
 public:
  TBrush Brush;
  TPen Pen;
  TFont Font;

  TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;
  ~TCanvas();

  // Binds the canvas to a surface: drawing lands at (originX, originY) + coordinates, clipped to
  // clip (surface coordinates). Unbound canvases ignore drawing but still measure text.
  void Bind(cairo_surface_t* surface, int originX, int originY, const TRect& clip);
  void Unbind();
  bool Bound() const { return m_cr != nullptr; }

  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Rectangle(int l, int t, int r, int b);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void RoundRect(int l, int t, int r, int b, int ellipseW, int ellipseH);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);  // the end point is not drawn
  void Pixel(int x, int y, TColor c);
  void TextOut(int x, int y, std::string_view text);
  void TextRect(const TRect& r, int x, int y, std::string_view text);
  int TextWidth(std::string_view text) const { return TextWidthOf(Font, text); }
  int TextHeight(std::string_view text) const;

 private:
  void SetColor(TColor c);
  // Draws text at (x, y), clipped to `clip` when given. A string that cairo refuses leaves the
  // canvas with a new context (see DrawText).
  void DrawText(int x, int y, std::string_view text, const TRect* clip = nullptr);
  bool ShowText(int x, int y, const std::string& s, const TRect* clip);  // false: cairo refused it
  cairo_t* NewContext() const;  // a context on the bound surface, with Bind's origin and clip
  void Renew();                 // replaces the context by a new one
  cairo_t* m_cr = nullptr;
  cairo_surface_t* m_surface = nullptr;
  int m_originX = 0, m_originY = 0;
  TRect m_clip;
  int m_penX = 0, m_penY = 0;
};

// Surface helpers used by back ends and tests.
TColor PixelAt(cairo_surface_t* image, int x, int y);  // $00BBGGRR of an image surface pixel
bool WritePng(cairo_surface_t* image, const std::string& path);

}  // namespace ui
