// PatchFile: typed key access to a patch file held in memory.
#include "patch/PatchFile.h"

#include "platform/rtl/NumberText.h"

namespace grumlet::patch {

// ---------------------------------------------------------------------------------------------
// Number text: the run-time layer's locale-independent parsers, on the text trimmed as the ini
// reader trims values.

bool ParsePatchInteger(std::string_view text, int32_t& value) {
  return grumlet::rtl::TryParseInt(grumlet::rtl::Trim(text), value);
}

bool ParsePatchSingle(std::string_view text, float& value) {
  return grumlet::rtl::TryParseSingle(grumlet::rtl::Trim(text), value);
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

// The numeric reads are string reads followed by the kind's parser: a present key with text
// that is no number gives 0.
bool TPatchFile::ReadPatchInteger(std::string_view Ident, int32_t& Value, int n) const {
  std::string text;
  if (!ReadPatchString(Ident, text, n)) return false;
  int32_t v = 0;
  Value = ParsePatchInteger(text, v) ? v : 0;
  return true;
}

bool TPatchFile::ReadPatchSingle(std::string_view Ident, float& Value, int n) const {
  std::string text;
  if (!ReadPatchString(Ident, text, n)) return false;
  float v = 0.0f;
  Value = ParsePatchSingle(text, v) ? v : 0.0f;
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

void TPatchFile::WritePatchInteger(std::string_view Ident, int32_t Value, int n) {
  WriteInteger(Section, PatchKey(Ident, n), Value);
}

void TPatchFile::WritePatchSingle(std::string_view Ident, float Value, int n) {
  WriteString(Section, PatchKey(Ident, n), grumlet::rtl::FloatToPatchStr(Value));
}

void TPatchFile::WritePatchWord(std::string_view Ident, uint32_t Value, int n) {
  WriteInteger(Section, PatchKey(Ident, n), static_cast<int32_t>(Value));
}

void TPatchFile::WritePatchString(std::string_view Ident, std::string_view Value, int n) {
  WriteString(Section, PatchKey(Ident, n), Value);
}

}  // namespace grumlet::patch
