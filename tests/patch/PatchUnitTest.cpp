// Patch defaults, derived values, effect hooks and the sanitizing pass.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/CommonUnit.h"
#include "patch/PatchUnit.h"
#include "tests/support/PatchTestUtil.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

// The prepared default patch must already carry its derived fields: 128 maximum saws, partial
// masks, table pointers, envelope rates, control scaling and the FX hooks, each checked by exact
// equality.
TEST(PatchUnitTest, DefaultsPreparedDefaultPatchDerivesItsFields) {
  TestPatch t;
  XPatch& p = *t;
  EXPECT_EQ(p.SubOscMaxSuperSaws, 128);
  for (int k = 0; k < MaxPartials; ++k) {
    // Masks by bit pattern, whatever the lane type.
    const auto bits = [&](int lane) { return std::bit_cast<uint32_t>(p.SubOscPartial[k][lane]); };
    // Lanes 0 and 1 enable the first eight partials and lanes 2 and 3 only the first four; an
    // enabled partial holds LaneTrue's bit pattern and every other partial holds 0.
    EXPECT_EQ(bits(0), k < 8 ? LaneTrue : 0u) << k;
    EXPECT_EQ(bits(1), k < 8 ? LaneTrue : 0u) << k;
    EXPECT_EQ(bits(2), k < 4 ? LaneTrue : 0u) << k;
    EXPECT_EQ(bits(3), k < 4 ? LaneTrue : 0u) << k;
    EXPECT_EQ(p.SubOscSuperDetune[k][0], SuperDetuneTable[3][k]);
  }
  // Expected step for each envelope stage: stages 2 and 5 step 0, the other four step 16.
  const uint32_t steps[EnvStages] = {16, 16, 0, 16, 16, 0};
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(p.SubOscFixedOsc[lane], LaneTrue);
    EXPECT_EQ(p.SubOscFixedRange[lane], LaneTrue);
    EXPECT_EQ(p.FilterFixedRange[lane], 0u);
    EXPECT_EQ(p.SubOscBasePitch[lane], PitchTable[60]);
    EXPECT_EQ(p.FilterFeedbackTable[lane], TanhTableRef);
    EXPECT_EQ(p.FilterFeedbackSize[lane], 8192.0f);
    EXPECT_EQ(p.FilterFeedbackGain[lane], 2048.0f);
    EXPECT_EQ(p.LfoTable[lane], LfoShapeTable[0]);
    EXPECT_FLOAT_EQ(p.LfoTime[lane], 0.1f);
    for (int s = 0; s < EnvStages; ++s) {
      EXPECT_EQ(p.EnvStep[s][lane], steps[s]);
      EXPECT_EQ(p.EnvCurves[s][lane], EnvCurveTable[5]);
    }
    // The expected value is written as the same float division, because 1/0.001 in single
    // precision is not exactly 1000.
    EXPECT_EQ(p.EnvRate[0][lane], 1.0f / 0.001f);  // 999.99994 in single precision
    // 10000 is the same value that zero or very short times produce in DerivedEnvelopeRates.
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(p.EnvRate[s][lane], 10000.0f);
    EXPECT_EQ(p.EnvRate[5][lane], 0.0f);
  }
  EXPECT_EQ(p.ModMatrixCount, 0);
  EXPECT_EQ(p.MidiModMatrixCount, 0);
  for (bool on : p.ModSlotOn) EXPECT_FALSE(on);
  EXPECT_EQ(p.ControlScale[0], 1.0f / 127.0f);
  EXPECT_EQ(p.ControlScale[10], 1.0f / 64.0f);
  EXPECT_EQ(p.ControlOffset[128], -1.0f);
  EXPECT_EQ(p.ControlValue[7], 1.0f);
  EXPECT_EQ(p.FilterCutoff[2], 12543.853515625f);
  EXPECT_EQ(p.AuxDelayDry, 0.0f);
  EXPECT_EQ(p.DelayDry, 1.0f);
  // Both wet levels are 0: no effect although the delay object exists.
  EXPECT_NE(p.Delay, nullptr);
  EXPECT_EQ(p.FX1Ptr, nullptr);
  EXPECT_EQ(p.FX1Process, static_cast<FXProcessProc>(NoEffect));
}

