// PatchUnit: patch defaults, derived engine values, the sanitizing pass and the effect hooks.
#include "patch/PatchUnit.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/CommonUnit.h"
#include "engine/DelayUnit.h"
#include "engine/DspTables.h"

namespace {

void Set(QSingle& q, float a, float b, float c, float d) { q = {{a, b, c, d}}; }

// The frequency of MIDI note 127 as a Single: the default cutoff and cutoff range.
constexpr float Note127Hz = 12543.853515625f;

}  // namespace

float PatchHostRate(const XPatch* Patch) { return Patch ? PatchSampleRate(*Patch) : 44100.0f; }

// ---------------------------------------------------------------------------------------------
// Defaults

void InitPatchParams(XPatchParams& p) {
  std::memset(static_cast<void*>(&p), 0, sizeof(XPatchParams));

  // Oscillators
  Fill(p.SubOscCenter, 60.0f);
  Fill(p.SubOscTracking, 1.0f);
  Fill(p.SubOscPW, 1.0f);
  Fill(p.SubOscLevel, 0.25f);
  Fill(p.SubOscSawSigma1, 1.0f);
  Fill(p.SubOscStartPhase, LaneTrue);
  p.SubOscSuperSaws = {{8, 8, 4, 4}};
  Fill(p.SubOscSuperType, 3u);
  Set(p.SubOscSuperTune, 0.8f, 0.82f, 0.25f, 0.25f);
  Set(p.SubOscDetune, 0.024f, -0.018f, 0.0f, 0.0f);
  Set(p.SubOscMix, -1.0f, 1.0f, -1.0f, 1.0f);

  // Filters: poles 0..3 at 0 and pole 4 at 1 is the four-pole low-pass of filter type 0.
  Fill(p.FilterCutoff, Note127Hz);
  Fill(p.FilterRange, Note127Hz);
  Fill(p.FilterCenter, 60.0f);
  Fill(p.FilterGain, 1.0f);
  Fill(p.FilterFeedback, 1.2f);
  Fill(p.FilterPole4, 1.0f);
  Fill(p.FilterPole1Init, 1.0f);
  Set(p.FilterLevel, 1.0f, 1.0f, 0.0f, 0.0f);
  Set(p.FilterPan, -1.0f, 1.0f, 0.0f, 0.0f);

  // LFOs
  Fill(p.LfoRate, 0.1f);
  Fill(p.LfoLevel, 1.0f);
  Fill(p.LfoMin, -8.0f);
  Fill(p.LfoMax, 8.0f);
  Fill(p.LfoQuantize, 8191u);
  Fill(p.VoiceLfo, LaneTrue);

  // Envelopes (steps in file units until PreparePatch)
  static const uint32_t steps[EnvStages] = {1, 1, 0, 1, 1, 0};
  for (int s = 0; s < EnvStages; ++s) {
    Fill(p.EnvCurve[s], 5u);
    Fill(p.EnvStep[s], steps[s]);
    Fill(p.EnvTime[s], s == 0 ? 0.001f : 0.0f);
    Fill(p.EnvLevel[s], s <= 2 ? 1.0f : 0.0f);
  }

  // Voice
  p.ControlRate = 7;
  p.FXControlRate = 255;
  p.Oversample = 0;
  p.Volume = 0.5f;
  p.VolumeModSource = 8;  // "Env4 [AmpEG]"
  p.VolumeModAmount = 1.0f;
  p.DCFilter = 0.0001f;
  p.FXDCFilter = 0.0001f;
  p.PlayNote = -1;
  p.Randomizator = 1.0f;

  // Controllers: 7-bit values to 0..1; pan and pitch bend centred to -1..1.
  for (int i = 0; i < ControlValues; ++i) {
    p.ControlScale[i] = 1.0f / 127.0f;
    p.ControlMax[i] = 1.0f;
  }
  p.ControlScale[10] = 1.0f / 64.0f;
  p.ControlOffset[10] = -1.0f;
  p.ControlMin[10] = -1.0f;
  p.ControlMax[10] = 1.0f;
  p.ControlScale[128] = 1.0f / 8192.0f;
  p.ControlOffset[128] = -1.0f;
  p.ControlMin[128] = -1.0f;
  p.ControlMax[128] = 1.0f;
  p.ControlValue[7] = 1.0f;

  // Delays: both wet levels 0, so the effect is off.
  p.DelayInput = p.DelayDry = p.DelayStereoWidth = p.DelayMix = 1.0f;
  p.DelayTimeL = p.DelayTimeR = 0.25f;
  p.AuxDelayInput = p.AuxDelayStereoWidth = p.AuxDelayMix = 1.0f;
  p.AuxDelayTimeL = p.AuxDelayTimeR = 0.25f;

  p.FX1Ptr = nullptr;
  p.FX1Calculate = static_cast<FXCalculateProc>(NoEffect);
  p.FX1Process = static_cast<FXProcessProc>(NoEffect);
}

