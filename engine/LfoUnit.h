// LfoUnit: the four LFOs of a voice and the patch-wide LFO phases.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

// Patch-wide LFO phases; keeps its own countdown.
void PatchLfoCalculate(XPatch& p);
// LFO increments from the rates; tempo in bars per second, controlDelta1 in seconds per step.
void LfoCalculateRate(XPatchWork& w, V4 tempo, V4 controlDelta1);
// LFO outputs.
void LfoCalculate(XPatchWork& w);
// Note start: phases, fade-in and outputs.
void LfoStart(XPatchWork& w);
// Once per block: clears the lanes of the smoother and output that are no longer finite, so a
// bad value met once cannot stay in the voice for the rest of its life.
void LfoResetNonFinite(XPatchWork& w);

// Fractional part q - trunc(q) of a phase, kept in (-1, 1) for every input: values too large for
// the integer conversion are whole numbers already (fraction 0), NaN and the infinities give 0.
V4 PhaseFraction(V4 q);

}  // namespace grumlet::engine
