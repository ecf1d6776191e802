// ParamTable: looking rows up by field, and the checks the table must pass at compile time.
#include "patch/ParamTable.h"

namespace grumlet::patch {

using namespace grumlet::engine;

namespace {

// Every row's slots lie inside the record, and no two rows share a slot.
constexpr bool RowsInsideAndApart() {
  for (const PatchParam& a : PatchParamTable) {
    if (a.Offset % 4 != 0 || a.Offset + 4 * RowSlots(a) > sizeof(XPatchParams)) return false;
    for (const PatchParam& b : PatchParamTable) {
      if (&a == &b) continue;
      if (a.Offset < b.Offset + 4 * RowSlots(b) && b.Offset < a.Offset + 4 * RowSlots(a)) return false;
    }
  }
  return true;
}
static_assert(RowsInsideAndApart(), "a row leaves the patch record or overlaps another");

// A destination names a float of the voice's own part of the record, one per lane of its row.
constexpr bool DestsInsideTheVoice() {
  for (const PatchParam& r : PatchParamTable) {
    if (r.Dest == 0) continue;
    if (r.Dest < 0 || r.DestField + 4 * (RowSlots(r) == 1 ? 1 : 4) > VoiceOwnBytes) return false;
  }
  return true;
}
static_assert(DestsInsideTheVoice(), "a destination leaves the voice record");

}  // namespace

const PatchParam* FindPatchParam(uint32_t Offset, int* Slot) {
  for (const PatchParam& r : PatchParamTable) {
    if (Offset < r.Offset || Offset >= r.Offset + 4u * uint32_t(RowSlots(r)) || (Offset - r.Offset) % 4 != 0)
      continue;
    if (Slot) *Slot = int(Offset - r.Offset) / 4;
    return &r;
  }
  return nullptr;
}

}  // namespace grumlet::patch
