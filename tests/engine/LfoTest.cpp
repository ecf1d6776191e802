// LFOs: rates free and clocked, every shape family read at the 8191-step position, quantize,
// the random sample-and-hold, clamp and offset, the smoother, the fade-in, the note start, the
// patch-wide phase, and values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/LfoUnit.h"
#include "engine/RenderUnit.h"
#include "tests/support/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::engine;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

double ShapeEntry(int shape, int i) {
  const double x = i / 8192.0;
  const auto curve = [&](int k, bool exp) {
    if (i == 0) return 0.0;
    if (i >= 8192) return 1.0;
    return exp ? (std::exp(k * x) - 1) / (std::exp(k) - 1)
               : 1 - (std::exp(k * (1 - x)) - 1) / (std::exp(k) - 1);
  };
  if (shape == 0) return (i == 4096 || i == 8192) ? 0.0 : std::sin(2 * std::numbers::pi * x);
  if (shape == 1) return i >= 8192 ? 1.0 : 2 * x - 1;
  if (shape == 2) return i < 4096 ? 1.0 : -1.0;
  if (shape == 3) return i < 4096 ? 4 * x - 1 : -(4 * ((i - 4096) / 8192.0) - 1);
  if (shape <= 13) return curve(shape - 3, false);
  if (shape <= 23) return curve(shape - 13, true);
  return std::tanh(4.0 * i / 8192);
}

// The LFO value at voice phase p, worked out from the shape formula: position |p| x 8191 in
// single precision, index masked with the quantize bits, fraction from the unmasked position.
double Expected(int shape, float p, uint32_t quantize = 8191) {
  const float x = std::fabs(p) * 8191.0f;
  const int i = int(x);
  const double f = double(x) - i;
  const int m = int(uint32_t(i) & quantize);
  return ShapeEntry(shape, m) - (ShapeEntry(shape, m) - ShapeEntry(shape, m + 1)) * f;
}

class LfoTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;

  // One tick at the given voice phases without phase step, fade complete, no smoothing.
  V4 TickAt(QSingle phase) {
    w.LfoPhase = phase;
    Fill(w.LfoDelta, 0.0f);
    Fill(w.LfoFade, 1.0f);
    LfoCalculate(w);
    return Load(w.LfoOutput);
  }
};

TEST_F(LfoTest, RateFreeAndClocked) {
  // Lane 0: 1 Hz free; lane 1: clocked, one cycle per 1/4 bar (LfoTime 4) at 120 BPM = 2 Hz;
  // lane 2: clocked with LfoTime 0; lane 3: 10 Hz free, the tempo does not matter.
  p.LfoTime = {{1.0f, 4.0f, 0.0f, 10.0f}};
  p.LfoClocked = {{0, LaneTrue, LaneTrue, 0}};
  LfoCalculateRate(w, Splat(0.5f), Load(p.ControlDelta1));
  EXPECT_NEAR(w.LfoDelta[0], 0.000181406, 1e-9);
  EXPECT_NEAR(w.LfoDelta[1], 2.0 * 8 / 44100, 1e-9);
  EXPECT_EQ(w.LfoDelta[2], 0.0f);
  EXPECT_NEAR(w.LfoDelta[3], 10.0 * 8 / 44100, 1e-8);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(p.PatchLfoDeltaPhase[n], w.LfoDelta[n]);

  // Rate modulation is not part of the increment; it enters the step as cycles per millisecond.
  Fill(w.LfoRateMod, 0.001f);  // +1 Hz
  Fill(w.LfoPhase, 0.25f);
  LfoCalculateRate(w, Splat(0.5f), Load(p.ControlDelta1));
  EXPECT_NEAR(p.PatchLfoDeltaPhase[0], 0.000181406, 1e-9);
  LfoCalculate(w);
  EXPECT_NEAR(w.LfoPhase[0], 0.25 + 2 * 0.000181406, 1e-7);
  EXPECT_NEAR(w.LfoPhase[1], 0.25 + 3 * 0.000181406, 1e-7);
}

