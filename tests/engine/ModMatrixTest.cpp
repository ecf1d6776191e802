// Modulation matrices: modulation by deltas, several contributions on one destination, the
// group gates and count, slot values as sources, the fixed envelope routes, the note-start
// clearing and the reset of values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ModMatrixUnit.h"
#include "tests/support/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::engine;

namespace {

class ModMatrixTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;
  float one = 1.0f;

  void Slot(int s, float* src, float* dst, float amount) {
    w.ModSourcePtr[s] = src;
    w.ModDestPtr[s] = dst;
    p.ModAmount[s / 4][s % 4] = amount;
    p.ModSlotOn[4 * (s / 4)] = true;
    if (4 * (s / 4) > p.ModMatrixCount) p.ModMatrixCount = 4 * (s / 4);
  }
  void MidiSlot(int s, float* src, float* dst, float amount) {
    w.MidiModSourcePtr[s] = src;
    w.MidiModDestPtr[s] = dst;
    p.MidiModAmount[s / 4][s % 4] = amount;
    p.MidiModSlotOn[4 * (s / 4)] = true;
    if (4 * (s / 4) > p.MidiModMatrixCount) p.MidiModMatrixCount = 4 * (s / 4);
  }
};

TEST_F(ModMatrixTest, ASlotAddsOnlyTheDifference) {
  Slot(0, &one, &w.PitchMod, 0.5f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.PitchMod, 0.5f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.PitchMod, 0.5f);  // nothing more while the amount stays
  // Another contribution on the same accumulator is left as it is.
  w.PitchMod += 1.0f;
  p.ModAmount[0][0] = 0.2f;
  ModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.PitchMod, 1.2f);  // lowered by 0.3
  EXPECT_EQ(w.ModValue[0][0], 0.2f);
}

TEST_F(ModMatrixTest, SeveralContributionsAccumulate) {
  float lfo = 0.25f;
  Slot(1, &one, &w.VolumeMod, 0.5f);
  Slot(2, &lfo, &w.VolumeMod, 2.0f);      // same group, same destination
  Slot(9, &one, &w.VolumeMod, -0.125f);   // another group
  MidiSlot(5, &lfo, &w.VolumeMod, 4.0f);  // the other matrix
  ModMatrixCalculate(w);
  MidiModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.VolumeMod, 0.5f + 0.5f - 0.125f + 1.0f);
  lfo = -0.5f;
  ModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.VolumeMod, 0.5f - 1.0f - 0.125f + 1.0f);  // the MIDI slot has not stepped
  MidiModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.VolumeMod, 0.5f - 1.0f - 0.125f - 2.0f);
  EXPECT_EQ(w.MidiModValue[1][1], -2.0f);
}

TEST_F(ModMatrixTest, GatesAndCountDecideWhichGroupsRun) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  // Groups 0 and 1 off: their slots are neither read nor applied, whatever they remember.
  for (int s = 0; s < 8; ++s) {
    w.ModSourcePtr[s] = &nan;
    w.ModDestPtr[s] = &w.FilterGainMod[s % 4];
  }
  w.ModValue[0][0] = 5.0f;
  p.ModAmount[0] = {{1, 1, 1, 1}};
  // Group 2 on, count 8; group 3's gate is on too but the count stops the loop before it.
  Slot(8, &one, &w.FilterResoMod[0], 0.5f);
  p.ModSlotOn[12] = true;
  w.ModSourcePtr[12] = &one;
  w.ModDestPtr[12] = &w.FilterResoMod[1];
  p.ModAmount[3][0] = 1.0f;
  ASSERT_EQ(p.ModMatrixCount, 8);
  ModMatrixCalculate(w);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(w.FilterGainMod[n], 0.0f);
  EXPECT_EQ(w.ModValue[0][0], 5.0f);
  EXPECT_EQ(w.FilterResoMod[0], 0.5f);
  EXPECT_EQ(w.FilterResoMod[1], 0.0f);
  p.ModMatrixCount = 12;
  ModMatrixCalculate(w);
  EXPECT_EQ(w.FilterResoMod[1], 1.0f);
  // A count beyond the last group visits no more than four groups.
  p.ModMatrixCount = 1000000;
  ModMatrixCalculate(w);
  EXPECT_EQ(w.FilterResoMod[1], 1.0f);
}

TEST_F(ModMatrixTest, SlotValuesAsSourcesFollowTheGroupOrder) {
  // Slot 4 (group 1) reads slot 0's value of the same tick; slot 0 reads slot 8's (group 2) value
  // of the previous tick.
  float src = 1.0f;
  Slot(0, &w.ModValue[2][0], &w.SubOscLevelMod[0], 1.0f);
  Slot(4, &w.ModValue[0][0], &w.SubOscLevelMod[1], 1.0f);
  Slot(8, &src, &w.SubOscLevelMod[2], 1.0f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.ModValue[2][0], 1.0f);
  EXPECT_EQ(w.ModValue[0][0], 0.0f);  // slot 8 had not run yet
  EXPECT_EQ(w.ModValue[1][0], 0.0f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.ModValue[0][0], 1.0f);
  EXPECT_EQ(w.ModValue[1][0], 1.0f);  // this tick's slot 0
  EXPECT_EQ(w.SubOscLevelMod[1], 1.0f);
}

