// PatchFile: the in-memory ini store of patch files and typed key access to it.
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

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// Line breaks would split a written line into two: values and names never carry them.
std::string OneLine(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return r;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIniText

TIniText::TIniText(std::string_view text) {
  SectionData* current = nullptr;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  while (!text.empty()) {
    // Lines end at LF, CRLF or a lone CR.
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      current = &FindOrAdd(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    std::string lower = Lower(key);
    if (!current->Index.count(lower)) {
      current->Index.emplace(std::move(lower), current->Entries.size());
    }
    current->Entries.push_back({std::string(key), std::string(value)});
  }
}

const TIniText::SectionData* TIniText::Find(std::string_view section) const {
  const auto it = SectionIndex_.find(Lower(section));
  return it == SectionIndex_.end() ? nullptr : &Sections_[it->second];
}

TIniText::SectionData& TIniText::FindOrAdd(std::string_view section) {
  std::string lower = Lower(section);
  const auto it = SectionIndex_.find(lower);
  if (it != SectionIndex_.end()) return Sections_[it->second];
  SectionIndex_.emplace(std::move(lower), Sections_.size());
  Sections_.push_back({std::string(section), {}, {}});
  return Sections_.back();
}

bool TIniText::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool TIniText::ValueExists(std::string_view section, std::string_view key) const {
  const SectionData* s = Find(section);
  return s && s->Index.count(Lower(key));
}

std::string TIniText::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  const SectionData* s = Find(section);
  if (!s) return std::string(fallback);
  const auto it = s->Index.find(Lower(key));
  if (it == s->Index.end()) return std::string(fallback);
  return s->Entries[it->second].Value;
}

void TIniText::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  SectionData& s = FindOrAdd(OneLine(section));
  const std::string k = OneLine(key);
  std::string lower = Lower(k);
  const auto it = s.Index.find(lower);
  if (it != s.Index.end()) {
    s.Entries[it->second].Value = OneLine(value);
    return;
  }
  s.Index.emplace(std::move(lower), s.Entries.size());
  s.Entries.push_back({k, OneLine(value)});
}

void TIniText::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniText::EraseSection(std::string_view section) {
  const auto it = SectionIndex_.find(Lower(section));
  if (it == SectionIndex_.end()) return;
  Sections_.erase(Sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  SectionIndex_.clear();
  for (size_t i = 0; i < Sections_.size(); ++i) SectionIndex_.emplace(Lower(Sections_[i].Name), i);
}

std::vector<std::string> TIniText::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  if (const SectionData* s = Find(section)) {
    lines.reserve(s->Entries.size());
    for (const Entry& e : s->Entries) lines.push_back(e.Key + "=" + e.Value);
  }
  return lines;
}

std::string TIniText::Text() const {
  std::string out;
  for (const SectionData& s : Sections_) {
    out += '[';
    out += s.Name;
    out += "]\n";
    for (const Entry& e : s.Entries) {
      out += e.Key;
      out += '=';
      out += e.Value;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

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
