// FilterUnit: a four-pole ladder of trapezoidal one-pole low-passes per lane. The resonance
// feedback is solved without a unit delay (the linear ladder's stage 4 output is computed in
// closed form), a tanh drive sits in front of the ladder, and a low-pass takes the lowest
// frequencies out of the feedback. Outputs are weighted mixes of the ladder's input and stages.
#include "engine/FilterUnit.h"

#include <cmath>

#include "engine/Cpu.h"
#include "engine/Lanes16.h"
#include "engine/Lanes8.h"
#include "engine/SubOscUnit.h"

namespace {
inline const XSynthWork& Engine(const XPatchWork& w) { return *w.Patch->SynthWork; }
}  // namespace

void FilterKeyTrack(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 e = Mul(Mul(Sub(Load(w.Note), Load(p.FilterCenter)), Load(p.FilterTracking)), Load(sw.SInv12));
  Store(w.FilterKeyTrack, Pow2Lanes(sw, e));
}

void FilterUpdateVoice(XPatchWork* voice) {
  if (voice && voice->Patch && voice->Patch->SynthWork) FilterKeyTrack(*voice);
}

void FilterCalculate(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  const V4 kt = Load(w.FilterKeyTrack);
  const V4 fc = Mul(Load(p.FilterCutoff), kt);
  const V4 r = Add(And(fc, Load(p.FilterFixedRange)), Mul(kt, Load(p.FilterRange)));
  const V4 f = Add(Mul(r, Add(Load(w.FilterCutoffMod), Load(w.FilterVelocityMod))), fc);
  // The cutoff as a TanTable position, 1024 at a quarter of the rendered rate: max first so a
  // NaN cutoff reads 0 Hz, min second so an infinite one reads the top.
  const V4 x = Mul(Min(Mul(Max(f, Load(sw.S0)), Load(p.FilterDelta4)), Load(sw.S1)), Load(sw.TuneSize));
  const V4 tan = LookupLanes(_mm_set1_epi32(int(TanTableRef)), x, TanTableTop);
  Store(w.FilterTan, tan);

  // The one-pole coefficients and the powers of g/(1+g) that the closed form uses follow from
  // FilterTan alone, which changes only here: they are worked out once per control step
  // instead of once per sample.
  const V4 g = And(tan, Load(sw.I7fffffff));
  Store(w.FilterG, g);
  const V4 one = Load(sw.S1);
  const V4 G1 = Div(one, Add(one, g));
  Store(w.FilterG1, G1);
  const V4 G = Mul(G1, g);
  Store(w.FilterGG, G);
  const V4 G2 = Mul(G, G);
  Store(w.FilterGG2, G2);
  Store(w.FilterGG3, Mul(G, G2));
  Store(w.FilterGG4, Mul(G2, G2));
}

void FilterStart(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  Store(w.FilterState1, Load(p.FilterPole1Init));
  Store(w.FilterState2, Zero());
  Store(w.FilterState3, Zero());
  Store(w.FilterState4, Zero());
}

void FilterStartDeclick(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const V4 m = Load(p.FilterDeclick);
  Store(w.FilterState1, Select(m, Load(w.FilterState1), Load(p.FilterPole1Init)));
  Store(w.FilterState2, And(Load(w.FilterState2), m));
  Store(w.FilterState3, And(Load(w.FilterState3), m));
  Store(w.FilterState4, And(Load(w.FilterState4), m));
}

