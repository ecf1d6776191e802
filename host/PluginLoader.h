// Loads a VST 2.x plug-in (.so) and speaks to it as a host: the library's entry point, the host
// callback with its time information, and the descriptor's calls. One PluginInstance per loaded
// instance; the library is unloaded when the instance is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vst/Vst2Abi.h"

namespace grumlet::host {

// What the host callback answers to the plug-in.
struct HostState {
  double sampleRate = 44100.0;
  int32_t blockSize = 512;
  double tempo = 120.0;
  double samplePos = 0.0;  // of the block being processed
  bool playing = false;
  vst::VstTimeInfo timeInfo{};
  int wantMidiRequests = 0;
  int automateCalls = 0;
  // When set, runs at the start of every callback of the plug-in (the host calling back into the
  // plug-in from there, as some hosts do), though not from inside itself on the same thread.
  std::function<void(vst::AEffect* effect, int32_t opcode)> reenter;
};

// The host callback: finds the HostState through the descriptor's `user` field (or the state
// of the instance being created), answers the requests it knows and 0 to every other.
intptr_t HostCallbackProc(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                          float opt);

// Time-information requests (GetTime) the plug-ins made on the calling thread since it started. A
// plug-in that asks once in every block it renders asks nothing in a block it refuses, so the
// audio thread's count tells the rendered blocks from the refused ones, whatever other threads ask.
uint64_t TimeRequestsOnThisThread();

class PluginInstance {
 public:
  // dlopens `path`, calls its "VSTPluginMain" (else "main") with our callback and checks the
  // descriptor. Returns null with a message on failure (the library is unloaded then).
  static std::unique_ptr<PluginInstance> Load(const std::string& path, std::string& error);
  ~PluginInstance();  // closes the instance (opcode Close) unless done, then unloads the library
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  vst::AEffect* Effect() const { return m_effect; }
  HostState& State() { return *m_state; }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // A host parameter's index by the name the plug-in gives it (effGetParamName); -1 if none.
  int32_t FindParam(const char* name);
  // Sends Close; the descriptor is gone afterwards.
  void Close();
  bool IsOpen() const { return m_effect != nullptr; }

 private:
  PluginInstance() = default;
  void* m_library = nullptr;
  vst::AEffect* m_effect = nullptr;
  std::unique_ptr<HostState> m_state;
};

}  // namespace grumlet::host
