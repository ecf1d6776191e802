// LfoUnit: table-driven LFO waveforms with level, sample-and-hold random part, clamp, offset,
// one-pole smoother, fade-in, tempo clocking and index quantization; four LFOs per voice, one
// per lane. Each LFO reads either the voice's own phase or the patch-wide phase that
// PatchLfoCalculate advances for all voices alike.
#include "engine/LfoUnit.h"

#include "engine/LaneTable.h"

namespace grumlet::engine {

V4 PhaseFraction(V4 q) {
  // From 2^23 on every Single is a whole number; below it cvttps truncates exactly.
  const V4 small = CmpLt(Abs(q), Splat(8388608.0f));
  const V4 whole = Select(small, ToFloat(TruncI(q)), q);
  const V4 f = Sub(q, whole);
  return And(f, CmpEq(f, f));  // inf - inf and NaN become 0
}

void PatchLfoCalculate(XPatch& p) {
  if (p.PatchControlCounter == 0) {
    Store(p.PatchLfoPhase, PhaseFraction(Add(Load(p.PatchLfoPhase), Load(p.PatchLfoDeltaPhase))));
    p.PatchControlCounter = p.ControlRate;
  } else {
    --p.PatchControlCounter;
  }
}

void LfoCalculateRate(XPatchWork& w, V4 tempo, V4 controlDelta1) {
  XPatch& p = *w.Patch;
  const V4 time = Load(p.LfoTime);
  const V4 rate = Select(Load(p.LfoClocked), Mul(time, tempo), time);
  const V4 delta = Mul(rate, controlDelta1);
  Store(w.LfoDelta, delta);
  // Every ticking voice writes the same patch-wide increment: its inputs are patch- and
  // engine-wide, and rate modulation is not part of it.
  Store(p.PatchLfoDeltaPhase, delta);
}

void LfoCalculate(XPatchWork& w) {
  XPatch& p = *w.Patch;
  const XSynthWork& sw = *p.SynthWork;

  const V4 voicePhase = Load(w.LfoPhase);
  // The lookup reads the phase before this tick's step.
  const V4 phase = Select(Load(p.VoiceLfo), voicePhase, Load(p.PatchLfoPhase));

  // Rate modulation is in cycles per millisecond: 0.001 adds 1 Hz.
  const V4 q = Add(Add(voicePhase, Load(w.LfoDelta)), Mul(Load(w.LfoRateMod), Load(p.ControlDeltaMod)));

  // Sample and hold: a new random value whenever the voice's own phase wraps (or is not a
  // number), also when the waveform reads the patch-wide phase.
  const V4 random = Select(CmpLt(q, Splat(1.0f)), Load(w.LfoRandomValue), Load(sw.NoiseGenerator));
  Store(w.LfoRandomValue, random);
  const V4 r = Mul(random, Load(p.LfoRandom));

  Store(w.LfoPhase, PhaseFraction(q));

  // Position |p| x 8191; the fraction comes from the unmasked position, so a coarse quantize mask
  // still leaves a slope of one table step inside each held step.
  const V4 x = ClampLanePosition(Mul(Abs(phase), Load(sw.TableSize)), Load(sw.TableSize));
  const V4i i = TruncI(x);
  const V4 f = TableFraction(x, i);
  // element = LfoTable + (i AND LfoQuantize)
  const V4i element = AddI(LoadI(p.LfoTable), AndI(i, LoadI(p.LfoQuantize)));
  const V4 v = LaneTableRead(element, f);

  V4 y = Add(Mul(v, Load(p.LfoLevel)), r);
  y = Max(y, Load(p.LfoMin));
  y = Min(y, Load(p.LfoMax));
  y = Add(y, Load(p.LfoOffset));

  const V4 one = Load(sw.S1);
  const V4 fade = Min(Add(Load(w.LfoFade), Load(w.LfoFadeDelta)), one);
  Store(w.LfoFade, fade);

  // One-pole smoother y' = (1 - a) y + a y'(previous), kept as the unnormalised sum. The
  // coefficient is held in 0..1: above 1 (or below -1) the sum would grow without bound, and at
  // exactly 1 the output is 0 while the sum only creeps.
  const V4 a = Min(Max(Load(p.LfoSmooth), Zero()), one);
  const V4 s = Add(y, Mul(a, Load(w.LfoSmoothState)));
  Store(w.LfoSmoothState, s);

  const V4 out = Mul(s, Mul(fade, Sub(one, a)));
  Store(w.LfoOutput, out);
  Store(w.LfoOutputMW, Mul(out, Splat(p.ControlValue[ModWheelControl])));
  Store(w.LfoOutputPressure, Mul(out, Splat(p.ControlValue[PressureControl])));
}

void LfoStart(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  // A cleared start-phase mask restarts at phase 0.0; a set one lets the LFO run on.
  Store(w.LfoPhase, And(Load(w.LfoPhase), Load(p.LfoStartPhase)));
  // The fade reaches 1.0 after LfoFadeIn seconds, on the first tick when that is at most one
  // control period. Exact division keeps the result the same on every processor.
  const V4 period = Load(p.ControlDelta1);
  Store(w.LfoFadeDelta, Div(period, Max(Load(p.LfoFadeIn), period)));
  Store(w.LfoOutput, Zero());
  Store(w.LfoFade, Zero());
}

void LfoResetNonFinite(XPatchWork& w) {
  const V4 good = And(FiniteMask(Load(w.LfoSmoothState)), FiniteMask(Load(w.LfoOutput)));
  if (AllLanes(good)) return;
  Store(w.LfoSmoothState, And(Load(w.LfoSmoothState), good));
  Store(w.LfoOutput, And(Load(w.LfoOutput), good));
  Store(w.LfoOutputMW, And(Load(w.LfoOutputMW), good));
  Store(w.LfoOutputPressure, And(Load(w.LfoOutputPressure), good));
}

}  // namespace grumlet::engine
