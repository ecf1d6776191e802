// Gestures on the synthesizer's own pages, shown by the headless back end: the curve of an
// oscillator range slider under a drag, a typed value clamped to its range, and Tab through the
// fields of a page (the hidden layer's fields are skipped until that layer is shown).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "editor/EditorUnit.h"
#include "engine/DspUnit.h"
#include "platform/ui/Headless.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"
#include "plugin/SynthUnit.h"

namespace {

namespace op = grumlet::vst::PluginOpcode;

class PageGesturesTest : public SynthEditorTest {
 protected:
  void SetUp() override {
    testhost::ResetHost();
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    display.Show(*form);
    display.Idle();
  }
  void TearDown() override {
    display.Hide(*form);
    synth->getAeffect()->dispatcher(synth->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
  }
  template <class C>
  C* Named(const std::string& name) {
    const int32_t i = editor->IndexOfParam(name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? nullptr : dynamic_cast<C*>(editor->Params[static_cast<size_t>(i)].second);
  }
  ui::TPoint At(ui::TControl* c, int x, int y) { return c->ClientToForm({x, y}); }

  ui::HeadlessDisplay display;
};

// The oscillator range slider runs on the Exp1 curve: a press at 75 of its 151 pixels stores
// TopFrequency x (1 - ln(1 - (e - 1)(x - 1))) with x = 75/151, and the thumb stays where it was
// pressed.
TEST_F(PageGesturesTest, OscillatorRangeFollowsItsCurve) {
  auto* range = Named<XParamSlider>("Osc1.OscRange");
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(range->Curve, Exp1);
  const double top = range->Slider->Max;
  struct Row {
    int x;
    double fraction;  // of the range, from the curve's formula
  };
  for (const Row& r : {Row{75, 1 - std::log(1 - (std::exp(1.0) - 1) * (75.0 / 151 - 1))}, Row{0, 0.0},
                       Row{150, 1 - std::log(1 - (std::exp(1.0) - 1) * (150.0 / 151 - 1))},
                       Row{38, 1 - std::log(1 - (std::exp(1.0) - 1) * (38.0 / 151 - 1))}}) {
    SCOPED_TRACE(r.x);
    const ui::TPoint q = At(range->Slider, r.x, 8);
    display.MouseDown(*form, q.X, q.Y);
    display.MouseUp(*form, q.X, q.Y);
    const float stored = synth->Patch().SubOscRange[0];
    EXPECT_NEAR(stored, top * r.fraction, top * 1e-6);
    EXPECT_NEAR(range->Slider->Value, top * r.x / 151, top * 1e-6);  // the thumb under the pointer
  }
  // At the middle of the track the curve gives 0.37989 of the range.
  EXPECT_NEAR(range->SliderToValue(false, static_cast<float>(top / 2)) / top, 0.37989, 1e-5);
  // A typed value beyond the range is clamped to it.
  const ui::TPoint f = At(range->Edit, 10, 7);
  display.Advance(1000);
  display.Click(*form, f.X, f.Y);
  display.Key(*form, 'A', ui::ssCtrl);
  display.Type(*form, "99999");
  display.Key(*form, ui::vk::Return);
  EXPECT_EQ(synth->Patch().SubOscRange[0], static_cast<float>(top));
}

// Tab walks the value fields of the page shown in build order; the fields of the hidden layer
// are skipped until the layer is shown.
TEST_F(PageGesturesTest, TabOrderOfAPage) {
  auto field = [&](const char* name) { return Named<XParamSlider>(name)->Edit; };
  ui::TWinControl* primary[] = {field("Osc1.Semitone"), field("Osc1.Detune"), field("Osc1.PulseWidth"),
                                field("Osc1.OscRange"), field("Osc1.SawShape")};
  const ui::TPoint q = At(primary[0], 10, 7);
  display.Click(*form, q.X, q.Y);
  for (size_t i = 1; i < std::size(primary); ++i) {
    display.Key(*form, ui::vk::Tab);
    EXPECT_EQ(form->ActiveControl(), primary[i]) << i;
  }
  display.Key(*form, ui::vk::Tab, ui::ssShift);
  EXPECT_EQ(form->ActiveControl(), primary[3]);
  // The hidden layer: a click on the tab of the page shown.
  display.Click(*form, 4 + 75, 2 + 8);
  ASSERT_EQ(form->HiddenPage, TVisibility::Hidden);
  ui::TWinControl* hidden[] = {field("Osc1.FixedFreq"), field("Osc1.Env1Mod")};
  const ui::TPoint h = At(hidden[0], 10, 7);
  display.Advance(1000);
  display.Click(*form, h.X, h.Y);
  EXPECT_EQ(form->ActiveControl(), hidden[0]);
  display.Key(*form, ui::vk::Tab);
  EXPECT_EQ(form->ActiveControl(), hidden[1]);
}

// The drop-down list open over the page, and a field being typed into, as PNGs to look at.
TEST_F(PageGesturesTest, OpenListAndTypingDrawn) {
  auto* type = Named<XParamCombo>("Osc1.SuperType");
  auto* pw = Named<XParamSlider>("Osc1.PulseWidth");
  ASSERT_TRUE(type && pw);
  const ui::TPoint f = At(pw->Edit, 10, 7);
  display.Click(*form, f.X, f.Y);
  display.Key(*form, 'A', ui::ssCtrl);
  display.Type(*form, "-0.2");
  const ui::TPoint c = At(type->Combo, 20, 8);
  display.Advance(1000);
  display.Click(*form, c.X, c.Y);
  XListBox* list = type->Combo->ListBox;
  ASSERT_TRUE(list->Visible());
  EXPECT_EQ(pw->Value, -0.2f);  // the field was left for the list: its value is stored
  const std::string dir = std::string(GRUMLET_BINARY_DIR) + "/editor-pages/";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(display.SavePng(*form, dir + "list-open.png"));
  // The selected row is drawn highlighted.
  const ui::TPoint row = list->ClientToForm({20, 2 + list->ItemIndex() * list->RowHeight() + 1});
  const ui::TPoint other = list->ClientToForm({20, 2 + 1});
  EXPECT_NE(display.Pixel(*form, row.X, row.Y), display.Pixel(*form, other.X, other.Y));
  EXPECT_EQ(display.Pixel(*form, other.X, other.Y), list->Color());
}

}  // namespace

namespace {

// A host value arriving while the value field keeps its text (EditAutomation off) moves the
// slider at once; the field shows it after the next open, which rewrites every value field
// from its slider and refills the drop-down lists.
TEST_F(PageGesturesTest, LaterOpenRewritesTheValueFields) {
  auto* level = Named<XParamSlider>("Osc1.Level");
  auto* type = Named<XParamCombo>("Osc1.SuperType");
  ASSERT_TRUE(level && type);
  ASSERT_EQ(editor->Open(nullptr), 1);  // the first open
  const std::string before = level->Edit->Text();
  grumlet::vst::AEffect* e = synth->getAeffect();
  e->setParameter(e, editor->IndexOfParam("Osc1.Level"), 0.75f);
  display.Idle();
  EXPECT_EQ(level->Value, 0.75f);
  EXPECT_EQ(level->Slider->Value, 0.75f);
  EXPECT_EQ(level->Edit->Text(), before);
  type->Combo->ListBox->Items.clear();
  ASSERT_EQ(editor->Open(nullptr), 1);  // a later open
  EXPECT_EQ(level->Edit->Text(), "0.75");
  EXPECT_EQ(type->Combo->ListBox->Items.size(), type->Combo->Items.size());
}

}  // namespace