TEST(PatchUnitTest, DefaultsInitPatchKeepsTheBookkeeping) {
  TestPatch t;
  XPatch& p = *t;
  p.Randomizer = {"Osc.Level=0/1"};
  p.PatchFile = "/x/y.qb";
  p.MaxVoice = 7;
  // The pointer is only stored and compared, never dereferenced.
  XPatchWork* voice = reinterpret_cast<XPatchWork*>(0x1000);
  p.PatchWorks[3] = voice;
  XDelay* delay = p.Delay;
  p.Volume = 0.9f;
  // With false, the parameters reset (Volume goes back to 0.5) while the randomizer list, file
  // path, MaxVoice, voice pointers, delay object and work pointer all survive; passing true also
  // empties the randomizer list.
  InitPatch(&p, false);
  EXPECT_EQ(p.Volume, 0.5f);
  EXPECT_EQ(p.Randomizer.Get().size(), 1u);
  EXPECT_EQ(p.PatchFile, "/x/y.qb");
  EXPECT_EQ(p.MaxVoice, 7);
  EXPECT_EQ(p.PatchWorks[3], voice);
  EXPECT_EQ(p.Delay, delay);
  EXPECT_EQ(p.SynthWork, t.Work);
  InitPatch(&p, true);
  EXPECT_TRUE(p.Randomizer.Get().empty());
  // The made-up voice pointer is cleared before TestPatch goes out of scope, as Play does with its
  // voices.
  p.PatchWorks[3] = nullptr;
}

// Base pitch is PitchTable at the truncated centre: 60.7 gives 60, -0.5 gives 0, 128 stays 128,
// and 500 is held at 128.
TEST(PatchUnitTest, DerivedBasePitchTruncatesTheCentreNote) {
  TestPatch t;
  XPatch& p = *t;
  p.SubOscCenter = {{60.7f, -0.5f, 128.0f, 500.0f}};
  CalculatePatch(&p);
  EXPECT_EQ(p.SubOscBasePitch[0], PitchTable[60]);
  EXPECT_EQ(p.SubOscBasePitch[1], PitchTable[0]);
  EXPECT_EQ(p.SubOscBasePitch[2], PitchTable[128]);
  EXPECT_EQ(p.SubOscBasePitch[3], PitchTable[128]);  // outside the table: its last note
}

// A clocked lane takes LfoTime as 1/rate, so 4 gives 0.25, while the unclocked lane keeps 4 as it
// is; a rate of 0 or the denormal 1e-45 gives 0 rather than infinity.
TEST(PatchUnitTest, DerivedLfoTimeFollowsTheClock) {
  TestPatch t;
  XPatch& p = *t;
  p.LfoRate = {{0.0f, 4.0f, 4.0f, 1e-45f}};
  p.LfoClocked = {{LaneTrue, 0, LaneTrue, LaneTrue}};
  CalculatePatch(&p);
  EXPECT_EQ(p.LfoTime[0], 0.0f);
  EXPECT_EQ(p.LfoTime[1], 4.0f);
  EXPECT_EQ(p.LfoTime[2], 0.25f);
  EXPECT_EQ(p.LfoTime[3], 0.0f);  // 1/denormal would be infinite
}

