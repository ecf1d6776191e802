// DspUnit: the engine's records. Four kinds, each a trivially copyable struct of lane vectors
// (LaneTypes.h) in a fixed field order, allocated zero-filled and 16-byte aligned and never moved
// once set up, so voices and modulation slots keep plain pointers into them:
//  - XSynthWork, one per engine: lane constants, the noise of the current sample, tempo, rates.
//  - XPatchParams (with XPatch's bookkeeping after it), one per patch: every module parameter and
//    the values derived from them; lane n of a module field is that module's instance n+1, and
//    the editor and the host parameters address its fields by byte offset.
//  - XPatchWork, one per voice: the voice's module states (filter states, envelope and LFO
//    positions) and the modulation it receives; the modulation routing points into it by offset
//    too. The oscillators' per-partial lanes (phases, increments) lie in an XVoiceLanes shared by
//    four neighbouring voices, which the voice reaches through its slot.
//  - TDownsampler, the 2:1 decimator's all-pass states.
// A per-sample step reads the patch's parameters and writes one voice's states. The SSE helpers
// it computes with are in SimdHelpers.h; the wider registers' helpers, which run the same steps
// for two or four voices at once, in Lanes8.h and Lanes16.h.
#pragma once

#include "engine/LaneTypes.h"
#include "engine/SimdHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/SharedValue.h"

namespace grumlet::engine {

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
// The ControlValue entries the engine and the MIDI part name: the modulation wheel, channel volume
// and pan controllers, pitch bend and channel pressure.
constexpr int ModWheelControl = 1;
constexpr int VolumeControl = 7;
constexpr int PanControl = 10;
constexpr int PitchBendControl = 128;
constexpr int PressureControl = 129;

// Engine-wide record: lane constants, noise, tempo, rates, voice count.
struct XSynthWork {
  QWord I7fffffff;  // mask that clears the sign bit
  QWord I80000000;  // the sign bit alone
  QSingle S0;
  QSingle S1;
  QSingle S0_5;
  QSingle S1_5;
  QSingle F40_9;       // 40/9: resonance to the filter's feedback gain
  QSingle TableSize;   // 8191: the last position in a curve table
  QSingle Tempo;       // the host's tempo in bars per second
  QSingle RealDelta1;  // 1 / sample rate
  QSingle RealSampleRate;
  QSingle SampleScale;     // the base rate / sample rate
  QSingle NoiseGenerator;  // this sample's white noise, -0.5 to 0.5
  QSingle Denormal;        // the noise scaled by Minormal, added against denormal numbers
  QSingle Minormal;        // about 2e-7: the size of the noise that keeps states off denormals
  QSingle S11;             // 11: the octaves below the pitch table's top
  QSingle SInv12;          // 1/12: semitones to octaves
  QSingle Pow2Size;        // 8192/11: pitch table positions per octave
  QSingle TuneSize;        // 1024: the positions of the filter's tuning table
  QSingle S0_99;           // 0.99: the most the saw shape takes off the oscillator's gain
  QSingle SuperSawDrift;   // 0.001: the super-saw's detune per unit of its tune
  QWord Noiseed;           // the noise generator's state
  int32_t ActiveVoices;
  int32_t MidiCount;  // samples left until the next MIDI-rate modulation step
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
  // the editor thread while the host's thread may rewrite them (see SharedValue).
  SharedValue<std::vector<std::string>> Randomizer;
  int32_t MaxVoice = -1;
  SharedValue<std::string> PatchFile;
  PXPatchWork PatchWorks[MaxVoices] = {};

  XPatch() : XPatchParams{} {}
  XPatchParams& Params() { return *this; }
  const XPatchParams& Params() const { return *this; }
};

// The lanes the oscillator step reads and writes at every partial, for the four voice slots of
// a group side by side: Partial[f][k][s] is field f of partial k of the voice in slot s, so two
// or four neighbouring voices' lanes are one 32- or 64-byte load (aligned). Lane n = oscillator
// n+1. The fields written by the modulation routing stay in the voice record (XPatchWork).
constexpr int VoiceGroupSlots = 4;
// The per-partial fields: each partial's increment, phase and the increment's reciprocal.
enum PartialLanes { LaneDelta, LanePhase, LaneInvDelta, PartialFields };
struct alignas(64) XVoiceLanes {
  QSingle Partial[PartialFields][MaxPartials][VoiceGroupSlots];
};
// Partial k of field f, counted in lane vectors from field 0, partial 0 of the same slot.
constexpr int PartialIndex(PartialLanes f, int k) { return (int(f) * MaxPartials + k) * VoiceGroupSlots; }

// One voice.
struct XPatchWork {
  // Key
  QSingle Note;

  // Oscillators (lane n = oscillator n+1; the per-partial lanes are in the group's XVoiceLanes)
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
  // The sum over the sounding lanes of each lane's largest partial increment, from the control
  // step: about how many of a partial's lanes wrap a sample. It chooses the form of the
  // oscillator step's corrections (the same bits either way).
  float SubOscWrapRate;

  // MIDI part bookkeeping
  int32_t VoiceAge;
  uint32_t VoiceNote;
  uint32_t VoiceVelocity;
  uint32_t StackedNote;  // 255 = none
  uint32_t StackedVelocity;
  PXPatch Patch;

