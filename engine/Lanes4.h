// Lanes4: the lane-helper vocabulary of the per-sample kernels at four lanes: one voice to a
// register, SSE3. Lanes8.h (two voices, AVX2) and Lanes16.h (four voices, AVX-512) define the
// same names for their registers, so a kernel body written with them (engine/*Kernel.inc) is
// compiled once per width inside that width's namespace and computes, lane by lane, the same
// operations in the same order at every width: the same bits.
//
// The vocabulary beyond the arithmetic (SimdHelpers.h):
//   Voices               voices to a register (register lanes 4v..4v+3 belong to voice v)
//   V, VI, Mask          float lanes, integer lanes, a compare's result
//   Shared(q)            one lane vector of the patch or the engine in every voice's quarter
//   Group                the voices of one register (TVoiceGroup)
//   LaneGroup            the same with each voice's partial rows (TVoiceLaneGroup)
//   Packed               busy voices in neighbouring slots of one XVoiceLanes (TPackedGroup; the
//                        eight- and sixteen-lane widths)
//   Gather(ws, f[, k])   field f (partial k of a PartialLanes field) of the group's voices side
//                        by side: one load per voice, one in all for a Packed group's lanes
//   Scatter(ws, f[, k], x)  the reverse
//   VoiceScalars(ws, f)  each voice's scalar f in its four lanes
//   Keep(m, x)           x where m is set, +0 elsewhere (the AND with a compare result)
//   Flags(x)             a lane-flag vector (all bits set or clear) as a mask
//   VoiceBits(m)         bit v set when any lane of voice v is set in m
//   Marks, Mark(m, k, near), MarkBits(m, n)
//                        the near-wrap marks of a partial loop: Mark records partial k's mask,
//                        MarkBits gives a bit at 4k (and up to 4k + 3) for each partial marked
//                        in a lane of any voice
//   HAdd(a, b)           per voice [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
//   MiddleSwapped(x)     per voice lanes 0, 2, 1, 3
//   Quarters(x, out)     out[v] = voice v's four lanes
#pragma once

#include "engine/DspUnit.h"
#include "engine/LaneTable.h"

namespace grumlet::engine {

namespace lanes4 {

constexpr int Voices = 1;
using Group = TVoiceGroup<Voices>;
using LaneGroup = TVoiceLaneGroup<Voices>;
using V = V4;
using VI = V4i;
using Mask = V4;
// The near-wrap marks of one partial loop, kept as they come and packed after the loop.
struct Marks {
  Mask near[MaxPartials];
};

using engine::Abs;
using engine::Add;
using engine::AddI;
using engine::And;
using engine::AndNot;
using engine::ArenaPairs;
using engine::AsInt;
using engine::CmpGe;
using engine::CmpLt;
using engine::CmpNe;
using engine::Div;
using engine::Frac;
using engine::Max;
using engine::Min;
using engine::Mul;
using engine::Neg;
using engine::Or;
using engine::Splat;
using engine::SplatI;
using engine::Sub;
using engine::ToFloat;
using engine::TruncI;
using engine::Xor;
using engine::Zero;
using engine::ZeroNaN;

GRUMLET_LANE V Shared(const QSingle& q) { return Load(q); }
GRUMLET_LANE V Shared(const QWord& q) { return Load(q); }
GRUMLET_LANE V Gather(const Group& ws, QSingle XPatchWork::*f) { return Load(ws.v[0]->*f); }
GRUMLET_LANE V Gather(const LaneGroup& ws, PartialLanes f, int k) { return Load(ws.At(0, f, k)); }
GRUMLET_LANE void Scatter(const Group& ws, QSingle XPatchWork::*f, V x) { Store(ws.v[0]->*f, x); }
GRUMLET_LANE void Scatter(const LaneGroup& ws, PartialLanes f, int k, V x) { Store(ws.At(0, f, k), x); }
GRUMLET_LANE V VoiceScalars(const Group& ws, float XPatchWork::*f) { return Splat(ws.v[0]->*f); }

GRUMLET_LANE Mask CmpNlt(V a, V b) { return _mm_cmpnlt_ps(a, b); }
GRUMLET_LANE Mask MaskOr(Mask a, Mask b) { return Or(a, b); }
GRUMLET_LANE Mask MaskAnd(Mask a, Mask b) { return And(a, b); }
GRUMLET_LANE Mask MaskAndNot(Mask a, Mask b) { return AndNot(a, b); }
GRUMLET_LANE V Keep(Mask m, V x) { return And(x, m); }
GRUMLET_LANE Mask Flags(V x) { return x; }
GRUMLET_LANE bool AnyLane(Mask m) { return LaneBits(m) != 0; }
GRUMLET_LANE unsigned VoiceBits(Mask m) { return AnyLane(m) ? 1u : 0u; }
// Lanes holding -0 (the bit pattern; x + (+0) is x for every other x).
GRUMLET_LANE Mask NegativeZero(V x) {
  return AsFloat(_mm_cmpeq_epi32(AsInt(x), SplatI(int32_t(0x80000000u))));
}

// Four partials' lane masks packed into 16 bytes and read in one go.
GRUMLET_LANE void Mark(Marks& marks, int k, Mask near) { marks.near[k] = near; }
GRUMLET_LANE uint64_t MarkBits(Marks& marks, int n) {
  Mask* near = marks.near;
  ZeroToFour(near, n);
  uint64_t bits = 0;
  for (int k = 0; k < n; k += 4) {
    const V4i lo = _mm_packs_epi32(AsInt(near[k]), AsInt(near[k + 1]));
    const V4i hi = _mm_packs_epi32(AsInt(near[k + 2]), AsInt(near[k + 3]));
    bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << (4 * k);
  }
  return bits;
}

GRUMLET_LANE V HAdd(V a, V b) { return _mm_hadd_ps(a, b); }
GRUMLET_LANE V MiddleSwapped(V x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0)); }
GRUMLET_LANE void Quarters(V x, V4* out) { out[0] = x; }

#include "engine/LaneLookup.inc"

}  // namespace lanes4

// 2^e of four lanes through Pow2Table at position (e + 11) x 8192/11, held to the table's
// -11..+11 octaves (the oscillators' and the filters' key tracking).
inline V4 Pow2Lanes(const XSynthWork& sw, V4 octaves) {
  const V4 pos = Mul(Add(octaves, Load(sw.S11)), Load(sw.Pow2Size));
  return lanes4::LookupLanes(SplatI(int32_t(Pow2TableRef)), pos, Pow2TableTop);
}

}  // namespace grumlet::engine
