// SubOscUnit: the four super-saw oscillators of a voice.
#pragma once
#include "engine/DspUnit.h"

// Oscillator increments from pitch and modulation; pitchMod is the voice's PitchMod in all lanes.
void SubOscCalculate(XPatchWork& w, V4 pitchMod);
