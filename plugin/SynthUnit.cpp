// SynthUnit: the synthesizer object, the audio/editor lock, the render entries, the host chunk,
// the parameter calls and the host strings.
#include "plugin/SynthUnit.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "engine/RenderUnit.h"
#include "plugin/EditorBridge.h"
#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/ModRouting.h"
#include "patch/PatchUnit.h"
#include "patch/VoiceSetup.h"

using namespace grumlet::vst;

std::string ModulePath;
std::string ModuleDir;
thread_local bool XSynthesizer::Modifying = false;

namespace {

// A sample rate the engine accepts; others are ignored (the last valid one stays).
bool ValidRate(float rate) { return std::isfinite(rate) && rate >= 1.0f && rate <= 1000000.0f; }

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

uint32_t PackMidi(const uint8_t m[4]) {
  return uint32_t(m[0]) | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16) | (uint32_t(m[3]) << 24);
}

void UnpackMidi(uint32_t s, uint8_t m[4]) {
  m[0] = uint8_t(s);
  m[1] = uint8_t(s >> 8);
  m[2] = uint8_t(s >> 16);
  m[3] = uint8_t(s >> 24);
}

bool IsNoteOn(const uint8_t m[4]) { return (m[0] & 0xF0) == 0x90 && m[2] != 0; }

// A file that exists but may not be written: the patch save leaves it alone (silently when it
// carries the do-not-save marker), so it cannot hold the modified sound.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Event queue

bool TEventQueue::Push(const uint8_t midi[4]) noexcept {
  while (m_producer.test_and_set(std::memory_order_acquire)) _mm_pause();
  const uint32_t head = m_head.load();
  const uint32_t used = head - m_tail.load();
  const uint32_t limit = IsNoteOn(midi) ? Capacity - ReleaseReserve : Capacity;
  bool kept = false;
  if (used < limit) {
    m_slots[head % Capacity] = PackMidi(midi);
    m_head.store(head + 1);
    kept = true;
  } else if (!IsNoteOn(midi)) {
    m_overflow.store(true);
  }
  m_producer.clear(std::memory_order_release);
  return kept;
}

