// A list of text lines with name=value access, standing in for the class library's TStringList
// (the patch's randomizer ranges, an ini section's lines). Names are matched without regard to
// ASCII letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace grumlet::rtl {

// ASCII case-insensitive equality.
bool SameText(std::string_view a, std::string_view b);
// ASCII upper-case letters to lower case; every other byte as it is.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The class library's Trim: drops every character up to and including the space at both ends.
std::string_view Trim(std::string_view s);

class TStringList {
 public:
  int Count() const { return static_cast<int>(m_lines.size()); }
  const std::string& Strings(int index) const { return m_lines.at(static_cast<size_t>(index)); }
  const std::string& operator[](int index) const { return Strings(index); }
  const std::vector<std::string>& Lines() const { return m_lines; }

  int Add(std::string line);
  void Delete(int index);
  void Clear() { m_lines.clear(); }

  // Index of the line equal to `line` (ignoring case), or -1.
  int IndexOf(std::string_view line) const;
  // Index of the first line whose name (text before its first "=") is `name`, or -1.
  int IndexOfName(std::string_view name) const;
  // The text before the first "=" of line `index`; empty when the line holds no "=".
  std::string Names(int index) const;
  // The text after the first "=" of line `index`; empty when the line holds no "=".
  std::string ValueFromIndex(int index) const;

  // Values[name]: the value of the first line named `name`, or empty.
  std::string Values(std::string_view name) const;
  // Values[name] := value: replaces the first line named `name`, or appends "name=value". As in
  // the class library, an empty value deletes the line.
  void SetValue(std::string_view name, std::string_view value);

  // All lines, each followed by "\n".
  std::string Text() const;
  // Replaces the content by the lines of `text`, split at LF, CR or CRLF (a final line break adds
  // no empty line).
  void SetText(std::string_view text);

 private:
  std::vector<std::string> m_lines;
};

// Splits text into lines at LF, CR or CRLF; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace grumlet::rtl
