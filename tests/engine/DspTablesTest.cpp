// Start-up tables: entries worked out from their defining formulas, every guard entry,
// the shape and curve lists, the interpolating lookup and the sample-rate scaling.
#include "engine/DspTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

using namespace grumlet::engine;

namespace {

// The interpolating lookup in scalar form: what the vector code does per lane, the reference
// the table tests read with.

// value = t[i] - (t[i] - t[i+1]) x f, i = Position truncated toward zero, f = Position - i.
// Position must lie in 0..top of the table (see the *Top constants).
float TableLookup(uint32_t Ref, float Position) {
  const int32_t i = static_cast<int32_t>(Position);
  const float f = Position - static_cast<float>(i);
  const float a = Arena[Ref + uint32_t(i)];
  const float b = Arena[Ref + uint32_t(i) + 1];
  return a - (a - b) * f;
}

// Clamps a computed position into 0..Top with the SSE operand order: max(x, 0) then
// min(x, Top), the bound winning when x is NaN, so NaN reads entry 0.
float ClampTablePosition(float Position, float Top) {
  Position = Position > 0.0f ? Position : 0.0f;  // _mm_max_ss(x, 0)
  return Position < Top ? Position : Top;        // _mm_min_ss(x, Top)
}

float TableLookupClamped(uint32_t Ref, float Position, float Top) {
  return TableLookup(Ref, ClampTablePosition(Position, Top));
}

// 8192/11 as a float (0x443A2E8C): octaves to Pow2Table steps.
constexpr float Pow2Steps = 8192.0f / 11.0f;

// 2^Octaves through Pow2Table, as the oscillator pitch and filter key tracking read it:
// position (Octaves + 11) x 8192/11 in single precision, clamped to the table.
float Pow2Lookup(float Octaves) {
  return TableLookupClamped(Pow2TableRef, (Octaves + 11.0f) * Pow2Steps, Pow2TableTop);
}

class DspTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
};

float Single(double v) { return static_cast<float>(v); }

TEST_F(DspTablesTest, ArenaStartsWithZerosAndTablesDoNotOverlap) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Arena) % 16, 0u);
  for (uint32_t i = 0; i < ArenaGuardSize; ++i) EXPECT_EQ(Arena[i], 0.0f) << i;

  struct Extent {
    uint32_t ref, size;
  };
  const Extent extents[] = {
      {PitchTableRef, PitchTableSize},    {Pow2TableRef, Pow2TableSize},
      {SineTableRef, WaveTableSize},      {RampTableRef, WaveTableSize},
      {SawTableRef, WaveTableSize},       {SquareTableRef, WaveTableSize},
      {TriangleTableRef, WaveTableSize},  {ExpTablesRef, 10 * WaveTableSize},
      {LogTablesRef, 10 * WaveTableSize}, {TanhTableRef, WaveTableSize},
      {TanTableRef, TanTableSize},
  };
  uint32_t end = ArenaGuardSize;
  for (const Extent& e : extents) {
    EXPECT_GE(e.ref, end);
    end = e.ref + e.size;
  }
  EXPECT_LE(end, ArenaSize);
}

TEST_F(DspTablesTest, PitchTable) {
  EXPECT_EQ(PitchTable[69], 440.0f);
  EXPECT_EQ(PitchTable[60], 261.62558f);
  EXPECT_EQ(PitchTable[127], 12543.854f);
  EXPECT_EQ(PitchTable[0], Single(8.175798915644));
  EXPECT_EQ(PitchTable[128], Single(8.175798915644 * std::pow(2.0, 128.0 / 12.0)));
  EXPECT_EQ(PitchTable[57], 220.0f);
}

