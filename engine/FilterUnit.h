// FilterUnit: the oscillator mix, noise, drive and the four ladder filters of a voice, with their
// pole mixes, levels and pans summed into the voice's stereo pair.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

// Control step: the prewarped cutoff coefficient FilterTan from cutoff, tracking and modulation,
// and the one-pole coefficients FilterG, FilterG1, FilterGG and FilterGG's powers that follow
// from it.
void FilterCalculate(XPatchWork& w);
// FilterCalculate of two voices (in one eight-lane register where eight lanes or more are in
// use, the same bits).
void FilterCalculatePair(XPatchWork& a, XPatchWork& b);
// Note start: key-tracking factor of the four filters from Note.
void FilterKeyTrack(XPatchWork& w);
// Hard note start: stage 1 state from FilterPole1Init, the other stages cleared.
void FilterStart(XPatchWork& w);
// Note start keeping the states of filters whose declick mask is set.
void FilterStartDeclick(XPatchWork& w);
// Oscillator mix, noise, the four filters and their pans: the stereo pair as [L, R, L, R].
V4 FilterProcess(XPatchWork& w);
// FilterProcess of two voices at once (their work interleaved): ya and yb as each alone gives.
void FilterProcess2(XPatchWork& a, XPatchWork& b, V4& ya, V4& yb);
// FilterProcess of four voices at once: y[n] for voices[n].
void FilterProcess4(XPatchWork* const* voices, V4* y);
// FilterProcess of eight voices at once: y[n] for voices[n].
void FilterProcess8(XPatchWork* const* voices, V4* y);
// Editor's voice update after the key tracking changed: FilterKeyTrack for this voice.
void FilterUpdateVoice(XPatchWork* voice);
// Clears the states of a filter whose ladder or compensation state is no longer finite.
void FilterResetNonFinite(XPatchWork& w);

// Bound of the filter input: far above any sound, so that the ladder's states stay finite
// whatever gains a damaged patch holds.
constexpr float FilterInputLimit = 1e6f;
// Upper bound of the resonance compensation coefficient; at 2 and above its low-pass diverges.
constexpr float FilterQompLimit = 1.9f;
// Upper bound of the ladder feedback gain k = resonance x 40/9 (so resonance 90). The ladder
// self-oscillates once drive x k reaches about 4 (resonance 0.9 at drive 1); the bound only keeps
// the numbers finite far beyond that.
constexpr float FilterKLimit = 400.0f;

}  // namespace grumlet::engine
