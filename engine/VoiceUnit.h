// VoiceUnit: what happens to a voice from outside its control tick: a note starts it, a note-off
// releases it, and the render loop asks it for one sample.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

// Starts the voice on a note with plain module starts. Note and velocity outside 0..127 (an
// audition note from a patch file, a careless caller) are clamped into it.
void VoiceNoteOn(XPatchWork* voice, int note, int velocity);
// The same with the declick variants of the envelope and filter starts.
void VoiceNoteOnDeclick(XPatchWork* voice, int note, int velocity);
// Moves all four envelopes into their release stage.
void VoiceNoteOff(XPatchWork* voice, int releaseVelocity);
// One sample of the voice as [L, R, L, R].
V4 VoiceProcess(XPatchWork& w);
// One sample of each of count voices, added to sum in the order given: the same as
// sum = sum + VoiceProcess(voice) for each voice in turn, with the voices' work interleaved.
// With a plan (SubOscPlanSteps, made for the same voices) the oscillators are stepped by it.
struct TOscPlan;
V4 VoicesProcess(XPatchWork* const* voices, int count, V4 sum, const TOscPlan* plan = nullptr);
// Once per block, for a sounding voice: puts oscillator and filter states that are no longer
// finite back to rest, so that a damaged value cannot stick in the voice.
void VoiceResetNonFinite(XPatchWork& w);

// Bound of a voice's output sample: far above any sound, so that sums of voices, the decimator
// and the DC blocker stay finite whatever gains a damaged patch holds.
constexpr float VoiceOutputLimit = 1e6f;

}  // namespace grumlet::engine