TEST_F(DspTablesTest, Pow2Table) {
  EXPECT_EQ(Pow2Table[0], 1.0f / 2048.0f);
  EXPECT_EQ(Pow2Table[8192], 1.0f);
  EXPECT_EQ(Pow2Table[16384], 2048.0f);
  EXPECT_EQ(Pow2Table[16385], 2048.0f);
  EXPECT_FLOAT_EQ(Pow2Table[4096], Single(std::pow(2.0, -5.5)));
  EXPECT_FLOAT_EQ(Pow2Table[8193], Single(std::pow(2.0, 11.0 / 8192.0)));
  EXPECT_FLOAT_EQ(Pow2Table[12000], Single(std::pow(2.0, (12000 - 8192) * 11.0 / 8192.0)));
}

TEST_F(DspTablesTest, Waveforms) {
  struct Case {
    const char* table;
    const float* t;
    int i;
    float value;
  };
  const double step = 2.0 * std::numbers::pi / 8192.0;
  const Case cases[] = {
      {"Sine", SineTable, 0, 0.0f},
      {"Sine", SineTable, 1, Single(std::sin(step))},
      {"Sine", SineTable, 1024, Single(std::sqrt(0.5))},
      {"Sine", SineTable, 2048, 1.0f},
      {"Sine", SineTable, 4096, 0.0f},
      {"Sine", SineTable, 6144, -1.0f},
      {"Sine", SineTable, 8191, Single(std::sin(8191 * step))},
      {"Sine", SineTable, 8192, 0.0f},
      {"Sine", SineTable, 8193, Single(std::sin(step))},
      {"Ramp", RampTable, 0, 0.0f},
      {"Ramp", RampTable, 4096, 0.5f},
      {"Ramp", RampTable, 8191, 8191.0f / 8192.0f},
      {"Ramp", RampTable, 8192, 1.0f},
      {"Ramp", RampTable, 8193, 1.0f},
      {"Saw", SawTable, 0, -1.0f},
      {"Saw", SawTable, 2048, -0.5f},
      {"Saw", SawTable, 4096, 0.0f},
      {"Saw", SawTable, 8191, 8190.0f / 8192.0f},
      {"Saw", SawTable, 8192, 1.0f},
      {"Saw", SawTable, 8193, 1.0f},
      {"Square", SquareTable, 0, 1.0f},
      {"Square", SquareTable, 4095, 1.0f},
      {"Square", SquareTable, 4096, -1.0f},
      {"Square", SquareTable, 8191, -1.0f},
      {"Square", SquareTable, 8192, -1.0f},
      {"Square", SquareTable, 8193, -1.0f},
      {"Triangle", TriangleTable, 0, -1.0f},
      {"Triangle", TriangleTable, 1024, -0.5f},
      {"Triangle", TriangleTable, 2048, 0.0f},
      {"Triangle", TriangleTable, 4095, 0.99951171875f},
      {"Triangle", TriangleTable, 4096, 1.0f},
      {"Triangle", TriangleTable, 6144, 0.0f},
      {"Triangle", TriangleTable, 8191, -0.99951171875f},
      {"Triangle", TriangleTable, 8192, -1.0f},
      {"Triangle", TriangleTable, 8193, -1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t[c.i], c.value) << c.table << "[" << c.i << "]";
  // The guard of the sine is its own start, so an interpolated read at 8192 is sin 0.
  EXPECT_EQ(SineTable[8192], SineTable[0]);
  EXPECT_EQ(SineTable[8193], SineTable[1]);
}

TEST_F(DspTablesTest, ExpAndLogCurves) {
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const float* e = Arena + ExpTableRef(k);
    const float* l = Arena + LogTableRef(k);
    for (const float* t : {e, l}) {
      EXPECT_EQ(t[0], 0.0f);
      EXPECT_EQ(t[8192], 1.0f);
      EXPECT_EQ(t[8193], 1.0f);
    }
    // At half way (e^(k/2) - 1)/(e^k - 1) = 1/(e^(k/2) + 1), and the log curve is
    // the exponential one mirrored: 1 - exp(1 - x).
    const double h = std::exp(k / 2.0);
    EXPECT_FLOAT_EQ(e[4096], Single(1.0 / (h + 1.0)));
    EXPECT_FLOAT_EQ(l[4096], Single(h / (h + 1.0)));
    const double x = 1000.0 / 8192.0;
    EXPECT_FLOAT_EQ(e[1000], Single((std::exp(k * x) - 1.0) / (std::exp(k) - 1.0)));
    EXPECT_FLOAT_EQ(l[1000], Single(1.0 - (std::exp(k * (1.0 - x)) - 1.0) / (std::exp(k) - 1.0)));
    EXPECT_FLOAT_EQ(l[8191], Single(1.0 - (std::exp(k / 8192.0) - 1.0) / (std::exp(k) - 1.0)));
    for (int i = 1; i < 8192; ++i) {
      ASSERT_LE(e[i - 1], e[i]) << i;
      ASSERT_LE(l[i - 1], l[i]) << i;
    }
  }
}

