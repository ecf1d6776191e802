// SubOscUnit: super-saw oscillators. Pitch at the note start, per-partial increments at the
// control rate, PolyBLEP-corrected saws at the rendered rate, all four oscillators per pass.
#include "engine/SubOscUnit.h"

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

inline V4 BlepSaw(V4 p, V4 dt, V4 inv, V4 one) { return Sub(PlainSaw(p, one), BlepCorrection(p, dt, inv, one)); }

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
inline void PartialSaws(XPatchWork& w, const XPatch& p, int n, V4 pw, V4 one, V4* sa, V4* sb,
                        uint64_t& fixA, uint64_t& fixB) {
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

  const V4 e = Mul(Mul(Sub(Add(Add(note, Load(p.SubOscSemitone)), Load(p.SubOscDetune)), center),
                       tracking),
                   inv12);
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

void SubOscProcess(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 one = Load(sw.S1);
  const V4 zero = Zero();

  // Offset of the second saw: |PW + modulation| / 2 of a cycle, reduced to its fraction of a
  // cycle (NaN to 0 through the bound and the truncation).
  V4 pw = Mul(Abs(Add(Load(p.SubOscPW), Load(w.SubOscPWMod))), Load(sw.S0_5));
  pw = Frac(Min(pw, Splat(MaxPulseOffset)));

  // Shaper: a leaky integrator of amount a; for a <= 0.99 its DC gain is 1 through the output
  // gain 1 - a, at a = 1 it no longer leaks and the output gain stays at 0.01. Its input is
  // y = (state x a + A x w1) + B x w2 with the two saw sums A, B and their weights w1, w2.
  const V4 a = Min(Abs(Add(Load(p.SubOscSawShape), Load(w.SubOscSawShapeMod))), one);
  const V4 held = Mul(Load(w.SubOscShapeState), a);
  const V4 w1 = Add(Load(p.SubOscSawSigma1), Load(w.SubOscSawSigma1Mod));
  const V4 w2 = Add(Load(p.SubOscSawSigma2), Load(w.SubOscSawSigma2Mod));
  // A sum whose weight is 0 in every lane (a pulse-only or saw-only sound) is not computed: the
  // sums are finite, so its product is a zero, and adding a zero changes nothing but the sign of
  // a -0, which is checked. A weight that is not a number counts as used.
  const bool useA = _mm_movemask_ps(_mm_cmpneq_ps(w1, zero)) != 0 || AnyNegativeZero(held);
  bool useB = _mm_movemask_ps(_mm_cmpneq_ps(w2, zero)) != 0;

  // Every partial's phase advances. The plain saws of the sums in use go into sa and sb; a
  // partial whose phase may lie near a wrap in a sounding lane is marked (bit k of fixA or fixB)
  // and its correction is taken afterwards. Most samples need few or no corrections, and the
  // work is done without a branch per partial that the pitch would make hard to predict.
  const int n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  V4 sa[MaxPartials], sb[MaxPartials];
  uint64_t fixA = 0, fixB = 0;
  if (useA && useB) {
    PartialSaws<true, true>(w, p, n, pw, one, sa, sb, fixA, fixB);
  } else if (useA) {
    PartialSaws<true, false>(w, p, n, pw, one, sa, sb, fixA, fixB);
  } else if (useB) {
    PartialSaws<false, true>(w, p, n, pw, one, sa, sb, fixA, fixB);
  } else {
    PartialSaws<false, false>(w, p, n, pw, one, sa, sb, fixA, fixB);
  }
  // The corrections, subtracted from the plain saws as the corrected saw does.
  while (fixA != 0) {
    const int k = __builtin_ctzll(fixA) >> 2;
    fixA &= ~(uint64_t(15) << (4 * k));
    sa[k] = Sub(sa[k], BlepCorrection(Load(w.SubOscPhase[k]), Load(w.SubOscDelta[k]), Load(w.SubOscInvDelta[k]), one));
  }
  while (fixB != 0) {
    const int k = __builtin_ctzll(fixB) >> 2;
    fixB &= ~(uint64_t(15) << (4 * k));
    sb[k] = Sub(sb[k], BlepCorrection(Frac(Add(Load(w.SubOscPhase[k]), pw)), Load(w.SubOscDelta[k]),
                                      Load(w.SubOscInvDelta[k]), one));
  }
  // The sums, partial by partial in order; lanes beyond an oscillator's own count add +0.
  V4 y = held;
  if (useA) {
    V4 A = zero;
    for (int k = 0; k < n; ++k) A = Add(A, And(sa[k], Load(p.SubOscPartial[k])));
    y = Add(y, Mul(A, w1));
  }
  // Without B the result is the held value plus A's share, unless a lane of that is -0.
  if (!useB && AnyNegativeZero(y)) {
    useB = true;
    for (int k = 0; k < n; ++k) {
      const V4 q = Frac(Add(Load(w.SubOscPhase[k]), pw));
      sb[k] = BlepSaw(q, Load(w.SubOscDelta[k]), Load(w.SubOscInvDelta[k]), one);
    }
  }
  if (useB) {
    V4 B = zero;
    for (int k = 0; k < n; ++k) B = Add(B, And(sb[k], Load(p.SubOscPartial[k])));
    y = Add(y, Mul(B, w2));
  }

  // Damaged weights must not leave a non-finite value in the integrator.
  const V4 limit = Splat(ShaperLimit);
  y = Max(Min(ZeroNaN(y), limit), Neg(limit));
  Store(w.SubOscShapeState, y);
  Store(w.SubOscOutput, Mul(Mul(y, Sub(one, Min(a, Load(sw.S0_99)))),
                            Add(Load(p.SubOscLevel), Load(w.SubOscLevelMod))));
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
