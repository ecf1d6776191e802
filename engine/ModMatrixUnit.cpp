// Placeholder: no modulation until the matrix module lands.
#include "engine/ModMatrixUnit.h"

void ModMatrixCalculate(XPatchWork&) {}
void MidiModMatrixCalculate(XPatchWork&) {}
void ModMatrixStart(XPatchWork&) {}
