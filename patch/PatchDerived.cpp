// PatchDerived: the per-field formulas of the derived engine values.
#include "patch/PatchDerived.h"

#include <bit>
#include <cmath>

#include "engine/DspTables.h"

namespace grumlet::patch {

using namespace grumlet::engine;

float PlayableRate(float sampleRate) {
  return sampleRate >= 1.0f && sampleRate <= 1.0e6f ? sampleRate : 44100.0f;
}

double ControlPeriodOf(uint32_t controlRate, float sampleRate) {
  // One control step spans ControlRate + 1 samples; for example, ControlRate 7 at 44100 Hz gives 8
  // / 44100, about 0.181 ms.
  return (static_cast<double>(controlRate) + 1.0) / static_cast<double>(PlayableRate(sampleRate));
}

uint32_t ZeroMaskOf(float value) { return value == 0.0f ? LaneTrue : 0u; }

// NaN fails both comparisons, so it keeps note 0. A centre of 60.7 reads note 60, and 200 reads
// note 128.
float BasePitchOf(float centre) {
  int note = 0;
  if (centre >= 128.0f)
    note = 128;
  else if (centre > 0.0f)
    note = static_cast<int>(centre);
  return PitchTable[note];
}

float SuperDetuneOf(uint32_t type, int k) {
  // Only the type is clamped, to the last row; k is used as given, and CalculatePatch passes
  // 0..MaxPartials-1.
  return SuperDetuneTable[type < SuperDetuneRows ? type : SuperDetuneRows - 1][k];
}

// bit_cast keeps the bits, so the float holds the mask pattern itself. For k = 2, 3 saws set the
// mask and 2 saws clear it.
float PartialMaskOf(int k, int32_t saws) { return std::bit_cast<float>(k + 1 <= saws ? LaneTrue : 0u); }

int32_t MaxSuperSawsOf(const QInteger& saws) {
  // For example, lanes {2, 5, -1, 3} give 5, then 5 x 16 = 80.
  int32_t most = saws[0];
  for (int lane = 1; lane < 4; ++lane) {
    if (saws[lane] > most) most = saws[lane];
  }
  if (most < 0) most = 0;
  if (most > MaxPartials) most = MaxPartials;
  return most * 16;
}

uint32_t LfoTableOf(uint32_t shape) {
  return LfoShapeTable[shape < uint32_t(LfoShapeCount) ? shape : LfoShapeCount - 1];
}

float LfoTimeOf(uint32_t clocked, float rate) {
  float time;
  if (clocked == 0)
    time = rate;
  else
    time = rate == 0.0f ? 0.0f : 1.0f / rate;
  // This also catches 1 / rate overflowing to infinity for a tiny clocked rate, and a NaN rate.
  return std::isfinite(time) ? time : 0.0f;
}

uint32_t EnvCurveOf(uint32_t curve) {
  return EnvCurveTable[curve < uint32_t(EnvCurveCount) ? curve : EnvCurveCount - 1];
}

float EnvRateOf(int stage, float time) {
  if (stage == EnvStages - 1 || time < 0.0f) return 0.0f;
  // Max with the bound second, so NaN takes the bound.
  return 1.0f / MaxS(time, 0.0001f);
}

bool ModRowOn(const QInteger& dests) {
  for (int lane = 0; lane < 4; ++lane) {
    if (dests[lane] != 0) return true;
  }
  return false;
}

int32_t ModMatrixCountOf(const bool* slotOn) {
  // The loop counts down, so the highest row switched on wins; with slots 4 and 12 on, the result
  // is 12.
  for (int g = ModGroups - 1; g >= 1; --g) {
    if (slotOn[4 * g]) return 4 * g;
  }
  return 0;
}

FilterPoles FilterPolesOf(uint32_t type) {
  switch (type) {
    case 0:
      return {{0, 0, 0, 0, 1}, 1};  // LowPass4
    case 1:
      return {{0, 0, 0, 1, 0}, 1};  // LowPass3
    case 2:
      return {{0, 0, 1, 0, 0}, 1};  // LowPass2
    case 3:
      return {{0, 1, 0, 0, 0}, 0};  // LowPass1
    case 4:
      return {{1, -4, 6, -4, 1}, 0};  // HighPass4
    case 5:
      return {{0, 0, 2, -4, 2}, 0};  // BandPass2+2
    case 6:
      return {{1, -2, 2, 0, 0}, 0};  // BandStop2 (Notch2)
    case 7:
      return {{0, -1, 0, 0, 1}, 0};  // LowPass4-1
    default:
      return {{1, 0, 0, 0, 0}, 0};  // Bypass
  }
}

}  // namespace grumlet::patch
