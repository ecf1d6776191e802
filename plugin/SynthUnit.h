// SynthUnit: XSynthesizer, the object the host talks to. It fills the descriptor, owns the engine
// records, the MIDI part with its patch and the editor object, keeps the one lock between the
// audio thread and everything else, answers the host's chunk, parameter and text requests and
// renders the audio blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/DspTables.h"
#include "engine/DspUnit.h"
#include "patch/ParamTable.h"
#include "platform/vst/AudioEffect.h"
#include "plugin/InstanceLock.h"
#include "plugin/MidiWord.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/UpdateQueue.h"

namespace grumlet::plugin {

using namespace grumlet::engine;
using namespace grumlet::patch;

class XEditorBridge;
class TReport;

// The plug-in file's path and folder (with its trailing "/"), set by the first entry call.
extern std::string ModulePath;
extern std::string ModuleDir;

// Control and status word of the render: flush-to-zero, denormals-are-zero, every exception
// masked, round to nearest.
constexpr uint32_t ProcessMXCSR = 0x9FC0;

// The project's saved state: 264 fixed bytes (MIDI channel, voice count, the patch file's path),
// then a copy of the patch: the marker "QBPT", its length (4 bytes, little-endian) and the patch
// text exactly as a patch file holds it. Byte 1 of the fixed part is the "Extended" switch (host
// parameter 0): 1 on, any other value off. A state longer than the fixed part without the marker
// after it is not this plug-in's.
constexpr int32_t ChunkFixedSize = 264;
constexpr int32_t ChunkExtendedByte = 1;
constexpr int32_t ChunkPathMax = 255;
inline constexpr char ChunkPatchMarker[4] = {'Q', 'B', 'P', 'T'};
constexpr int32_t ChunkPatchHeader = 8;         // the marker and the length
constexpr uint32_t ChunkPatchMax = 256u << 10;  // the longest patch text (a patch file's limit)
// The host parameters: "Extended", then the editor's section headers (one per oscillator,
// filter, LFO and envelope, the patch and voice columns, one per slot of each matrix and one per
// delay), the controls of the parameter table's rows, and the two controls bound to no patch
// field (polyphony and MIDI channel). The pages' build order numbers them.
constexpr int32_t HostSectionHeaders = 4 * 4 + 2 + 2 * ModSlots + 2;
constexpr int32_t HostParameterCount = 1 + HostSectionHeaders + PatchParamControls() + 2;
constexpr int32_t VendorVersion = 101;
// 'QB41'
constexpr int32_t GrumletUniqueID = grumlet::vst::FourCharCode("QB41");

// Loads the render's MXCSR for the life of the object and gives the caller's back.
class TMxcsrGuard {
 public:
  TMxcsrGuard() : m_saved(_mm_getcsr()) { _mm_setcsr(ProcessMXCSR); }
  ~TMxcsrGuard() { _mm_setcsr(m_saved); }
  TMxcsrGuard(const TMxcsrGuard&) = delete;
  TMxcsrGuard& operator=(const TMxcsrGuard&) = delete;

 private:
  uint32_t m_saved;
};

// The floating-point environment of everything that computes sound outside the render (the
// start-up tables, instance creation, the host's requests that derive coefficients): the render's
// MXCSR and the x87 unit's default control word (round to nearest, extended precision, exceptions
// masked), whatever rounding mode the host left; the caller's are given back at the end. So the
// tables and coefficients, and with them the sound, never depend on the host's settings.
class TFloatEnvGuard {
 public:
  TFloatEnvGuard() : m_mxcsr(_mm_getcsr()) {
    __asm__ volatile("fnstcw %0" : "=m"(m_x87));
    const uint16_t standard = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(standard));
    _mm_setcsr(ProcessMXCSR);
  }
  ~TFloatEnvGuard() {
    __asm__ volatile("fldcw %0" : : "m"(m_x87));
    _mm_setcsr(m_mxcsr);
  }
  TFloatEnvGuard(const TFloatEnvGuard&) = delete;
  TFloatEnvGuard& operator=(const TFloatEnvGuard&) = delete;

 private:
  uint32_t m_mxcsr;
  uint16_t m_x87 = 0;
};

