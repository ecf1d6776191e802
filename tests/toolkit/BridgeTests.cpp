// The host-parameter bridge as the plug-in hands it the host's calls: neutral answers, the extended range,
// slider, combo and button values and displays, names, bad host values, and the threads' rule
// (host calls write the patch; the editor thread re-reads).
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "tests/support/ToolkitFixture.h"
#include "platform/ui/Headless.h"

using namespace toolkit_test;
using namespace grumlet::toolkit;

namespace {

// Parameter numbers of the page below.
enum : int32_t { PSection = 1, PSlider, PEmpty, PCombo, POne, PButton, PByte, PIntSlider, PNoItems };

class BridgeTests : public EditorTest {
 protected:
  void Build() {
    Make([this](TInterfaceForm& f, FakeRecord& p) {
      f.AddSection("Osc 1");
      slider = f.AddSlider(&p.Level[0], "Level", 0, 10, -10, 30, "");
      slider->Edit->Mask = "####0.###";
      f.AddSlider(&p.Mix[0], "Flat", 2, 2, NoExtRange, NoExtRange, "");
      combo = f.AddCombo(&p.Mode, "Mode", "Zero#0\nMid#48\nTop#65535", false, "", 0, nullptr, false, true);
      f.AddCombo(&p.Note, "One", "Only", false, "", 0, nullptr, false, false);
      button = f.AddButton(&p.Word, "Over");
      f.AddButton(&p.Flags[1], "Slot")->Kind = TParamKind::IntegerByte;
      intSlider = f.AddIntegerSlider(&p.Count, "Saws", 1, 16, 1, 16, "");
      f.AddCombo(&p.Source, "Nothing", "", false, "", 0, nullptr, false, true);
    });
    p = &model.Record;
  }
  XParamSlider* slider = nullptr;
  XParamSlider* intSlider = nullptr;
  XParamCombo* combo = nullptr;
  XParamButton* button = nullptr;
  FakeRecord* p = nullptr;
};

}  // namespace

TEST_F(BridgeTests, NamesAndNeutralAnswers) {
  Build();
  EXPECT_EQ(Name(0), "Extended");
  EXPECT_EQ(Name(PSlider), "Osc1.Level");
  EXPECT_EQ(Name(PSection), "*Osc1");
  for (int32_t i : {int32_t{-1}, int32_t{PNoItems + 1}, int32_t{100000}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Name(i), "?");
    EXPECT_EQ(Get(i), 0.0f);
    EXPECT_EQ(Display(i), "");
    Set(i, 1.0f);  // nothing, no crash
  }
  // A section: 0.0, empty text, sets ignored (Modify's ping through 1 changes nothing).
  const FakeRecord before = *p;
  Set(PSection, 0.0f);
  Set(PSection, 1.0f);
  EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0);
  EXPECT_EQ(Get(PSection), 0.0f);
  EXPECT_EQ(Display(PSection), "");
  // Entry 0 reads the switch as it stands (off at first), with an empty text.
  EXPECT_EQ(Get(0), 0.0f);
  EXPECT_EQ(Display(0), "");

  model.Look.LegacyParams = true;
  EXPECT_EQ(Name(PSlider), "Level");
  EXPECT_EQ(Name(PSection), "*Osc1");
  EXPECT_EQ(Name(0), "Extended");
}

TEST_F(BridgeTests, AutomationOffAnswersNeutrally) {
  model.HostAutomation = false;
  Build();
  const float level = p->Level[0];
  for (int32_t i : {int32_t{0}, int32_t{PSection}, int32_t{PSlider}, int32_t{PCombo}, int32_t{PButton}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Name(i), "?");
    EXPECT_EQ(Get(i), 0.0f);
    EXPECT_EQ(Display(i), "");
    Set(i, 1.0f);
  }
  EXPECT_EQ(p->Level[0], level);
  EXPECT_FALSE(params.ExtRange.load());
}

