// Gestures on the synthesizer's own pages, shown by the headless back end: the curve of an
// oscillator range slider under a drag, a typed value clamped to its range, and Tab through the
// fields of a page (the hidden layer's fields are skipped until that layer is shown).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/EditorUnit.h"
#include "engine/DspUnit.h"
#include "patch/PatchUnit.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Headless.h"
#include "plugin/MultiUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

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
  // The value fields that do not show what the patch holds, each with its text.
  std::vector<std::string> LyingFields() {
    std::vector<std::string> out;
    for (auto& [name, c] : editor->Params)
      if (auto* s = dynamic_cast<XParamSlider*>(c); s && s->Edit->Text() != s->FormatValue(s->PatchValue()))
        out.push_back(name + " shows " + s->Edit->Text() + " for " + s->FormatValue(s->PatchValue()));
    return out;
  }
  // Clicks into a value field (a single click: no calculator).
  void ClickInto(ui::TControl* field) {
    display.Advance(1000);
    const ui::TPoint q = At(field, 10, 7);
    display.Click(*form, q.X, q.Y);
  }
  void SetHost(const std::string& name, float normalized) {
    grumlet::vst::AEffect* e = synth->getAeffect();
    e->setParameter(e, editor->IndexOfParam(name), normalized);
  }

  ui::HeadlessDisplay display;
};

