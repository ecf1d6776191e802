// ParamTable: one row per patch parameter. The defaults (InitPatchParams), the sanitizing pass
// (SanitizePatch), the load bounds (PatchFieldBounds), the patch file keys (PatchIO) and the
// ranges, curves and reset values of the editor's sliders all read this table, and the modulation
// destinations take their numbers from it. A new parameter is one row here, the engine code that
// reads its field and its control on a page.
//
// Rows are grouped by the file section they are stored in and listed in file order. The host's
// parameter numbering does not follow this table: it is the order in which the pages build their
// controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

namespace grumlet::patch {

using namespace grumlet::engine;

// The file section a row is stored in. Lane blocks are stored once per lane (sections "SubOsc.1"
// to "SubOsc.4", ...), matrix blocks once per slot ("ModMatrix.1" to "ModMatrix.16"), the others
// once.
enum class ParamBlock : uint8_t {
  SubOsc,
  Noise,
  Filter,
  Lfo,
  Env,
  EnvMod,
  ModMatrix,
  MidiModMatrix,
  Voice,
  Delay,
  AuxDelay,
};

// How a row's field is stored in the file (S: a Single, I: an integer, W: the 32-bit pattern as a
// signed integer) and what the sanitizing pass makes of it.
enum class FieldKind : uint8_t {
  Single,    // S; finite and of sane size
  Integer,   // I
  Word,      // W
  Mask,      // W; a lane mask: any set value means all ones
  Index,     // W; a table index, at most Normal[lane].Hi
  Step,      // I; an envelope step, the plain step in the file and 16 x the step in the patch
  ReadOnly,  // S, read when present and never written; finite and of sane size
  Source,    // I; a modulation source: 47 (the constant) reads as 65535, below -130 becomes 0
  Dest,      // I; a modulation destination: 75 (the void) reads as 65535
};

// What edits a row's field.
enum class ParamControl : uint8_t {
  None,   // nothing: only a file sets it
  Host,   // a control on a page for each of its slots, each a host parameter
  Slave,  // a control on the randomizer view only, no host parameter
};

// A value range. A range from 0 to 0 is none; an extended range with 1e9 at both ends is none
// (the sliders' spelling of "no extended end").
struct ParamRange {
  double Lo = 0, Hi = 0;
  constexpr bool Empty() const { return Lo == 0 && Hi == 0; }
};
inline constexpr double NoExtEnd = 1e9;
inline constexpr ParamRange NoExt{NoExtEnd, NoExtEnd};

// The slider curve numbers: linear, exponential 1..20, logarithmic 1..20.
inline constexpr uint8_t CurveLin = 0;
constexpr uint8_t CurveExp(int n) { return static_cast<uint8_t>(n); }
constexpr uint8_t CurveLog(int n) { return static_cast<uint8_t>(20 + n); }

// The frequency of MIDI note 127 as a Single: the default cutoff and cutoff range.
inline constexpr float Note127Hz = 12543.853515625f;
// The top of the frequency sliders.
inline constexpr double TopFrequency = 12543.854;

struct PatchParam {
  const char* Key;  // the file key, the field's name
  ParamBlock Block;
  FieldKind Kind;
  uint32_t Offset;  // byte position in XPatchParams of lane 0 (stage 0, slot 0)
  // A stage row (an envelope field) holds EnvStages stages of 4 lanes; the last stage has no
  // key and no control. Other rows hold one value per lane (lane blocks), per slot (matrix
  // blocks) or Width values of which the file stores the first and the others follow it.
  bool Staged = false;
  uint8_t Width = 1;
  // Defaults by lane; a stage row's by stage (the same in every lane). Masks: not 0 is set.
  std::array<float, EnvStages> Default{};
  ParamControl Control = ParamControl::None;
  // The control's range by lane, and the extended range (the widest a user can type) where there
  // is one. A slider's field is clamped on load into the extended range, or into the normal one
  // when it has none. Index rows: the highest index in Normal[lane].Hi.
  std::array<ParamRange, 4> Normal{};
  ParamRange Extended = NoExt;
  uint8_t Curve = CurveLin;
  // A slider's reset value (its right-click value), held like Default: the default unless the
  // row gives its own (ResetTo), as some pages reset to another value than a new patch holds.
  bool OwnReset = false;
  float Reset = 0;  // every slot's, where OwnReset
  // A modulation destination: the number of lane 0 (then one per lane), and the field of the
  // voice record it adds to. Patch files store the numbers: they never change.
  int16_t Dest = 0;
  uint32_t DestField = 0;

