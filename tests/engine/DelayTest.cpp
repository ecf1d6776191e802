// Stereo delays: line sizes, echo timing and feedback, clocked times, routing, stereo width,
// and hostile parameter values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/DelayUnit.h"
#include "engine/DspUnit.h"

using namespace grumlet::engine;

namespace {

// A patch with one delay, tied to an engine record at a given rate and tempo. Main and aux
// delays start as plain echoes: input, own tap and mix 1, no dry path, no feedback, no DC
// blocking (so the tap reaches the output unchanged).
struct DelayFixture {
  XSynthWork Work{};
  TDownsampler Down{};
  std::unique_ptr<XPatch> Patch = std::make_unique<XPatch>();
  std::unique_ptr<XDelay> Delay;

  explicit DelayFixture(float rate = 44100.0f, float barsPerSecond = 0.5f) {
    InitSynthWork(Work, Down, rate);
    Work.Tempo = {{barsPerSecond, barsPerSecond, barsPerSecond, barsPerSecond}};
    XPatch& p = *Patch;
    p.SynthWork = &Work;
    p.DelayWet = p.AuxDelayWet = 1.0f;
    p.DelayDry = p.AuxDelayDry = 0.0f;
    p.DelayInput = p.AuxDelayInput = 1.0f;
    p.DelayStereoWidth = p.AuxDelayStereoWidth = 1.0f;
    p.DelayMix = p.AuxDelayMix = 1.0f;
    p.DelayTimeL = p.DelayTimeR = p.AuxDelayTimeL = p.AuxDelayTimeR = 0.25f;
    Delay = std::make_unique<XDelay>(Patch.get());
    Delay->Update();
  }
  XPatch& P() { return *Patch; }
  // Runs the control step (as the render loop does every 256 samples) and n sample steps of
  // input in(i); returns the outputs.
  std::vector<QSingle> Run(int n, V4 (*in)(int)) {
    std::vector<QSingle> out(n);
    for (int i = 0; i < n; ++i) {
      if (i % 256 == 0) XDelay::Calculate(Delay.get());
      Store(out[i], XDelay::Process(Delay.get(), in(i)));
    }
    return out;
  }
};

V4 Impulse(int i) { return i == 0 ? Splat(1.0f) : Zero(); }

// Samples (per lane) where the output is not 0.
std::vector<int> Echoes(const std::vector<QSingle>& out, int lane) {
  std::vector<int> at;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i][lane] != 0.0f) at.push_back(static_cast<int>(i));
  }
  return at;
}

TEST(DelayTest, LinesArePrimeLengthsAboveTheRate) {
  const std::pair<float, int32_t> cases[] = {{44100.0f, 44101}, {48000.0f, 48017}, {96000.0f, 96001}};
  for (const auto& [rate, samples] : cases) {
    DelayFixture f(rate);
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(f.Delay->DelayWork->BufferSize[lane], 4 * samples) << rate;
      EXPECT_EQ(f.Delay->DelayWork->MaxDelayTime[lane], 1.0f);
    }
  }
}

TEST(DelayTest, ImpulseEchoesAfterTheDelayTime) {
  DelayFixture f;
  f.P().DelayTimeL = 0.25f;    // 11025 samples
  f.P().DelayTimeR = 0.5f;     // 22050
  f.P().AuxDelayTimeL = 1.0f;  // 44100, the longest
  f.P().AuxDelayTimeR = 3.0f;  // limited to 1 s
  f.Delay->Update();
  const auto out = f.Run(44200, Impulse);
  // Own tap only (width 1), halved: 0.5 exactly, once.
  const int expected[4] = {11025, 22050, 44100, 44100};
  for (int lane = 0; lane < 4; ++lane) {
    ASSERT_EQ(Echoes(out, lane), std::vector<int>{expected[lane]}) << lane;
    EXPECT_EQ(out[expected[lane]][lane], 0.5f);
  }
}

