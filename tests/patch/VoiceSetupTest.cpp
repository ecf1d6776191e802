// Voice record set-up: start values, the random draws and the noise seed, the routing from the
// patch's numbers, and that a set-up voice is free and not rendered.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "engine/RenderUnit.h"
#include "patch/ModRouting.h"
#include "patch/VoiceSetup.h"
#include "platform/rtl/Random.h"
#include "tests/engine/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::rtl;

namespace {

class VoiceSetupTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;

  void SetUp() override {
    InitModTables();
    SetRandomSeed(20240601u);
  }
};

bool InUnit(float x) { return x >= 0.0f && x < 1.0f; }

TEST_F(VoiceSetupTest, StartValues) {
  std::memset(static_cast<void*>(&w), 0xAB, sizeof w);  // whatever the record held before
  InitPatchWork(&p, w);
  EXPECT_EQ(w.Patch, &p);
  EXPECT_TRUE(VoiceIsFree(w));
  EXPECT_EQ(w.EnvStage[0], 0u);
  EXPECT_EQ(w.EnvStage[1], 0u);
  EXPECT_EQ(w.EnvStage[2], 0u);
  EXPECT_EQ(w.EnvStage[3], 80u);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.SubOscKeyFreq[n], 1.0f);
    for (int k = 0; k < MaxPartials; ++k) {
      EXPECT_TRUE(InUnit(w.SubOscDelta[k][n]));
      EXPECT_TRUE(InUnit(w.SubOscPhase[k][n]));
    }
    EXPECT_TRUE(InUnit(w.LfoDelta[n]));
    EXPECT_TRUE(InUnit(w.LfoPhase[n]));
    EXPECT_GE(w.LfoRandomValue[n], -0.5f);
    EXPECT_LT(w.LfoRandomValue[n], 0.5f);
    // Cleared: LFO and envelope states, accumulators, applied values.
    EXPECT_EQ(w.LfoSmoothState[n], 0.0f);
    EXPECT_EQ(w.LfoFade[n], 0.0f);
    EXPECT_EQ(w.LfoOutput[n], 0.0f);
    EXPECT_EQ(w.EnvOutput[n], 0.0f);
    EXPECT_EQ(w.SubOscPitchMod[n], 0.0f);
    EXPECT_EQ(w.FilterCutoffMod[n], 0.0f);
    EXPECT_EQ(w.NoiseMixMod[n], 0.0f);
    EXPECT_EQ(w.EnvSubOscMod[n], 0.0f);
    EXPECT_NE(e->sw.Noiseed[n], 0u);
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(w.ModValue[g][n], 0.0f);
      EXPECT_EQ(w.MidiModValue[g][n], 0.0f);
    }
  }
  EXPECT_EQ(w.PitchMod, 0.0f);
  EXPECT_EQ(w.VolumeMod, 0.0f);
  EXPECT_EQ(w.Void, 0.0f);
  EXPECT_EQ(w.ControlCounter, 0u);
  EXPECT_EQ(w.LegatoMask, 0u);
  EXPECT_EQ(w.VoiceAge, 0);
  EXPECT_EQ(w.VoiceNote, 0u);
  EXPECT_EQ(w.StackedNote, 0u);
  EXPECT_EQ(w.StackedVelocity, 0u);
  // A patch with every number 0: sources read the 0.0 cell, destinations the voice's own Void.
  for (int s = 0; s < ModSlots; ++s) {
    EXPECT_EQ(w.ModSourcePtr[s], &ModNoneValue);
    EXPECT_EQ(w.ModDestPtr[s], &w.Void);
    EXPECT_EQ(w.MidiModSourcePtr[s], &ModNoneValue);
    EXPECT_EQ(w.MidiModDestPtr[s], &w.Void);
  }
  EXPECT_EQ(w.VolumeSourcePtr, &ModNoneValue);
}

