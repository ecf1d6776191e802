// Placeholder: envelopes free the voice at once until the envelope module lands.
#include "engine/EnvUnit.h"

void EnvCalculateRate(XPatchWork&, V4, V4) {}
void EnvCalculate(XPatchWork&) {}
void EnvStart(XPatchWork& w) { w.EnvStage = {{0, 0, 0, 0}}; }
void EnvStartDeclick(XPatchWork& w) { EnvStart(w); }
void EnvRelease(XPatchWork& w) { w.EnvStage = {{StageFree, StageFree, StageFree, StageFree}}; }
