// Super-saw oscillators: pitch measured from rendered waves, detune increments, the band-limiting
// correction, pulse width, the shaper, start phases and partial counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/DspTables.h"
#include "engine/SubOscUnit.h"
#include "engine/VoiceUnit.h"
#include "tests/support/LaneWidths.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

using F = VoiceFixture;

// Renders n samples of the four oscillators of voice 0, running the control step every eighth
// sample as the render loop does; returns lane `lane` of SubOscOutput.
std::vector<float> RenderOsc(F& f, int n, int lane = 0, float pitchMod = 0.0f) {
  XPatchWork& w = f.voice();
  std::vector<float> out(n);
  for (int i = 0; i < n; ++i) {
    if (i % 8 == 0) SubOscCalculate(w, Splat(pitchMod));
    SubOscProcess(w);
    out[i] = w.SubOscOutput[lane];
  }
  return out;
}

// Frequency from the rising zero crossings of a saw (one per cycle), interpolated between
// samples, over whole cycles.
double RisingCrossingFreq(const std::vector<float>& y, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0 && y[i] >= 0 && y[i] - y[i - 1] < 1.0f) {  // the ramp, not the reset
      double t = double(i - 1) + double(-y[i - 1]) / double(y[i] - y[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) / (last - first) * rate;
}

void StartNote(F& f, int note) {
  f.voice().EnvStage = {{0, 0, 0, 0}};
  Store(f.voice().Note, Splat(float(note)));
  SubOscPitch(f.voice());
  SubOscStart(f.voice());
}

TEST(SubOscTest, PitchRenderedFrequencyFollowsKeyTranspositionAndModulation) {
  struct Case {
    const char* name;
    int note;
    float semitone, detune, fixedFreq, tracking, center, pitchMod, range;
    double hz;
  };
  const double p69 = 440.0, p60 = 261.6255653;
  const Case cases[] = {
      {"A4", 69, 0, 0, 0, 1, 69, 0, 0, p69},
      {"C4", 60, 0, 0, 0, 1, 69, 0, 0, p60},
      {"A5", 81, 0, 0, 0, 1, 69, 0, 0, 880.0},
      {"A0", 21, 0, 0, 0, 1, 69, 0, 0, 27.5},
      {"octave up", 60, 12, 0, 0, 1, 69, 0, 0, 2 * p60},
      {"fine tune", 60, 0, 0.5f, 0, 1, 69, 0, 0, p60 * std::pow(2.0, 0.5 / 12)},
      {"fixed 100 Hz", 30, 7, 0.3f, 100, 1, 69, 0, 0, 100.0},
      {"no tracking", 30, 5, 0, 0, 0, 69, 0, 0, p69},
      {"half tracking", 81, 0, 0, 0, 0.5f, 69, 0, 0, p69 * std::sqrt(2.0)},
      {"mod x (1+m)", 69, 0, 0, 0, 1, 69, 1, 0, 880.0},
      {"mod + m x range", 69, 0, 0, 0, 1, 69, 1, 100, 540.0},
  };
  for (const Case& c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    Fill(p.SubOscSemitone, c.semitone);
    Fill(p.SubOscDetune, c.detune);
    Fill(p.SubOscFixedFreq, c.fixedFreq);
    Fill(p.SubOscFixedOsc, c.fixedFreq == 0 ? LaneTrue : 0u);
    Fill(p.SubOscTracking, c.tracking);
    Fill(p.SubOscCenter, c.center);
    Fill(p.SubOscRange, c.range);
    Fill(p.SubOscFixedRange, c.range == 0 ? LaneTrue : 0u);
    StartNote(*f, c.note);
    const double hz = RisingCrossingFreq(RenderOsc(*f, 44100, 0, c.pitchMod), 44100.0);
    EXPECT_NEAR(hz / c.hz, 1.0, 2e-4) << c.name << ": " << hz << " Hz";
  }
}

TEST(SubOscTest, PitchTwoTimesOversamplingKeepsThePitch) {
  auto f = F::Make(44100.0f, 1);
  StartNote(*f, 69);
  const double hz = RisingCrossingFreq(RenderOsc(*f, 88200), 88200.0);
  EXPECT_NEAR(hz / 440.0, 1.0, 2e-4) << hz;
}

TEST(SubOscTest, PitchFrequencyValues) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  Store(w.Note, Splat(57.0f));
  SubOscPitch(w);
  EXPECT_NEAR(w.SubOscPitchRatio[0], 0.5f, 1e-6f);
  EXPECT_NEAR(w.SubOscFreq[2], 220.0f, 1e-3f);
  EXPECT_NEAR(w.SubOscKeyFreq[3], 220.0f, 1e-3f);
  // The key frequency leaves transposition out.
  Fill(f->patch.SubOscSemitone, 12.0f);
  SubOscPitch(w);
  EXPECT_NEAR(w.SubOscFreq[0], 440.0f, 2e-3f);
  EXPECT_NEAR(w.SubOscKeyFreq[0], 220.0f, 1e-3f);
}

