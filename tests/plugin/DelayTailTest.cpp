// Delay edits made while a chord plays, through the host's parameter calls: once the chord is
// released and the echoes have passed, the delay falls silent. Times that land on a whole number
// of samples used to leave the interpolating tap in a state that no longer matched its input, and
// the difference alternated at half the sample rate for ever, with feedback 0.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/PluginFixture.h"

using namespace testhost;

namespace {

// Host parameters, by the names the plug-in gives them.
constexpr const char* Oversample = "Voice.Oversample";
constexpr const char* Clocked = "Delay1.Clocked";
constexpr const char* Wet = "Delay1.Wet";
constexpr const char* TimeL = "Delay1.TimeL";
constexpr const char* TimeR = "Delay1.TimeR";
constexpr const char* FeedbackL = "Delay1.FeedbackL";
constexpr const char* FeedbackR = "Delay1.FeedbackR";
constexpr const char* Delay2Wet = "Delay2.Wet";
constexpr const char* Delay2TimeL = "Delay2.TimeL";

// One step of a sequence: a host parameter value, or a host tempo in beats per minute, or a
// sample rate (the host suspends, sets it and resumes).
struct Edit {
  std::string param;
  float value;
};
constexpr const char* Tempo = "(host tempo)";
constexpr const char* Rate = "(sample rate)";

struct Case {
  const char* name;
  float rate;
  std::vector<Edit> setup;  // before the chord
  std::vector<Edit> edits;  // 0.1 s apart while it holds
};

// Peak of both channels over samples [from, to).
float Peak(const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < std::min(to, l.size()); ++i)
    peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
  return peak;
}

class DelayTailTest : public LoadedPluginTest {
 protected:
  void Apply(Instance& in, const Edit& e) {
    if (e.param == Tempo) {
      Host().time.tempo = e.value;
    } else if (e.param == Rate) {
      rate = e.value;
      in.Dispatch(grumlet::vst::PluginOpcode::MainsChanged, 0, 0);
      in.Start(rate, 512);
      Chord(in, 0x90);  // the suspension ended the notes: played again
    } else {
      int32_t index = 0;
      while (index < in.e->numParams && in.Text(grumlet::vst::PluginOpcode::GetParamName, index) != e.param)
        ++index;
      ASSERT_LT(index, in.e->numParams) << e.param;
      in.e->setParameter(in.e, index, e.value);
    }
  }
  // The chord's notes on (0x90) or off (0x80).
  static void Chord(Instance& in, uint8_t status) {
    in.Midi({{status, 48, 100}, {status, 60, 100}, {status, 64, 100}, {status, 67, 100}});
  }
  // Renders `seconds` at the present rate in blocks of 512 into l and r (appended).
  void Play(Instance& in, double seconds) {
    std::vector<float> bl, br;
    const size_t end = l.size() + size_t(seconds * rate);
    while (l.size() < end) {
      in.Render(bl, br, int32_t(std::min<size_t>(512, end - l.size())));
      l.insert(l.end(), bl.begin(), bl.end());
      r.insert(r.end(), br.begin(), br.end());
    }
  }
  // The chord held while the edits are made, then released and 3.5 s more: the render in l and
  // r, and the sample where the release came. Each case loads its own copy of the plug-in, at
  // 120 BPM.
  size_t Render(const Case& c) {
    ResetHost();
    l.clear();
    r.clear();
    rate = c.rate;
    PluginLibrary own;
    Instance in(own.Load());
    EXPECT_NE(in.e, nullptr);
    if (!in.e) return 0;
    in.Start(rate, 512);
    for (const Edit& e : c.setup) Apply(in, e);
    Chord(in, 0x90);
    Play(in, 0.2);
    for (const Edit& e : c.edits) {
      Apply(in, e);
      Play(in, 0.1);
    }
    Play(in, 0.3);
    const size_t release = l.size();
    Chord(in, 0x80);
    Play(in, 3.5);
    return release;
  }
  // Sample `seconds` after `from` at the present rate.
  size_t After(size_t from, double seconds) const { return from + size_t(seconds * rate); }

  float rate = 44100.0f;
  std::vector<float> l, r;
};