// Every time the controls allow reads at least one sample back, at every accepted rate (1 Hz and
// a prime rate among them, where the line must still hold the longest time plus one sample): an
// impulse echoes once, exactly. A time under one sample used to read the slot being overwritten,
// with the tap a pole at -1 that nothing cancelled.
TEST(DelayTest, TimesUnderOneSampleReadAsOne) {
  struct Case {
    float rate, time;
    int echo;
  } cases[] = {{44100.0f, 0.0f, 1}, {44100.0f, 0.25f / 44100.0f, 1},
               {1.0f, 0.0f, 1},     {1.0f, 1.0f, 1},
               {7.0f, 0.0f, 1},     {7.0f, 1.0f, 7},
               {1.0e6f, 0.0f, 1}};
  for (const Case& c : cases) {
    DelayFixture f(c.rate);
    f.P().DelayTimeL = f.P().DelayTimeR = f.P().AuxDelayTimeL = f.P().AuxDelayTimeR = c.time;
    f.Delay->Update();
    const auto out = f.Run(64, Impulse);
    for (int lane = 0; lane < 4; ++lane) {
      ASSERT_EQ(Echoes(out, lane), std::vector<int>{c.echo})
          << c.rate << " Hz, " << c.time << " s, lane " << lane;
      EXPECT_EQ(out[c.echo][lane], 0.5f);
    }
  }
}

TEST(DelayTest, FeedbackRepeatsWithDecay) {
  DelayFixture f;
  f.P().DelayFeedbackL = 0.5f;
  f.P().DelayFeedbackR = 1.0f;
  f.P().AuxDelayFeedbackL = 0.0f;
  f.P().AuxDelayTimeL = 0.01f;  // 441 samples
  f.P().AuxDelayFeedbackL = 0.25f;
  f.Delay->Update();
  const auto out = f.Run(4 * 11025 + 10, Impulse);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(out[k * 11025][0], 0.5f * std::ldexp(1.0f, -(k - 1))) << k;
    EXPECT_EQ(out[k * 11025][1], 0.5f) << k;  // feedback 1, no damping: no decay
  }
  EXPECT_EQ(Echoes(out, 0).size(), 4u);
  EXPECT_EQ(out[441][2], 0.5f);
  EXPECT_EQ(out[882][2], 0.125f);
}

TEST(DelayTest, DampingSmoothsTheRepeats) {
  DelayFixture f;
  f.P().DelayFeedbackL = 1.0f;
  f.P().DelayDamp = 0.5f;
  f.Delay->Update();
  const auto out = f.Run(2 * 11025 + 3, Impulse);
  // First echo untouched (the damped value only feeds back): then the repeat is the impulse
  // through a one-pole low-pass, 0.5 then 0.25 x 0.5 ...
  EXPECT_EQ(out[11025][0], 0.5f);
  EXPECT_EQ(out[2 * 11025][0], 0.25f);
  EXPECT_EQ(out[2 * 11025 + 1][0], 0.125f);
}

TEST(DelayTest, ClockedTimesFollowTheTempo) {
  struct Case {
    float BarsPerSecond;
    float Bars;
    int Samples;
  };
  // 120 BPM is 0.5 bars per second: 0.25 bars is 0.5 s. 30 BPM: 1 bar is 8 s, limited to 1 s.
  const Case cases[] = {{0.5f, 0.25f, 22050}, {0.125f, 1.0f, 44100}, {1.0f, 0.125f, 5512}};
  for (const Case& c : cases) {
    DelayFixture f(44100.0f, c.BarsPerSecond);
    f.P().DelayTimeL = f.P().DelayTimeR = c.Bars;
    f.P().DelayClocked = {{LaneTrue, LaneTrue, 0, 0}};
    f.Delay->Update();
    const auto out = f.Run(44200, Impulse);
    const auto echoes = Echoes(out, 0);
    ASSERT_FALSE(echoes.empty());
    EXPECT_EQ(echoes.front(), c.Samples) << c.Bars;
    EXPECT_EQ(Echoes(out, 2), std::vector<int>{11025});  // the aux delay is not clocked
  }
}

