#include "platform/rtl/IniFile.h"

#include "platform/rtl/Files.h"
#include "platform/rtl/NumberText.h"

namespace grumlet::rtl {

namespace {

// The class library's Trim: drops every character up to and including the space at both ends.
std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string data, error;
  switch (ReadWholeFile(fileName_, data, error)) {
    case ReadResult::Ok: SetText(data); break;
    case ReadResult::NotFound: break;
    case ReadResult::Failed: throw FileError(error);
  }
}

void TMemIniFile::SetText(std::string_view text) {
  sections_.clear();
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  size_t start = 0;
  const size_t n = text.size();
  // Walk the lines in place: a large file is not copied line by line first.
  while (start <= n) {
    size_t end = start;
    while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = TrimControl(text.substr(start, end - start));
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    start = end + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string_view name = TrimControl(line.substr(1, line.size() - 2));
      current = FindSection(name);
      if (current == nullptr) current = &AddSection(name);
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      current->entries.push_back(Entry{std::string(line), std::string(), false});
    } else {
      current->entries.push_back(Entry{std::string(TrimControl(line.substr(0, eq))),
                                       std::string(TrimControl(line.substr(eq + 1))), true});
    }
  }
}

std::string TMemIniFile::GetText() const {
  std::string t;
  for (const Section& s : sections_) {
    t += '[';
    t += s.name;
    t += "]\n";
    for (const Entry& e : s.entries) {
      t += e.name;
      if (e.hasValue) {
        t += '=';
        t += e.value;
      }
      t += '\n';
    }
    t += '\n';
  }
  return t;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(static_cast<const TMemIniFile*>(this)->FindSection(name));
}

TMemIniFile::Section& TMemIniFile::AddSection(std::string_view name) {
  sections_.push_back(Section{std::string(name), {}});
  return sections_.back();
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const Section& s, std::string_view ident) {
  for (const Entry& e : s.entries)
    if (e.hasValue && SameText(e.name, ident)) return &e;
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view fallback) const {
  if (const Section* s = FindSection(section))
    if (const Entry* e = FindEntry(*s, ident)) return e->value;
  return std::string(fallback);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) s = &AddSection(section);
  if (Entry* e = const_cast<Entry*>(FindEntry(*s, ident))) {
    e->value = std::string(value);
    return;
  }
  s->entries.push_back(Entry{std::string(ident), std::string(value), true});
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t fallback) const {
  const std::string text = ReadString(section, ident, "");
  return ParseIntOr(text, fallback);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view ident, double fallback) const {
  const std::string text = ReadString(section, ident, "");
  return ParseFloatOr(text, fallback);
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool fallback) const {
  return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const Section* s = FindSection(section);
  return s != nullptr && FindEntry(*s, ident) != nullptr;
}

void TMemIniFile::ReadSection(std::string_view section, TStringList& names) const {
  names.Clear();
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (e.hasValue) names.Add(e.name);
}

void TMemIniFile::ReadSections(TStringList& names) const {
  names.Clear();
  for (const Section& s : sections_) names.Add(s.name);
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) lines.Add(e.hasValue ? e.name + "=" + e.value : e.name);
}

void TMemIniFile::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameText(it->name, section)) {
      sections_.erase(it);
      return;
    }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
    if (it->hasValue && SameText(it->name, ident)) {
      s->entries.erase(it);
      return;
    }
}

void TMemIniFile::UpdateFile() const {
  std::string error;
  if (!WriteFileAtomic(fileName_, GetText(), error)) throw FileError(error);
}

}  // namespace grumlet::rtl
