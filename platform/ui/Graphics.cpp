// Graphics: embedded fonts through FreeType and cairo, and the canvas conventions (see Graphics.h).
#include "platform/ui/Graphics.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/rtl/Files.h"

namespace ui {
namespace embedded {
extern const unsigned char LiberationSansRegular[];
extern const std::size_t LiberationSansRegularSize;
extern const unsigned char LiberationSansBold[];
extern const std::size_t LiberationSansBoldSize;
}  // namespace embedded

TColor ColorToRGB(TColor c) {
  if (!(c & 0x80000000u)) return c & 0xFFFFFF;
  switch (c & 0xFF) {
    case 5:
      return clWhite;  // window
    case 8:
      return clBlack;  // window text
    case 13:
      return RGB(0, 120, 215);  // highlight
    case 14:
      return clWhite;  // highlight text
    case 15:
      return RGB(240, 240, 240);  // button face
    case 16:
      return RGB(160, 160, 160);  // button shadow
    case 18:
      return clBlack;  // button text
    default:
      return RGB(240, 240, 240);
  }
}

TRect TRect::Intersect(const TRect& o) const {
  TRect r{std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right), std::min(Bottom, o.Bottom)};
  if (r.IsEmpty()) return {};
  return r;
}

TRect TRect::Union(const TRect& o) const {
  if (IsEmpty()) return o;
  if (o.IsEmpty()) return *this;
  return {std::min(Left, o.Left), std::min(Top, o.Top), std::max(Right, o.Right), std::max(Bottom, o.Bottom)};
}

static int MulDiv(int a, int b, int c) {
  // Rounds half away from zero, as the class library's MulDiv does.
  long long p = static_cast<long long>(a) * b;
  long long q = (std::llabs(p) * 2 + c) / (2LL * c);
  return static_cast<int>(p < 0 ? -q : q);
}

int TFont::Size() const { return -MulDiv(Height, 72, 96); }
void TFont::SetSize(int points) { Height = -MulDiv(points, 96, 72); }

namespace {

struct Face {
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;
  int unitsPerEm = 2048;
  int winAscent = 1854, winDescent = 434;
};

// The font faces live for the whole process: cairo keeps references to them in its caches, and
// they are only memory (no files, threads or connections).
struct FontStore {
  FT_Library lib = nullptr;
  Face faces[2];
  cairo_font_options_t* options = nullptr;
  std::mutex mutex;
  std::map<std::pair<int, double>, cairo_scaled_font_t*> scaled;

  FontStore() {
    FT_Init_FreeType(&lib);
    const unsigned char* data[2] = {embedded::LiberationSansRegular, embedded::LiberationSansBold};
    std::size_t sizes[2] = {embedded::LiberationSansRegularSize, embedded::LiberationSansBoldSize};
    for (int i = 0; i < 2; ++i) {
      Face& f = faces[i];
      if (!lib || FT_New_Memory_Face(lib, data[i], static_cast<FT_Long>(sizes[i]), 0, &f.ft) != 0) {
        f.ft = nullptr;
        continue;
      }
      f.unitsPerEm = f.ft->units_per_EM ? f.ft->units_per_EM : 2048;
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f.ft, FT_SFNT_OS2))) {
        f.winAscent = os2->usWinAscent;
        f.winDescent = os2->usWinDescent;
      }
      f.cairo = cairo_ft_font_face_create_for_ft_face(f.ft, 0);
    }
    // Fixed options: grey antialiasing, no hinting (its result depends on the FreeType version),
    // whole-pixel advances as the Windows text functions give.
    options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  }
};

FontStore& Store() {
  static FontStore* store = new FontStore;  // never destroyed, see FontStore
  return *store;
}

const Face& FaceOf(const TFont& font) { return Store().faces[font.Bold() ? 1 : 0]; }

double EmSize(const TFont& font) {
  const Face& f = FaceOf(font);
  if (font.Height < 0) return -font.Height;
  if (font.Height > 0) return static_cast<double>(font.Height) * f.unitsPerEm / (f.winAscent + f.winDescent);
  return 11.0;
}