TEST_F(DspTablesTest, TanhAndTan) {
  EXPECT_EQ(TanhTable[0], 0.0f);
  EXPECT_FLOAT_EQ(TanhTable[2048], Single(std::tanh(1.0)));
  EXPECT_EQ(TanhTable[8192], 0.99932933f);
  EXPECT_EQ(TanhTable[8193], TanhTable[8192]);

  EXPECT_EQ(TanTable[0], 0.0f);
  EXPECT_FLOAT_EQ(TanTable[512], Single(std::sqrt(2.0) - 1.0));  // tan(pi/8)
  EXPECT_FLOAT_EQ(TanTable[100], Single(std::tan(std::numbers::pi / 4.0 * 100.0 / 1024.0)));
  EXPECT_EQ(TanTable[1024], 1.0f);
  EXPECT_EQ(TanTable[1025], 1.0f);
}

TEST_F(DspTablesTest, SuperDetuneRows) {
  const float r2 = std::sqrt(2.0f), r3 = std::sqrt(3.0f), r5 = std::sqrt(5.0f), r7 = std::sqrt(7.0f),
              r11 = std::sqrt(11.0f), r13 = std::sqrt(13.0f), r17 = std::sqrt(17.0f), r19 = std::sqrt(19.0f),
              r23 = std::sqrt(23.0f), r29 = std::sqrt(29.0f), r31 = std::sqrt(31.0f), r37 = std::sqrt(37.0f),
              r41 = std::sqrt(41.0f), r43 = std::sqrt(43.0f), r47 = std::sqrt(47.0f);
  const float expected[5][16] = {
      {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8},
      {0, 1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14, 15},
      {0, r2, -r2, r3, -r3, r5, -r5, r7, -r7, r11, -r11, r13, -r13, r17, -r17, r47},
      {0, r2, -r3, r5, -r7, r11, -r13, r17, -r19, r23, -r29, r31, -r37, r41, -r43, r47},
      {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 0},
  };
  for (int row = 0; row < 5; ++row)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(SuperDetuneTable[row][k], expected[row][k]) << row << "," << k;
  EXPECT_EQ(SuperDetuneTable[2][15], 6.8556546f);
}

TEST_F(DspTablesTest, LfoShapeListInOrder) {
  const struct {
    uint32_t ref;
    const char* name;
  } expected[25] = {
      {SineTableRef, "Sine"},         {SawTableRef, "Saw"},       {SquareTableRef, "Square"},
      {TriangleTableRef, "Triangle"}, {LogTableRef(1), "Log1"},   {LogTableRef(2), "Log2"},
      {LogTableRef(3), "Log3"},       {LogTableRef(4), "Log4"},   {LogTableRef(5), "Log5"},
      {LogTableRef(6), "Log6"},       {LogTableRef(7), "Log7"},   {LogTableRef(8), "Log8"},
      {LogTableRef(9), "Log9"},       {LogTableRef(10), "Log10"}, {ExpTableRef(1), "Exp1"},
      {ExpTableRef(2), "Exp2"},       {ExpTableRef(3), "Exp3"},   {ExpTableRef(4), "Exp4"},
      {ExpTableRef(5), "Exp5"},       {ExpTableRef(6), "Exp6"},   {ExpTableRef(7), "Exp7"},
      {ExpTableRef(8), "Exp8"},       {ExpTableRef(9), "Exp9"},   {ExpTableRef(10), "Exp10"},
      {TanhTableRef, "Tanh"},
  };
  for (int n = 0; n < LfoShapeCount; ++n) {
    EXPECT_EQ(LfoShapeTable[n], expected[n].ref) << n;
    EXPECT_STREQ(LfoShapeNames[n], expected[n].name) << n;
  }
  // A shape reference reads its waveform: Square's entry 0 is +1, Triangle's is -1.
  EXPECT_EQ(Arena[LfoShapeTable[2]], 1.0f);
  EXPECT_EQ(Arena[LfoShapeTable[3]], -1.0f);
}

