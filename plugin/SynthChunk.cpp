// SynthChunk: the project's saved state. The chunk handed to the host (fixed part and a copy of
// the patch), the save of a modified patch that goes with it, and the restore.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "patch/PatchUnit.h"
#include "platform/rtl/Files.h"
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

// A file that exists but may not be written: the patch save leaves it alone (silently when it
// carries the do-not-save marker), so it cannot hold the modified sound.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
}

}  // namespace

void XSynthesizer::FillChunk() {
  XPatch& p = Patch();
  ChunkBuffer.assign(ChunkFixedSize, 0);
  ChunkBuffer[0] = __atomic_load_n(&Multi->MultiChannel, __ATOMIC_RELAXED);
  // Hosts that write their recorded parameters back after the state map them as they were read.
  ChunkBuffer[ChunkExtendedByte] = Bridge && Bridge->ExtendedRange() ? 1 : 0;
  // A voice count asked for and not made yet is the one the project keeps.
  const int32_t pending = PendingVoices.load();
  // (The voice-count work may store MaxVoice on the audio thread meanwhile: one word, read whole.)
  const int32_t maxVoice = pending >= 0 ? pending - 1 : __atomic_load_n(&p.MaxVoice, __ATOMIC_RELAXED);
  std::memcpy(ChunkBuffer.data() + 4, &maxVoice, 4);
  const std::string path = p.PatchFile;
  if (path.size() <= size_t(ChunkPathMax)) {
    ChunkBuffer[8] = uint8_t(path.size());
    std::memcpy(ChunkBuffer.data() + 9, path.data(), path.size());
  } else {
    // A cut path names another file: store none and say so, once for each such path (hosts ask
    // for the state at every save, some of them far more often). The copy below keeps the sound.
    ChunkBuffer[8] = 0;
    if (path != ReportedLongPath) {
      ReportedLongPath = path;
      ReportError("The patch path is longer than 255 bytes and cannot be stored with the project:\n" +
                  grumlet::rtl::ShownPath(path));
    }
  }
  // The copy of the patch, so the project restores what it holds whatever becomes of the file.
  const std::string text = PatchFileText(&p);
  if (text.size() > ChunkPatchMax) {
    if (!ReportedLongPatch) {
      ReportedLongPatch = true;
      ReportError("The patch is larger than " + std::to_string(ChunkPatchMax) +
                  " bytes and cannot be stored with the project; the project names its file only.");
    }
    return;
  }
  ReportedLongPatch = false;
  const uint32_t length = uint32_t(text.size());
  const uint8_t header[ChunkPatchHeader] = {uint8_t(ChunkPatchMarker[0]),
                                            uint8_t(ChunkPatchMarker[1]),
                                            uint8_t(ChunkPatchMarker[2]),
                                            uint8_t(ChunkPatchMarker[3]),
                                            uint8_t(length),
                                            uint8_t(length >> 8),
                                            uint8_t(length >> 16),
                                            uint8_t(length >> 24)};
  ChunkBuffer.insert(ChunkBuffer.end(), header, header + ChunkPatchHeader);
  ChunkBuffer.insert(ChunkBuffer.end(), text.begin(), text.end());
}

std::string AutoPatchFolder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Grumlet/";
}

