// Loaded patches played through the engine: the default patch sounds, and damaged files play
// as clamped patches with finite output (delays on, plain and oversampled).
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "engine/RenderUnit.h"
#include "engine/VoiceUnit.h"
#include "patch/ModRouting.h"
#include "patch/VoiceSetup.h"
#include "platform/rtl/Random.h"
#include "tests/support/PatchTestUtil.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

struct Played {
  bool Finite = true;
  double Rms = 0.0;
  float Peak = 0.0f;
  float TailPeak = 0.0f;  // from block Chord::TailFrom on
};

// A chord at 44100 Hz in blocks of 512: its notes, the block of the release, the blocks rendered
// and the first block of the tail measured on its own.
struct Chord {
  std::vector<int> Notes{36, 60, 67, 127};
  int ReleaseAt = 60;
  int Blocks = 86;
  int TailFrom = 86;
};

// Loads text, sets up a voice for each note, plays the chord and renders it.
Played Play(const std::string& text, const Chord& chord = {}) {
  TempDir dir;
  WriteText(dir.File("play.qb"), text);
  TestPatch t;
  LoadPatch(t.get(), dir.File("play.qb"), true);
  std::vector<std::unique_ptr<XPatchWork>> voices;
  const int count = static_cast<int>(chord.Notes.size());
  for (int v = 0; v < count; ++v) {
    voices.push_back(std::make_unique<XPatchWork>());
    t->PatchWorks[v] = voices.back().get();
    InitPatchWork(t.get(), *voices.back());
  }
  t->MaxVoice = count - 1;
  t.Work->ActiveVoices = count;
  for (int v = 0; v < count; ++v) VoiceNoteOn(voices[v].get(), chord.Notes[v], 100);

  Played r;
  std::vector<float> left(512), right(512);
  double sum = 0.0;
  int n = 0;
  for (int block = 0; block < chord.Blocks; ++block) {
    if (block == chord.ReleaseAt) {
      for (auto& v : voices) VoiceNoteOff(v.get(), 64);
    }
    RenderBlock(*t.Work, left.data(), right.data(), 512, 120.0f, 132);
    for (int i = 0; i < 512; ++i) {
      for (float x : {left[i], right[i]}) {
        if (!std::isfinite(x))
          r.Finite = false;
        else {
          sum += double(x) * x;
          r.Peak = std::max(r.Peak, std::fabs(x));
          if (block >= chord.TailFrom) r.TailPeak = std::max(r.TailPeak, std::fabs(x));
        }
        ++n;
      }
    }
  }
  r.Rms = std::sqrt(sum / n);
  for (int v = 0; v < count; ++v) t->PatchWorks[v] = nullptr;
  return r;
}

TEST(PatchPlayTest, DefaultPatchSounds) {
  const Played r = Play(ReadText(std::string(GRUMLET_TEST_DATA) + "/patch/Default.qb"));
  EXPECT_TRUE(r.Finite);
  EXPECT_GT(r.Rms, 1e-3);
}

TEST(PatchPlayTest, DamagedFilesPlayWithFiniteOutput) {
  const std::pair<const char*, std::string> cases[] = {
      {"delays on",
       "[Delay]\nDelayWet=0.7\nAuxDelayWet=0.5\nDelayFeedbackL=1\nDelayRouting=1\n"
       "DelayClocked=-1\nAuxDelayTimeL=0\n[Voice]\nOversample=1\n"},
      {"indices",
       "[SubOsc.1]\nSubOscSuperType=99\nSubOscSuperSaws=1000\nSubOscCenter=-500\n"
       "[LFO.1]\nLfoShape=4000000000\n[Env.4]\nEnvCurve.0=77\nEnvStep.0=-9\nEnvStep.3=40\n"
       "[ModMatrix.1]\nModSource=-99999\nModDest=12345\nModAmount=1000\n"
       "[Voice]\nVolumeModSource=-500\nOversample=-1\n"},
      {"numbers",
       "[SubOsc.2]\nSubOscSemitone=1e30\nSubOscLevel=3e38\nSubOscFixedFreq=-1e30\n"
       "SubOscPW=nan\nSubOscTracking=inf\n[Filter.1]\nFilterCutoff=1e38\nFilterReso=1e38\n"
       "FilterGain=-1e38\nFilterFeedback=1e38\n[Env.1]\nEnvTime.0=-1e38\nEnvLevel.1=1e38\n"
       "[LFO.2]\nLfoRate=1e-40\nLfoClocked=-1\nLfoSmooth=1e20\n"
       "[Delay]\nDelayWet=1e38\nDelayTimeL=-1e38\nDelayFeedbackR=1e38\n"},
      {"binary junk", std::string("\x01\x02[Voice]\x00\nVolume=\xff\xfe\n[Filter.3]\nFilterReso=9e9\n", 46)},
  };
  for (const auto& [name, text] : cases) {
    const Played r = Play(text);
    EXPECT_TRUE(r.Finite) << name;
  }
}

// The text of the default patch with the value of every key that keep() accepts replaced by
// value (never the version texts or the randomizer list).
template <class Keep>
std::string DefaultWith(const std::string& value, Keep keep) {
  TestPatch t;
  std::istringstream in(PatchFileText(t.get()));
  std::string out, line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') section = line;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && section != "[Engine]" && section != "[Randomizer]" &&
        keep(line.substr(0, eq)))
      line = line.substr(0, eq + 1) + value;
    out += line + "\n";
  }
  return out;
}

