// SimdHelpers: the thin SSE helpers every engine unit computes with, on four lanes (one lane
// vector). Compiled for SSE3 without fused multiply-adds, so each helper is one instruction's
// rounding and the order of operations written is the order computed. Lanes8.h and Lanes16.h
// spell the same helpers for the wider registers.
#pragma once

#include <pmmintrin.h>

#include <cstdint>

#include "engine/LaneTypes.h"

// A lane helper of the per-sample kernels (Lanes4.h, Lanes8.h, Lanes16.h): always inlined, so a
// kernel body compiles to the instructions it names also in builds that inline little.
#define GRUMLET_LANE inline __attribute__((always_inline))

namespace grumlet::engine {

// either is NaN, so a clamp written value-first, bound-second turns NaN into the bound.

using V4 = __m128;
using V4i = __m128i;

inline V4 Load(const QSingle& q) { return _mm_load_ps(q.v); }
inline V4 Load(const QWord& q) { return _mm_load_ps(reinterpret_cast<const float*>(q.v)); }
inline V4 Load(const QInteger& q) { return _mm_load_ps(reinterpret_cast<const float*>(q.v)); }
inline V4i LoadI(const QWord& q) { return _mm_load_si128(reinterpret_cast<const __m128i*>(q.v)); }
inline V4i LoadI(const QInteger& q) { return _mm_load_si128(reinterpret_cast<const __m128i*>(q.v)); }
inline void Store(QSingle& q, V4 x) { _mm_store_ps(q.v, x); }
inline void Store(QWord& q, V4 x) { _mm_store_ps(reinterpret_cast<float*>(q.v), x); }
inline void Store(QWord& q, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(q.v), x); }
inline void Store(QInteger& q, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(q.v), x); }
inline V4 Splat(float x) { return _mm_set1_ps(x); }
inline V4 Zero() { return _mm_setzero_ps(); }
inline V4 Add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 Sub(V4 a, V4 b) { return _mm_sub_ps(a, b); }
inline V4 Mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
inline V4 Div(V4 a, V4 b) { return _mm_div_ps(a, b); }
inline V4 Min(V4 value, V4 bound) { return _mm_min_ps(value, bound); }
inline V4 Max(V4 value, V4 bound) { return _mm_max_ps(value, bound); }
inline V4 And(V4 a, V4 mask) { return _mm_and_ps(a, mask); }
inline V4 AndNot(V4 mask, V4 a) { return _mm_andnot_ps(mask, a); }  // (NOT mask) AND a
inline V4 Or(V4 a, V4 b) { return _mm_or_ps(a, b); }
inline V4 Xor(V4 a, V4 b) { return _mm_xor_ps(a, b); }
// Per-lane choice: a where the mask is set, else b.
inline V4 Select(V4 mask, V4 a, V4 b) { return _mm_or_ps(_mm_and_ps(a, mask), _mm_andnot_ps(mask, b)); }
inline V4 CmpLt(V4 a, V4 b) { return _mm_cmplt_ps(a, b); }
inline V4 CmpLe(V4 a, V4 b) { return _mm_cmple_ps(a, b); }
inline V4 CmpGt(V4 a, V4 b) { return _mm_cmpgt_ps(a, b); }
inline V4 CmpGe(V4 a, V4 b) { return _mm_cmpge_ps(a, b); }
inline V4 CmpEq(V4 a, V4 b) { return _mm_cmpeq_ps(a, b); }
inline V4 CmpNe(V4 a, V4 b) { return _mm_cmpneq_ps(a, b); }
inline V4 Abs(V4 a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
inline V4 Neg(V4 a) { return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)))); }
inline V4i AsInt(V4 a) { return _mm_castps_si128(a); }
inline V4 AsFloat(V4i a) { return _mm_castsi128_ps(a); }
// Truncation toward zero (cvttps2dq); values outside the int32 range give 0x80000000.
inline V4i TruncI(V4 a) { return _mm_cvttps_epi32(a); }
inline V4 ToFloat(V4i a) { return _mm_cvtepi32_ps(a); }
// Horizontal sum of the four lanes.
inline float HSum(V4 a) {
  V4 s = _mm_hadd_ps(a, a);
  s = _mm_hadd_ps(s, s);
  return _mm_cvtss_f32(s);
}
inline float Lane(V4 a, int n) {
  alignas(16) float t[4];
  _mm_store_ps(t, a);
  return t[n];
}
// Four lanes given one by one, lane 0 first.
inline V4 Lanes(float l0, float l1, float l2, float l3) { return _mm_setr_ps(l0, l1, l2, l3); }
// Lanes 2, 3, 0, 1: the two halves swapped.
inline V4 SwapHalves(V4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
// Lanes 1, 0, 3, 2: the neighbours inside each half swapped.
inline V4 SwapNeighbours(V4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
// Bit n set where lane n of a mask is set (its sign bit).
inline int LaneBits(V4 mask) { return _mm_movemask_ps(mask); }
inline bool AllLanes(V4 mask) { return LaneBits(mask) == 0xF; }
// Plain arrays of four, 16-byte aligned.
inline V4 LoadLanes(const float* p) { return _mm_load_ps(p); }
inline void StoreLanes(float* p, V4 x) { _mm_store_ps(p, x); }
inline void StoreLanes(int32_t* p, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(p), x); }

// Integer lanes.
inline V4i SplatI(int32_t x) { return _mm_set1_epi32(x); }
inline V4i ZeroI() { return _mm_setzero_si128(); }
inline V4i AddI(V4i a, V4i b) { return _mm_add_epi32(a, b); }
inline V4i SubI(V4i a, V4i b) { return _mm_sub_epi32(a, b); }
inline V4i AndI(V4i a, V4i mask) { return _mm_and_si128(a, mask); }
inline V4i AndNotI(V4i mask, V4i a) { return _mm_andnot_si128(mask, a); }  // (NOT mask) AND a
inline V4i CmpEqI(V4i a, V4i b) { return _mm_cmpeq_epi32(a, b); }
inline V4i CmpLtI(V4i a, V4i b) { return _mm_cmplt_epi32(a, b); }
inline V4i ShiftLeftI(V4i a, int bits) { return _mm_slli_epi32(a, bits); }

// Scalar min and max with the instructions' rule: the bound (second operand) wins when either
// is NaN, so a clamp written value-first turns NaN into the bound.
inline float MaxS(float value, float bound) { return value > bound ? value : bound; }
inline float MinS(float value, float bound) { return value < bound ? value : bound; }

// Fractional part by truncation toward zero (x within the int32 range).
inline V4 Frac(V4 x) { return Sub(x, ToFloat(TruncI(x))); }

// NaN lanes become 0 (an unordered compare of a value with itself marks NaN).
inline V4 ZeroNaN(V4 x) { return AndNot(_mm_cmpunord_ps(x, x), x); }

// Sets a[n] up to the next multiple of four to zero (the marks read four at a time). Written out
// instead of as a loop, which the compiler would turn into a call of memset in the middle of a
// kernel.
template <class T>
GRUMLET_LANE void ZeroToFour(T* a, int n) {
  switch (n & 3) {
    case 1:
      a[n + 2] = T{};
      [[fallthrough]];
    case 2:
      a[n + 1] = T{};
      [[fallthrough]];
    case 3:
      a[n] = T{};
      break;
    default:
      break;
  }
}

}  // namespace grumlet::engine