// A reference of its own on the scaled font, so that a font that another thread makes again
// stays alive while this one measures or draws with it.
using ScaledFontRef = std::unique_ptr<cairo_scaled_font_t, decltype(&cairo_scaled_font_destroy)>;

// The scaled font for a font description, made once and kept, unless cairo has put it (or its
// face) into an error state: a scaled font in error measures and draws nothing for good, so it is
// dropped and made again instead of being handed out.
ScaledFontRef ScaledFont(const TFont& font) {
  FontStore& s = Store();
  const int bold = font.Bold() ? 1 : 0;
  Face& f = s.faces[bold];
  const double em = EmSize(font);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (f.cairo && cairo_font_face_status(f.cairo) != CAIRO_STATUS_SUCCESS) {
    for (auto it = s.scaled.begin(); it != s.scaled.end();) {
      if (it->first.first == bold) {
        cairo_scaled_font_destroy(it->second);
        it = s.scaled.erase(it);
      } else {
        ++it;
      }
    }
    cairo_font_face_destroy(f.cairo);
    f.cairo = f.ft ? cairo_ft_font_face_create_for_ft_face(f.ft, 0) : nullptr;
  }
  if (!f.cairo) return {nullptr, cairo_scaled_font_destroy};
  const auto key = std::make_pair(bold, em);
  if (auto it = s.scaled.find(key); it != s.scaled.end()) {
    if (cairo_scaled_font_status(it->second) == CAIRO_STATUS_SUCCESS)
      return {cairo_scaled_font_reference(it->second), cairo_scaled_font_destroy};
    cairo_scaled_font_destroy(it->second);
    s.scaled.erase(it);
  }
  cairo_matrix_t fm, ctm;
  cairo_matrix_init_scale(&fm, em, em);
  cairo_matrix_init_identity(&ctm);
  cairo_scaled_font_t* sf = cairo_scaled_font_create(f.cairo, &fm, &ctm, s.options);
  if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(sf);
    return {nullptr, cairo_scaled_font_destroy};
  }
  s.scaled.emplace(key, sf);
  return {cairo_scaled_font_reference(sf), cairo_scaled_font_destroy};
}

std::atomic<TextEscaping> gEscaping{nullptr};

// Every string that is measured or drawn passes here first. cairo refuses bytes that are not
// UTF-8 and the Unicode noncharacters (a refused string puts the scaled font it is measured
// with, or the context it is drawn on, into an error state for good), and control characters
// have no glyph: a file name from an old archive or another machine, or any other text from
// outside, is shown with the escapes a message gives it (\xNN), whoever hands it over.
std::string CairoText(std::string_view text) {
  const TextEscaping escaping = gEscaping.load(std::memory_order_relaxed);
  return escaping ? escaping(text) : grumlet::rtl::ShownText(text);
}

// What is shown of a string that cairo still refuses: every byte outside printable ASCII as
// \xNN, the form of the escapes above, which cairo always takes.
std::string AsciiText(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
  return out;
}

