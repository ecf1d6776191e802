// Automating a parameter sounds exactly as if the patch had been saved with that value and
// loaded: for a table of parameters from all four pages, a MIDI sequence is rendered after the
// value was set through the host's parameter call, and again in fresh instances that restored
// the host chunk naming the patch file the first one saved, and a chunk naming a patch file
// written here with the same stored value. The renders are bit-identical; each also differs from
// the unchanged patch's, so the value did reach the sound.
//
// Voice set-up draws from the process-wide random generator (oscillator phases, noise seeds), so
// every render runs in its own copy of the plug-in and both roads make the same number of voice
// set-ups before the render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/PluginFixture.h"

using namespace testhost;
namespace op = grumlet::vst::PluginOpcode;

namespace {

// Every copy of the plug-in these tests load seeds its random generator alike (start phases,
// noise), so that renders differ only by how the parameter reached the patch.
const bool FixedSeed = setenv("GRUMLET_RANDOM_SEED", "20261214", 1) == 0;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the value of `key` in `[section]`.
void SetKey(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
  const size_t at = text.find("[" + section + "]");
  ASSERT_NE(at, std::string::npos) << section;
  const size_t k = text.find("\n" + key + "=", at);
  ASSERT_NE(k, std::string::npos) << section << "." << key;
  const size_t end = text.find('\n', k + 1);
  text.replace(k + 1, end - (k + 1), key + "=" + value);
}

// The default patch with an LFO on the first oscillator's pitch, the mod wheel ready on the second
// slot, a filter that tracking and its envelope can move, and both delays audible.
std::string BasePatch() {
  std::string t = ReadText(std::string(GRUMLET_TEST_DATA) + "/patch/Default.qb");
  SetKey(t, "LFO.1", "LfoRate", "5");
  SetKey(t, "ModMatrix.1", "ModSource", "1");
  SetKey(t, "ModMatrix.1", "ModDest", "1");
  SetKey(t, "ModMatrix.1", "ModAmount", "0.3");
  SetKey(t, "ModMatrix.2", "ModDest", "2");
  SetKey(t, "ModMatrix.2", "ModAmount", "0.5");
  SetKey(t, "Filter.1", "FilterCutoff", "2000");
  SetKey(t, "EnvMod.1", "FilterModAmount", "0.5");
  SetKey(t, "Delay", "DelayWet", "0.3");
  SetKey(t, "Delay", "AuxDelayWet", "0.3");
  SetKey(t, "Delay", "DelayFeedbackL", "0.3");
  SetKey(t, "Delay", "DelayFeedbackR", "0.3");
  return t;
}

constexpr int32_t Block = 512;
constexpr int Blocks = 44;

// A chord of six notes with the mod wheel up, released, then one more note: on `channel`.
std::vector<float> Play(Instance& in, uint8_t channel) {
  std::vector<float> out;
  std::vector<float> l, r;
  for (int b = 0; b < Blocks; ++b) {
    const uint8_t on = uint8_t(0x90 | channel), off = uint8_t(0x80 | channel);
    if (b == 0)
      in.Midi({{uint8_t(0xB0 | channel), 1, 100},
               {on, 48, 100},
               {on, 55, 90},
               {on, 60, 100},
               {on, 64, 80},
               {on, 67, 100},
               {on, 71, 70}});
    if (b == 14)
      in.Midi({{off, 48, 0}, {off, 55, 0}, {off, 60, 0}, {off, 64, 0}, {off, 67, 0}, {off, 71, 0}});
    if (b == 18) in.Midi({{on, 72, 110}});
    if (b == 30) in.Midi({{off, 72, 0}});
    in.Render(l, r, Block);
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

struct Key {
  const char* section;
  const char* key;
  std::string value;
};

struct Row {
  const char* name;
  float value;            // the host's 0..1 value
  const char* display;    // the display text it gives (empty: not checked)
  std::vector<Key> file;  // the same stored value written into a patch file
  uint8_t channel = 0;    // the receive channel it sets (the sequence plays there)
  int32_t maxVoice = 15;  // the chunk's voice field it sets
  bool audible = true;    // the render differs from the unchanged patch's
};

// A Single as the patch reader reads it back exactly.
std::string Exact(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", double(f));
  return b;
}

class AutomationRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHost();
    dir = MakeTempDir();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string NewPatchFile(const std::string& name) {
    const std::string path = dir + name + ".qb";
    WriteFile(path, BasePatch());
    return path;
  }
  static int32_t IndexOf(Instance& in, const std::string& name) {
    for (int32_t i = 0; i < in.e->numParams; ++i)
      if (in.Text(op::GetParamName, i) == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return -1;
  }
  std::string dir;
};

TEST_F(AutomationRenderTest, HostValueRendersAsTheSavedPatch) {
  // The value the host's road stores for a 0..1 value on a slider of range lo..hi.
  auto hostValue = [](float v, long double lo, long double hi) {
    return float(lo + (long double)v * (hi - lo));
  };
  const Row rows[] = {
      // Oscillators / Sound
      {"Osc1.Semitone", 55.0f / 96.0f, "7", {{"SubOsc.1", "SubOscSemitone", "7"}}},
      {"Osc1.Center", 72.0f / 127.0f, "72", {{"SubOsc.1", "SubOscCenter", "72"}}},
      {"Osc1.SuperSaws", 2.0f / 15.0f, "3", {{"SubOsc.1", "SubOscSuperSaws", "3"}}},
      {"Osc1.SuperType", 1.0f / 3.0f, "Type 2", {{"SubOsc.1", "SubOscSuperType", "1"}}},
      {"Osc1.FixedFreq", 0.05f, "", {{"SubOsc.1", "SubOscFixedFreq", Exact(hostValue(0.05f, 0, 12543.854))}}},
      {"Patch.Polyphony", 0.25f, "4", {}, 0, 3},
      {"Patch.MIDIChannel", 3.0f / 15.0f, "4", {}, 3, 15, false},
      {"Patch.PlayNote", 61.0f / 128.0f, "60", {{"Voice", "PlayNote", "60"}}},
      {"Voice.Oversample", 1.0f, "On", {{"Voice", "Oversample", "1"}}},
      {"Voice.AmpSource", 2.0f / 176.0f, "LFO2", {{"Voice", "VolumeModSource", "2"}}},
      // Filters / LFOs
      {"Filter1.Type",
       0.5f,
       "HighPass4",
       {{"Filter.1", "FilterType", "4"},
        {"Filter.1", "FilterPole0", "1"},
        {"Filter.1", "FilterPole1", "-4"},
        {"Filter.1", "FilterPole2", "6"},
        {"Filter.1", "FilterPole3", "-4"},
        {"Filter.1", "FilterPole4", "1"},
        {"Filter.1", "FilterPole1Init", "0"}}},
      {"Filter1.FilterRange", 0.0f, "0", {{"Filter.1", "FilterRange", "0"}}},
      {"Filter1.Tracking", 0.75f, "0.5", {{"Filter.1", "FilterTracking", "0.5"}}},
      {"LFO1.Clocked", 1.0f, "On", {{"LFO.1", "LfoClocked", "-1"}}},
      {"LFO1.Shape", 2.0f / 24.0f, "Square", {{"LFO.1", "LfoShape", "2"}}},
      {"LFO1.Rate", 0.25f, "2.5", {{"LFO.1", "LfoRate", "2.5"}}},
      {"LFO1.Quantize", 1023.0f / 8191.0f, "1023", {{"LFO.1", "LfoQuantize", "7168"}}},
      // Envelopes
      {"Env4Amp.Time0A", 0.05f, "0.5", {{"Env.4", "EnvTime.0", "0.5"}}},
      {"Env4Amp.Time4R", 0.025f, "0.25", {{"Env.4", "EnvTime.4", "0.25"}}},
      {"Env4Amp.Curve0", 12.0f / 21.0f, "Exp2", {{"Env.4", "EnvCurve.0", "12"}}},
      {"Env4Amp.Step1", 3.0f / 5.0f, "Stage3", {{"Env.4", "EnvStep.1", "2"}}},
      // Modulation / Delay
      {"ModMatrix2.Source", 48.0f / 176.0f, "CC1 ModWheel", {{"ModMatrix.2", "ModSource", "-2"}}},
      {"ModMatrix1.Destination", 13.0f / 67.0f, "Filter1Cutoff", {{"ModMatrix.1", "ModDest", "13"}}},
      {"Delay1.Wet", 0.5f, "0.5", {{"Delay", "DelayWet", "0.5"}}},
      {"Delay1.Clocked", 1.0f, "On", {{"Delay", "DelayClocked", "-1"}}},
      {"Delay2.Serial", 1.0f, "On", {{"Delay", "DelayRouting", "1"}}},
  };

  // The unchanged patch, after as many voice set-ups as the roads below make.
  std::vector<float> base;
  {
    PluginLibrary lib;
    Instance in(lib.Load());
    ASSERT_NE(in.e, nullptr);
    in.Start(44100.0f, Block);
    in.SetChunk(MakeChunk(0, 15, NewPatchFile("base1")));
    in.SetChunk(MakeChunk(0, 15, NewPatchFile("base2")));
    base = Play(in, 0);
  }
  double peak = 0;
  for (float x : base) peak = std::max(peak, double(std::fabs(x)));
  ASSERT_GT(peak, 0.01);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool polyphony = std::string(row.name) == "Patch.Polyphony";
    const std::string file = NewPatchFile(std::string("auto-") + row.name);
    std::vector<uint8_t> chunk;
    std::vector<float> automated;
    {
      PluginLibrary lib;
      Instance in(lib.Load());
      ASSERT_NE(in.e, nullptr);
      in.Start(44100.0f, Block);
      in.SetChunk(MakeChunk(0, 15, file));
      // The voice set-up the restoring instance makes when it loads the chunk.
      if (!polyphony) in.e->setParameter(in.e, IndexOf(in, "Patch.Polyphony"), 1.0f);
      const int32_t index = IndexOf(in, row.name);
      ASSERT_GE(index, 0);
      in.e->setParameter(in.e, index, row.value);
      if (row.display[0]) {
        EXPECT_EQ(in.Text(op::GetParamDisplay, index), row.display);
      }
      // The project save: the modified patch is written to its file, the chunk names it.
      chunk = in.Chunk();
      ASSERT_GT(chunk.size(), 264u);
      automated = Play(in, row.channel);
    }
    // Restored from the project (the chunk naming the file the first instance saved), and loaded
    // from a patch file written here with the same stored value.
    std::string text = BasePatch();
    for (const Key& k : row.file) SetKey(text, k.section, k.key, k.value);
    const std::string written = dir + "written-" + row.name + ".qb";
    WriteFile(written, text);
    const std::vector<uint8_t> restores[2] = {chunk, MakeChunk(row.channel, row.maxVoice, written)};
    for (int k = 0; k < 2; ++k) {
      const std::vector<uint8_t>& restore = restores[k];
      std::vector<float> loaded;
      {
        PluginLibrary lib;
        Instance in(lib.Load());
        ASSERT_NE(in.e, nullptr);
        in.Start(44100.0f, Block);
        in.SetChunk(MakeChunk(0, 15, NewPatchFile(std::string("fresh-") + row.name)));
        in.SetChunk(restore);
        loaded = Play(in, row.channel);
      }
      ASSERT_EQ(automated.size(), loaded.size());
      size_t first = automated.size();
      for (size_t i = 0; i < automated.size(); ++i)
        if (std::memcmp(&automated[i], &loaded[i], sizeof(float)) != 0) {
          first = i;
          break;
        }
      EXPECT_EQ(first, automated.size())
          << (k == 0 ? "project" : "written file") << ": first different sample " << first;
    }
    if (row.audible) {
      EXPECT_NE(std::memcmp(automated.data(), base.data(), base.size() * sizeof(float)), 0);
    }
    for (float x : automated) ASSERT_TRUE(std::isfinite(x));
  }
}

}  // namespace
