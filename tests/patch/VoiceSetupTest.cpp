// Voice record set-up: start values, the random draws and the noise seed, the routing from the
// patch's numbers, and that a set-up voice is free and not rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "engine/RenderUnit.h"
#include "patch/ModRouting.h"
#include "patch/VoiceSetup.h"
#include "platform/rtl/Random.h"
#include "tests/support/ModTestFixture.h"

using namespace modtest;
using namespace grumlet::rtl;
using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

class VoiceSetupTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> e = MakeEngine();
  XPatch& p = e->patch;
  XPatchWork& w = e->voice;

  void SetUp() override { SetRandomSeed(20240601u); }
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
      EXPECT_TRUE(InUnit(w.SubOscDeltaAt(k)[n]));
      EXPECT_TRUE(InUnit(w.SubOscPhaseAt(k)[n]));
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

// Over many set-ups the random draws fill their ranges: partial and LFO phases and increments in
// [0, 1), the LFO random value in [-0.5, 0.5), each spread over the whole range with its mean in
// the middle; the noise seeds are never 0, all different, and about half of their bits are set.
// Voices allocated as one array share their per-partial lanes four to a group: setting one up
// draws its own lanes and keeps its slot, and leaves the lanes of the voices beside it alone.
TEST_F(VoiceSetupTest, GroupedVoiceKeepsItsSlotAndItsNeighboursLanes) {
  auto voices = std::make_unique<XPatchWork[]>(VoiceGroupSlots);
  GroupVoiceSlots(voices.get(), VoiceGroupSlots);
  for (int v = 0; v < VoiceGroupSlots; ++v) {
    for (int k = 0; k < MaxPartials; ++k) Fill(voices[v].SubOscPhaseAt(k), 2.0f + float(v));
  }
  for (int v : {2, 0}) {
    InitPatchWork(&p, voices[v]);
    EXPECT_EQ(voices[v].Slot, uint32_t(v));
    EXPECT_EQ(&voices[v].Lanes(), &voices[0].Lanes());
    for (int u = 0; u < VoiceGroupSlots; ++u) {
      for (int k = 0; k < MaxPartials; ++k) {
        if (u == v) {
          EXPECT_TRUE(InUnit(voices[u].SubOscPhaseAt(k)[1])) << v;
        } else if (u != 2) {
          EXPECT_EQ(voices[u].SubOscPhaseAt(k)[1], 2.0f + float(u)) << "voice " << u << " after " << v;
        }
      }
    }
  }
}

TEST_F(VoiceSetupTest, RandomDrawsCoverTheirRanges) {
  struct Range {
    const char* name;
    float lo, hi;
    double min = 1e9, max = -1e9, sum = 0;
    int count = 0;
    void Add(float x) {
      EXPECT_GE(x, lo) << name;
      EXPECT_LT(x, hi) << name;
      min = std::min(min, double(x));
      max = std::max(max, double(x));
      sum += x;
      ++count;
    }
  };
  Range ranges[] = {{"partial increment", 0, 1},
                    {"partial phase", 0, 1},
                    {"LFO increment", 0, 1},
                    {"LFO phase", 0, 1},
                    {"LFO random value", -0.5f, 0.5f}};
  std::set<uint32_t> seeds;
  int bits = 0;
  const int voices = 64;
  for (int v = 0; v < voices; ++v) {
    InitPatchWork(&p, w);
    for (int n = 0; n < 4; ++n) {
      for (int k = 0; k < MaxPartials; ++k) {
        ranges[0].Add(w.SubOscDeltaAt(k)[n]);
        ranges[1].Add(w.SubOscPhaseAt(k)[n]);
      }
      ranges[2].Add(w.LfoDelta[n]);
      ranges[3].Add(w.LfoPhase[n]);
      ranges[4].Add(w.LfoRandomValue[n]);
      EXPECT_NE(e->sw.Noiseed[n], 0u);
      seeds.insert(e->sw.Noiseed[n]);
      bits += std::popcount(e->sw.Noiseed[n]);
    }
  }
  for (const Range& r : ranges) {
    const double width = r.hi - r.lo;
    EXPECT_LT(r.min, r.lo + 0.05 * width) << r.name;
    EXPECT_GT(r.max, r.hi - 0.05 * width) << r.name;
    EXPECT_NEAR(r.sum / r.count, (r.lo + r.hi) / 2, 0.06 * width) << r.name;
  }
  EXPECT_EQ(seeds.size(), size_t(4 * voices));
  EXPECT_NEAR(double(bits) / (4 * voices), 16.0, 1.0);
}

// A draw just below 1 rounds to 1.0 as a Single; the set-up keeps it below 1.
TEST_F(VoiceSetupTest, ADrawThatRoundsToOneStaysBelowOne) {
  // The seed whose next step is 0xFFFFFFFF: (0xFFFFFFFF - 1) / 134775813 modulo 2^32.
  uint32_t inverse = 134775813u;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse;
  SetRandomSeed(0xFFFFFFFEu * inverse);
  ASSERT_EQ(float(RandomFloat()), 1.0f);
  SetRandomSeed(0xFFFFFFFEu * inverse);
  InitPatchWork(&p, w);
  EXPECT_LT(w.SubOscDeltaAt(0)[0], 1.0f);
  EXPECT_GT(w.SubOscDeltaAt(0)[0], 0.99f);
}

TEST_F(VoiceSetupTest, TwoVoicesDiffer) {
  XPatchWork other{};
  InitPatchWork(&p, w);
  const QWord firstSeed = e->sw.Noiseed;
  InitPatchWork(&p, other);
  EXPECT_NE(w.SubOscPhaseAt(5)[2], other.SubOscPhaseAt(5)[2]);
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