void InitPatch(XPatch* Patch, bool ClearRandomizer) {
  InitPatchParams(Patch->Params());
  if (ClearRandomizer) Patch->Randomizer.Set({});
}

// ---------------------------------------------------------------------------------------------
// Derived values

void PreparePatch(XPatchParams& p, float SampleRate) {
  for (int s = 0; s < EnvStages; ++s) {
    for (int lane = 0; lane < 4; ++lane) p.EnvStep[s][lane] <<= 4;  // x 16, wrapping in 32 bits
  }
  CalculatePatch(p, SampleRate);
}

void PreparePatch(XPatch* Patch) { PreparePatch(Patch->Params(), PatchHostRate(Patch)); }

void CalculatePatch(XPatch* Patch) { CalculatePatch(Patch->Params(), PatchHostRate(Patch)); }

void CalculatePatch(XPatchParams& p, float SampleRate) {
  // The lookups below clamp their indices as well: an index must never leave its table, even
  // for values that did not pass through SanitizePatch.
  int32_t most = p.SubOscSuperSaws[0];
  for (int lane = 1; lane < 4; ++lane) {
    if (p.SubOscSuperSaws[lane] > most) most = p.SubOscSuperSaws[lane];
  }
  if (most < 0) most = 0;
  if (most > MaxPartials) most = MaxPartials;

  const float delta = SampleRate == 0.0f ? 1.0f : static_cast<float>(p.ControlRate + 1.0) / SampleRate;
  for (int lane = 0; lane < 4; ++lane) {
    p.ControlDelta1[lane] = delta;
    p.SubOscFixedOsc[lane] = p.SubOscFixedFreq[lane] == 0.0f ? LaneTrue : 0u;
    p.SubOscFixedRange[lane] = p.SubOscRange[lane] == 0.0f ? LaneTrue : 0u;

    // Truncation toward zero, not rounding; NaN and out-of-table centres take the nearest end.
    const float centre = p.SubOscCenter[lane];
    int note = 0;
    if (centre >= 128.0f)
      note = 128;
    else if (centre > 0.0f)
      note = static_cast<int>(centre);
    p.SubOscBasePitch[lane] = PitchTable[note];

    const uint32_t type =
        p.SubOscSuperType[lane] < SuperDetuneRows ? p.SubOscSuperType[lane] : SuperDetuneRows - 1;
    for (int k = 0; k < MaxPartials; ++k) {
      p.SubOscSuperDetune[k][lane] = SuperDetuneTable[type][k];
      // A lane mask kept in a Single lane: the bit pattern, not the number.
      p.SubOscPartial[k][lane] = std::bit_cast<float>(k + 1 <= p.SubOscSuperSaws[lane] ? LaneTrue : 0u);
    }

    p.FilterFixedRange[lane] = p.FilterRange[lane] == 0.0f ? LaneTrue : 0u;
    p.FilterFeedbackTable[lane] = TanhTableRef;
    p.FilterFeedbackSize[lane] = 8192.0f;
    p.FilterFeedbackGain[lane] = 2048.0f;

    const uint32_t shape = p.LfoShape[lane] < uint32_t(LfoShapeCount) ? p.LfoShape[lane] : LfoShapeCount - 1;
    p.LfoTable[lane] = LfoShapeTable[shape];
    if (p.LfoClocked[lane] == 0) {
      p.LfoTime[lane] = p.LfoRate[lane];
    } else {
      p.LfoTime[lane] = p.LfoRate[lane] == 0.0f ? 0.0f : 1.0f / p.LfoRate[lane];
    }
    // A rate near 0 (clocked) or beyond any table would overflow the phase step.
    if (!std::isfinite(p.LfoTime[lane])) p.LfoTime[lane] = 0.0f;

    for (int s = 0; s < EnvStages; ++s) {
      const uint32_t curve =
          p.EnvCurve[s][lane] < uint32_t(EnvCurveCount) ? p.EnvCurve[s][lane] : EnvCurveCount - 1;
      p.EnvCurves[s][lane] = EnvCurveTable[curve];
      const float time = p.EnvTime[s][lane];
      if (s == EnvStages - 1 || time < 0.0f) {
        p.EnvRate[s][lane] = 0.0f;
      } else {
        // 0.1 ms is the shortest stage; max with the bound second, so NaN takes the bound.
        p.EnvRate[s][lane] = 1.0f / MaxS(time, 0.0001f);
      }
    }

    for (int g = 0; g < ModGroups; ++g) {
      if (p.ModDest[g][lane] != 0) p.ModSlotOn[4 * g] = true;
      if (p.MidiModDest[g][lane] != 0) p.MidiModSlotOn[4 * g] = true;
    }
  }

  p.SubOscMaxSuperSaws = most * 16;

  // Row 0 never counts: the matrix step always visits it.
  p.ModMatrixCount = 0;
  p.MidiModMatrixCount = 0;
  for (int g = 3; g >= 1; --g) {
    if (p.ModSlotOn[4 * g]) {
      p.ModMatrixCount = g;
      break;
    }
  }
  for (int g = 3; g >= 1; --g) {
    if (p.MidiModSlotOn[4 * g]) {
      p.MidiModMatrixCount = g;
      break;
    }
  }
  p.ModMatrixCount *= 4;
  p.MidiModMatrixCount *= 4;
}

