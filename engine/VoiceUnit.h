// VoiceUnit: voice start, release and the per-sample voice render.
#pragma once
#include "engine/DspUnit.h"

// Starts the voice on a note (0..127) with plain module starts.
void VoiceNoteOn(XPatchWork* voice, int note, int velocity);
// The same with the declick variants of the envelope and filter starts.
void VoiceNoteOnDeclick(XPatchWork* voice, int note, int velocity);
// Moves all four envelopes into their release stage.
void VoiceNoteOff(XPatchWork* voice, int releaseVelocity);
// One sample of the voice as [L, R, L, R].
V4 VoiceProcess(XPatchWork& w);
