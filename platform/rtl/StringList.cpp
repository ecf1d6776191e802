/*
 * Implements the free string helpers and the line list. SplitLines feeds SetText, and Text joins
 * the lines back, each followed by an LF. Every name lookup goes through IndexOfName, which
 * compares the text before a line's first "=" with SameText; Values and SetValue build on it. An
 * out-of-range index, including the -1 of a missing name, makes Names and ValueFromIndex return an
 * empty string and makes Delete do nothing.
 */
#include "platform/rtl/StringList.h"

namespace grumlet::rtl {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  // Strings of different lengths never match, and this check also keeps the loop's index inside b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      // CRLF counts as one break: "a\r\nb" gives "a","b", while "a\r\rb" gives "a","","b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A trailing break leaves start equal to the size, so "a\n" gives one line and "" gives none.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

int TStringList::Add(std::string line) {
  m_lines.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  m_lines.erase(m_lines.begin() + index);
}

int TStringList::IndexOf(std::string_view line) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(m_lines[static_cast<size_t>(i)], line)) return i;
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& l = m_lines[static_cast<size_t>(i)];
    const size_t eq = l.find('=');
    // A line without "=" never matches, even when its whole text equals name.
    if (eq != std::string::npos && SameText(std::string_view(l).substr(0, eq), name)) return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& l = m_lines[static_cast<size_t>(index)];
  const size_t eq = l.find('=');
  return eq == std::string::npos ? std::string() : l.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& l = m_lines[static_cast<size_t>(index)];
  const size_t eq = l.find('=');
  return eq == std::string::npos ? std::string() : l.substr(eq + 1);
}

std::string TStringList::Values(std::string_view name) const { return ValueFromIndex(IndexOfName(name)); }

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    // With no such line i is -1, which Delete ignores.
    Delete(i);
    return;
  }
  // The name is stored as passed, so replacing "Key" through "KEY" also changes the stored case.
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0)
    m_lines[static_cast<size_t>(i)] = std::move(line);
  else
    m_lines.push_back(std::move(line));
}

std::string TStringList::Text() const {
  std::string t;
  for (const std::string& l : m_lines) {
    t += l;
    t += '\n';
  }
  return t;
}

void TStringList::SetText(std::string_view text) { m_lines = SplitLines(text); }

}  // namespace grumlet::rtl