// The draws in their order, worked out independently: per lane 16 x (delta, phase), the noise
// seed, the LFO random value's seed, then the LFO increment and phase.
TEST_F(VoiceSetupTest, RandomDrawsAndNoiseSeeds) {
  const auto seed = [] {
    const int32_t rounds = RandomInt(3072) + 1024;
    int32_t a = int32_t(uint32_t(RandomInt(2147483647)) + uint32_t(RandomInt(2147483647)));
    uint32_t s = std::bit_cast<uint32_t>(float(a));
    for (int i = 0; i < rounds; ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
    }
    return s;
  };
  uint32_t noise[4];
  float random[4], delta[4], phase[4], partial0[4];
  for (int n = 0; n < 4; ++n) {
    partial0[n] = float(RandomFloat());
    for (int k = 1; k < 2 * MaxPartials; ++k) RandomFloat();
    noise[n] = seed();
    random[n] = std::bit_cast<float>((seed() >> 8) | 0x3F800000u) - 1.5f;
    delta[n] = float(RandomFloat());
    phase[n] = float(RandomFloat());
  }
  const uint32_t after = GetRandomSeed();

  SetRandomSeed(20240601u);
  InitPatchWork(&p, w);
  EXPECT_EQ(GetRandomSeed(), after);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.SubOscDelta[0][n], partial0[n]) << n;
    EXPECT_EQ(e->sw.Noiseed[n], noise[n]) << n;
    EXPECT_EQ(w.LfoRandomValue[n], random[n]) << n;
    EXPECT_EQ(w.LfoDelta[n], delta[n]) << n;
    EXPECT_EQ(w.LfoPhase[n], phase[n]) << n;
  }
}

TEST_F(VoiceSetupTest, TwoVoicesDiffer) {
  XPatchWork other{};
  InitPatchWork(&p, w);
  const QWord firstSeed = e->sw.Noiseed;
  InitPatchWork(&p, other);
  EXPECT_NE(w.SubOscPhase[5][2], other.SubOscPhase[5][2]);
  EXPECT_NE(w.LfoPhase[1], other.LfoPhase[1]);
  EXPECT_NE(w.LfoRandomValue[3], other.LfoRandomValue[3]);
  // The engine's noise keeps the seeds of the last voice set up.
  EXPECT_NE(e->sw.Noiseed[0], firstSeed[0]);
  EXPECT_EQ(other.Patch, &p);
}

TEST_F(VoiceSetupTest, ResolvesTheReferencesFromThePatch) {
  p.ModSource[1][2] = 65535;  // slot 6
  p.ModDest[1][2] = 73;
  p.MidiModSource[3][3] = -2;  // slot 15
  p.MidiModDest[3][3] = 14;
  p.VolumeModSource = 8;
  InitPatchWork(&p, w);
  EXPECT_EQ(w.ModSourcePtr[6], &ModConstantValue);
  EXPECT_EQ(w.ModDestPtr[6], &w.PitchMod);
  EXPECT_EQ(w.MidiModSourcePtr[15], &p.ControlValue[1]);
  EXPECT_EQ(w.MidiModDestPtr[15], &w.FilterCutoffMod[1]);
  EXPECT_EQ(w.VolumeSourcePtr, &w.EnvOutput[3]);
  EXPECT_EQ(w.PitchMod, 0.0f);
}

TEST_F(VoiceSetupTest, ASetUpVoiceIsNotRendered) {
  InitPatchWork(&p, w);
  p.PatchWorks[0] = &w;
  e->sw.ActiveVoices = 1;
  const QSingle lfoPhase = w.LfoPhase;
  float left[64], right[64];
  RenderBlock(e->sw, left, right, 64, 120.0f, 132);
  EXPECT_EQ(w.ControlCounter, 0u);  // no control tick ran
  EXPECT_EQ(w.LfoPhase[0], lfoPhase[0]);
  EXPECT_TRUE(VoiceIsFree(w));
}

}  // namespace
