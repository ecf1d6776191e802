// PatchFile: key access to a patch file held in memory. TIniText is a small ini store
// (sections of name=value lines, names matched without regard to ASCII letter case, order
// kept); TPatchFile adds a current section and typed reads and writes under keys made of an
// identifier and an optional ".index".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TIniText {
 public:
  TIniText() = default;
  // Parses ini text (lines end at LF, CRLF or CR; a UTF-8 byte order mark is skipped):
  // "[name]" opens a section, "key=value" lines follow (key and value trimmed,
  // the key ends at the first "="); blank lines, ";" comments, lines without "=" and lines
  // before the first section are ignored. A repeated section continues the first one; of
  // repeated keys the first is the one read.
  explicit TIniText(std::string_view text);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Replaces the key's value in place, or appends the key to its section, creating the section
  // at the end where it does not exist.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void EraseSection(std::string_view section);
  // The section's lines as "name=value", in order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  // The whole content: each section as "[name]", its lines, then an empty line.
  std::string Text() const;

 private:
  struct Entry {
    std::string Key;
    std::string Value;
  };
  struct SectionData {
    std::string Name;
    std::vector<Entry> Entries;
    std::unordered_map<std::string, size_t> Index;  // lower-case key -> first entry
  };
  const SectionData* Find(std::string_view section) const;
  SectionData& FindOrAdd(std::string_view section);

  std::vector<SectionData> Sections_;
  std::unordered_map<std::string, size_t> SectionIndex_;  // lower-case name -> section
};

class TPatchFile : public TIniText {
 public:
  using TIniText::TIniText;

  std::string Section;  // the section every typed read and write uses

  // Reads return true when the key exists in Section and only then assign Value. A present
  // key whose text is not a number gives 0.
  bool ReadPatchByte(std::string_view Ident, uint8_t& Value, int n = -1) const;
  bool ReadPatchInteger(std::string_view Ident, int32_t& Value, int n = -1) const;
  bool ReadPatchSingle(std::string_view Ident, float& Value, int n = -1) const;
  bool ReadPatchWord(std::string_view Ident, uint32_t& Value, int n = -1) const;
  bool ReadPatchString(std::string_view Ident, std::string& Value, int n = -1) const;
  void WritePatchByte(std::string_view Ident, uint8_t Value, int n = -1);
  void WritePatchInteger(std::string_view Ident, int32_t Value, int n = -1);
  void WritePatchSingle(std::string_view Ident, float Value, int n = -1);
  void WritePatchWord(std::string_view Ident, uint32_t Value, int n = -1);
  void WritePatchString(std::string_view Ident, std::string_view Value, int n = -1);

  // Ident, or Ident "." n for n >= 0 (EnvTime, 3 -> "EnvTime.3").
  static std::string PatchKey(std::string_view Ident, int n);
};

// Number text of patch files, independent of the process locale.
// Integer: optional sign, then decimal digits in the signed 32-bit range, or "$" / "0x" / "0X"
// and one to eight significant hex digits taken as a 32-bit pattern. Anything else is no number.
bool ParsePatchInteger(std::string_view text, int32_t& value);
// Decimal number with "." as separator and an optional exponent; it must fit a Single. "nan",
// "inf", "1,5", hexadecimal and empty texts are no numbers.
bool ParsePatchSingle(std::string_view text, float& value);
