/*
 * Loads a VST 2.x plug-in library, creates one instance through its entry point, and answers the
 * plug-in's calls to the host from that instance's HostState. Load opens the library, finds the
 * entry point and calls it with HostCallbackProc while creatingState points at the new state,
 * since the plug-in may call back before its descriptor exists. Afterwards the descriptor's user
 * field carries that state. Dispatch, FindParam and Close all go through the descriptor's
 * dispatcher. Close acts only once, and the destructor runs it before unloading the library.
 */
#include "host/PluginLoader.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/vst/AudioEffect.h"

namespace grumlet::host {

using namespace grumlet::vst;

namespace {

// The state of the instance whose entry point is running: during that call the plug-in may ask
// the host before its descriptor (and so `user`) exists.
thread_local HostState* creatingState = nullptr;

// Counts GetTime requests made on this thread, across every instance; TimeRequestsOnThisThread
// reports it.
thread_local uint64_t timeRequests = 0;

// Tries the descriptor's user first, then the instance being created; otherwise it uses a shared
// fallback, so a call with an unknown descriptor still gets an answer.
HostState& StateOf(AEffect* effect) {
  static HostState fallback;
  if (effect != nullptr && effect->user != nullptr) return *static_cast<HostState*>(effect->user);
  if (creatingState != nullptr) return *creatingState;
  return fallback;
}

// Host buffers for vendor and product strings hold 64 bytes.
intptr_t CopyText(void* ptr, std::string_view text) {
  // A null buffer gets nothing and answers 0.
  if (ptr == nullptr) return 0;
  CopyHostText(static_cast<char*>(ptr), text, 63);
  return 1;
}

}  // namespace

intptr_t HostCallbackProc(AEffect* effect, int32_t opcode, int32_t /*index*/, intptr_t /*value*/, void* ptr,
                          float /*opt*/) {
  HostState& s = StateOf(effect);
  // The hook runs only when there is a descriptor, and never nested on one thread: a hook that
  // calls the plug-in, which calls the host again, does not re-enter the hook.
  if (s.reenter && effect != nullptr) {
    thread_local bool inside = false;
    if (!inside) {
      inside = true;
      s.reenter(effect, opcode);
      inside = false;
    }
  }
  switch (opcode) {
    case HostOpcode::Automate:
      ++s.automateCalls;
      return 0;
    case HostOpcode::Version:
      return 2400;
    case HostOpcode::WantMidi:
      ++s.wantMidiRequests;
      return 1;
    case HostOpcode::GetTime: {
      ++timeRequests;
      VstTimeInfo& t = s.timeInfo;
      // Reset on each call, so fields not set below are zero. The pointer returned points into the
      // instance's state and is overwritten by its next GetTime.
      t = VstTimeInfo{};
      t.samplePos = s.samplePos;
      t.sampleRate = s.sampleRate;
      // For ppqPos below, sample 88200 at 44100 Hz and 120 bpm gives 2 s × 120 / 60 = 4 quarter
      // notes.
      t.tempo = s.tempo;
      // Quarter notes elapsed, assuming the current tempo since the start: good enough for a
      // plug-in's clocked modulation in an offline render.
      t.ppqPos = s.samplePos / s.sampleRate * s.tempo / 60.0;
      t.timeSigNumerator = 4;
      t.timeSigDenominator = 4;
      t.flags = TimeInfoFlags::TempoValid | TimeInfoFlags::PpqPosValid | TimeInfoFlags::TimeSigValid |
                (s.playing ? TimeInfoFlags::TransportPlaying : 0);
      return reinterpret_cast<intptr_t>(&t);
    }
    case HostOpcode::GetSampleRate:
      // Rounded to the nearest whole number, so 44099.6 answers 44100.
      return static_cast<intptr_t>(std::lround(s.sampleRate));
    case HostOpcode::GetBlockSize:
      return s.blockSize;
    case HostOpcode::GetVendorString:
      return CopyText(ptr, "Grumlet");
    case HostOpcode::GetProductString:
      return CopyText(ptr, "grumlet-host");
    case HostOpcode::GetVendorVersion:
      return 1;
    case HostOpcode::CanDo: {
      if (ptr == nullptr) return 0;
      const std::string_view what(static_cast<const char*>(ptr));
      // Only these three capability names answer 1; any other name answers 0.
      return (what == "sendVstEvents" || what == "sendVstMidiEvent" || what == "sendVstTimeInfo") ? 1 : 0;
    }
    default:
      return 0;
  }
}

uint64_t TimeRequestsOnThisThread() { return timeRequests; }

std::unique_ptr<PluginInstance> PluginInstance::Load(const std::string& path, std::string& error) {
  // A bare name would make dlopen search the library path, not the current folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol now, so a missing one fails here rather than mid-render.
  // RTLD_LOCAL keeps the plug-in's symbols away from libraries loaded later.
  void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    error = "cannot load \"" + path + "\": " + (why ? why : "unknown error");
    return nullptr;
  }
  void* sym = ::dlsym(lib, "VSTPluginMain");
  // Tried only when VSTPluginMain is absent.
  if (sym == nullptr) sym = ::dlsym(lib, "main");
  if (sym == nullptr) {
    ::dlclose(lib);
    error = "\"" + path + "\" exports neither VSTPluginMain nor main: not a VST 2.x plug-in";
    return nullptr;
  }
  auto instance = std::unique_ptr<PluginInstance>(new PluginInstance());
  instance->m_library = lib;
  instance->m_state = std::make_unique<HostState>();
  PluginEntryProc entry;
  static_assert(sizeof entry == sizeof sym);
  // memcpy turns the object pointer into a function pointer, which a plain cast does not do
  // portably; the static_assert guarantees both have the same size.
  std::memcpy(&entry, &sym, sizeof entry);

