// FilterUnit: noise, drive and the four ladder filters of a voice.
#pragma once
#include "engine/DspUnit.h"

void FilterCalculate(XPatchWork& w);
