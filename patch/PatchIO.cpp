// PatchIO: reading and writing patch files (.qb). The keys are the rows of the parameter table
// (patch/ParamTable.h), in file order, and both the reader and the writer walk them; where the
// two deliberately differ (keys written but not read and the reverse, numbers that read as
// another number, lane masks stored once per delay) the table's kinds say so.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "patch/ParamTable.h"
#include "patch/PatchFile.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Files.h"

namespace grumlet::patch {

using namespace grumlet::engine;

namespace {

// Fields are reached by byte position and copied with memcpy: every one is a 32-bit value.
void* At(XPatchParams& p, size_t offset) { return reinterpret_cast<unsigned char*>(&p) + offset; }
const void* At(const XPatchParams& p, size_t offset) {
  return reinterpret_cast<const unsigned char*>(&p) + offset;
}

// How each kind is stored: S (a Single), W (the 32-bit pattern as a signed integer) or I (an
// integer). Envelope steps are plain steps in the file and 16-fold in the patch: PreparePatch
// multiplies them by 16 modulo 2^32 (so a step written as 268435454 and one written as -2 load
// alike), and they are written back with an unsigned shift (a negative step d appears as
// 268435456 + d).
void ReadKey(const TPatchFile& f, const PatchParam& k, XPatchParams& p, size_t offset, int index = -1) {
  void* field = At(p, offset);
  switch (k.Kind) {
    case FieldKind::Single:
    case FieldKind::ReadOnly: {
      float v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchSingle(k.Key, v, index)) std::memcpy(field, &v, 4);
      break;
    }
    case FieldKind::Word:
    case FieldKind::Mask:
    case FieldKind::Index: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchWord(k.Key, v, index)) std::memcpy(field, &v, 4);
      break;
    }
    case FieldKind::Integer:
    case FieldKind::Step:
    case FieldKind::Source:
    case FieldKind::Dest: {
      int32_t v;
      std::memcpy(&v, field, 4);
      if (f.ReadPatchInteger(k.Key, v, index)) {
        // The file may name the constant source 47 and the void destination 75; the patch
        // holds 65535 for both, as the editor's items do.
        if (k.Kind == FieldKind::Source && v == 47) v = 65535;
        if (k.Kind == FieldKind::Dest && v == 75) v = 65535;
        std::memcpy(field, &v, 4);
      }
      break;
    }
  }
  // A field that drives its neighbours (a delay's two lines) hands its value on.
  for (int k2 = 1; k2 < k.Width; ++k2) std::memcpy(At(p, offset + 4 * size_t(k2)), field, 4);
}

void WriteKey(TPatchFile& f, const PatchParam& k, const XPatchParams& p, size_t offset, int index = -1) {
  const void* field = At(p, offset);
  switch (k.Kind) {
    case FieldKind::ReadOnly:
      break;
    case FieldKind::Single: {
      float v;
      std::memcpy(&v, field, 4);
      f.WritePatchSingle(k.Key, v, index);
      break;
    }
    case FieldKind::Word:
    case FieldKind::Mask:
    case FieldKind::Index: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      f.WritePatchWord(k.Key, v, index);
      break;
    }
    case FieldKind::Step: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      f.WritePatchInteger(k.Key, static_cast<int32_t>(v >> 4), index);
      break;
    }
    case FieldKind::Integer:
    case FieldKind::Source:
    case FieldKind::Dest: {
      int32_t v;
      std::memcpy(&v, field, 4);
      f.WritePatchInteger(k.Key, v, index);
      break;
    }
  }
}

// The sections of a block: "SubOsc.1" .. "SubOsc.4" for a lane block, "ModMatrix.1" ..
// "ModMatrix.16" for a matrix, one section for the others. Lane i-1 of module i, and slot n-1
// of a matrix (row (n-1) div 4, lane (n-1) mod 4), lie 4 bytes per lane and 16 per row from the
// field's start: slot s is simply 4 s bytes in. Envelope stage k lies 16 k bytes in.
struct TBlockSections {
  ParamBlock Block;
  const char* Name;
  int Count;  // 0: one section without a number
};
constexpr TBlockSections Blocks[] = {
    {ParamBlock::SubOsc, "SubOsc.", 4},
    {ParamBlock::Noise, "Noise.", 4},
    {ParamBlock::Filter, "Filter.", 4},
    {ParamBlock::Lfo, "LFO.", 4},
    {ParamBlock::Env, "Env.", 4},
    {ParamBlock::EnvMod, "EnvMod.", 4},
    {ParamBlock::ModMatrix, "ModMatrix.", 16},
    {ParamBlock::MidiModMatrix, "MidiModMatrix.", 16},
    {ParamBlock::Voice, "Voice", 0},
    {ParamBlock::Delay, "Delay", 0},
    {ParamBlock::AuxDelay, "Delay", 0},
};
constexpr size_t LaneBytes = 4;
constexpr size_t StageBytes = sizeof(QSingle);