void TEventQueue::Drain(XMulti& multi) noexcept {
  uint32_t tail = m_tail.load();
  const uint32_t head = m_head.load();
  while (tail != head) {
    uint8_t m[4];
    UnpackMidi(m_slots[tail % Capacity], m);
    multi.ProcessEvent(m);
    ++tail;
  }
  m_tail.store(tail);
  if (m_overflow.exchange(false)) multi.ReleaseAll();
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

XSynthesizer::XSynthesizer(HostCallback audioMaster) : AudioEffectX(audioMaster, 0, 1) {
  TFloatEnvGuard fp;
  // Settings first: they fix the number of host parameters and the reference rates.
  if (!ModuleDir.empty()) {
    const std::string error = ReadSettingsFile(ModuleDir + "Grumlet.ini", Settings);
    if (!error.empty()) ReportError(error + "\nThe settings file is ignored.");
  } else {
    Settings = TInstanceSettings{};
  }
  m_effect.numParams = Settings.Automation ? HostParameterCount : 1;
  setNumInputs(0);
  setNumOutputs(2);
  canProcessReplacing();
  isSynth();
  setUniqueID(GrumletUniqueID);
  programsAreChunks();

  // Engine-wide record and decimator state, zero-filled and 16-byte aligned.
  SynthWorkMem.reset(new XSynthWork());
  Downsampler2Mem.reset(new TDownsampler());
  SynthWork = SynthWorkMem.get();
  InitSynthWork(*SynthWork, *Downsampler2Mem, 44100.0f);

  Multi = std::make_unique<XMulti>(this);
  XPatch& p = Multi->Patch();
  p.SynthWork = SynthWork;
  SynthWork->MultiPatch = &p;
  Multi->MultiChannel = 0;
  PatchWorkMem.reset(new XPatchWork[MaxVoices]());
  GroupVoiceSlots(PatchWorkMem.get(), MaxVoices);
  for (int i = 0; i < MaxVoices; ++i) {
    p.PatchWorks[i] = &PatchWorkMem[i];
    p.PatchWorks[i]->Patch = &p;
    p.PatchWorks[i]->EnvStage = {{StageFree, StageFree, StageFree, StageFree}};
  }
  p.MaxVoice = MaxVoices - 1;

  if (!ModuleDir.empty()) {
    p.PatchFile = ModuleDir + "Grumlet.qb";
    Multi->MadeUpName.store(true);
    if (IsRegularFile(p.PatchFile)) {
      try {
        LoadPatch(&p, p.PatchFile, true);
      } catch (const std::exception& e) {
        // A default patch that cannot be read leaves the built-in sound; the instance still loads.
        ReportError(e.what());
      }
    }
  }
  // Until the host sets a rate, 44100 holds, and every rate-dependent field and the delay object
  // exist from here on, whatever the host calls next.
  ApplySampleRate(44100.0f);
  AllocateVoices();
  Scratch.reset(new float[2 * ScratchFrames]());

  Bridge = CreateEditor(*this);
  setEditor(Bridge);
}

XSynthesizer::~XSynthesizer() {
  // The editor goes first: its controls are bound to the patch freed below.
  setEditor(nullptr);
  Bridge = nullptr;
  if (Multi) {
    XPatch& p = Multi->Patch();
    p.MaxVoice = -1;
    for (auto& w : p.PatchWorks) w = nullptr;
  }
  PatchWorkMem.reset();
  Multi.reset();
  SynthWorkMem.reset();
  Downsampler2Mem.reset();
}

// ---------------------------------------------------------------------------------------------
// The lock (plugin/InstanceLock): the writers' entry points, and the audio side, which runs the
// work kept since the last block first.

bool XSynthesizer::BeginProcessUpdate() { return Lock.Begin(); }

void XSynthesizer::EndProcessUpdate() { Lock.End(); }

InstanceLock::AudioEntry XSynthesizer::EnterAudio(bool wait) {
  const InstanceLock::AudioEntry entry = Lock.EnterAudio(wait);
  // Guarded work and SysEx messages kept since the last block go first, in arrival order.
  if (entry == InstanceLock::AudioEntry::Entered) RunDeferredWork();
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Voices and sample rate

void XSynthesizer::AllocateVoices() {
  XPatch& p = Patch();
  int32_t n = 0;
  const int last = std::min(p.MaxVoice, MaxVoices - 1);
  for (int i = 0; i <= last; ++i) {
    XPatchWork* v = p.PatchWorks[i];
    v->VoiceNote = 0;
    v->VoiceVelocity = 0;
    v->VoiceAge = 0;
    InitPatchWork(&p, *v);
    ++n;
  }
  SynthWork->ActiveVoices = n;
}

void XSynthesizer::ApplySampleRate(float rate) {
  // Per instance: another instance's rate must not detune this one.
  MidiInterval = int32_t(std::trunc(0.003 * double(rate)));
  const float base = RealSampleBase.load();
  Store(SynthWork->RealDelta1, Splat(1.0f / rate));
  Store(SynthWork->RealSampleRate, Splat(rate));
  Store(SynthWork->SampleScale, Splat(base / rate));
  XPatch& p = Patch();
  for (XPatchWork* w : p.PatchWorks) {
    if (w) w->EnvStage[3] = StageFree;
  }
  UpdatePatchRates(&p);
  UpdateDCFilters(&p);
  UpdateDelay(&p, true);
}

void XSynthesizer::setSampleRate(float rate) {
  if (!ValidRate(rate)) return;
  if (!BeginProcessUpdate()) return;
  try {
    AudioEffectX::setSampleRate(rate);
    ApplySampleRate(rate);
    Multi->PlayNote();
  } catch (...) {
    EndProcessUpdate();
    throw;
  }
  EndProcessUpdate();
}

void XSynthesizer::setBlockSize(int32_t size) {
  if (size < 1) return;
  if (!BeginProcessUpdate()) return;
  AudioEffectX::setBlockSize(size);
  EndProcessUpdate();
}

// ---------------------------------------------------------------------------------------------
// Rendering

void XSynthesizer::ReadTempo() {
  // The last valid tempo stays when the host gives none, clears the flag or sends no number.
  if (const VstTimeInfo* ti = getTimeInfo(TimeInfoFlags::TempoValid)) {
    if ((ti->flags & TimeInfoFlags::TempoValid) && std::isfinite(ti->tempo)) {
      const double t = ti->tempo;
      LastTempo = float(t < 0.0 ? 0.0 : (t > 1.0e6 ? 1.0e6 : t));
    }
  }
}

void XSynthesizer::KeepBlockEvent(int32_t offset, const uint8_t midi[4]) {
  if (BlockEventCount == BlockEventCapacity) {
    // More events than one block can keep: the earlier ones lose their samples, none is lost.
    FlushBlockEvents();
    Multi->ProcessEvent(midi);
    return;
  }
  BlockEvents[BlockEventCount++] = TBlockEvent{offset, PackMidi(midi)};
}

void XSynthesizer::SortBlockEvents(int32_t frames) {
  const int32_t last = std::max(frames - 1, 0);
  bool sorted = true;
  uint64_t prev = 0;
  for (int32_t i = 0; i < BlockEventCount; ++i) {
    const int32_t at = std::min(std::max(BlockEvents[i].Offset, 0), last);
    const uint64_t key = (uint64_t(uint32_t(at)) << 32) | uint32_t(i);
    BlockEventOrder[i] = key;
    sorted = sorted && key >= prev;
    prev = key;
  }
  // Hosts send events in order; the arrival index in the key keeps equal samples stable.
  if (!sorted) std::sort(BlockEventOrder, BlockEventOrder + BlockEventCount);
}

void XSynthesizer::FlushBlockEvents() {
  SortBlockEvents(1);
  const int32_t n = BlockEventCount;
  BlockEventCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t m[4];
    UnpackMidi(BlockEvents[uint32_t(BlockEventOrder[i])].Midi, m);
    Multi->ProcessEvent(m);
  }
}

void XSynthesizer::CatchUpEvents() {
  // Messages queued while muted are newer than the events kept before the mute began.
  if (BlockEventsStale.exchange(false) || (BlockEventCount > 0 && !Queue.Empty())) FlushBlockEvents();
  Queue.Drain(*Multi);
}

void XSynthesizer::RenderSpan(float* left, float* right, int32_t frames, bool add) {
  if (!add) {
    RenderFrames(*SynthWork, left, right, frames, MidiInterval);
    return;
  }
  float* l = Scratch.get();
  float* r = l + ScratchFrames;
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(ScratchFrames, frames - done);
    RenderFrames(*SynthWork, l, r, n, MidiInterval);
    for (int32_t i = 0; i < n; ++i) {
      left[done + i] += l[i];
      right[done + i] += r[i];
    }
    done += n;
  }
}

