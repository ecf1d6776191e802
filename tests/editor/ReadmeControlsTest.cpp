// The README's "What the controls do" tables against the host parameter list: every control of
// the list has a row in the table of its section, so a control added without its description
// fails here. The tables are read as a musician reads them: a heading or a row's first cell names
// sections or controls separated by commas and "and"; "A to B" stands for every name from A to B
// counting the number in it ("Env1Mod to Env4Mod", "Osc #1 to #4"); spaces, "#", brackets,
// slashes and dashes are not part of a name ("Time0 [A]" is Time0A, "Amp/Volume" AmpVolume,
// "Balance1-2" Balance12); a dagger and words in parentheses are notes. A section is named by
// its own name or by its name's start up to its number ("Env #4" names Env4Amp).
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/SynthEditorFixture.h"

namespace op = grumlet::vst::PluginOpcode;

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The name as the host list spells it: letters and digits only.
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A name's parts around its first number: "Env1Mod" is "Env", 1, "Mod".
struct TNumbered {
  std::string Prefix, Suffix;
  int Number = -1;
};
TNumbered SplitNumber(const std::string& name) {
  TNumbered n;
  const size_t a = name.find_first_of("0123456789");
  if (a == std::string::npos) return n;
  const size_t b = name.find_first_not_of("0123456789", a);
  n.Prefix = name.substr(0, a);
  n.Number = std::stoi(name.substr(a, b - a));
  n.Suffix = b == std::string::npos ? "" : name.substr(b);
  return n;
}

// Replaces every occurrence of `from` in s.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The names a heading or a row's first cell stands for; `error` gets what could not be read.
std::vector<std::string> NamesOf(std::string cell, std::string& error) {
  cell = ReplaceAll(cell, "†", "");
  for (size_t open = cell.find('('); open != std::string::npos; open = cell.find('(')) {
    const size_t close = cell.find(')', open);
    cell.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  cell = ReplaceAll(cell, " and ", ",");
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= cell.size()) {
    const size_t comma = cell.find(',', start);
    const std::string part = Trim(cell.substr(start, comma - start));
    start = comma == std::string::npos ? cell.size() + 1 : comma + 1;
    if (part.empty()) continue;
    const size_t to = part.find(" to ");
    if (to == std::string::npos) {
      names.push_back(Squeeze(part));
      continue;
    }
    const TNumbered first = SplitNumber(Squeeze(part.substr(0, to)));
    TNumbered last = SplitNumber(Squeeze(part.substr(to + 4)));
    // "Osc #1 to #4": the last end takes the first one's words.
    if (last.Prefix.empty() && last.Suffix.empty()) {
      last.Prefix = first.Prefix;
      last.Suffix = first.Suffix;
    }
    if (first.Number < 0 || last.Number < first.Number || first.Prefix != last.Prefix ||
        first.Suffix != last.Suffix) {
      error += "\"" + part + "\" is no range of one name; ";
      continue;
    }
    for (int k = first.Number; k <= last.Number; ++k)
      names.push_back(first.Prefix + std::to_string(k) + first.Suffix);
  }
  return names;
}

// Whether a heading's name stands for the section: the same, or the section's start up to and
// with its number ("Env4" for "Env4Amp", not "ModMatrix1" for "ModMatrix12").
bool NamesSection(const std::string& name, const std::string& section) {
  if (section.compare(0, name.size(), name) != 0) return false;
  return section.size() == name.size() || !std::isdigit(static_cast<unsigned char>(section[name.size()]));
}

// One table of the chapter: its heading and the first cells of its rows.
struct TControlsTable {
  std::string Heading;
  std::vector<std::string> Rows;
};

// The tables of the README's "What the controls do" chapter (empty without a README).
std::vector<TControlsTable> ReadControlsTables() {
  std::ifstream in(std::string(GRUMLET_TEST_DATA) + "/../../README.md");
  std::vector<TControlsTable> tables;
  bool inChapter = false;
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.rfind("## ", 0) == 0) {
      if (inChapter) break;
      inChapter = line == "## What the controls do";
      continue;
    }
    if (!inChapter || line.empty() || line[0] != '|') continue;
    if (line.rfind("|---", 0) == 0) {
      // The line above was the table's heading.
      const size_t bar = previous.find('|', 1);
      tables.push_back({Trim(previous.substr(1, bar - 1)), {}});
      continue;
    }
    if (tables.empty() || previous.empty() || previous[0] != '|') continue;  // a heading
    const size_t bar = line.find('|', 1);
    tables.back().Rows.push_back(Trim(line.substr(1, bar - 1)));
  }
  return tables;
}

