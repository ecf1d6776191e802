// PatchIO: reading and writing patch files (.qb). Sections and keys are listed once, in file
// order, and both the reader and the writer walk the same lists; where the two deliberately
// differ (keys written but not read and the reverse, numbers that read as another number,
// lane masks stored once per delay) the lists say so.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/CommonUnit.h"
#include "patch/PatchFile.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Files.h"

namespace {

// How a key is stored and how its number is read back.
enum class Kind {
  Single,    // S
  Integer,   // I
  Word,      // W: the 32-bit pattern as a signed integer
  ReadOnly,  // S, read when present and never written
  Source,    // I, 47 (the constant) reads as 65535
  Dest,      // I, 75 (the void) reads as 65535
};

struct KeyDef {
  const char* Name;
  Kind Type;
  size_t Offset;  // of lane 0 (or slot 0) in XPatchParams
};

#define FIELD(f) offsetof(XPatchParams, f)

const KeyDef SubOscKeys[] = {
    {"SubOscSemitone", Kind::Single, FIELD(SubOscSemitone)},
    {"SubOscDetune", Kind::Single, FIELD(SubOscDetune)},
    {"SubOscFixedFreq", Kind::Single, FIELD(SubOscFixedFreq)},
    {"SubOscRange", Kind::Single, FIELD(SubOscRange)},
    {"SubOscCenter", Kind::Single, FIELD(SubOscCenter)},
    {"SubOscTracking", Kind::Single, FIELD(SubOscTracking)},
    {"SubOscSuperSaws", Kind::Integer, FIELD(SubOscSuperSaws)},
    {"SubOscSuperTune", Kind::Single, FIELD(SubOscSuperTune)},
    {"SubOscSuperType", Kind::Word, FIELD(SubOscSuperType)},
    {"SubOscStartPhase", Kind::Word, FIELD(SubOscStartPhase)},
    {"SubOscPW", Kind::Single, FIELD(SubOscPW)},
    {"SubOscLevel", Kind::Single, FIELD(SubOscLevel)},
    {"SubOscSawShape", Kind::Single, FIELD(SubOscSawShape)},
    {"SubOscSawSigma1", Kind::Single, FIELD(SubOscSawSigma1)},
    {"SubOscSawSigma2", Kind::Single, FIELD(SubOscSawSigma2)},
    {"SubOscMix", Kind::Single, FIELD(SubOscMix)},
};

const KeyDef NoiseKeys[] = {
    {"NoiseMix", Kind::Single, FIELD(NoiseMix)},
};

const KeyDef FilterKeys[] = {
    {"FilterType", Kind::Word, FIELD(FilterType)},
    {"FilterCutoff", Kind::Single, FIELD(FilterCutoff)},
    {"FilterVelocity", Kind::Single, FIELD(FilterVelocity)},
    {"FilterRange", Kind::Single, FIELD(FilterRange)},
    {"FilterCenter", Kind::Single, FIELD(FilterCenter)},
    {"FilterTracking", Kind::Single, FIELD(FilterTracking)},
    {"FilterReso", Kind::Single, FIELD(FilterReso)},
    {"FilterGain", Kind::Single, FIELD(FilterGain)},
    {"FilterQompensate", Kind::Single, FIELD(FilterQompensate)},
    // Drive has no editor control: a saved patch always reloads with the default drive.
    {"FilterFeedback", Kind::ReadOnly, FIELD(FilterFeedback)},
    {"FilterPostFeed", Kind::Word, FIELD(FilterPostFeed)},
    {"FilterDeclick", Kind::Word, FIELD(FilterDeclick)},
    {"FilterPole0", Kind::Single, FIELD(FilterPole0)},
    {"FilterPole1", Kind::Single, FIELD(FilterPole1)},
    {"FilterPole2", Kind::Single, FIELD(FilterPole2)},
    {"FilterPole3", Kind::Single, FIELD(FilterPole3)},
    {"FilterPole4", Kind::Single, FIELD(FilterPole4)},
    {"FilterPole1Init", Kind::Single, FIELD(FilterPole1Init)},
    {"FilterLevel", Kind::Single, FIELD(FilterLevel)},
    {"FilterPan", Kind::Single, FIELD(FilterPan)},
};

const KeyDef LfoKeys[] = {
    {"LfoShape", Kind::Word, FIELD(LfoShape)},           {"LfoRate", Kind::Single, FIELD(LfoRate)},
    {"LfoStartPhase", Kind::Word, FIELD(LfoStartPhase)}, {"LfoLevel", Kind::Single, FIELD(LfoLevel)},
    {"LfoRandom", Kind::Single, FIELD(LfoRandom)},       {"LfoOffset", Kind::Single, FIELD(LfoOffset)},
    {"LfoSmooth", Kind::Single, FIELD(LfoSmooth)},       {"LfoFadeIn", Kind::Single, FIELD(LfoFadeIn)},
    {"LfoClocked", Kind::Word, FIELD(LfoClocked)},       {"LfoQuantize", Kind::Word, FIELD(LfoQuantize)},
    {"VoiceLfo", Kind::Word, FIELD(VoiceLfo)},
};

// Stage keys, each with the stage index; the step is handled apart (file units vs x 16).
const KeyDef EnvStageKeys[] = {
    {"EnvTime", Kind::Single, FIELD(EnvTime)},
    {"EnvLevel", Kind::Single, FIELD(EnvLevel)},
    {"EnvCurve", Kind::Word, FIELD(EnvCurve)},
};
const KeyDef EnvKeys[] = {
    {"EnvRetrigger", Kind::Word, FIELD(EnvRetrigger)},
    {"EnvDeclick", Kind::Word, FIELD(EnvDeclick)},
};

const KeyDef EnvModKeys[] = {
    {"SubOscModAmount", Kind::Single, FIELD(SubOscModAmount)},
    {"FilterModAmount", Kind::Single, FIELD(FilterModAmount)},
};

const KeyDef ModMatrixKeys[] = {
    {"ModSource", Kind::Source, FIELD(ModSource)},
    {"ModDest", Kind::Dest, FIELD(ModDest)},
    {"ModAmount", Kind::Single, FIELD(ModAmount)},
};
const KeyDef MidiModMatrixKeys[] = {
    {"MidiModSource", Kind::Source, FIELD(MidiModSource)},
    {"MidiModDest", Kind::Dest, FIELD(MidiModDest)},
    {"MidiModAmount", Kind::Single, FIELD(MidiModAmount)},
};

// "ControlRate" is written before these and never read.
const KeyDef VoiceKeys[] = {
    {"Oversample", Kind::Word, FIELD(Oversample)},
    {"Volume", Kind::Single, FIELD(Volume)},
    {"VolumeModSource", Kind::Source, FIELD(VolumeModSource)},
    {"VolumeModAmount", Kind::Single, FIELD(VolumeModAmount)},
    {"VolumeVelocity", Kind::Single, FIELD(VolumeVelocity)},
    {"Declicker", Kind::Word, FIELD(Declicker)},
    {"PlayNote", Kind::Integer, FIELD(PlayNote)},
    {"Randomizator", Kind::Single, FIELD(Randomizator)},
};

const KeyDef DelayKeys[] = {
    {"DelayWet", Kind::Single, FIELD(DelayWet)},
    {"DelayDry", Kind::Single, FIELD(DelayDry)},
    {"DelayTimeL", Kind::Single, FIELD(DelayTimeL)},
    {"DelayTimeR", Kind::Single, FIELD(DelayTimeR)},
    {"DelayFeedbackL", Kind::Single, FIELD(DelayFeedbackL)},
    {"DelayFeedbackR", Kind::Single, FIELD(DelayFeedbackR)},
    {"DelayDamp", Kind::Single, FIELD(DelayDamp)},
    {"DelayStereoWidth", Kind::Single, FIELD(DelayStereoWidth)},
    {"DelayInput", Kind::Single, FIELD(DelayInput)},
    {"DelayMix", Kind::Single, FIELD(DelayMix)},
    {"DelayRouting", Kind::Single, FIELD(DelayRouting)},
};
const KeyDef AuxDelayKeys[] = {
    {"AuxDelayWet", Kind::Single, FIELD(AuxDelayWet)},
    {"AuxDelayDry", Kind::Single, FIELD(AuxDelayDry)},
    {"AuxDelayTimeL", Kind::Single, FIELD(AuxDelayTimeL)},
    {"AuxDelayTimeR", Kind::Single, FIELD(AuxDelayTimeR)},
    {"AuxDelayFeedbackL", Kind::Single, FIELD(AuxDelayFeedbackL)},
    {"AuxDelayFeedbackR", Kind::Single, FIELD(AuxDelayFeedbackR)},
    {"AuxDelayDamp", Kind::Single, FIELD(AuxDelayDamp)},
    {"AuxDelayStereoWidth", Kind::Single, FIELD(AuxDelayStereoWidth)},
    {"AuxDelayInput", Kind::Single, FIELD(AuxDelayInput)},
    {"AuxDelayMix", Kind::Single, FIELD(AuxDelayMix)},
};

#undef FIELD

// Fields are reached by byte position and copied with memcpy: every one is a 32-bit value.
void* At(XPatchParams& p, size_t offset) { return reinterpret_cast<unsigned char*>(&p) + offset; }
const void* At(const XPatchParams& p, size_t offset) {
  return reinterpret_cast<const unsigned char*>(&p) + offset;
}

void ReadKey(const TPatchFile& f, const KeyDef& k, XPatchParams& p, size_t offset, int index = -1) {
  void* field = At(p, offset);
  switch (k.Type) {
    case Kind::Single:
    case Kind::ReadOnly: {
      float v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchSingle(k.Name, v, index)) std::memcpy(field, &v, 4);
      break;
    }
    case Kind::Word: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchWord(k.Name, v, index)) std::memcpy(field, &v, 4);
      break;
    }
    case Kind::Integer:
    case Kind::Source:
    case Kind::Dest: {
      int32_t v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchInteger(k.Name, v, index)) {
        // The file may name the constant source 47 and the void destination 75; the patch
        // holds 65535 for both, as the editor's items do.
        if (k.Type == Kind::Source && v == 47) v = 65535;
        if (k.Type == Kind::Dest && v == 75) v = 65535;
        std::memcpy(field, &v, 4);
      }
      break;
    }
  }
}

