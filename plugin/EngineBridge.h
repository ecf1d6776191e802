// EngineBridge: the shell's one door to the patch model and the start-up tables. Every call the
// shell makes into patch/ and into the table builders goes through here, so the plug-in object
// and the MIDI part name one routine per job whatever unit it lives in.
#pragma once

#include <string>

#include "engine/DspUnit.h"

// Builds every process-wide start-up table in its fixed order (DSP tables, super-detune rows,
// filter tables, LFO shapes, envelope curves, modulation offsets). Throws on failure.
void BuildStartupTables();

// Patch model (defaults, derived values, voice set-up, patch files).
void BridgeInitPatch(XPatch& patch, bool clearRandomizer);
void BridgePreparePatch(XPatch& patch);
void BridgeUpdatePatchRates(XPatch& patch);
void BridgeUpdateDCFilters(XPatch& patch);
void BridgeUpdateDelay(XPatch& patch, bool recreate);
// Frees the patch's delay object (the patch is being destroyed).
void BridgeFreeDelay(XPatch& patch);
void BridgeInitPatchWork(XPatch& patch, XPatchWork& work);
// Reads a patch file into `patch` (which must have its SynthWork set). Throws on a file that
// exists but cannot be read.
void BridgeLoadPatch(XPatch& patch, const std::string& fileName, bool readRandomizer);
// Writes the patch to a file. Throws when the file cannot be written.
void BridgeSavePatch(const XPatch& patch, const std::string& fileName);

// The two process-wide reference rates of the settings file.
float BridgeRealSampleBase();
float BridgeOversampleBase();
void BridgeSetSampleBases(float realSampleBase, float oversampleBase);
