// Envelopes: stage timing, curve values, stage hand-over, sustain by repetition, release and the
// voice state, plain, legato and declick starts, rate modulation, steps out of range and values
// that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/EnvUnit.h"
#include "engine/LfoUnit.h"
#include "engine/ModMatrixUnit.h"
#include "engine/RenderUnit.h"
#include "tests/support/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::engine;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

double CurveEntry(int curve, int i) {
  const double x = i / 8192.0;
  if (i >= 8192 && curve <= 20) return 1.0;
  if (curve == 0) return x;
  if (i == 0) return 0.0;
  if (curve <= 10) return 1 - (std::exp(curve * (1 - x)) - 1) / (std::exp(curve) - 1);
  if (curve <= 20) return (std::exp((curve - 10) * x) - 1) / (std::exp(curve - 10) - 1);
  return std::tanh(4.0 * i / 8192);
}

class EnvTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;

  void Tick() {
    EnvCalculateRate(w, Splat(1.0f), Load(p.ControlDelta1));
    EnvCalculate(w);
  }
};

TEST_F(EnvTest, StageLastsUntilItsPhasePassesOne) {
  // Lane 0: 0.01 s; lane 1: time 0; lane 2: exactly one control period; lane 3: 1 ms.
  const float times[] = {0.01f, 0.0f, ControlPeriod, 0.001f};
  for (int n = 0; n < 4; ++n) p.EnvRate[0][n] = 1.0f / std::fmax(times[n], 0.0001f);
  EnvStart(w);
  EnvCalculateRate(w, Splat(1.0f), Load(p.ControlDelta1));
  EXPECT_NEAR(w.EnvDelta[0], 0.018141, 1e-6);
  EXPECT_EQ(w.EnvDelta[1], 1.0f);
  EXPECT_NEAR(w.EnvDelta[2], 1.0f, 1e-7);
  int ended[4] = {0, 0, 0, 0};
  for (int tick = 1; tick <= 60; ++tick) {
    Tick();
    for (int n = 0; n < 4; ++n) {
      if (!ended[n] && w.EnvStage[n] == 16) ended[n] = tick;
    }
  }
  EXPECT_EQ(ended[0], 56);
  EXPECT_EQ(ended[1], 2);
  EXPECT_EQ(ended[2], 2);
  EXPECT_EQ(ended[3], 6);  // 1 ms = 5.5 control periods
}

TEST_F(EnvTest, TwoTickLinearStageHandsOverFromItsLastOutput) {
  e->SetStage(0, 0.0f, 1.0f, 0, 1);
  e->SetStage(1, 1.0f, 0.5f, 0, 1);
  EnvStart(w);
  Tick();
  for (int n = 0; n < 4; ++n) EXPECT_EQ(w.EnvOutput[n], 0.0f);  // every curve starts at 0
  EXPECT_EQ(w.EnvPhase[0], 1.0f);                               // exactly 1.0 stays in the stage
  EXPECT_EQ(w.EnvStage[0], 0u);
  Tick();
  EXPECT_FLOAT_EQ(w.EnvOutput[0], 0.99987793f);  // entry 8191 of Linear: 8191/8192
  EXPECT_EQ(w.EnvStage[0], 16u);
  EXPECT_EQ(w.EnvPhase[0], 0.0f);
  EXPECT_FLOAT_EQ(w.EnvStart[0], 0.99987793f);
  EXPECT_FLOAT_EQ(w.EnvSpan[0], 0.5f - 0.99987793f);
  EXPECT_EQ(w.EnvStageRate[0], 1.0f);
  Tick();
  EXPECT_FLOAT_EQ(w.EnvOutput[0], 0.99987793f);  // continuous: no jump to a stage level
}

TEST_F(EnvTest, CurvesReadAtTheStagePhase) {
  for (int curve = 0; curve < EnvCurveCount; ++curve) {
    for (float ph : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
      Fill(w.EnvCurvePtr, EnvCurveTable[curve]);
      Fill(w.EnvPhase, ph);
      Fill(w.EnvDelta, 0.0f);
      Fill(w.EnvSpan, 2.0f);
      Fill(w.EnvStart, -0.5f);
      EnvCalculate(w);
      const float x = ph * 8191.0f;
      const double c = Interpolated([&](int i) { return CurveEntry(curve, i); }, x);
      EXPECT_NEAR(w.EnvOutput[0], c * 2 - 0.5, 4e-6) << "curve " << curve << " phase " << ph;
    }
  }
}

TEST_F(EnvTest, StepZeroRepeatsTowardsTheLevel) {
  e->SetStage(2, 0.0f, 0.5f, 0, 0);
  Fill(w.EnvStage, 32u);
  Fill(w.EnvCurvePtr, EnvCurveTable[0]);
  Fill(w.EnvStageRate, p.EnvRate[2][0]);
  Fill(w.EnvStart, 1.0f);
  Fill(w.EnvSpan, -0.5f);
  double level = 1.0;
  for (int rep = 0; rep < 20; ++rep) {
    Tick();
    Tick();
    level += (0.5 - level) * 8191 / 8192;
    EXPECT_NEAR(w.EnvStart[0], level, 1e-6) << rep;
    EXPECT_EQ(w.EnvStage[0], 32u);
  }
  EXPECT_NEAR(w.EnvOutput[0], 0.5f, 1e-6);
}