bool XSynthesizer::SaveForChunk(std::string& error) {
  XPatch& p = Patch();
  const std::string file = p.PatchFile;
  const bool madeUp = Multi->MadeUpName.load();
  // A file the user chose (Load, Save) ends the ownership of the automatic file.
  if (!madeUp) OwnedAutoFile.clear();
  // A file a restore left alone (it held something other than the state's patch) is never written
  // here: the patch goes to the automatic file this instance made for that file before, else to a
  // new one. The editor's Save or Load makes it the user's file again (the name is no longer
  // made up then).
  const bool leftAlone = madeUp && !file.empty() && file == LeftAloneFile;
  const std::string text = PatchFileText(&p);
  // The patch's own file, or the automatic file this instance made for it, which it rewrites: one
  // file per patch, not one per request (one deleted meanwhile is simply written again).
  std::string target;
  if (!file.empty() && (!MadeUpPatchName() || file == OwnedAutoFile)) {
    target = file;
  } else if (const auto made = AutoFileFor.find(file); leftAlone && made != AutoFileFor.end()) {
    target = made->second;
  }
  if (!target.empty()) {
    if (IsReadOnlyFile(target)) {
      error = "The patch file \"" + grumlet::rtl::ShownPath(target) + "\" may not be written.";
    } else {
      try {
        SavePatchText(text, target);
        // What a restore finds in the user's file when nothing else wrote it since (an undo).
        if (!madeUp) WrittenHere[target] = text;
        if (target != file) {
          p.PatchFile = target;
          OwnedAutoFile = target;
          LeftAloneFile.clear();
        }
        return true;
      } catch (const std::exception& e) {
        // Not writable: falls back to an automatic name below.
        error = e.what();
      }
    }
    // The automatic file stays this instance's until a new one is made below: when that fails
    // too, the next request rewrites it rather than making another.
  }
  if (!error.empty()) error += "\n";
  const std::string folder = AutoPatchFolder();
  std::error_code ec;
  if (folder.empty()) {
    error += "There is no folder for automatic patch files (neither XDG_DATA_HOME nor HOME is set).";
    return false;
  }
  if (std::filesystem::create_directories(folder, ec), ec) {
    error += "The folder for automatic patch files \"" + grumlet::rtl::ShownPath(folder) +
             "\" cannot be made: " + ec.message();
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
  for (int n = 0; n < 1000; ++n) {
    std::string name = folder;
    name.append("Patch-").append(stamp);
    if (n > 0) name.append("-").append(std::to_string(n));
    name.append(".qb");
    // The name is claimed by creating it, so two instances saving in the same second never
    // take one name; the save then replaces the empty file.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error += "Cannot write file \"" + grumlet::rtl::ShownPath(name) +
               "\": " + std::error_code(errno, std::generic_category()).message();
      return false;
    }
    ::close(fd);
    try {
      SavePatchText(text, name);
      p.PatchFile = name;
      Multi->MadeUpName.store(true);
      OwnedAutoFile = name;
      if (leftAlone) {
        AutoFileFor[file] = name;
        LeftAloneFile.clear();
      }
      return true;
    } catch (const std::exception& e) {
      ::unlink(name.c_str());
      error += e.what();
      return false;
    }
  }
  error += "There is no free automatic patch file name in \"" + grumlet::rtl::ShownPath(folder) + "\".";
  return false;
}

bool XSynthesizer::MadeUpPatchName() const {
  // The default patch file beside the plug-in is written only by an explicit save in the editor.
  return Multi->MadeUpName.load() ||
         (!ModuleDir.empty() && Multi->Patch().PatchFile == ModuleDir + "Grumlet.qb");
}

int32_t XSynthesizer::getChunk(void** data, bool) {
  if (!data) return 0;
  // Writers change the patch file name; the render is not stopped for a project save.
  const InstanceLock::WriterScope writer(Lock);
  if (!writer.Held()) return 0;
  TChunkSlot* slot = nullptr;
  // Cleared before the save, so an edit made meanwhile marks the patch again.
  if (Multi->Modified.exchange(false)) {
    std::string error;
    if (SaveForChunk(error)) {
      SaveFailed = false;
    } else {
      // The patch stays modified, the chunk keeps naming the last file written, and the next
      // request tries again. Told once until a save works again.
      Multi->Modified.store(true);
      if (!SaveFailed) {
        SaveFailed = true;
        SaveReport.Post(("The modified patch could not be saved with the project; it stays modified, "
                         "and the next project save tries again.\n" +
                         error)
                            .c_str());
      }
    }
    if (Bridge) Bridge->Captioner();
  }
  FillChunk();
  // This thread's buffer, else the one used longest ago.
  const std::thread::id self = std::this_thread::get_id();
  for (TChunkSlot& c : ChunkBuffers) {
    if (c.owner == self) slot = &c;
  }
  if (!slot) {
    slot = &ChunkBuffers[0];
    for (TChunkSlot& c : ChunkBuffers) {
      if (c.used < slot->used) slot = &c;
    }
    slot->owner = self;
  }
  slot->used = ++ChunkRequests;
  slot->data = ChunkBuffer;
  *data = slot->data.data();
  return int32_t(slot->data.size());
}