namespace {

// One sample of the filters of N voices. Every statement runs for each voice in turn, so the
// voices' long dependency chains (closed form, drive lookup, stages, states) are interleaved and
// overlap in the processor; each voice's own operations and their order are those of one voice.
template <int N>
inline void FilterSteps(XPatchWork* const* ws, V4* result) {
  // Only what a phase hands to the next is kept here; coefficients and states are read again
  // from the voice record where they are needed (they change only at the end), which keeps two
  // voices' values within the processor's registers.
  V4 x[N], y4[N], fb[N];

  for (int j = 0; j < N; ++j) {
    XPatchWork& w = *ws[j];
    const XPatch& p = *w.Patch;
    const XSynthWork& sw = Engine(w);
    const V4 zero = Load(sw.S0);
    const V4 one = Load(sw.S1);
    const V4 half = Load(sw.S0_5);

    // 1. Coefficients (the one-pole ones from the control step).
    Store(w.FilterK, Min(Mul(Max(Add(Load(p.FilterReso), Load(w.FilterResoMod)), zero), Load(sw.F40_9)),
                         Splat(FilterKLimit)));

    // 2. Oscillator mix: each oscillator splits between the two filters of its pair,
    // a = (1 - m)/2 to the odd filter, b = (1 + m)/2 to the even one.
    const V4 o = Load(w.SubOscOutput);
    const V4 m = Add(Load(p.SubOscMix), Load(w.SubOscMixMod));
    const V4 oa = Mul(o, Mul(Sub(one, m), half));
    const V4 ob = Mul(o, Mul(Add(one, m), half));
    // hadd gives [o1a1 + o2a2, o3a3 + o4a4, o1b1 + o2b2, o3b3 + o4b4]: filters 1, 3, 2, 4.
    const V4 h = _mm_hadd_ps(oa, ob);
    V4 xx = _mm_shuffle_ps(h, h, _MM_SHUFFLE(3, 1, 2, 0));

    // 3. and 4. Noise, input gain and the denormal guard.
    xx = Add(xx, Mul(Add(Load(p.NoiseMix), Load(w.NoiseMixMod)), Load(sw.NoiseGenerator)));
    xx = Add(Mul(xx, Add(Load(p.FilterGain), Load(w.FilterGainMod))), Load(sw.Denormal));
    // Damaged gains or oscillator values must not reach the ladder's states.
    const V4 limit = Splat(FilterInputLimit);
    x[j] = Max(Min(ZeroNaN(xx), limit), Neg(limit));
  }

  // 5. Stage 4 output of the linear ladder with feedback input x - k y4.
  for (int j = 0; j < N; ++j) {
    XPatchWork& w = *ws[j];
    const V4 one = Load(Engine(w).S1);
    const V4 G4 = Load(w.FilterGG4);
    V4 S = Mul(Load(w.FilterGG3), Load(w.FilterState1));
    S = Add(Mul(Load(w.FilterGG2), Load(w.FilterState2)), S);
    S = Add(Mul(Load(w.FilterGG), Load(w.FilterState3)), S);
    S = Add(S, Load(w.FilterState4));
    y4[j] = Div(Add(Mul(Load(w.FilterG1), S), Mul(G4, x[j])), Add(Mul(Load(w.FilterK), G4), one));
  }

  // 6. Resonance compensation: the feedback leaves out what the low-pass Q follows.
  for (int j = 0; j < N; ++j) {
    XPatchWork& w = *ws[j];
    const XPatch& p = *w.Patch;
    const V4 c =
        Min(Max(Mul(Add(Load(p.FilterQompensate), Load(w.FilterQompensateMod)), Load(p.AudioSampleScale)),
                Load(Engine(w).S0)),
            Splat(FilterQompLimit));
    const V4 Q = Load(w.FilterQompState);
    const V4 hq = Sub(y4[j], Q);
    Store(w.FilterQompState, Add(Mul(hq, c), Q));
    fb[j] = Mul(hq, Load(w.FilterK));
  }

  // 7. Drive: tanh of the driven input minus feedback, or with post-feed the input added after
  // the drive of the feedback alone. The sign is taken off for the table and put back after.
  // 8. Stages 1 to 3; stage 4 is y4 from the closed form. 9. Pole mix. 10. Trapezoidal
  // integrator states. 11. and 12. Level and linear pan (controller 10 shifts all four
  // filters alike). 13. Sum across the lanes.
  for (int j = 0; j < N; ++j) {
    XPatchWork& w = *ws[j];
    const XPatch& p = *w.Patch;
    const XSynthWork& sw = Engine(w);
    const V4 zero = Load(sw.S0);
    const V4 one = Load(sw.S1);
    const V4 half = Load(sw.S0_5);

    const V4 M = Load(p.FilterPostFeed);
    const V4 v = Sub(AndNot(M, x[j]), fb[j]);
    const V4 d = Mul(Load(p.FilterFeedback), v);
    const V4 sign = And(d, Load(sw.I80000000));
    const V4 ad = Xor(d, sign);
    const V4 pos = Min(Mul(ad, Load(p.FilterFeedbackGain)), Load(p.FilterFeedbackSize));
    const V4 t = LookupLanes(LoadI(p.FilterFeedbackTable), pos, WaveTableTop);
    const V4 u = Add(Or(t, sign), And(x[j], M));

    const V4 g = Load(w.FilterG);
    const V4 G1 = Load(w.FilterG1);
    const V4 s1 = Load(w.FilterState1);
    const V4 s2 = Load(w.FilterState2);
    const V4 s3 = Load(w.FilterState3);
    const V4 s4 = Load(w.FilterState4);
    const V4 y1 = Mul(Add(Mul(u, g), s1), G1);
    const V4 y2 = Mul(Add(Mul(y1, g), s2), G1);
    const V4 y3 = Mul(Add(Mul(y2, g), s3), G1);

    V4 out = Add(Mul(u, Load(p.FilterPole0)), Mul(y1, Load(p.FilterPole1)));
    out = Add(out, Mul(y2, Load(p.FilterPole2)));
    out = Add(Mul(y3, Load(p.FilterPole3)), out);
    out = Add(out, Mul(y4[j], Load(p.FilterPole4)));

    const V4 g2 = Add(g, g);
    Store(w.FilterState1, Add(Mul(Sub(u, y1), g2), s1));
    Store(w.FilterState2, Add(Mul(Sub(y1, y2), g2), s2));
    Store(w.FilterState3, Add(Mul(Sub(y2, y3), g2), s3));
    Store(w.FilterState4, Add(Mul(Sub(y3, y4[j]), g2), s4));

    const V4 lv = Mul(Add(Load(p.FilterLevel), Load(w.FilterLevelMod)), out);
    const V4 pan = Add(Add(Splat(p.ControlValue[10]), Load(p.FilterPan)), Load(w.FilterPanMod));
    const V4 L = Max(Min(Mul(Sub(one, pan), half), one), zero);
    const V4 R = Max(Min(Mul(Add(one, pan), half), one), zero);

    // [(o1L1 + o2L2) + (o3L3 + o4L4), same with R, repeated].
    const V4 lr = _mm_hadd_ps(Mul(lv, L), Mul(lv, R));
    result[j] = _mm_hadd_ps(lr, lr);
  }
}

// The same steps for pairs of voices in eight-lane registers (voice 2i in lanes 0..3, voice
// 2i + 1 in lanes 4..7), on processors with AVX2: every lane runs the four-lane statements in the
// same order, without fused multiply-adds, so the results are the same to the bit. N pairs are
// interleaved as above.

template <int N>
__attribute__((target("avx2"))) void FilterSteps8(XPatchWork* const* ws, V4* result) {
  V8 x[N], k[N], y4[N], fb[N];
  const XPatch& p = *ws[0]->Patch;
  const XSynthWork& sw = Engine(*ws[0]);
  const V8 zero = Both(sw.S0);
  const V8 one = Both(sw.S1);
  const V8 half = Both(sw.S0_5);

  for (int j = 0; j < N; ++j) {
    XPatchWork& a = *ws[2 * j];
    XPatchWork& b = *ws[2 * j + 1];
    k[j] = Min8(
        Mul8(Max8(Add8(Both(p.FilterReso), Join(a.FilterResoMod, b.FilterResoMod)), zero), Both(sw.F40_9)),
        Splat8(FilterKLimit));
    Split(k[j], a.FilterK, b.FilterK);
    const V8 o = Join(a.SubOscOutput, b.SubOscOutput);
    const V8 m = Add8(Both(p.SubOscMix), Join(a.SubOscMixMod, b.SubOscMixMod));
    const V8 oa = Mul8(o, Mul8(Sub8(one, m), half));
    const V8 ob = Mul8(o, Mul8(Add8(one, m), half));
    const V8 h = _mm256_hadd_ps(oa, ob);
    V8 xx = _mm256_shuffle_ps(h, h, _MM_SHUFFLE(3, 1, 2, 0));
    xx = Add8(xx, Mul8(Add8(Both(p.NoiseMix), Join(a.NoiseMixMod, b.NoiseMixMod)), Both(sw.NoiseGenerator)));
    xx = Add8(Mul8(xx, Add8(Both(p.FilterGain), Join(a.FilterGainMod, b.FilterGainMod))), Both(sw.Denormal));
    const V8 limit = Splat8(FilterInputLimit);
    const V8 clean = _mm256_andnot_ps(_mm256_cmp_ps(xx, xx, _CMP_UNORD_Q), xx);
    x[j] = Max8(Min8(clean, limit), Sub8(_mm256_setzero_ps(), limit) /* -limit, exact */);
  }

  for (int j = 0; j < N; ++j) {
    XPatchWork& a = *ws[2 * j];
    XPatchWork& b = *ws[2 * j + 1];
    const V8 G4 = Join(a.FilterGG4, b.FilterGG4);
    V8 S = Mul8(Join(a.FilterGG3, b.FilterGG3), Join(a.FilterState1, b.FilterState1));
    S = Add8(Mul8(Join(a.FilterGG2, b.FilterGG2), Join(a.FilterState2, b.FilterState2)), S);
    S = Add8(Mul8(Join(a.FilterGG, b.FilterGG), Join(a.FilterState3, b.FilterState3)), S);
    S = Add8(S, Join(a.FilterState4, b.FilterState4));
    y4[j] =
        _mm256_div_ps(Add8(Mul8(Join(a.FilterG1, b.FilterG1), S), Mul8(G4, x[j])), Add8(Mul8(k[j], G4), one));
  }

  for (int j = 0; j < N; ++j) {
    XPatchWork& a = *ws[2 * j];
    XPatchWork& b = *ws[2 * j + 1];
    const V8 c =
        Min8(Max8(Mul8(Add8(Both(p.FilterQompensate), Join(a.FilterQompensateMod, b.FilterQompensateMod)),
                       Both(p.AudioSampleScale)),
                  zero),
             Splat8(FilterQompLimit));
    const V8 Q = Join(a.FilterQompState, b.FilterQompState);
    const V8 hq = Sub8(y4[j], Q);
    Split(Add8(Mul8(hq, c), Q), a.FilterQompState, b.FilterQompState);
    fb[j] = Mul8(hq, k[j]);
  }

  for (int j = 0; j < N; ++j) {
    XPatchWork& a = *ws[2 * j];
    XPatchWork& b = *ws[2 * j + 1];
    const V8 M = Both(p.FilterPostFeed);
    const V8 v = Sub8(_mm256_andnot_ps(M, x[j]), fb[j]);
    const V8 d = Mul8(Both(p.FilterFeedback), v);
    const V8 sign = _mm256_and_ps(d, Both(sw.I80000000));
    const V8 ad = _mm256_xor_ps(d, sign);
    const V8 pos = Min8(Mul8(ad, Both(p.FilterFeedbackGain)), Both(p.FilterFeedbackSize));
    const V8 t = LookupLanes8(_mm256_castps_si256(Both(p.FilterFeedbackTable)), pos, WaveTableTop);
    const V8 u = Add8(_mm256_or_ps(t, sign), _mm256_and_ps(x[j], M));

    const V8 g = Join(a.FilterG, b.FilterG);
    const V8 G1 = Join(a.FilterG1, b.FilterG1);
    const V8 s1 = Join(a.FilterState1, b.FilterState1);
    const V8 s2 = Join(a.FilterState2, b.FilterState2);
    const V8 s3 = Join(a.FilterState3, b.FilterState3);
    const V8 s4 = Join(a.FilterState4, b.FilterState4);
    const V8 y1 = Mul8(Add8(Mul8(u, g), s1), G1);
    const V8 y2 = Mul8(Add8(Mul8(y1, g), s2), G1);
    const V8 y3 = Mul8(Add8(Mul8(y2, g), s3), G1);

    V8 out = Add8(Mul8(u, Both(p.FilterPole0)), Mul8(y1, Both(p.FilterPole1)));
    out = Add8(out, Mul8(y2, Both(p.FilterPole2)));
    out = Add8(Mul8(y3, Both(p.FilterPole3)), out);
    out = Add8(out, Mul8(y4[j], Both(p.FilterPole4)));

    const V8 g2 = Add8(g, g);
    Split(Add8(Mul8(Sub8(u, y1), g2), s1), a.FilterState1, b.FilterState1);
    Split(Add8(Mul8(Sub8(y1, y2), g2), s2), a.FilterState2, b.FilterState2);
    Split(Add8(Mul8(Sub8(y2, y3), g2), s3), a.FilterState3, b.FilterState3);
    Split(Add8(Mul8(Sub8(y3, y4[j]), g2), s4), a.FilterState4, b.FilterState4);

    const V8 lv = Mul8(Add8(Both(p.FilterLevel), Join(a.FilterLevelMod, b.FilterLevelMod)), out);
    const V8 pan =
        Add8(Add8(Splat8(p.ControlValue[10]), Both(p.FilterPan)), Join(a.FilterPanMod, b.FilterPanMod));
    const V8 L = Max8(Min8(Mul8(Sub8(one, pan), half), one), zero);
    const V8 R = Max8(Min8(Mul8(Add8(one, pan), half), one), zero);
    const V8 lr = _mm256_hadd_ps(Mul8(lv, L), Mul8(lv, R));
    const V8 r = _mm256_hadd_ps(lr, lr);
    result[2 * j] = Lo(r);
    result[2 * j + 1] = Hi(r);
  }
}

// The same steps for four voices in sixteen-lane registers (voice 4i + n in lanes 4n..4n+3), on
// processors with AVX-512: the four-lane statements lane by lane, the horizontal adds as the sum
// of each quarter's even and odd lanes (the same additions). N groups of four are interleaved.
#define GRUMLET_JOIN4(field) \
  Join4(ws[4 * j]->field, ws[4 * j + 1]->field, ws[4 * j + 2]->field, ws[4 * j + 3]->field)
#define GRUMLET_SPLIT4(x, field) \
  Split4(x, ws[4 * j]->field, ws[4 * j + 1]->field, ws[4 * j + 2]->field, ws[4 * j + 3]->field)

template <int N>
__attribute__((GRUMLET_AVX512_TARGET)) void FilterSteps16(XPatchWork* const* ws, V4* result) {
  V16 x[N], k[N], y4[N], fb[N];
  const XPatch& p = *ws[0]->Patch;
  const XSynthWork& sw = Engine(*ws[0]);
  const V16 zero = All4(sw.S0);
  const V16 one = All4(sw.S1);
  const V16 half = All4(sw.S0_5);

  for (int j = 0; j < N; ++j) {
    k[j] = Min16(Mul16(Max16(Add16(All4(p.FilterReso), GRUMLET_JOIN4(FilterResoMod)), zero), All4(sw.F40_9)),
                 Splat16(FilterKLimit));
    GRUMLET_SPLIT4(k[j], FilterK);
    const V16 o = GRUMLET_JOIN4(SubOscOutput);
    const V16 m = Add16(All4(p.SubOscMix), GRUMLET_JOIN4(SubOscMixMod));
    const V16 oa = Mul16(o, Mul16(Sub16(one, m), half));
    const V16 ob = Mul16(o, Mul16(Add16(one, m), half));
    const V16 h = HAdd16(oa, ob);
    V16 xx = _mm512_shuffle_ps(h, h, _MM_SHUFFLE(3, 1, 2, 0));
    xx = Add16(xx, Mul16(Add16(All4(p.NoiseMix), GRUMLET_JOIN4(NoiseMixMod)), All4(sw.NoiseGenerator)));
    xx = Add16(Mul16(xx, Add16(All4(p.FilterGain), GRUMLET_JOIN4(FilterGainMod))), All4(sw.Denormal));
    const V16 limit = Splat16(FilterInputLimit);
    x[j] = Max16(Min16(ZeroNaN16(xx), limit), Neg16(limit));
  }

  for (int j = 0; j < N; ++j) {
    const V16 G4 = GRUMLET_JOIN4(FilterGG4);
    V16 S = Mul16(GRUMLET_JOIN4(FilterGG3), GRUMLET_JOIN4(FilterState1));
    S = Add16(Mul16(GRUMLET_JOIN4(FilterGG2), GRUMLET_JOIN4(FilterState2)), S);
    S = Add16(Mul16(GRUMLET_JOIN4(FilterGG), GRUMLET_JOIN4(FilterState3)), S);
    S = Add16(S, GRUMLET_JOIN4(FilterState4));
    y4[j] = Div16(Add16(Mul16(GRUMLET_JOIN4(FilterG1), S), Mul16(G4, x[j])), Add16(Mul16(k[j], G4), one));
  }

  for (int j = 0; j < N; ++j) {
    const V16 c = Min16(Max16(Mul16(Add16(All4(p.FilterQompensate), GRUMLET_JOIN4(FilterQompensateMod)),
                                    All4(p.AudioSampleScale)),
                              zero),
                        Splat16(FilterQompLimit));
    const V16 Q = GRUMLET_JOIN4(FilterQompState);
    const V16 hq = Sub16(y4[j], Q);
    GRUMLET_SPLIT4(Add16(Mul16(hq, c), Q), FilterQompState);
    fb[j] = Mul16(hq, k[j]);
  }

  for (int j = 0; j < N; ++j) {
    const V16 M = All4(p.FilterPostFeed);
    const V16 v = Sub16(AndNot16(M, x[j]), fb[j]);
    const V16 d = Mul16(All4(p.FilterFeedback), v);
    const V16 sign = And16(d, All4(sw.I80000000));
    const V16 ad = Xor16(d, sign);
    const V16 pos = Min16(Mul16(ad, All4(p.FilterFeedbackGain)), All4(p.FilterFeedbackSize));
    const V16 t = LookupLanes16(_mm512_castps_si512(All4(p.FilterFeedbackTable)), pos, WaveTableTop);
    const V16 u = Add16(Or16(t, sign), And16(x[j], M));

    const V16 g = GRUMLET_JOIN4(FilterG);
    const V16 G1 = GRUMLET_JOIN4(FilterG1);
    const V16 s1 = GRUMLET_JOIN4(FilterState1);
    const V16 s2 = GRUMLET_JOIN4(FilterState2);
    const V16 s3 = GRUMLET_JOIN4(FilterState3);
    const V16 s4 = GRUMLET_JOIN4(FilterState4);
    const V16 y1 = Mul16(Add16(Mul16(u, g), s1), G1);
    const V16 y2 = Mul16(Add16(Mul16(y1, g), s2), G1);
    const V16 y3 = Mul16(Add16(Mul16(y2, g), s3), G1);

    V16 out = Add16(Mul16(u, All4(p.FilterPole0)), Mul16(y1, All4(p.FilterPole1)));
    out = Add16(out, Mul16(y2, All4(p.FilterPole2)));
    out = Add16(Mul16(y3, All4(p.FilterPole3)), out);
    out = Add16(out, Mul16(y4[j], All4(p.FilterPole4)));

    const V16 g2 = Add16(g, g);
    GRUMLET_SPLIT4(Add16(Mul16(Sub16(u, y1), g2), s1), FilterState1);
    GRUMLET_SPLIT4(Add16(Mul16(Sub16(y1, y2), g2), s2), FilterState2);
    GRUMLET_SPLIT4(Add16(Mul16(Sub16(y2, y3), g2), s3), FilterState3);
    GRUMLET_SPLIT4(Add16(Mul16(Sub16(y3, y4[j]), g2), s4), FilterState4);

    const V16 lv = Mul16(Add16(All4(p.FilterLevel), GRUMLET_JOIN4(FilterLevelMod)), out);
    const V16 pan = Add16(Add16(Splat16(p.ControlValue[10]), All4(p.FilterPan)), GRUMLET_JOIN4(FilterPanMod));
    const V16 L = Max16(Min16(Mul16(Sub16(one, pan), half), one), zero);
    const V16 R = Max16(Min16(Mul16(Add16(one, pan), half), one), zero);
    const V16 lr = HAdd16(Mul16(lv, L), Mul16(lv, R));
    const V16 r = HAdd16(lr, lr);
    for (int n = 0; n < 4; ++n) result[4 * j + n] = Quarter(r, n);
  }
}

#undef GRUMLET_JOIN4
#undef GRUMLET_SPLIT4

// FilterCalculate of two voices of one patch.
__attribute__((target("avx2"))) void CalculatePair8(XPatchWork& a, XPatchWork& b) {
  const XPatch& p = *a.Patch;
  const XSynthWork& sw = Engine(a);
  const V8 kt = Join(a.FilterKeyTrack, b.FilterKeyTrack);
  const V8 fc = Mul8(Both(p.FilterCutoff), kt);
  const V8 r = Add8(And8(fc, Both(p.FilterFixedRange)), Mul8(kt, Both(p.FilterRange)));
  const V8 f = Add8(Mul8(r, Add8(Join(a.FilterCutoffMod, b.FilterCutoffMod),
                                 Join(a.FilterVelocityMod, b.FilterVelocityMod))),
                    fc);
  const V8 x = Mul8(Min8(Mul8(Max8(f, Both(sw.S0)), Both(p.FilterDelta4)), Both(sw.S1)), Both(sw.TuneSize));
  const V8 tan = LookupLanes8(_mm256_set1_epi32(int(TanTableRef)), x, TanTableTop);
  Split(tan, a.FilterTan, b.FilterTan);
  const V8 g = And8(tan, Both(sw.I7fffffff));
  Split(g, a.FilterG, b.FilterG);
  const V8 one = Both(sw.S1);
  const V8 G1 = _mm256_div_ps(one, Add8(one, g));
  Split(G1, a.FilterG1, b.FilterG1);
  const V8 G = Mul8(G1, g);
  Split(G, a.FilterGG, b.FilterGG);
  const V8 G2 = Mul8(G, G);
  Split(G2, a.FilterGG2, b.FilterGG2);
  Split(Mul8(G, G2), a.FilterGG3, b.FilterGG3);
  Split(Mul8(G2, G2), a.FilterGG4, b.FilterGG4);
}

}  // namespace

