// LfoUnit: the four LFOs of a voice and the patch-wide LFO phases.
#pragma once
#include "engine/DspUnit.h"

// Patch-wide LFO phases; keeps its own countdown.
void PatchLfoCalculate(XPatch& p);
// LFO increments from the rates; tempo in bars per second, controlDelta1 in seconds per step.
void LfoCalculateRate(XPatchWork& w, V4 tempo, V4 controlDelta1);
// LFO outputs.
void LfoCalculate(XPatchWork& w);
// Note start: phases, fade-in and outputs.
void LfoStart(XPatchWork& w);