TEST_F(ModMatrixTest, FixedEnvelopeRoutes) {
  w.EnvOutput = {{0.0f, 0.5f, 1.0f, 0.25f}};
  p.FilterModAmount = {{0.0f, 1000.0f, -2.0f, 0.0f}};
  p.SubOscModAmount = {{12.0f, 0.0f, 0.0f, 4.0f}};
  Slot(0, &one, &w.FilterCutoffMod[1], 3.0f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.FilterCutoffMod[1], 503.0f);
  EXPECT_EQ(w.FilterCutoffMod[2], -2.0f);
  EXPECT_EQ(w.SubOscPitchMod[3], 1.0f);
  w.EnvOutput[1] = 0.25f;
  ModMatrixCalculate(w);
  EXPECT_EQ(w.FilterCutoffMod[1], 253.0f);
  EXPECT_EQ(w.EnvFilterMod[1], 250.0f);
  // The MIDI matrix has no fixed routes.
  w.EnvOutput[1] = 1.0f;
  MidiModMatrixCalculate(w);
  EXPECT_EQ(w.FilterCutoffMod[1], 253.0f);
}

TEST_F(ModMatrixTest, NoteStartClearsEveryAddressedDestination) {
  Slot(0, &one, &w.PitchMod, 0.5f);
  Slot(15, &one, &w.NoiseMixMod[2], 0.5f);
  MidiSlot(3, &one, &w.FilterPanMod[0], 0.5f);
  p.ModSlotOn[12] = false;  // the clearing does not look at the gates
  ModMatrixCalculate(w);
  MidiModMatrixCalculate(w);
  w.PitchMod += 2.0f;  // set to 0.0, not reduced by what the slot remembers
  w.EnvSubOscMod[0] = 1.0f;
  w.SubOscPitchMod[0] = 1.0f;
  w.FilterCutoffMod[3] = 7.0f;
  w.EnvFilterMod[3] = 7.0f;
  w.NoiseMixMod[2] = 0.5f;
  w.FilterGainMod[0] = 9.0f;  // no slot or route addresses it
  ModMatrixStart(w);
  EXPECT_EQ(w.PitchMod, 0.0f);
  EXPECT_EQ(w.NoiseMixMod[2], 0.0f);
  EXPECT_EQ(w.FilterPanMod[0], 0.0f);
  EXPECT_EQ(w.SubOscPitchMod[0], 0.0f);
  EXPECT_EQ(w.FilterCutoffMod[3], 0.0f);
  EXPECT_EQ(w.EnvSubOscMod[0], 0.0f);
  EXPECT_EQ(w.EnvFilterMod[3], 0.0f);
  EXPECT_EQ(w.FilterGainMod[0], 9.0f);
  for (int g = 0; g < 4; ++g) {
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(w.ModValue[g][n], 0.0f);
      EXPECT_EQ(w.MidiModValue[g][n], 0.0f);
    }
  }
  // The first tick after the start applies the matrix in full.
  ModMatrixCalculate(w);
  EXPECT_EQ(w.PitchMod, 0.5f);
  EXPECT_EQ(w.FilterPanMod[0], 0.0f);  // the MIDI matrix waits for its own step
}

TEST_F(ModMatrixTest, ValuesThatAreNotFiniteStartTheMatricesOver) {
  float src = 1.0f;
  Slot(0, &src, &w.FilterLevelMod[0], 1.0f);
  ModMatrixCalculate(w);
  ModMatrixResetNonFinite(w);
  EXPECT_EQ(w.FilterLevelMod[0], 1.0f);  // all finite: nothing changes
  src = std::numeric_limits<float>::infinity();
  ModMatrixCalculate(w);
  src = 2.0f;
  ModMatrixCalculate(w);  // inf - inf left NaN in the accumulator
  ASSERT_TRUE(std::isnan(w.FilterLevelMod[0]));
  ModMatrixResetNonFinite(w);
  EXPECT_EQ(w.FilterLevelMod[0], 0.0f);
  EXPECT_EQ(w.ModValue[0][0], 0.0f);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.FilterLevelMod[0], 2.0f);
}

TEST_F(ModMatrixTest, AVoiceWithoutReferencesStartsAndChecksSafely) {
  // A cleared record that was never routed: the note start and the block check pass over it.
  for (int s = 0; s < ModSlots; ++s) w.ModDestPtr[s] = w.MidiModDestPtr[s] = nullptr;
  w.ModValue[1][2] = 3.0f;
  ModMatrixStart(w);
  EXPECT_EQ(w.ModValue[1][2], 0.0f);
  // The block check finds a value that is not finite without reading through the missing
  // references, and starts the matrices over.
  w.MidiModValue[2][1] = NAN;
  ModMatrixResetNonFinite(w);
  EXPECT_EQ(w.MidiModValue[2][1], 0.0f);
  // No group is on: a tick runs the fixed envelope routes only and leaves every slot alone.
  ASSERT_FALSE(p.ModSlotOn[0]);
  Fill(p.SubOscModAmount, 0.5f);
  Fill(p.FilterModAmount, 2.0f);
  w.EnvOutput = {{1.0f, 2.0f, 3.0f, 4.0f}};
  ModMatrixCalculate(w);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.SubOscPitchMod[n], 0.5f * float(n + 1)) << n;
    EXPECT_EQ(w.FilterCutoffMod[n], 2.0f * float(n + 1)) << n;
  }
  for (int g = 0; g < ModGroups; ++g) {
    for (int n = 0; n < 4; ++n) EXPECT_EQ(w.ModValue[g][n], 0.0f) << g << " " << n;
  }
}

}  // namespace
