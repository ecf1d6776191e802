// SubOscUnit: super-saw oscillators. Pitch at the note start, per-partial increments at the
// control rate, PolyBLEP-corrected saws at the rendered rate, all four oscillators per pass.
#include "engine/SubOscUnit.h"

#include "engine/Cpu.h"
#include "engine/Lanes16.h"
#include "engine/Lanes8.h"

#include <cmath>

namespace {

// Smallest increment the reciprocal is taken of: an increment of 0 holds the phase, and its
// finite reciprocal keeps the masked-out correction terms free of 0 x inf.
constexpr float MinDelta = 1e-30f;
// Bound of the pulse offset before its fractional part is taken (well inside the int32 range of
// the truncation); offsets of whole cycles sound alike.
constexpr float MaxPulseOffset = 4194304.0f;
// Bound of the shaper state: far above any sound, low enough that the following gains stay finite.
constexpr float ShaperLimit = 1e6f;
// Phase plus increment from which a partial may lie in the correction region before the wrap
// (1 - 2^-20, a margin below the bound 1 - 2^-24 that the rounding allows).
constexpr float NearWrap = 1.0f - 1.0f / 1048576.0f;

// The two-sample polynomial band-limited step correction of the saw 2p - 1 at phase p, for
// increment dt and its reciprocal inv: the corrected saw is (2p - 1) - c. The terms are selected
// by masks, so a lane in neither region gets exactly +0 whatever its unused terms hold, and
// (2p - 1) - (+0) is 2p - 1 to the bit.
inline V4 BlepCorrection(V4 p, V4 dt, V4 inv, V4 one) {
  const V4 t = Mul(p, inv);
  const V4 below = CmpLt(p, dt);  // just after the wrap
  // Just before it. The regions exclude each other while dt <= 0.5; the AND-NOT keeps them so
  // for a stale increment too (two ORed squares could form an Inf pattern).
  const V4 above = AndNot(below, CmpGe(p, Sub(one, dt)));
  const V4 x1 = Sub(t, one);
  const V4 x2 = Add(Sub(t, inv), one);
  return Or(And(Neg(Mul(x1, x1)), below), And(Mul(x2, x2), above));
}

inline V4 PlainSaw(V4 p, V4 one) { return Sub(Add(p, p), one); }

inline V4 BlepSaw(V4 p, V4 dt, V4 inv, V4 one) {
  return Sub(PlainSaw(p, one), BlepCorrection(p, dt, inv, one));
}

// Lanes of a phase that may lie in a correction region of a saw with increment dt. Just after the
// wrap: p < dt, the correction's own test. Just before it: p >= fl(1 - dt) >= (1 - dt)(1 - 2^-24)
// gives p + dt >= 1 - 2^-24 and, rounding being monotone, fl(p + dt) >= 1 - 2^-24 > NearWrap. The
// test may name a lane that needs no correction (which then gets +0) but never misses one; a NaN
// phase is named too.
inline V4 NearWrapLanes(V4 p, V4 dt, V4 nearWrap) {
  return Or(CmpLt(p, dt), _mm_cmpnlt_ps(Add(p, dt), nearWrap));
}

// True when a lane holds -0: x + (+0) is x for every other x, and x + (-0) for every x.
inline bool AnyNegativeZero(V4 x) {
  return _mm_movemask_ps(AsFloat(_mm_cmpeq_epi32(AsInt(x), _mm_set1_epi32(int(0x80000000u))))) != 0;
}

// One bit per lane and partial (bit 4k + lane) of the marks near[0..n): four partials' lane
// masks packed into 16 bytes and read in one go.
inline uint64_t MarkBits(V4* near, int n) {
  for (int k = n; k < ((n + 3) & ~3); ++k) near[k] = Zero();
  uint64_t bits = 0;
  for (int k = 0; k < n; k += 4) {
    const V4i lo = _mm_packs_epi32(AsInt(near[k]), AsInt(near[k + 1]));
    const V4i hi = _mm_packs_epi32(AsInt(near[k + 2]), AsInt(near[k + 3]));
    bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << (4 * k);
  }
  return bits;
}

// Advances every partial's phase and puts the plain saws of the sums in use into sa (saw A, at
// the phase) and sb (saw B, at the phase plus the pulse offset pw); the sounding lanes of a
// partial whose phase may lie near a wrap are marked in fixA or fixB (bit 4k + lane). One loop
// per choice of sums, so the loop holds no test of it.
template <bool UseA, bool UseB>
inline void PartialSaws(XPatchWork& w, const XPatch& p, int n, V4 pw, V4 one, V4* sa, V4* sb, uint64_t& fixA,
                        uint64_t& fixB) {
  const V4 nearWrap = Splat(NearWrap);
  V4 nearA[MaxPartials], nearB[MaxPartials];
  for (int k = 0; k < n; ++k) {
    const V4 dt = Load(w.SubOscDelta[k]);
    const V4 mask = Load(p.SubOscPartial[k]);
    const V4 ph = Frac(Add(Load(w.SubOscPhase[k]), dt));
    Store(w.SubOscPhase[k], ph);
    if (UseA) {
      sa[k] = PlainSaw(ph, one);
      nearA[k] = And(NearWrapLanes(ph, dt, nearWrap), mask);
    }
    if (UseB) {
      const V4 q = Frac(Add(ph, pw));
      sb[k] = PlainSaw(q, one);
      nearB[k] = And(NearWrapLanes(q, dt, nearWrap), mask);
    }
  }
  fixA = UseA ? MarkBits(nearA, n) : 0;
  fixB = UseB ? MarkBits(nearB, n) : 0;
}

inline XSynthWork& Engine(XPatchWork& w) { return *w.Patch->SynthWork; }

}  // namespace

