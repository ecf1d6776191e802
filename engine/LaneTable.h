// LaneTable: the interpolating table read of the four lanes of a lane vector, shared by the
// shape and curve lookups. Each lane names its own element of the table arena (table reference
// plus index); the two neighbours are gathered lane by lane and blended as
// t[i] - (t[i] - t[i+1]) x f, the rule every interpolated table read of the engine follows.
#pragma once

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

namespace grumlet::engine {

// Brings a computed table position into 0..top with the SSE operand order (bound second), so a
// NaN position reads entry 0 and nothing past the table's guard entries is ever addressed.
inline V4 ClampLanePosition(V4 position, V4 top) { return Min(Max(position, Zero()), top); }

// Fraction of a clamped, non-negative position: position - trunc(position).
inline V4 TableFraction(V4 position, V4i index) { return Sub(position, ToFloat(index)); }

// Elements e and e + 1 of the arena in lanes 0 and 1 (one 8-byte load; lanes 2 and 3 are 0).
inline V4 ArenaPair(uint32_t e) {
  return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(Arena + e));
}

// Elements e[n] and e[n] + 1 of the arena for the four lanes, each element index first held to
// the arena's last pair: a[n] = Arena[e[n]], b[n] = Arena[e[n] + 1]. The bound is taken on the
// whole vector (an unsigned minimum through the signed compare of both sides with the top bit
// flipped), and one 8-byte load per lane fetches both neighbours.
inline void ArenaPairs(V4i element, V4& a, V4& b) {
  static_assert(ArenaSize - 2 < 0x80000000u);
  const V4i flip = _mm_set1_epi32(int32_t(0x80000000u));
  const V4i last = _mm_set1_epi32(int32_t(ArenaSize - 2));
  const V4i over = _mm_cmpgt_epi32(_mm_xor_si128(element, flip), _mm_xor_si128(last, flip));
  const V4i k = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, element));
  const auto at = [](int32_t e) { return ArenaPair(uint32_t(e)); };
  const V4 p0 = at(_mm_cvtsi128_si32(k));
  const V4 p1 = at(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(1, 1, 1, 1))));
  const V4 p2 = at(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(2, 2, 2, 2))));
  const V4 p3 = at(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(3, 3, 3, 3))));
  const V4 p01 = _mm_unpacklo_ps(p0, p1);  // a0 a1 b0 b1
  const V4 p23 = _mm_unpacklo_ps(p2, p3);  // a2 a3 b2 b3
  a = _mm_movelh_ps(p01, p23);
  b = _mm_movehl_ps(p23, p01);
}

// Reads element e and e+1 of the arena for each lane and interpolates with the lane's fraction.
// The element is limited to the arena's last pair, so even a table reference that names no
// table cannot read outside the arena.
inline V4 LaneTableRead(V4i element, V4 fraction) {
  V4 a, b;
  ArenaPairs(element, a, b);
  return Sub(a, Mul(Sub(a, b), fraction));
}

// All-lanes-finite mask: x x 0 is 0 exactly for finite x, NaN for NaN and the infinities.
inline V4 FiniteMask(V4 x) { return CmpEq(Mul(x, Zero()), Zero()); }

}  // namespace grumlet::engine
