// Cpu: the processor check and the width the engine's steps use.
#include "engine/Cpu.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace grumlet::engine {

namespace {

int DetectWidest() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return 4;
  // AVX-512 as processors from Ice Lake and Zen 4 on have it (VBMI2 marks them): earlier ones
  // lower the clock of the whole core for sixteen-lane arithmetic, which would cost the host and
  // every other plug-in on that core more than the sixteen lanes save here.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512vbmi2");
  return avx512 ? 16 : 8;
}

const char* WidthName(int width) {
  return width == 16 ? "16 lanes (AVX-512)" : width == 8 ? "8 lanes (AVX2)" : "4 lanes (SSE3)";
}

int StartLanes() {
  std::string note;
  const int width = LanesFromSetting(std::getenv("GRUMLET_LANES"), WidestLanes(), note);
  if (!note.empty()) std::fprintf(stderr, "Grumlet: %s\n", note.c_str());
  return width;
}

// Read while the library loads, so the setting is taken once, before any audio runs.
std::atomic<int> Chosen{StartLanes()};

}  // namespace

int WidestLanes() {
  static const int widest = DetectWidest();
  return widest;
}

bool LanesAvailable(int width) { return (width == 4 || width == 8 || width == 16) && width <= WidestLanes(); }

int LanesInUse() { return Chosen.load(std::memory_order_relaxed); }

int ChooseLanes(int width) {
  Chosen.store(LanesAvailable(width) ? width : WidestLanes(), std::memory_order_relaxed);
  return LanesInUse();
}

int LanesFromSetting(const char* setting, int widest, std::string& note) {
  note.clear();
  if (!setting || !*setting) return widest;
  const int asked = std::strcmp(setting, "4") == 0    ? 4
                    : std::strcmp(setting, "8") == 0  ? 8
                    : std::strcmp(setting, "16") == 0 ? 16
                                                      : 0;
  if (asked == 0) {
    note =
        std::string("GRUMLET_LANES=") + setting + " names no width (4, 8 or 16); using " + WidthName(widest);
    return widest;
  }
  if (asked > widest) {
    note = std::string("GRUMLET_LANES=") + setting + ": this processor has no " + WidthName(asked) +
           "; using " + WidthName(widest);
    return widest;
  }
  return asked;
}

}  // namespace grumlet::engine