// The rate is 1/time, capped at 10000: times of 0, -0.0 and 0.00005 (which would be 20000) all
// give 10000, a negative time gives 0, 2 gives 0.5, and stage 5 stays 0 even at a time of 1.
TEST(PatchUnitTest, DerivedEnvelopeRates) {
  TestPatch t;
  XPatch& p = *t;
  p.EnvTime[0] = {{0.0f, 0.00005f, -1.0f, 2.0f}};
  p.EnvTime[1] = {{-0.0f, 0.5f, 0.0001f, 1e30f}};
  p.EnvTime[5] = {{1.0f, 1.0f, 1.0f, 1.0f}};
  CalculatePatch(&p);
  EXPECT_EQ(p.EnvRate[0][0], 10000.0f);
  EXPECT_EQ(p.EnvRate[0][1], 10000.0f);
  EXPECT_EQ(p.EnvRate[0][2], 0.0f);
  EXPECT_EQ(p.EnvRate[0][3], 0.5f);
  EXPECT_EQ(p.EnvRate[1][0], 10000.0f);  // -0.0 counts as 0
  EXPECT_EQ(p.EnvRate[1][1], 2.0f);
  EXPECT_EQ(p.EnvRate[1][2], 1.0f / 0.0001f);
  EXPECT_EQ(p.EnvRate[5][0], 0.0f);
}

TEST(PatchUnitTest, DerivedMatrixCountsAndSlotGates) {
  struct Case {
    int Row;
    int32_t Dest;
    int32_t Count;
  };
  // Each case sets one destination and expects both counts at four times its row: row 2 gives 8,
  // row 0 gives 0, row 3 with 65535 gives 12, and row 1 with -3 gives 4.
  const Case cases[] = {{2, 5, 8}, {0, 5, 0}, {3, 65535, 12}, {1, -3, 4}};
  for (const Case& c : cases) {
    TestPatch t;
    XPatch& p = *t;
    p.ModDest[c.Row][2] = c.Dest;
    p.MidiModDest[c.Row][0] = c.Dest;
    CalculatePatch(&p);
    EXPECT_EQ(p.ModMatrixCount, c.Count) << c.Row;
    EXPECT_EQ(p.MidiModMatrixCount, c.Count) << c.Row;
    EXPECT_TRUE(p.ModSlotOn[4 * c.Row]);
    EXPECT_FALSE(p.ModSlotOn[4 * c.Row + 2]);
  }
}

// At 48000 Hz with Oversample=1 the audio side runs at 96000 (delta 1/96000, filter delta 4/96000,
// scale 44100/96000), while the control deltas and the DC filter coefficients stay on the
// instance's own 48000.
TEST(PatchUnitTest, DerivedRatesFollowTheInstanceRateAndOversampling) {
  TestPatch t(48000.0f);
  XPatch& p = *t;
  p.Oversample = 1;
  UpdatePatchRates(&p);
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(p.AudioDelta1[lane], static_cast<float>(1.0 / 96000.0));
    EXPECT_EQ(p.ControlDelta1[lane], static_cast<float>(8.0 / 48000.0));
    EXPECT_EQ(p.ControlDeltaMod[lane], static_cast<float>(8000.0 / 48000.0));
    EXPECT_EQ(p.FilterDelta4[lane], static_cast<float>(4.0 / 96000.0));
    EXPECT_EQ(p.AudioSampleRate[lane], 96000.0f);
    EXPECT_EQ(p.AudioSampleScale[lane], static_cast<float>(44100.0 / 96000.0));
  }
  UpdateDCFilters(&p);
  EXPECT_EQ(p.DCFilter_[0], SampleRateScale(0.0001f, 48000.0f));
  EXPECT_EQ(p.FXDCFilter_[3], SampleRateScale(0.0001f, 48000.0f));
  // Another instance's rate does not leak into this one.
  TestPatch other(96000.0f);
  UpdatePatchRates(&p);
  EXPECT_EQ(p.ControlDelta1[0], static_cast<float>(8.0 / 48000.0));
}

// Zero, NaN, a negative rate and 1e9 all count as unusable, so the audio delta falls back to
// 1/44100.
TEST(PatchUnitTest, DerivedUnusableRateFallsBackTo44100) {
  for (float rate : {0.0f, NAN, -5.0f, 1e9f}) {
    TestPatch t;
    t.Work->RealSampleRate = {{rate, rate, rate, rate}};
    UpdatePatchRates(t.get());
    EXPECT_EQ(t->AudioDelta1[0], static_cast<float>(1.0 / 44100.0)) << rate;
  }
}

