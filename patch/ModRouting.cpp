// ModRouting: source and destination numbers to voice-record references.
#include "patch/ModRouting.h"

#include <type_traits>

#include "engine/DspTables.h"

namespace grumlet::patch {

using namespace grumlet::engine;

namespace {

static_assert(std::is_standard_layout_v<XPatchWork>, "offsets into the voice record need a fixed layout");

constexpr int32_t LaneOf(std::size_t field, int lane) {
  return int32_t(field) + lane * int32_t(sizeof(float));
}

constexpr std::array<int32_t, ModSourceCount> BuildSourceOffsets() {
  std::array<int32_t, ModSourceCount> t{};
  for (int n = 0; n < 4; ++n) {
    t[1 + n] = LaneOf(offsetof(XPatchWork, LfoOutput), n);
    t[5 + n] = LaneOf(offsetof(XPatchWork, EnvOutput), n);
    t[9 + n] = LaneOf(offsetof(XPatchWork, LfoOutputMW), n);
    t[13 + n] = LaneOf(offsetof(XPatchWork, LfoOutputPressure), n);
    t[17 + n] = LaneOf(offsetof(XPatchWork, EnvOutputMW), n);
    t[21 + n] = LaneOf(offsetof(XPatchWork, EnvOutputPressure), n);
  }
  t[25] = int32_t(offsetof(XPatchWork, KeyFollow));
  t[26] = int32_t(offsetof(XPatchWork, KeyTrack));
  t[27] = int32_t(offsetof(XPatchWork, PitchFollow));
  t[28] = 0;  // reserved
  t[29] = int32_t(offsetof(XPatchWork, Velocity));
  t[30] = int32_t(offsetof(XPatchWork, ReleaseVel));
  // "ModMatrix1".."ModMatrix16": what main-matrix slot 0..15 last added (slot 4g+n is lane n of
  // group g, and the groups lie back to back).
  for (int s = 0; s < ModSlots; ++s) t[31 + s] = LaneOf(offsetof(XPatchWork, ModValue), s);
  t[47] = ModSourceConstantEntry;
  return t;
}

constexpr std::array<int32_t, ModDestCount> BuildDestOffsets() {
  std::array<int32_t, ModDestCount> t{};
  // The parameters' destinations, one per lane of the row (53..60 are reserved and stay 0;
  // ModDestNumbersDistinct holds that no two rows share a number).
  for (const PatchParam& r : PatchParamTable) {
    if (r.Dest == 0) continue;
    for (int n = 0; n < (RowSlots(r) == 1 ? 1 : 4); ++n) t[std::size_t(r.Dest + n)] = LaneOf(r.DestField, n);
  }
  t[ModDestPitch] = int32_t(offsetof(XPatchWork, PitchMod));
  t[ModDestVoidNumber] = int32_t(offsetof(XPatchWork, Void));
  return t;
}

// The matrices only read through source references; the two engine cells are never written.
inline float* ConstantCell() { return const_cast<float*>(&ModConstantValue); }
inline float* NoneCell() { return const_cast<float*>(&ModNoneValue); }

inline float* FieldAt(XPatchWork& Work, int32_t Offset) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(&Work) + Offset);
}

}  // namespace

constinit const std::array<int32_t, ModSourceCount> ModSourceOffsets = BuildSourceOffsets();
constinit const std::array<int32_t, ModDestCount> ModDestOffsets = BuildDestOffsets();

// Every named field is a float of the voice's own part of the record, so no offset can point
// past it or into the group rows the record may hold for its neighbours.
static_assert([] {
  for (int32_t e : BuildSourceOffsets()) {
    if (e == ModSourceConstantEntry) continue;
    if (e < 0 || std::size_t(e) + sizeof(float) > VoiceOwnBytes) return false;
  }
  for (int32_t e : BuildDestOffsets()) {
    if (e < 0 || std::size_t(e) + sizeof(float) > VoiceOwnBytes) return false;
  }
  return true;
}());

float* GetModSourcePtr(XPatchWork& Work, int32_t Source) {
  if (Source == ModSourceConstant) return ConstantCell();
  if (Source == 0 || Source >= ModSourceCount) return NoneCell();
  if (Source < 0) {
    // Below -130 no controller value is named (only a hand-edited file can hold one).
    if (Source < -ModControllerSources || !Work.Patch) return NoneCell();
    return &Work.Patch->ControlValue[-Source - 1];
  }
  const int32_t e = ModSourceOffsets[std::size_t(Source)];
  if (e == ModSourceConstantEntry) return ConstantCell();
  if (e == 0) return NoneCell();
  return FieldAt(Work, e);
}

float* GetModDestPtr(XPatchWork& Work, int32_t Dest) {
  if (Dest == ModDestVoid || Dest <= 0 || Dest >= ModDestCount) return &Work.Void;
  const int32_t e = ModDestOffsets[std::size_t(Dest)];
  if (e == 0) return &Work.Void;
  return FieldAt(Work, e);
}

void UnapplyMod(float* Dest, float* Applied) {
  if (!Dest || !Applied) return;
  *Dest -= *Applied;
  *Applied = 0.0f;
}

void RouteModDest(XPatchWork& Work, bool Midi, int Group, int Lane, int32_t Dest) {
  const int s = 4 * Group + Lane;
  float*& dest = Midi ? Work.MidiModDestPtr[s] : Work.ModDestPtr[s];
  UnapplyMod(dest, &(Midi ? Work.MidiModValue : Work.ModValue)[Group][Lane]);
  dest = GetModDestPtr(Work, Dest);
}

void RouteModulation(XPatchWork& Work) {
  const XPatch& P = *Work.Patch;
  for (int lane = 0; lane < 4; ++lane) {
    for (int g = 0; g < ModGroups; ++g) {
      Work.ModSourcePtr[4 * g + lane] = GetModSourcePtr(Work, P.ModSource[g][lane]);
      RouteModDest(Work, false, g, lane, P.ModDest[g][lane]);
    }
    for (int g = 0; g < ModGroups; ++g) {
      Work.MidiModSourcePtr[4 * g + lane] = GetModSourcePtr(Work, P.MidiModSource[g][lane]);
      RouteModDest(Work, true, g, lane, P.MidiModDest[g][lane]);
    }
  }
  Work.VolumeSourcePtr = GetModSourcePtr(Work, P.VolumeModSource);
}

}  // namespace grumlet::patch