void SubOscPitch(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = *p.SynthWork;
  const V4 note = Load(w.Note);
  const V4 center = Load(p.SubOscCenter);
  const V4 tracking = Load(p.SubOscTracking);
  const V4 inv12 = Load(sw.SInv12);
  const V4 base = Load(p.SubOscBasePitch);

  const V4 e =
      Mul(Mul(Sub(Add(Add(note, Load(p.SubOscSemitone)), Load(p.SubOscDetune)), center), tracking), inv12);
  const V4 ratio = Pow2Lanes(sw, e);
  Store(w.SubOscPitchRatio, ratio);
  Store(w.SubOscFreq, Add(And(Mul(ratio, base), Load(p.SubOscFixedOsc)), Load(p.SubOscFixedFreq)));

  const V4 ek = Mul(Mul(Sub(note, center), tracking), inv12);
  Store(w.SubOscKeyFreq, Mul(Pow2Lanes(sw, ek), base));
}

void SubOscUpdateVoice(XPatchWork* voice) {
  if (voice && voice->Patch && voice->Patch->SynthWork) SubOscPitch(*voice);
}

void SubOscCalculate(XPatchWork& w, V4 pitchMod) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 one = Load(sw.S1);
  const V4 s = Mul(Load(p.SubOscSuperTune), Load(sw.SuperSawDrift));
  const V4 freq = Load(w.SubOscFreq);
  const V4 fixedRange = Load(p.SubOscFixedRange);
  const V4 range = Load(p.SubOscRange);
  const V4 mod = Add(Load(w.SubOscPitchMod), pitchMod);
  const V4 delta1 = Load(p.AudioDelta1);
  const V4 half = Load(sw.S0_5);
  const V4 zero = Zero();
  const V4 minDelta = Splat(MinDelta);

  V4 d = zero;
  const int n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  for (int k = 0; k < n; ++k) {
    const V4 f = Mul(freq, Add(Mul(Load(p.SubOscSuperDetune[k]), d), one));
    const V4 r = Add(And(f, fixedRange), range);
    const V4 delta = Mul(Add(f, Mul(mod, r)), delta1);
    // Capped at half the rendered rate and, below, at 0: a frequency driven negative holds the
    // phase instead of running the correction backwards; NaN lanes hold too.
    const V4 dt = Min(Max(delta, zero), half);
    Store(w.SubOscDelta[k], dt);
    Store(w.SubOscInvDelta[k], Div(one, Max(dt, minDelta)));
    d = Add(d, s);
  }
}

void SubOscStart(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  // One random shift per oscillator, the same for all its partials (and for every voice started
  // before the next rendered sample, which renews the noise).
  const V4 r = Add(Load(sw.NoiseGenerator), Load(sw.S0_5));
  const V4 keep = Load(p.SubOscStartPhase);
  const int n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  for (int k = 0; k < n; ++k) Store(w.SubOscPhase[k], And(Frac(Add(Load(w.SubOscPhase[k]), r)), keep));
  Store(w.SubOscShapeState, Zero());
}