TEST_F(DspTablesTest, EnvCurveListInOrder) {
  ASSERT_EQ(EnvCurveCount, 22);
  EXPECT_EQ(EnvCurveTable[0], RampTableRef);
  EXPECT_STREQ(EnvCurveNames[0], "Linear");
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(EnvCurveTable[k], LogTableRef(k));
    EXPECT_EQ(std::string(EnvCurveNames[k]), "Log" + std::to_string(k));
    EXPECT_EQ(EnvCurveTable[10 + k], ExpTableRef(k));
    EXPECT_EQ(std::string(EnvCurveNames[10 + k]), "Exp" + std::to_string(k));
  }
  EXPECT_EQ(EnvCurveTable[21], TanhTableRef);
  EXPECT_STREQ(EnvCurveNames[21], "Tanh");
}

TEST_F(DspTablesTest, BuildersCanBeCalledAgain) {
  const float before = SineTable[123];
  const uint32_t shape = LfoShapeTable[24];
  BuildStartupTables();
  EXPECT_EQ(SineTable[123], before);
  EXPECT_EQ(LfoShapeTable[24], shape);
  EXPECT_EQ(SuperDetuneTable[3][15], std::sqrt(47.0f));
}

TEST_F(DspTablesTest, InterpolatingLookup) {
  struct Case {
    const char* what;
    uint32_t ref;
    float position, value;
  };
  const Case cases[] = {
      // t[i] - (t[i] - t[i+1]) x f on exactly representable entries.
      {"ramp whole step", RampTableRef, 4096.0f, 0.5f},
      {"ramp half step", RampTableRef, 4096.5f, 4096.5f / 8192.0f},
      {"saw quarter step", SawTableRef, 100.25f, -1.0f + 2.0f * 100.25f / 8192.0f},
      {"square across the edge", SquareTableRef, 4095.25f, 0.5f},
      {"triangle peak", TriangleTableRef, 4095.5f, 0.999755859375f},
      {"tan top", TanTableRef, 1024.0f, 1.0f},
      {"pow2 unity", Pow2TableRef, 8192.0f, 1.0f},
      {"pow2 top guard", Pow2TableRef, 16384.0f, 2048.0f},
      {"sine guard", SineTableRef, 8192.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(TableLookup(c.ref, c.position), c.value) << c.what;

  // Truncation toward zero: the fraction is taken from the integer part below.
  const float a = TanhTable[300], b = TanhTable[301];
  EXPECT_EQ(TableLookup(TanhTableRef, 300.75f), a - (a - b) * 0.75f);
}

TEST_F(DspTablesTest, Pow2LookupAndClamping) {
  EXPECT_EQ(Pow2Lookup(0.0f), 1.0f);
  EXPECT_EQ(Pow2Lookup(-11.0f), 1.0f / 2048.0f);
  EXPECT_EQ(Pow2Lookup(11.0f), 2048.0f);
  EXPECT_NEAR(Pow2Lookup(1.0f), 2.0f, 2e-6f);
  EXPECT_NEAR(Pow2Lookup(-7.0f / 12.0f), std::pow(2.0f, -7.0f / 12.0f), 1e-6f);
  // Outside +-11 octaves, and NaN, the position is held inside the table.
  EXPECT_EQ(Pow2Lookup(30.0f), 2048.0f);
  EXPECT_EQ(Pow2Lookup(-30.0f), 1.0f / 2048.0f);
  EXPECT_EQ(Pow2Lookup(std::numeric_limits<float>::infinity()), 2048.0f);
  EXPECT_EQ(Pow2Lookup(std::numeric_limits<float>::quiet_NaN()), 1.0f / 2048.0f);
  EXPECT_EQ(ClampTablePosition(std::numeric_limits<float>::quiet_NaN(), TanTableTop), 0.0f);
  EXPECT_EQ(TableLookupClamped(TanTableRef, 5000.0f, TanTableTop), 1.0f);
  EXPECT_EQ(TableLookupClamped(TanhTableRef, 1e9f, WaveTableTop), TanhTable[8192]);
}

TEST_F(DspTablesTest, LinearEnvelopeStageStopsShortOfItsSpan) {
  // The last phase below 1, read at phase x 8191.0, stays at or below entry 8191.
  const float phase = std::nextafter(1.0f, 0.0f);
  const float v = TableLookup(EnvCurveTable[0], phase * 8191.0f);
  EXPECT_LE(v, 8191.0f / 8192.0f);
  EXPECT_GT(v, 8190.0f / 8192.0f);
}

TEST_F(DspTablesTest, ScalesMeetTheirEnds) {
  // Velocity and key 127 reach 1 (the key one step short), the top note's pitch follows as 1.
  EXPECT_EQ(127.0f * VelocityScale, 1.0f);
  EXPECT_EQ(KeyFollowScale * 127.0f, 0.9921875f);
  EXPECT_EQ(PitchFollowScale, 1.0f / PitchTable[127]);
}

class DspTablesTestSampleRateScale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved[0] = RealSampleRate;
    saved[1] = RealSampleBase;
    saved[2] = OversampleBase;
  }
  void TearDown() override {
    RealSampleRate = saved[0];
    RealSampleBase = saved[1];
    OversampleBase = saved[2];
  }
  float saved[3] = {};
};