TEST(SubOscTest, CalculateIncrementCappedAtHalfTheRateAndHeldAtZero) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  Fill(f->patch.SubOscFixedOsc, 0u);
  f->patch.SubOscFixedFreq = {{30000.0f, 441.0f, 441.0f, 0.0f}};
  StartNote(*f, 60);
  SubOscCalculate(w, Splat(0.0f));
  EXPECT_EQ(w.SubOscDeltaAt(0)[0], 0.5f);
  EXPECT_NEAR(w.SubOscDeltaAt(0)[1], 0.01f, 1e-8f);
  EXPECT_NEAR(w.SubOscInvDeltaAt(0)[1], 100.0f, 1e-3f);
  EXPECT_EQ(w.SubOscDeltaAt(0)[3], 0.0f);
  // A pitch modulation that drives the frequency below 0 holds the phase.
  SubOscCalculate(w, Splat(-3.0f));
  EXPECT_EQ(w.SubOscDeltaAt(0)[1], 0.0f);
  const float ph = w.SubOscPhaseAt(0)[1];
  for (int i = 0; i < 10; ++i) SubOscProcess(w);
  EXPECT_EQ(w.SubOscPhaseAt(0)[1], ph);
  EXPECT_TRUE(std::isfinite(w.SubOscOutput[1]));
}

TEST(SubOscTest, CalculateSuperSawDetunePerPartialAndType) {
  for (int type = 0; type < 4; ++type) {
    auto f = F::Make();
    XPatch& p = f->patch;
    XPatchWork& w = f->voice();
    f->SetPartials(16);
    for (int k = 0; k < 16; ++k) Fill(p.SubOscSuperDetune[k], SuperDetuneTable[type][k]);
    p.SubOscSuperTune = {{1.0f, 2.5f, 10.0f, 0.0f}};
    StartNote(*f, 69);
    SubOscCalculate(w, Splat(0.0f));
    for (int k = 0; k < 16; ++k) {
      for (int n = 0; n < 4; ++n) {
        const double factor = 1.0 + double(SuperDetuneTable[type][k]) * k * p.SubOscSuperTune[n] * 0.001;
        // A spread wide enough to drive a partial below 0 Hz holds it at 0.
        const double want = std::max(440.0 * factor / 44100.0, 0.0);
        EXPECT_NEAR(w.SubOscDeltaAt(k)[n], want, 2e-6 * want + 1e-9) << "type " << type << " partial " << k;
      }
    }
    // Partial 0 is never detuned, and without spread all partials play the oscillator's pitch.
    EXPECT_EQ(w.SubOscDeltaAt(0)[0], w.SubOscDeltaAt(0)[2]);
    EXPECT_EQ(w.SubOscDeltaAt(15)[3], w.SubOscDeltaAt(0)[3]);
  }
}

TEST(SubOscTest, ProcessPartialCountsPerLaneAreMaskedNotBranched) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  const int count[4] = {3, 1, 0, 16};
  p.SubOscSuperSaws = {{3, 1, 0, 16}};
  p.SubOscMaxSuperSaws = 16 * 16;
  for (int k = 0; k < 16; ++k)
    for (int n = 0; n < 4; ++n) p.SubOscPartial[k][n] = std::bit_cast<float>(k < count[n] ? LaneTrue : 0u);
  Fill(p.SubOscSuperTune, 0.0f);  // every partial on the oscillator's pitch, all from phase 0
  StartNote(*f, 60);
  double maxErr = 0;
  for (int i = 0; i < 2000; ++i) {
    if (i % 8 == 0) SubOscCalculate(w, Splat(0.0f));
    SubOscProcess(w);
    const float one = w.SubOscOutput[1];
    maxErr = std::max(maxErr, double(std::fabs(w.SubOscOutput[0] - 3 * one)));
    maxErr = std::max(maxErr, double(std::fabs(w.SubOscOutput[3] - 16 * one)));
    EXPECT_EQ(w.SubOscOutput[2], 0.0f);
  }
  EXPECT_LT(maxErr, 1e-4);
}

TEST(SubOscTest, ProcessNoPartialsGiveSilence) {
  auto f = F::Make();
  f->SetPartials(0);
  StartNote(*f, 60);
  for (float y : RenderOsc(*f, 100)) EXPECT_EQ(y, 0.0f);
  // A damaged loop bound is held to the sixteen partials of the record.
  for (int32_t bound : {-5, 0, 1 << 30, 0x7FFFFFFF}) {
    f->patch.SubOscMaxSuperSaws = bound;
    for (float y : RenderOsc(*f, 16)) EXPECT_TRUE(std::isfinite(y));
  }
  EXPECT_EQ(SubOscLoopCount(0), 1);
  EXPECT_EQ(SubOscLoopCount(16), 1);
  EXPECT_EQ(SubOscLoopCount(17), 2);
  EXPECT_EQ(SubOscLoopCount(48), 3);
  EXPECT_EQ(SubOscLoopCount(256), 16);
  EXPECT_EQ(SubOscLoopCount(1 << 30), 16);
}

