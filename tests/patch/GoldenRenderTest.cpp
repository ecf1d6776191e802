// Golden render of the whole engine: the engine record, a patch and sixteen voices set up the way
// the synthesizer sets them up, a fixed random seed, a short fixed sequence of overlapping notes
// with different velocities and releases, rendered block by block through the render loop for a
// table of patch configurations. A stretch of output samples and the RMS of every 1024-sample
// window are compared with stored numbers, so that an optimisation or a rewrite of any engine
// unit (oscillators, filters, envelopes, LFOs, matrices, decimator, delays, voice start) cannot
// change the sound unnoticed.
//
// After an intended change of the sound, run this test with GRUMLET_GOLDEN=1: it writes fresh
// numbers to tests/data/golden/EngineRender.txt (then listen to a render before committing them).
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/DelayUnit.h"
#include "engine/RenderUnit.h"
#include "engine/VoiceUnit.h"
#include "patch/ModRouting.h"
#include "patch/PatchUnit.h"
#include "patch/VoiceSetup.h"
#include "platform/rtl/Random.h"
#include "tests/support/PatchTestUtil.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

const std::string GoldenFile = std::string(GRUMLET_TEST_DATA) + "/golden/EngineRender.txt";

constexpr float HostRate = 44100.0f;
constexpr float TempoBpm = 120.0f;
// The MIDI-rate step of the synthesizer at 44100 Hz: Trunc(0.003 x rate).
constexpr int32_t MidiInterval = 132;
// The longest block a host hands over here; events split blocks further.
constexpr int32_t HostBlock = 512;

constexpr int32_t Window = 1024;
constexpr int32_t Windows = 128;  // 2.97 s: the notes, their releases and the delay tails
constexpr int32_t Frames = Window * Windows;
// Stored samples: every 97th (a stride prime to the block and control periods) through the notes,
// their releases and the first echoes (0.88 s).
constexpr int32_t Stride = 97;
constexpr int32_t StoredSamples = 400;

// The render's control word, as the synthesizer loads it: flush-to-zero, denormals-are-zero,
// exceptions masked, round to nearest.
constexpr unsigned RenderMxcsr = 0x9FC0;

constexpr float SampleTolerance = 1e-5f;
constexpr float RmsTolerance = 1e-5f;

// ---------------------------------------------------------------------------------------------
// The note sequence

enum class Kind { On, OnDeclick, Off };

struct Event {
  int32_t Frame;
  Kind What;
  int Voice;
  int Note;
  int Velocity;  // release velocity for Off
};

// Overlapping notes of different velocities on voices 0..3; voice 0 is taken over for a fifth
// note while it may still be releasing (with the declick start, as the MIDI part does when its
// declicker asks for it). Every note ends by frame 21000 (0.48 s).
// clang-format off
const Event Sequence[] = {
    {0,     Kind::On,        0, 48, 100},
    {2000,  Kind::On,        1, 55, 64},
    {5000,  Kind::On,        2, 60, 127},
    {9000,  Kind::Off,       0, 48, 64},
    {11000, Kind::On,        3, 64, 40},
    {14000, Kind::OnDeclick, 0, 67, 90},
    {16000, Kind::Off,       1, 55, 0},
    {18000, Kind::Off,       2, 60, 127},
    {19000, Kind::Off,       3, 64, 30},
    {21000, Kind::Off,       0, 67, 100},
};
// clang-format on
constexpr int32_t LastNoteOff = 21000;

// ---------------------------------------------------------------------------------------------
// Configurations: edits of the default patch in file units (before PreparePatch), as a loaded
// patch file would make them.

void Set(QSingle& q, float a, float b, float c, float d) { q = {{a, b, c, d}}; }
void Set(QWord& q, uint32_t a, uint32_t b, uint32_t c, uint32_t d) { q = {{a, b, c, d}}; }
void Set(QInteger& q, int32_t a, int32_t b, int32_t c, int32_t d) { q = {{a, b, c, d}}; }

// The editor's filter types: pole weights P0..P4 and the stage-1 start value of each type.
void SetFilterType(XPatchParams& p, int lane, uint32_t type) {
  static const float weights[9][5] = {
      {0, 0, 0, 0, 1},    // LowPass4
      {0, 0, 0, 1, 0},    // LowPass3
      {0, 0, 1, 0, 0},    // LowPass2
      {0, 1, 0, 0, 0},    // LowPass1
      {1, -4, 6, -4, 1},  // HighPass4
      {0, 0, 2, -4, 2},   // BandPass2+2
      {1, -2, 2, 0, 0},   // BandStop2 (Notch2)
      {0, -1, 0, 0, 1},   // LowPass4-1
      {1, 0, 0, 0, 0},    // Bypass
  };
  const float* w = weights[type < 9 ? type : 8];
  p.FilterType[lane] = type;
  p.FilterPole0[lane] = w[0];
  p.FilterPole1[lane] = w[1];
  p.FilterPole2[lane] = w[2];
  p.FilterPole3[lane] = w[3];
  p.FilterPole4[lane] = w[4];
  p.FilterPole1Init[lane] = type <= 2 ? 1.0f : 0.0f;
}

