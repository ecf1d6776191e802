// SubOscUnit: the four super-saw oscillators of a voice. Each lane is one oscillator: a stack of
// up to sixteen detuned partials, each a band-limited saw plus a second saw running a fraction of
// a cycle ahead of it; the two sums are weighted, pass a leaky-integrator shaper and the level.
#pragma once
#include "engine/DspTables.h"
#include "engine/DspUnit.h"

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
// SubOscProcess of each voice of the list (all of one patch), in fours, pairs or alone as they
// come (the same bits as one after another).
inline void SubOscProcessVoices(XPatchWork* const* voices, int count) {
  int k = 0;
  for (; k + 3 < count; k += 4) SubOscProcessQuad(voices + k);
  for (; k + 1 < count; k += 2) SubOscProcessPair(*voices[k], *voices[k + 1]);
  if (k < count) SubOscProcess(*voices[k]);
}
// The oscillator steps of a list of voices whose records are one array grouped by
// GroupVoiceSlots: busy neighbours share a register and read and write their partial rows in one
// piece (at sixteen lanes the four voices of a group when all four are busy; at eight lanes, and
// at sixteen for a group not all busy, each pair of busy neighbours in slots 0 and 1 or 2 and 3);
// the other voices go as SubOscProcessVoices takes them. A free voice is never stepped (a group
// with one goes narrower rather than compute along and mask its lanes out: a sixteen-lane step
// for fewer than four voices measured slower than a pair and one voice). Made again when the list
// changes.
struct TOscPlan {
  int count = 0;  // the list it was made for
  XPatchWork* list[MaxVoices];
  int lanes = 0;
  int quads = 0, pairs = 0, rest = 0;
  TPackedGroup<4> quad[MaxVoices / 4];
  TPackedGroup<2> pair[MaxVoices / 2];
  XPatchWork* voices[MaxVoices];
};
// voices[0..count) are grouped + v for distinct v.
void SubOscPlanSteps(TOscPlan& plan, XPatchWork* grouped, XPatchWork* const* voices, int count);
// Whether the plan was made for this list.
inline bool SubOscPlanFor(const TOscPlan& plan, XPatchWork* const* voices, int count) {
  if (count != plan.count) return false;
  for (int n = 0; n < count; ++n) {
    if (voices[n] != plan.list[n]) return false;
  }
  return true;
}
// One sample of the plan's voices: the same bits as SubOscProcess of each; voices outside it
// are left as they are.
void SubOscProcessPlanned(const TOscPlan& plan);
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

}  // namespace grumlet::engine
