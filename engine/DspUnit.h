// DspUnit: the engine's lane vectors, its records and the thin SSE helpers every engine unit
// computes with. Lane n of a module field is instance n+1 of that module (oscillator, filter,
// LFO, envelope); an array of lane vectors adds a partial, stage or modulation-group index.
//
// Records are trivially copyable, allocated zero-filled and 16-byte aligned, and never moved once
// set up: voices and modulation slots keep plain pointers into them.
#pragma once

#include <pmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/SharedValue.h"

// ---------------------------------------------------------------------------------------------
// Lane vectors

struct alignas(16) QSingle {
  float v[4];
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }
};
struct alignas(16) QInteger {
  int32_t v[4];
  int32_t& operator[](int i) { return v[i]; }
  const int32_t& operator[](int i) const { return v[i]; }
};
struct alignas(16) QWord {
  uint32_t v[4];
  uint32_t& operator[](int i) { return v[i]; }
  const uint32_t& operator[](int i) const { return v[i]; }
};
// Table references are 32-bit element offsets into the process-wide table arena, so a lane of
// "pointers" is a lane of offsets: element i of reference r is Arena[r + i].
using QPointer = QWord;

static_assert(sizeof(QSingle) == 16 && sizeof(QInteger) == 16 && sizeof(QWord) == 16);

// A lane flag: all bits set (true) or clear (false), applied bitwise.
constexpr uint32_t LaneTrue = 0xFFFFFFFFu;

// The same value in all four lanes.
inline void Fill(QSingle& q, float x) { q = {{x, x, x, x}}; }
inline void Fill(QWord& q, uint32_t x) { q = {{x, x, x, x}}; }
inline void Fill(QInteger& q, int32_t x) { q = {{x, x, x, x}}; }

// ---------------------------------------------------------------------------------------------
// SSE helpers. Min and max keep the instruction's operand order: the second operand wins when
// either is NaN, so a clamp written value-first, bound-second turns NaN into the bound.

using V4 = __m128;
using V4i = __m128i;

