// FilterUnit: a four-pole ladder of trapezoidal one-pole low-passes per lane. The resonance
// feedback is solved without a unit delay (the linear ladder's stage 4 output is computed in
// closed form), a tanh drive sits in front of the ladder, and a low-pass takes the lowest
// frequencies out of the feedback. Outputs are weighted mixes of the ladder's input and stages.
#include "engine/FilterUnit.h"

#include <cmath>

#include "engine/Cpu.h"
#include "engine/Lanes16.h"
#include "engine/Lanes4.h"
#include "engine/Lanes8.h"

namespace grumlet::engine {

// The filter kernels (lanes4::, lanes8::, lanes16::), one body for every width.
#define GRUMLET_KERNEL "engine/FilterKernel.inc"
#include "engine/EveryWidth.inc"

void FilterKeyTrack(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  const XSynthWork& sw = *w.Patch->SynthWork;
  const V4 e = Mul(Mul(Sub(Load(w.Note), Load(p.FilterCenter)), Load(p.FilterTracking)), Load(sw.SInv12));
  Store(w.FilterKeyTrack, Pow2Lanes(sw, e));
}

void FilterUpdateVoice(XPatchWork* voice) {
  if (voice && voice->Patch && voice->Patch->SynthWork) FilterKeyTrack(*voice);
}

void FilterCalculate(XPatchWork& w) {
  XPatchWork* const ws[1] = {&w};
  lanes4::FilterCoefficients(ws);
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

// Whether the voices share one patch (the wide steps read one patch's parameters for all).
bool SamePatch(XPatchWork* const* voices, int count) {
  for (int n = 1; n < count; ++n) {
    if (voices[n]->Patch != voices[0]->Patch) return false;
  }
  return true;
}

// Four voices' filters at the widest width in use, or one voice after another where their
// patches differ.
void Filters4(XPatchWork* const* voices, V4* y) {
  const int lanes = LanesInUse();
  if (!SamePatch(voices, 4)) {
    for (int n = 0; n < 4; ++n) lanes4::FilterSteps<1>(voices + n, y + n);
  } else if (lanes >= 16) {
    lanes16::FilterSteps<1>(voices, y);
  } else if (lanes >= 8) {
    lanes8::FilterSteps<2>(voices, y);
  } else {
    lanes4::FilterSteps<4>(voices, y);
  }
}

}  // namespace

void FilterCalculatePair(XPatchWork& a, XPatchWork& b) {
  XPatchWork* const ws[2] = {&a, &b};
  if (LanesInUse() >= 8 && SamePatch(ws, 2)) {
    lanes8::FilterCoefficients(ws);
  } else {
    lanes4::FilterCoefficients(ws);
    lanes4::FilterCoefficients(ws + 1);
  }
}

// A voice alone: its step is taken into this function whole, so its result stays in a register
// and its chains are scheduled with the call's own work (a lone voice's sample is one long
// dependency chain with nothing beside it to overlap).
__attribute__((flatten)) V4 FilterProcess(XPatchWork& w) {
  XPatchWork* const ws[1] = {&w};
  V4 y;
  lanes4::FilterSteps<1>(ws, &y);
  return y;
}

void FilterProcess2(XPatchWork& a, XPatchWork& b, V4& ya, V4& yb) {
  XPatchWork* const ws[2] = {&a, &b};
  V4 y[2];
  if (!SamePatch(ws, 2)) {
    lanes4::FilterSteps<1>(ws, y);
    lanes4::FilterSteps<1>(ws + 1, y + 1);
  } else if (LanesInUse() >= 8) {
    lanes8::FilterSteps<1>(ws, y);
  } else {
    lanes4::FilterSteps<2>(ws, y);
  }
  ya = y[0];
  yb = y[1];
}

void FilterProcess4(XPatchWork* const* voices, V4* y) { Filters4(voices, y); }

void FilterProcess8(XPatchWork* const* voices, V4* y) {
  const int lanes = LanesInUse();
  const bool same = lanes >= 8 && SamePatch(voices, 8);
  if (same && lanes >= 16) {
    lanes16::FilterSteps<2>(voices, y);
  } else if (same) {
    lanes8::FilterSteps<4>(voices, y);
  } else {
    Filters4(voices, y);
    Filters4(voices + 4, y + 4);
  }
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

}  // namespace grumlet::engine