void UpdatePatchRates(XPatch* Patch) { UpdatePatchRates(Patch->Params(), PatchHostRate(Patch)); }

void UpdatePatchRates(XPatchParams& p, float SampleRate) {
  if (!(SampleRate >= 1.0f && SampleRate <= 1.0e6f)) SampleRate = 44100.0f;
  const uint32_t shift = OversampleShift(p.Oversample);
  const double rate = static_cast<double>(SampleRate);
  const double f = static_cast<double>(1u << shift) * rate;
  const double control = (static_cast<double>(p.ControlRate) + 1.0) / rate;
  const double base = static_cast<double>(OversampleBase.load());
  for (int lane = 0; lane < 4; ++lane) {
    p.AudioSampleRate[lane] = static_cast<float>(f);
    p.AudioDelta1[lane] = static_cast<float>(1.0 / f);
    p.AudioPhaseDelta1[lane] = static_cast<float>(static_cast<double>(TwoPow32) / f);
    p.FilterDelta4[lane] = static_cast<float>(4.0 / f);
    p.ControlDelta1[lane] = static_cast<float>(control);
    p.ControlDeltaMod[lane] = static_cast<float>(control * 1000.0);
    p.AudioSampleScale[lane] = static_cast<float>(base / f);
  }
}

void UpdateDCFilters(XPatch* Patch) { UpdateDCFilters(Patch->Params(), PatchHostRate(Patch)); }

namespace {
// The blocker's state follows its input by c per sample: s += (x - s) c. It is stable only for c
// in 0..2 and rings towards 2, so the coefficient, scaled up at low rates (at 1 Hz, or with a
// large reference rate, 0.0001 becomes several), stays in 0..1. At the rates hosts run, the
// scaled coefficient lies far inside and is kept bit for bit. NaN takes the bound 0 (the blocker
// then holds still).
float StableBlocker(float c) { return MinS(MaxS(c, 0.0f), 1.0f); }
}  // namespace

void UpdateDCFilters(XPatchParams& p, float SampleRate) {
  Fill(p.DCFilter_, StableBlocker(SampleRateScale(p.DCFilter, SampleRate)));
  Fill(p.FXDCFilter_, StableBlocker(SampleRateScale(p.FXDCFilter, SampleRate)));
}