namespace {

// What one oscillator step reads before its partial loop.
struct TOscStep {
  V4 pw;    // offset of the second saw, a fraction of a cycle
  V4 a;     // shaper amount
  V4 held;  // shaper state x a
  V4 w1, w2;
  bool useA, useB;
  int n;  // partials the loop visits
};

inline TOscStep OscBegin(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 one = Load(sw.S1);
  const V4 zero = Zero();
  TOscStep o;
  // Offset of the second saw: |PW + modulation| / 2 of a cycle, reduced to its fraction of a
  // cycle (NaN to 0 through the bound and the truncation).
  const V4 pw = Mul(Abs(Add(Load(p.SubOscPW), Load(w.SubOscPWMod))), Load(sw.S0_5));
  o.pw = Frac(Min(pw, Splat(MaxPulseOffset)));
  // Shaper: a leaky integrator of amount a; for a <= 0.99 its DC gain is 1 through the output
  // gain 1 - a, at a = 1 it no longer leaks and the output gain stays at 0.01. Its input is
  // y = (state x a + A x w1) + B x w2 with the two saw sums A, B and their weights w1, w2.
  o.a = Min(Abs(Add(Load(p.SubOscSawShape), Load(w.SubOscSawShapeMod))), one);
  o.held = Mul(Load(w.SubOscShapeState), o.a);
  o.w1 = Add(Load(p.SubOscSawSigma1), Load(w.SubOscSawSigma1Mod));
  o.w2 = Add(Load(p.SubOscSawSigma2), Load(w.SubOscSawSigma2Mod));
  // A sum whose weight is 0 in every lane (a pulse-only or saw-only sound) is not computed: the
  // sums are finite, so its product is a zero, and adding a zero changes nothing but the sign of
  // a -0, which is checked. A weight that is not a number counts as used.
  o.useA = _mm_movemask_ps(_mm_cmpneq_ps(o.w1, zero)) != 0 || AnyNegativeZero(o.held);
  o.useB = _mm_movemask_ps(_mm_cmpneq_ps(o.w2, zero)) != 0;
  o.n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  return o;
}

// The shaper and the output from the sums A and B (each read only when in use).
inline void OscEnd(XPatchWork& w, const TOscStep& o, V4 A, V4 B) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 one = Load(sw.S1);
  V4 y = o.held;
  if (o.useA) y = Add(y, Mul(A, o.w1));
  bool useB = o.useB;
  // Without B the result is the held value plus A's share, unless a lane of that is -0.
  if (!useB && AnyNegativeZero(y)) {
    useB = true;
    B = Zero();
    for (int k = 0; k < o.n; ++k) {
      const V4 q = Frac(Add(Load(w.SubOscPhase[k]), o.pw));
      B = Add(B, And(BlepSaw(q, Load(w.SubOscDelta[k]), Load(w.SubOscInvDelta[k]), one),
                     Load(p.SubOscPartial[k])));
    }
  }
  if (useB) y = Add(y, Mul(B, o.w2));

  // Damaged weights must not leave a non-finite value in the integrator.
  const V4 limit = Splat(ShaperLimit);
  y = Max(Min(ZeroNaN(y), limit), Neg(limit));
  Store(w.SubOscShapeState, y);
  Store(w.SubOscOutput,
        Mul(Mul(y, Sub(one, Min(o.a, Load(sw.S0_99)))), Add(Load(p.SubOscLevel), Load(w.SubOscLevelMod))));
}

}  // namespace

void SubOscProcess(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const V4 one = Load(Engine(w).S1);
  const TOscStep o = OscBegin(w);
  const int n = o.n;

  // Every partial's phase advances. The plain saws of the sums in use go into sa and sb; a
  // partial whose phase may lie near a wrap in a sounding lane is marked in fixA or fixB and its
  // correction is taken afterwards. Most samples need few or no corrections, and the work is
  // done without a branch per partial that the pitch would make hard to predict.
  V4 sa[MaxPartials], sb[MaxPartials];
  uint64_t fixA = 0, fixB = 0;
  if (o.useA && o.useB) {
    PartialSaws<true, true>(w, p, n, o.pw, one, sa, sb, fixA, fixB);
  } else if (o.useA) {
    PartialSaws<true, false>(w, p, n, o.pw, one, sa, sb, fixA, fixB);
  } else if (o.useB) {
    PartialSaws<false, true>(w, p, n, o.pw, one, sa, sb, fixA, fixB);
  } else {
    PartialSaws<false, false>(w, p, n, o.pw, one, sa, sb, fixA, fixB);
  }
  // The corrections, subtracted from the plain saws as the corrected saw does.
  while (fixA != 0) {
    const int k = __builtin_ctzll(fixA) >> 2;
    fixA &= ~(uint64_t(15) << (4 * k));
    sa[k] = Sub(sa[k], BlepCorrection(Load(w.SubOscPhase[k]), Load(w.SubOscDelta[k]),
                                      Load(w.SubOscInvDelta[k]), one));
  }
  while (fixB != 0) {
    const int k = __builtin_ctzll(fixB) >> 2;
    fixB &= ~(uint64_t(15) << (4 * k));
    sb[k] = Sub(sb[k], BlepCorrection(Frac(Add(Load(w.SubOscPhase[k]), o.pw)), Load(w.SubOscDelta[k]),
                                      Load(w.SubOscInvDelta[k]), one));
  }
  // The sums, partial by partial in order; lanes beyond an oscillator's own count add +0.
  V4 A = Zero(), B = Zero();
  if (o.useA) {
    for (int k = 0; k < n; ++k) A = Add(A, And(sa[k], Load(p.SubOscPartial[k])));
  }
  if (o.useB) {
    for (int k = 0; k < n; ++k) B = Add(B, And(sb[k], Load(p.SubOscPartial[k])));
  }
  OscEnd(w, o, A, B);
}