// The band-limited step correction at single samples: increment 0.1, so the two samples nearest
// the wrap are corrected by -(t - 1)^2 and (t - 1/dt + 1)^2 with t = p/dt.
TEST(SubOscTest, ProcessPolyBlepCorrectionNearTheWrap) {
  struct Case {
    float start, saw;
  } cases[] = {
      {0.97f, 2 * 0.07f - 1 + 0.09f},  // p = 0.07 < dt: c = -(0.7 - 1)^2
      {0.07f, 2 * 0.17f - 1},          // p = 0.17: no correction
      {0.85f, 2 * 0.95f - 1 - 0.25f},  // p = 0.95 >= 1 - dt: c = (9.5 - 10 + 1)^2
      {0.50f, 2 * 0.60f - 1},
  };
  for (auto c : cases) {
    auto f = F::Make();
    XPatchWork& w = f->voice();
    Fill(f->patch.SubOscFixedOsc, 0u);
    Fill(f->patch.SubOscFixedFreq, 4410.0f);
    SubOscPitch(w);
    SubOscCalculate(w, Splat(0.0f));
    Fill(w.SubOscPhaseAt(0), c.start);
    SubOscProcess(w);
    EXPECT_NEAR(w.SubOscOutput[0], c.saw, 2e-5f) << c.start;
  }
}

// Increments above 0.5 never come from the control step, but a partial switched on between two
// steps still holds the random increment of the voice set-up for a few samples.
TEST(SubOscTest, ProcessStaleIncrementAboveHalfStaysFinite) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  f->SetPartials(2);
  StartNote(*f, 60);
  SubOscCalculate(w, Splat(0.0f));
  w.SubOscDeltaAt(1) = {{0.9f, 0.75f, 0.99f, 0.6f}};
  for (int n = 0; n < 4; ++n) w.SubOscInvDeltaAt(1)[n] = 1.0f / w.SubOscDeltaAt(1)[n];
  for (int i = 0; i < 1000; ++i) {
    SubOscProcess(w);
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(std::isfinite(w.SubOscOutput[n]));
      ASSERT_LE(std::fabs(w.SubOscOutput[n]), 4.0f);
    }
  }
}

// Saw minus a saw w of a cycle ahead: a pulse high (2 - 2w) for w of the cycle, low (-2w) for the
// rest; w = |PW| / 2, whole cycles dropped.
TEST(SubOscTest, ProcessPulseWidth) {
  struct Case {
    float pw, w;
  } cases[] = {{1.0f, 0.5f}, {0.4f, 0.2f}, {1.5f, 0.75f}, {-1.0f, 0.5f}, {2.6f, 0.3f}};
  for (auto c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    Fill(p.SubOscFixedOsc, 0u);
    Fill(p.SubOscFixedFreq, 100.0f);  // 441 samples per cycle
    Fill(p.SubOscSawSigma2, -1.0f);
    Fill(p.SubOscPW, c.pw);
    StartNote(*f, 60);
    const std::vector<float> y = RenderOsc(*f, 44100);
    int high = 0;
    double hiSum = 0, loSum = 0;
    int hiN = 0, loN = 0;
    for (float s : y) {
      if (s > 0) ++high;
      if (std::fabs(s - (2 - 2 * c.w)) < 0.01f) hiSum += s, ++hiN;
      if (std::fabs(s + 2 * c.w) < 0.01f) loSum += s, ++loN;
    }
    EXPECT_NEAR(double(high) / y.size(), c.w, 0.005) << c.pw;
    // Away from the edges the levels are exact.
    EXPECT_GT(hiN, int(0.9 * c.w * y.size())) << c.pw;
    EXPECT_GT(loN, int(0.9 * (1 - c.w) * y.size())) << c.pw;
  }
}

TEST(SubOscTest, ProcessSquareWaveBetweenMinusOneAndOne) {
  auto f = F::Make();
  Fill(f->patch.SubOscSawSigma2, -1.0f);
  StartNote(*f, 45);
  const std::vector<float> y = RenderOsc(*f, 4410);
  int plus = 0, minus = 0;
  for (float s : y) {
    EXPECT_LE(std::fabs(s), 1.0001f);
    plus += std::fabs(s - 1.0f) < 1e-5f;
    minus += std::fabs(s + 1.0f) < 1e-5f;
  }
  EXPECT_GT(plus + minus, 4300);
}

// With the phase held (increment 0) the weighted sum is a constant x: shape 0.5 settles at
// x x level; shape 1 integrates without leak and the output gain stays at 0.01.
TEST(SubOscTest, ProcessShaperDcGain) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  Fill(p.SubOscFixedOsc, 0u);  // frequency 0: the phase holds
  Fill(p.SubOscLevel, 2.0f);
  p.SubOscSawShape = {{0.5f, 1.0f, -0.5f, 0.0f}};
  SubOscPitch(w);
  SubOscCalculate(w, Splat(0.0f));
  Fill(w.SubOscPhaseAt(0), 0.25f);  // saw = -0.5
  for (int i = 0; i < 100; ++i) SubOscProcess(w);
  EXPECT_NEAR(w.SubOscOutput[0], -1.0f, 1e-5f);
  EXPECT_NEAR(w.SubOscShapeState[1], -50.0f, 1e-4f);
  EXPECT_NEAR(w.SubOscOutput[1], -50.0f * 0.01f * 2.0f, 1e-4f);
  EXPECT_NEAR(w.SubOscOutput[2], -1.0f, 1e-5f);  // |shape| is used
  EXPECT_EQ(w.SubOscOutput[3], -1.0f);
}