void UpdateFX(XPatch* Patch) {
  XPatch& p = *Patch;
  if ((p.DelayWet == 0.0f && p.AuxDelayWet == 0.0f) || !p.Delay) {
    p.FX1Ptr = nullptr;
    p.FX1Calculate = static_cast<FXCalculateProc>(NoEffect);
    p.FX1Process = static_cast<FXProcessProc>(NoEffect);
  } else {
    p.FX1Ptr = p.Delay;
    p.FX1Calculate = &XDelay::Calculate;
    p.FX1Process = &XDelay::Process;
  }
}

void UpdateDelay(XPatch* Patch, bool Recreate) {
  if (Recreate) {
    // Unhook the old delay before it goes, so nothing can reach a freed object.
    Patch->FX1Ptr = nullptr;
    Patch->FX1Calculate = static_cast<FXCalculateProc>(NoEffect);
    Patch->FX1Process = static_cast<FXProcessProc>(NoEffect);
    std::unique_ptr<XDelay> old(Patch->Delay);
    Patch->Delay = nullptr;
    old.reset();
    Patch->Delay = new XDelay(Patch);
  }
  if (Patch->Delay) Patch->Delay->Update();
  UpdateFX(Patch);
}

// ---------------------------------------------------------------------------------------------
// The editor's ranges