TEST_F(EnvTest, NegativeTimeHoldsTheOutput) {
  e->SetStage(1, -1.0f, 0.0f, 0, 1);
  EXPECT_EQ(p.EnvRate[1][0], 0.0f);
  Fill(w.EnvStage, 16u);
  Fill(w.EnvCurvePtr, EnvCurveTable[0]);
  Fill(w.EnvStart, 0.7f);
  Fill(w.EnvSpan, -0.7f);
  for (int t = 0; t < 100; ++t) Tick();
  EXPECT_EQ(w.EnvOutput[0], 0.7f);
  EXPECT_EQ(w.EnvStage[0], 16u);
  EnvRelease(w);  // a release still moves it on
  EXPECT_EQ(w.EnvStage[0], 64u);
}

TEST_F(EnvTest, ReleaseFromAnyStageAndTheVoiceState) {
  e->SetStage(0, 0.01f, 1.0f, 0, 1);
  e->SetStage(4, 0.0f, 0.0f, 0, 1);
  EnvStart(w);
  for (int t = 0; t < 20; ++t) Tick();
  const float during = w.EnvOutput[0];
  ASSERT_GT(during, 0.2f);
  EXPECT_LT(w.EnvStage[3], StageRelease);  // held
  EnvRelease(w);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.EnvStage[n], StageRelease);
    EXPECT_EQ(w.EnvStart[n], during);  // from the attack's present output
    EXPECT_EQ(w.EnvSpan[n], -during);
    EXPECT_EQ(w.EnvPhase[n], 0.0f);
    EXPECT_EQ(w.EnvCurvePtr[n], p.EnvCurves[4][n]);
    EXPECT_EQ(w.EnvStageRate[n], p.EnvRate[4][n]);
  }
  Tick();
  EnvRelease(w);  // a second release starts again from the present output
  EXPECT_EQ(w.EnvStart[0], w.EnvOutput[0]);
  EXPECT_FALSE(VoiceIsFree(w));
  Tick();
  Tick();
  EXPECT_EQ(w.EnvStage[3], StageFree);  // the step out of stage 4 frees the voice
  EXPECT_TRUE(VoiceIsFree(w));
  EXPECT_LT(w.EnvOutput[3], 1e-3f);
}

TEST_F(EnvTest, LegatoAndDeclickStarts) {
  w.EnvOutput = {{0.4f, 0.5f, 0.6f, 0.7f}};
  Fill(w.EnvStage, 32u);
  Fill(w.EnvPhase, 0.3f);
  Fill(w.EnvStart, 0.9f);
  Fill(w.EnvDelta, 0.125f);
  // Legato: only the lane with the retrigger flag keeps running.
  p.EnvRetrigger = {{0, 0, 0, LaneTrue}};
  w.LegatoMask = LaneTrue;
  EnvStart(w);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(w.EnvStage[n], 0u);
    EXPECT_EQ(w.EnvOutput[n], 0.0f);
    EXPECT_EQ(w.EnvStart[n], 0.0f);
    EXPECT_EQ(w.EnvPhase[n], 0.0f);
    EXPECT_EQ(w.EnvSpan[n], 1.0f);
    EXPECT_EQ(w.EnvStageRate[n], p.EnvRate[0][n]);
  }
  EXPECT_EQ(w.EnvStage[3], 32u);
  EXPECT_EQ(w.EnvOutput[3], 0.7f);
  EXPECT_EQ(w.EnvPhase[3], 0.3f);
  EXPECT_EQ(w.EnvDelta[0], 0.125f);  // not touched by a start
  // Not legato: the retrigger flag does not matter.
  w.LegatoMask = 0;
  EnvStart(w);
  EXPECT_EQ(w.EnvStage[3], 0u);
  EXPECT_EQ(w.EnvOutput[3], 0.0f);

  // Declick: lanes with the flag start from their present output.
  w.EnvOutput = {{0.4f, 0.5f, 0.6f, 0.7f}};
  p.EnvDeclick = {{LaneTrue, 0, 0, LaneTrue}};
  EnvStartDeclick(w);
  const float start[] = {0.4f, 0.0f, 0.0f, 0.7f};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.EnvStart[n], start[n]);
    EXPECT_EQ(w.EnvOutput[n], start[n]);
    EXPECT_EQ(w.EnvSpan[n], 1.0f - start[n]);
    EXPECT_EQ(w.EnvStage[n], 0u);
  }
  // The legato test applies to the declick start as well.
  w.LegatoMask = LaneTrue;
  Fill(w.EnvStage, 16u);
  EnvStartDeclick(w);
  EXPECT_EQ(w.EnvStage[3], 16u);
  EXPECT_EQ(w.EnvStage[0], 0u);
}

