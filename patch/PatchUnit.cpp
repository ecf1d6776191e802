// PatchUnit: patch defaults, derived engine values, the sanitizing pass and the effect hooks.
#include "patch/PatchUnit.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/CommonUnit.h"
#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/PatchDerived.h"
#include "patch/ParamTable.h"

namespace grumlet::patch {

using namespace grumlet::engine;

namespace {

// A 4-byte field of the record by byte position.
template <class T>
T LoadSlot(const XPatchParams& p, uint32_t at) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&p) + at, 4);
  return v;
}
template <class T>
void StoreSlot(XPatchParams& p, uint32_t at, T v) {
  std::memcpy(reinterpret_cast<char*>(&p) + at, &v, 4);
}

// The default of a row's slot as the field holds it.
void InitSlot(XPatchParams& p, const PatchParam& r, int slot) {
  const float x = SlotDefault(r, slot);
  const uint32_t at = r.Offset + 4 * uint32_t(slot);
  switch (r.Kind) {
    case FieldKind::Single:
    case FieldKind::ReadOnly:
      StoreSlot(p, at, x);
      break;
    case FieldKind::Mask:
      StoreSlot(p, at, x != 0.0f ? LaneTrue : 0u);
      break;
    case FieldKind::Word:
    case FieldKind::Index:
    case FieldKind::Step:
      StoreSlot(p, at, static_cast<uint32_t>(x));
      break;
    case FieldKind::Integer:
    case FieldKind::Source:
    case FieldKind::Dest:
      StoreSlot(p, at, static_cast<int32_t>(x));
      break;
  }
}

}  // namespace

float PatchHostRate(const XPatch* Patch) { return Patch ? PatchSampleRate(*Patch) : 44100.0f; }

// ---------------------------------------------------------------------------------------------
// Defaults

void InitPatchParams(XPatchParams& p) {
  std::memset(static_cast<void*>(&p), 0, sizeof(XPatchParams));

  for (const PatchParam& r : PatchParams()) {
    for (int slot = 0; slot < RowSlots(r); ++slot) InitSlot(p, r, slot);
  }

  // Fields without a key.
  Fill(p.LfoMin, -8.0f);
  Fill(p.LfoMax, 8.0f);

  p.ControlRate = 7;
  p.FXControlRate = 255;
  p.DCFilter = 0.0001f;
  p.FXDCFilter = 0.0001f;

  // Controllers: 7-bit values to 0..1; pan and pitch bend centred to -1..1.
  for (int i = 0; i < ControlValues; ++i) {
    p.ControlScale[i] = 1.0f / 127.0f;
    p.ControlMax[i] = 1.0f;
  }
  p.ControlScale[PanControl] = 1.0f / 64.0f;
  p.ControlOffset[PanControl] = -1.0f;
  p.ControlMin[PanControl] = -1.0f;
  p.ControlMax[PanControl] = 1.0f;
  p.ControlScale[PitchBendControl] = 1.0f / 8192.0f;
  p.ControlOffset[PitchBendControl] = -1.0f;
  p.ControlMin[PitchBendControl] = -1.0f;
  p.ControlMax[PitchBendControl] = 1.0f;
  p.ControlValue[VolumeControl] = 1.0f;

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
  const float delta = static_cast<float>(ControlPeriodOf(p.ControlRate, SampleRate));
  for (int lane = 0; lane < 4; ++lane) {
    p.ControlDelta1[lane] = delta;
    p.SubOscFixedOsc[lane] = ZeroMaskOf(p.SubOscFixedFreq[lane]);
    p.SubOscFixedRange[lane] = ZeroMaskOf(p.SubOscRange[lane]);
    p.SubOscBasePitch[lane] = BasePitchOf(p.SubOscCenter[lane]);
    for (int k = 0; k < MaxPartials; ++k) {
      p.SubOscSuperDetune[k][lane] = SuperDetuneOf(p.SubOscSuperType[lane], k);
      p.SubOscPartial[k][lane] = PartialMaskOf(k, p.SubOscSuperSaws[lane]);
    }

    p.FilterFixedRange[lane] = ZeroMaskOf(p.FilterRange[lane]);
    p.FilterFeedbackTable[lane] = TanhTableRef;
    p.FilterFeedbackSize[lane] = TanhTableTop;
    p.FilterFeedbackGain[lane] = TanhStepsPerUnit;

    p.LfoTable[lane] = LfoTableOf(p.LfoShape[lane]);
    p.LfoTime[lane] = LfoTimeOf(p.LfoClocked[lane], p.LfoRate[lane]);

    for (int s = 0; s < EnvStages; ++s) {
      p.EnvCurves[s][lane] = EnvCurveOf(p.EnvCurve[s][lane]);
      p.EnvRate[s][lane] = EnvRateOf(s, p.EnvTime[s][lane]);
    }
  }
  p.SubOscMaxSuperSaws = MaxSuperSawsOf(p.SubOscSuperSaws);

  // A row once switched on stays on here; the destination handlers switch rows off.
  for (int g = 0; g < ModGroups; ++g) {
    if (ModRowOn(p.ModDest[g])) p.ModSlotOn[4 * g] = true;
    if (ModRowOn(p.MidiModDest[g])) p.MidiModSlotOn[4 * g] = true;
  }
  p.ModMatrixCount = ModMatrixCountOf(p.ModSlotOn);
  p.MidiModMatrixCount = ModMatrixCountOf(p.MidiModSlotOn);
}

void UpdatePatchRates(XPatch* Patch) { UpdatePatchRates(Patch->Params(), PatchHostRate(Patch)); }