namespace {

// The top of the frequency sliders: note 127.
constexpr float TopFrequency = Note127Hz;

constexpr uint32_t Lanes4 = 4;

#define GRUMLET_BOUND(field, lanes, integer, lo, hi) \
  TFieldBound { static_cast<uint32_t>(offsetof(XPatchParams, field)), lanes, integer, lo, hi }

// Per-lane sliders cover 4 lanes; the envelope times and levels 5 stages of 4 lanes (the last
// stage has no control); the matrix amounts 4 groups of 4 rows.
constexpr TFieldBound FieldBounds[] = {
    GRUMLET_BOUND(SubOscSemitone, Lanes4, false, -120.0f, 120.0f),
    GRUMLET_BOUND(SubOscDetune, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(SubOscFixedFreq, Lanes4, false, 0.0f, TopFrequency),
    GRUMLET_BOUND(SubOscPW, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(SubOscModAmount, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(SubOscRange, Lanes4, false, 0.0f, TopFrequency),
    GRUMLET_BOUND(SubOscTracking, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(SubOscSawShape, Lanes4, false, 0.0f, 1.0f),
    GRUMLET_BOUND(SubOscSawSigma1, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(SubOscSawSigma2, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(SubOscCenter, Lanes4, false, 0.0f, 127.0f),
    GRUMLET_BOUND(SubOscSuperSaws, Lanes4, true, 1.0f, 16.0f),
    GRUMLET_BOUND(SubOscSuperTune, Lanes4, false, 0.0f, 8.0f),
    GRUMLET_BOUND(SubOscLevel, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(SubOscMix, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(FilterCutoff, Lanes4, false, 0.0f, TopFrequency),
    GRUMLET_BOUND(FilterReso, Lanes4, false, 0.0f, 1.0f),
    GRUMLET_BOUND(FilterModAmount, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(FilterGain, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(FilterVelocity, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(FilterQompensate, Lanes4, false, 0.0f, 1.0f),
    GRUMLET_BOUND(FilterTracking, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(FilterRange, Lanes4, false, 0.0f, TopFrequency),
    GRUMLET_BOUND(FilterCenter, Lanes4, false, 0.0f, 127.0f),
    GRUMLET_BOUND(NoiseMix, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(FilterPole1Init, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(FilterPan, Lanes4, false, -1.0f, 1.0f),
    GRUMLET_BOUND(FilterLevel, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(LfoRate, Lanes4, false, 0.0f, 1000.0f),
    GRUMLET_BOUND(LfoLevel, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(LfoRandom, Lanes4, false, 0.0f, 1.0f),
    GRUMLET_BOUND(LfoOffset, Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(LfoFadeIn, Lanes4, false, 0.0f, 100.0f),
    GRUMLET_BOUND(LfoSmooth, Lanes4, false, 0.0f, 1.0f),
    GRUMLET_BOUND(EnvTime, 5 * Lanes4, false, 0.0f, 1000.0f),
    GRUMLET_BOUND(EnvLevel, 5 * Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(ModAmount, ModGroups* Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(MidiModAmount, ModGroups* Lanes4, false, -8.0f, 8.0f),
    GRUMLET_BOUND(PlayNote, 1, true, -1.0f, 127.0f),
    GRUMLET_BOUND(Randomizator, 1, false, -1.0f, 1.0f),
    GRUMLET_BOUND(Volume, 1, false, -8.0f, 8.0f),
    GRUMLET_BOUND(VolumeModAmount, 1, false, -8.0f, 8.0f),
    GRUMLET_BOUND(VolumeVelocity, 1, false, -8.0f, 8.0f),
    // The two delays side by side: Delay then AuxDelay for each setting.
    GRUMLET_BOUND(DelayWet, 2, false, -8.0f, 8.0f),
    GRUMLET_BOUND(DelayDry, 2, false, -8.0f, 8.0f),
    GRUMLET_BOUND(DelayTimeL, 4, false, 0.0f, 1.0f),  // left and right of both
    GRUMLET_BOUND(DelayFeedbackL, 4, false, 0.0f, static_cast<float>(0.99)),
    GRUMLET_BOUND(DelayDamp, 2, false, 0.0f, 1.0f),
    GRUMLET_BOUND(DelayStereoWidth, 2, false, 0.0f, 1.0f),
    GRUMLET_BOUND(DelayInput, 2, false, -8.0f, 8.0f),
    GRUMLET_BOUND(DelayMix, 2, false, -8.0f, 8.0f),
};
#undef GRUMLET_BOUND

}  // namespace

std::span<const TFieldBound> PatchFieldBounds() { return FieldBounds; }

// ---------------------------------------------------------------------------------------------
// Sanitizing

namespace {

// Any finite parameter a user could mean lies far inside this; larger ones only overflow.
constexpr float SingleLimit = 1.0e6f;

float SaneSingle(float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (x > SingleLimit) return SingleLimit;
  if (x < -SingleLimit) return -SingleLimit;
  return x;
}

void SaneSingles(QSingle& q) {
  for (int lane = 0; lane < 4; ++lane) q[lane] = SaneSingle(q[lane]);
}

uint32_t Mask(uint32_t x) { return x != 0 ? LaneTrue : 0u; }
void Masks(QWord& q) {
  for (int lane = 0; lane < 4; ++lane) q[lane] = Mask(q[lane]);
}

uint32_t AtMost(uint32_t x, uint32_t top) { return x > top ? top : x; }

// A source below -130 would read past the 130 controller values.
int32_t SaneSource(int32_t s) { return s < -ControlValues ? 0 : s; }

}  // namespace

void SanitizePatch(XPatchParams& p) {
  // Every stored Single: finite and of sane size.
  QSingle* singles[] = {
      &p.SubOscSemitone,  &p.SubOscDetune,     &p.SubOscFixedFreq, &p.SubOscRange,    &p.SubOscSuperTune,
      &p.SubOscCenter,    &p.SubOscTracking,   &p.SubOscLevel,     &p.SubOscMix,      &p.SubOscPW,
      &p.SubOscSawShape,  &p.SubOscSawSigma1,  &p.SubOscSawSigma2, &p.NoiseMix,       &p.FilterCutoff,
      &p.FilterVelocity,  &p.FilterRange,      &p.FilterCenter,    &p.FilterTracking, &p.FilterReso,
      &p.FilterGain,      &p.FilterQompensate, &p.FilterFeedback,  &p.FilterPole0,    &p.FilterPole1,
      &p.FilterPole2,     &p.FilterPole3,      &p.FilterPole4,     &p.FilterLevel,    &p.FilterPan,
      &p.FilterPole1Init, &p.LfoRate,          &p.LfoLevel,        &p.LfoRandom,      &p.LfoOffset,
      &p.LfoSmooth,       &p.LfoFadeIn,        &p.SubOscModAmount, &p.FilterModAmount};
  for (QSingle* q : singles) SaneSingles(*q);
  for (int s = 0; s < EnvStages; ++s) {
    SaneSingles(p.EnvTime[s]);
    SaneSingles(p.EnvLevel[s]);
  }
  for (int g = 0; g < ModGroups; ++g) {
    SaneSingles(p.ModAmount[g]);
    SaneSingles(p.MidiModAmount[g]);
  }
  float* scalars[] = {&p.Volume,         &p.VolumeVelocity, &p.VolumeModAmount,   &p.Randomizator,
                      &p.DelayWet,       &p.AuxDelayWet,    &p.DelayDry,          &p.AuxDelayDry,
                      &p.DelayTimeL,     &p.DelayTimeR,     &p.AuxDelayTimeL,     &p.AuxDelayTimeR,
                      &p.DelayFeedbackL, &p.DelayFeedbackR, &p.AuxDelayFeedbackL, &p.AuxDelayFeedbackR,
                      &p.DelayDamp,      &p.AuxDelayDamp,   &p.DelayStereoWidth,  &p.AuxDelayStereoWidth,
                      &p.DelayInput,     &p.AuxDelayInput,  &p.DelayMix,          &p.AuxDelayMix,
                      &p.DelayRouting};
  for (float* x : scalars) *x = SaneSingle(*x);

  for (int lane = 0; lane < 4; ++lane) {
    // Table indices inside their tables.
    p.SubOscSuperType[lane] = AtMost(p.SubOscSuperType[lane], SuperDetuneRows - 1);
    p.LfoShape[lane] = AtMost(p.LfoShape[lane], LfoShapeCount - 1);
    for (int s = 0; s < EnvStages; ++s) p.EnvCurve[s][lane] = AtMost(p.EnvCurve[s][lane], EnvCurveCount - 1);

    // The base pitch reads PitchTable[Trunc(centre)], notes 0..128.
    float& centre = p.SubOscCenter[lane];
    if (!(centre > -1.0f)) centre = 0.0f;
    if (!(centre < 129.0f)) centre = 128.0f;

    int32_t& saws = p.SubOscSuperSaws[lane];
    if (saws < 0) saws = 0;
    if (saws > MaxPartials) saws = MaxPartials;

    // Envelope steps in file units; the engine keeps the low 28 bits (x 16). Every step must
    // land on a stage 0..5: a step past either end goes to that end.
    for (int s = 0; s < EnvStages; ++s) {
      const int32_t step = static_cast<int32_t>(p.EnvStep[s][lane] << 4) >> 4;
      int32_t target = s + step;
      if (target < 0) target = 0;
      if (target > EnvStages - 1) target = EnvStages - 1;
      p.EnvStep[s][lane] = static_cast<uint32_t>(target - s);
    }
  }

  // Lane masks are combined bitwise with samples: anything but all-ones or zero would mix
  // bits of two numbers. A set value means on.
  Masks(p.SubOscStartPhase);
  Masks(p.FilterPostFeed);
  Masks(p.FilterDeclick);
  Masks(p.LfoStartPhase);
  Masks(p.LfoClocked);
  Masks(p.VoiceLfo);
  Masks(p.EnvRetrigger);
  Masks(p.EnvDeclick);
  Masks(p.DelayClocked);

  for (int g = 0; g < ModGroups; ++g) {
    for (int lane = 0; lane < 4; ++lane) {
      p.ModSource[g][lane] = SaneSource(p.ModSource[g][lane]);
      p.MidiModSource[g][lane] = SaneSource(p.MidiModSource[g][lane]);
    }
  }
  p.VolumeModSource = SaneSource(p.VolumeModSource);

  if (p.Oversample > 1) p.Oversample = 1;
  if (p.PlayNote < -1 || p.PlayNote > 127) p.PlayNote = -1;

  // The editor's extended ranges: nothing from outside goes beyond what a user can type.
  char* base = reinterpret_cast<char*>(&p);
  for (const TFieldBound& b : FieldBounds) {
    for (uint32_t k = 0; k < b.Lanes; ++k) {
      char* at = base + b.Offset + 4 * k;
      if (b.Integer) {
        int32_t v;
        std::memcpy(&v, at, 4);
        const auto lo = static_cast<int32_t>(b.Lo), hi = static_cast<int32_t>(b.Hi);
        v = v < lo ? lo : (v > hi ? hi : v);
        std::memcpy(at, &v, 4);
      } else {
        float v;
        std::memcpy(&v, at, 4);
        // Finite already (the pass above); NaN would take the low end all the same.
        v = v > b.Hi ? b.Hi : (v >= b.Lo ? v : b.Lo);
        std::memcpy(at, &v, 4);
      }
    }
  }
}