void FilterCalculatePair(XPatchWork& a, XPatchWork& b) {
  if (LanesInUse() >= 8 && a.Patch == b.Patch) {
    CalculatePair8(a, b);
  } else {
    FilterCalculate(a);
    FilterCalculate(b);
  }
}

V4 FilterProcess(XPatchWork& w) {
  XPatchWork* const ws[1] = {&w};
  V4 y;
  FilterSteps<1>(ws, &y);
  return y;
}

void FilterProcess4(XPatchWork* const* voices, V4* y) {
  const XPatch* p = voices[0]->Patch;
  const bool same = voices[1]->Patch == p && voices[2]->Patch == p && voices[3]->Patch == p;
  if (LanesInUse() >= 16 && same) {
    FilterSteps16<1>(voices, y);
  } else if (LanesInUse() >= 8 && same) {
    FilterSteps8<2>(voices, y);
  } else {
    FilterSteps<4>(voices, y);
  }
}

void FilterProcess8(XPatchWork* const* voices, V4* y) {
  const XPatch* p = voices[0]->Patch;
  bool same = true;
  for (int n = 1; n < 8; ++n) same = same && voices[n]->Patch == p;
  if (LanesInUse() >= 16 && same) {
    FilterSteps16<2>(voices, y);
  } else if (LanesInUse() >= 8 && same) {
    FilterSteps8<4>(voices, y);
  } else {
    FilterProcess4(voices, y);
    FilterProcess4(voices + 4, y + 4);
  }
}