// A repeatable noise in -0.5..0.5, different in each lane.
V4 Noise(int i) {
  float v[4];
  for (int lane = 0; lane < 4; ++lane) {
    uint32_t h = static_cast<uint32_t>(i) * 4u + static_cast<uint32_t>(lane) + 1u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    v[lane] = static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
  }
  return _mm_setr_ps(v[0], v[1], v[2], v[3]);
}

// The smallest time above `samples` samples at `rate` whose distance the tap reads as more than
// that whole number: the tap's coefficient 1 - f is then just below 1.
float JustAbove(int samples, float rate) {
  float t = static_cast<float>(samples) / rate;
  while (t * rate <= static_cast<float>(samples)) t = std::nextafter(t, 2.0f);
  return t;
}

// Time changes made while noise plays, one every 0.1 s: from 2.75 s after the input stops every
// line is below -100 dBFS (the echoes of the lane with a little feedback have faded by then). A
// change to a whole number of samples used to leave the tap's state out of step with the line,
// and the difference alternated (+x, -x, ...) for ever.
TEST(DelayTest, TimeChangesLeaveNoToneOnceTheInputStops) {
  struct Change {
    float Times[4];  // main L, main R, aux L, aux R
    bool Clocked;    // all four lanes in bars
    float BarsPerSecond;
  };
  struct Case {
    const char* Name;
    float Rate;
    std::vector<Change> Changes;
  };
  const float tiny = JustAbove(2, 44100.0f);  // 2 samples and a fraction of about 2.4e-7
  const Case cases[] = {
      {"fractional to whole",
       44100.0f,
       {{{0.967f, 0.3337f, 0.6f, 0.123f}, false, 0.5f}, {{0.5f, 0.25f, 1.0f, 0.1f}, false, 0.5f}}},
      {"whole to whole",
       44100.0f,
       {{{0.5f, 0.1f, 0.2f, 0.75f}, false, 0.5f}, {{0.25f, 0.5f, 1.0f, 0.0f}, false, 0.5f}}},
      {"clocked on and off",
       48000.0f,
       {{{0.967f, 0.6f, 0.25f, 0.3f}, true, 0.5f}, {{0.967f, 0.6f, 0.25f, 0.3f}, false, 0.5f}}},
      {"tempo changes while clocked",
       44100.0f,
       {{{0.25f, 0.5f, 0.125f, 0.3f}, true, 0.5f},
        {{0.25f, 0.5f, 0.125f, 0.3f}, true, 0.375f},
        {{0.25f, 0.5f, 0.125f, 0.3f}, true, 0.625f}}},
      {"just above a whole number",
       44100.0f,
       {{{0.7f, 0.3337f, 0.6f, 0.2f}, false, 0.5f}, {{tiny, tiny, tiny, tiny}, false, 0.5f}}},
      {"96 kHz through 0 and 1 s",
       96000.0f,
       {{{0.0f, 1.0f, 0.5f, 0.3337f}, false, 0.5f}, {{1.0f, 0.0f, 0.3337f, 0.5f}, false, 0.5f}}},
  };
  for (const Case& c : cases) {
    DelayFixture f(c.Rate);
    XPatch& p = f.P();
    p.AuxDelayFeedbackR = 0.05f;  // its last time is at most 0.5 s: five repeats at least
    const int step = static_cast<int>(c.Rate / 10);
    const int quiet = static_cast<int>(c.Changes.size() + 1) * step;  // the input stops here
    const int end = quiet + static_cast<int>(c.Rate * 3.0f);
    float peak[4] = {};
    for (int i = 0; i < end; ++i) {
      if (i % step == 0 && i > 0 && i / step <= static_cast<int>(c.Changes.size())) {
        const Change& ch = c.Changes[static_cast<size_t>(i / step - 1)];
        p.DelayTimeL = ch.Times[0];
        p.DelayTimeR = ch.Times[1];
        p.AuxDelayTimeL = ch.Times[2];
        p.AuxDelayTimeR = ch.Times[3];
        const uint32_t m = ch.Clocked ? LaneTrue : 0;
        p.DelayClocked = {{m, m, m, m}};
        f.Work.Tempo = {{ch.BarsPerSecond, ch.BarsPerSecond, ch.BarsPerSecond, ch.BarsPerSecond}};
      }
      if (i % 256 == 0) XDelay::Calculate(f.Delay.get());
      QSingle o;
      Store(o, XDelay::Process(f.Delay.get(), i < quiet ? Noise(i) : Zero()));
      if (i >= end - static_cast<int>(c.Rate / 4)) {
        for (int lane = 0; lane < 4; ++lane) peak[lane] = std::max(peak[lane], std::fabs(o[lane]));
      }
    }
    for (int lane = 0; lane < 4; ++lane) EXPECT_LT(peak[lane], 1e-5f) << c.Name << ", lane " << lane;
  }
}

