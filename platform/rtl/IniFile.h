// An ini file held in memory, standing in for the class library's TMemIniFile: the whole file is
// read when the object is made, edited in memory, and written back only by UpdateFile. Section and
// key names are matched without regard to ASCII letter case; sections and keys keep the order in
// which they were read or added. Sections and keys are found through hash indexes, so a file
// with very many sections or keys reads and answers in linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/StringList.h"

namespace grumlet::rtl {

class TMemIniFile {
 public:
  TMemIniFile() = default;
  // Reads `fileName` if it exists (a missing file gives an empty object). A file that exists but
  // cannot be read throws FileError.
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return m_fileName; }
  void Rename(std::string fileName) { m_fileName = std::move(fileName); }

  // Parses ini text, replacing the content. Lines are split at LF, CR or CRLF and trimmed of
  // blanks and control characters; a UTF-8 byte order mark is skipped; empty lines and lines
  // starting with ";" are dropped; "[name]" opens a section (a repeated name continues the
  // earlier section); "key=value" lines (both sides trimmed) and other lines belong to the
  // current section (unless SetKeepPlainLines(false)); lines before the first section are dropped.
  void SetText(std::string_view text);
  // Whether SetText keeps the lines of a section that hold no "=" (they are kept, and written
  // back by GetText, as the class library does). A store that holds only keys turns this off
  // before reading, and such lines are then dropped.
  void SetKeepPlainLines(bool keep) { m_keepPlainLines = keep; }
  // The content as text: each section as "[name]", its lines, then an empty line.
  std::string GetText() const;
  void Clear();

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view fallback) const;
  // Replaces the key's value in place, or appends the key to its section, creating the section
  // at the end where it does not exist. A line break in the section, key or value would split
  // the written line, so each one becomes a blank.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // Integer text (decimal, "$" or "0x" hexadecimal); a missing key or text that is no such
  // number gives `fallback`.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t fallback) const;
  void WriteInteger(std::string_view section, std::string_view ident, int32_t value);
  // Decimal number with "." as separator; missing or unreadable gives `fallback`.
  double ReadFloat(std::string_view section, std::string_view ident, double fallback) const;
  // An integer, 0 false and anything else true; a missing key or a word ("True") gives `fallback`.
  bool ReadBool(std::string_view section, std::string_view ident, bool fallback) const;
  void WriteBool(std::string_view section, std::string_view ident, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // The key names of a section, in order (lines without "=" are left out).
  void ReadSection(std::string_view section, TStringList& names) const;
  // The section names, in order.
  void ReadSections(TStringList& names) const;
  // The lines of a section as "name=value" (lines without "=" as they are).
  void ReadSectionValues(std::string_view section, TStringList& lines) const;

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);

  // Writes the content to FileName() through a temporary file and a rename; throws FileError.
  void UpdateFile() const;

 private:
  // ASCII case-insensitive hashing and equality, usable with a string_view for lookups.
  struct CaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct CaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  // Name -> position in the owning vector.
  using NameIndex = std::unordered_map<std::string, size_t, CaseHash, CaseEqual>;

  struct Entry {
    std::string name;  // the whole line when hasValue is false
    std::string value;
    bool hasValue;
  };
  struct IniSection {
    std::string name;
    std::vector<Entry> entries;
    NameIndex keys;  // each key's first entry: of repeated keys the first one is read and written
  };

  const IniSection* FindSection(std::string_view name) const;
  IniSection* FindSection(std::string_view name);
  IniSection& AddSection(std::string_view name);
  static const Entry* FindEntry(const IniSection& s, std::string_view ident);
  static void AddEntry(IniSection& s, Entry e);
  static void Reindex(IniSection& s);

  std::string m_fileName;
  std::vector<IniSection> m_sections;
  NameIndex m_sectionIndex;
  bool m_keepPlainLines = true;
};

}  // namespace grumlet::rtl