// Main-matrix slot s (lane s % 4 of group s / 4) and MIDI-matrix slot s.
void Route(XPatchParams& p, int slot, int32_t source, int32_t dest, float amount) {
  p.ModSource[slot / 4][slot % 4] = source;
  p.ModDest[slot / 4][slot % 4] = dest;
  p.ModAmount[slot / 4][slot % 4] = amount;
}
void MidiRoute(XPatchParams& p, int slot, int32_t source, int32_t dest, float amount) {
  p.MidiModSource[slot / 4][slot % 4] = source;
  p.MidiModDest[slot / 4][slot % 4] = dest;
  p.MidiModAmount[slot / 4][slot % 4] = amount;
}

// Sixteen partials with pulse widths and shapes, four filter types, four LFOs (free, clocked,
// patch-wide, sample-and-hold), shaped envelopes with real release times, both matrices routed,
// the fixed envelope routes and the declick starts.
void RichPatch(XPatchParams& p) {
  Set(p.SubOscSuperSaws, 16, 16, 16, 16);
  Set(p.SubOscSuperType, 1, 2, 1, 4);
  Set(p.SubOscSuperTune, 0.8f, 0.6f, 0.4f, 0.9f);
  Set(p.SubOscSemitone, 0.0f, 7.0f, -12.0f, 0.0f);
  Set(p.SubOscPW, 0.6f, 1.3f, 1.0f, 0.75f);
  Set(p.SubOscSawSigma2, -1.0f, -0.8f, 0.5f, -1.0f);
  Set(p.SubOscSawShape, 0.0f, 0.3f, 0.0f, 0.5f);
  Set(p.SubOscLevel, 0.1f, 0.1f, 0.08f, 0.08f);
  Set(p.SubOscModAmount, 0.0f, 0.0f, 0.0f, 0.0f);
  Set(p.NoiseMix, 0.05f, 0.0f, 0.0f, 0.02f);

  SetFilterType(p, 0, 5);  // BandPass2+2
  SetFilterType(p, 1, 7);  // LowPass4-1
  SetFilterType(p, 2, 4);  // HighPass4
  SetFilterType(p, 3, 2);  // LowPass2
  Set(p.FilterCutoff, 1800.0f, 2500.0f, 900.0f, 4000.0f);
  Set(p.FilterRange, 0.0f, 0.0f, 0.0f, 0.0f);  // modulation scales with the cutoff
  Set(p.FilterReso, 0.3f, 0.5f, 0.2f, 0.6f);
  Set(p.FilterQompensate, 0.3f, 0.3f, 0.0f, 0.5f);
  Set(p.FilterTracking, 0.5f, 0.5f, 1.0f, 0.0f);
  Set(p.FilterVelocity, 0.2f, 0.0f, 0.1f, 0.0f);
  Set(p.FilterLevel, 1.0f, 1.0f, 0.8f, 0.8f);
  Set(p.FilterPan, -0.7f, 0.7f, -0.3f, 0.3f);
  Set(p.FilterModAmount, 0.8f, 0.0f, 0.0f, 0.0f);  // envelope 1 into filter 1's cutoff
  Set(p.FilterDeclick, LaneTrue, LaneTrue, LaneTrue, LaneTrue);

  Set(p.LfoShape, 0, 3, 1, 2);  // Sine, Triangle, Saw, Square
  Set(p.LfoRate, 5.5f, 0.25f, 3.0f, 7.0f);
  Set(p.LfoClocked, 0, LaneTrue, 0, 0);              // LFO 2: a quarter bar per cycle
  Set(p.VoiceLfo, LaneTrue, LaneTrue, 0, LaneTrue);  // LFO 3 runs patch-wide
  Set(p.LfoStartPhase, 0, LaneTrue, LaneTrue, LaneTrue);
  Set(p.LfoFadeIn, 0.1f, 0.0f, 0.0f, 0.0f);
  Set(p.LfoRandom, 0.0f, 0.0f, 0.0f, 0.5f);
  Set(p.LfoSmooth, 0.0f, 0.0f, 0.0f, 0.9f);

  // Envelope 1: quick decay to 0.3; 2: slow swell; 4 (amplitude): 10 ms attack, 0.2 s decay to
  // 0.6, 0.15 s release.
  Set(p.EnvTime[0], 0.002f, 0.05f, 0.001f, 0.01f);
  Set(p.EnvTime[1], 0.12f, 0.3f, 0.0f, 0.2f);
  Set(p.EnvLevel[1], 0.3f, 0.2f, 1.0f, 0.6f);
  Set(p.EnvLevel[2], 0.3f, 0.2f, 1.0f, 0.6f);
  Set(p.EnvTime[4], 0.08f, 0.1f, 0.0f, 0.15f);
  Set(p.EnvCurve[0], 0, 5, 5, 12);
  Set(p.EnvCurve[4], 5, 5, 5, 3);
  Set(p.EnvDeclick, LaneTrue, LaneTrue, LaneTrue, LaneTrue);

  Route(p, 0, 1, 13, 0.3f);          // LFO 1 -> filter 1 cutoff
  Route(p, 1, 2, 49, 0.25f);         // LFO 2 -> oscillator 1 pulse width
  Route(p, 2, 6, 14, 1.5f);          // envelope 2 -> filter 2 cutoff
  Route(p, 3, 1, 73, 0.004f);        // LFO 1 -> voice pitch (vibrato)
  Route(p, 4, 3, 35, 0.5f);          // LFO 3 (patch-wide) -> filter 3 pan
  Route(p, 5, 29, 17, 0.3f);         // velocity -> filter 1 resonance
  Route(p, 6, 4, 52, 0.3f);          // LFO 4 (sample and hold) -> oscillator 4 pulse width
  Route(p, 7, 25, 74, -0.1f);        // key follow -> volume
  MidiRoute(p, 0, -2, 33, 0.4f);     // mod wheel -> filter 1 pan
  MidiRoute(p, 1, -129, 73, 0.02f);  // pitch bend -> voice pitch
  MidiRoute(p, 4, -130, 16, 0.5f);   // channel pressure -> filter 4 cutoff
}

