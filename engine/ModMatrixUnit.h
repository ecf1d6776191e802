// ModMatrixUnit: the 16-slot modulation matrix, the MIDI-rate matrix and the fixed envelope routes.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

void ModMatrixCalculate(XPatchWork& w);
void MidiModMatrixCalculate(XPatchWork& w);
// Note start: clears the destinations and remembered values of both matrices and the routes.
void ModMatrixStart(XPatchWork& w);
// Once per block: when a remembered value or an addressed accumulator is no longer finite, the
// matrices start over as at a note start (destinations and remembered values 0.0); the next
// control tick and MIDI-rate step apply every slot again in full.
void ModMatrixResetNonFinite(XPatchWork& w);

}  // namespace grumlet::engine