TEST_F(LfoTest, CyclesPerSecondFreeAndClocked) {
  // One second and a bit (5600 ticks of 8 samples at 44100 Hz) at 120 BPM: 1 Hz free, one cycle
  // per 1/4 bar and per 1/8 bar clocked (2 and 4 Hz), 10 Hz free.
  p.LfoTime = {{1.0f, 4.0f, 8.0f, 10.0f}};
  p.LfoClocked = {{0, LaneTrue, LaneTrue, 0}};
  Fill(w.LfoPhase, 0.0f);
  int wraps[4] = {};
  for (int tick = 0; tick < 5600; ++tick) {
    const QSingle before = w.LfoPhase;
    LfoCalculateRate(w, Splat(TempoBarsPerSecond(120.0f)), Load(p.ControlDelta1));
    LfoCalculate(w);
    for (int n = 0; n < 4; ++n) wraps[n] += w.LfoPhase[n] < before[n];
  }
  EXPECT_EQ(wraps[0], 1);
  EXPECT_EQ(wraps[1], 2);
  EXPECT_EQ(wraps[2], 4);
  EXPECT_EQ(wraps[3], 10);
}

TEST_F(LfoTest, ShapesReadAtEightThousandOneHundredNinetyOneSteps) {
  const float phases[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.6f, 0.75f, 0.99f, 0.9999f};
  for (int shape = 0; shape < LfoShapeCount; ++shape) {
    Fill(p.LfoTable, LfoShapeTable[shape]);
    for (float ph : phases) {
      V4 out = TickAt({{ph, -ph, ph, ph}});
      EXPECT_NEAR(Lane(out, 0), Expected(shape, ph), 2e-6) << "shape " << shape << " phase " << ph;
      // A phase running backwards reads the waveform at its absolute value.
      EXPECT_NEAR(Lane(out, 1), Expected(shape, ph), 2e-6) << "shape " << shape << " phase " << -ph;
    }
  }
  // Spot values: the saw at phase 0.5 sits one half-step below 0 (position 4095.5), the sine at
  // 0.25 just short of its peak, the square's sign change at 4096.
  Fill(p.LfoTable, LfoShapeTable[1]);
  EXPECT_NEAR(Lane(TickAt({{0.5f, 0, 0, 0}}), 0), 2 * 4095.5 / 8192 - 1, 1e-7);
  Fill(p.LfoTable, LfoShapeTable[2]);
  V4 sq = TickAt({{0.5f, 0.5001f, 0.4f, 0.6f}});
  EXPECT_EQ(Lane(sq, 2), 1.0f);
  EXPECT_EQ(Lane(sq, 3), -1.0f);
}

TEST_F(LfoTest, PhaseStepWrapsAndTruncatesTowardZero) {
  w.LfoPhase = {{0.9f, 0.98f, -0.98f, 0.5f}};
  w.LfoDelta = {{0.05f, 0.05f, -0.05f, 2.25f}};
  Fill(w.LfoRandomValue, 0.125f);
  e->sw.NoiseGenerator = {{0.1f, 0.2f, 0.3f, 0.4f}};
  LfoCalculate(w);
  EXPECT_NEAR(w.LfoPhase[0], 0.95, 1e-6);
  EXPECT_NEAR(w.LfoPhase[1], 0.03, 1e-6);
  EXPECT_NEAR(w.LfoPhase[2], -0.03, 1e-6);  // stays in (-1, 0]
  EXPECT_NEAR(w.LfoPhase[3], 0.75, 1e-6);
  // The random value is renewed from this sample's noise only where the phase wrapped forwards.
  EXPECT_EQ(w.LfoRandomValue[0], 0.125f);
  EXPECT_EQ(w.LfoRandomValue[1], e->sw.NoiseGenerator[1]);
  EXPECT_EQ(w.LfoRandomValue[2], 0.125f);
  EXPECT_EQ(w.LfoRandomValue[3], e->sw.NoiseGenerator[3]);
}