// Both delays on: the main pair clocked (1/8 and 3/16 bar at the fixed tempo), the aux pair in
// seconds and fed from the main pair.
void DelayPatch(XPatchParams& p) {
  p.DelayWet = 0.5f;
  p.DelayTimeL = 0.125f;
  p.DelayTimeR = 0.1875f;
  Set(p.DelayClocked, LaneTrue, LaneTrue, 0, 0);
  p.DelayFeedbackL = 0.35f;
  p.DelayFeedbackR = 0.3f;
  p.DelayDamp = 0.2f;
  p.DelayStereoWidth = 0.7f;
  p.AuxDelayWet = 0.35f;
  p.AuxDelayTimeL = 0.09f;
  p.AuxDelayTimeR = 0.13f;
  p.AuxDelayFeedbackL = 0.25f;
  p.AuxDelayFeedbackR = 0.25f;
  p.AuxDelayDamp = 0.4f;
  p.DelayRouting = 0.5f;
}

struct Config {
  const char* Name;
  std::function<void(XPatchParams&)> Edit;
  // Bound of the RMS over the last 8 windows (2.78 to 2.97 s): the output DC blocker's and the
  // delays' tails must have died away to it. Without the delays only the render's denormal guard
  // (about 6e-8) and the last of the DC blocker's tail are left; with them, echoes 70 dB or more
  // below the notes.
  double Silence;
  // Controller values the MIDI part would have stored from messages before the notes.
  float ModWheel = 0.0f, PitchBend = 0.0f, Pressure = 0.0f;
};

const Config Configs[] = {
    {"default", [](XPatchParams&) {}, 1e-6},
    {"default-2x", [](XPatchParams& p) { p.Oversample = 1; }, 1e-6},
    {"rich", RichPatch, 1e-6, 0.5f, 0.25f, 0.3f},
    {"delays", DelayPatch, 1e-4},
    {"rich-2x-delays",
     [](XPatchParams& p) {
       RichPatch(p);
       DelayPatch(p);
       p.Oversample = 1;
     },
     1e-4, 0.5f, 0.25f, 0.3f},
};

// ---------------------------------------------------------------------------------------------
// The engine

// The synthesizer's records: engine-wide record and decimator, the MIDI part's patch with its
// delay, sixteen voices.
struct Engine {
  std::unique_ptr<XSynthWork> Work = std::make_unique<XSynthWork>();
  std::unique_ptr<TDownsampler> Down = std::make_unique<TDownsampler>();
  std::unique_ptr<XPatch> Patch = std::make_unique<XPatch>();
  std::unique_ptr<XPatchWork> Voices[MaxVoices];

