// Canvas conventions checked against pixels of the image surface.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace ui {
namespace {

struct CanvasTestsDrawing : ::testing::Test {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
  TCanvas c;
  void SetUp() override {
    c.Bind(s, 0, 0, {0, 0, 64, 48});
    c.Brush.Color = clWhite;
    c.FillRect({0, 0, 64, 48});
  }
  void TearDown() override {
    c.Unbind();
    cairo_surface_destroy(s);
  }
  TColor At(int x, int y) { return PixelAt(s, x, y); }
};

TEST_F(CanvasTestsDrawing, ColoursAreBGRWithRedInTheLowByte) {
  c.Brush.Color = 0x0000FF;  // red
  c.FillRect({0, 0, 1, 1});
  c.Brush.Color = 0x00FF00;  // green
  c.FillRect({1, 0, 2, 1});
  c.Brush.Color = 0xFF0000;  // blue
  c.FillRect({2, 0, 3, 1});
  cairo_surface_flush(s);
  auto raw = [&](int x) {
    return *reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s) + 4 * x) & 0xFFFFFF;
  };
  EXPECT_EQ(raw(0), 0xFF0000u);  // cairo's native 0x00RRGGBB
  EXPECT_EQ(raw(1), 0x00FF00u);
  EXPECT_EQ(raw(2), 0x0000FFu);
  EXPECT_EQ(At(0, 0), clRed);
  EXPECT_EQ(At(2, 0), clBlue);
}

TEST_F(CanvasTestsDrawing, FillRectExcludesRightAndBottomEdges) {
  c.Brush.Color = clBlack;
  c.FillRect({2, 3, 5, 7});
  EXPECT_EQ(At(2, 3), clBlack);
  EXPECT_EQ(At(4, 6), clBlack);
  EXPECT_EQ(At(5, 3), clWhite);
  EXPECT_EQ(At(2, 7), clWhite);
  EXPECT_EQ(At(1, 3), clWhite);
}

TEST_F(CanvasTestsDrawing, FrameRectIsOnePixelInTheBrushColour) {
  c.Pen.Color = clRed;
  c.Brush.Color = clBlue;
  c.FrameRect({10, 10, 20, 16});
  EXPECT_EQ(At(10, 10), clBlue);
  EXPECT_EQ(At(19, 15), clBlue);
  EXPECT_EQ(At(19, 12), clBlue);
  EXPECT_EQ(At(11, 11), clWhite);  // inside untouched
  EXPECT_EQ(At(20, 10), clWhite);  // right edge excluded
  EXPECT_EQ(At(10, 16), clWhite);  // bottom edge excluded
}

TEST_F(CanvasTestsDrawing, RectangleOutlinesWithPenAndFillsWithBrush) {
  c.Pen.Color = clRed;
  c.Brush.Color = clGreen;
  c.Rectangle(4, 4, 12, 10);
  EXPECT_EQ(At(4, 4), clRed);
  EXPECT_EQ(At(11, 9), clRed);
  EXPECT_EQ(At(12, 9), clWhite);
  EXPECT_EQ(At(5, 5), clGreen);
  EXPECT_EQ(At(10, 8), clGreen);
}

TEST_F(CanvasTestsDrawing, RoundRectIsNotAntialiasedAndStaysInsideItsBox) {
  c.Pen.Color = clBlack;
  c.Brush.Color = clRed;
  c.RoundRect(20, 0, 27, 16, 7, 15);  // the slider's 7-pixel pill
  std::set<TColor> seen;
  for (int y = 0; y < 20; ++y)
    for (int x = 16; x < 32; ++x) {
      TColor p = At(x, y);
      seen.insert(p);
      if (x < 20 || x >= 27 || y >= 16) {
        EXPECT_EQ(p, clWhite) << x << "," << y;
      }
    }
  for (TColor p : seen) EXPECT_TRUE(p == clWhite || p == clBlack || p == clRed) << std::hex << p;
  EXPECT_EQ(At(23, 8), clRed);    // inside
  EXPECT_EQ(At(20, 8), clBlack);  // left outline at mid height
  EXPECT_EQ(At(26, 8), clBlack);  // right outline, last column inside the box
  EXPECT_EQ(At(20, 0), clWhite);  // rounded corner
}

TEST_F(CanvasTestsDrawing, TextOutIsOpaqueAndAntialiased) {
  c.Font.Name = "Arial";
  c.Font.Height = -12;
  c.Font.Color = clBlack;
  c.Brush.Color = clBlue;
  c.TextOut(2, 2, "Wg");
  int w = c.TextWidth("Wg"), h = c.TextHeight("Wg");
  // The whole cell has the brush colour where no glyph covers it; nothing outside is touched.
  EXPECT_EQ(At(2, 2), clBlue);
  EXPECT_EQ(At(2 + w - 1, 2), clBlue);
  EXPECT_EQ(At(2 + w, 2), clWhite);
  EXPECT_EQ(At(2, 2 + h), clWhite);
  std::set<TColor> seen;
  for (int y = 2; y < 2 + h; ++y)
    for (int x = 2; x < 2 + w; ++x) seen.insert(At(x, y));
  bool dark = false;
  for (TColor p : seen) dark |= GetRValue(p) < 0x40 && GetGValue(p) < 0x40 && GetBValue(p) < 0x60;
  EXPECT_TRUE(dark) << "glyph pixels in the font colour";
  EXPECT_GT(seen.size(), 2u) << "text edges are antialiased";
}

