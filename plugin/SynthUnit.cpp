// SynthUnit: the synthesizer object's creation and destruction, the writers' entry points of its
// lock, the voices and the sample rate.
#include "plugin/SynthUnit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/PatchUnit.h"
#include "patch/VoiceSetup.h"
#include "plugin/EditorBridge.h"

namespace grumlet::plugin {

using namespace grumlet::vst;
using namespace grumlet::engine;
using namespace grumlet::patch;

std::string ModulePath;
std::string ModuleDir;

namespace {

// A sample rate the engine accepts; others are ignored (the last valid one stays).
bool ValidRate(float rate) { return std::isfinite(rate) && rate >= 1.0f && rate <= 1000000.0f; }

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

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

bool XSynthesizer::BeginProcessUpdate() {
  if (!Lock.Begin()) return false;
  // What was waiting runs first: the change that follows replaces it.
  if (!Lock.HoldsAudio()) RunDeferredWork();
  return true;
}

void XSynthesizer::EndProcessUpdate() { Lock.End(); }

InstanceLock::AudioEntry XSynthesizer::EnterAudio(bool wait) {
  const InstanceLock::AudioEntry entry = Lock.EnterAudio(wait);
  // What waits since the last entry goes first, in arrival order: guarded work, MIDI and SysEx.
  if (entry == InstanceLock::AudioEntry::Entered) DrainStopped = !RunDeferredWork();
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
  VoiceSetUps.fetch_add(1, std::memory_order_relaxed);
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

void XSynthesizer::suspend() {
  Lock.SetSuspended(true);
  AudioEffectX::suspend();
}

void XSynthesizer::resume() {
  {
    // After work run at once has finished (it holds the writer mutex): the host's first block
    // never finds the audio side taken.
    const InstanceLock::WriterScope writer(Lock);
    Lock.SetSuspended(false);
  }
  AudioEffectX::resume();
}

void XSynthesizer::setBlockSize(int32_t size) {
  if (size < 1) return;
  if (!BeginProcessUpdate()) return;
  AudioEffectX::setBlockSize(size);
  EndProcessUpdate();
}

}  // namespace grumlet::plugin
