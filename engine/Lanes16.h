// Lanes16: sixteen-lane vectors holding four voices' lane vectors (voice n in lanes 4n..4n+3) for
// the AVX-512 steps of the oscillator and filter units. As with the eight-lane helpers, every
// helper is compiled for the instruction set and inlined into functions compiled for it, and each
// lane computes what the four-lane step computes, to the bit (no fused multiply-add; a compare
// gives a lane mask, and a value kept only where a mask is set reads +0 elsewhere, as the AND
// with a four-lane compare result does).
#pragma once

#include "engine/WideIntrinsics.h"

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

#define GRUMLET_AVX512_TARGET target("avx512f,avx512dq,avx512bw,avx512vl")
#define GRUMLET_AVX512 __attribute__((GRUMLET_AVX512_TARGET, always_inline))

using V16 = __m512;
using M16 = __mmask16;

// Four lane vectors side by side.
GRUMLET_AVX512 inline V16 Join4(const QSingle& a, const QSingle& b, const QSingle& c, const QSingle& d) {
  V16 x = _mm512_castps128_ps512(Load(a));
  x = _mm512_insertf32x4(x, Load(b), 1);
  x = _mm512_insertf32x4(x, Load(c), 2);
  return _mm512_insertf32x4(x, Load(d), 3);
}
GRUMLET_AVX512 inline void Split4(V16 x, QSingle& a, QSingle& b, QSingle& c, QSingle& d) {
  Store(a, _mm512_castps512_ps128(x));
  Store(b, _mm512_extractf32x4_ps(x, 1));
  Store(c, _mm512_extractf32x4_ps(x, 2));
  Store(d, _mm512_extractf32x4_ps(x, 3));
}
// One lane vector in all four quarters.
GRUMLET_AVX512 inline V16 All4(const QSingle& q) { return _mm512_broadcast_f32x4(Load(q)); }
GRUMLET_AVX512 inline V16 All4(const QWord& q) { return _mm512_broadcast_f32x4(Load(q)); }
GRUMLET_AVX512 inline V4 Quarter(V16 x, int n) {
  switch (n) {
    case 0:
      return _mm512_castps512_ps128(x);
    case 1:
      return _mm512_extractf32x4_ps(x, 1);
    case 2:
      return _mm512_extractf32x4_ps(x, 2);
    default:
      return _mm512_extractf32x4_ps(x, 3);
  }
}

GRUMLET_AVX512 inline V16 Add16(V16 a, V16 b) { return _mm512_add_ps(a, b); }
GRUMLET_AVX512 inline V16 Sub16(V16 a, V16 b) { return _mm512_sub_ps(a, b); }
GRUMLET_AVX512 inline V16 Mul16(V16 a, V16 b) { return _mm512_mul_ps(a, b); }
GRUMLET_AVX512 inline V16 Div16(V16 a, V16 b) { return _mm512_div_ps(a, b); }
GRUMLET_AVX512 inline V16 Min16(V16 value, V16 bound) { return _mm512_min_ps(value, bound); }
GRUMLET_AVX512 inline V16 Max16(V16 value, V16 bound) { return _mm512_max_ps(value, bound); }
GRUMLET_AVX512 inline V16 And16(V16 a, V16 mask) { return _mm512_and_ps(a, mask); }
GRUMLET_AVX512 inline V16 AndNot16(V16 mask, V16 a) { return _mm512_andnot_ps(mask, a); }
GRUMLET_AVX512 inline V16 Or16(V16 a, V16 b) { return _mm512_or_ps(a, b); }
GRUMLET_AVX512 inline V16 Xor16(V16 a, V16 b) { return _mm512_xor_ps(a, b); }
GRUMLET_AVX512 inline V16 Splat16(float x) { return _mm512_set1_ps(x); }
GRUMLET_AVX512 inline V16 Zero16() { return _mm512_setzero_ps(); }
GRUMLET_AVX512 inline V16 SignBits16() { return _mm512_castsi512_ps(_mm512_set1_epi32(int(0x80000000u))); }
GRUMLET_AVX512 inline V16 Neg16(V16 x) { return Xor16(x, SignBits16()); }
GRUMLET_AVX512 inline V16 Abs16(V16 x) { return AndNot16(SignBits16(), x); }
// x where the mask is set, +0 elsewhere (the AND with a compare result).
GRUMLET_AVX512 inline V16 Keep16(M16 m, V16 x) { return _mm512_maskz_mov_ps(m, x); }
// NaN lanes become +0, as ZeroNaN does.
GRUMLET_AVX512 inline V16 ZeroNaN16(V16 x) { return Keep16(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x); }
GRUMLET_AVX512 inline V16 Frac16(V16 x) { return Sub16(x, _mm512_cvtepi32_ps(_mm512_cvttps_epi32(x))); }
// Lanes whose bits are all set (a lane flag).
GRUMLET_AVX512 inline M16 FlagLanes16(V16 flags) {
  return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(flags), _mm512_set1_epi32(-1));
}
// Lanes holding -0.
GRUMLET_AVX512 inline M16 NegativeZeroLanes16(V16 x) {
  return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(x), _mm512_castps_si512(SignBits16()));
}
// The horizontal add of each 128-bit quarter: [a0 + a1, a2 + a3, b0 + b1, b2 + b3].
GRUMLET_AVX512 inline V16 HAdd16(V16 a, V16 b) {
  return Add16(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
               _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// ArenaPairs for sixteen lanes (the same unsigned bound of the element index).
GRUMLET_AVX512 inline V4 ArenaPairAt16(uint32_t e) {
  return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(Arena + e));
}
GRUMLET_AVX512 inline void ArenaPairs16(__m512i element, V16& a, V16& b) {
  static_assert(ArenaSize - 2 < 0x80000000u);
  alignas(64) uint32_t e[16];
  _mm512_store_si512(e, _mm512_min_epu32(element, _mm512_set1_epi32(int32_t(ArenaSize - 2))));
  V4 q[8];  // q[j] = a(2j) a(2j+1) b(2j) b(2j+1)
  for (int j = 0; j < 8; ++j) q[j] = _mm_unpacklo_ps(ArenaPairAt16(e[2 * j]), ArenaPairAt16(e[2 * j + 1]));
  // Quarter n of x holds lanes 4n, 4n+1 and of y lanes 4n+2, 4n+3 (a then b).
  V16 x = _mm512_castps128_ps512(q[0]);
  x = _mm512_insertf32x4(x, q[2], 1);
  x = _mm512_insertf32x4(x, q[4], 2);
  x = _mm512_insertf32x4(x, q[6], 3);
  V16 y = _mm512_castps128_ps512(q[1]);
  y = _mm512_insertf32x4(y, q[3], 1);
  y = _mm512_insertf32x4(y, q[5], 2);
  y = _mm512_insertf32x4(y, q[7], 3);
  a = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(x), _mm512_castps_pd(y)));
  b = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(x), _mm512_castps_pd(y)));
}
// LookupLanes for sixteen lanes.
GRUMLET_AVX512 inline V16 LookupLanes16(__m512i ref, V16 pos, float top) {
  pos = Min16(Max16(pos, Zero16()), Splat16(top));
  const __m512i i = _mm512_cvttps_epi32(pos);
  const V16 f = Sub16(pos, _mm512_cvtepi32_ps(i));
  V16 ta, tb;
  ArenaPairs16(_mm512_add_epi32(ref, i), ta, tb);
  return Sub16(ta, Mul16(Sub16(ta, tb), f));
}
