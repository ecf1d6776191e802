// Cost of the stereo delays per output sample (both delays, four lines), as a share of the
// real-time budget of one core at 44.1 kHz; and of reading and writing a patch file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/PatchUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

int main() {
  BuildStartupTables();
  XSynthWork work{};
  TDownsampler down{};
  InitSynthWork(work, down, 44100.0f);
  work.Tempo = {{0.5f, 0.5f, 0.5f, 0.5f}};
  auto patch = std::make_unique<XPatch>();
  patch->SynthWork = &work;
  InitPatch(patch.get(), true);
  PreparePatch(patch.get());
  UpdatePatchRates(patch.get());
  UpdateDCFilters(patch.get());
  patch->DelayWet = patch->AuxDelayWet = 0.5f;
  patch->DelayFeedbackL = patch->DelayFeedbackR = 0.6f;
  patch->DelayTimeR = 0.3337f;
  patch->DelayRouting = 1.0f;
  UpdateDelay(patch.get(), true);

  constexpr int Samples = 44100 * 20;
  V4 x = Splat(0.25f);
  V4 sink = Zero();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Samples; ++i) {
    // FX1Calculate runs once every 256 samples (i = 0, 256, 512, …), 3446 times over the 882000
    // samples, so its cost is spread across the per-sample figure.
    if ((i & 255) == 0) patch->FX1Calculate(patch->FX1Ptr);
    // The input flips sign and shrinks by 0.01% each sample, so the delays never see a constant
    // value.
    x = Mul(x, Splat(-0.9999f));
    // Summing every output into sink, which is printed below, keeps the processing loop from being
    // dropped as unused work.
    sink = Add(sink, patch->FX1Process(patch->FX1Ptr, x));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ns = seconds * 1e9 / Samples;
  // ns × 44100 is nanoseconds per second of audio, and dividing by 1e9 then multiplying by 100
  // gives a percentage; for example, 50 ns gives 0.2205 %.
  std::printf("delays: %.2f ns per output sample, %.3f %% of one core at 44.1 kHz (sink %g)\n", ns,
              ns * 44100.0 * 1e-7, static_cast<double>(HSum(sink)));

  constexpr int Files = 2000;
  // The file text is made once and parsed Files times into the same loaded patch.
  const std::string text = PatchFileText(patch.get());
  auto loaded = std::make_unique<TLoadedPatch>();
  const auto a = std::chrono::steady_clock::now();
  for (int i = 0; i < Files; ++i) ReadPatchText(text, *loaded);
  const auto b = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (int i = 0; i < Files; ++i) bytes += PatchFileText(patch.get()).size();
  const auto c = std::chrono::steady_clock::now();
  std::printf("patch file: read %.1f us, write %.1f us (%zu bytes)\n",
              std::chrono::duration<double, std::micro>(b - a).count() / Files,
              std::chrono::duration<double, std::micro>(c - b).count() / Files, bytes / Files);
  delete patch->Delay;
  return 0;
}
