// The reset value (the right-click value) of every control in the host list, written out here by
// host name apart from the parameter table that now holds the sliders' ones, so a row that loses
// or changes its reset shows up. Controls not listed reset to 0.
#include <map>
#include <string>

#include "tests/support/SynthEditorFixture.h"
#include "patch/ParamTable.h"
#include "toolkit/ParamControls.h"

namespace op = grumlet::vst::PluginOpcode;
using namespace grumlet::patch;

namespace {

class ResetValuesTest : public SynthEditorTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakeSynth()); }
  void TearDown() override {
    if (synth) synth->getAeffect()->dispatcher(synth->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
  }
};

// The reset values that are not 0, as the pages have always given them: some are the new
// patch's value, some not (SawShape, SuperSaws, the ranges, the first delay's wet and feedback).
std::map<std::string, float> NonZeroResets() {
  std::map<std::string, float> r;
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    const std::string osc = "Osc" + n + ".", filter = "Filter" + n + ".", lfo = "LFO" + n + ".";
    const std::string env = (i == 4 ? "Env4Amp" : "Env" + n) + ".";
    r[osc + "OscRange"] = 12543.854f;
    r[osc + "SawShape"] = 0.993f;
    r[osc + "SawSigma1"] = 1;
    r[osc + "Center"] = 60;
    r[osc + "SuperSaws"] = 1;
    r[osc + "Level"] = 0.25f;
    r[filter + "Gain"] = 1;
    r[filter + "FilterRange"] = 12543.854f;
    r[filter + "Center"] = 60;
    r[filter + "Level"] = 1;
    r[lfo + "Rate"] = 0.1f;
    r[lfo + "Level"] = 1;
    r[env + "Time0A"] = 0.001f;
    for (int j = 0; j <= 4; ++j) {
      r[env + "Step" + std::to_string(j)] = 1;
      r[env + "Curve" + std::to_string(j)] = 5;
    }
  }
  r["Patch.PlayNote"] = -1;
  r["Voice.AmpVolume"] = 0.5f;
  r["Voice.AmpSource"] = 8;
  for (const char* d : {"Delay1.", "Delay2."}) {
    r[std::string(d) + "Wet"] = 0.5f;
    r[std::string(d) + "TimeL"] = 0.25f;
    r[std::string(d) + "TimeR"] = 0.25f;
  }
  r["Delay1.Dry"] = 1;
  r["Delay1.FeedbackL"] = 0.5f;
  r["Delay1.FeedbackR"] = 0.5f;
  return r;
}

// The host list's sliders as the parameter table gives them: one for each control slot of a row
// with a range that is not a table index (those are lists), and the polyphony's, which has no row.
int TableSliders() {
  int n = 1;
  for (const PatchParam& r : PatchParams())
    if (r.Control == ParamControl::Host && !r.Normal[0].Empty() && r.Kind != FieldKind::Index)
      n += r.Width > 1 ? 1 : StoredSlots(r);
  return n;
}

}  // namespace

TEST_F(ResetValuesTest, EverySliderAndComboOfTheHostList) {
  std::map<std::string, float> expected = NonZeroResets();
  int sliders = 0, combos = 0;
  for (const auto& [name, control] : form->ParamList->Params) {
    float reset = 0;
    if (auto* s = dynamic_cast<XParamSlider*>(control)) {
      reset = s->Default;
      ++sliders;
    } else if (auto* c = dynamic_cast<XParamCombo*>(control)) {
      reset = static_cast<float>(c->Default);
      ++combos;
    } else {
      // Entry 0 ("Extended", no control), section headers and buttons: no reset value.
      if (control && !dynamic_cast<XSection*>(control) && !dynamic_cast<XParamButton*>(control)) {
        ADD_FAILURE() << name << " is a control of no known kind";
      }
      continue;
    }
    const auto it = expected.find(name);
    EXPECT_EQ(reset, it == expected.end() ? 0.0f : it->second) << name;
    if (it != expected.end()) expected.erase(it);
  }
  EXPECT_EQ(sliders, TableSliders());
  EXPECT_GT(combos, 0);
  EXPECT_TRUE(expected.empty()) << expected.size() << " listed names are no control, the first "
                                << (expected.empty() ? "" : expected.begin()->first);
  // The randomize amount, on the randomizer view only.
  ASSERT_NE(form->RandomizatorSlider, nullptr);
  EXPECT_EQ(form->RandomizatorSlider->Default, 0.0f);
}

// The right click sets the patch to the reset value, where it differs from the new patch's.
TEST_F(ResetValuesTest, RightClickStoresTheResetValue) {
  const struct {
    const char* name;
    float before, after;
  } cases[] = {{"Osc1.SawShape", 0.0f, 0.993f},
               {"Filter2.Cutoff", 12543.853515625f, 0.0f},
               {"Osc3.SuperSaws", 4.0f, 1.0f},
               {"Delay1.Wet", 0.0f, 0.5f}};
  for (const auto& c : cases) {
    const int32_t i = form->ParamList->IndexOfParam(c.name);
    ASSERT_GT(i, 0) << c.name;
    auto* s = dynamic_cast<XParamSlider*>(form->ParamList->Params[size_t(i)].second);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->PatchValue(), c.before) << c.name;
    s->SliderMouseDown(s->Slider, ui::TMouseButton::mbRight, 0, 1, 1);
    EXPECT_EQ(s->PatchValue(), c.after) << c.name;
  }
}
