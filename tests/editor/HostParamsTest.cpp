// The host's parameter list as a host sees it through the plug-in's descriptor: every one of the
// names against a list kept here (written out by hand in the host's numbering, not from the
// page code), the answers outside the list, with automation off and with legacy names, and
// values and display texts of a table of parameters on the default patch.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;

namespace {

// The host list: "Extended", then each block's section, its always-shown and primary controls,
// then its hidden ones.
std::vector<std::string> HostNameList() {
  // Index 0 is "Extended"; every block then adds one "*" header followed by its controls, so a
  // section of c controls takes c+1 indices.
  std::vector<std::string> n{"Extended"};
  auto block = [&n](const std::string& section, const std::vector<std::string>& controls) {
    n.push_back("*" + section);
    for (const auto& c : controls) n.push_back(section + "." + c);
  };
  // Each oscillator block is 17 controls plus its header, so the four fill indices 1..72. Only the
  // balance name differs between them: Balance12 for Osc1 and Osc2, Balance34 for Osc3 and Osc4.
  for (int i = 1; i <= 4; ++i) {
    const std::string s = std::to_string(i);
    block("Osc" + s, {"FreeRun", "Semitone", "Detune", "PulseWidth", "OscRange", "SawShape", "SawSigma1",
                      "SawSigma2", "Center", "SuperSaws", "SuperTune", "SuperType", "Level",
                      i <= 2 ? "Balance12" : "Balance34", "FixedFreq", "Env" + s + "Mod", "Tracking"});
  }
  // Patch takes 73..76 and Voice 77..83, which puts Filter1's header at 84 as the anchors below
  // expect.
  block("Patch", {"Polyphony", "MIDIChannel", "PlayNote"});
  block("Voice", {"Oversample", "AmpVolume", "AmpSource", "AmpAmount", "Declicker", "Velocity"});
  for (int i = 1; i <= 4; ++i) {
    const std::string s = std::to_string(i);
    // Each filter is 16 controls plus a header, so the four span 84..151; for example Filter1.Type
    // is 84+2 = 86.
    block("Filter" + s,
          {"PostFeed", "Type", "Cutoff", "Resonance", "Gain", "Qompensate", "FilterRange", "NoiseMix", "Pan",
           "Level", "Declick", "Env" + s + "Mod", "Velocity", "Tracking", "Center", "Pole1Init"});
  }
  // Each LFO takes 10 indices, so the four cover 152..191.
  for (int i = 1; i <= 4; ++i) {
    block("LFO" + std::to_string(i),
          {"Clocked", "Shape", "Rate", "Level", "Random", "Offset", "FadeIn", "Quantize", "Smooth"});
  }
  for (int i = 1; i <= 4; ++i) {
    const std::string s = std::to_string(i);
    // An envelope has 7 named controls, then 15 from Step, Level and Curve 0..4, then VoiceLFO and
    // Declick. That is 24 controls and 25 indices, so Env1 covers 192..216 and the fourth, named
    // Env4Amp, starts at 192+3*25 = 267.
    std::vector<std::string> c{"FreeLFO" + s, "Legato", "Time0A", "Time1D", "Time2S", "Time3", "Time4R"};
    for (const char* kind : {"Step", "Level", "Curve"})
      for (int j = 0; j <= 4; ++j) c.push_back(kind + std::to_string(j));
    c.push_back("VoiceLFO" + s);
    c.push_back("Declick");
    block(i == 4 ? "Env4Amp" : "Env" + s, c);
  }
  // Each matrix has 16 rows of a header plus three controls, 64 indices per matrix: 292..355 and
  // 356..419.
  for (const char* matrix : {"ModMatrix", "MIDIModMatrix"})
    for (int k = 1; k <= 16; ++k) block(matrix + std::to_string(k), {"Source", "Destination", "Amount"});
  const std::vector<std::string> delay{"Wet",       "Dry",       "TimeL", "TimeR",       "Input",
                                       "FeedbackL", "FeedbackR", "Damp",  "StereoWidth", "Mix"};
  // Only Delay2 carries Serial, ahead of Clocked. Delay1 therefore takes 12 indices (420..431) and
  // Delay2 13 (432..444), which ends the list at 445 entries.
  std::vector<std::string> d1{"Clocked"}, d2{"Serial", "Clocked"};
  d1.insert(d1.end(), delay.begin(), delay.end());
  d2.insert(d2.end(), delay.begin(), delay.end());
  block("Delay1", d1);
  block("Delay2", d2);
  return n;
}

using HostParamsTest = LoadedPluginTest;

TEST_F(HostParamsTest, AllNamesInBuildOrder) {
  const std::vector<std::string> expected = HostNameList();
  // Fixed points of the numbering, so a slip in the list above cannot hide one in the pages.
  const struct {
    int index;
    const char* name;
  } anchors[] = {{1, "*Osc1"},
                 {16, "Osc1.FixedFreq"},
                 {73, "*Patch"},
                 {77, "*Voice"},
                 {84, "*Filter1"},
                 {86, "Filter1.Type"},
                 {95, "Filter1.Declick"},
                 {152, "*LFO1"},
                 {161, "LFO1.Smooth"},
                 {192, "*Env1"},
                 {198, "Env1.Time3"},
                 {215, "Env1.VoiceLFO1"},
                 {267, "*Env4Amp"},
                 {292, "*ModMatrix1"},
                 {355, "ModMatrix16.Amount"},
                 {356, "*MIDIModMatrix1"},
                 {419, "MIDIModMatrix16.Amount"},
                 {420, "*Delay1"},
                 {432, "*Delay2"},
                 {433, "Delay2.Serial"},
                 {444, "Delay2.Mix"}};
  // The hand-written list is checked against the count and the anchors before any instance loads.
  // A slip is then reported once, as a list error, rather than as hundreds of name failures.
  ASSERT_EQ(expected.size(), size_t(HostParameterCount));
  for (const auto& a : anchors) ASSERT_EQ(expected[a.index], a.name) << a.index;

  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  ASSERT_EQ(in.e->numParams, HostParameterCount);
  // Names are compared in host order, so a shifted entry fails at the first index it moves.
  for (int i = 0; i < HostParameterCount; ++i)
    EXPECT_EQ(in.Text(op::GetParamName, i), expected[i]) << "parameter " << i;
  // Indices just below, at, and far beyond the range each answer with name "?", an empty display
  // and the value 0.
  for (int i : {-1, HostParameterCount, 100000}) {
    EXPECT_EQ(in.Text(op::GetParamName, i), "?") << i;
    EXPECT_EQ(in.Text(op::GetParamDisplay, i), "") << i;
    EXPECT_EQ(in.e->getParameter(in.e, i), 0.0f) << i;
  }
}

TEST_F(HostParamsTest, LegacyNamesDropTheSection) {
  // The settings file is written into the library's directory before the load that follows.
  WriteFile(lib.Dir() + "Grumlet.ini", "[Editor]\nLegacyParams=1\n");
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  const struct {
    int index;
    const char* name;
  } cases[] = {{0, "Extended"},   {1, "*Osc1"},    {14, "Level"}, {16, "FixedFreq"},
               {267, "*Env4Amp"}, {293, "Source"}, {444, "Mix"}};
  // With legacy names only the text after the section's dot is kept, while headers and "Extended"
  // keep their full names. For example, 293 (ModMatrix1.Source) reads "Source".
  for (const auto& c : cases) EXPECT_EQ(in.Text(op::GetParamName, c.index), c.name) << c.index;
}

TEST_F(HostParamsTest, AutomationOffAnswersNeutrally) {
  WriteFile(lib.Dir() + "Grumlet.ini", "[Editor]\nAutomation=0\n");
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  // With automation off the descriptor reports a single parameter. Indices that would be in range
  // otherwise answer as if outside it: "?", an empty display and 0.
  EXPECT_EQ(in.e->numParams, 1);
  for (int i : {0, 1, 14, 444}) {
    EXPECT_EQ(in.Text(op::GetParamName, i), "?") << i;
    EXPECT_EQ(in.Text(op::GetParamDisplay, i), "") << i;
    // This write checks that a set is also ignored: the read after it must still be 0.
    in.e->setParameter(in.e, i, 1.0f);
    EXPECT_EQ(in.e->getParameter(in.e, i), 0.0f) << i;
  }
}

// Values and texts of the default patch, each worked out from the control's range or item list.
TEST_F(HostParamsTest, DefaultPatchValuesAndDisplays) {
  const struct {
    int index;
    const char* name;
    // The value is in the host's 0..1 form: (v - lo)/(hi - lo) for sliders and item/(items - 1)
    // for combos. For example, 8 super-saws on 1..16 gives 7/15, and AmpSource item 8 of 177 gives
    // 8/176.
    float value;
    const char* display;
  } cases[] = {
      {1, "*Osc1", 0.0f, ""},                               // section header
      {2, "Osc1.FreeRun", 1.0f, "On"},                      // start phase set
      {3, "Osc1.Semitone", 0.5f, "0"},                      // 0 on -48..48
      {4, "Osc1.Detune", (0.024f + 1.0f) / 2.0f, "0.024"},  // -1..1
      {22, "Osc2.Detune", (-0.018f + 1.0f) / 2.0f, "-0.018"},
      {11, "Osc1.SuperSaws", 7.0f / 15.0f, "8"},  // 8 on 1..16
      {13, "Osc1.SuperType", 1.0f, "Type 4"},     // item 3 of 4
      {14, "Osc1.Level", 0.25f, "0.25"},
      {15, "Osc1.Balance12", 0.0f, "-1"},
      {33, "Osc2.Balance12", 1.0f, "1"},
      {76, "Patch.PlayNote", 0.0f, "-1"},  // -1 on -1..127
      {78, "Voice.Oversample", 0.0f, "Off"},
      {79, "Voice.AmpVolume", 0.5f, "0.5"},
      {80, "Voice.AmpSource", 8.0f / 176.0f, "Env4 [AmpEG]"},  // item 8 of 177
      {82, "Voice.Declicker", 0.0f, "Off"},
      {86, "Filter1.Type", 0.0f, "LowPass4"},
      {94, "Filter1.Level", 1.0f, "1"},
      {155, "LFO1.Rate", 0.01f, "0.1"},  // 0.1 on 0..10
      {195, "Env1.Time0A", 0.0001f, "0.001"},
      {206, "Env1.Level1", 1.0f, "1"},  // 1 on -1..1
      {210, "Env1.Curve0", 5.0f / 21.0f, "Log5"},
      {293, "ModMatrix1.Source", 0.0f, "None"},
      {294, "ModMatrix1.Destination", 0.0f, "None"},
      {295, "ModMatrix1.Amount", 0.5f, "0"},
      {421, "Delay1.Clocked", 0.0f, "Off"},
      {423, "Delay1.Dry", 1.0f, "1"},
      {424, "Delay1.TimeL", 0.25f, "0.25"},
      {427, "Delay1.FeedbackL", 0.0f, "0"},  // 0 on 0..0.99
  };
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  for (const auto& c : cases) {
    ASSERT_EQ(in.Text(op::GetParamName, c.index), c.name);
    // The 1e-6 allows for float rounding in the normalised value; the display must match exactly,
    // and every label must be empty.
    EXPECT_NEAR(in.e->getParameter(in.e, c.index), c.value, 1e-6) << c.name;
    EXPECT_EQ(in.Text(op::GetParamDisplay, c.index), c.display) << c.name;
    EXPECT_EQ(in.Text(op::GetParamLabel, c.index), "") << c.name;
  }
}

// A value written by the host reaches the patch: the chunk then names a saved file holding it.
TEST_F(HostParamsTest, HostValueReachesThePatch) {
  const std::string data = MakeTempDir();
  // The instance runs with XDG_DATA_HOME set to a fresh temporary directory, which is removed at
  // the end.
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", data);
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.e->setParameter(in.e, 14, 0.75f);  // Osc1.Level
  EXPECT_NEAR(in.e->getParameter(in.e, 14), 0.75f, 1e-6);
  EXPECT_EQ(in.Text(op::GetParamDisplay, 14), "0.75");
  // A NaN write is dropped, so the earlier 0.75 still reads back.
  in.e->setParameter(in.e, 14, NAN);  // ignored
  EXPECT_NEAR(in.e->getParameter(in.e, 14), 0.75f, 1e-6);
  // A value of 1.0 selects the last item of the type list, which displays as "Bypass".
  in.e->setParameter(in.e, 86, 1.0f);  // Filter1.Type: the last item
  EXPECT_EQ(in.Text(op::GetParamDisplay, 86), "Bypass");

  const std::vector<uint8_t> chunk = in.Chunk();
  ASSERT_GT(chunk.size(), 264u);
  // Byte 8 of the chunk holds the path's length, and the path text starts at byte 9.
  const std::string file(reinterpret_cast<const char*>(chunk.data() + 9), chunk[8]);
  std::ifstream in_file(file);
  ASSERT_TRUE(in_file) << file;
  const std::string text((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[SubOsc.1]"), std::string::npos);
  // The saved file must hold the level exactly as the host set it, 0.75, in the SubOscLevel entry.
  EXPECT_NE(text.find("SubOscLevel=0.75\n"), std::string::npos) << text.substr(0, 600);
  std::error_code ec;
  // The error_code overload of remove_all does not throw, so a failed cleanup cannot fail the
  // test.
  std::filesystem::remove_all(data, ec);
}

}  // namespace