// Two voices in one eight-lane register (voice a in lanes 0..3, voice b in lanes 4..7), for
// processors with AVX2. Every lane runs the operations of the four-lane step in the same order,
// without fused multiply-adds, so the bits are the same.

namespace {

GRUMLET_AVX2 inline V8 PlainSaw8(V8 p, V8 one) { return Sub8(Add8(p, p), one); }
GRUMLET_AVX2 inline V8 NearWrapLanes8(V8 p, V8 dt, V8 nearWrap) {
  return Or8(_mm256_cmp_ps(p, dt, _CMP_LT_OS), _mm256_cmp_ps(Add8(p, dt), nearWrap, _CMP_NLT_US));
}
GRUMLET_AVX2 inline V8 BlepCorrection8(V8 p, V8 dt, V8 inv, V8 one) {
  const V8 t = Mul8(p, inv);
  const V8 below = _mm256_cmp_ps(p, dt, _CMP_LT_OS);
  const V8 above = AndNot8(below, _mm256_cmp_ps(p, Sub8(one, dt), _CMP_GE_OS));
  const V8 x1 = Sub8(t, one);
  const V8 x2 = Add8(Sub8(t, inv), one);
  return Or8(And8(Neg8(Mul8(x1, x1)), below), And8(Mul8(x2, x2), above));
}

// MarkBits for eight-lane marks: bit 4k + n is set when lane n or n + 4 of partial k is marked
// (either voice needs the partial's correction).
GRUMLET_AVX2 inline uint64_t MarkBits8(V8* near, int n) {
  for (int k = n; k < ((n + 3) & ~3); ++k) near[k] = Zero8();
  uint64_t bits = 0;
  for (int k = 0; k < n; k += 4) {
    // Within each 128-bit half the packs keep the partial order: bytes 4j..4j+3 of a half are
    // partial k + j's lanes of that half's voice.
    const __m256i lo = _mm256_packs_epi32(_mm256_castps_si256(near[k]), _mm256_castps_si256(near[k + 1]));
    const __m256i hi = _mm256_packs_epi32(_mm256_castps_si256(near[k + 2]), _mm256_castps_si256(near[k + 3]));
    const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(lo, hi)));
    bits |= uint64_t((m | (m >> 16)) & 0xFFFFu) << (4 * k);
  }
  return bits;
}

// OscBegin of two voices of one patch.
struct TOscStep8 {
  V8 pw, a, held, w1, w2;
  bool useA[2], useB[2];
  int n;
};

GRUMLET_AVX2 inline TOscStep8 OscBegin8(XPatchWork& wa, XPatchWork& wb) {
  const XPatch& p = *wa.Patch;
  const XSynthWork& sw = Engine(wa);
  const V8 one = Both(sw.S1);
  const V8 zero = Zero8();
  TOscStep8 o;
  const V8 pw = Mul8(Abs8(Add8(Both(p.SubOscPW), Join(wa.SubOscPWMod, wb.SubOscPWMod))), Both(sw.S0_5));
  o.pw = Frac8(Min8(pw, Splat8(MaxPulseOffset)));
  o.a = Min8(Abs8(Add8(Both(p.SubOscSawShape), Join(wa.SubOscSawShapeMod, wb.SubOscSawShapeMod))), one);
  o.held = Mul8(Join(wa.SubOscShapeState, wb.SubOscShapeState), o.a);
  o.w1 = Add8(Both(p.SubOscSawSigma1), Join(wa.SubOscSawSigma1Mod, wb.SubOscSawSigma1Mod));
  o.w2 = Add8(Both(p.SubOscSawSigma2), Join(wa.SubOscSawSigma2Mod, wb.SubOscSawSigma2Mod));
  const int usedA = LaneBits8(_mm256_cmp_ps(o.w1, zero, _CMP_NEQ_UQ)) | NegativeZeroBits8(o.held);
  const int usedB = LaneBits8(_mm256_cmp_ps(o.w2, zero, _CMP_NEQ_UQ));
  for (int v = 0; v < 2; ++v) {
    o.useA[v] = ((usedA >> (4 * v)) & 15) != 0;
    o.useB[v] = ((usedB >> (4 * v)) & 15) != 0;
  }
  o.n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  return o;
}

