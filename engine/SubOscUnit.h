// SubOscUnit: the four super-saw oscillators of a voice. Each lane is one oscillator: a stack of
// up to sixteen detuned partials, each a band-limited saw plus a second saw running a fraction of
// a cycle ahead of it; the two sums are weighted, pass a leaky-integrator shaper and the level.
#pragma once
#include "engine/DspTables.h"
#include "engine/DspUnit.h"
#include "engine/LaneTable.h"

// Oscillator increments from pitch and modulation; pitchMod is the voice's PitchMod in all lanes.
void SubOscCalculate(XPatchWork& w, V4 pitchMod);
// SubOscCalculate of two voices, each with its own PitchMod, both in one eight-lane register on
// processors with AVX2 (the same bits), else one after the other.
void SubOscCalculatePair(XPatchWork& a, XPatchWork& b);
// Note start: pitch ratio and base frequency of the four oscillators from Note.
void SubOscPitch(XPatchWork& w);
// Note start: partial phases and the shaper state.
void SubOscStart(XPatchWork& w);
// One sample of each of the four oscillators, into SubOscOutput.
void SubOscProcess(XPatchWork& w);
// SubOscProcess of two voices of one patch, both in one eight-lane register on processors with
// AVX2 (the same bits as the four-lane step), else one after the other.
void SubOscProcessPair(XPatchWork& a, XPatchWork& b);
// SubOscProcess of four voices of one patch, in one sixteen-lane register where AVX-512 is in
// use (the same bits), else in pairs.
void SubOscProcessQuad(XPatchWork* const* voices);
// Editor's voice update after a pitch parameter changed: SubOscPitch for this voice.
void SubOscUpdateVoice(XPatchWork* voice);
// Puts oscillator states that are no longer finite (phases, shaper) back to rest.
void SubOscResetNonFinite(XPatchWork& w);

// Number of partials the loops visit for a given SubOscMaxSuperSaws (16 x the largest count):
// partial k runs while 16 x k < max, partial 0 always; a count from a damaged patch is held to
// the sixteen partials the voice record has.
inline int SubOscLoopCount(int32_t maxSuperSaws) {
  if (maxSuperSaws <= 16) return 1;
  if (maxSuperSaws >= 16 * MaxPartials) return MaxPartials;
  return (maxSuperSaws + 15) / 16;
}

// ---------------------------------------------------------------------------------------------
// Lane lookups shared by the oscillator and filter units.

// Fractional part by truncation toward zero (x within the int32 range).
inline V4 Frac(V4 x) { return Sub(x, ToFloat(TruncI(x))); }

// NaN lanes become 0 (an unordered compare of a value with itself marks NaN).
inline V4 ZeroNaN(V4 x) { return AndNot(_mm_cmpunord_ps(x, x), x); }

// Interpolated lookup per lane in the table arena: t[i] - (t[i] - t[i+1]) x f at the position
// pos clamped to 0..top (NaN reads entry 0), i truncated, ref the table reference of each lane.
// The element index is also held inside the arena, so a damaged reference cannot read outside.
inline V4 LookupLanes(V4i ref, V4 pos, float top) {
  pos = Min(Max(pos, Zero()), Splat(top));
  const V4i i = TruncI(pos);
  const V4 f = Sub(pos, ToFloat(i));
  V4 ta, tb;
  ArenaPairs(_mm_add_epi32(ref, i), ta, tb);
  return Sub(ta, Mul(Sub(ta, tb), f));
}

// 2^e through Pow2Table at position (e + 11) x 8192/11, held to the table's -11..+11 octaves.
inline V4 Pow2Lanes(const XSynthWork& sw, V4 octaves) {
  const V4 pos = Mul(Add(octaves, Load(sw.S11)), Load(sw.Pow2Size));
  return LookupLanes(_mm_set1_epi32(int(Pow2TableRef)), pos, Pow2TableTop);
}