  // Builders for the rows below.
  constexpr PatchParam Init(float x) const {
    PatchParam r = *this;
    r.Default.fill(x);
    return r;
  }
  constexpr PatchParam InitLanes(float a, float b, float c, float d) const {
    PatchParam r = *this;
    r.Default = {a, b, c, d, 0, 0};
    return r;
  }
  constexpr PatchParam InitStages(const std::array<float, EnvStages>& x) const {
    PatchParam r = *this;
    r.Default = x;
    return r;
  }
  // A control per slot without a range of its own (buttons, combos).
  constexpr PatchParam Shown() const {
    PatchParam r = *this;
    r.Control = ParamControl::Host;
    return r;
  }
  constexpr PatchParam Slider(ParamRange normal, ParamRange extended = NoExt) const {
    PatchParam r = *this;
    if (r.Control == ParamControl::None) r.Control = ParamControl::Host;
    r.Normal.fill(normal);
    r.Extended = extended;
    return r;
  }
  constexpr PatchParam LaneRange(int lane, ParamRange normal) const {
    PatchParam r = *this;
    r.Normal[lane] = normal;
    return r;
  }
  constexpr PatchParam RandomizerOnly() const {
    PatchParam r = *this;
    r.Control = ParamControl::Slave;
    return r;
  }
  constexpr PatchParam Top(uint32_t highest) const {
    PatchParam r = *this;
    r.Normal.fill({0, static_cast<double>(highest)});
    return r;
  }
  constexpr PatchParam Law(uint8_t curve) const {
    PatchParam r = *this;
    r.Curve = curve;
    return r;
  }
  constexpr PatchParam Modulated(int number, std::size_t voiceField) const {
    PatchParam r = *this;
    r.Dest = static_cast<int16_t>(number);
    r.DestField = static_cast<uint32_t>(voiceField);
    return r;
  }
  constexpr PatchParam ResetTo(float x) const {
    PatchParam r = *this;
    r.OwnReset = true;
    r.Reset = x;
    return r;
  }
  constexpr PatchParam Pair() const {
    PatchParam r = *this;
    r.Width = 2;
    return r;
  }
};

// The record slots (4-byte fields) a row holds, and the ones the file and the controls cover
// (from Offset on, 4 bytes apart).
constexpr int RowSlots(const PatchParam& r) {
  if (r.Staged) return 4 * EnvStages;
  switch (r.Block) {
    case ParamBlock::Voice:
    case ParamBlock::Delay:
    case ParamBlock::AuxDelay:
      return r.Width;
    case ParamBlock::ModMatrix:
    case ParamBlock::MidiModMatrix:
      return ModSlots;
    default:
      return 4;
  }
}
constexpr int StoredSlots(const PatchParam& r) {
  if (r.Staged) return 4 * (EnvStages - 1);
  return r.Width > 1 ? 1 : RowSlots(r);
}
// The lane of a row's slot.
constexpr int SlotLane(const PatchParam& r, int slot) { return RowSlots(r) == 1 ? 0 : slot % 4; }
// The default of a row's slot, and its control's reset value.
constexpr float SlotDefault(const PatchParam& r, int slot) {
  return r.Default[r.Staged ? slot / 4 : SlotLane(r, slot)];
}
constexpr float SlotReset(const PatchParam& r, int slot) {
  return r.OwnReset ? r.Reset : SlotDefault(r, slot);
}
// A slider's row: a value kind with a range. Its field is clamped on load into its extended
// range, or its normal one where it has none.
constexpr bool IsSlider(const PatchParam& r) {
  return (r.Kind == FieldKind::Single || r.Kind == FieldKind::Integer) && !r.Normal[0].Empty();
}

#define GRUMLET_FIELD(f) offsetof(XPatchParams, f)
#define GRUMLET_MOD(f) offsetof(XPatchWork, f)

// The table, in file order: the sections in the order they are written, the keys of a section in
// the order they are written (for the envelope sections: the stage keys for stage 0, then for
// stage 1, ..., then the others).
constexpr auto BuildPatchParamTable() {
  using enum ParamBlock;
  using enum FieldKind;
  const auto row = [](const char* key, ParamBlock block, FieldKind kind, std::size_t offset) {
    return PatchParam{key, block, kind, static_cast<uint32_t>(offset)};
  };
  const auto stageRow = [](const char* key, FieldKind kind, std::size_t offset) {
    PatchParam r{key, ParamBlock::Env, kind, static_cast<uint32_t>(offset)};
    r.Staged = true;
    return r;
  };
  constexpr ParamRange Unit{0, 1}, Bipolar{-1, 1}, Wide{-8, 8}, Frequency{0, TopFrequency};
  return std::array{
      // Oscillators: "SubOsc.1" .. "SubOsc.4"
      row("SubOscSemitone", SubOsc, Single, GRUMLET_FIELD(SubOscSemitone))
          .Slider({-48, 48}, {-120, 120})
          .Modulated(1, GRUMLET_MOD(SubOscPitchMod)),
      row("SubOscDetune", SubOsc, Single, GRUMLET_FIELD(SubOscDetune))
          .InitLanes(0.024f, -0.018f, 0, 0)
          .ResetTo(0)
          .Slider(Bipolar),
      row("SubOscFixedFreq", SubOsc, Single, GRUMLET_FIELD(SubOscFixedFreq))
          .Slider(Frequency)
          .Law(CurveExp(1)),
      row("SubOscRange", SubOsc, Single, GRUMLET_FIELD(SubOscRange))
          .ResetTo(static_cast<float>(TopFrequency))
          .Slider(Frequency, Frequency)
          .Law(CurveExp(1)),
      row("SubOscCenter", SubOsc, Single, GRUMLET_FIELD(SubOscCenter)).Init(60).Slider({0, 127}),
      row("SubOscTracking", SubOsc, Single, GRUMLET_FIELD(SubOscTracking)).Init(1).ResetTo(0).Slider(Bipolar),
      row("SubOscSuperSaws", SubOsc, Integer, GRUMLET_FIELD(SubOscSuperSaws))
          .InitLanes(8, 8, 4, 4)
          .ResetTo(1)
          .Slider({1, 16}),
      row("SubOscSuperTune", SubOsc, Single, GRUMLET_FIELD(SubOscSuperTune))
          .InitLanes(0.8f, 0.82f, 0.25f, 0.25f)
          .ResetTo(0)
          .Slider(Unit, {0, 8}),
      row("SubOscSuperType", SubOsc, Index, GRUMLET_FIELD(SubOscSuperType))
          .Init(3)
          .Top(SuperDetuneRows - 1)
          .Shown(),
      row("SubOscStartPhase", SubOsc, Mask, GRUMLET_FIELD(SubOscStartPhase)).Init(1).Shown(),
      row("SubOscPW", SubOsc, Single, GRUMLET_FIELD(SubOscPW))
          .Init(1)
          .ResetTo(0)
          .Slider(Bipolar)
          .Modulated(49, GRUMLET_MOD(SubOscPWMod)),
      row("SubOscLevel", SubOsc, Single, GRUMLET_FIELD(SubOscLevel))
          .Init(0.25f)
          .Slider(Unit, Wide)
          .Modulated(5, GRUMLET_MOD(SubOscLevelMod)),
      row("SubOscSawShape", SubOsc, Single, GRUMLET_FIELD(SubOscSawShape))
          .ResetTo(0.993f)
          .Slider({0, 0.999}, Unit)
          .Law(CurveLog(10))
          .Modulated(61, GRUMLET_MOD(SubOscSawShapeMod)),
      row("SubOscSawSigma1", SubOsc, Single, GRUMLET_FIELD(SubOscSawSigma1))
          .Init(1)
          .Slider(Bipolar, Wide)
          .Modulated(65, GRUMLET_MOD(SubOscSawSigma1Mod)),
      row("SubOscSawSigma2", SubOsc, Single, GRUMLET_FIELD(SubOscSawSigma2))
          .Slider(Bipolar, Wide)
          .Modulated(69, GRUMLET_MOD(SubOscSawSigma2Mod)),
      row("SubOscMix", SubOsc, Single, GRUMLET_FIELD(SubOscMix))
          .InitLanes(-1, 1, -1, 1)
          .ResetTo(0)
          .Slider(Bipolar)
          .Modulated(9, GRUMLET_MOD(SubOscMixMod)),

      // Noise: "Noise.1" .. "Noise.4"
      row("NoiseMix", Noise, Single, GRUMLET_FIELD(NoiseMix))
          .Slider(Unit, Wide)
          .Modulated(37, GRUMLET_MOD(NoiseMixMod)),

      // Filters: "Filter.1" .. "Filter.4". Poles 0..3 at 0 and pole 4 at 1 is the four-pole
      // low-pass of filter type 0.
      row("FilterType", Filter, Word, GRUMLET_FIELD(FilterType)).Shown(),
      row("FilterCutoff", Filter, Single, GRUMLET_FIELD(FilterCutoff))
          .Init(Note127Hz)
          .ResetTo(0)
          .Slider(Frequency)
          .Law(CurveExp(5))
          .Modulated(13, GRUMLET_MOD(FilterCutoffMod)),
      row("FilterVelocity", Filter, Single, GRUMLET_FIELD(FilterVelocity)).Slider(Bipolar, Wide),
      row("FilterRange", Filter, Single, GRUMLET_FIELD(FilterRange))
          .Init(Note127Hz)
          .Slider(Frequency, Frequency)
          .Law(CurveExp(1)),
      row("FilterCenter", Filter, Single, GRUMLET_FIELD(FilterCenter)).Init(60).Slider({0, 127}),
      row("FilterTracking", Filter, Single, GRUMLET_FIELD(FilterTracking)).Slider(Bipolar),
      row("FilterReso", Filter, Single, GRUMLET_FIELD(FilterReso))
          .Slider(Unit)
          .Modulated(17, GRUMLET_MOD(FilterResoMod)),
      row("FilterGain", Filter, Single, GRUMLET_FIELD(FilterGain))
          .Init(1)
          .Slider(Unit, Wide)
          .Modulated(21, GRUMLET_MOD(FilterGainMod)),
      row("FilterQompensate", Filter, Single, GRUMLET_FIELD(FilterQompensate))
          .Slider(Unit)
          .Law(CurveExp(10))
          .Modulated(25, GRUMLET_MOD(FilterQompensateMod)),
      // Drive has no editor control: a saved patch always reloads with the default drive.
      row("FilterFeedback", Filter, ReadOnly, GRUMLET_FIELD(FilterFeedback)).Init(1.2f),
      row("FilterPostFeed", Filter, Mask, GRUMLET_FIELD(FilterPostFeed)).Shown(),
      row("FilterDeclick", Filter, Mask, GRUMLET_FIELD(FilterDeclick)).Shown(),
      row("FilterPole0", Filter, Single, GRUMLET_FIELD(FilterPole0)),
      row("FilterPole1", Filter, Single, GRUMLET_FIELD(FilterPole1)),
      row("FilterPole2", Filter, Single, GRUMLET_FIELD(FilterPole2)),
      row("FilterPole3", Filter, Single, GRUMLET_FIELD(FilterPole3)),
      row("FilterPole4", Filter, Single, GRUMLET_FIELD(FilterPole4)).Init(1),
      row("FilterPole1Init", Filter, Single, GRUMLET_FIELD(FilterPole1Init))
          .Init(1)
          .ResetTo(0)
          .Slider(Bipolar, Wide),
      row("FilterLevel", Filter, Single, GRUMLET_FIELD(FilterLevel))
          .InitLanes(1, 1, 0, 0)
          .ResetTo(1)
          .Slider(Unit, Wide)
          .Modulated(29, GRUMLET_MOD(FilterLevelMod)),
      row("FilterPan", Filter, Single, GRUMLET_FIELD(FilterPan))
          .InitLanes(-1, 1, 0, 0)
          .ResetTo(0)
          .Slider(Bipolar)
          .Modulated(33, GRUMLET_MOD(FilterPanMod)),

      // LFOs: "LFO.1" .. "LFO.4"
      row("LfoShape", Lfo, Index, GRUMLET_FIELD(LfoShape)).Top(LfoShapeCount - 1).Shown(),
      row("LfoRate", Lfo, Single, GRUMLET_FIELD(LfoRate))
          .Init(0.1f)
          .Slider({0, 10}, {0, 1000})
          .Law(CurveExp(3))
          .Modulated(41, GRUMLET_MOD(LfoRateMod)),
      row("LfoStartPhase", Lfo, Mask, GRUMLET_FIELD(LfoStartPhase)).Shown(),
      row("LfoLevel", Lfo, Single, GRUMLET_FIELD(LfoLevel)).Init(1).Slider(Unit, Wide),
      row("LfoRandom", Lfo, Single, GRUMLET_FIELD(LfoRandom)).Slider(Unit),
      row("LfoOffset", Lfo, Single, GRUMLET_FIELD(LfoOffset)).Slider(Bipolar, Wide),
      row("LfoSmooth", Lfo, Single, GRUMLET_FIELD(LfoSmooth)).Slider(Unit).Law(CurveLog(5)),
      row("LfoFadeIn", Lfo, Single, GRUMLET_FIELD(LfoFadeIn)).Slider({0, 10}, {0, 100}),
      row("LfoClocked", Lfo, Mask, GRUMLET_FIELD(LfoClocked)).Shown(),
      // A mask of the 13-bit index. Its slider's range and reset value count the steps the mask
      // clears (its page's handlers turn one into the other), so they bound no stored word.
      row("LfoQuantize", Lfo, Word, GRUMLET_FIELD(LfoQuantize)).Init(8191).ResetTo(0).Slider({0, 8191}),
      row("VoiceLfo", Lfo, Mask, GRUMLET_FIELD(VoiceLfo)).Init(1).Shown(),

      // Envelopes: "Env.1" .. "Env.4"; envelope 4 shapes the amplitude, its levels from 0.
      stageRow("EnvTime", Single, GRUMLET_FIELD(EnvTime))
          .InitStages({0.001f, 0, 0, 0, 0, 0})
          .Slider({0, 10}, {0, 1000})
          .Law(CurveExp(7))
          .Modulated(45, GRUMLET_MOD(EnvRateMod)),
      stageRow("EnvLevel", Single, GRUMLET_FIELD(EnvLevel))
          .InitStages({1, 1, 1, 0, 0, 0})
          .ResetTo(0)
          .Slider(Bipolar, Wide)
          .LaneRange(3, Unit),
      stageRow("EnvCurve", Index, GRUMLET_FIELD(EnvCurve)).Init(5).Top(EnvCurveCount - 1).Shown(),
      // In file units until PreparePatch.
      stageRow("EnvStep", Step, GRUMLET_FIELD(EnvStep)).InitStages({1, 1, 0, 1, 1, 0}).Shown(),
      row("EnvRetrigger", Env, Mask, GRUMLET_FIELD(EnvRetrigger)).Shown(),
      row("EnvDeclick", Env, Mask, GRUMLET_FIELD(EnvDeclick)).Shown(),

      // Envelope amounts: "EnvMod.1" .. "EnvMod.4"
      row("SubOscModAmount", EnvMod, Single, GRUMLET_FIELD(SubOscModAmount)).Slider(Bipolar, Wide),
      row("FilterModAmount", EnvMod, Single, GRUMLET_FIELD(FilterModAmount)).Slider(Bipolar, Wide),

      // Matrices: "ModMatrix.1" .. "ModMatrix.16", "MidiModMatrix.1" .. "MidiModMatrix.16"
      row("ModSource", ModMatrix, Source, GRUMLET_FIELD(ModSource)).Shown(),
      row("ModDest", ModMatrix, Dest, GRUMLET_FIELD(ModDest)).Shown(),
      row("ModAmount", ModMatrix, Single, GRUMLET_FIELD(ModAmount)).Slider(Bipolar, Wide),
      row("MidiModSource", MidiModMatrix, Source, GRUMLET_FIELD(MidiModSource)).Shown(),
      row("MidiModDest", MidiModMatrix, Dest, GRUMLET_FIELD(MidiModDest)).Shown(),
      row("MidiModAmount", MidiModMatrix, Single, GRUMLET_FIELD(MidiModAmount)).Slider(Bipolar, Wide),

      // Voice: "Voice" ("ControlRate" is written before these and never read)
      row("Oversample", Voice, Word, GRUMLET_FIELD(Oversample)).Shown(),
      row("Volume", Voice, Single, GRUMLET_FIELD(Volume))
          .Init(0.5f)
          .Slider(Unit, Wide)
          .Modulated(74, GRUMLET_MOD(VolumeMod)),
      row("VolumeModSource", Voice, Source, GRUMLET_FIELD(VolumeModSource))
          .Init(8)
          .Shown(),  // "Env4 [AmpEG]"
      row("VolumeModAmount", Voice, Single, GRUMLET_FIELD(VolumeModAmount))
          .Init(1)
          .ResetTo(0)
          .Slider(Bipolar, Wide),
      row("VolumeVelocity", Voice, Single, GRUMLET_FIELD(VolumeVelocity)).Slider(Bipolar, Wide),
      row("Declicker", Voice, Word, GRUMLET_FIELD(Declicker)).Shown(),
      row("PlayNote", Voice, Integer, GRUMLET_FIELD(PlayNote)).Init(-1).Slider({-1, 127}),
      row("Randomizator", Voice, Single, GRUMLET_FIELD(Randomizator))
          .Init(1)
          .ResetTo(0)
          .RandomizerOnly()
          .Slider(Bipolar),

      // Delays: "Delay", the first delay's keys then the second's. Both wet levels 0: the effect
      // is off. Each delay's clock switch is stored once and drives both of its lines. The
      // sliders reset the first delay to an echo (wet 0.5, feedback 0.5) and the second to
      // silence, the input, width and mix of both to 0.
      row("DelayWet", Delay, Single, GRUMLET_FIELD(DelayWet)).ResetTo(0.5f).Slider(Unit, Wide),
      row("DelayDry", Delay, Single, GRUMLET_FIELD(DelayDry)).Init(1).Slider(Unit, Wide),
      row("DelayTimeL", Delay, Single, GRUMLET_FIELD(DelayTimeL)).Init(0.25f).Slider(Unit, Unit),
      row("DelayTimeR", Delay, Single, GRUMLET_FIELD(DelayTimeR)).Init(0.25f).Slider(Unit, Unit),
      row("DelayFeedbackL", Delay, Single, GRUMLET_FIELD(DelayFeedbackL)).ResetTo(0.5f).Slider({0, 0.99}),
      row("DelayFeedbackR", Delay, Single, GRUMLET_FIELD(DelayFeedbackR)).ResetTo(0.5f).Slider({0, 0.99}),
      row("DelayDamp", Delay, Single, GRUMLET_FIELD(DelayDamp)).Slider(Unit),
      row("DelayStereoWidth", Delay, Single, GRUMLET_FIELD(DelayStereoWidth)).Init(1).ResetTo(0).Slider(Unit),
      row("DelayInput", Delay, Single, GRUMLET_FIELD(DelayInput)).Init(1).ResetTo(0).Slider(Unit, Wide),
      row("DelayMix", Delay, Single, GRUMLET_FIELD(DelayMix)).Init(1).ResetTo(0).Slider(Unit, Wide),
      row("DelayRouting", Delay, Single, GRUMLET_FIELD(DelayRouting)).Shown(),
      row("DelayClocked", Delay, Mask, GRUMLET_FIELD(DelayClocked)).Pair().Shown(),
      row("AuxDelayWet", AuxDelay, Single, GRUMLET_FIELD(AuxDelayWet)).ResetTo(0.5f).Slider(Unit, Wide),
      row("AuxDelayDry", AuxDelay, Single, GRUMLET_FIELD(AuxDelayDry)).Slider(Unit, Wide),
      row("AuxDelayTimeL", AuxDelay, Single, GRUMLET_FIELD(AuxDelayTimeL)).Init(0.25f).Slider(Unit, Unit),
      row("AuxDelayTimeR", AuxDelay, Single, GRUMLET_FIELD(AuxDelayTimeR)).Init(0.25f).Slider(Unit, Unit),
      row("AuxDelayFeedbackL", AuxDelay, Single, GRUMLET_FIELD(AuxDelayFeedbackL)).Slider({0, 0.99}),
      row("AuxDelayFeedbackR", AuxDelay, Single, GRUMLET_FIELD(AuxDelayFeedbackR)).Slider({0, 0.99}),
      row("AuxDelayDamp", AuxDelay, Single, GRUMLET_FIELD(AuxDelayDamp)).Slider(Unit),
      row("AuxDelayStereoWidth", AuxDelay, Single, GRUMLET_FIELD(AuxDelayStereoWidth))
          .Init(1)
          .ResetTo(0)
          .Slider(Unit),
      row("AuxDelayInput", AuxDelay, Single, GRUMLET_FIELD(AuxDelayInput))
          .Init(1)
          .ResetTo(0)
          .Slider(Unit, Wide),
      row("AuxDelayMix", AuxDelay, Single, GRUMLET_FIELD(AuxDelayMix)).Init(1).ResetTo(0).Slider(Unit, Wide),
      row("AuxDelayClocked", AuxDelay, Mask, GRUMLET_FIELD(DelayClocked) + 2 * sizeof(float)).Pair().Shown(),
  };
}

#undef GRUMLET_MOD
#undef GRUMLET_FIELD

inline constexpr auto PatchParamTable = BuildPatchParamTable();

// The table as a span.
constexpr std::span<const PatchParam> PatchParams() { return PatchParamTable; }

// The row that holds the field at byte position Offset of XPatchParams, and the slot of that
// field within the row; null when no row holds it.
const PatchParam* FindPatchParam(uint32_t Offset, int* Slot = nullptr);

// How many host parameters the rows' controls make: one per stored slot of a row shown on a page.
constexpr int PatchParamControls() {
  int n = 0;
  for (const PatchParam& r : PatchParamTable)
    if (r.Control == ParamControl::Host) n += r.Width > 1 ? 1 : StoredSlots(r);
  return n;
}

}  // namespace grumlet::patch
