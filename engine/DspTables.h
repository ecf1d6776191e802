// DspTables: the tables the engine builds once per process and then only reads
// (note to frequency, powers of two, one-cycle waveforms, curves, tanh, tan, the
// super-saw detune rows, the LFO shape and envelope curve lists) and the sample-rate
// globals.
//
// Every float table lives in one process-wide arena. A table reference is a 32-bit
// element offset r into it: element i of the table is Arena[r + i]. One integer add per
// lane then picks both the table and the element, whatever the pointer width. Offset 0
// starts a block of zeros and is never a table, so a zeroed reference reads silence.
#pragma once

#include <atomic>
#include <cstdint>

namespace grumlet::engine {

// ---- Table sizes -------------------------------------------------------------------

inline constexpr uint32_t PitchTableSize = 129;   // MIDI notes 0..128
inline constexpr uint32_t Pow2TableSize = 16386;  // 16384 steps over +-11 octaves, plus a guard
inline constexpr uint32_t WaveTableSize = 8194;   // 8192 steps per cycle or stage, plus two guards
inline constexpr uint32_t TanTableSize = 1026;    // 1024 steps up to pi/4, plus a guard
inline constexpr int CurveTableCount = 10;        // exponential and logarithmic curves k = 1..10

// Highest position the interpolating lookup may be given for each kind of table: the
// element after it is the last guard entry.
inline constexpr float Pow2TableTop = 16384.0f;
inline constexpr float WaveTableTop = 8192.0f;
inline constexpr float TanTableTop = 1024.0f;
// The tanh table holds tanh over 0..4 in 8192 steps: the drive reads input x at position
// x * TanhStepsPerUnit, held to TanhTableTop (FilterFeedbackGain and FilterFeedbackSize).
inline constexpr float TanhTableTop = 8192.0f;
inline constexpr float TanhStepsPerUnit = 2048.0f;

// ---- Arena layout (element offsets) ------------------------------------------------

inline constexpr uint32_t ArenaGuardSize = 16;

constexpr uint32_t ArenaAlign4(uint32_t n) { return (n + 3u) & ~3u; }

inline constexpr uint32_t PitchTableRef = ArenaGuardSize;
inline constexpr uint32_t Pow2TableRef = PitchTableRef + ArenaAlign4(PitchTableSize);
inline constexpr uint32_t SineTableRef = Pow2TableRef + ArenaAlign4(Pow2TableSize);
inline constexpr uint32_t RampTableRef = SineTableRef + ArenaAlign4(WaveTableSize);
inline constexpr uint32_t SawTableRef = RampTableRef + ArenaAlign4(WaveTableSize);
inline constexpr uint32_t SquareTableRef = SawTableRef + ArenaAlign4(WaveTableSize);
inline constexpr uint32_t TriangleTableRef = SquareTableRef + ArenaAlign4(WaveTableSize);
// The ten curves of each family lie back to back: curve k starts WaveTableSize elements
// after curve k - 1.
inline constexpr uint32_t ExpTablesRef = TriangleTableRef + ArenaAlign4(WaveTableSize);
inline constexpr uint32_t LogTablesRef = ExpTablesRef + ArenaAlign4(CurveTableCount * WaveTableSize);
inline constexpr uint32_t TanhTableRef = LogTablesRef + ArenaAlign4(CurveTableCount * WaveTableSize);
inline constexpr uint32_t TanTableRef = TanhTableRef + ArenaAlign4(WaveTableSize);
inline constexpr uint32_t ArenaSize = TanTableRef + ArenaAlign4(TanTableSize);

// Reference of exponential or logarithmic curve k, k = 1..10.
constexpr uint32_t ExpTableRef(int k) { return ExpTablesRef + uint32_t(k - 1) * WaveTableSize; }
constexpr uint32_t LogTableRef(int k) { return LogTablesRef + uint32_t(k - 1) * WaveTableSize; }

// The arena (16-byte aligned, ArenaSize elements) and each table inside it.
extern const float* const Arena;
extern const float* const PitchTable;
extern const float* const Pow2Table;
extern const float* const SineTable;
extern const float* const RampTable;
extern const float* const SawTable;
extern const float* const SquareTable;
extern const float* const TriangleTable;
extern const float* const ExpTables;  // curve k = ExpTables + (k - 1) * WaveTableSize
extern const float* const LogTables;
extern const float* const TanhTable;
extern const float* const TanTable;

// ---- Shape and curve lists ---------------------------------------------------------

inline constexpr int LfoShapeCount = 25;
inline constexpr int EnvCurveCount = 22;
inline constexpr int SuperDetuneRows = 5;
inline constexpr int SuperDetuneColumns = 16;

// Table reference of each LFO shape number and envelope curve number.
extern const uint32_t (&LfoShapeTable)[LfoShapeCount];
extern const uint32_t (&EnvCurveTable)[EnvCurveCount];
// Their names in the editor, in the same order.
extern const char* const LfoShapeNames[LfoShapeCount];
extern const char* const EnvCurveNames[EnvCurveCount];

// Detune pattern of super type 0..3 (rows 0..3), partial k = column k; row 4 holds the
// primes whose square roots make rows 2 and 3.
extern const float (&SuperDetuneTable)[SuperDetuneRows][SuperDetuneColumns];

// ---- Builders ----------------------------------------------------------------------
// BuildStartupTables is the one start-up sequence: every program that runs the engine (the
// plug-in's entry point, the tests, the benchmarks, the fuzzers) calls it before the first
// voice is set up. It runs the builders below in their order; calling it again does nothing.
// It throws when a builder fails; the caller reports that as a failed start-up.
void BuildStartupTables();

// The builders, in their order. A second call of one does nothing. InitLfoTables and
// InitEnvTables throw std::logic_error when InitDspTables has not run (their lists would
// name empty tables).
void InitDspTables();
void InitSubOscTables();
void InitFilterTables();
void InitLfoTables();
void InitEnvTables();

// ---- Sample-rate globals and engine constants ----------------------------------------

inline constexpr float TwoPow31 = 2147483648.0f;
inline constexpr float TwoPow32 = 4294967296.0f;

// Process-wide, written without a lock by whoever sets them last (hence atomic):
// the most recent host rate, and the two reference rates from the settings file.
extern std::atomic<float> RealSampleRate;  // 44100 until a rate is set
extern std::atomic<float> RealSampleBase;  // reference rate of rate-scaled coefficients
extern std::atomic<float> OversampleBase;  // reference rate of oversampling-scaled ones

// Values read through a modulation source reference: the constant source and no source.
extern const float ModConstantValue;  // 1.0
extern const float ModNoneValue;      // 0.0

// Fixed single-precision scale constants.
inline constexpr float TempoScale = 1.0f / 240.0f;          // beats per minute to bars per second
inline constexpr float VelocityScale = 1.0f / 127.0f;       // 0.00787401572: velocity 127 gives 1.0
inline constexpr float KeyFollowScale = 1.0f / 128.0f;      // note to key follow
inline constexpr float PitchFollowScale = 7.97203174e-05f;  // 1/PitchTable[127]

// Coefficient given at RealSampleBase, scaled to a running rate: Value x base / rate.
// The one-argument forms use the global RealSampleRate; an instance that keeps its own
// host rate passes it. A rate of 0 leaves Value as it is.
float SampleRateScale(float Value, float SampleRate);
float SampleRateScale(float Value);
// Coefficient given at OversampleBase, scaled to the rendered rate 2^Shift x rate
// (Shift is the patch's oversampling exponent). A rendered rate of 0 leaves Value.
float OversampleRateScale(int Shift, float Value, float SampleRate);
float OversampleRateScale(int Shift, float Value);

}  // namespace grumlet::engine