// The oscillator range slider runs on the Exp1 curve: a press at 75 of its 151 pixels stores
// TopFrequency x (1 - ln(1 - (e - 1)(x - 1))) with x = 75/151, and the thumb stays where it was
// pressed.
TEST_F(PageGesturesTest, OscillatorRangeFollowsItsCurve) {
  auto* range = Named<XParamSlider>("Osc1.OscRange");
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(range->Curve, SliderCurve::Exp1);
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

namespace {

// Whatever road a patch or a value takes into the instance, every value field shows the patch
// afterwards, also where the host moved values before (EditAutomation off keeps a field's text
// while the host automates it).
TEST_F(PageGesturesTest, EveryRoadShowsThePatchInItsFields) {
  const std::string dir = testhost::MakeTempDir();
  const std::string other = dir + "/Other.qb";
  {
    auto p = std::make_unique<XPatch>();
    InitPatch(p.get(), true);
    p->SubOscLevel[0] = 0.625f;
    p->SubOscSemitone[1] = 7.0f;
    SavePatch(p.get(), other);
  }
  ui::DialogScript script;
  ui::Dialogs::SetScript(&script);
  ui::DialogScript::Answer no, open;
  open.path = other;
  auto automate = [&] {
    SetHost("Osc1.Level", 0.9f);
    SetHost("Osc2.Semitone", 0.25f);
  };
  grumlet::vst::AEffect* e = synth->getAeffect();
  const std::vector<uint8_t> chunk = testhost::MakeChunk(0, synth->Patch().MaxVoice, other);
  const struct {
    const char* road;
    std::function<void()> go;
  } roads[] = {
      {"the first open after automation",
       [&] {
         automate();
         editor->Open(nullptr);
       }},
      {"a reopen after automation",
       [&] {
         automate();
         editor->Open(nullptr);
       }},
      {"a chunk restore, the host replaying its values",
       [&] {
         automate();
         display.Idle();
         e->dispatcher(e, op::SetChunk, 0, intptr_t(chunk.size()), const_cast<uint8_t*>(chunk.data()), 0.0f);
         SetHost("Osc1.Level", e->getParameter(e, editor->IndexOfParam("Osc1.Level")));
       }},
      {"a SysEx value", [&] { editor->SysExSetParam(editor->IndexOfParam("Osc1.Level"), 0, 0.5f); }},
      {"Load",
       [&] {
         automate();
         display.Idle();
         script.Answers = {no, open};
         form->LoadButtonClick(form->LoadButton);
       }},
      {"Init",
       [&] {
         automate();
         display.Idle();
         script.Answers = {no};
         form->InitButtonClick(form->InitButton);
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    r.go();
    display.Idle();
    EXPECT_EQ(LyingFields(), std::vector<std::string>{});
  }
  EXPECT_EQ(synth->Patch().PatchFile, dir + "/Init.qb");
  ui::Dialogs::SetScript(nullptr);
  std::filesystem::remove_all(dir);
}

// Leaving a value field, or Enter in it, stores only what the user typed since the field took
// the focus: an untouched field neither undoes a host's or SysEx's value nor adds an undo step.
// A field being typed into keeps the typing whatever arrives meanwhile.
TEST_F(PageGesturesTest, OnlyTypedTextIsStored) {
  auto* level = Named<XParamSlider>("Osc1.Level");
  auto* pw = Named<XParamSlider>("Osc1.PulseWidth");
  ASSERT_TRUE(level && pw);
  ASSERT_EQ(editor->Open(nullptr), 1);
  const int32_t index = editor->IndexOfParam("Osc1.Level");
  XPatch& p = synth->Patch();
  SetHost("Osc1.Level", 0.75f);
  display.Idle();
  const float host = p.SubOscLevel[0];
  ASSERT_NE(host, 0.25f);
  EXPECT_EQ(level->Edit->Text(), "0.25");  // EditAutomation off: the field keeps its text
  for (const ui::TShiftState leave : {0, 1}) {
    SCOPED_TRACE(leave ? "Enter" : "Tab");
    level->UndoList.clear();
    synth->Multi->Modified = false;
    ClickInto(level->Edit);
    display.Key(*form, leave ? ui::vk::Return : ui::vk::Tab);
    EXPECT_EQ(p.SubOscLevel[0], host);
    EXPECT_TRUE(level->UndoList.empty());
    EXPECT_FALSE(synth->Multi->Modified.load());
    EXPECT_EQ(level->Edit->Text(), level->FormatValue(host));
  }
  // Typed and left: stored, one undo step.
  ClickInto(level->Edit);
  display.Key(*form, 'A', ui::ssCtrl);
  display.Type(*form, "0.5");
  display.Key(*form, ui::vk::Return);
  EXPECT_EQ(p.SubOscLevel[0], 0.5f);
  EXPECT_EQ(level->UndoList.size(), 1u);
  // Typed, then a SysEx value and a new patch arrive: the typing stays and wins when left.
  display.Key(*form, 'A', ui::ssCtrl);
  display.Type(*form, "0.3");
  editor->SysExSetParam(index, 0, 0.125f);
  editor->PatchReplaced();
  display.Idle();
  EXPECT_EQ(p.SubOscLevel[0], 0.125f);
  EXPECT_EQ(level->Edit->Text(), "0.3");
  EXPECT_EQ(pw->Edit->Text(), pw->FormatValue(pw->PatchValue()));
  display.Key(*form, ui::vk::Return);
  EXPECT_EQ(p.SubOscLevel[0], 0.3f);
  // A focused field with nothing typed shows a SysEx value.
  editor->SysExSetParam(index, 0, 0.375f);
  display.Idle();
  EXPECT_EQ(level->Edit->Text(), "0.375");
  display.Key(*form, ui::vk::Return);
  EXPECT_EQ(p.SubOscLevel[0], 0.375f);
}

// With EditAutomation a host value shows in a field that keeps the focus but holds no typing
// (left by Enter, or only clicked into), and is drawn there as a SysEx value is; a field being
// typed into keeps the typing, and the typing wins when the field is left.
TEST_F(PageGesturesTest, EditAutomationReachesAFocusedFieldWithoutTyping) {
  auto* level = Named<XParamSlider>("Osc1.Level");
  ASSERT_NE(level, nullptr);
  synth->Settings.EditAutomation = true;
  ASSERT_EQ(editor->Open(nullptr), 1);
  const int32_t index = editor->IndexOfParam("Osc1.Level");
  XPatch& p = synth->Patch();
  auto type = [&](const char* text, bool enter) {
    display.Key(*form, 'A', ui::ssCtrl);
    display.Type(*form, text);
    if (enter) display.Key(*form, ui::vk::Return);
  };
  // The field's pixels, to compare what is drawn.
  auto drawn = [&] {
    std::vector<ui::TColor> px;
    for (int y = 0; y < level->Edit->Height(); ++y)
      for (int x = 0; x < level->Edit->Width(); ++x) {
        const ui::TPoint q = At(level->Edit, x, y);
        px.push_back(display.Pixel(*form, q.X, q.Y));
      }
    return px;
  };
  const struct {
    const char* road;
    std::function<void()> go;
  } roads[] = {
      {"typed and Enter", [&] { type("0.5", true); }},
      {"clicked into, nothing typed", [] {}},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    ClickInto(level->Edit);
    r.go();
    ASSERT_EQ(form->ActiveControl(), level->Edit);
    editor->SysExSetParam(index, 0, 0.9f);
    display.Idle();
    ASSERT_EQ(level->Edit->Text(), "0.9");
    const std::vector<ui::TColor> bySysEx = drawn();
    SetHost("Osc1.Level", 0.25f);
    display.Idle();
    EXPECT_EQ(level->Slider->Value, 0.25f);
    EXPECT_EQ(level->Edit->Text(), "0.25");
    SetHost("Osc1.Level", 0.9f);
    display.Idle();
    EXPECT_EQ(level->Edit->Text(), "0.9");
    EXPECT_EQ(drawn(), bySysEx);
    EXPECT_EQ(form->ActiveControl(), level->Edit);
    display.Key(*form, ui::vk::Tab);
    EXPECT_EQ(p.SubOscLevel[0], 0.9f);  // leaving stores nothing: the host's value stays
  }
  // Typing in progress: the host's value plays, the field keeps the typing, and Enter stores it.
  ClickInto(level->Edit);
  type("0.3", false);
  SetHost("Osc1.Level", 0.8f);
  display.Idle();
  EXPECT_EQ(p.SubOscLevel[0], 0.8f);
  EXPECT_EQ(level->Edit->Text(), "0.3");
  display.Key(*form, ui::vk::Return);
  EXPECT_EQ(p.SubOscLevel[0], 0.3f);
  EXPECT_EQ(level->Edit->Text(), "0.3");
}

// A combo that showed a value no item carries (red) takes its normal colour again when a listed
// value arrives, by every road.
TEST_F(PageGesturesTest, ComboLeavesTheUnknownColour) {
  auto* type = Named<XParamCombo>("Osc1.SuperType");
  ASSERT_NE(type, nullptr);
  const ui::TColor normal = type->Combo->Color();
  ASSERT_NE(normal, ui::clRed);
  ASSERT_LT(type->Combo->IndexOfValue(999), 0);
  const struct {
    const char* road;
    std::function<void()> choose;
  } roads[] = {
      {"the list", [&] { type->UpdateIndexValue(1); }},
      {"the default (right button)",
       [&] { type->ComboDefault(type->Combo, ui::TMouseButton::mbRight, 0, 2, 2); }},
      {"the host", [&] { SetHost("Osc1.SuperType", 1.0f); }},
      {"a patch road",
       [&] {
         synth->Patch().SubOscSuperType[0] = type->Combo->Items[0].Value;
         editor->PatchReplaced();
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    type->HostSet(999);
    display.Idle();
    ASSERT_EQ(type->Combo->Color(), ui::clRed);
    r.choose();
    display.Idle();
    EXPECT_EQ(type->Combo->Color(), normal);
  }
}

}  // namespace