  // Set only for the duration of the entry call, so later callbacks find the state through user
  // instead.
  creatingState = instance->m_state.get();
  AEffect* effect = entry(&HostCallbackProc);
  creatingState = nullptr;
  if (effect == nullptr) {
    error = "\"" + path + "\" refused to create an instance (its entry point returned no descriptor)";
    return nullptr;  // the destructor unloads the library
  }
  // Checked before any other field of the descriptor is read.
  if (effect->magic != EffectMagic) {
    error = "\"" + path + "\" returned a descriptor with a bad magic number";
    return nullptr;  // not ours to close: unknown layout
  }
  if (effect->dispatcher == nullptr) {
    error = "\"" + path + "\" returned a descriptor without a dispatcher";
    return nullptr;
  }
  effect->user = instance->m_state.get();
  instance->m_effect = effect;
  return instance;
}

PluginInstance::~PluginInstance() {
  Close();
  // The library is unloaded only after Close, since the dispatcher's code lives in it.
  if (m_library != nullptr) ::dlclose(m_library);
}

// Once the instance is closed, every call answers 0 without reaching the plug-in.
intptr_t PluginInstance::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (m_effect == nullptr) return 0;
  return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
}

int32_t PluginInstance::FindParam(const char* name) {
  if (m_effect == nullptr) return -1;
  for (int32_t i = 0; i < m_effect->numParams; ++i) {
    // The buffer is cleared and its last byte forced to 0, so an unterminated name stays inside
    // it. The first exact match wins; -1 means no match.
    char text[64] = {};
    Dispatch(PluginOpcode::GetParamName, i, 0, text);
    text[sizeof text - 1] = 0;
    if (std::strcmp(text, name) == 0) return i;
  }
  return -1;
}

void PluginInstance::Close() {
  if (m_effect == nullptr) return;
  AEffect* e = m_effect;
  // Cleared before the call, so a second Close, or a Dispatch made during the plug-in's close,
  // does nothing.
  m_effect = nullptr;
  e->dispatcher(e, PluginOpcode::Close, 0, 0, nullptr, 0.0f);
}

}  // namespace grumlet::host