namespace {
// Whether `path` names an automatic patch file: "Patch-YYYYMMDD-HHMMSS.qb" (or with "-N" before
// ".qb") in a folder named Grumlet, as the automatic save makes them. The folder's name, not its
// place, counts: a project made on another machine names that machine's data folder.
bool IsAutomaticPatchName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash < 8 || path.compare(slash - 8, 9, "/Grumlet/") != 0) return false;
  const std::string_view name = std::string_view(path).substr(slash + 1);
  auto digits = [&](size_t at, size_t count) {
    if (at + count > name.size()) return false;
    for (size_t i = at; i < at + count; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  // "Patch-" 8 digits "-" 6 digits: 21 characters.
  if (name.substr(0, 6) != "Patch-" || !digits(6, 8) || name.size() < 24 || name[14] != '-' || !digits(15, 6))
    return false;
  std::string_view rest = name.substr(21);
  if (rest.size() > 3 && rest[0] == '-') {
    size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return false;
    rest = rest.substr(n);
  }
  return rest == ".qb";
}

// Whether the bytes after a chunk's fixed part start with the patch marker: without it they are
// not this plug-in's.
bool HasPatchMarker(const uint8_t* after, size_t size) {
  return size >= sizeof(ChunkPatchMarker) &&
         std::memcmp(after, ChunkPatchMarker, sizeof(ChunkPatchMarker)) == 0;
}

// What a restore finds at the file its state names, held against the state's copy of the patch.
struct TNamedFile {
  bool Missing = true;     // no such file (nothing to read, or no path at all)
  bool SamePatch = false;  // it reads as the copy's patch
  bool Read = false;       // Text holds its bytes
  std::string Text;
  std::string Problem;  // why it is not the copy's patch, when it exists and is not
};

// Whether two read patches are one: what a load of either gives (the parameter record, compared
// as bytes as its type allows, and the randomizer list). Line ends, the order of the keys and
// keys left at their defaults do not count.
bool SamePatch(const TLoadedPatch& a, const TLoadedPatch& b) {
  return std::memcmp(static_cast<const void*>(&a.Params), static_cast<const void*>(&b.Params),
                     sizeof(XPatchParams)) == 0 &&
         a.Randomizer == b.Randomizer;
}

// Reads the copy of the patch that follows a chunk's fixed part (it starts with the marker). Null,
// with `problem` saying why, when the copy is damaged (length or text). `named` tells what the
// file at `path` holds against the copy.
std::unique_ptr<TLoadedPatch> ReadChunkCopy(const uint8_t* copy, size_t size, const std::string& path,
                                            TNamedFile& named, std::string& problem) {
  if (size < size_t(ChunkPatchHeader)) {
    problem = "it ends inside its length";
    return nullptr;
  }
  const uint32_t length =
      uint32_t(copy[4]) | uint32_t(copy[5]) << 8 | uint32_t(copy[6]) << 16 | uint32_t(copy[7]) << 24;
  if (length > ChunkPatchMax) {
    problem = "it is too large: " + std::to_string(length) + " bytes, the limit is " +
              std::to_string(ChunkPatchMax);
    return nullptr;
  }
  if (length != size - ChunkPatchHeader) {
    problem = "its length does not match";
    return nullptr;
  }
  const std::string_view text(reinterpret_cast<const char*>(copy + ChunkPatchHeader), length);
  auto loaded = std::make_unique<TLoadedPatch>();
  if (!ReadPatchText(text, *loaded)) {
    problem = "it holds no patch";
    return nullptr;
  }
  if (path.empty()) return loaded;
  try {
    named.Read = ReadPatchFileText(path, named.Text);
    named.Missing = !named.Read;
  } catch (const std::exception& e) {
    // There, but not a file a patch can be read from (a folder, too large, not readable).
    named.Missing = false;
    named.Problem = std::string(e.what()) + ".";
  }
  if (named.Read) {
    if (named.Text == text) {
      named.SamePatch = true;
    } else {
      auto onDisk = std::make_unique<TLoadedPatch>();
      if (!ReadPatchText(named.Text, *onDisk)) {
        named.Problem = "It holds no patch.";
      } else if (SamePatch(*onDisk, *loaded)) {
        named.SamePatch = true;
      } else {
        named.Problem = "It holds another patch.";
      }
    }
  }
  return loaded;
}
}  // namespace

