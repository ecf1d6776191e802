// PatchUnit: the patch's built-in defaults, the engine values derived from its parameters and
// the host rate, the choice of the effect hooks, the sanitizing pass that makes any loaded patch
// playable, and the reading and writing of patch files (.qb).
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DspUnit.h"

namespace grumlet::patch {

using namespace grumlet::engine;

// Version texts written to section "Engine" of every patch file.
inline constexpr const char* PatchVersion = "1.0.0";
inline constexpr const char* PatchBuild = "25.12.2014/1";

// Resets the parameter part of the patch (everything before SynthWork) to the defaults;
// the bookkeeping stays, the randomizer list is emptied when asked.
void InitPatch(XPatch* Patch, bool ClearRandomizer);
// The parameter record alone (a scratch patch being read).
void InitPatchParams(XPatchParams& p);
// Envelope steps from file units to engine units (x 16), then CalculatePatch. Call once per
// InitPatch or file read: a second call would scale the steps again.
void PreparePatch(XPatchParams& p, float SampleRate);
void PreparePatch(XPatch* Patch);
// Every field derived from the parameters alone (and ControlDelta1 from the host rate).
void CalculatePatch(XPatchParams& p, float SampleRate);
void CalculatePatch(XPatch* Patch);
// Fields that follow the host rate and the oversampling switch.
void UpdatePatchRates(XPatchParams& p, float SampleRate);
void UpdatePatchRates(XPatch* Patch);
// The output and delay-tap DC-blocker coefficients, scaled to the host rate.
void UpdateDCFilters(XPatchParams& p, float SampleRate);
void UpdateDCFilters(XPatch* Patch);
// Effect hooks: the delay when a wet level is not 0 (and the delay object exists), else none.
void UpdateFX(XPatch* Patch);
// Makes the patch's delay object when it has none; with Recreate, sizes an existing one's lines
// for the host rate and empties them in place (the object itself stays for the patch's life);
// then loads its parameters and chooses the effect hooks. Call it under the lock.
void UpdateDelay(XPatch* Patch, bool Recreate);

// The host rate of the patch's engine record: 44100 Hz while it has none (or no usable one).
float PatchHostRate(const XPatch* Patch);

// Brings every field that a file, a chunk or a host can set into the range the engine can
// index and play: table indices, partial counts, envelope steps, modulation sources that name
// no readable value, lane masks, non-finite or absurd numbers. Values the engine tolerates
// (an unknown filter type, an unknown destination) stay as they are. Last, every field an editor
// slider edits is clamped into that slider's extended range (PatchFieldBounds). Works on a patch
// whose envelope steps are in file units (before PreparePatch).
void SanitizePatch(XPatchParams& p);

// The range a patch field may hold when it comes from outside: for every field that an editor
// slider edits, the slider's extended range (the widest value a user can type), else its range;
// Lanes consecutive 4-byte fields from Offset share it. SanitizePatch clamps these fields into
// it (after the engine-safe pass), so a damaged file cannot ask for more than the editor allows.
// Combos, buttons and fields without a control keep their engine-safe bounds.
struct TFieldBound {
  uint32_t Offset;  // byte position in XPatchParams
  uint32_t Lanes;
  bool Integer;  // an int32 field; else a Single
  float Lo, Hi;
};
// The slider rows of the parameter table (patch/ParamTable.h); a test holds them against the
// editor's sliders.
std::span<const TFieldBound> PatchFieldBounds();

// A patch file that exists but cannot be read or parsed, or that cannot be written.
class PatchFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result of reading a patch file into a scratch record, ready to be taken over.
struct TLoadedPatch {
  XPatchParams Params;  // sanitized and prepared (envelope steps in engine units)
  std::vector<std::string> Randomizer;
  bool HasRandomizer = false;  // the file had a "Randomizer" section
};

// Reads the text of a patch file into Out: defaults, the keys present, the sanitizing pass
// and the derived values (rate fields at 44100 Hz until taken over). Answers whether the text
// holds any section of a patch file at all (a damaged patch file does; a text file, an empty
// file or random bytes do not).
bool ReadPatchText(std::string_view Text, TLoadedPatch& Out);
// Reads FileName into Out without touching any live patch (it may run outside the engine
// lock). A missing file gives the default patch. Throws PatchFileError when the file exists
// but cannot be read, or holds no patch section at all (it is no patch).
void ReadPatchFile(const std::string& FileName, TLoadedPatch& Out);
// The bytes of FileName as they are (at most a patch file's size): false when there is no such
// file; throws PatchFileError when it exists but cannot be read.
bool ReadPatchFileText(const std::string& FileName, std::string& Text);
// Takes a read patch over into the live one (the caller holds the engine lock): parameters,
// randomizer list when ReadRandomizer, PatchFile, then the rate fields, DC filters and a new
// delay object.
void TakeOverPatch(XPatch* Patch, const TLoadedPatch& Loaded, const std::string& FileName,
                   bool ReadRandomizer);
// ReadPatchFile, then TakeOverPatch. When reading fails the patch is left as it was and
// PatchFileError is thrown.
void LoadPatch(XPatch* Patch, const std::string& FileName, bool ReadRandomizer);

// The whole text of the patch file that SavePatch writes.
std::string PatchFileText(const XPatch* Patch);
// Writes the patch to FileName through a temporary file in the same folder that is renamed
// over the old one. A file this process may not overwrite and whose section "Test" holds
// "DoNotSave" other than 0 is left alone without an error. Throws PatchFileError when the file
// cannot be written (the old file then stays as it was).
void SavePatch(const XPatch* Patch, const std::string& FileName);
// The file work of SavePatch for a text made beforehand with PatchFileText (so the patch itself
// need not be held while the file is written).
void SavePatchText(const std::string& Text, const std::string& FileName);

}  // namespace grumlet::patch
