// Grumlet32: the library's only entry, where the plug-in shell and the synthesizer's editor meet.
// The first successful call in a process records the plug-in file's path, checks the processor
// and builds the shared tables; every call then makes one synthesizer instance with its editor
// and hands its descriptor to the host.
#include <cxxabi.h>
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "editor/EditorUnit.h"
#include "engine/DspTables.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::plugin;
using namespace grumlet::editor;

using grumlet::vst::AEffect;
using grumlet::vst::HostCallback;

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback audioMaster);

namespace {

std::atomic<bool> EngineInitialized{false};
// Two hosts' threads asking for their first instance at once must not build the tables twice.
std::mutex StartupLock;

std::string OwnModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&VSTPluginMain), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    if (char* full = realpath(path.c_str(), nullptr)) {
      path = full;
      std::free(full);
    }
  }
  return path;
}

// Runs once per process (again after a failure). False: no descriptor may be handed out.
bool StartUp(std::unique_ptr<TWaitBox>& waitBox) {
  std::lock_guard<std::mutex> guard(StartupLock);
  if (EngineInitialized.load()) return true;
  ModulePath = OwnModulePath();
  const size_t slash = ModulePath.rfind('/');
  ModuleDir = slash == std::string::npos ? std::string() : ModulePath.substr(0, slash + 1);
  if (!__builtin_cpu_supports("sse3")) {
    ShowMsgBox(ModulePath + "\n\nSSE3 capable CPU not detected!");
    return false;
  }
  waitBox = ShowWaitBox("Grumlet Initialization");
  try {
    BuildStartupTables();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    waitBox.reset();
    ShowMsgBox(ModulePath + "\n\nInitialization error!");
    return false;
  }
  EngineInitialized.store(true);
  return true;
}

}  // namespace

extern "C" AEffect* VSTPluginMain(HostCallback audioMaster) {
  std::unique_ptr<TWaitBox> waitBox;
  try {
    // The tables and the new instance never depend on the rounding mode the host left.
    TFloatEnvGuard fp;
    if (!StartUp(waitBox)) return nullptr;
    if (!audioMaster) return nullptr;
    if (audioMaster(nullptr, grumlet::vst::HostOpcode::Version, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    // Every instance carries the synthesizer's editor, built (without a display) in its constructor.
    InstallSynthEditor();
    auto synth = std::make_unique<XSynthesizer>(audioMaster);
    waitBox.reset();
    return synth.release()->getAeffect();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return nullptr;
  }
}

// Some hosts look for the older name.
extern "C" __attribute__((visibility("default"))) AEffect* GrumletMainAlias(HostCallback audioMaster) __asm__(
    "main");
extern "C" AEffect* GrumletMainAlias(HostCallback audioMaster) { return VSTPluginMain(audioMaster); }