TEST_F(CanvasTestsDrawing, ClearBrushTextLeavesTheBackground) {
  c.Font.Color = clBlack;
  c.Brush.Style = TBrushStyle::Clear;
  c.TextOut(2, 2, "-");
  EXPECT_EQ(At(2, 2), clWhite);
}

TEST_F(CanvasTestsDrawing, TextRectFillsItsRectangleAndClips) {
  c.Brush.Color = clGreen;
  c.Font.Color = clBlack;
  c.TextRect({10, 10, 20, 20}, 12, 10, "WWWWWWWW");
  EXPECT_EQ(At(10, 19), clGreen);
  for (int y = 8; y < 24; ++y) EXPECT_EQ(At(20, y), clWhite) << y;
}

TEST_F(CanvasTestsDrawing, LineToLeavesOutTheEndPoint) {
  c.Pen.Color = clRed;
  c.MoveTo(0, 20);
  c.LineTo(5, 20);
  EXPECT_EQ(At(0, 20), clRed);
  EXPECT_EQ(At(4, 20), clRed);
  EXPECT_EQ(At(5, 20), clWhite);
}

TEST_F(CanvasTestsDrawing, ClipAndOriginOfABoundCanvas) {
  TCanvas d;
  d.Bind(s, 30, 30, {30, 30, 34, 34});
  d.Brush.Color = clBlack;
  d.FillRect({-5, -5, 10, 10});
  d.Unbind();
  EXPECT_EQ(At(30, 30), clBlack);
  EXPECT_EQ(At(33, 33), clBlack);
  EXPECT_EQ(At(34, 34), clWhite);
  EXPECT_EQ(At(29, 30), clWhite);
}

// Metrics come from the embedded Liberation Sans (Arial's metrics): the Windows cell of a
// 12-pixel font is round(1854 * 12 / 2048) + round(434 * 12 / 2048) = 11 + 3.
TEST(CanvasTests, TextMetricsFixedByTheEmbeddedFonts) {
  TFont f;
  f.Name = "Arial";
  f.Height = -12;
  EXPECT_EQ(FontMetrics(f).Ascent, 11);
  EXPECT_EQ(FontMetrics(f).Descent, 3);
  // Digits are 1139 units wide: 6.67 pixels, whole pixels per glyph.
  EXPECT_EQ(TextWidthOf(f, "0123456789"), 70);
  EXPECT_EQ(TextWidthOf(f, ""), 0);
  TFont b = f;
  b.Style = fsBold;
  EXPECT_GT(TextWidthOf(b, "Oscillator"), TextWidthOf(f, "Oscillator"));
  TFont sym = f;
  sym.Name = "Symbol";
  EXPECT_EQ(TextWidthOf(sym, "abc"), TextWidthOf(f, "abc"));  // every name maps to the same face
  TFont ms;
  ms.Name = "MS Sans Serif";
  ms.SetSize(8);
  EXPECT_EQ(ms.Height, -11);
  ms.SetSize(9);
  EXPECT_EQ(ms.Height, -12);
  EXPECT_EQ(ms.Size(), 9);
}