  explicit Engine(const Config& c) {
    BuildStartupTables();
    // Start-up: the engine record at the default rate, the patch tied to it.
    InitSynthWork(*Work, *Down, HostRate);
    XPatch& p = *Patch;
    p.SynthWork = Work.get();
    Work->MultiPatch = &p;
    for (int v = 0; v < MaxVoices; ++v) {
      Voices[v] = std::make_unique<XPatchWork>();
      p.PatchWorks[v] = Voices[v].get();
    }
    p.MaxVoice = MaxVoices - 1;

    // The patch: defaults, the configuration's edits, the derived values.
    InitPatch(&p, true);
    c.Edit(p.Params());
    PreparePatch(&p);

    // The host rate: engine-record rates, then every rate-dependent patch field and the delay.
    Fill(Work->RealDelta1, 1.0f / HostRate);
    Fill(Work->RealSampleRate, HostRate);
    Fill(Work->SampleScale, RealSampleBase.load() / HostRate);
    UpdatePatchRates(&p);
    UpdateDCFilters(&p);
    UpdateDelay(&p, true);

    // The voices, from a fixed random seed (oscillator and LFO phases, LFO random values).
    grumlet::rtl::SetRandomSeed(0x5EED1234u);
    for (int v = 0; v < MaxVoices; ++v) InitPatchWork(&p, *Voices[v]);
    Work->ActiveVoices = MaxVoices;
    // And a fixed noise seed, whatever the voice set-up drew for it.
    Work->Noiseed = {{0x2545F491u, 0x9E3779B9u, 0x6A09E667u, 0xBB67AE85u}};

    p.ControlValue[1] = c.ModWheel;
    p.ControlValue[128] = c.PitchBend;
    p.ControlValue[129] = c.Pressure;
  }
  ~Engine() {
    for (auto& w : Patch->PatchWorks) w = nullptr;
    delete Patch->Delay;
    Patch->Delay = nullptr;
  }

  bool AllVoicesFree() const {
    for (const auto& v : Voices) {
      if (!VoiceIsFree(*v)) return false;
    }
    return true;
  }
};

struct Rendered {
  std::vector<float> Left, Right;
  std::vector<double> Rms;  // per window, both channels
  bool Finite = true;
  bool FreedAtEnd = false;    // every voice free after the last window
  int32_t AllFreeFrame = -1;  // first block boundary after the last note-off with every voice free
};

Rendered Render(const Config& c) {
  Engine e(c);
  Rendered r;
  r.Left.assign(Frames, 0.0f);
  r.Right.assign(Frames, 0.0f);

  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(RenderMxcsr);
  size_t next = 0;
  int32_t pos = 0;
  while (pos < Frames) {
    // Events due at this frame, in order.
    for (; next < std::size(Sequence) && Sequence[next].Frame == pos; ++next) {
      const Event& ev = Sequence[next];
      XPatchWork* w = e.Voices[ev.Voice].get();
      switch (ev.What) {
        case Kind::On:
          VoiceNoteOn(w, ev.Note, ev.Velocity);
          break;
        case Kind::OnDeclick:
          VoiceNoteOnDeclick(w, ev.Note, ev.Velocity);
          break;
        case Kind::Off:
          VoiceNoteOff(w, ev.Velocity);
          break;
      }
    }
    int32_t end = std::min(pos + HostBlock, Frames);
    if (next < std::size(Sequence)) end = std::min(end, Sequence[next].Frame);
    RenderBlock(*e.Work, r.Left.data() + pos, r.Right.data() + pos, end - pos, TempoBpm, MidiInterval);
    pos = end;
    if (r.AllFreeFrame < 0 && pos > LastNoteOff && e.AllVoicesFree()) r.AllFreeFrame = pos;
  }
  _mm_setcsr(savedCsr);
  r.FreedAtEnd = e.AllVoicesFree();

  for (int32_t k = 0; k < Windows; ++k) {
    double sum = 0.0;
    for (int32_t i = k * Window; i < (k + 1) * Window; ++i) {
      if (!std::isfinite(r.Left[i]) || !std::isfinite(r.Right[i])) r.Finite = false;
      sum += double(r.Left[i]) * r.Left[i] + double(r.Right[i]) * r.Right[i];
    }
    r.Rms.push_back(std::sqrt(sum / (2.0 * Window)));
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// The stored numbers

struct Golden {
  std::vector<float> Left, Right;
  std::vector<double> Rms;
};

// Text: "config <name>", then "sample <frame> <left> <right>" and "rms <window> <value>" lines;
// '#' starts a comment line.
std::string GoldenText(const std::vector<std::pair<std::string, Rendered>>& renders) {
  std::string out =
      "# Whole-engine golden render (tests/patch/GoldenRenderTest.cpp). Written by that test\n"
      "# with GRUMLET_GOLDEN=1; do not edit by hand.\n";
  char line[128];
  for (const auto& [name, r] : renders) {
    out += "config " + name + "\n";
    for (int32_t i = 0; i < StoredSamples; ++i) {
      const int32_t f = i * Stride;
      std::snprintf(line, sizeof line, "sample %d %.9g %.9g\n", f, double(r.Left[f]), double(r.Right[f]));
      out += line;
    }
    for (int32_t k = 0; k < Windows; ++k) {
      std::snprintf(line, sizeof line, "rms %d %.9g\n", k, r.Rms[k]);
      out += line;
    }
  }
  return out;
}

std::map<std::string, Golden> ParseGolden(const std::string& text) {
  std::map<std::string, Golden> out;
  std::istringstream in(text);
  std::string line;
  Golden* g = nullptr;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key) || key[0] == '#') continue;
    if (key == "config") {
      std::string name;
      ls >> name;
      g = &out[name];
    } else if (key == "sample" && g) {
      int32_t f;
      float l, r;
      if (ls >> f >> l >> r) {
        g->Left.push_back(l);
        g->Right.push_back(r);
      }
    } else if (key == "rms" && g) {
      int32_t k;
      double v;
      if (ls >> k >> v) g->Rms.push_back(v);
    }
  }
  return out;
}

