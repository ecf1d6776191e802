// EnvUnit: the four six-stage envelopes of a voice; envelope 4 carries the voice state.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

void EnvCalculateRate(XPatchWork& w, V4 one, V4 controlDelta1);
void EnvCalculate(XPatchWork& w);
// Note start from level 0 (legato starts keep retriggerable envelopes running).
void EnvStart(XPatchWork& w);
// Note start from the present output where the patch's declick mask is set.
void EnvStartDeclick(XPatchWork& w);
// All four envelopes to the release stage from their present output.
void EnvRelease(XPatchWork& w);
// Once per block: an envelope lane whose levels are no longer finite restarts its stage from
// 0.0, so one bad level cannot keep the voice's output at NaN.
void EnvResetNonFinite(XPatchWork& w);

}  // namespace grumlet::engine
