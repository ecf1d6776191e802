// FilterUnit: noise, drive and the four ladder filters of a voice.
#pragma once
#include "engine/DspUnit.h"

void FilterCalculate(XPatchWork& w);
// Note start: key-tracking factor of the four filters from Note.
void FilterKeyTrack(XPatchWork& w);
// Note start: clears the filter states.
void FilterStart(XPatchWork& w);
// Note start keeping the states of filters whose declick mask is set.
void FilterStartDeclick(XPatchWork& w);
// Oscillator mix, noise, the four filters and their pans: the stereo pair as [L, R, L, R].
V4 FilterProcess(XPatchWork& w);
