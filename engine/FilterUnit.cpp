// Placeholder: silent filters until the filter module lands.
#include "engine/FilterUnit.h"

void FilterCalculate(XPatchWork&) {}
void FilterKeyTrack(XPatchWork&) {}
void FilterStart(XPatchWork&) {}
void FilterStartDeclick(XPatchWork&) {}
V4 FilterProcess(XPatchWork&) { return Zero(); }