// Visits every key of the patch file in file order: fn(section, row, byte position, index).
// Staged keys carry their stage as the index, the others -1.
template <class Fn>
void ForEachKey(Fn&& fn) {
  for (const TBlockSections& b : Blocks) {
    for (int n = 1; n <= (b.Count == 0 ? 1 : b.Count); ++n) {
      const std::string section = b.Count == 0 ? std::string(b.Name) : b.Name + std::to_string(n);
      const size_t lane = (n - 1) * LaneBytes;
      for (int k = 0; k < EnvStages - 1; ++k) {
        for (const PatchParam& r : PatchParams())
          if (r.Block == b.Block && r.Staged) fn(section, r, r.Offset + k * StageBytes + lane, k);
      }
      for (const PatchParam& r : PatchParams())
        if (r.Block == b.Block && !r.Staged) fn(section, r, r.Offset + lane, -1);
    }
  }
}

// Both directions walk the sections in file order through the same visitor.
void ReadSections(TPatchFile& f, TLoadedPatch& out) {
  XPatchParams& p = out.Params;

  f.Section = "Engine";
  std::string version = "0.0.0";
  f.ReadPatchString("Version", version);  // read and not used

  ForEachKey([&](const std::string& section, const PatchParam& r, size_t at, int index) {
    f.Section = section;
    ReadKey(f, r, p, at, index);
  });

  out.HasRandomizer = f.SectionExists("Randomizer");
  out.Randomizer = f.ReadSectionValues("Randomizer");
}

// Whether the file holds any section a patch file has. A damaged patch file keeps some of them;
// a text file, an empty file or random bytes hold none and are no patch at all.
bool HoldsPatchSection(const TPatchFile& f) {
  if (f.SectionExists("Engine") || f.SectionExists("Randomizer")) return true;
  bool found = false;
  std::string last;
  ForEachKey([&](const std::string& section, const PatchParam&, size_t, int) {
    if (found || section == last) return;
    last = section;
    found = f.SectionExists(section);
  });
  return found;
}

void WriteSections(TPatchFile& f, const XPatch& patch) {
  const XPatchParams& p = patch.Params();

  f.Section = "Engine";
  f.WritePatchString("Version", PatchVersion);
  f.WritePatchString("Build", PatchBuild);

  ForEachKey([&](const std::string& section, const PatchParam& r, size_t at, int index) {
    if (section != f.Section && section == "Voice") {
      f.Section = section;
      f.WritePatchWord("ControlRate", p.ControlRate + 1);  // samples per control tick; never read
    }
    f.Section = section;
    WriteKey(f, r, p, at, index);
  });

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
    throw PatchFileError("The file \"" + grumlet::rtl::ShownPath(FileName) +
                         "\" is not a patch file: it holds no patch section.");
}

// The loaded parameter record copied over the patch's, under the lock: host calls on other threads
// may meanwhile read or store single words of it unlocked (the lock's rules), and each sees a whole
// word, old or new. Out of line and of external linkage, so that it keeps its full name in the
// thread checker's reports and its suppression (scripts/tsan-suppressions.txt) names this copy
// alone.
[[gnu::noinline]] void TakeOverParams(XPatchParams& to, const XPatchParams& from) { to = from; }

void TakeOverPatch(XPatch* Patch, const TLoadedPatch& Loaded, const std::string& FileName,
                   bool ReadRandomizer) {
  TakeOverParams(Patch->Params(), Loaded.Params);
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
    throw PatchFileError("Cannot write patch file \"" + grumlet::rtl::ShownPath(FileName) +
                         "\": " + ErrnoText(denied));
  }
  WriteFileReplacing(FileName, text);
}

}  // namespace grumlet::patch