// One lane of the delay computed here sample by sample with the plain all-pass tap, whose state
// is never restarted: z1 = b + (1 - f)(a - z1), then damping and feedback into the line. At a
// whole number of samples (f = 0) that tap's exact value is the sample a, which is taken instead
// of adding up the tap's rounding errors.
struct PlainTap {
  std::vector<float> Line;
  float Feedback, Damp;
  float Z1 = 0.0f, Filter = 0.0f;
  int Ptr = 0;
  PlainTap(int length, float feedback, float damp)
      : Line(static_cast<size_t>(length), 0.0f), Feedback(feedback), Damp(damp) {}
  // One sample step reading `distance` samples back (time x rate, at least 1); returns the tap.
  float Step(float distance, float input) {
    const int length = static_cast<int>(Line.size());
    const int n = static_cast<int>(distance);
    const float f = distance - static_cast<float>(n);
    const float a = Line[static_cast<size_t>((Ptr - n + length) % length)];
    const float b = Line[static_cast<size_t>((Ptr - n - 1 + 2 * length) % length)];
    Z1 = f == 0.0f ? a : b + (1.0f - f) * (a - Z1);
    Filter = Z1 + Damp * (Filter - Z1);
    Line[static_cast<size_t>(Ptr)] = Filter * Feedback + input;
    Ptr = (Ptr + 1) % length;
    return Z1;
  }
};

// Steady delays keep the plain all-pass tap bit for bit, with feedback and damping.
TEST(DelayTest, SteadyTimesKeepTheAllPassTapExactly) {
  const float rate = 44100.0f;
  const float times[4] = {0.25f, 0.3337f, JustAbove(2, rate), 0.0f};  // 11025, 14716.17, 2+, 1
  DelayFixture f(rate);
  XPatch& p = f.P();
  p.DelayTimeL = times[0];
  p.DelayTimeR = times[1];
  p.AuxDelayTimeL = times[2];
  p.AuxDelayTimeR = times[3];
  p.DelayFeedbackL = p.DelayFeedbackR = p.AuxDelayFeedbackL = p.AuxDelayFeedbackR = 0.6f;
  p.DelayDamp = p.AuxDelayDamp = 0.3f;
  f.Delay->Update();
  const int length = f.Delay->DelayWork->BufferSize[0] / 4;
  const int samples = 60000;
  const auto out = f.Run(samples, [](int i) { return i < 30000 ? Noise(i) : Zero(); });
  for (int lane = 0; lane < 4; ++lane) {
    PlainTap tap(length, 0.6f, 0.3f);
    const float d = std::max(times[lane] * rate, 1.0f);
    for (int i = 0; i < samples; ++i) {
      const float z1 = tap.Step(d, i < 30000 ? Noise(i)[lane] : 0.0f);
      ASSERT_EQ(out[static_cast<size_t>(i)][lane], z1 * 0.5f) << "lane " << lane << " at " << i;
    }
  }
}