void FilterProcess2(XPatchWork& a, XPatchWork& b, V4& ya, V4& yb) {
  XPatchWork* const ws[2] = {&a, &b};
  V4 y[2];
  if (LanesInUse() >= 8 && a.Patch == b.Patch) {
    FilterSteps8<1>(ws, y);
  } else {
    FilterSteps<2>(ws, y);
  }
  ya = y[0];
  yb = y[1];
}

void FilterResetNonFinite(XPatchWork& w) {
  const V4 a = Load(w.FilterState1), b = Load(w.FilterState2), c = Load(w.FilterState3),
           d = Load(w.FilterState4), q = Load(w.FilterQompState);
  // x - x is 0 for a finite x and NaN otherwise; one unordered lane marks its filter.
  V4 acc = Add(Add(Add(Sub(a, a), Sub(b, b)), Add(Sub(c, c), Sub(d, d))), Sub(q, q));
  const V4 bad = _mm_cmpunord_ps(acc, acc);
  if (_mm_movemask_ps(bad) == 0) return;
  Store(w.FilterState1, AndNot(bad, a));
  Store(w.FilterState2, AndNot(bad, b));
  Store(w.FilterState3, AndNot(bad, c));
  Store(w.FilterState4, AndNot(bad, d));
  Store(w.FilterQompState, AndNot(bad, q));
}