TEST(SubOscTest, StartShiftsOrResetsPhasesAndClearsTheShaper) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  f->SetPartials(2);
  p.SubOscStartPhase = {{LaneTrue, LaneTrue, 0, 0}};
  f->sw.NoiseGenerator = {{0.1f, -0.2f, 0.3f, 0.4f}};
  w.SubOscPhaseAt(0) = {{0.2f, 0.8f, 0.5f, 0.5f}};
  w.SubOscPhaseAt(1) = {{0.7f, 0.1f, 0.5f, 0.5f}};
  w.SubOscPhaseAt(2) = {{0.3f, 0.3f, 0.3f, 0.3f}};  // beyond the loop: untouched
  Fill(w.SubOscShapeState, 3.0f);
  SubOscStart(w);
  EXPECT_NEAR(w.SubOscPhaseAt(0)[0], 0.8f, 1e-6f);
  EXPECT_NEAR(w.SubOscPhaseAt(1)[0], 0.3f, 1e-6f);
  EXPECT_NEAR(w.SubOscPhaseAt(0)[1], 0.1f, 1e-6f);
  EXPECT_NEAR(w.SubOscPhaseAt(1)[1], 0.4f, 1e-6f);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(w.SubOscPhaseAt(k)[2], 0.0f);
    EXPECT_EQ(w.SubOscPhaseAt(k)[3], 0.0f);
  }
  EXPECT_EQ(w.SubOscPhaseAt(2)[0], 0.3f);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(w.SubOscShapeState[n], 0.0f);
}

TEST(SubOscTest, ResetNonFiniteOnlyDamagedStatesAreReset) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  w.SubOscPhaseAt(3) = {{0.25f, NAN, INFINITY, 0.5f}};
  w.SubOscPhaseAt(9) = {{1.5f, -0.25f, 0.0f, 0.999f}};
  w.SubOscShapeState = {{1.0f, -INFINITY, 2.0f, 3.0f}};
  SubOscResetNonFinite(w);
  EXPECT_EQ(w.SubOscPhaseAt(9)[0], 0.0f);
  EXPECT_EQ(w.SubOscPhaseAt(9)[1], 0.0f);
  EXPECT_EQ(w.SubOscPhaseAt(9)[3], 0.999f);
  EXPECT_EQ(w.SubOscPhaseAt(3)[0], 0.25f);
  EXPECT_EQ(w.SubOscPhaseAt(3)[1], 0.0f);
  EXPECT_EQ(w.SubOscPhaseAt(3)[2], 0.0f);
  EXPECT_EQ(w.SubOscPhaseAt(3)[3], 0.5f);
  EXPECT_EQ(w.SubOscShapeState[1], 0.0f);
  EXPECT_EQ(w.SubOscShapeState[2], 2.0f);
}

// The step written out lane by lane in plain single-precision arithmetic, every partial with its
// correction computed: the vector step (which skips corrections that are +0, and a sum whose
// weight is 0 in every lane) must give the same bits, near the wrap and away from it, at low and
// high notes, any partial count and any weights, the signs of zeros included.
struct ScalarOsc {
  static float Frac(float x) { return x - float(int32_t(x)); }
  static float Saw(float p, float dt, float inv) {
    const float t = p * inv;
    const bool below = p < dt;
    const bool above = !below && p >= 1.0f - dt;
    const float x1 = t - 1.0f;
    const float x2 = (t - inv) + 1.0f;
    const float c = below ? -(x1 * x1) : (above ? x2 * x2 : 0.0f);
    return ((p + p) - 1.0f) - c;
  }
  // One step of lane n of voice w (the patch's values as the vector step reads them).
  static float Step(const XPatch& p, XPatchWork& w, float (&phase)[MaxPartials], float& state, int n) {
    float pw = std::fabs(p.SubOscPW[n] + w.SubOscPWMod[n]) * 0.5f;
    pw = Frac(std::min(pw, 4194304.0f));
    float A = 0.0f, B = 0.0f;
    for (int k = 0; k < SubOscLoopCount(p.SubOscMaxSuperSaws); ++k) {
      const float dt = w.SubOscDeltaAt(k)[n], inv = w.SubOscInvDeltaAt(k)[n];
      const bool on = std::bit_cast<uint32_t>(p.SubOscPartial[k][n]) != 0;
      const float ph = Frac(phase[k] + dt);
      phase[k] = ph;
      A = A + (on ? Saw(ph, dt, inv) : 0.0f);
      B = B + (on ? Saw(Frac(ph + pw), dt, inv) : 0.0f);
    }
    const float a = std::min(std::fabs(p.SubOscSawShape[n] + w.SubOscSawShapeMod[n]), 1.0f);
    float y = ((state * a) + (A * (p.SubOscSawSigma1[n] + w.SubOscSawSigma1Mod[n]))) +
              (B * (p.SubOscSawSigma2[n] + w.SubOscSawSigma2Mod[n]));
    y = std::max(std::min(y, 1e6f), -1e6f);
    state = y;
    return (y * (1.0f - std::min(a, 0.99f))) * (p.SubOscLevel[n] + w.SubOscLevelMod[n]);
  }
};