TEST_F(LfoTest, RandomPartHoldsUntilThePhaseWraps) {
  Fill(p.LfoLevel, 0.0f);
  Fill(p.LfoRandom, 1.0f);
  Fill(w.LfoFade, 1.0f);
  Fill(w.LfoRandomValue, 0.25f);
  Fill(w.LfoPhase, 0.0f);
  Fill(w.LfoDelta, 0.3f);
  const float noise[] = {-0.375f, 0.0625f};
  int renewals = 0;
  float held = 0.25f;
  for (int tick = 0; tick < 8; ++tick) {
    Fill(e->sw.NoiseGenerator, noise[renewals % 2]);
    const bool wraps = w.LfoPhase[0] + 0.3f >= 1.0f;
    LfoCalculate(w);
    if (wraps) held = noise[renewals++ % 2];
    EXPECT_EQ(w.LfoOutput[0], held) << tick;
  }
  EXPECT_EQ(renewals, 2);  // phases 0.3, 0.6, 0.9, 0.2, 0.5, 0.8, 0.1, 0.4
}

TEST_F(LfoTest, QuantizeKeepsTheInStepSlope) {
  Fill(p.LfoQuantize, 7168u);  // top three bits of the 13-bit index
  for (float ph : {0.05f, 0.3f, 0.3001f, 0.62f, 0.99f}) {
    EXPECT_NEAR(Lane(TickAt({{ph, 0, 0, 0}}), 0), Expected(0, ph, 7168), 2e-6) << ph;
  }
  // Bits above the 13-bit index cannot lift the index out of the table.
  Fill(p.LfoQuantize, 0xFFFFFFFFu);
  EXPECT_NEAR(Lane(TickAt({{0.999f, 0, 0, 0}}), 0), Expected(0, 0.999f), 2e-6);
}

TEST_F(LfoTest, ClampThenOffset) {
  p.LfoMin = {{0.0f, -0.5f, 0.3f, -8.0f}};
  p.LfoMax = {{8.0f, 0.5f, 0.1f, 8.0f}};
  p.LfoOffset = {{0.25f, 0.0f, 0.0f, -1.0f}};
  p.LfoLevel = {{1.0f, 1.0f, 1.0f, 2.0f}};
  Fill(p.LfoTable, LfoShapeTable[2]);  // square: +1 then -1
  V4 lo = TickAt({{0.75f, 0.75f, 0.75f, 0.75f}});
  EXPECT_EQ(Lane(lo, 0), 0.25f);  // -1 cut to 0, then the offset
  EXPECT_EQ(Lane(lo, 1), -0.5f);
  EXPECT_EQ(Lane(lo, 2), 0.1f);  // min above max: the max wins
  EXPECT_EQ(Lane(lo, 3), -3.0f);
  V4 hi = TickAt({{0.25f, 0.25f, 0.25f, 0.25f}});
  EXPECT_EQ(Lane(hi, 0), 1.25f);
  EXPECT_EQ(Lane(hi, 1), 0.5f);
  EXPECT_EQ(Lane(hi, 2), 0.1f);
  EXPECT_EQ(Lane(hi, 3), 1.0f);
}

TEST_F(LfoTest, SmootherIsAUnityGainOnePole) {
  Fill(p.LfoTable, LfoShapeTable[2]);
  p.LfoSmooth = {{0.0f, 0.5f, 1.0f, 0.75f}};
  Fill(w.LfoFade, 1.0f);
  Fill(w.LfoPhase, 0.1f);
  Fill(w.LfoDelta, 0.0f);
  const double expect[][4] = {{1, 0.5, 0, 0.25}, {1, 0.75, 0, 0.4375}, {1, 0.875, 0, 0.578125}};
  for (auto& row : expect) {
    LfoCalculate(w);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(w.LfoOutput[n], row[n], 1e-6) << n;
  }
  EXPECT_EQ(w.LfoSmoothState[1], 1.75f);  // the unnormalised sum
  EXPECT_EQ(w.LfoSmoothState[2], 3.0f);
}

