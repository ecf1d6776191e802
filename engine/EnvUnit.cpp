// EnvUnit: six-stage envelopes. Each stage moves the output from where the previous stage left
// it towards the stage's level along a curve table in the stage's time, then jumps to the stage
// that its step names. Stages are held as 16 x the stage number (the byte offset of a stage's
// row of four-lane values); lane 3 is the amplitude envelope and its stage is the voice state.
#include "engine/EnvUnit.h"

#include <algorithm>

#include "engine/LaneTable.h"

namespace grumlet::engine {

namespace {

constexpr int32_t LastStage = (EnvStages - 1) * 16;

// Stage array index of a stage value; a value past stage 5 (a voice marked free by writing 80
// or more) reads stage 5.
inline int StageIndex(uint32_t stage) { return int(std::min<uint32_t>(stage >> 4, EnvStages - 1)); }

// Restart mask of a note start: all ones in the lanes that restart, i.e. all but the lanes whose
// retrigger flag keeps them running through a legato start.
inline V4 RestartMask(const XPatchWork& w) {
  const XPatch& p = *w.Patch;
  // restart[n] = (EnvRetrigger[n] AND LegatoMask) == 0
  const V4i keep = AndI(LoadI(p.EnvRetrigger), SplatI(int32_t(w.LegatoMask)));
  return AsFloat(CmpEqI(keep, ZeroI()));
}

// Stage 0 from start level L in the lanes of the restart mask.
void StartFrom(XPatchWork& w, V4 level) {
  const XPatch& p = *w.Patch;
  const V4 m = RestartMask(w);
  Store(w.EnvStageRate, Select(m, Load(p.EnvRate[0]), Load(w.EnvStageRate)));
  Store(w.EnvCurvePtr, Select(m, Load(p.EnvCurves[0]), Load(w.EnvCurvePtr)));
  Store(w.EnvSpan, Select(m, Sub(Load(p.EnvLevel[0]), level), Load(w.EnvSpan)));
  Store(w.EnvStart, Select(m, level, Load(w.EnvStart)));
  Store(w.EnvOutput, Select(m, level, Load(w.EnvOutput)));
  Store(w.EnvPhase, AndNot(m, Load(w.EnvPhase)));
  Store(w.EnvStage, AndNot(m, Load(w.EnvStage)));
}

}  // namespace

void EnvCalculateRate(XPatchWork& w, V4 one, V4 controlDelta1) {
  // The limit covers the stage rate only; rate modulation comes on top in EnvCalculate.
  Store(w.EnvDelta, Min(Mul(Load(w.EnvStageRate), controlDelta1), one));
}

void EnvCalculate(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = *p.SynthWork;

  // The output comes from the phase before this tick's step.
  const V4 phase = Load(w.EnvPhase);
  const V4 x = ClampLanePosition(Mul(phase, Load(sw.TableSize)), Load(sw.TableSize));
  const V4i i = TruncI(x);
  const V4 c = LaneTableRead(AddI(LoadI(w.EnvCurvePtr), i), TableFraction(x, i));
  const V4 out = Add(Mul(c, Load(w.EnvSpan)), Load(w.EnvStart));
  Store(w.EnvOutput, out);
  Store(w.EnvOutputMW, Mul(out, Splat(p.ControlValue[ModWheelControl])));
  Store(w.EnvOutputPressure, Mul(out, Splat(p.ControlValue[PressureControl])));

  // A total below 0 is reflected, so the phase never runs below 0. Rate modulation is in stages
  // per millisecond.
  const V4 q = Abs(Add(Add(phase, Load(w.EnvDelta)), Mul(Load(w.EnvRateMod), Load(p.ControlDeltaMod))));
  const V4 inStage = CmpLe(q, Splat(1.0f));  // false for NaN: the stage ends
  Store(w.EnvPhase, And(q, inStage));
  const int ended = ~LaneBits(inStage) & 0xF;
  if (ended == 0) return;

  // The rare stage change, lane by lane. The phase of an ended lane is already 0.0 (the
  // overshoot is dropped); EnvDelta keeps the old stage's value until the next rate step.
  alignas(16) float o[4];
  StoreLanes(o, out);
  for (int n = 0; n < 4; ++n) {
    if (!(ended & (1 << n))) continue;
    const int from = StageIndex(w.EnvStage[n]);
    // A step that leads outside stages 0..5 (possible only from a hand-edited patch file) stops
    // at the first or last stage, so the stage arrays are never read out of range.
    const int64_t sum = int64_t(int32_t(w.EnvStage[n])) + int32_t(p.EnvStep[from][n]);
    const int32_t to = int32_t(std::clamp<int64_t>(sum, 0, LastStage)) & ~15;
    const int s = to >> 4;
    w.EnvStage[n] = uint32_t(to);
    w.EnvCurvePtr[n] = p.EnvCurves[s][n];
    w.EnvStart[n] = o[n];
    w.EnvSpan[n] = p.EnvLevel[s][n] - o[n];
    w.EnvStageRate[n] = p.EnvRate[s][n];
  }
}

void EnvStart(XPatchWork& w) { StartFrom(w, Zero()); }

void EnvStartDeclick(XPatchWork& w) {
  // Lanes with the declick flag start from their present output, the others from 0.0.
  StartFrom(w, And(Load(w.EnvOutput), Load(w.Patch->EnvDeclick)));
}

void EnvRelease(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const V4 out = Load(w.EnvOutput);
  Store(w.EnvCurvePtr, Load(p.EnvCurves[4]));
  Store(w.EnvStageRate, Load(p.EnvRate[4]));
  Store(w.EnvSpan, Sub(Load(p.EnvLevel[4]), out));
  Store(w.EnvStart, out);
  Store(w.EnvPhase, Zero());
  Store(w.EnvStage, SplatI(int32_t(StageRelease)));
}

void EnvResetNonFinite(XPatchWork& w) {
  const V4 good =
      And(And(FiniteMask(Load(w.EnvStart)), FiniteMask(Load(w.EnvSpan))), FiniteMask(Load(w.EnvOutput)));
  if (AllLanes(good)) return;
  Store(w.EnvStart, And(Load(w.EnvStart), good));
  Store(w.EnvSpan, And(Load(w.EnvSpan), good));
  Store(w.EnvOutput, And(Load(w.EnvOutput), good));
  Store(w.EnvOutputMW, And(Load(w.EnvOutputMW), good));
  Store(w.EnvOutputPressure, And(Load(w.EnvOutputPressure), good));
  Store(w.EnvPhase, And(Load(w.EnvPhase), good));
}

}  // namespace grumlet::engine