void WriteKey(TPatchFile& f, const KeyDef& k, const XPatchParams& p, size_t offset, int index = -1) {
  const void* field = At(p, offset);
  switch (k.Type) {
    case Kind::ReadOnly:
      break;
    case Kind::Single: {
      float v;
      std::memcpy(&v, field, 4);
      f.WritePatchSingle(k.Name, v, index);
      break;
    }
    case Kind::Word: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      f.WritePatchWord(k.Name, v, index);
      break;
    }
    case Kind::Integer:
    case Kind::Source:
    case Kind::Dest: {
      int32_t v;
      std::memcpy(&v, field, 4);
      f.WritePatchInteger(k.Name, v, index);
      break;
    }
  }
}

template <size_t N>
void ReadKeys(const TPatchFile& f, const KeyDef (&keys)[N], XPatchParams& p, size_t laneOffset) {
  for (const KeyDef& k : keys) ReadKey(f, k, p, k.Offset + laneOffset);
}

template <size_t N>
void WriteKeys(TPatchFile& f, const KeyDef (&keys)[N], const XPatchParams& p, size_t laneOffset) {
  for (const KeyDef& k : keys) WriteKey(f, k, p, k.Offset + laneOffset);
}

// Lane i-1 of module i, and slot n-1 of a matrix (row (n-1) div 4, lane (n-1) mod 4), lie
// 4 bytes per lane and 16 per row from the field's start: slot s is simply 4 s bytes in.
constexpr size_t LaneBytes = 4;
constexpr size_t StageBytes = sizeof(QSingle);

