// Locale-independent number text: the patch and settings files are written and read the same
// way whatever locale the host process runs under. Nothing here consults the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grumlet::rtl {

// Fixed-point text with at most `maxDecimals` fraction digits (0..15), rounded half away from
// zero on the exact binary value, trailing zeros and a trailing point dropped, "." as the
// separator, no grouping, no exponent. With 7 decimals this is the pattern "######0.#######":
// 0.5 -> "0.5", 1.0 -> "1", 1234567.0 -> "1234567", 1e-8 -> "0". A result of zero never carries a
// sign. Non-finite values give "NAN", "INF" and "-INF", which the parsers below reject.
std::string FormatFixed(double value, int maxDecimals = 7);

// The text of a Single in a patch file: the Single is widened exactly, then FormatFixed(x, 7).
// NaN and the infinities are written as "0".
std::string FloatToPatchStr(float value);

// Signed decimal text of an integer ("-1", "42").
std::string IntToStr(int64_t value);

// Decimal number: optional blanks, optional sign, digits with an optional "." and fraction,
// optional exponent ("e" or "E", optional sign, digits), optional blanks. At least one digit in
// the mantissa. "," is never a separator; "nan", "inf", hexadecimal floats and empty texts are
// not numbers. A magnitude beyond the double range is not a number; one below it reads as 0.
bool TryParseFloat(std::string_view text, double& value);
double ParseFloatOr(std::string_view text, double fallback);

// As TryParseFloat, and the value must also fit a Single (it is rounded to the nearest Single).
bool TryParseSingle(std::string_view text, float& value);

// 32-bit integer as the Pascal run-time accepts it: optional leading blanks, optional sign, then
// decimal digits (range -2147483648..2147483647), or "$" or "0x"/"0X" and 1..8 significant hex
// digits taken as a 32-bit pattern ("$FFFFFFFF" is -1). Nothing may follow the digits.
bool TryParseInt(std::string_view text, int32_t& value);
int32_t ParseIntOr(std::string_view text, int32_t fallback);

}  // namespace grumlet::rtl