// The advance of `s`, or nothing when cairo refuses the string: the scaled font it measured
// with is then in its error state, and ScaledFont drops it and makes it again at its next call.
std::optional<int> Advance(const TFont& font, const std::string& s) {
  const ScaledFontRef sf = ScaledFont(font);
  if (!sf) return 0;
  cairo_text_extents_t ext;
  cairo_scaled_font_text_extents(sf.get(), s.c_str(), &ext);
  if (cairo_scaled_font_status(sf.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return static_cast<int>(std::lround(ext.x_advance));
}

}  // namespace

void SetTextEscapingForTests(TextEscaping escaping) { gEscaping.store(escaping, std::memory_order_relaxed); }

TextMetrics FontMetrics(const TFont& font) {
  const Face& f = FaceOf(font);
  double em = EmSize(font);
  // The Windows cell: usWinAscent and usWinDescent scaled and rounded separately.
  TextMetrics m;
  m.Ascent = static_cast<int>(std::floor(f.winAscent * em / f.unitsPerEm + 0.5));
  m.Descent = static_cast<int>(std::floor(f.winDescent * em / f.unitsPerEm + 0.5));
  return m;
}

int TextWidthOf(const TFont& font, std::string_view text) {
  if (text.empty()) return 0;
  const std::string s = CairoText(text);
  if (const std::optional<int> width = Advance(font, s)) return *width;
  // Refused: measured as DrawText then draws it.
  return Advance(font, AsciiText(s)).value_or(0);
}

TCanvas::~TCanvas() { Unbind(); }

void TCanvas::Bind(cairo_surface_t* surface, int originX, int originY, const TRect& clip) {
  Unbind();
  if (!surface) return;
  m_surface = surface;
  m_originX = originX;
  m_originY = originY;
  m_clip = clip;
  m_cr = NewContext();
}

cairo_t* TCanvas::NewContext() const {
  cairo_t* cr = cairo_create(m_surface);
  cairo_rectangle(cr, m_clip.Left, m_clip.Top, m_clip.Width(), m_clip.Height());
  cairo_clip(cr);
  cairo_translate(cr, m_originX, m_originY);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1.0);
  return cr;
}

void TCanvas::Unbind() {
  if (m_cr) cairo_destroy(m_cr);
  m_cr = nullptr;
  m_surface = nullptr;
}

