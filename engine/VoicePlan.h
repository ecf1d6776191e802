// VoicePlan: which busy voices of the render loop's list share a register in the oscillator and
// filter steps. The plug-in allocates its voices as one array grouped by GroupVoiceSlots; busy
// neighbours then read and write their rows in their XVoiceLanes in one piece: at sixteen lanes
// the four voices of a group when all four are busy, at eight lanes (and at sixteen for a group
// not all busy) each pair of busy neighbours in slots 0 and 1 or 2 and 3. The other voices go
// in fours, pairs or alone as they come in the list. A free voice is never stepped. Made again
// when the list changes.
#pragma once

#include "engine/DspUnit.h"

struct TVoicePlan {
  XPatchWork* grouped = nullptr;  // the array: a voice's index is its distance from here
  int count = 0;                  // the list it was made for
  XPatchWork* list[MaxVoices];
  int lanes = 0;  // the width it was made for
  int quads = 0, pairs = 0, rest = 0;
  TPackedGroup<4> quad[MaxVoices / 4];
  TPackedGroup<2> pair[MaxVoices / 2];
  XPatchWork* voices[MaxVoices];  // the rest, in the list's order
  // Voice indices: of each quad's and pair's first slot, of the rest, of the list.
  int quadAt[MaxVoices / 4], pairAt[MaxVoices / 2], restAt[MaxVoices], listAt[MaxVoices];
};

// The plan for the list voices[0 .. count) (distinct voices of grouped, all of one patch) at the
// width in use.
void PlanVoiceSteps(TVoicePlan& plan, XPatchWork* grouped, XPatchWork* const* voices, int count);

// Whether the plan was made for this list.
inline bool PlanIsFor(const TVoicePlan& plan, XPatchWork* const* voices, int count) {
  if (count != plan.count) return false;
  for (int n = 0; n < count; ++n) {
    if (voices[n] != plan.list[n]) return false;
  }
  return true;
}
