// The decimator's response and the render loop's counters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/DspUnit.h"
#include "engine/RenderUnit.h"

using namespace grumlet::engine;

namespace {

struct Engine {
  XSynthWork sw{};
  TDownsampler ds{};
  XPatch patch;
  Engine() {
    InitSynthWork(sw, ds, 44100.0f);
    sw.MultiPatch = &patch;
    patch.SynthWork = &sw;
  }
};

// The decimator's all-pass coefficients, written out here rather than read from the engine: a
// mistyped digit only makes the stop band shallower, which the response test may not notice.
// Each section holds path A's value in lanes LA and RA, path B's in LB and RB.
TEST(RenderTest, SynthWorkDecimatorCoefficients) {
  auto e = std::make_unique<Engine>();
  const float a[6] = {0.036681503f, 0.27463177f, 0.561099f, 0.76974183f, 0.8922608f, 0.96209455f};
  const float b[6] = {0.13654763f, 0.42313862f, 0.67754006f, 0.83988965f, 0.931542f, 0.9878164f};
  for (int k = 0; k < 6; ++k) {
    const float lanes[4] = {a[k], b[k], a[k], b[k]};
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(std::bit_cast<uint32_t>(e->ds.c[k][n]), std::bit_cast<uint32_t>(lanes[n])) << k << " " << n;
    }
  }
}

TEST(RenderTest, TempoBarsPerSecondWithFloor) {
  struct Case {
    float bpm, bars;
  } cases[] = {{120.0f, 0.5f},          {240.0f, 1.0f},        {0.0f, 1.0f / 240.0f},
               {-50.0f, 1.0f / 240.0f}, {0.5f, 1.0f / 240.0f}, {NAN, 1.0f / 240.0f}};
  for (auto c : cases) EXPECT_FLOAT_EQ(TempoBarsPerSecond(c.bpm), c.bars) << c.bpm;
}

// Runs a stereo tone at the doubled rate through the decimator and returns the output RMS of
// the second half (after the all-pass chains settled).
double DecimatedRms(double freq, double rate2x) {
  auto e = std::make_unique<Engine>();
  const int n = 8192;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    float a = float(std::sin(2 * M_PI * freq * (2 * i) / rate2x));
    float b = float(std::sin(2 * M_PI * freq * (2 * i + 1) / rate2x));
    V4 lr = Downsample2(e->ds, a, a, b, b);
    EXPECT_EQ(Lane(lr, 0), Lane(lr, 1));
    if (i >= n / 2) sum += double(Lane(lr, 0)) * Lane(lr, 0);
  }
  return std::sqrt(sum / (n / 2)) * std::sqrt(2.0);
}

TEST(RenderTest, DecimatorSilenceIsExactlyZero) {
  auto e = std::make_unique<Engine>();
  for (int i = 0; i < 100; ++i) {
    V4 lr = Downsample2(e->ds, 0, 0, 0, 0);
    ASSERT_EQ(Lane(lr, 0), 0.0f);
    ASSERT_EQ(Lane(lr, 1), 0.0f);
  }
}

TEST(RenderTest, DecimatorDcPassesAtUnitGain) {
  auto e = std::make_unique<Engine>();
  V4 lr = Zero();
  for (int i = 0; i < 2000; ++i) lr = Downsample2(e->ds, 0.25f, -0.5f, 0.25f, -0.5f);
  EXPECT_NEAR(Lane(lr, 0), 0.25f, 1e-5);
  EXPECT_NEAR(Lane(lr, 1), -0.5f, 1e-5);
}

TEST(RenderTest, DecimatorPassBandAndStopBand) {
  const double rate2x = 88200;
  // Pass band: gain near 1.
  EXPECT_NEAR(DecimatedRms(1000, rate2x), 1.0, 0.01);
  EXPECT_NEAR(DecimatedRms(15000, rate2x), 1.0, 0.02);
  // Stop band (above the output Nyquist of 22050 Hz): attenuated by more than 60 dB.
  for (double f : {26000.0, 30000.0, 40000.0}) {
    EXPECT_LT(20 * std::log10(DecimatedRms(f, rate2x)), -60.0) << f;
  }
}

