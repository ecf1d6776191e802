/*
 * Keeps an ini file as a vector of sections, each a vector of entries, with hash indexes from
 * names to vector positions for lookup. The constructor or SetText fills the vectors, the Read and
 * Write methods go through FindSection and FindEntry, and GetText with UpdateFile turn the vectors
 * back into text. Every change that moves elements must keep the indexes in step: AddSection and
 * AddEntry append and record the new position, EraseSection shifts the positions above the erased
 * one, and DeleteKey rebuilds its section's key index.
 */
#include "platform/rtl/IniFile.h"

#include <chrono>

#include "platform/rtl/Files.h"
#include "platform/rtl/NumberText.h"

namespace grumlet::rtl {

namespace {

// Line breaks would split a written line in two: names and values never carry them.
std::string OneLine(std::string_view s) {
  std::string r(s);
  // Each CR or LF becomes one blank and the length never changes, so "a\r\nb" turns into "a  b"
  // with two blanks.
  for (char& c : r)
    if (c == '\n' || c == '\r') c = ' ';
  return r;
}

// A per-process seed, so that the names which collide in the index cannot be worked out in
// advance and planted in a file.
uint64_t HashSeed() {
  // Computed once, on first use, as a function-local static, so every hash in the process uses the
  // same seed and the indexes stay consistent. It mixes the monotonic clock with the address of a
  // stack variable, then multiplies by an odd constant.
  static const uint64_t seed = [] {
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    s ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&s));
    return s * 0x9E3779B97F4A7C15ull;
  }();
  return seed;
}

}  // namespace

// Names that CaseEqual counts equal must hash alike. The seed changes the values from run to run,
// but nothing iterates an index for output: GetText and the Read methods walk the vectors.
size_t TMemIniFile::CaseHash::operator()(std::string_view s) const {
  // FNV-1a over the lower-cased bytes, from the seed, with a final mix of the high bits down.
  uint64_t h = 0xCBF29CE484222325ull ^ HashSeed();
  for (char c : s) {
    h ^= static_cast<unsigned char>(LowerAscii(c));
    h *= 0x100000001B3ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h);
}

bool TMemIniFile::CaseEqual::operator()(std::string_view a, std::string_view b) const {
  return SameText(a, b);
}

// A missing file leaves the object empty but keeps the name, so a later UpdateFile creates the
// file; a read failure throws before any content is set.
TMemIniFile::TMemIniFile(std::string fileName) : m_fileName(std::move(fileName)) {
  std::string data, error;
  switch (ReadWholeFile(m_fileName, data, error)) {
    case ReadResult::Ok:
      SetText(data);
      break;
    case ReadResult::NotFound:
      break;
    case ReadResult::Failed:
      throw FileError(error);
  }
}

void TMemIniFile::Clear() {
  m_sections.clear();
  m_sectionIndex.clear();
}

void TMemIniFile::SetText(std::string_view text) {
  Clear();
  // The byte order mark is dropped only at the very start of the text.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  IniSection* current = nullptr;
  size_t start = 0;
  const size_t n = text.size();
  // Walk the lines in place: a large file is not copied line by line first.
  while (start <= n) {
    size_t end = start;
    while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = Trim(text.substr(start, end - start));
    // A CR followed by LF is one break. For "a\r\nb" the line "a" ends at 1, end moves to the LF
    // at 2, and the next line starts at 3; a lone CR or LF is one break each.
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    start = end + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      // A repeated header reuses the earlier section, so its later lines are appended there and
      // the index never holds a name twice.
      current = FindSection(name);
      if (current == nullptr) current = &AddSection(name);
      continue;
    }
    if (current == nullptr) continue;
    // The split is at the first "=": "a=b=c" gives the key "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // A plain line keeps the whole trimmed line as its name and is never indexed, so no lookup
      // finds it.
      if (m_keepPlainLines) current->entries.push_back(Entry{std::string(line), std::string(), false});
    } else {
      AddEntry(*current,
               Entry{std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), true});
    }
  }
}

