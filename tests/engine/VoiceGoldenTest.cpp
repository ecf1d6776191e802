// Golden renders of the voice path: a table of oscillator and filter configurations, plain and
// 2x oversampled, each rendered through the render loop from a fixed noise seed; a stretch of
// output after a warm-up is compared with stored numbers, so that a rewrite or an optimisation
// of the oscillators, filters or voice cannot change the sound unnoticed.
//
// After an intended change of the sound, run with GRUMLET_GOLDEN=1 to print fresh rows and paste
// them over the stored ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/RenderUnit.h"
#include "engine/VoiceUnit.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

using F = VoiceFixture;

constexpr int WarmUp = 1500;
constexpr int Points = 12;
constexpr int Stride = 29;

struct Config {
  const char* name;
  int partials;
  float superTune, pw, sigma2, shape;
  float poles[5];
  float reso, qompensate;
  bool postFeed;
  float noise;
  int oversample;
  int note;
  float golden[Points];
};

// clang-format off
Config configs[] = {
    {"saw 1 partial, LowPass4 with drive", 1, 0, 1, 0, 0, {0, 0, 0, 0, 1}, 0.5f, 0.3f, false, 0, 0, 48,
     {0.20306264f, 0.10643581f, -0.052339412f, -0.027721837f, -0.14587833f, -0.12623806f, -0.10376583f, -0.18863127f, -0.023123669f, -0.032330412f, 0.15177873f, 0.23374791f}},
    {"saw 16 partials, LowPass4 with drive", 16, 1.5f, 1, 0, 0, {0, 0, 0, 0, 1}, 0.5f, 0.3f, false, 0, 0, 48,
     {-0.18494022f, -0.4464328f, -0.3930679f, -0.28993854f, -0.025982998f, -0.10669883f, 0.29054469f, 0.45082381f, 0.36377567f, 0.34367287f, -0.1689828f, -0.19728586f}},
    {"pulse 16 partials, HighPass4", 16, 0.7f, 0.6f, -1, 0, {1, -4, 6, -4, 1}, 0.2f, 0, true, 0, 0, 60,
     {-0.16558973f, -0.031781577f, -0.33697313f, -0.064497963f, 0.028904563f, -0.077399679f, -0.19376841f, -0.10167854f, 0.037845623f, 0.04604318f, 0.21616046f, -0.072075367f}},
    {"shaped pulse, BandPass2+2, noise", 4, 2, 1.3f, -0.8f, 0.6f, {0, 0, 2, -4, 2}, 0.7f, 0.5f, false, 0.2f, 0, 57,
     {-0.0095735611f, 0.020154212f, 0.072709017f, 0.057641797f, -0.050501697f, 0.011542761f, 0.10552055f, 0.012319605f, -0.04474248f, 0.040610183f, 0.027660765f, 0.023583498f}},
    {"saw 8 partials, Notch2", 8, 1, 1, 0, 0, {1, -2, 2, 0, 0}, 0, 0, true, 0, 0, 64,
     {-0.25464639f, -0.76807219f, 0.11221707f, -0.0089729624f, 0.43422723f, -0.52997714f, -0.42162177f, 0.23577994f, 0.3871862f, 0.18085079f, -0.45449817f, -0.11639574f}},
    {"saw 1 partial, Bypass, 2x", 1, 0, 1, 0, 0, {1, 0, 0, 0, 0}, 0, 0, false, 0, 1, 69,
     {0.0070026689f, 0.091835149f, -0.20974445f, -0.13418607f, 0.07127583f, 0.21124272f, -0.095112361f, 0.086999126f, 0.21874765f, -0.21242131f, -0.11961517f, -0.070516549f}},
    {"saw 16 partials, LowPass4 resonant, 2x", 16, 1.5f, 1, 0, 0, {0, 0, 0, 0, 1}, 0.95f, 0.5f, false, 0.05f, 1, 36,
     {0.35875309f, 0.43351659f, 0.45008996f, 0.47659799f, 0.33708683f, -0.055778347f, 0.02393066f, -0.0047156671f, -0.10384586f, 0.060450833f, -0.17884071f, 0.047828045f}},
    {"pulse 16 partials, HighPass4, 2x", 16, 0.7f, 0.6f, -1, 0.3f, {1, -4, 6, -4, 1}, 0.2f, 0, true, 0, 1, 72,
     {-0.11489771f, -0.12265082f, 0.1036905f, 0.040126868f, 0.17305326f, 0.050235078f, 0.019516839f, -0.0077521051f, -0.16263033f, 0.026852876f, -0.092039637f, 0.1466679f}},
};
// clang-format on

std::vector<float> Render(const Config& c) {
  auto f = F::Make(44100.0f, c.oversample);
  XPatch& p = f->patch;
  f->SetPartials(c.partials);
  Fill(p.SubOscSuperTune, c.superTune);
  Fill(p.SubOscPW, c.pw);
  Fill(p.SubOscSawSigma2, c.sigma2);
  Fill(p.SubOscSawShape, c.shape);
  Fill(p.SubOscStartPhase, LaneTrue);
  // Each oscillator a little apart, each filter its own cutoff and pan.
  p.SubOscDetune = {{0.0f, 0.07f, -0.05f, 12.0f}};
  p.SubOscMix = {{-0.5f, 0.5f, 0.0f, 1.0f}};
  p.FilterCutoff = {{800.0f, 1500.0f, 3000.0f, 6000.0f}};
  p.FilterPan = {{-0.8f, 0.3f, 0.0f, 0.6f}};
  f->SetPoles(c.poles[0], c.poles[1], c.poles[2], c.poles[3], c.poles[4]);
  Fill(p.FilterReso, c.reso);
  Fill(p.FilterQompensate, c.qompensate);
  Fill(p.FilterPostFeed, c.postFeed ? LaneTrue : 0u);
  Fill(p.FilterTracking, 0.5f);
  Fill(p.NoiseMix, c.noise);
  p.Volume = 0.25f;
  Fill(p.DCFilter_, 0.0001f);
  // The voice set-up leaves its partial phases at random; here they are fixed.
  XPatchWork& w = f->voice();
  for (int k = 0; k < MaxPartials; ++k)
    for (int n = 0; n < 4; ++n) w.SubOscPhaseAt(k)[n] = float((k * 7 + n * 3) % 16) / 16.0f;
  f->sw.NoiseGenerator = {{0.125f, -0.25f, 0.375f, -0.0625f}};
  VoiceNoteOn(&w, c.note, 100);

  std::vector<float> left(WarmUp + Points * Stride), right(left.size());
  RenderBlock(f->sw, left.data(), right.data(), int32_t(left.size()), 120.0f, 132);
  std::vector<float> out;
  for (int i = 0; i < Points; ++i) {
    out.push_back((i % 2 ? right : left)[WarmUp + i * Stride]);  // left and right by turns
  }
  return out;
}

TEST(VoiceGoldenTest, StoredRenders) {
  const bool print = std::getenv("GRUMLET_GOLDEN") != nullptr;
  for (const Config& c : configs) {
    const std::vector<float> y = Render(c);
    if (print) {
      std::printf("     {");
      for (int i = 0; i < Points; ++i) std::printf("%s%.8gf", i ? ", " : "", double(y[i]));
      std::printf("}},  // %s\n", c.name);
      continue;
    }
    for (int i = 0; i < Points; ++i) {
      ASSERT_TRUE(std::isfinite(y[i]));
      EXPECT_NEAR(y[i], c.golden[i], 2e-5f + 2e-4f * std::fabs(c.golden[i])) << c.name << " point " << i;
    }
  }
}

}  // namespace