TEST(RenderTest, LoopBlocksOfZeroFramesWriteNothing) {
  auto e = std::make_unique<Engine>();
  float l[4] = {7, 7, 7, 7}, r[4] = {7, 7, 7, 7};
  RenderBlock(e->sw, l, r, 0, 120, 256);
  RenderBlock(e->sw, l, r, -5, 120, 256);
  EXPECT_EQ(l[0], 7.0f);
  EXPECT_EQ(r[3], 7.0f);
  EXPECT_EQ(e->sw.MidiCount, 0);
}

TEST(RenderTest, LoopMidiCountdownRunsAcrossBlocks) {
  auto e = std::make_unique<Engine>();
  std::vector<float> l(1000), r(1000);
  // Sample 0 runs the step and reloads 132; after k more samples the count is 132 - k.
  RenderBlock(e->sw, l.data(), r.data(), 1, 120, 132);
  EXPECT_EQ(e->sw.MidiCount, 132);
  RenderBlock(e->sw, l.data(), r.data(), 100, 120, 132);
  EXPECT_EQ(e->sw.MidiCount, 32);
  RenderBlock(e->sw, l.data(), r.data(), 31, 120, 132);
  EXPECT_EQ(e->sw.MidiCount, 1);
  RenderBlock(e->sw, l.data(), r.data(), 1, 120, 132);  // sample 132 runs the step again
  EXPECT_EQ(e->sw.MidiCount, 132);
}

TEST(RenderTest, LoopNoiseStreamIsTheXorshiftOfEachLane) {
  auto e = std::make_unique<Engine>();
  e->sw.Noiseed = {{1u, 2u, 0x12345678u, 0xFFFFFFFFu}};
  uint32_t ref[4] = {1u, 2u, 0x12345678u, 0xFFFFFFFFu};
  float l[3], r[3];
  RenderBlock(e->sw, l, r, 3, 120, 256);
  for (int s = 0; s < 3; ++s) {
    for (auto& x : ref) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
    }
  }
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(e->sw.Noiseed[n], ref[n]);
    float noise = std::bit_cast<float>((ref[n] >> 8) | 0x3F800000u) - 1.5f;
    EXPECT_EQ(e->sw.NoiseGenerator[n], noise);
    EXPECT_GE(noise, -0.5f);
    EXPECT_LT(noise, 0.5f);
    EXPECT_EQ(e->sw.Denormal[n], noise * e->sw.Minormal[n]);
  }
  // Silent voices: the output is the noise offset of lanes 0 and 1.
  EXPECT_EQ(l[2], e->sw.Denormal[0]);
  EXPECT_EQ(r[2], e->sw.Denormal[1]);
}

TEST(RenderTest, LoopEffectControlStepEvery256Samples) {
  auto e = std::make_unique<Engine>();
  static int calls;
  calls = 0;
  e->patch.FXControlRate = 255;
  e->patch.FX1Calculate = [](void*) { ++calls; };
  e->patch.FX1Process = [](void*, V4 x) { return x; };
  std::vector<float> l(600), r(600);
  RenderBlock(e->sw, l.data(), r.data(), 513, 120, 256);
  EXPECT_EQ(calls, 3);  // samples 0, 256, 512
}

TEST(RenderTest, LoopDcBlockerRemovesOffsetAndNonFiniteStateIsReset) {
  auto e = std::make_unique<Engine>();
  // A DC input delivered through the effect hook: the blocker's output decays toward zero.
  e->patch.DCFilter_ = {{0.01f, 0.01f, 0.01f, 0.01f}};
  e->patch.FX1Process = [](void*, V4) { return Splat(0.25f); };
  std::vector<float> l(2000), r(2000);
  RenderBlock(e->sw, l.data(), r.data(), 2000, 120, 256);
  EXPECT_NEAR(l[0], 0.5f, 1e-3);
  EXPECT_LT(std::fabs(l[1999]), 1e-3);
  e->patch.DCBlocker = {{NAN, INFINITY, 0, 0}};
  RenderBlock(e->sw, l.data(), r.data(), 10, 120, 256);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
}

}  // namespace