inline V4 Load(const QSingle& q) { return _mm_load_ps(q.v); }
inline V4 Load(const QWord& q) { return _mm_load_ps(reinterpret_cast<const float*>(q.v)); }
inline V4 Load(const QInteger& q) { return _mm_load_ps(reinterpret_cast<const float*>(q.v)); }
inline V4i LoadI(const QWord& q) { return _mm_load_si128(reinterpret_cast<const __m128i*>(q.v)); }
inline V4i LoadI(const QInteger& q) { return _mm_load_si128(reinterpret_cast<const __m128i*>(q.v)); }
inline void Store(QSingle& q, V4 x) { _mm_store_ps(q.v, x); }
inline void Store(QWord& q, V4 x) { _mm_store_ps(reinterpret_cast<float*>(q.v), x); }
inline void Store(QWord& q, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(q.v), x); }
inline void Store(QInteger& q, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(q.v), x); }
inline V4 Splat(float x) { return _mm_set1_ps(x); }
inline V4 Zero() { return _mm_setzero_ps(); }
inline V4 Add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 Sub(V4 a, V4 b) { return _mm_sub_ps(a, b); }
inline V4 Mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
inline V4 Div(V4 a, V4 b) { return _mm_div_ps(a, b); }
inline V4 Min(V4 value, V4 bound) { return _mm_min_ps(value, bound); }
inline V4 Max(V4 value, V4 bound) { return _mm_max_ps(value, bound); }
inline V4 And(V4 a, V4 mask) { return _mm_and_ps(a, mask); }
inline V4 AndNot(V4 mask, V4 a) { return _mm_andnot_ps(mask, a); }  // (NOT mask) AND a
inline V4 Or(V4 a, V4 b) { return _mm_or_ps(a, b); }
inline V4 Xor(V4 a, V4 b) { return _mm_xor_ps(a, b); }
// Per-lane choice: a where the mask is set, else b.
inline V4 Select(V4 mask, V4 a, V4 b) { return _mm_or_ps(_mm_and_ps(a, mask), _mm_andnot_ps(mask, b)); }
inline V4 CmpLt(V4 a, V4 b) { return _mm_cmplt_ps(a, b); }
inline V4 CmpLe(V4 a, V4 b) { return _mm_cmple_ps(a, b); }
inline V4 CmpGt(V4 a, V4 b) { return _mm_cmpgt_ps(a, b); }
inline V4 CmpGe(V4 a, V4 b) { return _mm_cmpge_ps(a, b); }
inline V4 CmpEq(V4 a, V4 b) { return _mm_cmpeq_ps(a, b); }
inline V4 CmpNe(V4 a, V4 b) { return _mm_cmpneq_ps(a, b); }
inline V4 Abs(V4 a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
inline V4 Neg(V4 a) { return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)))); }
inline V4i AsInt(V4 a) { return _mm_castps_si128(a); }
inline V4 AsFloat(V4i a) { return _mm_castsi128_ps(a); }
// Truncation toward zero (cvttps2dq); values outside the int32 range give 0x80000000.
inline V4i TruncI(V4 a) { return _mm_cvttps_epi32(a); }
inline V4 ToFloat(V4i a) { return _mm_cvtepi32_ps(a); }
// Horizontal sum of the four lanes.
inline float HSum(V4 a) {
  V4 s = _mm_hadd_ps(a, a);
  s = _mm_hadd_ps(s, s);
  return _mm_cvtss_f32(s);
}
inline float Lane(V4 a, int n) {
  alignas(16) float t[4];
  _mm_store_ps(t, a);
  return t[n];
}
// Four lanes given one by one, lane 0 first.
inline V4 Lanes(float l0, float l1, float l2, float l3) { return _mm_setr_ps(l0, l1, l2, l3); }
// Lanes 2, 3, 0, 1: the two halves swapped.
inline V4 SwapHalves(V4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
// Lanes 1, 0, 3, 2: the neighbours inside each half swapped.
inline V4 SwapNeighbours(V4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
// Bit n set where lane n of a mask is set (its sign bit).
inline int LaneBits(V4 mask) { return _mm_movemask_ps(mask); }
inline bool AllLanes(V4 mask) { return LaneBits(mask) == 0xF; }
// Plain arrays of four, 16-byte aligned.
inline V4 LoadLanes(const float* p) { return _mm_load_ps(p); }
inline void StoreLanes(float* p, V4 x) { _mm_store_ps(p, x); }
inline void StoreLanes(int32_t* p, V4i x) { _mm_store_si128(reinterpret_cast<__m128i*>(p), x); }

// Integer lanes.
inline V4i SplatI(int32_t x) { return _mm_set1_epi32(x); }
inline V4i ZeroI() { return _mm_setzero_si128(); }
inline V4i AddI(V4i a, V4i b) { return _mm_add_epi32(a, b); }
inline V4i SubI(V4i a, V4i b) { return _mm_sub_epi32(a, b); }
inline V4i AndI(V4i a, V4i mask) { return _mm_and_si128(a, mask); }
inline V4i AndNotI(V4i mask, V4i a) { return _mm_andnot_si128(mask, a); }  // (NOT mask) AND a
inline V4i CmpEqI(V4i a, V4i b) { return _mm_cmpeq_epi32(a, b); }
inline V4i CmpLtI(V4i a, V4i b) { return _mm_cmplt_epi32(a, b); }
inline V4i ShiftLeftI(V4i a, int bits) { return _mm_slli_epi32(a, bits); }

// Scalar min and max with the instructions' rule: the bound (second operand) wins when either
// is NaN, so a clamp written value-first turns NaN into the bound.
inline float MaxS(float value, float bound) { return value > bound ? value : bound; }
inline float MinS(float value, float bound) { return value < bound ? value : bound; }

// ---------------------------------------------------------------------------------------------
// Records

struct XSynthWork;
struct XPatch;
struct XPatchWork;
struct TDownsampler;
class XDelay;

using PXSynthWork = XSynthWork*;
using PXPatch = XPatch*;
using PXPatchWork = XPatchWork*;
using PDownsampler = TDownsampler*;

constexpr int MaxVoices = 16;
constexpr int MaxPartials = 16;
constexpr int EnvStages = 6;
constexpr int ModSlots = 16;
constexpr int ModGroups = 4;
constexpr int ControlValues = 130;  // controllers 0..127, pitch bend (128), channel pressure (129)

// Engine-wide record: lane constants, noise, tempo, rates, voice count.
struct XSynthWork {
  QWord I7fffffff;
  QWord I80000000;
  QSingle S0;
  QSingle S1;
  QSingle S0_5;
  QSingle S1_5;
  QSingle F40_9;
  QSingle TableSize;
  QSingle Tempo;
  QSingle RealDelta1;
  QSingle RealSampleRate;
  QSingle SampleScale;
  QSingle NoiseGenerator;
  QSingle Denormal;
  QSingle Minormal;
  QSingle S11;
  QSingle SInv12;
  QSingle Pow2Size;
  QSingle TuneSize;
  QSingle S0_99;
  QSingle SuperSawDrift;
  QWord Noiseed;
  int32_t ActiveVoices;
  int32_t MidiCount;
  PDownsampler Downsampler2;
  PXPatch MultiPatch;
};

// 2:1 half-band decimator state: six all-pass sections, lanes LA, LB, RA, RB
// (left path A, left path B, right path A, right path B).
struct TDownsampler {
  QSingle c[6];
  QSingle x0[6], x1[6], x2[6];
  QSingle y0[6], y1[6], y2[6];
};

// Effect hooks of the patch: the control step runs every FXControlRate + 1 samples, the sample
// step once per output sample on the four delay-line inputs.
using FXCalculateProc = void (*)(void* fx);
using FXProcessProc = V4 (*)(void* fx, V4 x);

// The parameter part of a patch: every module parameter, the derived values and the engine
// state the render loop keeps per patch. Trivially copyable, so a whole patch can be reset,
// copied and compared as bytes, and a control can address a field by its byte offset.
struct XPatchParams {
  // Oscillators (lane n = oscillator n+1)
  QWord SubOscFixedOsc;
  QWord SubOscFixedRange;
  QWord SubOscStartPhase;
  QWord SubOscSuperType;
  QSingle SubOscSemitone;
  QSingle SubOscDetune;
  QSingle SubOscFixedFreq;
  QSingle SubOscRange;
  QSingle SubOscSuperTune;
  QSingle SubOscBasePitch;
  QSingle SubOscCenter;
  QSingle SubOscTracking;
  QSingle SubOscLevel;
  QSingle SubOscMix;
  QSingle SubOscPW;
  QSingle SubOscSawShape;
  QSingle SubOscSawSigma1;
  QSingle SubOscSawSigma2;
  QInteger SubOscSuperSaws;
  QSingle SubOscSuperDetune[MaxPartials];
  QSingle SubOscPartial[MaxPartials];

  // Noise (lane n = noise into filter n+1)
  QSingle NoiseMix;

  // Filters (lane n = filter n+1)
  QSingle FilterCutoff;
  QSingle FilterVelocity;
  QSingle FilterRange;
  QSingle FilterCenter;
  QSingle FilterTracking;
  QSingle FilterReso;
  QSingle FilterGain;
  QSingle FilterQompensate;
  QSingle FilterFeedback;
  QSingle FilterPole0;
  QSingle FilterPole1;
  QSingle FilterPole2;
  QSingle FilterPole3;
  QSingle FilterPole4;
  QSingle FilterLevel;
  QSingle FilterPan;
  QSingle FilterPole1Init;
  QWord FilterType;
  QWord FilterFixedRange;
  QWord FilterPostFeed;
  QWord FilterDeclick;
  QPointer FilterFeedbackTable;
  QSingle FilterFeedbackSize;
  QSingle FilterFeedbackGain;

  // LFOs (lane n = LFO n+1)
  QSingle LfoRate;
  QSingle LfoTime;
  QSingle LfoLevel;
  QSingle LfoRandom;
  QSingle LfoMin;
  QSingle LfoMax;
  QSingle LfoOffset;
  QSingle LfoSmooth;
  QSingle LfoFadeIn;
  QSingle PatchLfoDeltaPhase;
  QSingle PatchLfoPhase;
  QWord LfoShape;
  QWord LfoClocked;
  QWord LfoQuantize;
  QWord LfoStartPhase;
  QWord VoiceLfo;
  QPointer LfoTable;

  // Envelopes (lane n = envelope n+1, envelope 4 shapes the amplitude; stage k = 0..5)
  QSingle EnvTime[EnvStages];
  QSingle EnvRate[EnvStages];
  QSingle EnvLevel[EnvStages];
  QWord EnvCurve[EnvStages];
  QWord EnvCurves[EnvStages];
  QWord EnvStep[EnvStages];  // 16 x the step inside the patch, the plain step in the file
  QWord EnvRetrigger;
  QWord EnvDeclick;

  // Fixed envelope routes
  QSingle SubOscModAmount;
  QSingle FilterModAmount;

  // Modulation matrices (group g, lane n = slot 4g+n)
  QInteger ModSource[ModGroups];
  QInteger ModDest[ModGroups];
  QSingle ModAmount[ModGroups];
  QInteger MidiModSource[ModGroups];
  QInteger MidiModDest[ModGroups];
  QSingle MidiModAmount[ModGroups];

  // Rate-dependent values (all lanes equal)
  QSingle AudioDelta1;
  QSingle AudioPhaseDelta1;
  QSingle ControlDelta1;
  QSingle ControlDeltaMod;
  QSingle FilterDelta4;
  QSingle AudioSampleRate;
  QSingle AudioSampleScale;

  // Voice sum and effect state
  QSingle Output;
  QSingle DCBlocker;
  QSingle DCFilter_;
  QSingle DelayValue;
  QSingle FXDCFilter_;
  QWord DelayClocked;

  // Scalar settings, counters and counts
  uint32_t ControlRate;
  uint32_t FXControlRate;
  uint32_t FXControlCounter;
  uint32_t PatchControlCounter;
  uint32_t Declicker;
  uint32_t Oversample;
  int32_t ModMatrixCount;
  int32_t MidiModMatrixCount;
  int32_t VolumeModSource;
  int32_t PlayNote;
  int32_t SubOscMaxSuperSaws;
  float Volume;
  float VolumeVelocity;
  float VolumeModAmount;
  float DCFilter;
  float FXDCFilter;
  float Randomizator;
  bool ModSlotOn[ModSlots];
  bool MidiModSlotOn[ModSlots];
  void* FX1Ptr;
  FXCalculateProc FX1Calculate;
  FXProcessProc FX1Process;

  // Delay parameters
  float DelayWet;
  float AuxDelayWet;
  float DelayDry;
  float AuxDelayDry;
  float DelayTimeL;
  float DelayTimeR;
  float AuxDelayTimeL;
  float AuxDelayTimeR;
  float DelayFeedbackL;
  float DelayFeedbackR;
  float AuxDelayFeedbackL;
  float AuxDelayFeedbackR;
  float DelayDamp;
  float AuxDelayDamp;
  float DelayStereoWidth;
  float AuxDelayStereoWidth;
  float DelayInput;
  float AuxDelayInput;
  float DelayMix;
  float AuxDelayMix;
  float DelayRouting;

  // MIDI controllers: 0..127, pitch bend (128), channel pressure (129)
  float ControlValue[ControlValues];
  float ControlScale[ControlValues];
  float ControlOffset[ControlValues];
  float ControlMin[ControlValues];
  float ControlMax[ControlValues];
};

// One patch: the parameter record followed by its bookkeeping. Resetting a patch to its
// defaults touches only the parameter record; everything from SynthWork on stays.
struct XPatch : XPatchParams {
  PXSynthWork SynthWork = nullptr;
  XDelay* Delay = nullptr;
  // The editor's ranges, one "name=value" line per control, and the patch's file: both read by
  // the editor thread while the host's thread may rewrite them (see TSharedValue).
  TSharedValue<std::vector<std::string>> Randomizer;
  int32_t MaxVoice = -1;
  TSharedValue<std::string> PatchFile;
  PXPatchWork PatchWorks[MaxVoices] = {};

  XPatch() : XPatchParams{} {}
  XPatchParams& Params() { return *this; }
  const XPatchParams& Params() const { return *this; }
};

// One voice.
struct XPatchWork {
  // Key
  QSingle Note;

  // Oscillators (lane n = oscillator n+1; partial k)
  QSingle SubOscDelta[MaxPartials];
  QSingle SubOscPhase[MaxPartials];
  QSingle SubOscInvDelta[MaxPartials];
  QSingle SubOscFreq;
  QSingle SubOscKeyFreq;
  QSingle SubOscPitchMod;
  QSingle SubOscPitchRatio;
  QSingle SubOscOutput;
  QSingle SubOscLevelMod;
  QSingle SubOscMixMod;
  QSingle SubOscPWMod;
  QSingle SubOscShapeState;
  QSingle SubOscSawShapeMod;
  QSingle SubOscSawSigma1Mod;
  QSingle SubOscSawSigma2Mod;

  // Noise
  QSingle NoiseMixMod;

  // Filters (lane n = filter n+1)
  QSingle FilterG;
  QSingle FilterTan;
  QSingle FilterK;
  QSingle FilterG1;
  QSingle FilterGG;
  QSingle FilterGG2;  // FilterGG squared, cubed and to the fourth, from the control step
  QSingle FilterGG3;
  QSingle FilterGG4;
  QSingle FilterState1;
  QSingle FilterState2;
  QSingle FilterState3;
  QSingle FilterState4;
  QSingle FilterQompState;
  QSingle FilterKeyTrack;
  QSingle FilterCutoffMod;
  QSingle FilterVelocityMod;
  QSingle FilterResoMod;
  QSingle FilterGainMod;
  QSingle FilterQompensateMod;
  QSingle FilterLevelMod;
  QSingle FilterPanMod;

  // LFOs (lane n = LFO n+1)
  QSingle LfoDelta;
  QSingle LfoPhase;
  QSingle LfoRateMod;
  QSingle LfoFade;
  QSingle LfoFadeDelta;
  QSingle LfoSmoothState;
  QSingle LfoRandomValue;
  QSingle LfoOutput;
  QSingle LfoOutputMW;
  QSingle LfoOutputPressure;

  // Envelopes (lane n = envelope n+1)
  QSingle EnvStageRate;
  QSingle EnvDelta;
  QSingle EnvPhase;
  QSingle EnvRateMod;
  QSingle EnvSpan;
  QSingle EnvStart;
  QSingle EnvOutput;
  QSingle EnvOutputMW;
  QSingle EnvOutputPressure;
  QWord EnvStage;  // 16 x stage; lane 3 is also the voice state (<64 held, 64..79 released, >=80 free)
  QWord EnvCurvePtr;

  // Modulation routing
  QSingle EnvSubOscMod;
  QSingle EnvFilterMod;
  float* ModSourcePtr[ModSlots];
  float* ModDestPtr[ModSlots];
  QSingle ModValue[ModGroups];
  float* MidiModSourcePtr[ModSlots];
  float* MidiModDestPtr[ModSlots];
  QSingle MidiModValue[ModGroups];
  float* VolumeSourcePtr;

  // Voice control and key values
  uint32_t ControlCounter;
  uint32_t LegatoMask;
  float KeyFollow;
  float KeyTrack;
  float PitchFollow;
  float Velocity;
  float ReleaseVel;
  float PitchMod;
  float VolumeMod;
  float VelocityVolume;
  float Void;

  // MIDI part bookkeeping
  int32_t VoiceAge;
  uint32_t VoiceNote;
  uint32_t VoiceVelocity;
  uint32_t StackedNote;  // 255 = none
  uint32_t StackedVelocity;
  PXPatch Patch;
};

// Voice-state values carried in lane 3 of EnvStage.
constexpr uint32_t StageRelease = 4 * 16;
constexpr uint32_t StageFree = 5 * 16;

inline bool VoiceIsFree(const XPatchWork& w) { return w.EnvStage[3] >= StageFree; }

// The one reading of the patch's Oversample word, shared by the render loop and the rate set-up:
// any value other than 0 is 2x oversampling (the exponent of the rate factor is 1), 0 is off.
inline uint32_t OversampleShift(uint32_t oversample) { return oversample != 0 ? 1u : 0u; }

static_assert(std::is_trivially_copyable_v<XSynthWork>);
static_assert(std::is_trivially_copyable_v<TDownsampler>);
static_assert(std::is_trivially_copyable_v<XPatchParams>);
static_assert(std::is_trivially_copyable_v<XPatchWork>);
static_assert(alignof(XSynthWork) == 16 && alignof(XPatchParams) == 16 && alignof(XPatchWork) == 16);
static_assert(offsetof(XSynthWork, I7fffffff) % 16 == 0 && offsetof(XSynthWork, Noiseed) % 16 == 0);
static_assert(offsetof(XPatchParams, DelayClocked) % 16 == 0);
static_assert(offsetof(XPatchWork, ModValue) % 16 == 0 && offsetof(XPatchWork, MidiModValue) % 16 == 0);

// Decimator coefficients of the two all-pass paths (section 0..5).
extern const float DownsampleCoeffA[6];
extern const float DownsampleCoeffB[6];

// Fills a zeroed engine-wide record with its lane constants and the decimator with its
// coefficients; the sample rate is the process default until the host sets one.
void InitSynthWork(XSynthWork& sw, TDownsampler& ds, float realSampleRate);
