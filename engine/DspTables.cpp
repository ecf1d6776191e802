// DspTables: builds the start-up tables into the arena. Every entry is computed in
// double precision and rounded once to a Single.
#include "engine/DspTables.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "platform/rtl/Random.h"

namespace grumlet::engine {

namespace {

alignas(16) float ArenaStore[ArenaSize];

uint32_t LfoShapeStore[LfoShapeCount];
uint32_t EnvCurveStore[EnvCurveCount];

// Rows 0, 1 and 4 are fixed; rows 2 and 3 are made from row 4 at start-up.
float SuperDetuneStore[SuperDetuneRows][SuperDetuneColumns] = {
    {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8},
    {0, 1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14, 15},
    {},
    {},
    {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 0},
};

// The builders run on the first entry call, perhaps from two threads at once; the lock
// keeps the second out until the first is done, the flags make a repeat a no-op (and so
// never write a table that another instance may already be reading).
std::mutex BuildLock;
std::atomic<bool> DspTablesBuilt{false};
std::atomic<bool> SubOscTablesBuilt{false};
std::atomic<bool> FilterTablesBuilt{false};
std::atomic<bool> LfoTablesBuilt{false};
std::atomic<bool> EnvTablesBuilt{false};

float* Table(uint32_t Ref) { return ArenaStore + Ref; }

constexpr double Steps = 8192.0;

// One cycle or stage: entries 0..8191 from F(x), x = i/8192; the two guards given.
template <class F>
void FillWave(uint32_t Ref, F Fn, float Guard8192, float Guard8193) {
  float* t = Table(Ref);
  for (int i = 0; i < 8192; ++i) t[i] = static_cast<float>(Fn(i / Steps));
  t[8192] = Guard8192;
  t[8193] = Guard8193;
}

// tanh over 0..4 in 8192 steps; the last guard repeats tanh 4 for drive inputs beyond it.
void FillTanh() {
  float* t = Table(TanhTableRef);
  for (int i = 0; i <= 8192; ++i) t[i] = static_cast<float>(std::tanh(4.0 * i / Steps));
  t[8193] = t[8192];
}

}  // namespace

const float* const Arena = ArenaStore;
const float* const PitchTable = ArenaStore + PitchTableRef;
const float* const Pow2Table = ArenaStore + Pow2TableRef;
const float* const SineTable = ArenaStore + SineTableRef;
const float* const RampTable = ArenaStore + RampTableRef;
const float* const SawTable = ArenaStore + SawTableRef;
const float* const SquareTable = ArenaStore + SquareTableRef;
const float* const TriangleTable = ArenaStore + TriangleTableRef;
const float* const ExpTables = ArenaStore + ExpTablesRef;
const float* const LogTables = ArenaStore + LogTablesRef;
const float* const TanhTable = ArenaStore + TanhTableRef;
const float* const TanTable = ArenaStore + TanTableRef;

const uint32_t (&LfoShapeTable)[LfoShapeCount] = LfoShapeStore;
const uint32_t (&EnvCurveTable)[EnvCurveCount] = EnvCurveStore;
const float (&SuperDetuneTable)[SuperDetuneRows][SuperDetuneColumns] = SuperDetuneStore;

const char* const LfoShapeNames[LfoShapeCount] = {
    "Sine", "Saw",  "Square", "Triangle", "Log1",  "Log2",  "Log3", "Log4", "Log5",
    "Log6", "Log7", "Log8",   "Log9",     "Log10", "Exp1",  "Exp2", "Exp3", "Exp4",
    "Exp5", "Exp6", "Exp7",   "Exp8",     "Exp9",  "Exp10", "Tanh"};

const char* const EnvCurveNames[EnvCurveCount] = {
    "Linear", "Log1", "Log2", "Log3", "Log4", "Log5", "Log6", "Log7", "Log8", "Log9",  "Log10",
    "Exp1",   "Exp2", "Exp3", "Exp4", "Exp5", "Exp6", "Exp7", "Exp8", "Exp9", "Exp10", "Tanh"};

std::atomic<float> RealSampleRate{44100.0f};
std::atomic<float> RealSampleBase{44100.0f};
std::atomic<float> OversampleBase{44100.0f};

alignas(16) const float ModConstantValue = 1.0f;
alignas(16) const float ModNoneValue = 0.0f;

void BuildStartupTables() {
  InitDspTables();
  InitSubOscTables();
  InitFilterTables();
  InitLfoTables();
  InitEnvTables();
}

void InitDspTables() {
  std::lock_guard<std::mutex> lock(BuildLock);
  if (DspTablesBuilt.load()) return;
  // The voices' start phases and noise seeds are drawn from the process-wide generator:
  // seeded from the clock once per process, so two sessions do not start every voice alike.
  // Tests and renders that must repeat set their own seed.
  grumlet::rtl::Randomize();

  // MIDI note to Hz; 8.175798915644 Hz is note 0, so note 69 is 440 Hz.
  for (uint32_t i = 0; i < PitchTableSize; ++i)
    Table(PitchTableRef)[i] = static_cast<float>(8.175798915644 * std::exp2(i / 12.0));

  // 2^-11 .. 2^11 in steps of 11/8192 octave; the guard serves position 16384.
  float* pow2 = Table(Pow2TableRef);
  for (int i = 0; i <= 16384; ++i) pow2[i] = static_cast<float>(std::exp2((i - 8192) * 11.0 / 8192.0));
  pow2[16385] = pow2[16384];

  constexpr double TwoPi = 2.0 * std::numbers::pi;
  FillWave(
      SineTableRef, [&](double x) { return std::sin(TwoPi * x); }, 0.0f, 0.0f);
  float* sine = Table(SineTableRef);
  sine[4096] = 0.0f;  // sin(pi) in double is 1.2e-16, not the zero crossing itself
  sine[8192] = sine[0];
  sine[8193] = sine[1];

  FillWave(
      RampTableRef, [](double x) { return x; }, 1.0f, 1.0f);
  FillWave(
      SawTableRef, [](double x) { return 2.0 * x - 1.0; }, 1.0f, 1.0f);
  FillWave(
      SquareTableRef, [](double x) { return x < 0.5 ? 1.0 : -1.0; }, -1.0f, -1.0f);

  // Rises -1 .. +1 over the first half; the second half is the first negated.
  float* tri = Table(TriangleTableRef);
  for (int i = 0; i < 4096; ++i) tri[i] = static_cast<float>(4.0 * (i / Steps) - 1.0);
  for (int i = 4096; i < 8192; ++i) tri[i] = -tri[i - 4096];
  tri[8192] = -1.0f;
  tri[8193] = -1.0f;

  for (int k = 1; k <= CurveTableCount; ++k) {
    const double span = std::expm1(static_cast<double>(k));
    FillWave(
        ExpTableRef(k), [&](double x) { return std::expm1(k * x) / span; }, 1.0f, 1.0f);
    Table(ExpTableRef(k))[0] = 0.0f;
  }
  for (int k = 1; k <= CurveTableCount; ++k) {
    const double span = std::expm1(static_cast<double>(k));
    FillWave(
        LogTableRef(k), [&](double x) { return 1.0 - std::expm1(k * (1.0 - x)) / span; }, 1.0f, 1.0f);
    Table(LogTableRef(k))[0] = 0.0f;
  }

  FillTanh();
  DspTablesBuilt.store(true);
}

void InitSubOscTables() {
  std::lock_guard<std::mutex> lock(BuildLock);
  if (SubOscTablesBuilt.load()) return;
  const float* primes = SuperDetuneStore[4];
  // Row 2: each of the first seven primes twice, + and -; row 3: fifteen primes with
  // alternating sign. Both end on +sqrt 47, the last prime of row 4.
  SuperDetuneStore[2][0] = 0.0f;
  SuperDetuneStore[3][0] = 0.0f;
  for (int j = 0; j < 7; ++j) {
    const float r = static_cast<float>(std::sqrt(static_cast<double>(primes[j])));
    SuperDetuneStore[2][2 * j + 1] = r;
    SuperDetuneStore[2][2 * j + 2] = -r;
  }
  SuperDetuneStore[2][15] = static_cast<float>(std::sqrt(static_cast<double>(primes[14])));
  for (int k = 1; k < SuperDetuneColumns; ++k) {
    const float r = static_cast<float>(std::sqrt(static_cast<double>(primes[k - 1])));
    SuperDetuneStore[3][k] = (k % 2 == 1) ? r : -r;
  }
  SubOscTablesBuilt.store(true);
}

void InitFilterTables() {
  std::lock_guard<std::mutex> lock(BuildLock);
  if (FilterTablesBuilt.load()) return;
  // tan(pi/4 x i/1024): the prewarped cutoff up to a quarter of the rendered rate.
  float* tan = Table(TanTableRef);
  for (int i = 0; i <= 1024; ++i) tan[i] = static_cast<float>(std::tan(std::numbers::pi / 4.0 * i / 1024.0));
  tan[1025] = tan[1024];
  FillTanh();
  FilterTablesBuilt.store(true);
}

void InitLfoTables() {
  std::lock_guard<std::mutex> lock(BuildLock);
  if (LfoTablesBuilt.load()) return;
  if (!DspTablesBuilt.load()) throw std::logic_error("InitLfoTables: the waveform tables are not built yet");
  int n = 0;
  LfoShapeStore[n++] = SineTableRef;
  LfoShapeStore[n++] = SawTableRef;
  LfoShapeStore[n++] = SquareTableRef;
  LfoShapeStore[n++] = TriangleTableRef;
  for (int k = 1; k <= CurveTableCount; ++k) LfoShapeStore[n++] = LogTableRef(k);
  for (int k = 1; k <= CurveTableCount; ++k) LfoShapeStore[n++] = ExpTableRef(k);
  LfoShapeStore[n++] = TanhTableRef;
  LfoTablesBuilt.store(true);
}

void InitEnvTables() {
  std::lock_guard<std::mutex> lock(BuildLock);
  if (EnvTablesBuilt.load()) return;
  if (!DspTablesBuilt.load()) throw std::logic_error("InitEnvTables: the curve tables are not built yet");
  int n = 0;
  EnvCurveStore[n++] = RampTableRef;
  for (int k = 1; k <= CurveTableCount; ++k) EnvCurveStore[n++] = LogTableRef(k);
  for (int k = 1; k <= CurveTableCount; ++k) EnvCurveStore[n++] = ExpTableRef(k);
  EnvCurveStore[n++] = TanhTableRef;
  EnvTablesBuilt.store(true);
}

float SampleRateScale(float Value, float SampleRate) {
  if (SampleRate == 0.0f) return Value;
  return static_cast<float>(static_cast<double>(Value) * RealSampleBase.load() / SampleRate);
}

float SampleRateScale(float Value) { return SampleRateScale(Value, RealSampleRate.load()); }

float OversampleRateScale(int Shift, float Value, float SampleRate) {
  const double rate = std::ldexp(static_cast<double>(SampleRate), Shift);
  if (rate == 0.0) return Value;
  return static_cast<float>(static_cast<double>(Value) * OversampleBase.load() / rate);
}

float OversampleRateScale(int Shift, float Value) {
  return OversampleRateScale(Shift, Value, RealSampleRate.load());
}

}  // namespace grumlet::engine
