// SubOscUnit: super-saw oscillators. Pitch at the note start, per-partial increments at the
// control rate, PolyBLEP-corrected saws at the rendered rate, all four oscillators per pass.
#include "engine/SubOscUnit.h"

#include "engine/Cpu.h"
#include "engine/Lanes16.h"
#include "engine/Lanes4.h"
#include "engine/Lanes8.h"

#include <cmath>

namespace grumlet::engine {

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

inline XSynthWork& Engine(XPatchWork& w) { return *w.Patch->SynthWork; }

// The wraps a sample (the sum of the sounding lanes' increments, see SubOscWrapRate) from which a
// group of one, two or four voices to a register takes every partial's correction rather than
// the marked ones: about where the two forms cost the same, measured with each form forced for
// the default patch (four lanes sounding, 0.024 a voice at MIDI 60) and the heavy one (2x
// oversampling, half that), see bench/README.md. Four voices at sixteen lanes gain from it all
// but at the very bottom of the keyboard.
constexpr float DenseFromWraps(int voices) { return voices == 1 ? 0.024f : voices == 2 ? 0.014f : 0.004f; }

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

void SubOscStart(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = Engine(w);
  // One random shift per oscillator, the same for all its partials (and for every voice started
  // before the next rendered sample, which renews the noise).
  const V4 r = Add(Load(sw.NoiseGenerator), Load(sw.S0_5));
  const V4 keep = Load(p.SubOscStartPhase);
  const int n = SubOscLoopCount(p.SubOscMaxSuperSaws);
  for (int k = 0; k < n; ++k) Store(w.SubOscPhaseAt(k), And(Frac(Add(Load(w.SubOscPhaseAt(k)), r)), keep));
  Store(w.SubOscShapeState, Zero());
}

// The oscillator kernels (lanes4::, lanes8::, lanes16::), one body for every width.
#define GRUMLET_KERNEL "engine/SubOscKernel.inc"
#include "engine/EveryWidth.inc"

void SubOscCalculate(XPatchWork& w, V4 pitchMod) {
  XPatchWork* const ws[1] = {&w};
  lanes4::OscIncrements(ws, pitchMod);
}

void SubOscCalculatePair(XPatchWork& a, XPatchWork& b) {
  XPatchWork* const ws[2] = {&a, &b};
  if (LanesInUse() >= 8 && a.Patch == b.Patch) {
    lanes8::OscIncrements(ws);
  } else {
    SubOscCalculate(a, Splat(a.PitchMod));
    SubOscCalculate(b, Splat(b.PitchMod));
  }
}

void SubOscProcess(XPatchWork& w) {
  XPatchWork* const ws[1] = {&w};
  lanes4::OscSteps(ws);
}

namespace {

// Two voices at eight lanes where that is in use and their steps agree, else one after the other.
GRUMLET_LANE void OscPair(XPatchWork* const* voices) {
  if (LanesInUse() >= 8 && voices[0]->Patch == voices[1]->Patch && lanes8::OscSteps(voices)) return;
  lanes4::OscSteps(voices);
  lanes4::OscSteps(voices + 1);
}

}  // namespace

void SubOscProcessPair(XPatchWork& a, XPatchWork& b) {
  XPatchWork* const ws[2] = {&a, &b};
  OscPair(ws);
}

void SubOscProcessQuad(XPatchWork* const* voices) {
  const XPatch* p = voices[0]->Patch;
  if (LanesInUse() >= 16 && voices[1]->Patch == p && voices[2]->Patch == p && voices[3]->Patch == p &&
      lanes16::OscSteps(voices)) {
    return;
  }
  OscPair(voices);
  OscPair(voices + 2);
}

__attribute__((noinline)) void SubOscPlanSteps(TOscPlan& plan, XPatchWork* grouped, XPatchWork* const* voices,
                                               int count) {
  const int lanes = LanesInUse();
  uint32_t busy = 0;
  for (int n = 0; n < count; ++n) {
    busy |= 1u << (voices[n] - grouped);
    plan.list[n] = voices[n];
  }
  plan.count = count;
  plan.lanes = lanes;
  plan.quads = plan.pairs = plan.rest = 0;
  for (int base = MaxVoices - VoiceGroupSlots; base >= 0; base -= VoiceGroupSlots) {
    uint32_t live = busy >> base & 15u;
    XPatchWork* const w = grouped + base;
    if (lanes >= 16 && live == 15u) {
      plan.quad[plan.quads++] = {{w, w + 1, w + 2, w + 3}, w->PartialLanesAt()};
      live = 0;
    } else if (lanes >= 8) {
      for (int first = 0; first < VoiceGroupSlots; first += 2) {
        if ((live >> first & 3u) != 3u) continue;
        plan.pair[plan.pairs++] = {{w + first, w + first + 1}, w[first].PartialLanesAt()};
        live &= ~(3u << first);
      }
    }
    for (int n = VoiceGroupSlots - 1; n >= 0; --n) {
      if (live >> n & 1u) plan.voices[plan.rest++] = w + n;
    }
  }
}

void SubOscProcessPlanned(const TOscPlan& plan) {
  // A group whose voices differ in the sums they use is stepped voice by voice.
  for (int q = 0; q < plan.quads; ++q) {
    const TPackedGroup<4>& g = plan.quad[q];
    if (lanes16::OscSteps(g)) continue;
    for (XPatchWork* w : g.v) SubOscProcess(*w);
  }
  for (int q = 0; q < plan.pairs; ++q) {
    const TPackedGroup<2>& g = plan.pair[q];
    if (lanes8::OscSteps(g)) continue;
    SubOscProcess(*g.v[0]);
    SubOscProcess(*g.v[1]);
  }
  SubOscProcessVoices(plan.voices, plan.rest);
}

void SubOscResetNonFinite(XPatchWork& w) {
  // Phases live in 0..1 (the fraction after every step); a lane outside it, NaN included (the
  // not-less-than compare is true for NaN), marks damage.
  const V4 zero = Zero();
  const V4 one = Splat(1.0f);
  V4 bad = Zero();
  for (int k = 0; k < MaxPartials; ++k) {
    const V4 x = Load(w.SubOscPhaseAt(k));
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
      float& ph = w.SubOscPhaseAt(k)[n];
      if (!(ph >= 0.0f && ph < 1.0f)) ph = 0.0f;
    }
  }
  for (int n = 0; n < 4; ++n) {
    if (!std::isfinite(w.SubOscShapeState[n])) w.SubOscShapeState[n] = 0.0f;
    if (!std::isfinite(w.SubOscOutput[n])) w.SubOscOutput[n] = 0.0f;
  }
}

}  // namespace grumlet::engine