// The control period is one formula: the derived-values pass and the rate update give the same
// bits at every rate, an unusable one included.
TEST(PatchUnitTest, DerivedControlPeriodIsTheSameOnBothRoads) {
  // Eight samples at the rate, at 44.1 kHz where the rate is unusable.
  const struct {
    // The expected period is eight samples at the rate, for example 8/48000 = 0.000166666665.
    float rate, period;
  } cases[] = {{48000.0f, 0.000166666665f}, {44100.0f, 0.000181405892f}, {22050.0f, 0.000362811785f},
               {0.0f, 0.000181405892f},     {NAN, 0.000181405892f},      {-5.0f, 0.000181405892f},
               {1e9f, 0.000181405892f}};
  for (const auto& [rate, period] : cases) {
    TestPatch t;
    XPatchParams& p = t->Params();
    CalculatePatch(p, rate);
    // The first result is kept and the field zeroed, so the match proves UpdatePatchRates wrote
    // the value itself rather than leaving CalculatePatch's.
    const float derived = p.ControlDelta1[0];
    p.ControlDelta1[0] = 0.0f;
    UpdatePatchRates(p, rate);
    EXPECT_EQ(p.ControlDelta1[0], derived) << rate;
    EXPECT_EQ(derived, period) << rate;
  }
}

// Any nonzero aux wet, even 0.001, hooks the delay object and its Calculate and Process into FX1;
// a wet of 0 unhooks it to null and NoEffect.
TEST(PatchUnitTest, FXWetLevelSelectsTheDelay) {
  TestPatch t;
  XPatch& p = *t;
  p.AuxDelayWet = 0.001f;
  UpdateFX(&p);
  EXPECT_EQ(p.FX1Ptr, p.Delay);
  EXPECT_EQ(p.FX1Calculate, &XDelay::Calculate);
  EXPECT_EQ(p.FX1Process, &XDelay::Process);
  p.AuxDelayWet = 0.0f;
  UpdateFX(&p);
  EXPECT_EQ(p.FX1Ptr, nullptr);
  EXPECT_EQ(p.FX1Calculate, static_cast<FXCalculateProc>(NoEffect));
  // A recreated delay replaces the hooked one.
  p.DelayWet = 0.5f;
  UpdateDelay(&p, true);
  EXPECT_EQ(p.FX1Ptr, p.Delay);
}

