// Placeholder bodies of the voice routines until the voice modules are in place: a voice that
// is started renders silence.
#include "engine/EnvUnit.h"
#include "engine/FilterUnit.h"
#include "engine/LfoUnit.h"
#include "engine/ModMatrixUnit.h"
#include "engine/SubOscUnit.h"
#include "engine/VoiceUnit.h"

void PatchLfoCalculate(XPatch&) {}
void LfoCalculateRate(XPatchWork&, V4, V4) {}
void LfoCalculate(XPatchWork&) {}
void EnvCalculateRate(XPatchWork&, V4, V4) {}
void EnvCalculate(XPatchWork&) {}
void ModMatrixCalculate(XPatchWork&) {}
void MidiModMatrixCalculate(XPatchWork&) {}
void SubOscCalculate(XPatchWork&, V4) {}
void FilterCalculate(XPatchWork&) {}
V4 VoiceProcess(XPatchWork&) { return Zero(); }