// One voice's half of a two-voice step, for the four-lane code.
GRUMLET_AVX2 inline TOscStep Half(const TOscStep8& o, int v) {
  if (v == 0) return TOscStep{Lo(o.pw), Lo(o.a), Lo(o.held), Lo(o.w1), Lo(o.w2), o.useA[0], o.useB[0], o.n};
  return TOscStep{Hi(o.pw), Hi(o.a), Hi(o.held), Hi(o.w1), Hi(o.w2), o.useA[1], o.useB[1], o.n};
}

// The partial loop, corrections and sums of two voices of one patch whose steps use the same
// sums. Each saw is masked by its partial's lanes as it is made (the sums add +0 for lanes beyond
// an oscillator's own count, as the four-lane sums do), so the sums need no mask.
template <bool UseA, bool UseB>
__attribute__((target("avx2"))) void PairSums(XPatchWork& wa, XPatchWork& wb, const XPatch& p, int n, V8 pw,
                                              V8& A, V8& B) {
  const V8 one = Splat8(1.0f);
  const V8 nearWrap = Splat8(NearWrap);
  V8 sa[MaxPartials], sb[MaxPartials], nearA[MaxPartials], nearB[MaxPartials];
  for (int k = 0; k < n; ++k) {
    const V8 dt = Join(wa.SubOscDelta[k], wb.SubOscDelta[k]);
    const V8 mask = Both(p.SubOscPartial[k]);
    const V8 ph = Frac8(Add8(Join(wa.SubOscPhase[k], wb.SubOscPhase[k]), dt));
    Split(ph, wa.SubOscPhase[k], wb.SubOscPhase[k]);
    if (UseA) {
      sa[k] = And8(PlainSaw8(ph, one), mask);
      nearA[k] = And8(NearWrapLanes8(ph, dt, nearWrap), mask);
    }
    if (UseB) {
      const V8 q = Frac8(Add8(ph, pw));
      sb[k] = And8(PlainSaw8(q, one), mask);
      nearB[k] = And8(NearWrapLanes8(q, dt, nearWrap), mask);
    }
  }
  // A corrected saw is the plain one minus the correction; both are masked alike, so the lanes
  // beyond the count stay +0.
  for (uint64_t fix = UseA ? MarkBits8(nearA, n) : 0; fix != 0;) {
    const int k = __builtin_ctzll(fix) >> 2;
    fix &= ~(uint64_t(15) << (4 * k));
    const V8 c = BlepCorrection8(Join(wa.SubOscPhase[k], wb.SubOscPhase[k]),
                                 Join(wa.SubOscDelta[k], wb.SubOscDelta[k]),
                                 Join(wa.SubOscInvDelta[k], wb.SubOscInvDelta[k]), one);
    sa[k] = Sub8(sa[k], And8(c, Both(p.SubOscPartial[k])));
  }
  for (uint64_t fix = UseB ? MarkBits8(nearB, n) : 0; fix != 0;) {
    const int k = __builtin_ctzll(fix) >> 2;
    fix &= ~(uint64_t(15) << (4 * k));
    const V8 q = Frac8(Add8(Join(wa.SubOscPhase[k], wb.SubOscPhase[k]), pw));
    const V8 c = BlepCorrection8(q, Join(wa.SubOscDelta[k], wb.SubOscDelta[k]),
                                 Join(wa.SubOscInvDelta[k], wb.SubOscInvDelta[k]), one);
    sb[k] = Sub8(sb[k], And8(c, Both(p.SubOscPartial[k])));
  }
  V8 a = Zero8(), b = Zero8();
  for (int k = 0; k < n; ++k) {
    if (UseA) a = Add8(a, sa[k]);
    if (UseB) b = Add8(b, sb[k]);
  }
  A = a;
  B = b;
}

// OscEnd of two voices.
GRUMLET_AVX2 inline void OscEnd8(XPatchWork& wa, XPatchWork& wb, const TOscStep8& o, V8 A, V8 B) {
  const XPatch& p = *wa.Patch;
  const XSynthWork& sw = Engine(wa);
  V8 y = o.held;
  if (o.useA[0]) y = Add8(y, Mul8(A, o.w1));
  if (!o.useB[0] && NegativeZeroBits8(y) != 0) {
    // Rare: a -0 that the unused sum would have turned; the four-lane end computes it.
    OscEnd(wa, Half(o, 0), Lo(A), Lo(B));
    OscEnd(wb, Half(o, 1), Hi(A), Hi(B));
    return;
  }
  if (o.useB[0]) y = Add8(y, Mul8(B, o.w2));
  const V8 limit = Splat8(ShaperLimit);
  y = Max8(Min8(ZeroNaN8(y), limit), Neg8(limit));
  Split(y, wa.SubOscShapeState, wb.SubOscShapeState);
  const V8 gain = Sub8(Both(sw.S1), Min8(o.a, Both(sw.S0_99)));
  Split(Mul8(Mul8(y, gain), Add8(Both(p.SubOscLevel), Join(wa.SubOscLevelMod, wb.SubOscLevelMod))),
        wa.SubOscOutput, wb.SubOscOutput);
}

