// VoiceUnit: voice start, release and the per-sample voice render.
#pragma once
#include "engine/DspUnit.h"

// One sample of the voice as [L, R, L, R].
V4 VoiceProcess(XPatchWork& w);
