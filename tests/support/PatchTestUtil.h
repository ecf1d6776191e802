// Shared fixtures of the patch tests: the start-up tables, a patch with its engine record,
// and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "engine/DspUnit.h"
#include "patch/PatchUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

// A patch as the synthesizer holds it: tied to an engine record at a given host rate.
struct TestPatch {
  XSynthWork* Work = nullptr;
  TDownsampler* Down = nullptr;
  std::unique_ptr<XPatch> Patch;

  explicit TestPatch(float rate = 44100.0f) {
    BuildStartupTables();
    Work = new XSynthWork{};
    Down = new TDownsampler{};
    InitSynthWork(*Work, *Down, rate);
    Patch = std::make_unique<XPatch>();
    Patch->SynthWork = Work;
    Work->MultiPatch = Patch.get();
    InitPatch(Patch.get(), true);
    PreparePatch(Patch.get());
    UpdatePatchRates(Patch.get());
    UpdateDCFilters(Patch.get());
    UpdateDelay(Patch.get(), true);
  }
  ~TestPatch() {
    delete Patch->Delay;
    Patch->Delay = nullptr;
    delete Work;
    delete Down;
  }
  XPatch& operator*() { return *Patch; }
  XPatch* operator->() { return Patch.get(); }
  XPatch* get() { return Patch.get(); }
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path Path;
  TempDir() {
    static int counter = 0;
    Path = std::filesystem::temp_directory_path() /
           ("grumlet-patch-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(Path, ec);
  }
  std::string File(const std::string& name) const { return (Path / name).string(); }
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
