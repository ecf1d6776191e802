// Rounding and checked conversions. Every step is exact in double arithmetic (floor and the
// subtraction of an integer part below 2^53), so no rounding mode is consulted.
#include "platform/rtl/Rounding.h"

#include <cmath>

namespace grumlet::rtl {

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  // Work on the magnitude: for x >= 0, x - floor(x) is exact (floor(x) lies on x's grid); for a
  // negative x that difference could round onto 0.5.
  if (value < 0) return -RoundHalfEven(-value);
  const double lower = std::floor(value);
  const double diff = value - lower;  // exact: both share the binade's grid
  if (diff < 0.5) return lower;
  if (diff > 0.5) return lower + 1.0;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

double Truncate(double value) { return std::trunc(value); }

int32_t CheckedToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t CheckedToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace grumlet::rtl