int32_t XSynthesizer::setChunk(void* data, int32_t byteSize, bool) {
  if (!data) return 1;
  const uint8_t* c = static_cast<const uint8_t*>(data);
  // A state of another size, or one with something else than the patch copy after the fixed part
  // (another program's data of the same length or longer), changes nothing: reloading the file
  // here would throw away unsaved edits, and its bytes are no channel, voice count or path.
  if (byteSize < ChunkFixedSize ||
      (byteSize > ChunkFixedSize && !HasPatchMarker(c + ChunkFixedSize, size_t(byteSize - ChunkFixedSize)))) {
    ReportError("Different synthesizer data format!");
    return 1;
  }
  // Only channels 0..15 exist: a larger byte (a damaged chunk) would leave an instance that hears
  // nothing while its editor shows channel 1. The channel is taken modulo 16, as a MIDI status
  // byte carries it, and the rest of the chunk is restored.
  const uint8_t channel = c[0] & 0x0F;
  // Any value other than 1 (states of builds that left the byte 0, or wrote something else) is off.
  const bool extended = c[ChunkExtendedByte] == 1;
  int32_t maxVoice;
  std::memcpy(&maxVoice, c + 4, 4);
  maxVoice = std::max(std::min(maxVoice, MaxVoices - 1), -1);
  const size_t n = c[8];
  std::string path(reinterpret_cast<const char*>(c + 9), n);
  // A path ends at its first 0 byte: no file name holds one.
  if (const size_t z = path.find('\0'); z != std::string::npos) path.resize(z);

  // Both the copy and the file are read into a scratch patch before the lock is taken, so the
  // audio thread is held up only while the result is taken over.
  std::unique_ptr<TLoadedPatch> loaded;
  bool takePath = true;
  // The copy the chunk carries is what the project held when it was saved: it wins over the
  // named file. When that file does not hold the copy's patch the patch is marked modified, so the
  // next save writes it (to the file, or to an automatic file when the file is left alone, below);
  // nothing is written here (hosts restore on undo).
  bool fromCopy = false;
  TNamedFile named;
  if (byteSize > ChunkFixedSize) {
    std::string problem;
    loaded = ReadChunkCopy(c + ChunkFixedSize, size_t(byteSize - ChunkFixedSize), path, named, problem);
    fromCopy = loaded != nullptr;
    if (!fromCopy)
      ReportError("The patch stored with the project is damaged (" + problem +
                  ") and is ignored; the patch file the project names is read instead.");
  }

  // Without a copy the named file is read. A file that does not exist (yet) is taken as the patch
  // file, so a later save writes to it. A path that exists but cannot be read as a patch is not:
  // the patch file would then name a file that does not hold the sound being played, and the next
  // state request would overwrite it.
  if (!fromCopy && !path.empty()) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::regular) {
      loaded = std::make_unique<TLoadedPatch>();
      try {
        ReadPatchFile(path, *loaded);
      } catch (const std::exception& e) {
        ReportError(std::string(e.what()) + "\nThe patch stays as it was.");
        loaded.reset();
        takePath = false;
      }
    } else if (st.type() == std::filesystem::file_type::not_found) {
      ReportError("The patch file named by the project is missing:\n" + grumlet::rtl::ShownPath(path) +
                  "\nThe patch stays as it was.");
    } else {
      ReportError("The patch file named by the project cannot be read:\n" + grumlet::rtl::ShownPath(path) +
                  "\nThe patch stays as it was.");
      takePath = false;
    }
  }

  // A project names the default patch beside the plug-in only when its patch was unmodified (a
  // modified one goes to an automatic file): where that file is missing, as in a fresh
  // installation, the copy holds the patch as it was and there is nothing to save.
  const bool defaultPatch = !ModuleDir.empty() && path == ModuleDir + "Grumlet.qb";
  // A file the user chose (not the default patch, not an automatic file, which go to an automatic
  // file of this instance's own anyway).
  const bool usersFile = !path.empty() && !defaultPatch && !IsAutomaticPatchName(path);
  bool tell = false;

  if (!BeginProcessUpdate()) {
    // Only from inside an audio call while another writer holds the lock: waiting could hang.
    ReportError("The project state could not be restored: the instance was busy.");
    return 1;
  }
  try {
    XPatch& p = Patch();
    __atomic_store_n(&Multi->MultiChannel, channel, __ATOMIC_RELAXED);
    p.MaxVoice = maxVoice;
    if (Bridge) Bridge->SetExtendedRange(extended);
    // The user's file stays the patch's file when it is missing (the next save writes it there: a
    // project moved to another machine gets its file back), reads as the copy's patch, or holds
    // what this instance last wrote there (the host's undo). Anything else there
    // (another project's edit of a shared patch, a file that is no patch) is left as it is: the
    // next state request saves the patch to an automatic file instead.
    bool leaveAlone = false;
    if (fromCopy && usersFile && !named.Missing && !named.SamePatch) {
      const auto written = WrittenHere.find(path);
      leaveAlone = !named.Read || written == WrittenHere.end() || written->second != named.Text;
    }
    if (takePath) {
      p.PatchFile = path;
      // An automatic file named by a restored state (a duplicated track, a reopened project) may
      // be another instance's: the next save makes a file of this instance's own. The one this
      // instance made itself (an undo) stays its own.
      if (path != OwnedAutoFile) OwnedAutoFile.clear();
      // A file left alone counts as a name the program made up: the state request never writes
      // it, while the label still shows it until then.
      LeftAloneFile = leaveAlone ? path : std::string();
      Multi->MadeUpName.store(IsAutomaticPatchName(path) || leaveAlone);
      tell = leaveAlone && ToldLeftAlone.insert(path).second;
    }
    // Parameters, randomizer ranges, rate fields and a new delay object for this instance.
    if (loaded) TakeOverPatch(&p, *loaded, path, true);
    // Modified when the file does not hold the patch (a missing default patch has nothing to keep).
    if (fromCopy) Multi->Modified.store(!named.SamePatch && !(named.Missing && defaultPatch));
    AllocateVoices();
    Multi->PlayNote();
  } catch (...) {
    EndProcessUpdate();
    throw;
  }
  EndProcessUpdate();
  if (Bridge) {
    Bridge->PatchReplaced();
    if (fromCopy) Bridge->Captioner();
  }
  if (tell) {
    const std::string folder = AutoPatchFolder();
    ReportError(
        "The patch file named by the project was changed since the project was saved and no "
        "longer holds its patch:\n" +
        grumlet::rtl::ShownPath(path) + "\n" + named.Problem +
        "\nThe file is left as it is: the project plays the patch saved with it, and the next "
        "project save writes that patch to a new file in " +
        (folder.empty() ? std::string("the folder for automatic patch files")
                        : "\"" + grumlet::rtl::ShownPath(folder) + "\"") +
        " (the editor's Save writes it over the file instead).");
  }
  return 1;
}

}  // namespace grumlet::plugin
