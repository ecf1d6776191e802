// Placeholder: LFOs stay at rest until the LFO module lands.
#include "engine/LfoUnit.h"

void PatchLfoCalculate(XPatch&) {}
void LfoCalculateRate(XPatchWork&, V4, V4) {}
void LfoCalculate(XPatchWork&) {}
void LfoStart(XPatchWork&) {}