void XSynthesizer::RenderChecked(float* left, float* right, int32_t frames, bool add) {
  // A failed block mutes the instance for good, reports once and leaves silence in the buffers.
  auto fail = [&](const char* why) {
    BlockEventCount = 0;
    Lock.Failed.store(true);
    Lock.Mute.store(InstanceLock::FailedMute);
    FailureReport.Post(why);
    if (!add) {
      std::memset(left, 0, sizeof(float) * size_t(frames));
      std::memset(right, 0, sizeof(float) * size_t(frames));
    }
  };
  try {
    BeginRenderBlock(*SynthWork, LastTempo);
    // Each event takes effect at its own sample: the block is rendered up to it, the event is
    // applied, and the render goes on with every counter running as in an unbroken block.
    SortBlockEvents(frames);
    const int32_t count = BlockEventCount;
    int32_t next = 0;
    int32_t pos = 0;
    while (pos < frames) {
      for (; next < count && int32_t(BlockEventOrder[next] >> 32) <= pos; ++next) {
        uint8_t m[4];
        UnpackMidi(BlockEvents[uint32_t(BlockEventOrder[next])].Midi, m);
        Multi->ProcessEvent(m);
      }
      const int32_t end = next < count ? int32_t(BlockEventOrder[next] >> 32) : frames;
      RenderSpan(left + pos, right + pos, end - pos, add);
      pos = end;
    }
    BlockEventCount = 0;
  } catch (abi::__forced_unwind&) {
    BlockEventCount = 0;
    Lock.LeaveAudio(InstanceLock::AudioEntry::Entered);
    throw;
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("Audio processing failed");
  }
}