TEST(SubOscTest, ProcessSameBitsAsEveryCorrectionWorkedOut) {
  // sigma1 and sigma2 weight the two saw sums; state is the shaper's start value.
  struct Case {
    int note, partials;
    float pw, tune, sigma1, sigma2, shape, state;
  } cases[] = {{0, 1, 1.0f, 0.0f, 1.0f, -0.5f, 0.3f, 0.0f},
               {40, 7, 1.0f, 1.0f, 1.0f, -0.5f, 0.3f, 0.0f},
               {60, 16, 0.3f, 0.8f, 1.0f, -0.5f, 0.3f, 0.0f},
               {84, 16, 1.0f, 1.0f, 1.0f, -0.5f, 0.3f, 0.0f},
               {100, 5, 1.7f, 0.5f, 1.0f, -0.5f, 0.3f, 0.0f},
               {127, 16, 0.05f, 1.0f, 1.0f, -0.5f, 0.3f, 0.0f},
               // Saw only, pulse-shaped second sum only, neither.
               {84, 16, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
               {72, 8, 0.4f, 0.8f, 0.0f, -1.0f, 0.3f, 0.0f},
               {60, 4, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.25f},
               // Zero weights and a shaper that holds -0: the sign of the sums' zero products decides the
               // sign of the result.
               {96, 16, 1.0f, 1.0f, -0.0f, 0.0f, 0.0f, -0.0f},
               {96, 16, 0.7f, 1.0f, 0.0f, -0.0f, 0.0f, -0.0f},
               {50, 3, 1.0f, 1.0f, -0.0f, -0.0f, 0.0f, -0.0f},
               {96, 16, 0.7f, 1.0f, -0.0f, -0.0f, 0.0f, -0.0f},
               {30, 9, 0.7f, 0.2f, 0.0f, 0.0f, 0.0f, -0.0f}};
  for (const Case& c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    XPatchWork& w = f->voice();
    f->SetPartials(c.partials);
    // Lanes with different partial counts, so that masked lanes run beside sounding ones.
    for (int k = 0; k < MaxPartials; ++k) p.SubOscPartial[k][3] = std::bit_cast<float>(k < 2 ? LaneTrue : 0u);
    Fill(p.SubOscPW, c.pw);
    Fill(p.SubOscSuperTune, c.tune);
    Fill(p.SubOscSawSigma1, c.sigma1);
    Fill(p.SubOscSawSigma2, c.sigma2);
    Fill(p.SubOscSawShape, c.shape);
    p.SubOscSemitone = {{0.0f, 7.0f, -12.0f, 0.3f}};
    StartNote(*f, c.note);
    Fill(w.SubOscShapeState, c.state);
    float phase[4][MaxPartials], state[4];
    for (int n = 0; n < 4; ++n) {
      for (int k = 0; k < MaxPartials; ++k) phase[n][k] = w.SubOscPhaseAt(k)[n];
      state[n] = w.SubOscShapeState[n];
    }
    int mismatches = 0;
    for (int i = 0; i < 4000 && mismatches == 0; ++i) {
      if (i % 8 == 0) SubOscCalculate(w, Splat(0.0f));
      // A -0 start value is put back before every step, so that every sign of the sums meets it.
      if (std::signbit(c.state)) {
        Fill(w.SubOscShapeState, c.state);
        std::fill(std::begin(state), std::end(state), c.state);
      }
      float want[4];
      for (int n = 0; n < 4; ++n) want[n] = ScalarOsc::Step(p, w, phase[n], state[n], n);
      SubOscProcess(w);
      for (int n = 0; n < 4; ++n) {
        if (std::bit_cast<uint32_t>(w.SubOscOutput[n]) != std::bit_cast<uint32_t>(want[n])) {
          ADD_FAILURE() << "note " << c.note << " sample " << i << " lane " << n << ": " << w.SubOscOutput[n]
                        << " against " << want[n];
          ++mismatches;
        }
      }
    }
  }
}

// Whether two voices' oscillators hold the same bits: outputs, shaper states and every partial's
// phase, increment and reciprocal. A difference names the first field that differs, with the
// four lanes of each side.
::testing::AssertionResult SameOscState(const XPatchWork& a, const XPatchWork& b) {
  const auto lanes = [](const QSingle& q) {
    std::ostringstream s;
    s << std::setprecision(9) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    return s.str();
  };
  const auto same = [](const QSingle& x, const QSingle& y) {
    return std::memcmp(&x, &y, sizeof(QSingle)) == 0;
  };
  const auto differs = [&](const std::string& what, const QSingle& x, const QSingle& y) {
    return ::testing::AssertionFailure() << what << " differs: " << lanes(x) << " against " << lanes(y);
  };
  if (!same(a.SubOscOutput, b.SubOscOutput)) return differs("output", a.SubOscOutput, b.SubOscOutput);
  if (!same(a.SubOscShapeState, b.SubOscShapeState))
    return differs("shaper state", a.SubOscShapeState, b.SubOscShapeState);
  for (int k = 0; k < MaxPartials; ++k) {
    const std::string partial = "partial " + std::to_string(k);
    if (!same(a.SubOscPhaseAt(k), b.SubOscPhaseAt(k)))
      return differs(partial + " phase", a.SubOscPhaseAt(k), b.SubOscPhaseAt(k));
    if (!same(a.SubOscDeltaAt(k), b.SubOscDeltaAt(k)))
      return differs(partial + " increment", a.SubOscDeltaAt(k), b.SubOscDeltaAt(k));
    if (!same(a.SubOscInvDeltaAt(k), b.SubOscInvDeltaAt(k)))
      return differs(partial + " reciprocal increment", a.SubOscInvDeltaAt(k), b.SubOscInvDeltaAt(k));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// The eight-lane step of two voices and the sixteen-lane step of four give the bits of the
// four-lane step of each: outputs, shaper states and phases, over notes high and low, with sums
// left out, a voice whose sums differ from the others' (the group then takes narrower steps) and
// a -0 shaper state; the increments of the two-voice control step likewise, each voice with its
// own pitch modulation.
class SubOscTestWide : public LaneWidthTest {};

TEST_P(SubOscTestWide, SameBitsAsFourLanes) {
  const int width = GetParam();
  const int group = width / 4;
  struct Case {
    int noteA, noteB, partials;
    float pw, sigma1, sigma2, sigma2ModLast, shape, state;
  } cases[] = {
      {40, 47, 16, 0.6f, 1.0f, -0.5f, 0.0f, 0.3f, 0.0f}, {84, 99, 16, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {60, 61, 8, 0.3f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f},   {100, 110, 5, 1.0f, 1.0f, 0.0f, 0.7f, 0.2f, 0.0f},
      {30, 96, 1, 1.7f, -0.0f, 0.0f, 0.0f, 0.0f, -0.0f}, {72, 73, 16, 0.9f, 0.0f, 0.0f, 0.0f, 0.4f, 0.5f},
  };
  // Voices 0..group-1 take the wide step, voices group..2 group-1 (the same start) the four-lane one.
  for (const Case& c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    f->SetPartials(c.partials);
    Fill(p.SubOscPW, c.pw);
    Fill(p.SubOscSuperTune, 0.8f);
    Fill(p.SubOscSawSigma1, c.sigma1);
    Fill(p.SubOscSawSigma2, c.sigma2);
    Fill(p.SubOscSawShape, c.shape);
    p.SubOscSemitone = {{0.0f, 7.0f, -12.0f, 0.3f}};
    uint32_t seed = 99;
    for (int v = 0; v < group; ++v) {
      XPatchWork& w = f->voice(v);
      w.Patch = &p;
      w.EnvStage = {{0, 0, 0, 0}};
      Store(w.Note, Splat(float(v % 2 == 0 ? c.noteA + v : c.noteB - v)));
      SubOscPitch(w);
      SubOscStart(w);
      for (int k = 0; k < MaxPartials; ++k) {
        for (int n = 0; n < 4; ++n)
          w.SubOscPhaseAt(k)[n] = float((seed = seed * 1664525u + 1013904223u) >> 8) * 0x1p-24f;
      }
      Fill(w.SubOscShapeState, c.state);
      w.PitchMod = 0.25f * float(v) - 0.2f;
    }
    Fill(f->voice(group - 1).SubOscSawSigma2Mod, c.sigma2ModLast);
    for (int v = 0; v < group; ++v) f->voices[group + v] = f->voices[v];
    XPatchWork* wide[4];
    for (int v = 0; v < group; ++v) wide[v] = &f->voice(v);
    int mismatches = 0;
    for (int i = 0; i < 3000 && mismatches == 0; ++i) {
      ASSERT_EQ(width, ChooseLanes(width));
      if (i % 8 == 0) {
        for (int v = 0; v < group; v += 2) SubOscCalculatePair(f->voice(v), f->voice(v + 1));
      }
      if (group == 4) {
        SubOscProcessQuad(wide);
      } else {
        SubOscProcessPair(f->voice(0), f->voice(1));
      }
      ChooseLanes(4);
      for (int v = group; v < 2 * group; ++v) {
        XPatchWork& w = f->voice(v);
        if (i % 8 == 0) SubOscCalculate(w, Splat(w.PitchMod));
        SubOscProcess(w);
      }
      for (int v = 0; v < group; ++v) {
        const ::testing::AssertionResult same = SameOscState(f->voice(v), f->voice(v + group));
        if (!same) {
          ADD_FAILURE() << group << " voices, notes " << c.noteA << "/" << c.noteB << " sample " << i
                        << " voice " << v << ": wide against four lanes, " << same.message();
          ++mismatches;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, SubOscTestWide, ::testing::Values(8, 16), LaneWidthName);

namespace {

// The damage a case puts into the voices' records before the run.
enum class Damage {
  None,
  NaNPhase,       // a NaN phase in a sounding lane
  InfinitePhase,  // +Inf and -Inf phases
  StaleDelta,     // increments above 0.5 (and their reciprocals) that no control step renews
  WrapFirst,      // partial 0 of every lane wraps on the first sample
  WrapLast,       // partial 0 of every lane wraps on the last sample
};

// Four voices of one group (slots 0 to 3), set up alike in two fixtures.
void StartGroup(F& f, int note, int partials, float pw, float sigma1, float sigma2, float state) {
  XPatch& p = f.patch;
  f.SetPartials(partials);
  // Lane 3 with fewer partials, so that masked lanes run beside sounding ones.
  for (int k = 0; k < MaxPartials; ++k) p.SubOscPartial[k][3] = std::bit_cast<float>(k < 2 ? LaneTrue : 0u);
  Fill(p.SubOscPW, pw);
  Fill(p.SubOscSuperTune, 0.8f);
  Fill(p.SubOscSawSigma1, sigma1);
  Fill(p.SubOscSawSigma2, sigma2);
  Fill(p.SubOscSawShape, 0.3f);
  p.SubOscSemitone = {{0.0f, 7.0f, -12.0f, 0.3f}};
  uint32_t seed = 7;
  for (int v = 0; v < 4; ++v) {
    XPatchWork& w = f.voice(v);
    w.EnvStage = {{0, 0, 0, 0}};
    Store(w.Note, Splat(float(note + 5 * v)));
    SubOscPitch(w);
    SubOscStart(w);
    for (int k = 0; k < MaxPartials; ++k) {
      for (int n = 0; n < 4; ++n)
        w.SubOscPhaseAt(k)[n] = float((seed = seed * 1664525u + 1013904223u) >> 8) * 0x1p-24f;
    }
    Fill(w.SubOscShapeState, state);
    w.PitchMod = 0.1f * float(v);
  }
}

void Calculate(F& f) {
  SubOscCalculatePair(f.voice(0), f.voice(1));
  SubOscCalculatePair(f.voice(2), f.voice(3));
}

void Harm(F& f, Damage d, int samples) {
  for (int v = 0; v < 4; ++v) {
    XPatchWork& w = f.voice(v);
    switch (d) {
      case Damage::None:
        break;
      case Damage::NaNPhase:
        w.SubOscPhaseAt(v)[v] = std::numeric_limits<float>::quiet_NaN();
        break;
      case Damage::InfinitePhase:
        w.SubOscPhaseAt(0)[v] = std::numeric_limits<float>::infinity();
        w.SubOscPhaseAt(1)[(v + 1) % 4] = -std::numeric_limits<float>::infinity();
        break;
      case Damage::StaleDelta:
        for (int k = 0; k < MaxPartials; ++k) {
          const float dt = k % 3 == 0 ? 0.75f : k % 3 == 1 ? 0.5f + 0x1p-20f : 3.0f;
          w.SubOscDeltaAt(k)[(k + v) % 4] = dt;
          w.SubOscInvDeltaAt(k)[(k + v) % 4] = 1.0f / dt;
        }
        break;
      case Damage::WrapFirst:
      case Damage::WrapLast:
        // Half an increment before the wrap of the step it is to take.
        for (int n = 0; n < 4; ++n) {
          const float dt = w.SubOscDeltaAt(0)[n];
          w.SubOscPhaseAt(0)[n] = 1.0f - dt * (d == Damage::WrapFirst ? 0.5f : float(samples) - 0.5f);
        }
        break;
    }
  }
}

}  // namespace

// The oscillator step takes its corrections in one of two forms, marked or every partial's
// (chosen by the group's largest increment): both give the same bits, outputs, shaper states,
// phases and increments, at every width, packed or not, over ordinary states and damaged ones.
class SubOscTestForms : public LaneWidthTest {};

TEST_P(SubOscTestForms, BothCorrectionFormsGiveTheSameBits) {
  const int width = GetParam();
  struct Case {
    int note, partials;
    float pw, sigma1, sigma2, state;
    Damage damage;
    int samples;
  } cases[] = {
      {24, 8, 1.0f, 1.0f, -0.5f, 0.0f, Damage::None, 2000},
      {84, 16, 0.6f, 1.0f, -0.5f, 0.0f, Damage::None, 2000},
      {110, 5, 1.7f, 1.0f, 0.5f, 0.0f, Damage::None, 1000},
      {60, 16, 1.0f, 1.0f, 0.0f, 0.0f, Damage::None, 1000},    // saw only
      {72, 7, 0.4f, 0.0f, -1.0f, 0.0f, Damage::None, 1000},    // second sum only
      {96, 16, 0.7f, -0.0f, -0.0f, -0.0f, Damage::None, 500},  // -0 sums and state
      {96, 16, 1.0f, -0.0f, 0.0f, -0.0f, Damage::None, 500},
      {48, 16, 0.3f, 1.0f, -0.5f, 0.0f, Damage::NaNPhase, 500},
      {90, 16, 0.3f, 1.0f, -0.5f, 0.0f, Damage::InfinitePhase, 500},
      {36, 16, 0.5f, 1.0f, -0.5f, 0.0f, Damage::StaleDelta, 500},
      {0, 4, 0.5f, 1.0f, -0.5f, 0.0f, Damage::WrapFirst, 64},
      {0, 4, 0.5f, 1.0f, -0.5f, 0.0f, Damage::WrapLast, 64},
  };
  ASSERT_EQ(width, ChooseLanes(width));
  for (const Case& c : cases) {
    auto marked = F::Make(), every = F::Make();
    F* both[2] = {marked.get(), every.get()};
    for (F* f : both) {
      StartGroup(*f, c.note, c.partials, c.pw, c.sigma1, c.sigma2, c.state);
      Calculate(*f);
      Harm(*f, c.damage, c.samples);
    }
    TOscPlan plan;
    XPatchWork* list[2][4];
    int mismatches = 0;
    for (int i = 0; i < c.samples && mismatches == 0; ++i) {
      for (int s = 0; s < 2; ++s) {
        F& f = *both[s];
        if (i > 0 && i % 8 == 0 && c.damage != Damage::StaleDelta) Calculate(f);
        for (int v = 0; v < 4; ++v) {
          // The choice, made otherwise by the control step: marked below any increment, every
          // partial's above any.
          f.voice(v).SubOscWrapRate = s == 0 ? -1.0f : std::numeric_limits<float>::infinity();
          if (std::signbit(c.state)) Fill(f.voice(v).SubOscShapeState, c.state);
          list[s][v] = &f.voice(3 - v);
        }
        // The group's rows in one piece (the plan) and voice by voice, in turn.
        if (i % 2 == 0) {
          SubOscPlanSteps(plan, &f.voice(0), list[s], 4);
          SubOscProcessPlanned(plan);
        } else {
          SubOscProcessVoices(list[s], 4);
        }
      }
      for (int v = 0; v < 4; ++v) {
        const ::testing::AssertionResult same = SameOscState(marked->voice(v), every->voice(v));
        if (!same) {
          ADD_FAILURE() << "note " << c.note << " damage " << int(c.damage) << " sample " << i << " voice "
                        << v << ": marked against every partial's, " << same.message();
          ++mismatches;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, SubOscTestForms, ::testing::Values(4, 8, 16), LaneWidthName);

// The control step records each voice's wrap rate, the sum of its sounding lanes' largest
// increments: a lane without partials adds nothing however high it plays, and one partial more
// adds its increment. At four lanes and two voices to a register alike.
TEST(SubOscTest, CalculateRecordsTheWrapRateOfTheSoundingLanes) {
  auto f = F::Make();
  StartGroup(*f, 60, 3, 1.0f, 1.0f, 0.0f, 0.0f);
  // Lanes 0 and 2 with three partials, lane 1 an octave up with one; lane 3, three octaves up,
  // first without any, then with one.
  f->patch.SubOscSemitone = {{0.0f, 12.0f, -12.0f, 36.0f}};
  for (const int lane3 : {0, 1}) {
    for (int k = 0; k < MaxPartials; ++k) {
      f->patch.SubOscPartial[k][1] = std::bit_cast<float>(k < 1 ? LaneTrue : 0u);
      f->patch.SubOscPartial[k][3] = std::bit_cast<float>(k < lane3 ? LaneTrue : 0u);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (int v = 0; v < 2; ++v) {
        XPatchWork& w = f->voice(v);
        SubOscPitch(w);
        w.SubOscWrapRate = -1.0f;
      }
      if (pass == 0) {
        SubOscCalculate(f->voice(0), Splat(f->voice(0).PitchMod));
        SubOscCalculate(f->voice(1), Splat(f->voice(1).PitchMod));
      } else {
        SubOscCalculatePair(f->voice(0), f->voice(1));
      }
      for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(testing::Message()
                     << "lane 3 with " << lane3 << " partials, pass " << pass << " voice " << v);
        const XPatchWork& w = f->voice(v);
        const auto largest = [&](int lane, int partials) {
          float top = 0.0f;
          for (int k = 0; k < partials; ++k) top = std::max(top, w.SubOscDeltaAt(k)[lane]);
          return top;
        };
        EXPECT_GT(largest(1, 1), largest(0, 3));
        // Lane 3's first partial alone runs faster than the other three lanes together.
        EXPECT_GT(w.SubOscDeltaAt(0)[3], largest(0, 3) + largest(1, 1) + largest(2, 3));
        EXPECT_FLOAT_EQ(w.SubOscWrapRate, largest(0, 3) + largest(1, 1) + largest(2, 3) + largest(3, lane3));
      }
    }
  }
}