class XSynthesizer : public grumlet::vst::AudioEffectX {
 public:
  // CreateSynthesizer: reads the settings, sets up the engine records, the MIDI part with its
  // patch (the default patch beside the plug-in file when present), the voices and the editor.
  explicit XSynthesizer(grumlet::vst::HostCallback audioMaster);
  ~XSynthesizer() override;

  // Host requests.
  void setSampleRate(float rate) override;
  void setBlockSize(int32_t size) override;
  void suspend() override;
  void resume() override;
  // The instance goes: what is waiting to be told is told (see DeliverPendingReports).
  void close() override;
  void processReplacing(float** inputs, float** outputs, int32_t frames) override;
  void process(float** inputs, float** outputs, int32_t frames) override;
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  void getProgramName(std::string& name) override;
  void getParameterLabel(int32_t index, std::string& text) override;
  void getParameterDisplay(int32_t index, std::string& text) override;
  void getParameterName(int32_t index, std::string& text) override;
  int32_t getChunk(void** data, bool isPreset) override;
  int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
  int32_t processEvents(grumlet::vst::VstEvents* events) override;
  bool getEffectName(std::string& name) override;
  bool getVendorString(std::string& text) override;
  bool getProductString(std::string& text) override;
  int32_t getVendorVersion() override;
  int32_t canDo(std::string_view text) override;
  // Only the parameters the host can set: none outside the list, none with automation off.
  bool canParameterBeAutomated(int32_t index) override;
  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // The writers' pair of the instance's lock (InstanceLock::Begin and End, whose rules hold):
  // no audio block runs between them.
  bool BeginProcessUpdate();
  void EndProcessUpdate();
  // (Re)initialises the voices 0..MaxVoice and sets the number of voices the render visits.
  void AllocateVoices();
  // How often the voices were set up again (a polyphony change, a patch arriving). Read only by
  // the tests (a storm of voice-count changes costs one set-up).
  std::atomic<uint32_t> VoiceSetUps{0};
  // Guarded work reached from a host parameter call, a SysEx message or the editor (the lock's
  // rules 2 to 4). A thread that holds the audio side or a Begin runs it at once (merged into the
  // batch while it applies SysEx messages). Any other thread, the audio thread between its blocks
  // included, leaves it in the event queue for the next entry to the audio side (merged with the
  // waiting work of the same value), or, when no block is due, runs it at once holding the writer
  // mutex and the audio side, which it only tries. Never allocates; waits only on a thread that
  // never renders, at a full inbox (the lock's rule 4). False when the work was neither run nor
  // kept (no room left; counted and reported).
  bool RunGuarded(const TDeferredUpdate& update);
  // Runs the waiting work now when no block is due (a call that is not real-time: editor idle,
  // a dispatcher call, a parameter read). Does nothing while a block is due: that block runs it.
  void RunPendingUpdates();
  bool HasPendingUpdates() const { return !Events.Empty(); }
  // The voice count a polyphony change asked for that its guarded work has not made yet (-1:
  // none): the control and the state show it at once.
  std::atomic<int32_t> PendingVoices{-1};
  XEditorBridge* EditorBridge() const { return Bridge; }
  // Test hook: the event queue's lock, which a test holds while real-time calls come in.
  TSpinLock& EventLockForTest() { return Events.ProducerLock(); }
  // Test hook: the event queue (what it counts).
  const TEventQueue& EventQueueForTest() const { return Events; }
  // Test hook: the lock of the reports kept for the editor's next opening.
  std::mutex& ReportsLockForTest() { return KeptReportsMutex; }
  // Tells the host that the patch changed (through parameter 1, or 0 with automation off).
  void Modify();
  // Reports an error: the editor shows it when it is open (a report it could not show before it
  // closed waits for its next opening, or goes to the message box when the instance closes);
  // else it goes to the message box now and is shown again when the editor next opens (the user
  // of a host without a console would otherwise never learn of it). Never blocks.
  void ReportError(const std::string& text);
  // The patch's file name was made up by the program (Init, the default patch beside the
  // plug-in, an automatic file): a modified patch goes to an automatic name for the host, never
  // over that file (the automatic file this instance made is the exception: it is rewritten).
  bool MadeUpPatchName() const;
  // The editor's Save wrote `text` to the user's file `path` (called holding the writer mutex).
  void RememberSavedFile(const std::string& path, const std::string& text) { WrittenHere[path] = text; }

  XPatch& Patch() { return Multi->Patch(); }
  int32_t GetMidiInterval() const { return MidiInterval; }
  bool HasFailed() const { return Lock.Failed.load(); }

