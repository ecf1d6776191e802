// Rounding and float-to-integer conversion with defined results for every input: a plain cast
// of NaN or of a value outside the target range is undefined behaviour in C++.
#pragma once

#include <cstdint>

namespace grumlet::rtl {

// Pascal's Round: nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), independent of
// the floating-point environment's rounding mode. NaN and infinities come back unchanged.
double RoundHalfEven(double value);

// Pascal's Trunc: toward zero.
double Truncate(double value);

// Checked conversions: NaN gives 0, values beyond the range saturate at its ends, the rest is
// truncated toward zero.
int32_t CheckedToInt32(double value);
int64_t CheckedToInt64(double value);

// Round and Trunc straight to a checked 32-bit integer.
inline int32_t RoundToInt32(double value) { return CheckedToInt32(RoundHalfEven(value)); }
inline int32_t TruncToInt32(double value) { return CheckedToInt32(value); }
inline int64_t RoundToInt64(double value) { return CheckedToInt64(RoundHalfEven(value)); }

}  // namespace grumlet::rtl
