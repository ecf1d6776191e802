// Lanes16: the lane-helper vocabulary (see Lanes4.h) at sixteen lanes: four voices to a register
// (voice v in lanes 4v..4v+3), AVX-512. As at eight lanes, each lane computes what the four-lane
// helper computes, to the bit (no fused multiply-add). A compare gives a mask register instead of
// a lane vector: a value kept under it reads +0 elsewhere, as the AND with a four-lane compare
// result does, and the mask helpers combine masks as the four-lane ones combine compare results.
#pragma once

#include "engine/WideIntrinsics.h"

#include "engine/DspUnit.h"
#include "engine/LaneTable.h"

namespace grumlet::engine {

GRUMLET_TARGET_BEGIN(GRUMLET_AVX512_ISA)
namespace lanes16 {

constexpr int Voices = 4;
using Group = TVoiceGroup<Voices>;
using LaneGroup = TVoiceLaneGroup<Voices>;
using V = __m512;
using VI = __m512i;
using Mask = __mmask16;

GRUMLET_LANE V Join(V4 a, V4 b, V4 c, V4 d) {
  V x = _mm512_castps128_ps512(a);
  x = _mm512_insertf32x4(x, b, 1);
  x = _mm512_insertf32x4(x, c, 2);
  return _mm512_insertf32x4(x, d, 3);
}

GRUMLET_LANE V Shared(const QSingle& q) { return _mm512_broadcast_f32x4(Load(q)); }
GRUMLET_LANE V Shared(const QWord& q) { return _mm512_broadcast_f32x4(Load(q)); }
GRUMLET_LANE V Gather(const Group& ws, QSingle XPatchWork::*f) {
  return Join(Load(ws.v[0]->*f), Load(ws.v[1]->*f), Load(ws.v[2]->*f), Load(ws.v[3]->*f));
}
GRUMLET_LANE V Gather(const LaneGroup& ws, PartialLanes f, int k) {
  return Join(Load(ws.At(0, f, k)), Load(ws.At(1, f, k)), Load(ws.At(2, f, k)), Load(ws.At(3, f, k)));
}
GRUMLET_LANE void Quarters(V x, V4* out) {
  out[0] = _mm512_castps512_ps128(x);
  out[1] = _mm512_extractf32x4_ps(x, 1);
  out[2] = _mm512_extractf32x4_ps(x, 2);
  out[3] = _mm512_extractf32x4_ps(x, 3);
}
GRUMLET_LANE void Scatter(const Group& ws, QSingle XPatchWork::*f, V x) {
  Store(ws.v[0]->*f, _mm512_castps512_ps128(x));
  Store(ws.v[1]->*f, _mm512_extractf32x4_ps(x, 1));
  Store(ws.v[2]->*f, _mm512_extractf32x4_ps(x, 2));
  Store(ws.v[3]->*f, _mm512_extractf32x4_ps(x, 3));
}
GRUMLET_LANE void Scatter(const LaneGroup& ws, PartialLanes f, int k, V x) {
  Store(ws.At(0, f, k), _mm512_castps512_ps128(x));
  Store(ws.At(1, f, k), _mm512_extractf32x4_ps(x, 1));
  Store(ws.At(2, f, k), _mm512_extractf32x4_ps(x, 2));
  Store(ws.At(3, f, k), _mm512_extractf32x4_ps(x, 3));
}

// The four slots of one XVoiceLanes, all four voices busy.
using Packed = TPackedGroup<Voices>;
GRUMLET_LANE V Gather(const Packed& ws, QSingle XPatchWork::*f) {
  return Join(Load(ws.v[0]->*f), Load(ws.v[1]->*f), Load(ws.v[2]->*f), Load(ws.v[3]->*f));
}
GRUMLET_LANE void Scatter(const Packed& ws, QSingle XPatchWork::*f, V x) {
  Store(ws.v[0]->*f, _mm512_castps512_ps128(x));
  Store(ws.v[1]->*f, _mm512_extractf32x4_ps(x, 1));
  Store(ws.v[2]->*f, _mm512_extractf32x4_ps(x, 2));
  Store(ws.v[3]->*f, _mm512_extractf32x4_ps(x, 3));
}
GRUMLET_LANE V Gather(const Packed& ws, PartialLanes f, int k) { return _mm512_load_ps(ws.At(f, k)->v); }
GRUMLET_LANE void Scatter(const Packed& ws, PartialLanes f, int k, V x) {
  _mm512_store_ps(ws.At(f, k)->v, x);
}
GRUMLET_LANE V VoiceScalars(const Group& ws, float XPatchWork::*f) {
  return Join(engine::Splat(ws.v[0]->*f), engine::Splat(ws.v[1]->*f), engine::Splat(ws.v[2]->*f),
              engine::Splat(ws.v[3]->*f));
}

GRUMLET_LANE V Add(V a, V b) { return _mm512_add_ps(a, b); }
GRUMLET_LANE V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
GRUMLET_LANE V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
GRUMLET_LANE V Div(V a, V b) { return _mm512_div_ps(a, b); }
GRUMLET_LANE V Min(V value, V bound) { return _mm512_min_ps(value, bound); }
GRUMLET_LANE V Max(V value, V bound) { return _mm512_max_ps(value, bound); }
GRUMLET_LANE V And(V a, V mask) { return _mm512_and_ps(a, mask); }
GRUMLET_LANE V AndNot(V mask, V a) { return _mm512_andnot_ps(mask, a); }
GRUMLET_LANE V Or(V a, V b) { return _mm512_or_ps(a, b); }
GRUMLET_LANE V Xor(V a, V b) { return _mm512_xor_ps(a, b); }
GRUMLET_LANE V Splat(float x) { return _mm512_set1_ps(x); }
GRUMLET_LANE V Zero() { return _mm512_setzero_ps(); }
GRUMLET_LANE VI SplatI(int32_t x) { return _mm512_set1_epi32(x); }
GRUMLET_LANE VI AsInt(V x) { return _mm512_castps_si512(x); }
GRUMLET_LANE VI AddI(VI a, VI b) { return _mm512_add_epi32(a, b); }
GRUMLET_LANE V SignBits() { return _mm512_castsi512_ps(SplatI(int32_t(0x80000000u))); }
GRUMLET_LANE V Neg(V x) { return Xor(x, SignBits()); }
GRUMLET_LANE V Abs(V x) { return AndNot(SignBits(), x); }
GRUMLET_LANE V Keep(Mask m, V x) { return _mm512_maskz_mov_ps(m, x); }
GRUMLET_LANE V ZeroNaN(V x) { return Keep(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x); }
GRUMLET_LANE VI TruncI(V x) { return _mm512_cvttps_epi32(x); }
GRUMLET_LANE V ToFloat(VI x) { return _mm512_cvtepi32_ps(x); }
GRUMLET_LANE V Frac(V x) { return Sub(x, ToFloat(TruncI(x))); }

// The compares with the predicates of the SSE compares of the same names.
GRUMLET_LANE Mask CmpLt(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
GRUMLET_LANE Mask CmpGe(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
GRUMLET_LANE Mask CmpNlt(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_NLT_US); }
GRUMLET_LANE Mask CmpNe(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
GRUMLET_LANE Mask MaskOr(Mask a, Mask b) { return Mask(a | b); }
GRUMLET_LANE Mask MaskAnd(Mask a, Mask b) { return Mask(a & b); }
GRUMLET_LANE Mask MaskAndNot(Mask a, Mask b) { return Mask(~a & b); }
// A lane flag's sign bit, as the four-lane packs read it.
GRUMLET_LANE Mask Flags(V x) { return _mm512_movepi32_mask(AsInt(x)); }
GRUMLET_LANE bool AnyLane(Mask m) { return m != 0; }
GRUMLET_LANE unsigned VoiceBits(Mask m) {
  unsigned bits = 0;
  for (int v = 0; v < 4; ++v) bits |= ((m >> (4 * v)) & 15) != 0 ? 1u << v : 0u;
  return bits;
}
GRUMLET_LANE Mask NegativeZero(V x) { return _mm512_cmpeq_epi32_mask(AsInt(x), AsInt(SignBits())); }

// The near-wrap marks of one partial loop: bit 4k for each partial k of which a lane of any
// voice is marked, gathered as the loop goes.
struct Marks {
  uint64_t bits = 0;
};
GRUMLET_LANE void Mark(Marks& marks, int k, Mask near) { marks.bits |= uint64_t(near != 0) << (4 * k); }
GRUMLET_LANE uint64_t MarkBits(Marks& marks, int) { return marks.bits; }

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3] per quarter: the even and the odd lanes added, the
// additions of the four-lane horizontal add.
GRUMLET_LANE V HAdd(V a, V b) {
  return Add(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
             _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
GRUMLET_LANE V MiddleSwapped(V x) { return _mm512_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0)); }

// The arena pairs of the four-lane table read for sixteen lanes (the same unsigned bound of the
// element index).
GRUMLET_LANE void ArenaPairs(VI element, V& a, V& b) {
  static_assert(ArenaSize - 2 < 0x80000000u);
  alignas(64) uint32_t e[16];
  _mm512_store_si512(e, _mm512_min_epu32(element, SplatI(int32_t(ArenaSize - 2))));
  V4 q[8];  // q[j] = a(2j) a(2j+1) b(2j) b(2j+1)
  for (int j = 0; j < 8; ++j) q[j] = _mm_unpacklo_ps(ArenaPair(e[2 * j]), ArenaPair(e[2 * j + 1]));
  // Quarter n of x holds lanes 4n, 4n+1 and of y lanes 4n+2, 4n+3 (a then b).
  const V x = Join(q[0], q[2], q[4], q[6]);
  const V y = Join(q[1], q[3], q[5], q[7]);
  a = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(x), _mm512_castps_pd(y)));
  b = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(x), _mm512_castps_pd(y)));
}

#include "engine/LaneLookup.inc"

}  // namespace lanes16
GRUMLET_TARGET_END

}  // namespace grumlet::engine
