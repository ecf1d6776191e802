// Micro-benchmarks of the engine's per-sample building blocks on one voice: the oscillator step
// (four oscillators in the lanes, one partial each), the filter step, the 2x decimator and the
// delay effect. Prints nanoseconds per call and the share of one core that one call per sample
// needs at 44.1 kHz. Engine-level workloads are in engine_bench; whole-plug-in workloads and the
// side-by-side with other plug-ins in host_bench.
#include <pmmintrin.h>

#include <chrono>
#include <cstdio>

#include "engine/DelayUnit.h"
#include "engine/FilterUnit.h"
#include "engine/RenderUnit.h"
#include "engine/SubOscUnit.h"
#include "engine/VoiceUnit.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

volatile float sink;

// Calls `step` in batches until a quarter of a second has passed; returns ns per call.
template <typename F>
double Time(F step) {
  for (int i = 0; i < 10000; ++i) step();
  long calls = 0;
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 4096; ++i) step();
    calls += 4096;
    now = std::chrono::steady_clock::now();
  } while (now - start < std::chrono::milliseconds(250));
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

void Print(const char* name, double ns) {
  std::printf("%-44s %10.2f %14.3f %%\n", name, ns, ns * 44100.0 * 1e-9 * 100.0);
}

}  // namespace

int main() {
  _mm_setcsr(0x9FC0);  // flush-to-zero and denormals-are-zero, as the plug-in renders
  std::printf("%-44s %10s %16s\n", "building block (one voice)", "ns/call", "core at 44.1 kHz");

  {
    auto f = VoiceFixture::Make(44100.0f, 0);
    f->SetPartials(1);
    VoiceNoteOn(&f->voice(), 60, 100);
    XPatchWork& w = f->voice();
    Print("oscillator step (4 oscillators x 1 partial)", Time([&] { SubOscProcess(w); }));
  }
  {
    auto f = VoiceFixture::Make(44100.0f, 0);
    f->SetPartials(16);
    VoiceNoteOn(&f->voice(), 60, 100);
    XPatchWork& w = f->voice();
    Print("oscillator step (4 oscillators x 16 partials)", Time([&] { SubOscProcess(w); }));
  }
  {
    auto f = VoiceFixture::Make(44100.0f, 0);
    Fill(f->patch.FilterReso, 0.6f);
    f->SetPoles(0, 0, 0, 0, 1);
    VoiceNoteOn(&f->voice(), 60, 100);
    XPatchWork& w = f->voice();
    Print("filter step (4 filters in the lanes)", Time([&] {
            const V4 y = FilterProcess(w);
            sink = _mm_cvtss_f32(y);
          }));
  }
  {
    auto f = VoiceFixture::Make(88200.0f, 1);
    float x = 0.1f;
    Print("2x decimator (one output frame, stereo)", Time([&] {
            const V4 y = Downsample2(f->ds, x, -x, x * 0.5f, -x * 0.5f);
            x = -x;
            sink = _mm_cvtss_f32(y);
          }));
  }
  {
    auto f = VoiceFixture::Make(44100.0f, 0);
    XDelay delay(&f->patch);
    delay.Update();
    float x = 0.25f;
    Print("delay effect (one stereo frame)", Time([&] {
            const V4 y = XDelay::Process(&delay, _mm_set_ps(0, 0, -x, x));
            x = x * -0.999f + 0.001f;
            sink = _mm_cvtss_f32(y);
          }));
  }
  return 0;
}