// Lines end in LF only and no byte order mark is written. An object without sections gives the
// empty text, and a section with no entries still writes its header.
std::string TMemIniFile::GetText() const {
  std::string t;
  for (const IniSection& s : m_sections) {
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

const TMemIniFile::IniSection* TMemIniFile::FindSection(std::string_view name) const {
  const auto it = m_sectionIndex.find(name);
  return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

TMemIniFile::IniSection* TMemIniFile::FindSection(std::string_view name) {
  // The non-const overload reuses the const lookup; casting away const holds because this object
  // is not const here.
  return const_cast<IniSection*>(static_cast<const TMemIniFile*>(this)->FindSection(name));
}

// Called only after FindSection found no section of that name, so emplace always adds, recording
// the position the push_back is about to fill. Growing the vector moves the sections, so a section
// pointer held across this call must be taken again.
TMemIniFile::IniSection& TMemIniFile::AddSection(std::string_view name) {
  m_sectionIndex.emplace(std::string(name), m_sections.size());
  m_sections.push_back(IniSection{std::string(name), {}, {}});
  return m_sections.back();
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const IniSection& s, std::string_view ident) {
  const auto it = s.keys.find(ident);
  return it == s.keys.end() ? nullptr : &s.entries[it->second];
}

void TMemIniFile::AddEntry(IniSection& s, Entry e) {
  // Only the first entry of a name is indexed. A later duplicate stays in the vector and is
  // written back, but reads and writes reach the first.
  if (e.hasValue && s.keys.find(e.name) == s.keys.end()) s.keys.emplace(e.name, s.entries.size());
  s.entries.push_back(std::move(e));
}

// Needed after an erase inside entries, since every position past it moves down by one.
void TMemIniFile::Reindex(IniSection& s) {
  s.keys.clear();
  for (size_t i = 0; i < s.entries.size(); ++i)
    if (s.entries[i].hasValue) s.keys.emplace(s.entries[i].name, i);  // keeps the first of a name
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view fallback) const {
  if (const IniSection* s = FindSection(section))
    if (const Entry* e = FindEntry(*s, ident)) return e->value;
  return std::string(fallback);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string sectionLine = OneLine(section);
  IniSection* s = FindSection(sectionLine);
  if (s == nullptr) s = &AddSection(sectionLine);
  const std::string key = OneLine(ident);
  // The lookup uses the cleaned key, so a key written with a line break finds the entry stored
  // with blanks. FindEntry returns a const pointer; the cast holds because the section is mutable
  // here.
  if (Entry* e = const_cast<Entry*>(FindEntry(*s, key))) {
    e->value = OneLine(value);
    return;
  }
  AddEntry(*s, Entry{key, OneLine(value), true});
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t fallback) const {
  // A missing key reads as "", which ParseIntOr refuses, so the fallback comes back; "$10" gives
  // 16.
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
  // The fallback goes in as 1 or 0, so a missing or non-numeric value returns it unchanged, while
  // "2" or "-1" read as true.
  return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const IniSection* s = FindSection(section);
  return s != nullptr && FindEntry(*s, ident) != nullptr;
}

void TMemIniFile::ReadSection(std::string_view section, TStringList& names) const {
  names.Clear();
  if (const IniSection* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (e.hasValue) names.Add(e.name);
}

void TMemIniFile::ReadSections(TStringList& names) const {
  names.Clear();
  for (const IniSection& s : m_sections) names.Add(s.name);
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  if (const IniSection* s = FindSection(section))
    for (const Entry& e : s->entries) lines.Add(e.hasValue ? e.name + "=" + e.value : e.name);
}

void TMemIniFile::EraseSection(std::string_view section) {
  const auto it = m_sectionIndex.find(section);
  if (it == m_sectionIndex.end()) return;
  // Sections after the erased one move down a place, so their index positions drop by one. With A
  // at 0, B at 1 and C at 2, erasing B leaves C at 1.
  const size_t erased = it->second;
  m_sectionIndex.erase(it);
  m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(erased));
  for (auto& [name, position] : m_sectionIndex)
    if (position > erased) --position;
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  IniSection* s = FindSection(section);
  if (s == nullptr) return;
  const auto it = s->keys.find(ident);
  if (it == s->keys.end()) return;
  // Erasing shifts every later entry, so the whole key index is rebuilt. Entries a=1, b=2, a=3
  // become b=2, a=3, and "a" then maps to position 1 and reads "3".
  s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
  Reindex(*s);  // a later entry of the same name now comes first
}

void TMemIniFile::UpdateFile() const {
  std::string error;
  // GetText rebuilds the whole content each time, so the written file holds none of the comment or
  // blank lines that SetText dropped.
  if (!WriteFileAtomic(m_fileName, GetText(), error)) throw FileError(error);
}

}  // namespace grumlet::rtl
