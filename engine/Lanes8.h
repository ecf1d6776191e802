// Lanes8: the lane-helper vocabulary (see Lanes4.h) at eight lanes: two voices to a register
// (voice 0 in lanes 0..3, voice 1 in lanes 4..7), AVX2. The arithmetic is the plain eight-lane
// instructions (no fused multiply-add), so each lane computes what the four-lane helper computes,
// to the bit. Everything here is compiled for AVX2 and inlined into kernels compiled for it; the
// library around it stays SSE3.
#pragma once

#include "engine/WideIntrinsics.h"

#include "engine/DspUnit.h"
#include "engine/LaneTable.h"

namespace grumlet::engine {

GRUMLET_TARGET_BEGIN(GRUMLET_AVX2_ISA)
namespace lanes8 {

constexpr int Voices = 2;
using Group = TVoiceGroup<Voices>;
using LaneGroup = TVoiceLaneGroup<Voices>;
using V = __m256;
using VI = __m256i;
using Mask = __m256;
// The near-wrap marks of one partial loop, kept as they come and packed after the loop.
struct Marks {
  Mask near[MaxPartials];
};

GRUMLET_LANE V Join(V4 lo, V4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
GRUMLET_LANE V4 Lo(V x) { return _mm256_castps256_ps128(x); }
GRUMLET_LANE V4 Hi(V x) { return _mm256_extractf128_ps(x, 1); }

GRUMLET_LANE V Shared(const QSingle& q) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v)); }
GRUMLET_LANE V Shared(const QWord& q) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v)); }
GRUMLET_LANE V Gather(const Group& ws, QSingle XPatchWork::*f) {
  return Join(Load(ws.v[0]->*f), Load(ws.v[1]->*f));
}
GRUMLET_LANE V Gather(const LaneGroup& ws, PartialLanes f, int k) {
  return Join(Load(ws.At(0, f, k)), Load(ws.At(1, f, k)));
}
GRUMLET_LANE void Scatter(const Group& ws, QSingle XPatchWork::*f, V x) {
  Store(ws.v[0]->*f, Lo(x));
  Store(ws.v[1]->*f, Hi(x));
}
GRUMLET_LANE void Scatter(const LaneGroup& ws, PartialLanes f, int k, V x) {
  Store(ws.At(0, f, k), Lo(x));
  Store(ws.At(1, f, k), Hi(x));
}

// A pair of neighbouring slots (0 and 1, or 2 and 3), both voices busy.
using Packed = TPackedGroup<Voices>;
GRUMLET_LANE V Gather(const Packed& ws, QSingle XPatchWork::*f) {
  return Join(Load(ws.v[0]->*f), Load(ws.v[1]->*f));
}
GRUMLET_LANE V Gather(const Packed& ws, PartialLanes f, int k) { return _mm256_load_ps(ws.At(f, k)->v); }
GRUMLET_LANE void Scatter(const Packed& ws, QSingle XPatchWork::*f, V x) {
  Store(ws.v[0]->*f, Lo(x));
  Store(ws.v[1]->*f, Hi(x));
}
GRUMLET_LANE void Scatter(const Packed& ws, PartialLanes f, int k, V x) {
  _mm256_store_ps(ws.At(f, k)->v, x);
}
GRUMLET_LANE V VoiceScalars(const Group& ws, float XPatchWork::*f) {
  return Join(engine::Splat(ws.v[0]->*f), engine::Splat(ws.v[1]->*f));
}

GRUMLET_LANE V Add(V a, V b) { return _mm256_add_ps(a, b); }
GRUMLET_LANE V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
GRUMLET_LANE V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
GRUMLET_LANE V Div(V a, V b) { return _mm256_div_ps(a, b); }
GRUMLET_LANE V Min(V value, V bound) { return _mm256_min_ps(value, bound); }
GRUMLET_LANE V Max(V value, V bound) { return _mm256_max_ps(value, bound); }
GRUMLET_LANE V And(V a, V mask) { return _mm256_and_ps(a, mask); }
GRUMLET_LANE V AndNot(V mask, V a) { return _mm256_andnot_ps(mask, a); }
GRUMLET_LANE V Or(V a, V b) { return _mm256_or_ps(a, b); }
GRUMLET_LANE V Xor(V a, V b) { return _mm256_xor_ps(a, b); }
GRUMLET_LANE V Splat(float x) { return _mm256_set1_ps(x); }
GRUMLET_LANE V Zero() { return _mm256_setzero_ps(); }
GRUMLET_LANE VI SplatI(int32_t x) { return _mm256_set1_epi32(x); }
GRUMLET_LANE VI AsInt(V x) { return _mm256_castps_si256(x); }
GRUMLET_LANE VI AddI(VI a, VI b) { return _mm256_add_epi32(a, b); }
GRUMLET_LANE V SignBits() { return _mm256_castsi256_ps(SplatI(int32_t(0x80000000u))); }
GRUMLET_LANE V Neg(V x) { return Xor(x, SignBits()); }
GRUMLET_LANE V Abs(V x) { return AndNot(SignBits(), x); }
GRUMLET_LANE V ZeroNaN(V x) { return AndNot(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), x); }
GRUMLET_LANE VI TruncI(V x) { return _mm256_cvttps_epi32(x); }
GRUMLET_LANE V ToFloat(VI x) { return _mm256_cvtepi32_ps(x); }
GRUMLET_LANE V Frac(V x) { return Sub(x, ToFloat(TruncI(x))); }

