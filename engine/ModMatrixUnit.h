// ModMatrixUnit: the 16-slot modulation matrix, the MIDI-rate matrix and the fixed envelope routes.
#pragma once
#include "engine/DspUnit.h"

void ModMatrixCalculate(XPatchWork& w);
void MidiModMatrixCalculate(XPatchWork& w);
// Note start: clears the destinations and remembered values of both matrices and the routes.
void ModMatrixStart(XPatchWork& w);