// Times swept while noise plays, a new one at every control step as automation moves them, with
// feedback and damping: where each lands at least 2^-10 of a sample beyond a whole number, the
// tap's state is its own across every change and the output is the plain all-pass tap's bit for
// bit. Only near a whole number may a change restart the state; a restart at every change would
// jump from one interpolation to another at each step.
TEST(DelayTest, FractionalSweepKeepsTheTapsOwnState) {
  // A power-of-two rate: each time below is its distance divided by the rate, exactly.
  const float rate = 32768.0f;
  const int steps = 200;
  // Samples back at control step k, per lane: rising in steps that come back to exactly 2^-10
  // beyond a whole number every eighth step, falling, swinging, creeping.
  auto distance = [](int lane, int k) {
    const float x = static_cast<float>(k);
    switch (lane) {
      case 0:
        return 300.0f + 1.0f / 1024.0f + 0.375f * x;
      case 1:
        return 2000.8125f - 1.25f * x;
      case 2:
        return 40.3f + 12.0f * std::sin(x / 5.0f);
      default:
        return 8000.1f + 0.003f * x;
    }
  };
  for (int lane = 0; lane < 4; ++lane) {
    for (int k = 0; k < steps; ++k) {
      const float d = distance(lane, k);
      ASSERT_GE(d - std::floor(d), 1.0f / 1024.0f) << "lane " << lane << ", step " << k;
    }
  }
  DelayFixture f(rate);
  XPatch& p = f.P();
  p.DelayFeedbackL = p.DelayFeedbackR = p.AuxDelayFeedbackL = p.AuxDelayFeedbackR = 0.6f;
  p.DelayDamp = p.AuxDelayDamp = 0.3f;
  const int length = f.Delay->DelayWork->BufferSize[0] / 4;
  const int samples = steps * 256;
  std::vector<QSingle> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    if (i % 256 == 0) {
      const int k = i / 256;
      p.DelayTimeL = distance(0, k) / rate;
      p.DelayTimeR = distance(1, k) / rate;
      p.AuxDelayTimeL = distance(2, k) / rate;
      p.AuxDelayTimeR = distance(3, k) / rate;
      XDelay::Calculate(f.Delay.get());
    }
    Store(out[static_cast<size_t>(i)], XDelay::Process(f.Delay.get(), Noise(i)));
  }
  for (int lane = 0; lane < 4; ++lane) {
    PlainTap tap(length, 0.6f, 0.3f);
    for (int i = 0; i < samples; ++i) {
      const float z1 = tap.Step(distance(lane, i / 256), Noise(i)[lane]);
      ASSERT_EQ(out[static_cast<size_t>(i)][lane], z1 * 0.5f) << "lane " << lane << " at " << i;
    }
  }
}

// A steady whole-sample tap left playing for a long time: its rounding errors add up (they
// alternate in sign with the pole at -1 and never fade), and once the input stops and the line
// has emptied that sum would ring on at half the rate. The tap leaves nothing behind.
TEST(DelayTest, LongSteadyWholeSampleTapLeavesNothingOnceTheLineEmpties) {
  DelayFixture f;
  XPatch& p = f.P();
  p.DelayTimeL = 0.25f;  // 11025 samples
  p.DelayTimeR = 0.5f;   // 22050
  p.AuxDelayTimeL = 0.1f;
  p.AuxDelayTimeR = 0.0f;  // read as 1 sample
  f.Delay->Update();
  const int playing = 1 << 21, samples = playing + 44100;
  // Noise off the 2^-24 grid (scaled by a factor that is no power of two), so the tap rounds.
  const auto out = f.Run(samples, [](int i) { return i < (1 << 21) ? Mul(Noise(i), Splat(0.7f)) : Zero(); });
  for (int lane = 0; lane < 4; ++lane) {
    float tail = 0.0f;
    for (int i = samples - 4410; i < samples; ++i)
      tail = std::max(tail, std::fabs(out[static_cast<size_t>(i)][lane]));
    EXPECT_EQ(tail, 0.0f) << "lane " << lane;
  }
}