void XSynthesizer::processReplacing(float**, float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  float* left = outputs[0];
  float* right = outputs[1];
  if (!left || !right) return;
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  const InstanceLock::AudioEntry entry = EnterAudio();
  if (entry != InstanceLock::AudioEntry::Entered) {
    // A muted block is silence, and the events kept for it play at once when the lock is free;
    // a block asked for from inside this instance's own audio call is silence too (the outer
    // block is still to be rendered, with its events).
    if (entry == InstanceLock::AudioEntry::Refused) BlockEventsStale.store(true);
    std::memset(left, 0, sizeof(float) * size_t(frames));
    std::memset(right, 0, sizeof(float) * size_t(frames));
    return;
  }
  CatchUpEvents();
  ReadTempo();
  RenderChecked(left, right, frames, false);
  Lock.LeaveAudio(entry);
}

void XSynthesizer::process(float**, float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  float* left = outputs[0];
  float* right = outputs[1];
  if (!left || !right || !Scratch) return;
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  // A muted block adds nothing, nor does one asked for from inside this instance's audio call.
  const InstanceLock::AudioEntry entry = EnterAudio();
  if (entry != InstanceLock::AudioEntry::Entered) {
    if (entry == InstanceLock::AudioEntry::Refused) BlockEventsStale.store(true);
    return;
  }
  CatchUpEvents();
  ReadTempo();
  RenderChecked(left, right, frames, true);
  Lock.LeaveAudio(entry);
}

