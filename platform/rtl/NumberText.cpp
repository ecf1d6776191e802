// Number text without the C locale: formatting through snprintf("%.*f") is locale-dependent
// only in its decimal point, which is replaced; parsing goes through std::from_chars, which never
// consults the locale.
#include "platform/rtl/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace grumlet::rtl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes trailing zeros of the fraction and a bare trailing point; "-0" becomes "0".
std::string TidyFixed(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.size() == 2 && s[0] == '-' && s[1] == '0') return std::string(1, '0');
  return s;
}

// Digits of an unsigned 128-bit integer.
std::string U128ToString(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string r;
  while (v != 0) {
    r.insert(r.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return r;
}

}  // namespace

std::string FormatFixed(double value, int maxDecimals) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (maxDecimals < 0) maxDecimals = 0;
  if (maxDecimals > 15) maxDecimals = 15;

  // printf rounds the exact binary value to nearest, ties to even. A tie at `maxDecimals` places
  // needs an exact value with exactly maxDecimals + 1 fraction digits ending in 5; a double has at
  // most that many digits only when its lowest set bit is 2^-(maxDecimals+1) or above, i.e. when
  // |x| * 2^(d+1) is an integer. Then |x| * 10^(d+1) = that integer * 5^(d+1), exactly, and the
  // tie is settled away from zero in integer arithmetic.
  const double mag = std::fabs(value);
  const int d1 = maxDecimals + 1;
  if (mag < 9007199254740992.0) {  // 2^53: beyond it a double has no fraction, so no tie
    const double t = std::ldexp(mag, d1);
    if (t == std::floor(t) && t < 1.8e19) {
      unsigned __int128 scaled = static_cast<unsigned __int128>(static_cast<uint64_t>(t));
      unsigned __int128 pow5 = 1;
      for (int i = 0; i < d1; ++i) pow5 *= 5;
      scaled *= pow5;  // |x| * 10^(d+1), exact (< 2^64 * 5^16 < 2^128)
      if (scaled % 10 == 5) {
        const unsigned __int128 units = scaled / 10 + 1;  // |x| * 10^d rounded away from zero
        const std::string digits = U128ToString(units);
        const size_t fraction = static_cast<size_t>(maxDecimals);
        std::string s;
        if (value < 0) s += '-';
        if (digits.size() <= fraction) {
          s += '0';
          if (fraction > 0) s += '.';
          s.append(fraction - digits.size(), '0');
          s += digits;
        } else {
          s.append(digits, 0, digits.size() - fraction);
          if (fraction > 0) {
            s += '.';
            s.append(digits, digits.size() - fraction, fraction);
          }
        }
        return TidyFixed(s);
      }
    }
  }

  char buf[400];  // the largest double has 309 integer digits
  int n = std::snprintf(buf, sizeof buf, "%.*f", maxDecimals, value);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return "0";
  // Whatever locale the host set, the separator is ".": printf emits only a sign, digits and the
  // locale's decimal point here, which may be more than one byte long.
  std::string s;
  bool pointDone = false;
  for (int k = 0; k < n; ++k) {
    const char c = buf[k];
    if ((c >= '0' && c <= '9') || (k == 0 && c == '-')) {
      s += c;
    } else if (!pointDone) {
      s += '.';
      pointDone = true;
    }
  }
  return TidyFixed(s);
}

std::string FloatToPatchStr(float value) {
  // No number text of a patch file stands for NaN or an infinity; 0 is what a reader would
  // make of "NAN" or "INF" anyway.
  if (!std::isfinite(value)) return "0";
  return FormatFixed(static_cast<double>(value), 7);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryParseFloat(std::string_view text, double& value) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Validate the grammar ourselves: from_chars would also take "inf", "nan" and hex floats.
  size_t i = 0, intDigits = 0, fracDigits = 0, leadingZeros = 0;
  bool seenNonZero = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (s[i] != '0') seenNonZero = true;
    if (!seenNonZero) ++leadingZeros;
    ++i, ++intDigits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != s.size()) return false;

  double parsed = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Tiny magnitudes read as zero, huge ones are no number. The decimal exponent of the first
    // significant digit tells which.
    const long significantIntDigits = static_cast<long>(intDigits - leadingZeros);
    if (significantIntDigits + exponent > 0) return false;
    parsed = 0.0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return false;
  }
  if (!std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

double ParseFloatOr(std::string_view text, double fallback) {
  double v;
  return TryParseFloat(text, v) ? v : fallback;
}

bool TryParseSingle(std::string_view text, float& value) {
  double v;
  if (!TryParseFloat(text, v)) return false;
  // Values that round to a finite Single are accepted; beyond the largest one the conversion
  // would be undefined.
  const double limit = static_cast<double>(std::numeric_limits<float>::max());
  if (std::fabs(v) > limit) {
    // Within half an ulp above FLT_MAX still rounds to FLT_MAX.
    const double halfUlp = std::ldexp(1.0, 127 - 24);
    if (std::fabs(v) >= limit + halfUlp) return false;
    value = v < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return true;
  }
  value = static_cast<float>(v);
  return true;
}

bool TryParseInt(std::string_view text, int32_t& value) {
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (!s.empty() && s.front() == '$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    // A hexadecimal text is a 32-bit pattern; a sign negates that pattern's value.
    uint32_t pattern = static_cast<uint32_t>(magnitude);
    if (negative) pattern = 0u - pattern;
    value = static_cast<int32_t>(pattern);
    return true;
  }
  if (negative) {
    if (magnitude > 2147483648ull) return false;
    value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > 2147483647ull) return false;
    value = static_cast<int32_t>(magnitude);
  }
  return true;
}

int32_t ParseIntOr(std::string_view text, int32_t fallback) {
  int32_t v;
  return TryParseInt(text, v) ? v : fallback;
}

}  // namespace grumlet::rtl
