// ModMatrixUnit: modulation by deltas. Every slot remembers the value it contributes and adds
// only the change to its destination, so several slots, the two fixed envelope routes and both
// matrices can feed one accumulator at their own rates while it always holds the sum of what
// they currently contribute. Slots are handled four at a time: group g is slots 4g..4g+3.
#include "engine/ModMatrixUnit.h"

#include "engine/LaneTable.h"

namespace grumlet::engine {

namespace {

// One matrix: the voice's slot references and remembered values, the patch's amounts, gates
// and count.
struct Matrix {
  float* const* source;
  float* const* dest;
  QSingle* value;
  const QSingle* amount;
  const bool* slotOn;
  int32_t count;
};

inline Matrix MainMatrix(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  return {w.ModSourcePtr, w.ModDestPtr, w.ModValue, p.ModAmount, p.ModSlotOn, p.ModMatrixCount};
}

inline Matrix MidiMatrix(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  return {w.MidiModSourcePtr, w.MidiModDestPtr, w.MidiModValue,
          p.MidiModAmount,    p.MidiModSlotOn,  p.MidiModMatrixCount};
}

void RunMatrix(const Matrix& m) {
  // Group 0 is always tested; the loop stops after the highest group the count names. A group
  // whose gate is off neither reads its sources nor touches its destinations.
  int g = 0;
  do {
    if (m.slotOn[4 * g]) {
      float* const* src = m.source + 4 * g;
      float* const* dst = m.dest + 4 * g;
      const V4 s = Lanes(*src[0], *src[1], *src[2], *src[3]);
      const V4 v = Mul(s, Load(m.amount[g]));
      alignas(16) float d[4];
      StoreLanes(d, Sub(v, Load(m.value[g])));
      Store(m.value[g], v);
      // One after the other: two slots of a group on one destination both add to it.
      *dst[0] += d[0];
      *dst[1] += d[1];
      *dst[2] += d[2];
      *dst[3] += d[3];
    }
    ++g;
  } while (g < ModGroups && 4 * g <= m.count);
}

// A fixed route: envelope n+1 into lane n of an accumulator, by deltas.
inline void Route(const QSingle& amount, const QSingle& env, QSingle& applied, QSingle& acc) {
  const V4 v = Mul(Load(amount), Load(env));
  const V4 d = Sub(v, Load(applied));
  Store(applied, v);
  Store(acc, Add(Load(acc), d));
}

// A voice that was never routed has no references yet (a cleared record); the note start and
// the block check, which run outside the per-sample path, pass over such slots.
inline float ReadDest(const float* d) { return d ? *d : 0.0f; }
inline void ClearDest(float* d) {
  if (d) *d = 0.0f;
}

bool MatrixFinite(float* const* dest, const QSingle* value) {
  V4 good = AsFloat(SplatI(-1));
  for (int g = 0; g < ModGroups; ++g) {
    float* const* d = dest + 4 * g;
    good = And(good, FiniteMask(Load(value[g])));
    const V4 acc = Lanes(ReadDest(d[0]), ReadDest(d[1]), ReadDest(d[2]), ReadDest(d[3]));
    good = And(good, FiniteMask(acc));
  }
  return AllLanes(good);
}

}  // namespace

void ModMatrixCalculate(XPatchWork& w) {
  const XPatch& p = *w.Patch;
  Route(p.SubOscModAmount, w.EnvOutput, w.EnvSubOscMod, w.SubOscPitchMod);
  Route(p.FilterModAmount, w.EnvOutput, w.EnvFilterMod, w.FilterCutoffMod);
  RunMatrix(MainMatrix(w));
}

void MidiModMatrixCalculate(XPatchWork& w) { RunMatrix(MidiMatrix(w)); }

void ModMatrixStart(XPatchWork& w) {
  // Destinations are set to 0.0, not reduced by the remembered values, whatever the gates say.
  for (int g = ModGroups - 1; g >= 0; --g) {
    for (int k = 0; k < 4; ++k) ClearDest(w.ModDestPtr[4 * g + k]);
    Store(w.ModValue[g], Zero());
    for (int k = 0; k < 4; ++k) ClearDest(w.MidiModDestPtr[4 * g + k]);
    Store(w.MidiModValue[g], Zero());
  }
  Store(w.EnvSubOscMod, Zero());
  Store(w.EnvFilterMod, Zero());
  Store(w.SubOscPitchMod, Zero());
  Store(w.FilterCutoffMod, Zero());
}

void ModMatrixResetNonFinite(XPatchWork& w) {
  V4 good = And(FiniteMask(Load(w.EnvSubOscMod)), FiniteMask(Load(w.EnvFilterMod)));
  good = And(good, And(FiniteMask(Load(w.SubOscPitchMod)), FiniteMask(Load(w.FilterCutoffMod))));
  if (AllLanes(good) && MatrixFinite(w.ModDestPtr, w.ModValue) &&
      MatrixFinite(w.MidiModDestPtr, w.MidiModValue)) {
    return;
  }
  ModMatrixStart(w);
}

}  // namespace grumlet::engine
