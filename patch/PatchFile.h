// PatchFile: key access to a patch file held in memory. TPatchFile is the run-time layer's
// in-memory ini file (names matched without regard to ASCII letter case, order kept) with a
// current section and typed reads and writes under keys made of an identifier and an optional
// ".index". A patch file holds only keys: section lines without "=" are dropped when it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/IniFile.h"

namespace grumlet::patch {

class TPatchFile : public grumlet::rtl::TMemIniFile {
 public:
  TPatchFile() { SetKeepPlainLines(false); }
  // Parses ini text as the patch reader sees it (see TMemIniFile::SetText; lines without "="
  // are dropped). Of repeated keys the first is the one read.
  explicit TPatchFile(std::string_view text) {
    SetKeepPlainLines(false);
    SetText(text);
  }

  // The section's lines as "name=value", in order.
  using TMemIniFile::ReadSectionValues;
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  // The whole content: each section as "[name]", its lines, then an empty line.
  std::string Text() const { return GetText(); }

  std::string Section;  // the section every typed read and write uses

  // Reads return true when the key exists in Section and only then assign Value. A present
  // key whose text is not a number gives 0.
  bool ReadPatchInteger(std::string_view Ident, int32_t& Value, int n = -1) const;
  bool ReadPatchSingle(std::string_view Ident, float& Value, int n = -1) const;
  bool ReadPatchWord(std::string_view Ident, uint32_t& Value, int n = -1) const;
  bool ReadPatchString(std::string_view Ident, std::string& Value, int n = -1) const;
  void WritePatchInteger(std::string_view Ident, int32_t Value, int n = -1);
  void WritePatchSingle(std::string_view Ident, float Value, int n = -1);
  void WritePatchWord(std::string_view Ident, uint32_t Value, int n = -1);
  void WritePatchString(std::string_view Ident, std::string_view Value, int n = -1);

  // Ident, or Ident "." n for n >= 0 (EnvTime, 3 -> "EnvTime.3").
  static std::string PatchKey(std::string_view Ident, int n);
};

// Number text of patch files, independent of the process locale: the run-time layer's parsers
// (platform/rtl/NumberText.h) on the text trimmed of blanks and control characters.
// Integer: optional sign, then decimal digits in the signed 32-bit range, or "$" / "0x" / "0X"
// and one to eight significant hex digits taken as a 32-bit pattern. Anything else is no number.
bool ParsePatchInteger(std::string_view text, int32_t& value);
// Decimal number with "." as separator and an optional exponent, rounded to the nearest
// Single; a magnitude beyond the largest Single is no number, one below the double range reads
// as 0. "nan", "inf", "1,5", hexadecimal and empty texts are no numbers.
bool ParsePatchSingle(std::string_view text, float& value);

}  // namespace grumlet::patch
