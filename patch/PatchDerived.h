// PatchDerived: one formula for each engine value that follows from patch fields alone. The
// patch's derived-values pass (CalculatePatch) and the editor's value-change handlers both call
// these, so a value reached by automation plays bit for bit as the same value loaded from a file.
// Every lookup clamps its index: an index never leaves its table, even for a value that did not
// pass through SanitizePatch.
#pragma once

#include <cstdint>

#include "engine/DspUnit.h"

namespace grumlet::patch {

using namespace grumlet::engine;

// SubOscFixedOsc, SubOscFixedRange, FilterFixedRange: a lane mask, set when the value is 0.
uint32_t ZeroMaskOf(float value);

// SubOscBasePitch from SubOscCenter: PitchTable at the centre truncated toward zero; NaN and
// centres outside the table take the nearest end.
float BasePitchOf(float centre);

// SubOscSuperDetune[k] for super type `type`.
float SuperDetuneOf(uint32_t type, int k);
// SubOscPartial[k] for a lane with `saws` super saws: the lane mask kept in a Single lane.
float PartialMaskOf(int k, int32_t saws);
// SubOscMaxSuperSaws: 16 x the largest count of the four lanes, the count held to 0..MaxPartials.
int32_t MaxSuperSawsOf(const QInteger& saws);

// The host rate the patch's rates follow: a rate that is not finite or not in 1..1,000,000 Hz
// reads as 44100.
float PlayableRate(float sampleRate);
// ControlDelta1 (and ControlDeltaMod / 1000): the seconds of one control step, ControlRate + 1
// samples at the rate (brought into range by PlayableRate).
double ControlPeriodOf(uint32_t controlRate, float sampleRate);

// LfoTable from LfoShape.
uint32_t LfoTableOf(uint32_t shape);
// LfoTime from LfoClocked and LfoRate: the rate itself, or its inverse when clocked; a time that
// would overflow the phase step (a clocked rate near 0) is 0.
float LfoTimeOf(uint32_t clocked, float rate);

// EnvCurves[stage] from EnvCurve[stage].
uint32_t EnvCurveOf(uint32_t curve);
// EnvRate[stage] from EnvTime[stage]: 0.1 ms is the shortest stage; the last stage and negative
// times have no rate.
float EnvRateOf(int stage, float time);

// Whether a matrix row routes anywhere: one of its four destinations is not 0.
bool ModRowOn(const QInteger& dests);
// ModMatrixCount / MidiModMatrixCount from a matrix's slot switches (ModSlots of them, the row's
// switch on its first slot): 4 x the last row switched on. Row 0 never counts: the matrix step
// always visits it.
int32_t ModMatrixCountOf(const bool* slotOn);

// The pole weights FilterPole0..4 that a filter type selects, and the FilterPole1Init that goes
// with it. Any type beyond the list bypasses.
struct FilterPoles {
  float Pole[5];
  float Pole1Init;
};
FilterPoles FilterPolesOf(uint32_t type);

}  // namespace grumlet::patch