// The sanitizing pass on values a damaged file can hold (envelope steps in file units).
TEST(PatchUnitTest, SanitizeBringsIndicesAndNumbersIntoRange) {
  // Starts from InitPatchParams defaults and writes damaged values lane by lane.
  XPatchParams p;
  InitPatchParams(p);
  p.SubOscSuperType = {{7, 0xFFFFFFFFu, 4, 2}};
  p.LfoShape = {{25, 100, 24, 0}};
  p.EnvCurve[1] = {{22, 0xFFFFFFFFu, 21, 0}};
  p.SubOscSuperSaws = {{-1, 17, 16, 0x7FFFFFFF}};
  p.SubOscCenter = {{-1.0f, -0.5f, 129.0f, 128.9f}};
  p.SubOscLevel = {{NAN, INFINITY, -1e30f, 0.3f}};
  p.EnvStep[0] = {{10, static_cast<uint32_t>(-1), 268435454u, 5}};
  p.EnvStep[4] = {{1, static_cast<uint32_t>(-4), static_cast<uint32_t>(-5), 0}};
  p.SubOscStartPhase = {{5, 0, 0xFFFFFFFFu, 0x80000000u}};
  p.ModSource[1] = {{-131, -130, 47, 65535}};
  p.ModDest[1] = {{76, -5, 75, 999}};
  p.VolumeModSource = -1000;
  p.Oversample = 9;
  p.PlayNote = 128;
  p.FilterType = {{99, 0, 0, 0}};
  p.DelayFeedbackL = NAN;
  p.FilterPole0 = {{1e6f, -1e6f, 6.0f, -6.0f}};
  p.FilterPole2 = {{NAN, 6.5f, -0.5f, 2.0f}};
  SanitizePatch(p);

  // Index fields past their tables clamp to the last entry (super type 4, LFO shape 24, envelope
  // curve 21), with 0xFFFFFFFF treated as too large; in-range values stay.
  EXPECT_EQ(p.SubOscSuperType[0], 4u);
  EXPECT_EQ(p.SubOscSuperType[1], 4u);
  EXPECT_EQ(p.SubOscSuperType[3], 2u);
  EXPECT_EQ(p.LfoShape[0], 24u);
  EXPECT_EQ(p.LfoShape[1], 24u);
  EXPECT_EQ(p.EnvCurve[1][0], 21u);
  EXPECT_EQ(p.EnvCurve[1][1], 21u);
  // Slider fields end inside the slider's extended range (saws 1..16, centre 0..127, level -8..8).
  EXPECT_EQ(p.SubOscSuperSaws[0], 1);
  EXPECT_EQ(p.SubOscSuperSaws[1], 16);
  EXPECT_EQ(p.SubOscSuperSaws[3], 16);
  EXPECT_EQ(p.SubOscCenter[0], 0.0f);
  EXPECT_EQ(p.SubOscCenter[1], 0.0f);
  EXPECT_EQ(p.SubOscCenter[2], 127.0f);
  EXPECT_EQ(p.SubOscCenter[3], 127.0f);
  // NaN and infinity both become 0, while the finite -1e30 clamps to -8.
  EXPECT_EQ(p.SubOscLevel[0], 0.0f);
  EXPECT_EQ(p.SubOscLevel[1], 0.0f);
  EXPECT_EQ(p.SubOscLevel[2], -8.0f);
  EXPECT_EQ(p.SubOscLevel[3], 0.3f);
  // Steps land on stages 0..5 (file units, from stage 0 and stage 4).
  EXPECT_EQ(p.EnvStep[0][0], 5u);
  EXPECT_EQ(p.EnvStep[0][1], 0u);
  EXPECT_EQ(p.EnvStep[0][2], 0u);  // 268435454 is -2
  EXPECT_EQ(p.EnvStep[0][3], 5u);
  EXPECT_EQ(p.EnvStep[4][0], 1u);
  EXPECT_EQ(static_cast<int32_t>(p.EnvStep[4][1]), -4);
  EXPECT_EQ(static_cast<int32_t>(p.EnvStep[4][2]), -4);
  // Any nonzero start phase becomes LaneTrue, and 0 stays 0.
  EXPECT_EQ(p.SubOscStartPhase[0], LaneTrue);
  EXPECT_EQ(p.SubOscStartPhase[1], 0u);
  EXPECT_EQ(p.SubOscStartPhase[3], LaneTrue);
  // -131 is out of range and becomes 0, while -130, 47 and 65535 are all kept.
  EXPECT_EQ(p.ModSource[1][0], 0);
  EXPECT_EQ(p.ModSource[1][1], -130);
  EXPECT_EQ(p.ModSource[1][2], 47);
  EXPECT_EQ(p.ModSource[1][3], 65535);
  // Unknown destinations resolve to the void: they stay.
  EXPECT_EQ(p.ModDest[1][0], 76);
  EXPECT_EQ(p.ModDest[1][3], 999);
  // VolumeModSource -1000 becomes 0, Oversample 9 becomes 1, PlayNote 128 becomes -1, and the NaN
  // feedback becomes 0.
  EXPECT_EQ(p.VolumeModSource, 0);
  EXPECT_EQ(p.Oversample, 1u);
  EXPECT_EQ(p.PlayNote, -1);
  EXPECT_EQ(p.FilterType[0], 99u);  // the engine never reads it
  EXPECT_EQ(p.DelayFeedbackL, 0.0f);
  // Pole weights: what the filter type combo can write (-6..6), however large the file's value.
  const QSingle pole0{{6.0f, -6.0f, 6.0f, -6.0f}}, pole2{{0.0f, 6.0f, -0.5f, 2.0f}};
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(p.FilterPole0[lane], pole0[lane]) << lane;
    EXPECT_EQ(p.FilterPole2[lane], pole2[lane]) << lane;
  }
}

}  // namespace