TEST(GoldenRenderTest, MatchesStoredNumbers) {
  std::vector<std::pair<std::string, Rendered>> renders;
  for (const Config& c : Configs) renders.emplace_back(c.Name, Render(c));

  if (std::getenv("GRUMLET_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(GoldenFile).parent_path());
    WriteText(GoldenFile, GoldenText(renders));
    GTEST_SKIP() << "wrote " << GoldenFile;
  }

  const std::map<std::string, Golden> stored = ParseGolden(ReadText(GoldenFile));
  ASSERT_FALSE(stored.empty()) << "no stored numbers in " << GoldenFile;
  for (const auto& [name, r] : renders) {
    SCOPED_TRACE(name);
    const auto it = stored.find(name);
    ASSERT_NE(it, stored.end()) << "no stored numbers for configuration " << name;
    const Golden& g = it->second;
    ASSERT_EQ(g.Left.size(), size_t(StoredSamples));
    ASSERT_EQ(g.Rms.size(), size_t(Windows));
    ASSERT_TRUE(r.Finite);
    int reported = 0;  // the first few differences tell enough
    for (int32_t i = 0; i < StoredSamples && reported < 8; ++i) {
      const int32_t f = i * Stride;
      if (std::fabs(r.Left[f] - g.Left[i]) > SampleTolerance ||
          std::fabs(r.Right[f] - g.Right[i]) > SampleTolerance) {
        ADD_FAILURE() << "frame " << f << ": rendered " << r.Left[f] << ", " << r.Right[f] << ", stored "
                      << g.Left[i] << ", " << g.Right[i];
        ++reported;
      }
    }
    for (int32_t k = 0; k < Windows; ++k) {
      EXPECT_NEAR(r.Rms[k], g.Rms[k], RmsTolerance) << "window " << k;
    }
  }
}

// The stored numbers are worth something only if they hold sound: every configuration is loud
// while its notes sound (the guard's noise floor is about 1e-7), every voice is free again soon
// after the releases, and the tails end in silence.
TEST(GoldenRenderTest, SoundsThenEndsInSilence) {
  for (const Config& c : Configs) {
    SCOPED_TRACE(c.Name);
    const Rendered r = Render(c);
    ASSERT_TRUE(r.Finite);
    // Windows 1..19 lie inside the notes (frames 1024..20480).
    for (int32_t k = 1; k < 20; ++k) EXPECT_GT(r.Rms[k], 1e-2) << "window " << k;
    // The longest release here is 0.15 s: by 0.75 s every voice is free.
    EXPECT_GT(r.AllFreeFrame, LastNoteOff);
    EXPECT_LE(r.AllFreeFrame, 32 * Window);
    EXPECT_TRUE(r.FreedAtEnd);
    for (int32_t k = Windows - 8; k < Windows; ++k) EXPECT_LT(r.Rms[k], c.Silence) << "window " << k;
  }
}

}  // namespace
