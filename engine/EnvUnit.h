// EnvUnit: the four six-stage envelopes of a voice; envelope 4 carries the voice state.
#pragma once
#include "engine/DspUnit.h"

void EnvCalculateRate(XPatchWork& w, V4 one, V4 controlDelta1);
void EnvCalculate(XPatchWork& w);