// Text from outside (a file name from an old archive or another machine, a control character)
// can hold any bytes: it measures and draws as its escaped form, and the same font goes on
// drawing whatever comes next.
TEST(CanvasTests, TextThatIsNotUtf8ShowsEscapedAndTheFontDrawsOn) {
  using namespace std::string_literals;
  constexpr int W = 160, H = 20;
  // The pixels of `text` drawn by a canvas of its own.
  const auto drawn = [](const TFont& font, const std::string& text) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    {
      TCanvas c;
      c.Bind(s, 0, 0, {0, 0, W, H});
      c.Font = font;
      c.Brush.Color = clWhite;
      c.FillRect({0, 0, W, H});
      c.TextOut(2, 2, text);
    }
    std::vector<TColor> px;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) px.push_back(PixelAt(s, x, y));
    cairo_surface_destroy(s);
    return px;
  };
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Kl\xE4nge.qb", "Kl\\xE4nge.qb"},                       // Latin-1
      {"Line\nbreak\tand tab", "Line\\x0Abreak\\x09and tab"},  // control characters
      {"a\0b"s, "a\\x00b"},                                    // a NUL inside
      {"cut \xE2\x99", "cut \\xE2\\x99"},                      // a cut sequence
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B31m"},  // a C1 control character
      // Noncharacters, which cairo refuses though they are UTF-8: U+FFFE, U+FDD0, U+1FFFE and
      // U+10FFFF.
      {"non\xEF\xBF\xBE.qb", "non\\xEF\\xBF\\xBE.qb"},
      {"fdd\xEF\xB7\x90.qb", "fdd\\xEF\\xB7\\x90.qb"},
      {"\xF0\x9F\xBF\xBE", "\\xF0\\x9F\\xBF\\xBE"},
      {"max\xF4\x8F\xBF\xBF.qb", "max\\xF4\\x8F\\xBF\\xBF.qb"},
  };
  for (const bool bold : {false, true}) {
    TFont font;
    font.Height = -12;
    font.Color = clBlack;
    font.Style = bold ? unsigned{fsBold} : 0u;
    const std::vector<TColor> abc = drawn(font, "Abc");
    ASSERT_NE(abc, drawn(font, "")) << "Abc draws";
    const int abcWidth = TextWidthOf(font, "Abc");
    for (const auto& c : cases) {
      EXPECT_EQ(TextWidthOf(font, c.text), TextWidthOf(font, c.shown)) << c.shown;
      EXPECT_EQ(drawn(font, c.text), drawn(font, c.shown)) << c.shown;
      // The face measured and drew the bytes above; it still measures and draws the same.
      EXPECT_EQ(TextWidthOf(font, "Abc"), abcWidth) << c.shown;
      EXPECT_EQ(drawn(font, "Abc"), abc) << c.shown;
    }
    // Well-formed UTF-8 stays as it is: one glyph, not its bytes.
    EXPECT_LT(TextWidthOf(font, "Kl\xC3\xA4nge.qb"), TextWidthOf(font, "Kl\\xC3\\xA4nge.qb"));
  }
}

std::string AsGiven(std::string_view text) { return std::string(text); }

// Hands strings to cairo without the escaping, as long as it lives.
struct UnescapedText {
  UnescapedText() { SetTextEscapingForTests(AsGiven); }
  ~UnescapedText() { SetTextEscapingForTests(nullptr); }
};

// A string that cairo refuses, should one ever get past the escaping, stands on its own: it is
// measured and drawn in its ASCII escapes, and the canvas goes on drawing after it, with the
// origin and clip it was bound with, in the same paint. The scene drawn with the refused strings
// handed over as they are equals the scene drawn with their escapes.
TEST(CanvasTests, TextThatCairoRefusesNeitherEndsThePaintNorTheFont) {
  constexpr int W = 160, H = 48;
  const auto scene = [](const std::string& odd) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    {
      TCanvas c;
      c.Bind(s, 4, 2, {4, 2, 150, 44});
      c.Font.Height = -12;
      c.Font.Color = clBlack;
      c.Brush.Color = clWhite;
      c.FillRect({-10, -10, 400, 400});
      c.TextOut(0, 0, odd);
      c.Brush.Color = clSilver;
      c.TextRect({0, 14, 30, 28}, 0, 14, odd);  // the escapes cut at the rectangle
      c.TextOut(40, 14, odd);
      c.Brush.Color = clWhite;
      c.TextOut(0, 28, "Abc");
      c.Brush.Color = clGreen;
      c.FillRect({140, -10, 400, 400});  // cut at the clip's right edge
    }
    std::vector<TColor> px;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) px.push_back(PixelAt(s, x, y));
    cairo_surface_destroy(s);
    return px;
  };
  TFont font;
  font.Height = -12;
  const int abcWidth = TextWidthOf(font, "Abc");
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Kl\xE4nge.qb", "Kl\\xE4nge.qb"},            // not UTF-8
      {"K\xEF\xB7\x90.qb", "K\\xEF\\xB7\\x90.qb"},  // U+FDD0
      {"\xED\xA0\x80!", "\\xED\\xA0\\x80!"},        // a surrogate
  };
  for (const auto& c : cases) {
    const std::vector<TColor> expected = scene(c.shown);
    const int shownWidth = TextWidthOf(font, c.shown);
    const UnescapedText unescaped;
    EXPECT_EQ(TextWidthOf(font, c.text), shownWidth) << c.shown;
    EXPECT_EQ(TextWidthOf(font, "Abc"), abcWidth) << c.shown;
    EXPECT_TRUE(scene(c.text) == expected) << c.shown;
    EXPECT_EQ(TextWidthOf(font, "Abc"), abcWidth) << c.shown;
  }
}

TEST(CanvasTests, TextMetricsPositiveHeightIsTheCellHeight) {
  TFont f;
  f.Height = 14;
  EXPECT_EQ(FontMetrics(f).Height(), 14);
}

TEST(CanvasTests, ColorConversionSystemColoursResolveToFixedValues) {
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(0x22D6F6), 0x22D6F6u);
  EXPECT_EQ(GetRValue(0x22D6F6), 0xF6u);
  EXPECT_EQ(GetBValue(0x22D6F6), 0x22u);
}

TEST(CanvasTests, PngWritesAnImage) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  std::string path = ::testing::TempDir() + "/canvas.png";
  EXPECT_TRUE(WritePng(s, path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[4] = {};
  EXPECT_EQ(std::fread(sig, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_EQ(sig[1], 'P');
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