class ReadmeControlsTest : public SynthEditorTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakeSynth()); }
  void TearDown() override {
    if (synth) synth->getAeffect()->dispatcher(synth->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
  }
};

TEST_F(ReadmeControlsTest, EveryHostControlHasItsRow) {
  const std::vector<TControlsTable> tables = ReadControlsTables();
  ASSERT_FALSE(tables.empty());
  // Each table whose heading names a section of the host list, with the controls its rows name
  // (the other tables list modulation sources and destinations, not controls).
  std::vector<std::string> sections;
  for (const auto& [name, control] : editor->Params)
    if (name[0] == '*') sections.push_back(name.substr(1));
  struct TOwned {
    const TControlsTable* Table;
    std::vector<std::string> Sections;
    std::set<std::string> Controls;
  };
  std::vector<TOwned> owned;
  for (const TControlsTable& t : tables) {
    std::string error;
    TOwned o{&t, {}, {}};
    for (const std::string& h : NamesOf(t.Heading, error))
      for (const std::string& s : sections)
        if (NamesSection(h, s)) o.Sections.push_back(s);
    if (o.Sections.empty()) continue;
    for (const std::string& row : t.Rows)
      for (const std::string& n : NamesOf(row, error)) o.Controls.insert(n);
    EXPECT_EQ(error, "") << t.Heading;
    owned.push_back(o);
  }
  // "Extended" and the section headers are no controls of a page.
  int controls = 0;
  for (const auto& [name, control] : editor->Params) {
    const size_t dot = name.find('.');
    if (!control || name[0] == '*' || dot == std::string::npos) continue;
    ++controls;
    const std::string section = name.substr(0, dot), item = name.substr(dot + 1);
    const TOwned* own = nullptr;
    for (const TOwned& o : owned)
      for (const std::string& s : o.Sections)
        if (s == section) own = &o;
    if (!own) {
      ADD_FAILURE() << name << ": no table is headed with section " << section;
      continue;
    }
    EXPECT_EQ(own->Controls.count(item), 1u)
        << name << ": no row of \"" << own->Table->Heading << "\" names " << item;
  }
  EXPECT_GT(controls, 0);
}

// The reading rules above, on cells the tables use, so a rule that reads too much cannot pass a
// row that names nothing.
TEST_F(ReadmeControlsTest, CellsReadAsTheTablesMeanThem) {
  const struct {
    const char* cell;
    std::vector<std::string> names;
  } cases[] = {
      {"Env1Mod to Env4Mod †", {"Env1Mod", "Env2Mod", "Env3Mod", "Env4Mod"}},
      {"Osc #1 to #4", {"Osc1", "Osc2", "Osc3", "Osc4"}},
      {"Patch and Voice", {"Patch", "Voice"}},
      {"Center †, Tracking †", {"Center", "Tracking"}},
      {"Time0 [A], Time4 [R]", {"Time0A", "Time4R"}},
      {"Amp/Volume", {"AmpVolume"}},
      {"Balance1-2, Balance3-4", {"Balance12", "Balance34"}},
      {"Serial (Delay #2)", {"Serial"}},
      {"MIDI ModMatrix #1 to #2 †", {"MIDIModMatrix1", "MIDIModMatrix2"}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(NamesOf(c.cell, error), c.names) << c.cell;
    EXPECT_EQ(error, "") << c.cell;
  }
  std::string error;
  NamesOf("Time0 [A] to Time4 [R]", error);
  EXPECT_NE(error, "");
  EXPECT_TRUE(NamesSection("Env4", "Env4Amp"));
  EXPECT_TRUE(NamesSection("ModMatrix1", "ModMatrix1"));
  EXPECT_FALSE(NamesSection("ModMatrix1", "ModMatrix12"));
  EXPECT_FALSE(NamesSection("ModMatrix1", "MIDIModMatrix1"));
}

}  // namespace