TEST_F(BridgeTests, SliderRangesAndExtendedRange) {
  Build();
  p->Level[0] = 5.0f;
  EXPECT_FLOAT_EQ(Get(PSlider), 0.5f);
  EXPECT_EQ(Display(PSlider), "5");
  // Entry 0 reads back what the switch holds, however it was set: a host that writes back what
  // it read keeps the switch.
  struct {
    float set;
    bool on;
  } switches[] = {{0.75f, true}, {0.5f, false} /* ties to even */,
                  {1.0f, true},  {0.25f, false},
                  {0.51f, true}, {0.0f, false}};
  for (const auto& k : switches) {
    Set(0, k.set);
    EXPECT_EQ(params.ExtRange.load(), k.on) << k.set;
    EXPECT_EQ(Get(0), k.on ? 1.0f : 0.0f) << k.set;
    EXPECT_EQ(Display(0), "") << k.set;
    Set(0, Get(0));
    EXPECT_EQ(params.ExtRange.load(), k.on) << k.set;
  }
  params.ExtRange.store(true);  // as the SysEx message or a restored state sets it
  EXPECT_EQ(Get(0), 1.0f);
  EXPECT_FLOAT_EQ(Get(PSlider), 0.375f);
  Set(PSlider, 1.0f);
  EXPECT_EQ(p->Level[0], 30.0f);
  Set(0, 0.0f);
  Set(PSlider, 1.0f);
  EXPECT_EQ(p->Level[0], 10.0f);
  // A value beyond the slider's range (typed into the field) reads beyond 1.
  p->Level[0] = 20.0f;
  EXPECT_FLOAT_EQ(Get(PSlider), 2.0f);
  // An empty mapped range reads the raw value.
  p->Mix[0] = 7.0f;
  EXPECT_EQ(Get(PEmpty), 7.0f);
  // Bad host values: NaN ignored, the rest clamped to 0..1 (never beyond the extended range).
  p->Level[0] = 4.0f;
  Set(PSlider, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(p->Level[0], 4.0f);
  Set(PSlider, 7.5f);
  EXPECT_EQ(p->Level[0], 10.0f);
  Set(PSlider, -3.0f);
  EXPECT_EQ(p->Level[0], 0.0f);
  Set(PSlider, std::numeric_limits<float>::infinity());
  EXPECT_EQ(p->Level[0], 10.0f);
  // Integer kinds are rounded (ties to even) and stored as integers.
  Set(PIntSlider, 0.1f);  // 1 + 1.5 = 2.5 -> 2
  EXPECT_EQ(p->Count, 2);
  EXPECT_EQ(Display(PIntSlider), "2");
  EXPECT_FLOAT_EQ(Get(PIntSlider), 1.0f / 15.0f);
}

TEST_F(BridgeTests, CombosAndButtons) {
  Build();
  // Combo positions: n = 2; 0.25 -> 0.5 rounds to 0, 0.75 -> 1.5 rounds to 2.
  struct Row {
    float set;
    uint32_t stored;
    std::string display;
  };
  for (const Row& r : {Row{1.0f, 65535, "Top"}, Row{0.25f, 0, "Zero"}, Row{0.75f, 65535, "Top"},
                       Row{0.5f, 48, "Mid"}, Row{-4.0f, 0, "Zero"}, Row{9.0f, 65535, "Top"}}) {
    SCOPED_TRACE(r.set);
    Set(PCombo, r.set);
    EXPECT_EQ(p->Mode, r.stored);
    EXPECT_EQ(Display(PCombo), r.display);
  }
  p->Mode = 48;
  EXPECT_FLOAT_EQ(Get(PCombo), 0.5f);
  p->Mode = 7;  // no item carries it: read as the item of value 0
  EXPECT_EQ(Get(PCombo), 0.0f);
  EXPECT_EQ(Display(PCombo), "Zero");
  // One item: reads 0, any set selects it; no items: reads 0, sets ignored.
  p->Note = 5;
  Set(POne, 1.0f);
  EXPECT_EQ(p->Note, 0);
  EXPECT_EQ(Get(POne), 0.0f);
  p->Source = 3;
  Set(PNoItems, 1.0f);
  EXPECT_EQ(p->Source, 3);
  EXPECT_EQ(Display(PNoItems), "");

  // Buttons: 0.5 off, 0.6 on; stored as DefaultTrue / DefaultFalse.
  Set(PButton, 0.6f);
  EXPECT_EQ(p->Word, 0xFFFFFFFFu);
  EXPECT_EQ(Get(PButton), 1.0f);
  EXPECT_EQ(Display(PButton), "On");
  Set(PButton, 0.5f);
  EXPECT_EQ(p->Word, 0u);
  EXPECT_EQ(Display(PButton), "Off");
  p->Word = 5;  // any word other than DefaultFalse is on
  EXPECT_EQ(Get(PButton), 1.0f);
  // A byte button writes its byte and nothing beside it.
  p->Flags[0] = true;
  p->Flags[2] = true;
  Set(PByte, 1.0f);
  uint8_t bytes[3];
  std::memcpy(bytes, &p->Flags[0], 3);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 1);
}