// A whole-sample delay with feedback 0.5 played for a minute, then thirty seconds of silence.
// With feedback the tap's rounding walk (which alternates in sign with the pole at -1) is written
// back into the line, so the two samples it reads are never equal; the walk used to ring on at
// half the rate for ever. Once the echoes have died away nothing is left: in the last second the
// half-rate amplitude is below 1.5e-7 and the peak below the noise the render adds (about 1e-7).
TEST(DelayTest, WholeSampleDelayWithFeedbackLeavesNothingOnceTheEchoesDie) {
  const int rate = 48000;
  DelayFixture f(static_cast<float>(rate));
  XPatch& p = f.P();
  p.DelayTimeL = 0.25f;    // 12000 samples
  p.DelayTimeR = 0.5f;     // 24000
  p.AuxDelayTimeL = 0.1f;  // 4800
  p.AuxDelayTimeR = 0.0f;  // read as 1 sample
  p.DelayFeedbackL = p.DelayFeedbackR = p.AuxDelayFeedbackL = p.AuxDelayFeedbackR = 0.5f;
  p.AuxDelayDamp = 0.3f;
  f.Delay->Update();
  const int playing = 60 * rate, end = playing + 30 * rate, last = end - rate;
  double alternating[4] = {};
  float peak[4] = {};
  for (int i = 0; i < end; ++i) {
    if (i % 256 == 0) XDelay::Calculate(f.Delay.get());
    QSingle o;
    // Noise off the 2^-24 grid (scaled by a factor that is no power of two), so the tap rounds.
    Store(o, XDelay::Process(f.Delay.get(), i < playing ? Mul(Noise(i), Splat(0.7f)) : Zero()));
    if (i < last) continue;
    for (int lane = 0; lane < 4; ++lane) {
      alternating[lane] += (i % 2 == 0 ? 1.0 : -1.0) * o[lane];
      peak[lane] = std::max(peak[lane], std::fabs(o[lane]));
    }
  }
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_LT(std::fabs(alternating[lane]) / rate, 1.5e-7) << "half-rate amplitude, lane " << lane;
    EXPECT_LT(peak[lane], 1.0e-7f) << "lane " << lane;
  }
}

TEST(DelayTest, RoutingFeedsTheMainOutputIntoTheAuxLines) {
  DelayFixture f;
  XPatch& p = f.P();
  p.DelayWet = 0.0f;
  p.DelayDry = 1.0f;  // main output = its input
  p.AuxDelayWet = 0.0f;
  p.AuxDelayDry = 1.0f;
  p.AuxDelayInput = 0.0f;  // the aux hears only the routed signal
  p.DelayRouting = 1.0f;
  p.AuxDelayMix = 2.0f;
  f.Delay->Update();
  const auto out = f.Run(4, Impulse);
  EXPECT_EQ(out[0][0], 1.0f);
  EXPECT_EQ(out[0][2], 0.0f);
  EXPECT_EQ(out[1][2], 2.0f);  // one sample later, times the aux mix
  EXPECT_EQ(out[1][3], 2.0f);
  EXPECT_EQ(out[2][2], 0.0f);
  // Parallel: nothing reaches the aux lines.
  p.DelayRouting = 0.0f;
  f.Delay->Initialize();
  f.Delay->Update();
  const auto parallel = f.Run(4, Impulse);
  EXPECT_EQ(parallel[1][2], 0.0f);
  // Serial again with different inputs on every lane: main left feeds aux left, main right aux
  // right (the aux lines' own inputs are off).
  p.DelayRouting = 1.0f;
  f.Delay->Initialize();
  f.Delay->Update();
  const auto serial = f.Run(3, [](int i) { return i == 0 ? _mm_setr_ps(1, 3, 5, 7) : Zero(); });
  EXPECT_EQ(serial[0][0], 1.0f);
  EXPECT_EQ(serial[0][1], 3.0f);
  EXPECT_EQ(serial[0][2], 0.0f);
  EXPECT_EQ(serial[0][3], 0.0f);
  EXPECT_EQ(serial[1][2], 2.0f);
  EXPECT_EQ(serial[1][3], 6.0f);
}

