// VoiceSetup: brings a voice record into its start state.
#pragma once

#include "engine/DspUnit.h"

namespace grumlet::patch {

using namespace grumlet::engine;

// Clears the record, ties it to the patch, randomises the oscillator and LFO phases, reseeds the
// engine's noise generator (all four lanes, when the patch has an engine record), marks the voice
// free and resolves its modulation references from the patch.
void InitPatchWork(PXPatch Patch, XPatchWork& Work);

}  // namespace grumlet::patch