  // The one lock of the instance (its rules beside it, in plugin/InstanceLock.h).
  InstanceLock Lock;
  TInstanceSettings Settings;
  // Quiets Modify while a host parameter call is in progress on this thread.
  static thread_local bool Modifying;
  XSynthWork* SynthWork = nullptr;
  std::unique_ptr<XMulti> Multi;

 private:
  // The audio side of the lock; on entering, the work kept since the last block runs first.
  InstanceLock::AudioEntry EnterAudio(bool wait = true);
  // What waited when the drain began: the kept events of a refused block, then the queued MIDI
  // and SysEx messages and guarded work in arrival order, the work collected in the batch and run
  // before the next MIDI message and at the end; the caller holds a Begin or the audio side.
  // Never nested. False when it stopped before the end (the holder of the audio side only tries
  // the queue's lock): what is left plays first, at the next drain.
  bool RunDeferredWork() noexcept;
  // Runs the work collected in the batch (the caller holds a Begin or the audio side).
  void RunCollectedWork() noexcept;
  // Applies one SysEx message; the guarded work it asks for joins the batch.
  void ApplySysEx(const uint8_t* dump, int32_t size) noexcept;
  // Runs the waiting work and then `update` on this thread with the writer mutex and the audio
  // side (both only tried); false when either is held elsewhere.
  bool RunNow(const TDeferredUpdate* update);
  // Queues a SysEx message of an event list that could not be taken at once (never waits).
  void QueueSysEx(const uint8_t* dump, int32_t size);
  static void RunUpdate(const TDeferredUpdate& update) noexcept;
  // Renders one host block, split at the samples where the kept events take effect; `add`
  // adds into the buffers (through the scratch buffer) instead of replacing them.
  void RenderChecked(float* left, float* right, int32_t frames, bool add);
  void RenderSpan(float* left, float* right, int32_t frames, bool add);
  // Keeps an event for its sample of the next block; a full list is applied at once first.
  void KeepBlockEvent(int32_t offset, const uint8_t midi[4]);
  // Applies every kept event at once, in the order of their samples.
  void FlushBlockEvents();
  // Applies the kept events of the block's first sample at once, in their order (the holder of
  // the audio side, before anything newer).
  void PlayKeptAtStart();
  // Sorts the kept events by sample (stably, offsets clamped into a block of `frames`).
  void SortBlockEvents(int32_t frames);
  void ReadTempo();
  // Rate set-up shared by the constructor and setSampleRate (the caller holds the lock).
  void ApplySampleRate(float rate);
  // Saves a modified patch for the chunk: to its file (or the automatic file this instance made
  // for it, or for the file a restore left alone), else under a new automatic name. False (with
  // `error` set) when neither could be written; `PatchFile` then still names the last file written.
  bool SaveForChunk(std::string& error);
  // Tells what waited for a call that may wait, notifies the host of an edit made on the audio
  // thread and runs waiting work while no block is due.
  void FlushReports();
  // Tells what waits to be told: the audio thread's failure, the chunk request's failed save and
  // the counts of lost entries not told yet, each once. While the instance lives they go where
  // ReportError sends them; when it closes (`closing`) they go to the message box, with the
  // reports handed to the editor and never shown. Nothing else: no host call, no guarded work.
  void DeliverPendingReports(bool closing);
  // Shows a full report text (plug-in path, blank line, message) as ReportError describes.
  void ShowReport(const std::string& msg);
  // Keeps a report for the editor's next opening; `told` when the message box had it already.
  void KeepReport(std::shared_ptr<TReport> report, bool told);
  // Hands the reports kept while the editor was closed, and those it could not show before it
  // closed, to the editor that has just opened.
  void ShowKeptReports();
  void FillChunk();

  std::unique_ptr<XSynthWork> SynthWorkMem;
  std::unique_ptr<TDownsampler> Downsampler2Mem;
  std::unique_ptr<XPatchWork[]> PatchWorkMem;  // one array: four voices share an XVoiceLanes
  XEditorBridge* Bridge = nullptr;             // owned by the kit (setEditor)