TEST(DelayTest, StereoWidthMixesTheTwoTaps) {
  struct Case {
    float Width;
    float Own;
    float Partner;
  };
  const Case cases[] = {{1.0f, 0.5f, 0.0f}, {0.0f, 0.25f, 0.25f}, {-1.0f, 0.0f, 0.5f}};
  for (const Case& c : cases) {
    DelayFixture f;
    f.P().DelayStereoWidth = c.Width;
    f.P().DelayTimeR = 0.5f;
    f.Delay->Update();
    // Only the left line gets the impulse.
    const auto out = f.Run(11030, [](int i) { return i == 0 ? _mm_setr_ps(1, 0, 0, 0) : Zero(); });
    EXPECT_EQ(out[11025][0], c.Own) << c.Width;
    EXPECT_EQ(out[11025][1], c.Partner) << c.Width;
  }
}

TEST(DelayTest, DryPathAndDcBlockerOnTheTap) {
  DelayFixture f;
  XPatch& p = f.P();
  p.DelayDry = 1.0f;
  p.DelayWet = 0.0f;
  p.AuxDelayWet = 0.0f;
  p.FXDCFilter_ = {{0.01f, 0.01f, 0.01f, 0.01f}};
  f.Delay->Update();
  // Wet 0: only the dry input, unchanged by the tap's DC blocker.
  const auto out = f.Run(3, [](int) { return Splat(0.5f); });
  EXPECT_EQ(out[2][0], 0.5f);
  EXPECT_EQ(out[2][2], 0.0f);

  // Wet only, a constant input, feedback 0.5: from the first echo on (11025 samples) the tap's
  // DC blocker takes the constant out of the output, y(n) = tap(n) - c sum of the earlier y,
  // while the line keeps the DC blocker out of its feedback path (its content grows towards
  // 0.5 / (1 - 0.5) = 1 in steps of one delay time). With c = 0 the tap passes unchanged.
  for (float c : {0.01f, 0.0f}) {
    DelayFixture g;
    XPatch& q = g.P();
    q.DelayFeedbackL = q.DelayFeedbackR = 0.5f;
    q.AuxDelayWet = 0.0f;
    q.FXDCFilter_ = {{c, c, c, c}};
    g.Delay->Update();
    const auto wet = g.Run(2 * 11025 + 2, [](int) { return Splat(0.5f); });
    EXPECT_EQ(wet[11024][0], 0.0f);
    double tap = 0.5, blocker = 0.0, y = 0.0;
    for (int i = 11025; i < 2 * 11025 + 2; ++i) {
      if (i == 2 * 11025) tap = 0.5 + 0.5 * 0.5;  // the first echo has come round once
      y = tap - blocker;
      blocker += y * c;
      ASSERT_NEAR(wet[i][0], 0.5 * y, 1e-6) << "c " << c << " at " << i;
    }
    if (c > 0) {
      EXPECT_LT(wet[2 * 11025 - 1][0], 1e-6f);  // the constant is gone by then
    }
  }
}

