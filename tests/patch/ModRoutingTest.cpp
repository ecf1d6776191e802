// Modulation numbering and routing: every source and destination number class, the offsets
// table against the voice record, taking back a slot's contribution, and the routing of both
// matrices and the amplitude source feeding the matrix step.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "engine/DspTables.h"
#include "engine/ModMatrixUnit.h"
#include "patch/ModRouting.h"
#include "tests/support/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

class ModRoutingTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;

  void SetUp() override {
    // A record fresh from clearing: no references yet.
    for (int s = 0; s < ModSlots; ++s) {
      w.ModSourcePtr[s] = w.ModDestPtr[s] = w.MidiModSourcePtr[s] = w.MidiModDestPtr[s] = nullptr;
    }
  }
  const float* None() const { return &ModNoneValue; }
  const float* Constant() const { return &ModConstantValue; }
};

TEST_F(ModRoutingTest, SourceNumbers) {
  struct Case {
    int32_t source;
    const float* expect;
  } cases[] = {
      {0, None()},
      {1, &w.LfoOutput[0]},
      {4, &w.LfoOutput[3]},
      {5, &w.EnvOutput[0]},
      {8, &w.EnvOutput[3]},
      {9, &w.LfoOutputMW[0]},
      {12, &w.LfoOutputMW[3]},
      {13, &w.LfoOutputPressure[0]},
      {16, &w.LfoOutputPressure[3]},
      {17, &w.EnvOutputMW[0]},
      {20, &w.EnvOutputMW[3]},
      {21, &w.EnvOutputPressure[0]},
      {24, &w.EnvOutputPressure[3]},
      {25, &w.KeyFollow},
      {26, &w.KeyTrack},
      {27, &w.PitchFollow},
      {28, None()},  // reserved
      {29, &w.Velocity},
      {30, &w.ReleaseVel},
      {31, &w.ModValue[0][0]},  // "ModMatrix1"
      {35, &w.ModValue[1][0]},  // "ModMatrix5": slot 4, row 1, lane 0
      {46, &w.ModValue[3][3]},  // "ModMatrix16"
      {47, Constant()},
      {65535, Constant()},
      {48, None()},
      {1000, None()},
      {65534, None()},
      {65536, None()},
      {INT_MAX, None()},
      {-1, &p.ControlValue[0]},
      {-2, &p.ControlValue[1]},  // the mod wheel
      {-128, &p.ControlValue[127]},
      {-129, &p.ControlValue[128]},  // pitch bend
      {-130, &p.ControlValue[129]},  // channel pressure
      {-131, None()},                // past the controller values
      {INT_MIN, None()},
  };
  for (const Case& c : cases) EXPECT_EQ(GetModSourcePtr(w, c.source), c.expect) << c.source;
  EXPECT_EQ(*GetModSourcePtr(w, 65535), 1.0f);
  EXPECT_EQ(*GetModSourcePtr(w, 0), 0.0f);
}

TEST_F(ModRoutingTest, DestinationNumbers) {
  struct Case {
    int32_t dest;
    const float* expect;
  } cases[] = {
      {0, &w.Void},
      {1, &w.SubOscPitchMod[0]},
      {4, &w.SubOscPitchMod[3]},
      {5, &w.SubOscLevelMod[0]},
      {9, &w.SubOscMixMod[0]},
      {12, &w.SubOscMixMod[3]},
      {13, &w.FilterCutoffMod[0]},
      {14, &w.FilterCutoffMod[1]},
      {17, &w.FilterResoMod[0]},
      {21, &w.FilterGainMod[0]},
      {25, &w.FilterQompensateMod[0]},
      {29, &w.FilterLevelMod[0]},
      {33, &w.FilterPanMod[0]},
      {36, &w.FilterPanMod[3]},
      {37, &w.NoiseMixMod[0]},
      {38, &w.NoiseMixMod[1]},
      {39, &w.NoiseMixMod[2]},
      {40, &w.NoiseMixMod[3]},
      {41, &w.LfoRateMod[0]},
      {44, &w.LfoRateMod[3]},
      {45, &w.EnvRateMod[0]},
      {48, &w.EnvRateMod[3]},
      {49, &w.SubOscPWMod[0]},
      {52, &w.SubOscPWMod[3]},
      {53, &w.Void},  // reserved
      {60, &w.Void},
      {61, &w.SubOscSawShapeMod[0]},
      {65, &w.SubOscSawSigma1Mod[0]},
      {69, &w.SubOscSawSigma2Mod[0]},
      {72, &w.SubOscSawSigma2Mod[3]},
      {73, &w.PitchMod},
      {74, &w.VolumeMod},
      {75, &w.Void},
      {65535, &w.Void},
      {-5, &w.Void},
      {ModDestCount, &w.Void},  // the first number past the table
      {INT_MIN, &w.Void},
      {INT_MAX, &w.Void},
  };
  for (const Case& c : cases) EXPECT_EQ(GetModDestPtr(w, c.dest), c.expect) << c.dest;
}

