// VoiceSetup: the one set-up a voice record gets; afterwards only note starts and releases, the
// render loop and re-routing change it.
#include "patch/VoiceSetup.h"

#include <bit>
#include <cstring>

#include "patch/ModRouting.h"
#include "platform/rtl/Random.h"

namespace grumlet::patch {

using namespace grumlet::engine;

namespace {

using grumlet::rtl::RandomFloat;
using grumlet::rtl::RandomInt;

// A fraction in [0, 1): the draw rounded to a Single could reach 1.0 otherwise.
float RandomFraction() {
  const float r = float(RandomFloat());
  return r < 1.0f ? r : 0x1.fffffep-1f;
}

// A well-stirred xorshift state: the sum of two draws, taken as a Single's bit pattern, run
// through 1024 to 4095 rounds of the (13, 17, 5) xorshift.
uint32_t NoiseSeed() {
  const int32_t rounds = RandomInt(3072) + 1024;
  const uint32_t a1 = uint32_t(RandomInt(2147483647));
  const uint32_t a2 = uint32_t(RandomInt(2147483647));
  const int32_t a = int32_t(a1 + a2);  // signed 32-bit sum with wrap-around
  uint32_t s = std::bit_cast<uint32_t>(float(a));
  for (int32_t n = 0; n < rounds; ++n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
  }
  return s;
}

}  // namespace

void InitPatchWork(PXPatch Patch, XPatchWork& Work) {
  // Everything up to the slot; of the group lanes only this voice's own (the others belong to the
  // voices in the other slots). The slot comes with the allocation (GroupVoiceSlots); fields that
  // name no slot make the record one on its own.
  std::memset(static_cast<void*>(&Work), 0, offsetof(XPatchWork, Slot));
  if (Work.Slot >= uint32_t(VoiceGroupSlots) || Work.LaneShift != LaneShiftOf(Work.Slot)) {
    Work.Slot = 0;
    Work.LaneShift = 0;
  }
  for (int k = 0; k < MaxPartials; ++k)
    Work.SubOscDeltaAt(k) = Work.SubOscPhaseAt(k) = Work.SubOscInvDeltaAt(k) = {};
  Work.Patch = Patch;
  XSynthWork* sw = Patch ? Patch->SynthWork : nullptr;

  for (int lane = 0; lane < 4; ++lane) {
    Work.SubOscKeyFreq[lane] = 1.0f;
    for (int k = 0; k < MaxPartials; ++k) {
      Work.SubOscDeltaAt(k)[lane] = RandomFraction();
      Work.SubOscPhaseAt(k)[lane] = RandomFraction();
    }
    const uint32_t seed = NoiseSeed();
    if (sw) sw->Noiseed[lane] = seed;
    // The noise generator's own mapping: mantissa bits into [1, 2), less 1.5.
    const uint32_t s2 = NoiseSeed();
    Work.LfoRandomValue[lane] = std::bit_cast<float>((s2 >> 8) | 0x3F800000u) - 1.5f;
    Work.LfoDelta[lane] = RandomFraction();
    Work.LfoPhase[lane] = RandomFraction();
  }
  Work.EnvStage[3] = StageFree;

  if (Patch) RouteModulation(Work);
}

}  // namespace grumlet::patch