TEST_F(LfoTest, SmootherCoefficientOutsideZeroToOneIsHeld) {
  // Above 1 the sum would double every tick and overflow; held at 1 it creeps and the output
  // stays 0. NaN reads as 0 (no smoothing).
  Fill(p.LfoTable, LfoShapeTable[2]);
  p.LfoSmooth = {{2.0f, -3.0f, NaN, Inf}};
  Fill(w.LfoPhase, 0.1f);
  Fill(w.LfoDelta, 0.0f);
  Fill(w.LfoFade, 1.0f);
  for (int t = 0; t < 300; ++t) LfoCalculate(w);
  EXPECT_EQ(w.LfoOutput[0], 0.0f);
  EXPECT_EQ(w.LfoSmoothState[0], 300.0f);
  EXPECT_EQ(w.LfoOutput[1], 1.0f);
  EXPECT_EQ(w.LfoOutput[2], 1.0f);
  EXPECT_EQ(w.LfoOutput[3], 0.0f);
}

TEST_F(LfoTest, FadeInGrowsLinearly) {
  Fill(p.LfoTable, LfoShapeTable[2]);
  p.LfoFadeIn = {{1.0f, 0.0f, ControlPeriod, -1.0f}};
  Fill(w.LfoPhase, 0.1f);
  Fill(p.LfoStartPhase, LaneTrue);
  LfoStart(w);
  Fill(w.LfoDelta, 0.0f);
  EXPECT_NEAR(w.LfoFadeDelta[0], 1 / 5512.5, 1e-9);
  LfoCalculate(w);
  EXPECT_NEAR(w.LfoOutput[0], 1 / 5512.5, 1e-9);  // about 1/5512 of full scale on the first tick
  for (int n = 1; n < 4; ++n) EXPECT_EQ(w.LfoOutput[n], 1.0f) << n;  // at most one period: at once
  for (int t = 1; t < 2756; ++t) LfoCalculate(w);
  EXPECT_NEAR(w.LfoOutput[0], 2756 / 5512.5, 1e-3);
  for (int t = 2756; t < 5500; ++t) LfoCalculate(w);
  EXPECT_LT(w.LfoOutput[0], 1.0f);
  for (int t = 5500; t < 5530; ++t) LfoCalculate(w);
  EXPECT_EQ(w.LfoOutput[0], 1.0f);
  EXPECT_EQ(w.LfoFade[0], 1.0f);
}

TEST_F(LfoTest, NoteStartRestartsOrContinuesThePhase) {
  p.LfoStartPhase = {{0, LaneTrue, 0, LaneTrue}};
  w.LfoPhase = {{0.3f, 0.3f, -0.4f, 0.7f}};
  Fill(w.LfoSmoothState, 0.5f);
  Fill(w.LfoRandomValue, -0.25f);
  Fill(w.LfoDelta, 0.01f);
  Fill(w.LfoOutput, 0.9f);
  Fill(w.LfoFade, 0.9f);
  LfoStart(w);
  EXPECT_EQ(w.LfoPhase[0], 0.0f);
  EXPECT_EQ(w.LfoPhase[1], 0.3f);
  EXPECT_EQ(w.LfoPhase[2], 0.0f);
  EXPECT_EQ(w.LfoPhase[3], 0.7f);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.LfoOutput[n], 0.0f);
    EXPECT_EQ(w.LfoFade[n], 0.0f);
    EXPECT_EQ(w.LfoSmoothState[n], 0.5f);  // kept across the start
    EXPECT_EQ(w.LfoRandomValue[n], -0.25f);
    EXPECT_EQ(w.LfoDelta[n], 0.01f);
  }
  // A restarted sine starts at 0.
  Fill(w.LfoSmoothState, 0.0f);
  Fill(p.LfoFadeIn, 0.0f);
  LfoStart(w);
  LfoCalculate(w);
  EXPECT_EQ(w.LfoOutput[0], 0.0f);
}

TEST_F(LfoTest, ModWheelAndPressureOutputs) {
  e->ControlValue(1, 0.5f);
  e->ControlValue(129, 0.25f);
  Fill(p.LfoTable, LfoShapeTable[2]);
  TickAt({{0.1f, 0.6f, 0.1f, 0.6f}});
  EXPECT_EQ(w.LfoOutputMW[0], 0.5f);
  EXPECT_EQ(w.LfoOutputMW[1], -0.5f);
  EXPECT_EQ(w.LfoOutputPressure[0], 0.25f);
  EXPECT_EQ(w.LfoOutputPressure[1], -0.25f);
}

