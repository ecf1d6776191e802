// SubOscUnit: the four super-saw oscillators of a voice. Each lane is one oscillator: a stack of
// up to sixteen detuned partials, each a band-limited saw plus a second saw running a fraction of
// a cycle ahead of it; the two sums are weighted, pass a leaky-integrator shaper and the level.
#pragma once
#include "engine/DspTables.h"
#include "engine/DspUnit.h"
#include "engine/Lanes4.h"

namespace grumlet::engine {

// Oscillator increments from pitch and modulation; pitchMod is the voice's PitchMod in all lanes.
void SubOscCalculate(XPatchWork& w, V4 pitchMod);
// SubOscCalculate of two voices, each with its own PitchMod, both in one eight-lane register
// where eight lanes or more are in use (engine/Cpu; the same bits), else one after the other.
void SubOscCalculatePair(XPatchWork& a, XPatchWork& b);
// Note start: pitch ratio and base frequency of the four oscillators from Note.
void SubOscPitch(XPatchWork& w);
// Note start: partial phases and the shaper state.
void SubOscStart(XPatchWork& w);
// One sample of each of the four oscillators, into SubOscOutput.
void SubOscProcess(XPatchWork& w);
// SubOscProcess of two voices of one patch, both in one eight-lane register where eight lanes or
// more are in use (the same bits as the four-lane step), else one after the other.
void SubOscProcessPair(XPatchWork& a, XPatchWork& b);
// SubOscProcess of four voices of one patch, in one sixteen-lane register where sixteen lanes are in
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

// 2^e through Pow2Table at position (e + 11) x 8192/11, held to the table's -11..+11 octaves.
inline V4 Pow2Lanes(const XSynthWork& sw, V4 octaves) {
  const V4 pos = Mul(Add(octaves, Load(sw.S11)), Load(sw.Pow2Size));
  return lanes4::LookupLanes(SplatI(int32_t(Pow2TableRef)), pos, Pow2TableTop);
}

}  // namespace grumlet::engine