TEST_F(BridgeTests, HostWritesThePatchAndTheEditorRereads) {
  Build();
  ui::HeadlessDisplay display;
  display.Show(*form);  // the first paint reads every control from the patch
  p->Level[0] = 2.0f;
  form->MarkControlsDirty();
  display.Idle();
  EXPECT_EQ(slider->Value, 2.0f);
  EXPECT_EQ(slider->Edit->Text(), "2");
  model.Modified = false;
  Set(PSlider, 0.5f);
  // The host's call stored the value and marked the patch modified; the control still shows
  // the old value until the editor thread re-reads it.
  EXPECT_EQ(p->Level[0], 5.0f);
  EXPECT_TRUE(model.Modified.load());
  EXPECT_EQ(slider->Value, 2.0f);
  EXPECT_TRUE(slider->Slider->Dirty());
  display.Idle();
  EXPECT_EQ(slider->Value, 5.0f);
  EXPECT_EQ(slider->Slider->LastValue, 5.0f);  // the next fine drag starts here
  // Without EditAutomation the value field keeps its text; the host's display is the new value.
  EXPECT_EQ(slider->Edit->Text(), "2");
  EXPECT_EQ(Display(PSlider), "5");
  model.HostEditAutomation = true;
  Set(PSlider, 0.25f);
  display.Idle();
  EXPECT_EQ(slider->Edit->Text(), "2.5");
  // A patch that arrives by another road: every control re-reads it.
  p->Mode = 65535;
  p->Word = 0xFFFFFFFF;
  form->MarkControlsDirty();
  display.Idle();
  EXPECT_EQ(combo->Value, 65535u);
  EXPECT_EQ(combo->Combo->TextValue, "Top");
  EXPECT_TRUE(button->Down);
  display.Hide(*form);
}

// Host calls from another thread while the editor thread re-reads and paints: the host writes
// only the patch and marks controls; nothing it does waits for or touches the widgets.
TEST_F(BridgeTests, HostThreadAgainstTheEditorThread) {
  Build();
  ui::HeadlessDisplay display;
  display.Show(*form);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      const float v = static_cast<float>(i % 101) / 100.0f;
      Set(PSlider, v);
      Set(PCombo, v);
      Set(PButton, v);
      Set(PIntSlider, v);
      (void)Get(PSlider);
      (void)Get(PCombo);
    }
  });
  for (int i = 0; i < 200; ++i) display.Idle();
  stop = true;
  host.join();
  display.Idle();
  // The editor shows what the patch holds.
  EXPECT_EQ(slider->Value, p->Level[0]);
  EXPECT_EQ(combo->Value, p->Mode);
  EXPECT_EQ(button->Down, p->Word != 0);
  display.Hide(*form);
}