void TCanvas::SetColor(TColor c) {
  c = ColorToRGB(c);
  cairo_set_source_rgb(m_cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

void TCanvas::FillRect(const TRect& r) {
  if (!m_cr || r.IsEmpty() || Brush.Style == TBrushStyle::Clear) return;
  SetColor(Brush.Color);
  cairo_rectangle(m_cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(m_cr);
}

void TCanvas::FrameRect(const TRect& r) {
  if (!m_cr || r.IsEmpty()) return;
  SetColor(Brush.Color);
  cairo_rectangle(m_cr, r.Left, r.Top, r.Width(), 1);
  cairo_rectangle(m_cr, r.Left, r.Bottom - 1, r.Width(), 1);
  cairo_rectangle(m_cr, r.Left, r.Top, 1, r.Height());
  cairo_rectangle(m_cr, r.Right - 1, r.Top, 1, r.Height());
  cairo_fill(m_cr);
}

void TCanvas::Rectangle(int l, int t, int r, int b) {
  if (!m_cr || r <= l || b <= t) return;
  FillRect({l, t, r, b});
  if (Pen.Style == TPenStyle::Clear) return;
  int w = std::max(1, Pen.Width);
  SetColor(Pen.Color);
  cairo_rectangle(m_cr, l, t, r - l, std::min(w, b - t));
  cairo_rectangle(m_cr, l, std::max(t, b - w), r - l, std::min(w, b - t));
  cairo_rectangle(m_cr, l, t, std::min(w, r - l), b - t);
  cairo_rectangle(m_cr, std::max(l, r - w), t, std::min(w, r - l), b - t);
  cairo_fill(m_cr);
}

void TCanvas::RoundRect(int l, int t, int r, int b, int ellipseW, int ellipseH) {
  if (!m_cr || r <= l || b <= t) return;
  // The outline runs through the centres of the outermost pixels, so that a one-pixel pen covers
  // columns l..r-1 and rows t..b-1, as on the class library's canvas.
  double x0 = l + 0.5, y0 = t + 0.5, x1 = r - 0.5, y1 = b - 0.5;
  double rx = std::min(std::max(ellipseW, 0) / 2.0, (x1 - x0) / 2.0);
  double ry = std::min(std::max(ellipseH, 0) / 2.0, (y1 - y0) / 2.0);
  cairo_new_path(m_cr);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(m_cr, x0, y0, x1 - x0, y1 - y0);
  } else {
    auto corner = [&](double cx, double cy, double a0, double a1) {
      cairo_save(m_cr);
      cairo_translate(m_cr, cx, cy);
      cairo_scale(m_cr, rx, ry);
      cairo_arc(m_cr, 0, 0, 1, a0, a1);
      cairo_restore(m_cr);
    };
    corner(x1 - rx, y0 + ry, -M_PI / 2, 0);
    corner(x1 - rx, y1 - ry, 0, M_PI / 2);
    corner(x0 + rx, y1 - ry, M_PI / 2, M_PI);
    corner(x0 + rx, y0 + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(m_cr);
  }
  if (Brush.Style != TBrushStyle::Clear) {
    SetColor(Brush.Color);
    cairo_fill_preserve(m_cr);
  }
  if (Pen.Style != TPenStyle::Clear) {
    SetColor(Pen.Color);
    cairo_set_line_width(m_cr, std::max(1, Pen.Width));
    cairo_stroke(m_cr);
    cairo_set_line_width(m_cr, 1.0);
  }
  cairo_new_path(m_cr);
}

void TCanvas::MoveTo(int x, int y) {
  m_penX = x;
  m_penY = y;
}

void TCanvas::LineTo(int x, int y) {
  if (m_cr && Pen.Style != TPenStyle::Clear) {
    // Bresenham without the end point, as the Windows line functions draw.
    SetColor(Pen.Color);
    int x0 = m_penX, y0 = m_penY;
    int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1, err = dx + dy;
    while (!(x0 == x && y0 == y)) {
      cairo_rectangle(m_cr, x0, y0, 1, 1);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
    cairo_fill(m_cr);
  }
  m_penX = x;
  m_penY = y;
}

void TCanvas::Pixel(int x, int y, TColor c) {
  if (!m_cr) return;
  SetColor(c);
  cairo_rectangle(m_cr, x, y, 1, 1);
  cairo_fill(m_cr);
}

int TCanvas::TextHeight(std::string_view) const { return FontMetrics(Font).Height(); }

bool TCanvas::ShowText(int x, int y, const std::string& s, const TRect* clip) {
  const ScaledFontRef sf = ScaledFont(Font);
  if (!sf) return true;
  if (clip) {
    cairo_save(m_cr);
    cairo_rectangle(m_cr, clip->Left, clip->Top, clip->Width(), clip->Height());
    cairo_clip(m_cr);
  }
  cairo_set_scaled_font(m_cr, sf.get());
  SetColor(Font.Color);
  cairo_move_to(m_cr, x, y + FontMetrics(Font).Ascent);
  cairo_show_text(m_cr, s.c_str());
  cairo_new_path(m_cr);
  if (clip) cairo_restore(m_cr);
  return cairo_status(m_cr) == CAIRO_STATUS_SUCCESS;
}

void TCanvas::DrawText(int x, int y, std::string_view text, const TRect* clip) {
  if (!m_cr || text.empty()) return;
  const std::string s = CairoText(text);
  if (ShowText(x, y, s, clip)) return;
  // cairo refused the string (it draws nothing of it). The context stays in its error state
  // for good, restores included, and would draw nothing more of this paint: a new one takes its
  // place, set up as Bind set up the old one, and the string is drawn in the ASCII form that
  // TextWidth measured.
  Renew();
  if (!ShowText(x, y, AsciiText(s), clip)) Renew();  // no font to draw with: the text stays out
}

void TCanvas::Renew() {
  cairo_t* fresh = NewContext();  // before the old one goes, which holds the surface
  cairo_destroy(m_cr);
  m_cr = fresh;
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
  if (!m_cr) return;
  FillRect(Bounds(x, y, TextWidth(text), TextHeight(text)));
  DrawText(x, y, text);
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view text) {
  if (!m_cr || r.IsEmpty()) return;
  FillRect(r);
  DrawText(x, y, text, &r);
}

TColor PixelAt(cairo_surface_t* image, int x, int y) {
  if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return 0;
  cairo_surface_flush(image);
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  return RGB((px >> 16) & 255, (px >> 8) & 255, px & 255);
}

bool WritePng(cairo_surface_t* image, const std::string& path) {
  return image && cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
