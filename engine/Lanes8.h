// Lanes8: eight-lane vectors holding two voices' lane vectors (voice a in lanes 0..3, voice b in
// lanes 4..7) for the AVX2 steps of the oscillator and filter units. Every helper is compiled for
// AVX2 and inlined into functions that are compiled for it too; the library itself stays SSE3.
// The arithmetic helpers are the plain eight-lane instructions (no fused multiply-add), so each
// lane computes what the four-lane step computes, to the bit.
#pragma once

#include "engine/WideIntrinsics.h"

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

#define GRUMLET_AVX2 __attribute__((target("avx2"), always_inline))

using V8 = __m256;

// Two lane vectors side by side, lo in lanes 0..3.
GRUMLET_AVX2 inline V8 Join(V4 lo, V4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
GRUMLET_AVX2 inline V8 Join(const QSingle& lo, const QSingle& hi) { return Join(Load(lo), Load(hi)); }
// One lane vector in both halves (a patch value the two voices share): one broadcast load.
GRUMLET_AVX2 inline V8 Both(const QSingle& q) {
  return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v));
}
GRUMLET_AVX2 inline V8 Both(const QWord& q) {
  return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v));
}
GRUMLET_AVX2 inline V4 Lo(V8 x) { return _mm256_castps256_ps128(x); }
GRUMLET_AVX2 inline V4 Hi(V8 x) { return _mm256_extractf128_ps(x, 1); }
GRUMLET_AVX2 inline void Split(V8 x, QSingle& lo, QSingle& hi) {
  Store(lo, Lo(x));
  Store(hi, Hi(x));
}

GRUMLET_AVX2 inline V8 Add8(V8 a, V8 b) { return _mm256_add_ps(a, b); }
GRUMLET_AVX2 inline V8 Sub8(V8 a, V8 b) { return _mm256_sub_ps(a, b); }
GRUMLET_AVX2 inline V8 Mul8(V8 a, V8 b) { return _mm256_mul_ps(a, b); }
GRUMLET_AVX2 inline V8 Min8(V8 value, V8 bound) { return _mm256_min_ps(value, bound); }
GRUMLET_AVX2 inline V8 Max8(V8 value, V8 bound) { return _mm256_max_ps(value, bound); }
GRUMLET_AVX2 inline V8 And8(V8 a, V8 mask) { return _mm256_and_ps(a, mask); }
GRUMLET_AVX2 inline V8 AndNot8(V8 mask, V8 a) { return _mm256_andnot_ps(mask, a); }
GRUMLET_AVX2 inline V8 Or8(V8 a, V8 b) { return _mm256_or_ps(a, b); }
GRUMLET_AVX2 inline V8 Splat8(float x) { return _mm256_set1_ps(x); }
GRUMLET_AVX2 inline V8 Zero8() { return _mm256_setzero_ps(); }
GRUMLET_AVX2 inline V8 SignBits8() { return _mm256_castsi256_ps(_mm256_set1_epi32(int(0x80000000u))); }
GRUMLET_AVX2 inline V8 Neg8(V8 x) { return _mm256_xor_ps(x, SignBits8()); }
GRUMLET_AVX2 inline V8 Abs8(V8 x) { return _mm256_andnot_ps(SignBits8(), x); }
// NaN lanes become +0, as ZeroNaN does.
GRUMLET_AVX2 inline V8 ZeroNaN8(V8 x) { return _mm256_andnot_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), x); }
// Fractional part by truncation toward zero, as Frac does.
GRUMLET_AVX2 inline V8 Frac8(V8 x) { return _mm256_sub_ps(x, _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x))); }
// One bit per lane (bit n for lane n).
GRUMLET_AVX2 inline int LaneBits8(V8 mask) { return _mm256_movemask_ps(mask); }
// Lanes holding -0 (the bit pattern compare; see AnyNegativeZero).
GRUMLET_AVX2 inline int NegativeZeroBits8(V8 x) {
  return _mm256_movemask_ps(
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_castps_si256(SignBits8()))));
}

// ArenaPairs for eight lanes: a[n] = Arena[e[n]], b[n] = Arena[e[n] + 1], each element index
// first held to the arena's last pair (an unsigned minimum, as the four-lane bound).
GRUMLET_AVX2 inline V4 ArenaPairAt(uint32_t e) {
  return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(Arena + e));
}
GRUMLET_AVX2 inline void ArenaPairs8(__m256i element, V8& a, V8& b) {
  static_assert(ArenaSize - 2 < 0x80000000u);
  alignas(32) uint32_t e[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(e),
                     _mm256_min_epu32(element, _mm256_set1_epi32(int32_t(ArenaSize - 2))));
  const V4 q01 = _mm_unpacklo_ps(ArenaPairAt(e[0]), ArenaPairAt(e[1]));  // a0 a1 b0 b1
  const V4 q23 = _mm_unpacklo_ps(ArenaPairAt(e[2]), ArenaPairAt(e[3]));
  const V4 q45 = _mm_unpacklo_ps(ArenaPairAt(e[4]), ArenaPairAt(e[5]));
  const V4 q67 = _mm_unpacklo_ps(ArenaPairAt(e[6]), ArenaPairAt(e[7]));
  const __m256d x = _mm256_castps_pd(Join(q01, q45));  // a0 a1 b0 b1 | a4 a5 b4 b5
  const __m256d y = _mm256_castps_pd(Join(q23, q67));  // a2 a3 b2 b3 | a6 a7 b6 b7
  a = _mm256_castpd_ps(_mm256_unpacklo_pd(x, y));
  b = _mm256_castpd_ps(_mm256_unpackhi_pd(x, y));
}

// LookupLanes for eight lanes: the same clamp, truncation, bound and blend.
GRUMLET_AVX2 inline V8 LookupLanes8(__m256i ref, V8 pos, float top) {
  pos = Min8(Max8(pos, Zero8()), Splat8(top));
  const __m256i i = _mm256_cvttps_epi32(pos);
  const V8 f = Sub8(pos, _mm256_cvtepi32_ps(i));
  V8 ta, tb;
  ArenaPairs8(_mm256_add_epi32(ref, i), ta, tb);
  return Sub8(ta, Mul8(Sub8(ta, tb), f));
}