// The table's check refuses a row that takes a number in use (another row's, by a lane of its
// own included), the pitch's, the Void's, a reserved one or one past the offsets table, and
// takes the table as it is.
// (The table itself passes the check where it is declared, as a static_assert.)
TEST_F(ModRoutingTest, DestinationNumbersAreCheckedDistinct) {
  const PatchParam laneRow = PatchParamTable[0];  // SubOscSemitone, 1..4
  ASSERT_EQ(laneRow.Dest, 1);
  const auto singleRow = [](int number) {
    PatchParam r{"x", ParamBlock::Voice, FieldKind::Single, 0};
    return r.Modulated(number, 0);
  };
  const struct {
    const char* what;
    std::vector<PatchParam> rows;
    bool distinct;
  } cases[] = {
      {"past the offsets table", {singleRow(ModDestCount)}, false},
      {"two apart", {laneRow, singleRow(5)}, true},
      {"a single on a lane of a row", {laneRow, singleRow(3)}, false},
      {"two lane rows overlapping", {laneRow, laneRow.Modulated(4, 0)}, false},
      {"the pitch", {singleRow(ModDestPitch)}, false},
      {"the Void", {singleRow(ModDestVoidNumber)}, false},
      {"reserved 53", {singleRow(53)}, false},
      {"reserved 60", {singleRow(60)}, false},
      {"negative", {singleRow(-2)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ModDestNumbersDistinct(c.rows), c.distinct) << c.what;
}

TEST_F(ModRoutingTest, EveryNumberLandsOnAFloatOfTheRecord) {
  const char* lo = reinterpret_cast<const char*>(&w);
  const char* hi = lo + VoiceOwnBytes;  // never the group rows after the slot
  std::set<const float*> dests;
  for (int32_t d = -200; d < ModDestCount + 200; ++d) {
    const char* at = reinterpret_cast<const char*>(GetModDestPtr(w, d));
    ASSERT_TRUE(at >= lo && at + sizeof(float) <= hi) << d;
    // Every number up to the table's end but the reserved ones and the Void's is a field of
    // its own: a number left out between rows would land on the Void.
    const bool reserved = d >= ModDestReservedFirst && d <= ModDestReservedLast;
    if (d >= 1 && d < ModDestCount && d != ModDestVoidNumber && !reserved) {
      EXPECT_NE(GetModDestPtr(w, d), &w.Void) << "destination " << d << " names no field";
      EXPECT_TRUE(dests.insert(GetModDestPtr(w, d)).second) << "destination " << d << " shared";
    }
  }
  EXPECT_GE(dests.size(), 66u);  // the numbers that patch files hold stay
  for (int32_t s = -200; s < 200; ++s) {
    const float* at = GetModSourcePtr(w, s);
    ASSERT_NE(at, nullptr);
    const char* c = reinterpret_cast<const char*>(at);
    const bool inVoice = c >= lo && c + sizeof(float) <= hi;
    const bool inPatch = at >= p.ControlValue && at < p.ControlValue + ControlValues;
    EXPECT_TRUE(inVoice || inPatch || at == None() || at == Constant()) << s;
  }
  // Every voice source names a different value.
  std::set<const float*> sources;
  for (int32_t s = 1; s <= 46; ++s) {
    if (s == 28) continue;
    EXPECT_TRUE(sources.insert(GetModSourcePtr(w, s)).second) << s;
  }
}

TEST_F(ModRoutingTest, UnapplyTakesBackWhatASlotAdded) {
  float dest = 1.5f;
  float applied = 0.5f;
  UnapplyMod(&dest, &applied);
  EXPECT_EQ(dest, 1.0f);
  EXPECT_EQ(applied, 0.0f);
  applied = 0.25f;
  UnapplyMod(nullptr, &applied);
  UnapplyMod(&dest, nullptr);
  EXPECT_EQ(dest, 1.0f);
  EXPECT_EQ(applied, 0.25f);
}

TEST_F(ModRoutingTest, ReroutingMovesASlotsContribution) {
  // Slot 2 (row 0, lane 2) adds 0.3 to the cutoff of filter 2 (destination 14), besides what the
  // envelope route adds there; then the user moves it to filter 3 (destination 15).
  p.ModSource[0][2] = 65535;
  p.ModDest[0][2] = 14;
  p.ModAmount[0][2] = 0.3f;
  p.ModSlotOn[0] = true;
  p.FilterModAmount[1] = 2.0f;
  Fill(w.EnvOutput, 1.0f);
  RouteModulation(w);
  ModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.FilterCutoffMod[1], 2.3f);
  p.ModDest[0][2] = 15;
  RouteModulation(w);
  EXPECT_FLOAT_EQ(w.FilterCutoffMod[1], 2.0f);  // lower by 0.3
  EXPECT_EQ(w.ModValue[0][2], 0.0f);
  EXPECT_EQ(w.FilterCutoffMod[2], 0.0f);
  ModMatrixCalculate(w);
  EXPECT_FLOAT_EQ(w.FilterCutoffMod[1], 2.0f);
  EXPECT_FLOAT_EQ(w.FilterCutoffMod[2], 0.3f);
}

TEST_F(ModRoutingTest, RoutingAFreshRecordChangesNoAccumulator) {
  w.PitchMod = 0.7f;
  w.ModValue[0][0] = 0.7f;
  p.ModDest[0][0] = 73;
  RouteModulation(w);
  EXPECT_EQ(w.PitchMod, 0.7f);  // the old reference was nil
  EXPECT_EQ(w.ModDestPtr[0], &w.PitchMod);
}

TEST_F(ModRoutingTest, RoutesBothMatricesAndTheAmplitudeSource) {
  // Slot s of the main matrix: source s + 1, destination s + 1; of the MIDI matrix: controller
  // s (-s - 1) into destination 41 + s % 4.
  for (int s = 0; s < ModSlots; ++s) {
    p.ModSource[s / 4][s % 4] = s + 1;
    p.ModDest[s / 4][s % 4] = s + 1;
    p.MidiModSource[s / 4][s % 4] = -s - 1;
    p.MidiModDest[s / 4][s % 4] = 41 + s % 4;
  }
  p.VolumeModSource = 8;
  RouteModulation(w);
  for (int s = 0; s < ModSlots; ++s) {
    EXPECT_EQ(w.ModSourcePtr[s], GetModSourcePtr(w, s + 1)) << s;
    EXPECT_EQ(w.ModDestPtr[s], GetModDestPtr(w, s + 1)) << s;
    EXPECT_EQ(w.MidiModSourcePtr[s], &p.ControlValue[s]) << s;
    EXPECT_EQ(w.MidiModDestPtr[s], &w.LfoRateMod[s % 4]) << s;
  }
  EXPECT_EQ(w.VolumeSourcePtr, &w.EnvOutput[3]);
  // Hostile numbers from a patch file resolve to the zero cell and the Void sink.
  p.ModSource[2][1] = -5000;
  p.ModDest[2][1] = 9999;
  p.VolumeModSource = -131;
  RouteModulation(w);
  EXPECT_EQ(w.ModSourcePtr[9], None());
  EXPECT_EQ(w.ModDestPtr[9], &w.Void);
  EXPECT_EQ(w.VolumeSourcePtr, None());
}

TEST_F(ModRoutingTest, RoutedSlotsDriveTheMatrix) {
  // "ModMatrix5" (35) read by slot 8 sees what slot 4 added in the same tick; a controller
  // source reads the patch's value; an unrouted slot adds into Void.
  p.ModSource[1][0] = 25;  // KeyFollow
  p.ModDest[1][0] = 73;
  p.ModAmount[1][0] = 2.0f;
  p.ModSource[2][0] = 35;
  p.ModDest[2][0] = 74;
  p.ModAmount[2][0] = 0.5f;
  p.ModSource[2][1] = -2;
  p.ModDest[2][1] = 37;
  p.ModAmount[2][1] = 1.0f;
  p.ModSlotOn[4] = p.ModSlotOn[8] = true;
  p.ModMatrixCount = 8;
  p.ControlValue[1] = 0.75f;
  w.KeyFollow = 0.25f;
  RouteModulation(w);
  ModMatrixCalculate(w);
  EXPECT_EQ(w.PitchMod, 0.5f);
  EXPECT_EQ(w.VolumeMod, 0.25f);
  EXPECT_EQ(w.NoiseMixMod[0], 0.75f);
  EXPECT_EQ(w.Void, 0.0f);
}

}  // namespace
