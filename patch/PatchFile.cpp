// PatchFile: typed key access to a patch file held in memory.
#include "patch/PatchFile.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/CommonUnit.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Number text

bool ParsePatchInteger(std::string_view text, int32_t& value) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (!text.empty() && text.front() == '$') {
    hex = true;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  if (hex) {
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.size() > 8) return false;
    uint32_t u = 0;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      u = (u << 4) | static_cast<uint32_t>(d);
    }
    if (negative) u = 0u - u;
    value = static_cast<int32_t>(u);
    return true;
  }
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParsePatchSingle(std::string_view text, float& value) {
  text = Trim(text);
  // Check the whole grammar first: from_chars alone would take "nan", "inf" and a prefix.
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t mantissaStart = i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;

  std::string_view number = text.substr(mantissaStart);
  double d = 0.0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ptr != number.data() + number.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Either below the smallest double (reads as 0) or beyond the largest (no number): the
    // exponent's sign tells which for any text that reached here with a non-zero mantissa.
    const size_t e = number.find_first_of("eE");
    if (e == std::string_view::npos || number.find('-', e) == std::string_view::npos) return false;
    d = 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  if (text.front() == '-') d = -d;
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) return false;
  value = static_cast<float>(d);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TPatchFile

std::vector<std::string> TPatchFile::ReadSectionValues(std::string_view section) const {
  grumlet::rtl::TStringList lines;
  ReadSectionValues(section, lines);
  return lines.Lines();
}

std::string TPatchFile::PatchKey(std::string_view Ident, int n) {
  std::string key(Ident);
  if (n >= 0) {
    key += '.';
    key += std::to_string(n);
  }
  return key;
}

bool TPatchFile::ReadPatchByte(std::string_view Ident, uint8_t& Value, int n) const {
  int32_t v = 0;
  if (!ReadPatchInteger(Ident, v, n)) return false;
  Value = static_cast<uint8_t>(v & 0xFF);
  return true;
}

bool TPatchFile::ReadPatchInteger(std::string_view Ident, int32_t& Value, int n) const {
  const std::string key = PatchKey(Ident, n);
  if (!ValueExists(Section, key)) return false;
  int32_t v = 0;
  if (!ParsePatchInteger(ReadString(Section, key, ""), v)) v = 0;
  Value = v;
  return true;
}

bool TPatchFile::ReadPatchSingle(std::string_view Ident, float& Value, int n) const {
  const std::string key = PatchKey(Ident, n);
  if (!ValueExists(Section, key)) return false;
  float v = 0.0f;
  if (!ParsePatchSingle(ReadString(Section, key, ""), v)) v = 0.0f;
  Value = v;
  return true;
}

bool TPatchFile::ReadPatchWord(std::string_view Ident, uint32_t& Value, int n) const {
  int32_t v = 0;
  if (!ReadPatchInteger(Ident, v, n)) return false;
  Value = static_cast<uint32_t>(v);
  return true;
}

bool TPatchFile::ReadPatchString(std::string_view Ident, std::string& Value, int n) const {
  const std::string key = PatchKey(Ident, n);
  if (!ValueExists(Section, key)) return false;
  Value = ReadString(Section, key, "");
  return true;
}

void TPatchFile::WritePatchByte(std::string_view Ident, uint8_t Value, int n) {
  WriteInteger(Section, PatchKey(Ident, n), Value);
}

void TPatchFile::WritePatchInteger(std::string_view Ident, int32_t Value, int n) {
  WriteInteger(Section, PatchKey(Ident, n), Value);
}

void TPatchFile::WritePatchSingle(std::string_view Ident, float Value, int n) {
  WriteString(Section, PatchKey(Ident, n), FloatToPatchStr(Value));
}

void TPatchFile::WritePatchWord(std::string_view Ident, uint32_t Value, int n) {
  WriteInteger(Section, PatchKey(Ident, n), static_cast<int32_t>(Value));
}

void TPatchFile::WritePatchString(std::string_view Ident, std::string_view Value, int n) {
  WriteString(Section, PatchKey(Ident, n), Value);
}