// SubOscCalculate of two voices of one patch.
__attribute__((target("avx2"))) void CalculatePair8(XPatchWork& wa, XPatchWork& wb) {
  const XPatch& p = *wa.Patch;
  const XSynthWork& sw = Engine(wa);
  const V8 one = Both(sw.S1);
  const V8 s = Mul8(Both(p.SubOscSuperTune), Both(sw.SuperSawDrift));
  const V8 freq = Join(wa.SubOscFreq, wb.SubOscFreq);
  const V8 fixedRange = Both(p.SubOscFixedRange);
  const V8 range = Both(p.SubOscRange);
  const V8 mod =
      Add8(Join(wa.SubOscPitchMod, wb.SubOscPitchMod), Join(Splat(wa.PitchMod), Splat(wb.PitchMod)));
  const V8 delta1 = Both(p.AudioDelta1);
  const V8 half = Both(sw.S0_5);
  const V8 zero = Zero8();
  const V8 minDelta = Splat8(MinDelta);
  V8 d = zero;
  const int n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  for (int k = 0; k < n; ++k) {
    const V8 f = Mul8(freq, Add8(Mul8(Both(p.SubOscSuperDetune[k]), d), one));
    const V8 r = Add8(And8(f, fixedRange), range);
    const V8 dt = Min8(Max8(Mul8(Add8(f, Mul8(mod, r)), delta1), zero), half);
    Split(dt, wa.SubOscDelta[k], wb.SubOscDelta[k]);
    Split(_mm256_div_ps(one, Max8(dt, minDelta)), wa.SubOscInvDelta[k], wb.SubOscInvDelta[k]);
    d = Add8(d, s);
  }
}

