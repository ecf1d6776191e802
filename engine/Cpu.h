// Cpu: which register width the engine's per-sample oscillator and filter steps use. Four lanes
// (SSE3, one voice to a register) run everywhere; eight (AVX2, two voices) and sixteen (AVX-512,
// four voices) where the processor has them. Every width gives the same bits, so the choice is
// only a matter of speed: the widest the processor has, unless GRUMLET_LANES=4|8|16 asks for a
// narrower one at start-up (for tests and measurements).
#pragma once

#include <string>

namespace grumlet::engine {

// The widest width this processor runs: 16, 8 or 4.
int WidestLanes();
// Whether this processor runs the given width.
bool LanesAvailable(int width);
// The width in use: from GRUMLET_LANES, read once at start-up, else the widest.
int LanesInUse();
// Makes the steps use the given width (tests); a width the processor lacks gives the widest it
// has. Returns the width now in use.
int ChooseLanes(int width);

// The width a GRUMLET_LANES setting asks for on a processor whose widest width is widest: no
// setting gives widest; a width the processor lacks or a text that names no width gives widest
// too, and note then says why (for stderr).
int LanesFromSetting(const char* setting, int widest, std::string& note);

}  // namespace grumlet::engine