TEST_F(EnvTest, RateModulationAddsStagesPerMillisecondAndBouncesAtZero) {
  Fill(w.EnvCurvePtr, EnvCurveTable[0]);
  Fill(w.EnvPhase, 0.1f);
  Fill(w.EnvDelta, 0.01f);
  const float perTick = 1000.0f * ControlPeriod;  // ControlDeltaMod
  w.EnvRateMod = {{-0.3f / perTick, 0.001f, 0.0f, NaN}};
  EnvCalculate(w);
  EXPECT_NEAR(w.EnvPhase[0], 0.19, 1e-6);                  // |0.1 + 0.01 - 0.3|
  EXPECT_NEAR(w.EnvPhase[1], 0.11 + ControlPeriod, 1e-6);  // one stage per second more
  EXPECT_NEAR(w.EnvPhase[2], 0.11, 1e-6);
  EXPECT_EQ(w.EnvPhase[3], 0.0f);  // not a number: the stage ends
  EXPECT_EQ(w.EnvStage[3], 16u);
}

TEST_F(EnvTest, StepsOutsideTheSixStagesStopAtTheEnds) {
  Fill(w.EnvCurvePtr, EnvCurveTable[0]);
  Fill(w.EnvDelta, 2.0f);
  Fill(p.EnvStep[2], uint32_t(7 * 16));    // 2 + 7
  Fill(p.EnvStep[1], uint32_t(-9 * 16));   // 1 - 9
  Fill(p.EnvStep[5], uint32_t(100 * 16));  // 5 + 100
  w.EnvStage = {{32, 16, 80, 0x7FFFFFF0u}};
  EnvCalculate(w);
  EXPECT_EQ(w.EnvStage[0], 80u);
  EXPECT_EQ(w.EnvStage[1], 0u);
  EXPECT_EQ(w.EnvStage[2], 80u);
  EXPECT_EQ(w.EnvStage[3], 80u);  // a stage value past 5 reads stage 5
  // A step that is not a multiple of 16 still lands on a stage.
  Fill(p.EnvStep[0], 20u);
  Fill(w.EnvStage, 0u);
  Fill(w.EnvPhase, 0.0f);
  EnvCalculate(w);
  EXPECT_EQ(w.EnvStage[0], 16u);
}

TEST_F(EnvTest, ModWheelAndPressureOutputs) {
  e->ControlValue(1, 0.5f);
  e->ControlValue(129, 2.0f);
  Fill(w.EnvCurvePtr, EnvCurveTable[0]);
  Fill(w.EnvStart, 0.75f);
  EnvCalculate(w);
  EXPECT_EQ(w.EnvOutputMW[2], 0.375f);
  EXPECT_EQ(w.EnvOutputPressure[2], 1.5f);
}

TEST_F(EnvTest, ResetClearsOnlyLanesThatAreNotFinite) {
  // A level that is not a number would keep the output at NaN through every later stage.
  w.EnvStart = {{NaN, 0.5f, 0.25f, 0.125f}};
  w.EnvSpan = {{0.1f, 0.2f, std::numeric_limits<float>::infinity(), 0.4f}};
  w.EnvOutput = {{NaN, 0.6f, 0.7f, 0.8f}};
  w.EnvPhase = {{0.5f, 0.5f, 0.5f, 0.5f}};
  EnvResetNonFinite(w);
  EXPECT_EQ(w.EnvStart[0], 0.0f);
  EXPECT_EQ(w.EnvOutput[0], 0.0f);
  EXPECT_EQ(w.EnvSpan[2], 0.0f);
  EXPECT_EQ(w.EnvPhase[2], 0.0f);
  EXPECT_EQ(w.EnvStart[1], 0.5f);
  EXPECT_EQ(w.EnvOutput[3], 0.8f);
  EXPECT_EQ(w.EnvPhase[3], 0.5f);
}

TEST_F(EnvTest, TheBlockCheckResetsSoundingVoicesOnly) {
  XPatchWork freeVoice = w;
  p.PatchWorks[0] = &w;
  p.PatchWorks[1] = &freeVoice;
  e->sw.ActiveVoices = 2;
  w.EnvStage = {{0, 0, 0, 16}};
  freeVoice.EnvStage = {{0, 0, 0, StageFree}};
  for (XPatchWork* v : {&w, &freeVoice}) {
    v->EnvStart[1] = NaN;
    v->LfoSmoothState[2] = NaN;
    v->PitchMod = NaN;
    v->ModDestPtr[0] = &v->PitchMod;
  }
  ResetNonFiniteStates(e->sw);
  EXPECT_EQ(w.EnvStart[1], 0.0f);
  EXPECT_EQ(w.LfoSmoothState[2], 0.0f);
  EXPECT_EQ(w.PitchMod, 0.0f);
  EXPECT_TRUE(std::isnan(freeVoice.EnvStart[1]));  // a free voice is started afresh anyway
}

}  // namespace