void UpdatePatchRates(XPatchParams& p, float SampleRate) {
  SampleRate = PlayableRate(SampleRate);
  const uint32_t shift = OversampleShift(p.Oversample);
  const double rate = static_cast<double>(SampleRate);
  const double f = static_cast<double>(1u << shift) * rate;
  const double control = ControlPeriodOf(p.ControlRate, SampleRate);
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
  // One delay object for the patch's life: handlers that run without the lock may still hold
  // it, so it is sized and emptied in place, never replaced.
  if (!Patch->Delay) {
    Patch->Delay = new XDelay(Patch);
  } else if (Recreate) {
    Patch->Delay->Initialize();
  }
  Patch->Delay->Update();
  UpdateFX(Patch);
}

// ---------------------------------------------------------------------------------------------
// The editor's ranges

namespace {

// The slider rows' load bounds, laid out at compile time. Lanes whose ranges differ get a bound
// each; alike neighbours share one.
struct TBoundList {
  std::array<TFieldBound, 256> Items{};
  size_t Count = 0;
};
constexpr TBoundList CollectBounds() {
  TBoundList list;
  for (const PatchParam& r : PatchParamTable) {
    if (!IsSlider(r)) continue;
    for (int slot = 0; slot < StoredSlots(r); ++slot) {
      const ParamRange& normal = r.Normal[SlotLane(r, slot)];
      const ParamRange& range = r.Extended.Lo == NoExtEnd ? normal : r.Extended;
      const auto lo = static_cast<float>(range.Lo), hi = static_cast<float>(range.Hi);
      TFieldBound& last = list.Items[list.Count > 0 ? list.Count - 1 : 0];
      if (slot > 0 && last.Lo == lo && last.Hi == hi) {
        ++last.Lanes;
      } else {
        list.Items[list.Count++] = {r.Offset + 4 * uint32_t(slot), 1, r.Kind == FieldKind::Integer, lo, hi};
      }
    }
  }
  return list;
}
constexpr TBoundList FieldBounds = CollectBounds();
static_assert(FieldBounds.Count < FieldBounds.Items.size());

}  // namespace

std::span<const TFieldBound> PatchFieldBounds() { return {FieldBounds.Items.data(), FieldBounds.Count}; }

// ---------------------------------------------------------------------------------------------
// Sanitizing

namespace {

// Any finite parameter a user could mean lies far inside this; larger ones only overflow.
constexpr float SingleLimit = 1.0e6f;
constexpr float PoleLimit = 6.0f;

float SaneSingle(float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (x > SingleLimit) return SingleLimit;
  if (x < -SingleLimit) return -SingleLimit;
  return x;
}

uint32_t Mask(uint32_t x) { return x != 0 ? LaneTrue : 0u; }

uint32_t AtMost(uint32_t x, uint32_t top) { return x > top ? top : x; }

// A source below -130 would read past the 130 controller values.
int32_t SaneSource(int32_t s) { return s < -ControlValues ? 0 : s; }

}  // namespace

void SanitizePatch(XPatchParams& p) {
  // By kind: every stored Single finite and of sane size; lane masks combined bitwise with
  // samples, where anything but all-ones or zero would mix bits of two numbers (a set value means
  // on); table indices inside their tables; sources that name a readable value.
  for (const PatchParam& r : PatchParams()) {
    for (int slot = 0; slot < RowSlots(r); ++slot) {
      const uint32_t at = r.Offset + 4 * uint32_t(slot);
      switch (r.Kind) {
        case FieldKind::Single:
        case FieldKind::ReadOnly:
          StoreSlot(p, at, SaneSingle(LoadSlot<float>(p, at)));
          break;
        case FieldKind::Mask:
          StoreSlot(p, at, Mask(LoadSlot<uint32_t>(p, at)));
          break;
        case FieldKind::Index:
          StoreSlot(p, at, AtMost(LoadSlot<uint32_t>(p, at), uint32_t(r.Normal[SlotLane(r, slot)].Hi)));
          break;
        case FieldKind::Source:
          StoreSlot(p, at, SaneSource(LoadSlot<int32_t>(p, at)));
          break;
        default:
          break;
      }
    }
  }
  // The pole weights have no slider: they hold what the filter type combo writes (-6..6, the
  // largest a type uses), so a file cannot turn the filter into a gain stage.
  for (QSingle* q : {&p.FilterPole0, &p.FilterPole1, &p.FilterPole2, &p.FilterPole3, &p.FilterPole4})
    for (float& w : q->v) w = w > PoleLimit ? PoleLimit : (w < -PoleLimit ? -PoleLimit : w);

  for (int lane = 0; lane < 4; ++lane) {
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

  if (p.Oversample > 1) p.Oversample = 1;
  if (p.PlayNote < -1 || p.PlayNote > 127) p.PlayNote = -1;

  // The editor's extended ranges: nothing from outside goes beyond what a user can type.
  for (const TFieldBound& b : PatchFieldBounds()) {
    for (uint32_t k = 0; k < b.Lanes; ++k) {
      const uint32_t at = b.Offset + 4 * k;
      if (b.Integer) {
        const auto lo = static_cast<int32_t>(b.Lo), hi = static_cast<int32_t>(b.Hi);
        const auto v = LoadSlot<int32_t>(p, at);
        StoreSlot(p, at, v < lo ? lo : (v > hi ? hi : v));
      } else {
        // Finite already (the pass above); NaN would take the low end all the same.
        const auto v = LoadSlot<float>(p, at);
        StoreSlot(p, at, v > b.Hi ? b.Hi : (v >= b.Lo ? v : b.Lo));
      }
    }
  }
}

}  // namespace grumlet::patch