int32_t XSynthesizer::processEvents(VstEvents* events) {
  if (!events) return 0;
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  const int32_t n = events->numEvents;
  // Never waits: while another thread renders or delivers events, these join the queue, which
  // the next audio call applies first. From inside this instance's own audio call (a host that
  // sends events from its time-information callback) they are taken as in any delivery.
  const InstanceLock::AudioEntry entry = EnterAudio(false);
  const bool entered = entry != InstanceLock::AudioEntry::Refused;
  if (entered) CatchUpEvents();
  // The list is declared with two entries; hosts allocate as many as they send.
  VstEvent* const* list = events->events;
  for (int32_t i = 0; i < n; ++i) {
    const VstEvent* e = list[i];
    if (e && e->type == EventType::SysEx) {
      // A SysEx parameter message acts at once; while muted it waits, like the MIDI messages.
      // A host that marks a shorter record as SysEx gets it ignored: its dump fields would lie
      // past the record's end (the size counts what follows the type and size fields).
      if (e->byteSize < int32_t(sizeof(VstMidiSysexEvent) - 8)) continue;
      const auto* x = reinterpret_cast<const VstMidiSysexEvent*>(e);
      if (!x->sysexDump || x->dumpBytes <= 0) continue;
      if (entered) {
        Multi->SystemExclusive(Bridge, x->sysexDump, x->dumpBytes);
      } else if (!Lock.Failed.load() && !SysExQueue.Push(x->sysexDump, x->dumpBytes)) {
        SysExOverflow.fetch_add(1);
      }
      continue;
    }
    // Every other kind but MIDI is not played.
    if (!e || e->type != EventType::Midi) continue;
    const uint8_t* midi = reinterpret_cast<const VstMidiEvent*>(e)->midiData;
    if (entered) {
      // An event at the block's first sample acts now: nothing renders before it. Later ones
      // wait for their sample.
      if (e->deltaFrames <= 0) {
        Multi->ProcessEvent(midi);
      } else {
        KeepBlockEvent(e->deltaFrames, midi);
      }
    } else if (!Lock.Failed.load()) {
      Queue.Push(midi);
    }
  }
  Lock.LeaveAudio(entry);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Chunk

void XSynthesizer::FillChunk() {
  XPatch& p = Patch();
  ChunkBuffer.assign(ChunkFixedSize, 0);
  ChunkBuffer[0] = Multi->MultiChannel;
  const int32_t maxVoice = p.MaxVoice;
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
      ReportError("The patch path is longer than 255 bytes and cannot be stored with the project:\n" + path);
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
  if (!file.empty() && !MadeUpPatchName()) {
    if (IsReadOnlyFile(file)) {
      error = "The patch file \"" + file + "\" may not be written.";
    } else {
      try {
        SavePatch(&p, file);
        return true;
      } catch (const std::exception& e) {
        // Not writable: falls back to an automatic name below.
        error = e.what();
      }
    }
  }
  if (!error.empty()) error += "\n";
  const std::string folder = AutoPatchFolder();
  std::error_code ec;
  if (folder.empty()) {
    error += "There is no folder for automatic patch files (neither XDG_DATA_HOME nor HOME is set).";
    return false;
  }
  if (std::filesystem::create_directories(folder, ec), ec) {
    error += "The folder for automatic patch files \"" + folder + "\" cannot be made: " + ec.message();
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
    if (std::filesystem::exists(name, ec)) continue;
    try {
      SavePatch(&p, name);
      p.PatchFile = name;
      return true;
    } catch (const std::exception& e) {
      error += e.what();
      return false;
    }
  }
  error += "There is no free automatic patch file name in \"" + folder + "\".";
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
  if (!Lock.BeginWriterOnly()) return 0;
  TChunkSlot* slot = nullptr;
  try {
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
  } catch (...) {
    Lock.EndWriterOnly();
    throw;
  }
  Lock.EndWriterOnly();
  *data = slot->data.data();
  return int32_t(slot->data.size());
}

namespace {
// Reads the copy of the patch that follows a chunk's fixed part. Null, with `problem` saying why,
// when the copy is damaged (marker, length or text). `modified` tells whether the named file is
// missing or holds something other than the copy.
std::unique_ptr<TLoadedPatch> ReadChunkCopy(const uint8_t* copy, size_t size, const std::string& path,
                                            bool& modified, std::string& problem) {
  if (size < size_t(ChunkPatchHeader) || std::memcmp(copy, ChunkPatchMarker, 4) != 0) {
    problem = "it has no patch marker";
    return nullptr;
  }
  const uint32_t length =
      uint32_t(copy[4]) | uint32_t(copy[5]) << 8 | uint32_t(copy[6]) << 16 | uint32_t(copy[7]) << 24;
  if (length > ChunkPatchMax || length != size - ChunkPatchHeader) {
    problem = "its length does not match";
    return nullptr;
  }
  const std::string_view text(reinterpret_cast<const char*>(copy + ChunkPatchHeader), length);
  auto loaded = std::make_unique<TLoadedPatch>();
  if (!ReadPatchText(text, *loaded)) {
    problem = "it holds no patch";
    return nullptr;
  }
  bool same = false, missing = true;
  if (!path.empty()) {
    std::string onDisk;
    try {
      missing = !ReadPatchFileText(path, onDisk);
      same = !missing && onDisk == text;
    } catch (const std::exception&) {
      missing = false;
    }
  }
  // A project names the default patch beside the plug-in only when its patch was unmodified (a
  // modified one goes to an automatic file): where that file is missing, as in a fresh
  // installation, the copy holds the patch as it was and there is nothing to save.
  const bool defaultPatch = !ModuleDir.empty() && path == ModuleDir + "Grumlet.qb";
  modified = !same && !(missing && defaultPatch);
  return loaded;
}
}  // namespace

int32_t XSynthesizer::setChunk(void* data, int32_t byteSize, bool) {
  if (!data) return 1;
  if (byteSize < ChunkFixedSize) {
    // Nothing changes: reloading the file here would throw away unsaved edits.
    ReportError("Different synthesizer data format!");
    return 1;
  }
  const uint8_t* c = static_cast<const uint8_t*>(data);
  // Only channels 0..15 exist: a larger byte (a damaged chunk) would leave an instance that hears
  // nothing while its editor shows channel 1. The channel is taken modulo 16, as a MIDI status
  // byte carries it, and the rest of the chunk is restored.
  const uint8_t channel = c[0] & 0x0F;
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
  // named file, which stays the patch's file. When that file is gone or holds something else the
  // patch is marked modified, so the next save writes it; nothing is written here (hosts restore
  // on undo).
  bool fromCopy = false;
  bool copyModified = false;
  if (byteSize > ChunkFixedSize) {
    std::string problem;
    loaded =
        ReadChunkCopy(c + ChunkFixedSize, size_t(byteSize - ChunkFixedSize), path, copyModified, problem);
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
      ReportError("The patch file named by the project is missing:\n" + path +
                  "\nThe patch stays as it was.");
    } else {
      ReportError("The patch file named by the project cannot be read:\n" + path +
                  "\nThe patch stays as it was.");
      takePath = false;
    }
  }

  if (!BeginProcessUpdate()) {
    // Only from inside an audio call while another writer holds the lock: waiting could hang.
    ReportError("The project state could not be restored: the instance was busy.");
    return 1;
  }
  try {
    XPatch& p = Patch();
    Multi->MultiChannel = channel;
    p.MaxVoice = maxVoice;
    if (takePath) {
      p.PatchFile = path;
      Multi->MadeUpName.store(false);
    }
    // Parameters, randomizer ranges, rate fields and a new delay object for this instance.
    if (loaded) TakeOverPatch(&p, *loaded, path, true);
    if (fromCopy) Multi->Modified.store(copyModified);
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
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Parameters, texts, notification

namespace {
class TModifyingScope {
 public:
  TModifyingScope() : m_outer(XSynthesizer::Modifying) { XSynthesizer::Modifying = true; }
  ~TModifyingScope() { XSynthesizer::Modifying = m_outer; }

 private:
  bool m_outer;
};
}  // namespace

void XSynthesizer::setParameter(int32_t index, float value) {
  if (std::isnan(value) || !Bridge) return;
  TFloatEnvGuard fp;
  value = std::min(std::max(value, 0.0f), 1.0f);
  TModifyingScope scope;
  Bridge->SetParam(index, value);
}

float XSynthesizer::getParameter(int32_t index) {
  if (!Bridge) return 0.0f;
  TModifyingScope scope;
  return Bridge->GetParam(index);
}

void XSynthesizer::getProgramName(std::string& name) { name = "Single Mode"; }

void XSynthesizer::getParameterLabel(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamLabel(index) : std::string();
}
void XSynthesizer::getParameterDisplay(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamDisplay(index) : std::string();
}
void XSynthesizer::getParameterName(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamName(index) : std::string("?");
}

bool XSynthesizer::getEffectName(std::string& name) {
  name = "Grumlet";
  return true;
}
bool XSynthesizer::getVendorString(std::string& text) {
  text = "Quillbrook";
  return true;
}
bool XSynthesizer::getProductString(std::string& text) {
  text = "Grumlet";
  return true;
}
int32_t XSynthesizer::getVendorVersion() { return VendorVersion; }

int32_t XSynthesizer::canDo(std::string_view text) {
  // Hosts such as Ardour send MIDI only to plug-ins that say they receive it.
  if (text == "receiveVstEvents" || text == "receiveVstMidiEvent" || text == "receiveVstTimeInfo") return 1;
  if (text == "sendVstEvents" || text == "sendVstMidiEvent" || text == "offline" || text == "bypass")
    return -1;
  return 0;
}

bool XSynthesizer::canParameterBeAutomated(int32_t index) {
  return Settings.Automation && index >= 0 && index < m_effect.numParams;
}

void XSynthesizer::Modify() {
  if (Modifying) {
    // A host parameter call: the host is not told of its own change, but the patch label still
    // takes its modified mark (a lock-free request the editor thread carries out).
    if (Bridge) Bridge->Captioner();
    return;
  }
  if (InstanceLock::InAudioCall()) {
    // The host is told from the next call that is not real-time.
    ModifyPending.store(true);
    return;
  }
  TModifyingScope scope;
  setParameterAutomated(Settings.Automation ? 1 : 0, 0.0f);
  if (Bridge) Bridge->Captioner();
}

void XSynthesizer::ReportError(const std::string& text) {
  if (InstanceLock::InAudioCall()) {
    FailureReport.Post(text.c_str());
    return;
  }
  ShowReport(ModulePath + "\n\n" + text);
}

void XSynthesizer::ShowReport(const std::string& msg) {
  if (Bridge && Bridge->ShowReport(msg)) return;
  ShowMsgBox(msg);
  std::lock_guard<std::mutex> g(KeptReportsMutex);
  if (KeptReports.size() < KeptReportsMax) KeptReports.push_back(msg);
}

void XSynthesizer::ShowKeptReports() {
  std::vector<std::string> kept;
  {
    std::lock_guard<std::mutex> g(KeptReportsMutex);
    kept.swap(KeptReports);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!Bridge || !Bridge->ShowReport(kept[i])) {
      // The editor could not show them after all: they wait for its next opening.
      std::lock_guard<std::mutex> g(KeptReportsMutex);
      KeptReports.insert(KeptReports.begin(), kept.begin() + ptrdiff_t(i), kept.end());
      if (KeptReports.size() > KeptReportsMax) KeptReports.resize(KeptReportsMax);
      return;
    }
  }
}

void XSynthesizer::FlushReports() {
  std::string text;
  if (FailureReport.Take(text)) ShowReport(ModulePath + "\n\n" + text);
  if (SaveReport.Take(text)) ShowReport(ModulePath + "\n\n" + text);
  if (ModifyPending.exchange(false)) Modify();
  // Work kept for the next block runs here when no block comes first (a stopped transport).
  if (HasPendingUpdates()) RunPendingUpdates();
  if (const uint32_t n = SysExOverflow.load(); n > 0 && !SysExOverflowShown.exchange(true)) {
    ReportError(std::to_string(n) +
                " SysEx messages arrived while the synthesizer was rebuilding and did not fit "
                "into its waiting list; the oldest waiting ones were dropped, so the newest "
                "values apply.");
  }
  if (const uint32_t n = UpdateOverflow.load(); n > 0 && !UpdateOverflowShown.exchange(true)) {
    ReportError(std::to_string(n) +
                " parameter changes could not be applied to the playing voices in time; "
                "the new values were stored and take full effect with the next note or patch load.");
  }
}

intptr_t XSynthesizer::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Rates, chunks and patch loads derive coefficients: never under the host's rounding mode.
  TFloatEnvGuard fp;
  // Reports and notifications left by the audio thread are delivered from calls that may block
  // briefly; event delivery is real-time and leaves them alone.
  if (opcode != PluginOpcode::ProcessEvents && !InstanceLock::InAudioCall()) FlushReports();
  const intptr_t answer = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  if (opcode == PluginOpcode::EditOpen && answer != 0) ShowKeptReports();
  return answer;
}