TEST_F(DspTablesTestSampleRateScale, ScalesByReferenceOverRunningRate) {
  EXPECT_EQ(RealSampleRate.load(), 44100.0f);
  EXPECT_EQ(RealSampleBase.load(), 44100.0f);
  EXPECT_EQ(OversampleBase.load(), 44100.0f);

  EXPECT_EQ(SampleRateScale(0.0001f), 0.0001f);
  EXPECT_EQ(OversampleRateScale(0, 0.3f), 0.3f);
  EXPECT_EQ(OversampleRateScale(1, 0.3f), 0.15f);

  RealSampleRate = 88200.0f;
  EXPECT_EQ(SampleRateScale(0.25f), 0.125f);
  EXPECT_EQ(OversampleRateScale(1, 0.25f), 0.0625f);

  RealSampleRate = 0.0f;
  EXPECT_EQ(SampleRateScale(0.25f), 0.25f);
  EXPECT_EQ(OversampleRateScale(1, 0.25f), 0.25f);

  RealSampleBase = 48000.0f;
  OversampleBase = 96000.0f;
  EXPECT_EQ(SampleRateScale(1.0f, 96000.0f), 0.5f);
  EXPECT_EQ(SampleRateScale(1.0f, 0.0f), 1.0f);
  EXPECT_EQ(OversampleRateScale(1, 1.0f, 48000.0f), 1.0f);
  EXPECT_EQ(OversampleRateScale(0, 0.0001f, 44100.0f), Single(0.0001f * 96000.0 / 44100.0));
}

// Both lists name waveform tables: built before the waveforms they would name empty
// tables, so they refuse. Exits 0 when both refused.
[[noreturn]] void BuildListsFirst() {
  int refused = 0;
  try {
    InitLfoTables();
  } catch (const std::logic_error&) {
    ++refused;
  }
  try {
    InitEnvTables();
  } catch (const std::logic_error&) {
    ++refused;
  }
  std::exit(refused == 2 ? 0 : 1);
}

// Runs in a fresh process, where no table is built yet.
TEST(DspTablesTestOrderDeathTest, ShapeListsNeedTheWaveformsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BuildListsFirst(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
