// Drawing of the widgets in the headless back end, probed pixel by pixel at coordinates worked out
// from the widgets' geometry, and saved as PNG for looking at.
#include <filesystem>

#include "tests/support/ToolkitFixture.h"
#include "platform/ui/Headless.h"

using namespace toolkit_test;
using namespace grumlet::toolkit;
using ui::TColor;

namespace {

class DrawingTests : public EditorTest {
 protected:
  void Build() {
    Make([this](TInterfaceForm& f, FakeRecord& patch) {
      f.X = 10;
      f.Y = 10;
      section = f.AddSection("Osc #1");
      slider = f.AddSlider(&patch.Level[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
      over = f.AddSlider(&patch.Mix[0], "Mix", 0, 1, -1, 2, "");
      combo = f.AddCombo(&patch.Mode, "Declicker", "Off\nOn", false, "", 0, nullptr, false, false);
      button = f.AddButton(&patch.Word, "Oversample");
      f.X = 200;
      f.Y = 10;
      flat = f.AddSlider(&patch.Width[0], "PW", 0, 1, NoExtRange, NoExtRange, "");
      flat->Slider->FlatSlider = true;
      tabbed = f.AddLabel("Left\tRight");
    });
    p = &model.Record;
  }
  // A pixel of a control's client point on the form.
  TColor At(ui::TControl* c, int x, int y) {
    const ui::TPoint q = c->ClientToForm({x, y});
    return display.Pixel(*form, q.X, q.Y);
  }
  ui::HeadlessDisplay display;
  XSection* section = nullptr;
  XParamSlider *slider = nullptr, *over = nullptr, *flat = nullptr;
  XParamCombo* combo = nullptr;
  XParamButton* button = nullptr;
  XLabel* tabbed = nullptr;
  FakeRecord* p = nullptr;
};

std::string PngPath(const std::string& name) {
  const std::string dir = std::string(GRUMLET_BINARY_DIR) + "/tests/png/";
  std::filesystem::create_directories(dir);
  return dir + name;
}

}  // namespace

TEST_F(DrawingTests, WidgetsAsDrawn) {
  Build();
  p->Level[0] = 0.5f;
  p->Mix[0] = 1.5f;  // beyond the track, inside the extended range
  p->Width[0] = 1.0f;
  p->Mode = 1;
  p->Word = 0xFFFFFFFF;
  display.Show(*form);
  ASSERT_TRUE(display.SavePng(*form, PngPath("toolkit-widgets.png")));

  const TColor window = model.Look.WindowColor, frame = model.Look.FrameColor,
               sectionColor = model.Look.SectionColor;
  // The form and the page area in the window colour; the header's right end in the section colour.
  EXPECT_EQ(display.Pixel(*form, 700, 300), window);
  EXPECT_EQ(display.Pixel(*form, 5, 5), window);
  EXPECT_EQ(At(section, 149, 8), sectionColor);
  EXPECT_EQ(section->Width(), 151);

  // Slider 0..1 at 0.5: pos = trunc(0.5 x 151) = 75, a 7-pixel pill from column 72 to 78.
  ui::TControl* s = slider->Slider;
  EXPECT_EQ(s->Top() - slider->Text->Top(), 15);
  EXPECT_EQ(At(s, 20, 0), frame);                   // the track's frame
  EXPECT_EQ(At(s, 20, 8), window);                  // inside the track: the background shows
  EXPECT_EQ(At(s, 75, 8), model.Look.SliderColor);  // the thumb's middle
  EXPECT_EQ(At(s, 72, 8), ui::clBlack);             // its outline (default pen)
  EXPECT_EQ(At(s, 78, 8), ui::clBlack);
  EXPECT_EQ(At(s, 79, 8), window);
  // A value beyond the track: pinned at the right end, in the overflow colour.
  EXPECT_EQ(At(over->Slider, 147, 8), model.Look.OverflowColor);
  EXPECT_EQ(At(over->Slider, 144, 8), ui::clBlack);
  EXPECT_EQ(At(over->Slider, 143, 8), window);
  // The flat bar at the maximum fills the inside from column 1 to Width - 2.
  EXPECT_EQ(At(flat->Slider, 1, 7), ui::clBlack);
  EXPECT_EQ(At(flat->Slider, 75, 7), model.Look.SliderColor);
  EXPECT_EQ(At(flat->Slider, 150, 7), frame);

  // Combo 151 x 16: text box framed (0..134), button square (135..150), its 8 x 8 mark.
  ui::TControl* c = combo->Combo;
  EXPECT_EQ(At(c, 0, 0), frame);
  EXPECT_EQ(At(c, 133, 15), frame);
  EXPECT_EQ(At(c, 135, 0), frame);
  EXPECT_EQ(At(c, 150, 15), frame);
  EXPECT_EQ(At(c, 139, 4), model.Look.FontColor);
  EXPECT_EQ(At(c, 146, 11), model.Look.FontColor);
  EXPECT_EQ(At(c, 147, 11), window);
  EXPECT_EQ(combo->Combo->TextValue, "On");

  // A pressed parameter button: filled in the edit colour, frame included.
  EXPECT_EQ(At(button, 0, 0), model.Look.EditColor);
  EXPECT_EQ(At(button, 74, 15), model.Look.EditColor);
  p->Word = 0;
  form->MarkControlsDirty();
  display.Idle();
  EXPECT_EQ(At(button, 0, 0), frame);
  EXPECT_EQ(At(button, 1, 1), window);

  // A label with a TAB: the right part's advance ends Margin + 1 pixels before the right edge
  // (antialiased ink may reach one pixel further), the left part starts at the margin.
  int lastInk = -1;
  for (int x = 0; x < tabbed->Width(); ++x)
    for (int y = 0; y < tabbed->Height(); ++y)
      if (At(tabbed, x, y) != window) lastInk = std::max(lastInk, x);
  EXPECT_LE(lastInk, tabbed->Width() - 2);
  EXPECT_GE(lastInk, tabbed->Width() - 5);
  display.Hide(*form);
}

TEST_F(DrawingTests, SettingsSeenByTheForm) {
  model.Look.BottomButtons = true;
  model.Look.SectionColor = 0x0000FF;
  model.Look.WindowColor = 0x403020;
  Build();
  EXPECT_EQ(form->PagePanel->Height(), 20);
  EXPECT_EQ(form->PagePanel->Align(), ui::TAlign::alBottom);
  display.Show(*form);
  EXPECT_EQ(form->PagePanel->Top(), 592 - 20);
  EXPECT_EQ(At(section, 149, 8), 0x0000FFu);
  EXPECT_EQ(display.Pixel(*form, 700, 300), 0x403020u);
  display.Hide(*form);
}

TEST_F(DrawingTests, TabStripOnTopByDefault) {
  Build();
  EXPECT_EQ(form->PagePanel->Height(), 19);
  EXPECT_EQ(form->PagePanel->Align(), ui::TAlign::alTop);
  EXPECT_EQ(form->ClientWidth(), 766);
  EXPECT_EQ(form->ClientHeight(), 592);
}
