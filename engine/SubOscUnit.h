// SubOscUnit: the four super-saw oscillators of a voice.
#pragma once
#include "engine/DspUnit.h"

// Oscillator increments from pitch and modulation; pitchMod is the voice's PitchMod in all lanes.
void SubOscCalculate(XPatchWork& w, V4 pitchMod);
// Note start: pitch ratio and base frequency of the four oscillators from Note.
void SubOscPitch(XPatchWork& w);
// Note start: partial phases and the shaper state.
void SubOscStart(XPatchWork& w);
// One sample of each of the four oscillators, into SubOscOutput.
void SubOscProcess(XPatchWork& w);