TEST_F(LfoTest, PatchWidePhaseStepsEveryControlPeriod) {
  Fill(p.PatchLfoDeltaPhase, 0.125f);
  p.PatchLfoDeltaPhase[3] = -0.375f;
  // The countdown starts at 0: the first sample steps, then every eighth.
  int steps = 0;
  for (int s = 0; s < 8 * 9; ++s) {
    const float before = p.PatchLfoPhase[0];
    PatchLfoCalculate(p);
    if (p.PatchLfoPhase[0] != before) {
      EXPECT_EQ(s % 8, 0) << s;
      ++steps;
    }
  }
  EXPECT_EQ(steps, 9);
  EXPECT_EQ(p.PatchLfoPhase[0], 0.125f);   // 9 x 0.125 = 1.125, whole cycles dropped
  EXPECT_EQ(p.PatchLfoPhase[3], -0.375f);  // 9 x -0.375 = -3.375, truncated toward zero
}

TEST_F(LfoTest, PatchWidePhaseIsSharedByAllVoices) {
  XPatchWork other = w;
  Fill(p.VoiceLfo, 0u);
  Fill(p.PatchLfoPhase, 0.2f);
  w.LfoPhase = {{0.1f, 0.2f, 0.3f, 0.4f}};
  other.LfoPhase = {{0.9f, 0.8f, 0.7f, 0.6f}};
  Fill(other.LfoRateMod, 0.05f);  // moves only the voice's own phase
  for (XPatchWork* v : {&w, &other}) {
    Fill(v->LfoFade, 1.0f);
    LfoCalculate(*v);
  }
  for (int n = 0; n < 4; ++n) {
    EXPECT_NEAR(w.LfoOutput[n], Expected(0, 0.2f), 2e-6);
    EXPECT_EQ(w.LfoOutput[n], other.LfoOutput[n]);
  }
  EXPECT_NE(w.LfoPhase[0], other.LfoPhase[0]);
}

TEST_F(LfoTest, PhasesThatAreNotFiniteComeBackToZero) {
  w.LfoRateMod = {{NaN, Inf, -Inf, 3e38f}};
  Fill(w.LfoFade, 1.0f);
  Fill(p.LfoQuantize, 0xFFFFFFFFu);
  LfoCalculate(w);
  for (int n = 0; n < 4; ++n) {
    EXPECT_TRUE(std::isfinite(w.LfoPhase[n])) << n;
    EXPECT_TRUE(std::isfinite(w.LfoOutput[n])) << n;
  }
  EXPECT_EQ(w.LfoPhase[0], 0.0f);
  EXPECT_EQ(w.LfoPhase[3], 0.0f);  // a huge whole number has no fraction
  // A patch-wide phase that is not a number reads entry 0.
  Fill(p.VoiceLfo, 0u);
  Fill(p.PatchLfoPhase, NaN);
  Fill(w.LfoRateMod, 0.0f);
  Fill(w.LfoSmoothState, 0.0f);
  LfoCalculate(w);
  EXPECT_EQ(w.LfoOutput[0], 0.0f);
  PatchLfoCalculate(p);
  EXPECT_EQ(p.PatchLfoPhase[0], 0.0f);
}

TEST_F(LfoTest, ResetClearsOnlyLanesThatAreNotFinite) {
  w.LfoSmoothState = {{NaN, 0.5f, Inf, 0.25f}};
  w.LfoOutput = {{0.1f, 0.2f, 0.3f, -Inf}};
  LfoResetNonFinite(w);
  EXPECT_EQ(w.LfoSmoothState[0], 0.0f);
  EXPECT_EQ(w.LfoSmoothState[1], 0.5f);
  EXPECT_EQ(w.LfoSmoothState[2], 0.0f);
  EXPECT_EQ(w.LfoSmoothState[3], 0.0f);
  EXPECT_EQ(w.LfoOutput[1], 0.2f);
  EXPECT_EQ(w.LfoOutput[3], 0.0f);
}

}  // namespace