  // Where this voice's per-partial lanes are: slot Slot of the XVoiceLanes held by the record
  // Slot places before this one (this record's own for slot 0). Voice records that are
  // allocated as one array with slots 0, 1, 2, 3, 0, ... share one XVoiceLanes per four voices;
  // a record on its own keeps slot 0 and its own lanes. LaneShift is the byte distance from
  // this record's GroupLanes to its slot's field 0, partial 0 (0 for slot 0), kept beside the
  // slot so the per-sample steps reach the lanes with one addition. Both are set when the
  // records are allocated (GroupVoiceSlots) and kept by every reset of the record.
  uint32_t Slot;
  int32_t LaneShift;
  XVoiceLanes GroupLanes;

  XVoiceLanes& Lanes() { return (this - Slot)->GroupLanes; }
  const XVoiceLanes& Lanes() const { return (this - Slot)->GroupLanes; }
  // Field 0, partial 0 of this voice's slot (PartialIndex counts from there).
  QSingle* PartialLanesAt() {
    return reinterpret_cast<QSingle*>(reinterpret_cast<char*>(&GroupLanes) + LaneShift);
  }
  const QSingle* PartialLanesAt() const {
    return reinterpret_cast<const QSingle*>(reinterpret_cast<const char*>(&GroupLanes) + LaneShift);
  }
  QSingle& SubOscDeltaAt(int k) { return PartialLanesAt()[PartialIndex(LaneDelta, k)]; }
  QSingle& SubOscPhaseAt(int k) { return PartialLanesAt()[PartialIndex(LanePhase, k)]; }
  QSingle& SubOscInvDeltaAt(int k) { return PartialLanesAt()[PartialIndex(LaneInvDelta, k)]; }
  const QSingle& SubOscDeltaAt(int k) const { return PartialLanesAt()[PartialIndex(LaneDelta, k)]; }
  const QSingle& SubOscPhaseAt(int k) const { return PartialLanesAt()[PartialIndex(LanePhase, k)]; }
  const QSingle& SubOscInvDeltaAt(int k) const { return PartialLanesAt()[PartialIndex(LaneInvDelta, k)]; }
};

// The bytes of a voice record that are the voice's own: everything before the slot. The group
// rows after it are shared (a slot-0 record holds its neighbours' rows), so the modulation
// routing, the parameter table and the editor address voice fields only below this.
constexpr std::size_t VoiceOwnBytes = offsetof(XPatchWork, Slot);

// The LaneShift of slot s.
constexpr int32_t LaneShiftOf(uint32_t s) {
  return int32_t(s) * (int32_t(sizeof(QSingle)) - int32_t(sizeof(XPatchWork)));
}
// Gives the voice records of one array (voices[v], v < count) their slots: four voices to a
// group, so their per-partial lanes lie side by side.
inline void GroupVoiceSlots(XPatchWork* voices, int count) {
  for (int v = 0; v < count; ++v) {
    voices[v].Slot = uint32_t(v % VoiceGroupSlots);
    voices[v].LaneShift = LaneShiftOf(voices[v].Slot);
  }
}

// The voices of one register group of the per-sample kernels (one, two or four voices to a
// register), held by value: a kernel keeps their addresses in registers across its stores into
// the records, which the vector stores could otherwise alias.
template <int N>
struct TVoiceGroup {
  XPatchWork* v[N];
};
template <int N>
inline TVoiceGroup<N> VoiceGroupAt(XPatchWork* const* ws) {
  TVoiceGroup<N> g;
  for (int n = 0; n < N; ++n) g.v[n] = ws[n];
  return g;
}
// The same with each voice's per-partial lanes (the oscillator steps).
template <int N>
struct TVoiceLaneGroup : TVoiceGroup<N> {
  QSingle* lanes[N];  // each voice's PartialLanesAt
  QSingle& At(int n, PartialLanes f, int k) const { return lanes[n][PartialIndex(f, k)]; }
};
template <int N>
inline TVoiceLaneGroup<N> VoiceLaneGroupAt(XPatchWork* const* ws) {
  TVoiceLaneGroup<N> g;
  for (int n = 0; n < N; ++n) {
    g.v[n] = ws[n];
    g.lanes[n] = ws[n]->PartialLanesAt();
  }
  return g;
}

// N busy voices in neighbouring slots of one XVoiceLanes (register quarter n for the slot of
// v[n], the slots in order): each partial row is one load and one store.
template <int N>
struct TPackedGroup {
  XPatchWork* v[N];  // the records of the slots
  QSingle* lanes;    // PartialLanesAt of the first slot
  QSingle* At(PartialLanes f, int k) const { return lanes + PartialIndex(f, k); }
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
static_assert(std::is_trivially_copyable_v<XVoiceLanes>);
static_assert(alignof(XSynthWork) == 16 && alignof(XPatchParams) == 16 && alignof(XPatchWork) == 64);
static_assert(offsetof(XSynthWork, I7fffffff) % 16 == 0 && offsetof(XSynthWork, Noiseed) % 16 == 0);
static_assert(offsetof(XPatchParams, DelayClocked) % 16 == 0);
static_assert(offsetof(XPatchWork, ModValue) % 16 == 0 && offsetof(XPatchWork, MidiModValue) % 16 == 0);

// Decimator coefficients of the two all-pass paths (section 0..5).
extern const float DownsampleCoeffA[6];
extern const float DownsampleCoeffB[6];

// Fills a zeroed engine-wide record with its lane constants and the decimator with its
// coefficients; the sample rate is the process default until the host sets one.
void InitSynthWork(XSynthWork& sw, TDownsampler& ds, float realSampleRate);

}  // namespace grumlet::engine