__attribute__((target("avx2"))) void ProcessPair8(XPatchWork& a, XPatchWork& b) {
  const TOscStep8 o = OscBegin8(a, b);
  if (o.useA[0] != o.useA[1] || o.useB[0] != o.useB[1]) {
    SubOscProcess(a);
    SubOscProcess(b);
    return;
  }
  const XPatch& p = *a.Patch;
  V8 A = Zero8(), B = Zero8();
  if (o.useA[0] && o.useB[0]) {
    PairSums<true, true>(a, b, p, o.n, o.pw, A, B);
  } else if (o.useA[0]) {
    PairSums<true, false>(a, b, p, o.n, o.pw, A, B);
  } else if (o.useB[0]) {
    PairSums<false, true>(a, b, p, o.n, o.pw, A, B);
  } else {
    PairSums<false, false>(a, b, p, o.n, o.pw, A, B);
  }
  OscEnd8(a, b, o, A, B);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Four voices in one sixteen-lane register (voice n in lanes 4n..4n+3), on processors with
// AVX-512. The same operations per lane in the same order as the four-lane step; compares give
// lane masks, and a value kept under a mask is +0 elsewhere, as the AND with a compare result.

namespace {

GRUMLET_AVX512 inline V16 PlainSaw16(V16 p, V16 one) { return Sub16(Add16(p, p), one); }
GRUMLET_AVX512 inline M16 NearWrapLanes16(V16 p, V16 dt, V16 nearWrap) {
  return M16(_mm512_cmp_ps_mask(p, dt, _CMP_LT_OS) | _mm512_cmp_ps_mask(Add16(p, dt), nearWrap, _CMP_NLT_US));
}
GRUMLET_AVX512 inline V16 BlepCorrection16(V16 p, V16 dt, V16 inv, V16 one) {
  const V16 t = Mul16(p, inv);
  const M16 below = _mm512_cmp_ps_mask(p, dt, _CMP_LT_OS);
  const M16 above = M16(~below & _mm512_cmp_ps_mask(p, Sub16(one, dt), _CMP_GE_OS));
  const V16 x1 = Sub16(t, one);
  const V16 x2 = Add16(Sub16(t, inv), one);
  return Or16(Keep16(below, Neg16(Mul16(x1, x1))), Keep16(above, Mul16(x2, x2)));
}

#define GRUMLET_JOIN4(field) Join4(w[0]->field, w[1]->field, w[2]->field, w[3]->field)
#define GRUMLET_SPLIT4(x, field) Split4(x, w[0]->field, w[1]->field, w[2]->field, w[3]->field)

// OscBegin of four voices of one patch.
struct TOscStep16 {
  V16 pw, a, held, w1, w2;
  bool useA[4], useB[4];
  int n;
};

GRUMLET_AVX512 inline TOscStep16 OscBegin16(XPatchWork* const* w) {
  const XPatch& p = *w[0]->Patch;
  const XSynthWork& sw = Engine(*w[0]);
  const V16 one = All4(sw.S1);
  const V16 zero = Zero16();
  TOscStep16 o;
  const V16 pw = Mul16(Abs16(Add16(All4(p.SubOscPW), GRUMLET_JOIN4(SubOscPWMod))), All4(sw.S0_5));
  o.pw = Frac16(Min16(pw, Splat16(MaxPulseOffset)));
  o.a = Min16(Abs16(Add16(All4(p.SubOscSawShape), GRUMLET_JOIN4(SubOscSawShapeMod))), one);
  o.held = Mul16(GRUMLET_JOIN4(SubOscShapeState), o.a);
  o.w1 = Add16(All4(p.SubOscSawSigma1), GRUMLET_JOIN4(SubOscSawSigma1Mod));
  o.w2 = Add16(All4(p.SubOscSawSigma2), GRUMLET_JOIN4(SubOscSawSigma2Mod));
  const unsigned usedA = _mm512_cmp_ps_mask(o.w1, zero, _CMP_NEQ_UQ) | NegativeZeroLanes16(o.held);
  const unsigned usedB = _mm512_cmp_ps_mask(o.w2, zero, _CMP_NEQ_UQ);
  for (int v = 0; v < 4; ++v) {
    o.useA[v] = ((usedA >> (4 * v)) & 15) != 0;
    o.useB[v] = ((usedB >> (4 * v)) & 15) != 0;
  }
  o.n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  return o;
}

GRUMLET_AVX512 inline TOscStep QuarterStep(const TOscStep16& o, int v) {
  return TOscStep{Quarter(o.pw, v), Quarter(o.a, v), Quarter(o.held, v), Quarter(o.w1, v),
                  Quarter(o.w2, v), o.useA[v],       o.useB[v],          o.n};
}

// The partial loop, corrections and sums of four voices whose steps use the same sums (the
// saws masked as they are made, as in the eight-lane loop).
template <bool UseA, bool UseB>
__attribute__((GRUMLET_AVX512_TARGET)) void QuadSums(XPatchWork* const* w, const XPatch& p, int n, V16 pw,
                                                     V16& A, V16& B) {
  const V16 one = Splat16(1.0f);
  const V16 nearWrap = Splat16(NearWrap);
  V16 sa[MaxPartials], sb[MaxPartials];
  uint32_t fixA = 0, fixB = 0;
  for (int k = 0; k < n; ++k) {
    const V16 dt = GRUMLET_JOIN4(SubOscDelta[k]);
    const V16 mask = All4(p.SubOscPartial[k]);
    const M16 lanes = _mm512_movepi32_mask(_mm512_castps_si512(mask));  // the AND's sign bits
    const V16 ph = Frac16(Add16(GRUMLET_JOIN4(SubOscPhase[k]), dt));
    GRUMLET_SPLIT4(ph, SubOscPhase[k]);
    if (UseA) {
      sa[k] = And16(PlainSaw16(ph, one), mask);
      fixA |= uint32_t((NearWrapLanes16(ph, dt, nearWrap) & lanes) != 0) << k;
    }
    if (UseB) {
      const V16 q = Frac16(Add16(ph, pw));
      sb[k] = And16(PlainSaw16(q, one), mask);
      fixB |= uint32_t((NearWrapLanes16(q, dt, nearWrap) & lanes) != 0) << k;
    }
  }
  for (; fixA != 0; fixA &= fixA - 1) {
    const int k = __builtin_ctz(fixA);
    const V16 c = BlepCorrection16(GRUMLET_JOIN4(SubOscPhase[k]), GRUMLET_JOIN4(SubOscDelta[k]),
                                   GRUMLET_JOIN4(SubOscInvDelta[k]), one);
    sa[k] = Sub16(sa[k], And16(c, All4(p.SubOscPartial[k])));
  }
  for (; fixB != 0; fixB &= fixB - 1) {
    const int k = __builtin_ctz(fixB);
    const V16 q = Frac16(Add16(GRUMLET_JOIN4(SubOscPhase[k]), pw));
    const V16 c = BlepCorrection16(q, GRUMLET_JOIN4(SubOscDelta[k]), GRUMLET_JOIN4(SubOscInvDelta[k]), one);
    sb[k] = Sub16(sb[k], And16(c, All4(p.SubOscPartial[k])));
  }
  V16 a = Zero16(), b = Zero16();
  for (int k = 0; k < n; ++k) {
    if (UseA) a = Add16(a, sa[k]);
    if (UseB) b = Add16(b, sb[k]);
  }
  A = a;
  B = b;
}

// OscEnd of four voices.
GRUMLET_AVX512 inline void OscEnd16(XPatchWork* const* w, const TOscStep16& o, V16 A, V16 B) {
  const XPatch& p = *w[0]->Patch;
  const XSynthWork& sw = Engine(*w[0]);
  V16 y = o.held;
  if (o.useA[0]) y = Add16(y, Mul16(A, o.w1));
  if (!o.useB[0] && NegativeZeroLanes16(y) != 0) {
    // Rare: a -0 that the unused sum would have turned; the four-lane end computes it.
    for (int v = 0; v < 4; ++v) OscEnd(*w[v], QuarterStep(o, v), Quarter(A, v), Quarter(B, v));
    return;
  }
  if (o.useB[0]) y = Add16(y, Mul16(B, o.w2));
  const V16 limit = Splat16(ShaperLimit);
  y = Max16(Min16(ZeroNaN16(y), limit), Neg16(limit));
  GRUMLET_SPLIT4(y, SubOscShapeState);
  const V16 gain = Sub16(All4(sw.S1), Min16(o.a, All4(sw.S0_99)));
  GRUMLET_SPLIT4(Mul16(Mul16(y, gain), Add16(All4(p.SubOscLevel), GRUMLET_JOIN4(SubOscLevelMod))),
                 SubOscOutput);
}

// False when the voices' steps use different sums (the caller then takes them in pairs).
__attribute__((GRUMLET_AVX512_TARGET)) bool ProcessQuad16(XPatchWork* const* w) {
  const TOscStep16 o = OscBegin16(w);
  for (int v = 1; v < 4; ++v) {
    if (o.useA[v] != o.useA[0] || o.useB[v] != o.useB[0]) return false;
  }
  const XPatch& p = *w[0]->Patch;
  V16 A = Zero16(), B = Zero16();
  if (o.useA[0] && o.useB[0]) {
    QuadSums<true, true>(w, p, o.n, o.pw, A, B);
  } else if (o.useA[0]) {
    QuadSums<true, false>(w, p, o.n, o.pw, A, B);
  } else if (o.useB[0]) {
    QuadSums<false, true>(w, p, o.n, o.pw, A, B);
  } else {
    QuadSums<false, false>(w, p, o.n, o.pw, A, B);
  }
  OscEnd16(w, o, A, B);
  return true;
}

#undef GRUMLET_JOIN4
#undef GRUMLET_SPLIT4

}  // namespace

void SubOscProcessQuad(XPatchWork* const* voices) {
  const XPatch* p = voices[0]->Patch;
  if (LanesInUse() >= 16 && voices[1]->Patch == p && voices[2]->Patch == p && voices[3]->Patch == p &&
      ProcessQuad16(voices)) {
    return;
  }
  SubOscProcessPair(*voices[0], *voices[1]);
  SubOscProcessPair(*voices[2], *voices[3]);
}

void SubOscCalculatePair(XPatchWork& a, XPatchWork& b) {
  if (LanesInUse() < 8 || a.Patch != b.Patch) {
    SubOscCalculate(a, Splat(a.PitchMod));
    SubOscCalculate(b, Splat(b.PitchMod));
    return;
  }
  CalculatePair8(a, b);
}

void SubOscProcessPair(XPatchWork& a, XPatchWork& b) {
  if (LanesInUse() < 8 || a.Patch != b.Patch) {
    SubOscProcess(a);
    SubOscProcess(b);
    return;
  }
  ProcessPair8(a, b);
}

void SubOscResetNonFinite(XPatchWork& w) {
  // Phases live in 0..1 (the fraction after every step); a lane outside it, NaN included (the
  // not-less-than compare is true for NaN), marks damage.
  const V4 zero = Zero();
  const V4 one = Splat(1.0f);
  V4 bad = Zero();
  for (int k = 0; k < MaxPartials; ++k) {
    const V4 x = Load(w.SubOscPhase[k]);
    bad = Or(bad, Or(_mm_cmpnlt_ps(x, one), CmpLt(x, zero)));
  }
  const V4 s = Load(w.SubOscShapeState);
  const V4 o = Load(w.SubOscOutput);
  const V4 acc = Add(Sub(s, s), Sub(o, o));  // 0 while both are finite, NaN otherwise
  bad = Or(bad, _mm_cmpunord_ps(acc, acc));
  if (_mm_movemask_ps(bad) == 0) return;
  // Rare path, taken only after damage: such a phase restarts at 0, such a state at rest.
  for (int k = 0; k < MaxPartials; ++k) {
    for (int n = 0; n < 4; ++n) {
      float& ph = w.SubOscPhase[k][n];
      if (!(ph >= 0.0f && ph < 1.0f)) ph = 0.0f;
    }
  }
  for (int n = 0; n < 4; ++n) {
    if (!std::isfinite(w.SubOscShapeState[n])) w.SubOscShapeState[n] = 0.0f;
    if (!std::isfinite(w.SubOscOutput[n])) w.SubOscOutput[n] = 0.0f;
  }
}
