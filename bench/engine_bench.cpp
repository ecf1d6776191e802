// Engine benchmark: nanoseconds per voice-sample of the render loop (oscillators, filters,
// amplitude, the voice control tick, decimator and output stage), and the share of one core
// that one voice needs at 44.1 kHz (the median block of a quarter of a second).
#include <pmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/RenderUnit.h"
#include "engine/VoiceUnit.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

struct Result {
  double nsPerVoiceSample;
};

Result Run(int partials, int oversample, int voices) {
  auto f = VoiceFixture::Make(44100.0f, oversample);
  XPatch& p = f->patch;
  f->SetPartials(partials);
  Fill(p.SubOscSuperTune, 1.0f);
  Fill(p.SubOscSawSigma2, -0.5f);
  Fill(p.SubOscSawShape, 0.3f);
  Fill(p.NoiseMix, 0.05f);
  Fill(p.FilterPostFeed, 0u);
  Fill(p.FilterReso, 0.6f);
  Fill(p.FilterQompensate, 0.3f);
  f->SetPoles(0, 0, 0, 0, 1);
  p.MaxVoice = voices - 1;
  f->sw.ActiveVoices = voices;
  for (int v = 0; v < voices; ++v) VoiceNoteOn(&f->voice(v), 40 + 3 * v, 100);

  const int frames = 256;
  std::vector<float> left(frames), right(frames);
  // Warm up, then time blocks one by one for about a quarter of a second of work. The machine
  // is shared: the median block stands for the engine, the bursts of other work do not.
  for (int i = 0; i < 50; ++i) RenderBlock(f->sw, left.data(), right.data(), frames, 120.0f, 132);
  std::vector<double> times;
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  do {
    const auto t0 = std::chrono::steady_clock::now();
    RenderBlock(f->sw, left.data(), right.data(), frames, 120.0f, 132);
    now = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::nano>(now - t0).count());
  } while (now - start < std::chrono::milliseconds(250));
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return {times[times.size() / 2] / (double(frames) * voices)};
}

}  // namespace

int main() {
  // Render with flush-to-zero and denormals-are-zero, as the plug-in does.
  _mm_setcsr(0x9FC0);
  std::printf("%-34s %14s %24s\n", "voice", "ns/voice-sample", "one voice at 44.1 kHz");
  struct Case {
    const char* name;
    int partials, oversample, voices;
  } cases[] = {
      {"1 partial", 1, 0, 16},
      {"1 partial, 2x oversampling", 1, 1, 16},
      {"16 partials", 16, 0, 16},
      {"16 partials, 2x oversampling", 16, 1, 16},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.partials, c.oversample, c.voices);
    const double core = r.nsPerVoiceSample * 44100.0 * 1e-9 * 100.0;
    std::printf("%-34s %14.1f %17.2f %% core   (%d voices: %.1f %%)\n", c.name, r.nsPerVoiceSample, core,
                c.voices, core * c.voices);
  }
  return 0;
}