// The compares with the predicates of the SSE compares of the same names.
GRUMLET_LANE Mask CmpLt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
GRUMLET_LANE Mask CmpGe(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
GRUMLET_LANE Mask CmpNlt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NLT_US); }
GRUMLET_LANE Mask CmpNe(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
GRUMLET_LANE Mask MaskOr(Mask a, Mask b) { return Or(a, b); }
GRUMLET_LANE Mask MaskAnd(Mask a, Mask b) { return And(a, b); }
GRUMLET_LANE Mask MaskAndNot(Mask a, Mask b) { return AndNot(a, b); }
GRUMLET_LANE V Keep(Mask m, V x) { return And(x, m); }
GRUMLET_LANE Mask Flags(V x) { return x; }
GRUMLET_LANE bool AnyLane(Mask m) { return _mm256_movemask_ps(m) != 0; }
GRUMLET_LANE unsigned VoiceBits(Mask m) {
  const int bits = _mm256_movemask_ps(m);
  return ((bits & 15) != 0 ? 1u : 0u) | ((bits >> 4) != 0 ? 2u : 0u);
}
GRUMLET_LANE Mask NegativeZero(V x) {
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(AsInt(x), AsInt(SignBits())));
}

// Bit 4k + n is set when lane n or n + 4 of partial k is marked (either voice needs it).
GRUMLET_LANE void Mark(Marks& marks, int k, Mask near) { marks.near[k] = near; }
GRUMLET_LANE uint64_t MarkBits(Marks& marks, int n) {
  Mask* near = marks.near;
  ZeroToFour(near, n);
  uint64_t bits = 0;
  for (int k = 0; k < n; k += 4) {
    // Within each 128-bit half the packs keep the partial order: bytes 4j..4j+3 of a half are
    // partial k + j's lanes of that half's voice.
    const VI lo = _mm256_packs_epi32(AsInt(near[k]), AsInt(near[k + 1]));
    const VI hi = _mm256_packs_epi32(AsInt(near[k + 2]), AsInt(near[k + 3]));
    const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(lo, hi)));
    bits |= uint64_t((m | (m >> 16)) & 0xFFFFu) << (4 * k);
  }
  return bits;
}

GRUMLET_LANE V HAdd(V a, V b) { return _mm256_hadd_ps(a, b); }
GRUMLET_LANE V MiddleSwapped(V x) { return _mm256_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0)); }
GRUMLET_LANE void Quarters(V x, V4* out) {
  out[0] = Lo(x);
  out[1] = Hi(x);
}

// The arena pairs of the four-lane table read for eight lanes: a[n] = Arena[e[n]],
// b[n] = Arena[e[n] + 1], each element index first held to the arena's last pair (an unsigned
// minimum, as the four-lane bound).
GRUMLET_LANE void ArenaPairs(VI element, V& a, V& b) {
  static_assert(ArenaSize - 2 < 0x80000000u);
  alignas(32) uint32_t e[8];
  _mm256_store_si256(reinterpret_cast<VI*>(e), _mm256_min_epu32(element, SplatI(int32_t(ArenaSize - 2))));
  const V4 q01 = _mm_unpacklo_ps(ArenaPair(e[0]), ArenaPair(e[1]));  // a0 a1 b0 b1
  const V4 q23 = _mm_unpacklo_ps(ArenaPair(e[2]), ArenaPair(e[3]));
  const V4 q45 = _mm_unpacklo_ps(ArenaPair(e[4]), ArenaPair(e[5]));
  const V4 q67 = _mm_unpacklo_ps(ArenaPair(e[6]), ArenaPair(e[7]));
  const __m256d x = _mm256_castps_pd(Join(q01, q45));  // a0 a1 b0 b1 | a4 a5 b4 b5
  const __m256d y = _mm256_castps_pd(Join(q23, q67));  // a2 a3 b2 b3 | a6 a7 b6 b7
  a = _mm256_castpd_ps(_mm256_unpacklo_pd(x, y));
  b = _mm256_castpd_ps(_mm256_unpackhi_pd(x, y));
}

#include "engine/LaneLookup.inc"

}  // namespace lanes8
GRUMLET_TARGET_END

}  // namespace grumlet::engine