// Values no editor stores: the output stays finite and bounded, the read positions in the lines.
TEST(DelayTest, HostileValuesGiveFiniteOutput) {
  struct Case {
    const char* Name;
    void (*Edit)(XPatch&);
    float BarsPerSecond;
  };
  const Case cases[] = {
      {"negative times",
       [](XPatch& p) {
         p.DelayTimeL = -0.25f;
         p.AuxDelayTimeR = -1e30f;
       },
       0.5f},
      {"huge times",
       [](XPatch& p) {
         p.DelayTimeL = 1e30f;
         p.DelayTimeR = INFINITY;
       },
       0.5f},
      {"nan times",
       [](XPatch& p) {
         p.DelayTimeL = NAN;
         p.AuxDelayTimeL = -NAN;
       },
       0.5f},
      {"feedback above 1",
       [](XPatch& p) {
         p.DelayFeedbackL = 1e30f;
         p.DelayFeedbackR = 1.5f;
         p.AuxDelayFeedbackL = INFINITY;
       },
       0.5f},
      {"nan feedback and damping",
       [](XPatch& p) {
         p.DelayFeedbackL = NAN;
         p.DelayDamp = NAN;
         p.AuxDelayDamp = -5.0f;
       },
       0.5f},
      {"nan levels",
       [](XPatch& p) {
         p.DelayWet = NAN;
         p.DelayMix = INFINITY;
         p.DelayInput = NAN;
         p.DelayStereoWidth = NAN;
         p.DelayRouting = NAN;
       },
       0.5f},
      {"zero tempo",
       [](XPatch& p) {
         p.DelayClocked = {{LaneTrue, LaneTrue, LaneTrue, LaneTrue}};
       },
       0.0f},
      {"nan tempo",
       [](XPatch& p) {
         p.DelayClocked = {{LaneTrue, LaneTrue, LaneTrue, LaneTrue}};
       },
       NAN},
      {"zero times",
       [](XPatch& p) {
         p.DelayTimeL = p.DelayTimeR = p.AuxDelayTimeL = p.AuxDelayTimeR = 0.0f;
         p.DelayFeedbackL = 1.0f;
       },
       0.5f},
  };
  for (const Case& c : cases) {
    DelayFixture f(44100.0f, c.BarsPerSecond);
    c.Edit(f.P());
    f.Delay->Update();
    float peak = 0.0f;
    const auto out = f.Run(50000, [](int i) {
      if (i == 100) return Splat(NAN);
      if (i == 200) return Splat(INFINITY);
      return Splat(std::sin(0.01f * static_cast<float>(i)));
    });
    bool finite = true;
    for (const QSingle& q : out) {
      for (int lane = 0; lane < 4; ++lane) {
        finite = finite && std::isfinite(q[lane]);
        if (std::isfinite(q[lane])) peak = std::max(peak, std::fabs(q[lane]));
      }
    }
    EXPECT_TRUE(finite) << c.Name;
    EXPECT_LT(peak, 1e16f) << c.Name;
    const XDelayWork& w = *f.Delay->DelayWork;
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_GE(w.Feedback[lane], 0.0f) << c.Name;
      EXPECT_LE(w.Feedback[lane], 1.0f) << c.Name;
      EXPECT_TRUE(std::isfinite(w.z1[lane])) << c.Name;
    }
  }
}

TEST(DelayTest, NonFiniteStateIsResetByTheControlStep) {
  DelayFixture f;
  f.Run(1000, [](int) { return Splat(0.5f); });
  f.Delay->DelayWork->z1[1] = NAN;
  f.Delay->DelayWork->Buffer[1][5] = NAN;
  XDelay::Calculate(f.Delay.get());
  const XDelayWork& w = *f.Delay->DelayWork;
  EXPECT_EQ(w.z1[1], 0.0f);
  EXPECT_EQ(w.Buffer[1][5], 0.0f);
  EXPECT_EQ(w.Buffer[0][500], 0.0f);  // the lines are emptied
  EXPECT_EQ(w.DelayPtr[0], 0);
  EXPECT_FALSE(f.Delay->ResetNonFiniteStates());
}

TEST(DelayTest, RateWithoutEngineRecordOrUnusable) {
  XPatch p;
  EXPECT_EQ(PatchSampleRate(p), 44100.0f);
  XSynthWork w{};
  TDownsampler d{};
  InitSynthWork(w, d, NAN);
  p.SynthWork = &w;
  EXPECT_EQ(PatchSampleRate(p), 44100.0f);
  XDelay delay(&p);
  EXPECT_EQ(delay.DelayWork->BufferSize[0], 4 * 44101);
}

}  // namespace