std::string SectionName(const char* base, int number) { return base + std::to_string(number); }

// Both directions walk the sections in file order through these two visitors.
void ReadSections(TPatchFile& f, TLoadedPatch& out) {
  XPatchParams& p = out.Params;

  f.Section = "Engine";
  std::string version = "0.0.0";
  f.ReadPatchString("Version", version);  // read and not used

  for (int i = 1; i <= 4; ++i) {
    const size_t lane = (i - 1) * LaneBytes;
    f.Section = SectionName("SubOsc.", i);
    ReadKeys(f, SubOscKeys, p, lane);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("Noise.", i);
    ReadKeys(f, NoiseKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("Filter.", i);
    ReadKeys(f, FilterKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("LFO.", i);
    ReadKeys(f, LfoKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    const size_t lane = (i - 1) * LaneBytes;
    f.Section = SectionName("Env.", i);
    for (int k = 0; k <= 4; ++k) {
      for (const KeyDef& key : EnvStageKeys) ReadKey(f, key, p, key.Offset + k * StageBytes + lane, k);
      // The file holds the plain step; PreparePatch multiplies it by 16 modulo 2^32, so a
      // step written as 268435454 and one written as -2 load alike.
      int32_t step = static_cast<int32_t>(p.EnvStep[k][i - 1]);
      if (f.ReadPatchInteger("EnvStep", step, k)) p.EnvStep[k][i - 1] = static_cast<uint32_t>(step);
    }
    ReadKeys(f, EnvKeys, p, lane);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("EnvMod.", i);
    ReadKeys(f, EnvModKeys, p, (i - 1) * LaneBytes);
  }
  for (int n = 1; n <= ModSlots; ++n) {
    f.Section = SectionName("ModMatrix.", n);
    ReadKeys(f, ModMatrixKeys, p, (n - 1) * LaneBytes);
  }
  for (int n = 1; n <= ModSlots; ++n) {
    f.Section = SectionName("MidiModMatrix.", n);
    ReadKeys(f, MidiModMatrixKeys, p, (n - 1) * LaneBytes);
  }

  f.Section = "Voice";
  ReadKeys(f, VoiceKeys, p, 0);

  // Each delay's clock switch is stored once and drives both of its lines.
  f.Section = "Delay";
  ReadKeys(f, DelayKeys, p, 0);
  f.ReadPatchWord("DelayClocked", p.DelayClocked[0]);
  p.DelayClocked[1] = p.DelayClocked[0];
  ReadKeys(f, AuxDelayKeys, p, 0);
  f.ReadPatchWord("AuxDelayClocked", p.DelayClocked[2]);
  p.DelayClocked[3] = p.DelayClocked[2];

  out.HasRandomizer = f.SectionExists("Randomizer");
  out.Randomizer = f.ReadSectionValues("Randomizer");
}

// Whether the file holds any section a patch file has. A damaged patch file keeps some of them;
// a text file, an empty file or random bytes hold none and are no patch at all.
bool HoldsPatchSection(const TPatchFile& f) {
  for (const char* name : {"Engine", "Voice", "Delay", "Randomizer"})
    if (f.SectionExists(name)) return true;
  for (const char* base : {"SubOsc.", "Noise.", "Filter.", "LFO.", "Env.", "EnvMod."})
    for (int i = 1; i <= 4; ++i)
      if (f.SectionExists(SectionName(base, i))) return true;
  for (const char* base : {"ModMatrix.", "MidiModMatrix."})
    for (int n = 1; n <= ModSlots; ++n)
      if (f.SectionExists(SectionName(base, n))) return true;
  return false;
}

void WriteSections(TPatchFile& f, const XPatch& patch) {
  const XPatchParams& p = patch.Params();

  f.Section = "Engine";
  f.WritePatchString("Version", PatchVersion);
  f.WritePatchString("Build", PatchBuild);

  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("SubOsc.", i);
    WriteKeys(f, SubOscKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("Noise.", i);
    WriteKeys(f, NoiseKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("Filter.", i);
    WriteKeys(f, FilterKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("LFO.", i);
    WriteKeys(f, LfoKeys, p, (i - 1) * LaneBytes);
  }
  for (int i = 1; i <= 4; ++i) {
    const size_t lane = (i - 1) * LaneBytes;
    f.Section = SectionName("Env.", i);
    for (int k = 0; k <= 4; ++k) {
      for (const KeyDef& key : EnvStageKeys) WriteKey(f, key, p, key.Offset + k * StageBytes + lane, k);
      // Engine units back to the plain step: an unsigned shift, so a negative step d appears
      // as 268435456 + d.
      f.WritePatchInteger("EnvStep", static_cast<int32_t>(p.EnvStep[k][i - 1] >> 4), k);
    }
    WriteKeys(f, EnvKeys, p, lane);
  }
  for (int i = 1; i <= 4; ++i) {
    f.Section = SectionName("EnvMod.", i);
    WriteKeys(f, EnvModKeys, p, (i - 1) * LaneBytes);
  }
  for (int n = 1; n <= ModSlots; ++n) {
    f.Section = SectionName("ModMatrix.", n);
    WriteKeys(f, ModMatrixKeys, p, (n - 1) * LaneBytes);
  }
  for (int n = 1; n <= ModSlots; ++n) {
    f.Section = SectionName("MidiModMatrix.", n);
    WriteKeys(f, MidiModMatrixKeys, p, (n - 1) * LaneBytes);
  }

  f.Section = "Voice";
  f.WritePatchWord("ControlRate", p.ControlRate + 1);  // samples per control tick; never read
  WriteKeys(f, VoiceKeys, p, 0);

  f.Section = "Delay";
  WriteKeys(f, DelayKeys, p, 0);
  f.WritePatchWord("DelayClocked", p.DelayClocked[0]);
  WriteKeys(f, AuxDelayKeys, p, 0);
  f.WritePatchWord("AuxDelayClocked", p.DelayClocked[2]);

  f.EraseSection("Randomizer");
  f.Section = "Randomizer";
  for (const std::string& line : patch.Randomizer.Get()) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    f.WritePatchString(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
  }
}

// ---------------------------------------------------------------------------------------------
// Files

// Patch files are a few kilobytes. A file far larger is no patch: it is refused before it is
// read, so a huge file named by mistake neither exhausts memory nor holds up a project load.
constexpr size_t MaxPatchFileBytes = 256u << 10;

std::string ErrnoText(int err) { return std::strerror(err); }

// false when there is no such file; throws when it exists but cannot be read.
bool ReadFileText(const std::string& path, std::string& text) {
  std::string error;
  switch (grumlet::rtl::ReadWholeFile(path, text, error, MaxPatchFileBytes)) {
    case grumlet::rtl::ReadResult::Ok:
      return true;
    case grumlet::rtl::ReadResult::NotFound:
      return false;
    case grumlet::rtl::ReadResult::Failed:
      break;
  }
  throw PatchFileError(error);
}

// Writes text to a fresh file beside target and renames it over target: a failure at any
// point leaves the old file as it was.
void WriteFileReplacing(const std::string& path, const std::string& text) {
  std::string error;
  if (!grumlet::rtl::WriteFileAtomic(path, text, error)) throw PatchFileError(error);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool ReadPatchText(std::string_view Text, TLoadedPatch& Out) {
  SetDecimalPoint();
  InitPatchParams(Out.Params);
  Out.Randomizer.clear();
  Out.HasRandomizer = false;
  TPatchFile file(Text);
  ReadSections(file, Out);
  SanitizePatch(Out.Params);
  PreparePatch(Out.Params, 44100.0f);
  return HoldsPatchSection(file);
}

bool ReadPatchFileText(const std::string& FileName, std::string& Text) {
  return ReadFileText(FileName, Text);
}

void ReadPatchFile(const std::string& FileName, TLoadedPatch& Out) {
  std::string text;
  // A missing file gives the default patch; one that exists must hold a patch.
  const bool exists = ReadFileText(FileName, text);
  if (!ReadPatchText(text, Out) && exists)
    throw PatchFileError("The file \"" + FileName + "\" is not a patch file: it holds no patch section.");
}

void TakeOverPatch(XPatch* Patch, const TLoadedPatch& Loaded, const std::string& FileName,
                   bool ReadRandomizer) {
  Patch->Params() = Loaded.Params;
  if (ReadRandomizer) Patch->Randomizer = Loaded.Randomizer;
  Patch->PatchFile = FileName;
  // The derived values that follow the host rate of this instance.
  CalculatePatch(Patch);
  UpdatePatchRates(Patch);
  UpdateDCFilters(Patch);
  UpdateDelay(Patch, true);
}

void LoadPatch(XPatch* Patch, const std::string& FileName, bool ReadRandomizer) {
  auto loaded = std::make_unique<TLoadedPatch>();
  ReadPatchFile(FileName, *loaded);
  TakeOverPatch(Patch, *loaded, FileName, ReadRandomizer);
}

std::string PatchFileText(const XPatch* Patch) {
  SetDecimalPoint();
  TPatchFile file;
  WriteSections(file, *Patch);
  return file.Text();
}

void SavePatch(const XPatch* Patch, const std::string& FileName) {
  SavePatchText(PatchFileText(Patch), FileName);
}

void SavePatchText(const std::string& text, const std::string& FileName) {
  // A file this process may not write counts as one it may not delete: a "DoNotSave" marker
  // in it protects it silently; without the marker the save fails.
  // A file without any write permission bit is read-only even for a process that could
  // override it (as the read-only attribute stops every user).
  // The reason is the system's (a read-only file system is not a permission).
  struct stat st {};
  int denied = 0;
  if (::stat(FileName.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0)
      denied = EACCES;
    else if (::access(FileName.c_str(), W_OK) != 0)
      denied = errno;
  }
  if (denied != 0) {
    std::string old;
    bool readable = false;
    try {
      readable = ReadFileText(FileName, old);
    } catch (const PatchFileError&) {
      readable = false;
    }
    if (readable) {
      TPatchFile existing(old);
      existing.Section = "Test";
      int32_t doNotSave = 0;
      existing.ReadPatchInteger("DoNotSave", doNotSave);
      if (doNotSave != 0) return;
    }
    throw PatchFileError("Cannot write patch file \"" + FileName + "\": " + ErrnoText(denied));
  }
  WriteFileReplacing(FileName, text);
}
