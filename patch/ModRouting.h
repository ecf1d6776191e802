// ModRouting: the numbering of modulation sources and destinations and their resolution into
// references of a voice record. The engine never looks a number up while it renders: every voice
// holds, per slot, a reference to the source value and one to the destination accumulator,
// resolved at voice set-up and whenever a slot is re-routed.
//
// Sources: 0 none, 1..46 voice values, 47 and 65535 the constant 1.0, -1..-128 controllers
// 0..127, -129 pitch bend, -130 channel pressure; anything else reads a cell holding 0.0.
// Destinations: 0 none, 1..74 voice accumulators (53..60 reserved), 75 and 65535 the voice's Void
// sink; anything else is the Void sink too.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/DspUnit.h"
#include "patch/ParamTable.h"

namespace grumlet::patch {

using namespace grumlet::engine;

constexpr int32_t ModSourceConstant = 65535;         // "Constant" in the editor
constexpr int32_t ModDestVoid = 65535;               // "Void" in the editor
constexpr int ModSourceCount = 48;                   // 0..47
constexpr int ModControllerSources = ControlValues;  // -1..-130
// The destinations that belong to no patch parameter: the voice's pitch and the Void sink (its
// number as patch files store it). The others are the parameter table's.
constexpr int ModDestPitch = 73;
constexpr int ModDestVoidNumber = 75;

// 0 .. the highest number in use.
constexpr int ModDestEnd() {
  int end = ModDestVoidNumber + 1;
  for (const PatchParam& r : PatchParamTable) {
    const int last = r.Dest + (RowSlots(r) == 1 ? 1 : 4);
    if (r.Dest != 0 && last > end) end = last;
  }
  return end;
}
constexpr int ModDestCount = ModDestEnd();

// The numbers 53..60: no destination, kept free as patch files know them.
constexpr int ModDestReservedFirst = 53;
constexpr int ModDestReservedLast = 60;

// Each row's destination numbers (one per lane, or one for a single-slot row) are its own: no
// other row's, not the pitch's or the Void's, not reserved, and not past the table of offsets.
// The offset table is built from the rows in order, so a shared number would silently take the
// last row's field.
constexpr bool ModDestNumbersDistinct(std::span<const PatchParam> rows = PatchParams()) {
  std::array<bool, ModDestCount> used{};
  used[0] = used[ModDestPitch] = used[ModDestVoidNumber] = true;
  for (int n = ModDestReservedFirst; n <= ModDestReservedLast; ++n) used[std::size_t(n)] = true;
  for (const PatchParam& r : rows) {
    if (r.Dest == 0) continue;
    for (int n = r.Dest; n < r.Dest + (RowSlots(r) == 1 ? 1 : 4); ++n) {
      if (n < 0 || n >= ModDestCount || used[std::size_t(n)]) return false;
      used[std::size_t(n)] = true;
    }
  }
  return true;
}
static_assert(ModDestNumbersDistinct(), "a destination number is used twice, or is 73, 75 or 53..60");

// Position (byte offset) of the field each number names within a voice record, 0 where the
// number names none. Source 47, the constant, is no voice field: its entry holds
// ModSourceConstantEntry and GetModSourcePtr answers the constant cell for it.
constexpr int32_t ModSourceConstantEntry = -1;
extern const std::array<int32_t, ModSourceCount> ModSourceOffsets;
// Both tables are laid out at compile time from the voice record and checked there (every
// offset names a float inside the record), so start-up has nothing to build for them.
extern const std::array<int32_t, ModDestCount> ModDestOffsets;

// The value a source number names: a field of this voice, a controller value of its patch, the
// constant 1.0, or the 0.0 cell. Never null. The constant and zero cells are read-only: the
// matrices only read through source references.
float* GetModSourcePtr(XPatchWork& Work, int32_t Source);
// The accumulator a destination number names, always inside Work (its Void for no destination).
float* GetModDestPtr(XPatchWork& Work, int32_t Dest);
// Takes back what a slot has added: Dest -= Applied, then Applied := 0. Null does nothing.
void UnapplyMod(float* Dest, float* Applied);
// Re-routes slot 4 x Group + Lane of the main matrix (Midi: of the MIDI matrix) to destination
// Dest: what the slot last added to its old destination is taken back first.
void RouteModDest(XPatchWork& Work, bool Midi, int Group, int Lane, int32_t Dest);
// Resolves every slot of both matrices and the amplitude source of the voice from its patch,
// first taking each slot's contribution out of its old destination.
void RouteModulation(XPatchWork& Work);

}  // namespace grumlet::patch