// Host values of delay times are seconds; clocked, bars (0.5 bars a second at 120 BPM).
TEST_F(DelayTailTest, EditsWhileAChordPlaysLeaveNoTone) {
  const std::vector<Case> cases = {
      {"no edits", 44100.0f, {{Wet, 1.0f}, {TimeR, 0.3337f}}, {}},
      // Fractional times, then 1 s (clocked, limited) and 0.5 s on the right: whole samples.
      {"fractional then clocked",
       44100.0f,
       {},
       {{Wet, 0.967f}, {TimeL, 0.967f}, {Clocked, 1.0f}, {Clocked, 0.0f}}},
      {"left steady while the right moves",
       44100.0f,
       {},
       {{Wet, 1.0f}, {TimeR, 0.6f}, {Clocked, 1.0f}, {Clocked, 0.0f}}},
      {"times through 0 and 1",
       44100.0f,
       {},
       {{Wet, 1.0f}, {TimeL, 0.5f}, {TimeR, 0.0f}, {TimeR, 1.0f}, {TimeR, 0.0f}, {TimeR, 0.5f}}},
      {"whole samples only",
       44100.0f,
       {{Wet, 1.0f}},
       {{TimeL, 0.5f}, {TimeL, 0.1f}, {TimeR, 0.2f}, {TimeL, 0.25f}}},
      {"fractional to whole, feedback",
       44100.0f,
       {{Wet, 1.0f}, {FeedbackL, 0.1f}},
       {{TimeL, 0.3337f}, {TimeL, 0.7f}, {TimeL, 0.3337f}, {TimeL, 0.25f}}},
      {"tempo change while clocked",
       48000.0f,
       {{Wet, 1.0f}, {Clocked, 1.0f}},
       {{TimeL, 0.3f}, {Tempo, 90.0f}, {Tempo, 150.0f}, {Clocked, 0.0f}, {Clocked, 1.0f}, {Tempo, 120.0f}}},
      {"48 kHz", 48000.0f, {{Wet, 1.0f}}, {{TimeL, 0.6f}, {TimeR, 0.123f}, {TimeL, 0.25f}, {TimeR, 0.5f}}},
      {"96 kHz, both delays",
       96000.0f,
       {{Wet, 1.0f}, {Delay2Wet, 1.0f}},
       {{TimeL, 0.7f}, {Delay2TimeL, 0.3337f}, {Clocked, 1.0f}, {Delay2TimeL, 0.5f}, {Clocked, 0.0f}}},
      {"sample rate changed",
       44100.0f,
       {{Wet, 1.0f}},
       {{TimeL, 0.967f}, {TimeR, 0.5f}, {Rate, 48000.0f}, {TimeL, 0.5f}, {Clocked, 1.0f}}},
      {"oversampling on",
       44100.0f,
       {{Oversample, 1.0f}, {Wet, 1.0f}},
       {{TimeL, 0.967f}, {Clocked, 1.0f}, {Clocked, 0.0f}, {TimeR, 0.6f}, {TimeR, 0.25f}}},
  };
  for (const Case& c : cases) {
    const size_t release = Render(c);
    // The delay did sound: echoes follow the release.
    EXPECT_GT(Peak(l, r, After(release, 0.05), After(release, 1.0)), 0.01f) << c.name;
    // -100 dBFS from 3 s after the release on.
    const float tail = Peak(l, r, After(release, 3.0), After(release, 3.5));
    EXPECT_LT(tail, 1.0e-5f) << c.name << ": " << 20.0 * std::log10(std::max(tail, 1e-30f)) << " dBFS";
  }
}

// The default times are whole numbers of samples (0.25 s, 12,000 at 48 kHz). Played for a minute
// with feedback (host value 0.5, a gain of 0.495), such a tap's rounding walk was written back
// into the line and rang on at half the rate for ever once the echoes had died away (5e-7 to
// 1e-6 after a minute's chord, growing with the time played). Thirty seconds after the release
// only the render's own noise is left.
TEST_F(DelayTailTest, LongWholeSampleDelayWithFeedbackFallsSilent) {
  ResetHost();
  rate = 48000.0f;
  PluginLibrary own;
  Instance in(own.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start(rate, 512);
  for (const Edit& e : std::vector<Edit>{{Wet, 1.0f}, {FeedbackL, 0.5f}, {FeedbackR, 0.5f}}) Apply(in, e);
  Chord(in, 0x90);
  for (int second = 0; second < 60; ++second) {
    l.clear();
    r.clear();
    Play(in, 1.0);
  }
  Chord(in, 0x80);
  l.clear();
  r.clear();
  Play(in, 30.0);
  EXPECT_GT(Peak(l, r, 0, After(0, 1.0)), 0.01f);  // the echoes did sound
  // The last second: the amplitude of a half-rate tone, and the peak.
  const size_t from = After(0, 29.0), to = l.size();
  double left = 0.0, right = 0.0;
  for (size_t i = from; i < to; ++i) {
    left += (i % 2 == 0 ? 1.0 : -1.0) * l[i];
    right += (i % 2 == 0 ? 1.0 : -1.0) * r[i];
  }
  const double count = double(to - from);
  EXPECT_LT(std::fabs(left) / count, 1.5e-7);
  EXPECT_LT(std::fabs(right) / count, 1.5e-7);
  // The render adds a noise of at most 1.0e-7 against denormal numbers: its floor.
  EXPECT_LE(Peak(l, r, from, to), 1.0e-7f);
}

}  // namespace
