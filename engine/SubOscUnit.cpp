// Placeholder: silent oscillators until the oscillator module lands.
#include "engine/SubOscUnit.h"

void SubOscCalculate(XPatchWork&, V4) {}
void SubOscPitch(XPatchWork&) {}
void SubOscStart(XPatchWork&) {}
void SubOscProcess(XPatchWork& w) { w.SubOscOutput = {}; }