// The stages of the output's loudness: the volume, each oscillator's level, the filters' gain
// and level, the noise and every envelope level.
bool IsGain(const std::string& key) {
  for (const char* k : {"Volume", "SubOscLevel", "FilterGain", "FilterLevel", "NoiseMix", "EnvLevel"})
    if (key == k || key.rfind(std::string(k) + ".", 0) == 0) return true;
  return false;
}

// A damaged file asks for far more than any control allows. What it loads as is a patch the
// editor could make (every slider field inside its extended range, which is where the loudness
// stages end), and its chord plays exactly as the widest legal patch: the gain stages typed in at
// their extended top, 8. Before the clamp to the editor's ranges, Volume=1e30 alone played near
// +131 dBFS.
TEST(PatchPlayTest, FieldsAtPlusMinus1e30StayWithinTheWidestLegalPatch) {
  // The voices draw random phases: the same seed for every chord makes them comparable.
  auto play = [](const std::string& text) {
    grumlet::rtl::SetRandomSeed(0x5EED1234u);
    return Play(text);
  };
  const Played widest = play(DefaultWith("8", IsGain));
  EXPECT_TRUE(widest.Finite);
  EXPECT_GT(widest.Peak, 1.0f);  // loud, yet bounded: the ceiling below is a real one

  const std::pair<const char*, std::string> cases[] = {
      {"gains at 1e30", DefaultWith("1e30", IsGain)},
      {"every field at 1e30", DefaultWith("1e30", [](const std::string&) { return true; })},
      {"every field at -1e30", DefaultWith("-1e30", [](const std::string&) { return true; })},
  };
  for (const auto& [name, text] : cases) {
    TLoadedPatch loaded;
    ReadPatchText(text, loaded);
    const char* base = reinterpret_cast<const char*>(&loaded.Params);
    for (const TFieldBound& b : PatchFieldBounds()) {
      for (uint32_t k = 0; k < b.Lanes; ++k) {
        float v;
        if (b.Integer) {
          int32_t i;
          std::memcpy(&i, base + b.Offset + 4 * k, 4);
          v = static_cast<float>(i);
        } else {
          std::memcpy(&v, base + b.Offset + 4 * k, 4);
        }
        EXPECT_TRUE(v >= b.Lo && v <= b.Hi)
            << name << ": field at " << b.Offset << " lane " << k << " is " << v;
      }
    }
    const Played r = play(text);
    EXPECT_TRUE(r.Finite) << name;
    EXPECT_LE(r.Peak, widest.Peak) << name;
  }
  // The gains clamp to exactly the widest legal values: the same sound, sample for sample.
  const Played gains = play(DefaultWith("1e30", IsGain));
  EXPECT_EQ(gains.Peak, widest.Peak);
  EXPECT_EQ(gains.Rms, widest.Rms);
}

// Delay times at 0 (the sliders' minimum) read as one sample: with both wets at 1 and the
// delays in series, a held chord stays bounded and its tail dies away once released (no
// feedback). A delay read as less than one sample made a pole at -1 that grew without end.
TEST(PatchPlayTest, ZeroDelayTimesStayBoundedAndDieAway) {
  const std::string delays =
      "[Delay]\nDelayTimeL=0\nDelayTimeR=0\nAuxDelayTimeL=0\nAuxDelayTimeR=0\nDelayRouting=1\n"
      "DelayWet=1\nAuxDelayWet=1\nDelayFeedbackL=0\nDelayFeedbackR=0\nAuxDelayFeedbackL=0\n"
      "AuxDelayFeedbackR=0\n";
  Chord chord;
  chord.Notes = {48, 52, 55, 60, 64, 67};
  const int second = 44100 / 512 + 1;
  chord.ReleaseAt = 2 * second;
  chord.TailFrom = chord.ReleaseAt + 10 * second;
  chord.Blocks = chord.TailFrom + second;
  const Played r = Play(delays, chord);
  EXPECT_TRUE(r.Finite);
  EXPECT_GT(r.Peak, 0.01f);  // it sounds
  EXPECT_LE(r.Peak, 8.0f);
  EXPECT_LT(r.TailPeak, 1e-3f);
}

// The loudest patch the controls allow (every gain stage at its extended top) with sixteen
// notes: the output stays inside the ceiling of +/-8.0 and reaches it; before, it peaked near
// 5e9.
TEST(PatchPlayTest, LoudestLegalPatchStaysWithinTheOutputCeiling) {
  Chord chord;
  chord.Notes.clear();
  for (int k = 0; k < 16; ++k) chord.Notes.push_back(36 + 5 * k);
  grumlet::rtl::SetRandomSeed(0x5EED1234u);
  const Played r = Play(DefaultWith("8", IsGain), chord);
  EXPECT_TRUE(r.Finite);
  EXPECT_EQ(r.Peak, 8.0f);
}

// A sample that is not a number leaves the plug-in as 0: a blocker coefficient that is NaN
// makes every sample after a block's first NaN before the ceiling.
TEST(PatchPlayTest, NotANumberLeavesAsSilence) {
  TestPatch t;
  std::vector<float> left(512, 1.0f), right(512, 1.0f);
  for (float& c : t->DCFilter_.v) c = NAN;
  RenderBlock(*t.Work, left.data(), right.data(), 512, 120.0f, 132);
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    if (i > 0) {
      EXPECT_EQ(left[i], 0.0f) << i;
      EXPECT_EQ(right[i], 0.0f) << i;
    }
  }
}

}  // namespace