  // What waits for the next entry to the audio side: MIDI and SysEx messages that could not be
  // taken at once and guarded work, in arrival order.
  TEventQueue Events;
  // The last drain of the audio side stopped before the end: an event list on the audio thread
  // queues behind what is left instead of playing at once. Only the holder of the audio side
  // touches it.
  bool DrainStopped = false;
  // Events of the next block with their sample offsets, in arrival order; applied by the render
  // at their samples. Only the holder of the audio side touches them.
  struct TBlockEvent {
    int32_t Offset;
    uint32_t Midi;
  };
  static constexpr int32_t BlockEventCapacity = 4096;
  TBlockEvent BlockEvents[BlockEventCapacity] = {};
  uint64_t BlockEventOrder[BlockEventCapacity] = {};  // sample << 32 | arrival index
  int32_t BlockEventCount = 0;
  // How many of them are kept for the block's first sample (a writer's drain keeps every MIDI
  // message for the next block): the next entry to the audio side plays them first.
  int32_t BlockEventsAtStart = 0;
  // A block was skipped (muted) while events were kept for it: they are late and play at once.
  std::atomic<bool> BlockEventsStale{false};
  // Guarded work collected while a run of messages is applied (the holder of the audio side or
  // of a Begin).
  TWorkBatch Batch;
  // What found no room is counted in the queue by kind and reported once each, from a call that
  // may wait, naming what was lost.
  std::atomic<bool> UpdateOverflowShown{false};
  std::atomic<bool> ActionOverflowShown{false};
  std::atomic<bool> SysExOverflowShown{false};
  TDeferredReport FailureReport;
  // Reports for the editor's next opening, oldest first, until the editor shows (claims) them:
  // those made while it was closed (a few; the message box had them already) and those handed
  // to its window and not shown yet (never dropped: when there is no room, the oldest goes to
  // the message box instead).
  struct TKeptReport {
    std::shared_ptr<TReport> Report;
    bool Told = false;  // the message box had it
  };
  static constexpr size_t KeptReportsMax = 8;
  std::mutex KeptReportsMutex;
  std::vector<TKeptReport> KeptReports;
  // The over-long patch path (or too long patch) last reported by a chunk request: each state
  // request would repeat it.
  std::string ReportedLongPath;
  // The automatic patch file this instance made and still owns: its state requests rewrite it
  // while the patch names it. Ends when the user chooses a file or a restored state names another.
  // Touched only with the writer mutex held (the chunk request and restore), as are the four
  // records after it.
  std::string OwnedAutoFile;
  // The user's file that the last restore left alone: it held something other than the state's
  // patch, so the next state request saves the patch to an automatic file instead (the label
  // shows the file's name until then). Empty otherwise.
  std::string LeftAloneFile;
  // For each file left alone, the automatic file this instance made for its patch: a later restore
  // naming the same file saves there again.
  std::map<std::string, std::string> AutoFileFor;
  // What this instance last wrote to each of the user's files (a state request or the editor's
  // Save): a restore that finds it still there (the host's undo) keeps the file as the patch's.
  std::map<std::string, std::string> WrittenHere;
  // The files left alone that the user was told of: once per file.
  std::set<std::string> ToldLeftAlone;
  bool ReportedLongPatch = false;
  // A chunk request that could not save the modified patch; reported once until a save works.
  TDeferredReport SaveReport;
  bool SaveFailed = false;
  std::atomic<bool> ModifyPending{false};

  int32_t MidiInterval = 256;
  float LastTempo = 120.0f;
  static constexpr int32_t ScratchFrames = 512;
  std::unique_ptr<float[]> Scratch;  // 2 x ScratchFrames: the accumulating render's buffer
  // The chunk handed to the host stays as it was until the same thread asks again: each of the
  // last few threads that asked has a buffer of its own, so a second thread's request never
  // rewrites a chunk the first is still copying. Written under the writer lock.
  struct TChunkSlot {
    std::thread::id owner;
    uint64_t used = 0;
    std::vector<uint8_t> data;
  };
  static constexpr int ChunkSlots = 8;
  TChunkSlot ChunkBuffers[ChunkSlots];
  uint64_t ChunkRequests = 0;
  std::vector<uint8_t> ChunkBuffer;  // the chunk being made
};

// The folder where patches without a writable file are saved for the host's project:
// $XDG_DATA_HOME/Grumlet, else ~/.local/share/Grumlet (with a trailing "/"); empty when neither
// is known.
std::string AutoPatchFolder();

}  // namespace grumlet::plugin
