// Fuzz target of the patch reader: any bytes must read as a patch the engine can play, and the
// file written from it must read back to the same file (the sanitizing pass is idempotent and
// the number text round-trips).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/DspTables.h"
#include "patch/PatchFile.h"
#include "patch/PatchUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

// Prints which invariant failed and aborts, so the fuzzer records the input as a crash.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "patch reader invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckPlayable(const XPatchParams& p) {
  for (int lane = 0; lane < 4; ++lane) {
    Check(p.SubOscSuperType[lane] <= 4, "super type");
    Check(p.LfoShape[lane] <= 24, "lfo shape");
    Check(p.SubOscSuperSaws[lane] >= 0 && p.SubOscSuperSaws[lane] <= 16, "partials");
    Check(std::isfinite(p.SubOscBasePitch[lane]), "base pitch");
    Check(std::isfinite(p.LfoTime[lane]), "lfo time");
    for (int s = 0; s < EnvStages; ++s) {
      Check(p.EnvCurve[s][lane] <= 21, "envelope curve");
      // The step's bits above the low four, added to the stage index, give the stage the envelope
      // moves to, which must lie in 0..5; at stage 2, a step of 0x30 reaches 5 and passes, while
      // 0x40 reaches 6 and fails.
      const int32_t target = s + (static_cast<int32_t>(p.EnvStep[s][lane]) >> 4);
      Check(target >= 0 && target <= 5, "envelope step");
      Check(std::isfinite(p.EnvTime[s][lane]) && std::isfinite(p.EnvRate[s][lane]), "envelope time");
    }
    for (int g = 0; g < ModGroups; ++g) {
      Check(p.ModSource[g][lane] >= -130 && p.MidiModSource[g][lane] >= -130, "mod source");
      Check(std::isfinite(p.ModAmount[g][lane]), "mod amount");
    }
    // The start phase is a lane mask: each lane holds either 0 or LaneTrue.
    Check(p.SubOscStartPhase[lane] == 0 || p.SubOscStartPhase[lane] == LaneTrue, "mask");
    Check(std::isfinite(p.SubOscLevel[lane]) && std::isfinite(p.FilterCutoff[lane]), "singles");
  }
  Check(p.SubOscMaxSuperSaws >= 0 && p.SubOscMaxSuperSaws <= 256, "partial extent");
  Check(p.Oversample <= 1, "oversample");
  Check(p.PlayNote >= -1 && p.PlayNote <= 127, "play note");
  Check(p.VolumeModSource >= -130, "volume source");
  Check(std::isfinite(p.DelayTimeL) && std::isfinite(p.DelayFeedbackL), "delay");
}

// Only the parameters and the randomizer are copied into a fresh patch before it is turned into
// text.
std::string Write(const TLoadedPatch& loaded) {
  auto patch = std::make_unique<XPatch>();
  patch->Params() = loaded.Params;
  patch->Randomizer = loaded.Randomizer;
  return PatchFileText(patch.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer builds the startup tables once per process, before any input is read.
  static const bool tables = [] {
    BuildStartupTables();
    return true;
  }();
  (void)tables;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = std::make_unique<TLoadedPatch>();
  ReadPatchText(text, *first);
  CheckPlayable(first->Params);

  // Reading back the written text must again give a playable patch, and writing that patch must
  // give the same text byte for byte.
  const std::string written = Write(*first);
  auto second = std::make_unique<TLoadedPatch>();
  ReadPatchText(written, *second);
  CheckPlayable(second->Params);
  Check(Write(*second) == written, "write, read, write changed the file");

  // The key-access layer on its own, with the text as both names and values.
  TPatchFile f(text);
  // substr clamps to shorter input, so an empty input gives an empty section name.
  f.Section = std::string(text.substr(0, 16));
  int32_t i = 0;
  float x = 0.0f;
  // The last argument runs from -1 to 5; an input of 10 bytes passes 10 % 7 - 1 = 2.
  f.ReadPatchInteger(text.substr(0, 8), i, static_cast<int>(size % 7) - 1);
  f.ReadPatchSingle(text.substr(0, 8), x);
  ParsePatchInteger(text, i);
  // Only a successful parse has to give a finite value.
  if (ParsePatchSingle(text, x)) Check(std::isfinite(x), "parsed single");
  return 0;
}
