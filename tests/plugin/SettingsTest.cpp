// The settings file: types, defaults, the reference-rate bounds and the fallbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/IniFile.h"
#include "engine/DspTables.h"
#include "plugin/SettingsUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;

using grumlet::rtl::TMemIniFile;

namespace {

// What one read leaves behind: the instance's own settings and the two process-wide reference
// rates.
struct Read {
  TInstanceSettings instance;
  float real, over;
};

// Both rates are stored before the read so that a missing key has a known earlier value to keep;
// the text is parsed in memory, and the engine keys are read before the editor keys.
Read ReadText(const std::string& text, float realBefore = 44100.0f, float overBefore = 44100.0f) {
  RealSampleBase.store(realBefore);
  OversampleBase.store(overBefore);
  TMemIniFile ini;
  ini.SetText(text);
  Read r;
  ReadEngineSettings(ini);
  ReadEditorSettings(r.instance, ini);
  r.real = RealSampleBase.load();
  r.over = OversampleBase.load();
  return r;
}

}  // namespace

TEST(SettingsTest, ReferenceRates) {
  struct Case {
    const char* text;
    float real, over;
  } cases[] = {
      {"", 44100.0f, 44100.0f},
      {"[Engine]\nRealSampleBase=22050\n", 44100.0f, 44100.0f},
      {"[Engine]\nRealSampleBase=96000\n", 96000.0f, 96000.0f},
      {"[Engine]\nOversampleBase=48000\n", 44100.0f, 48000.0f},
      {"[engine]\nrealsamplebase=48000\noversamplebase=40000\n", 48000.0f, 44100.0f},
      {"[Engine]\nRealSampleBase=nan\nOversampleBase=inf\n", 44100.0f, 44100.0f},
      {"[Engine]\nRealSampleBase=1e30\n", 1000000.0f, 1000000.0f},
      {"[Engine]\nRealSampleBase=48000,5\n", 44100.0f, 44100.0f},
  };
  // The cases show that keys and sections match in any case, that 22050 is refused and 1e30 is
  // held at 1000000, and that a comma decimal is refused.
  for (const auto& c : cases) {
    const Read r = ReadText(c.text);
    EXPECT_EQ(r.real, c.real) << c.text;
    EXPECT_EQ(r.over, c.over) << c.text;
  }
  // A missing key keeps the value of the earlier read.
  const Read r = ReadText("[Engine]\n", 50000.0f, 60000.0f);
  // Only the real rate keeps its earlier 50000; the oversample rate reads as 50000, not its
  // earlier 60000, following the real rate as in the 96000 case.
  EXPECT_EQ(r.real, 50000.0f);
  EXPECT_EQ(r.over, 50000.0f);
}

TEST(SettingsTest, EditorKeys) {
  Read r = ReadText("");
  EXPECT_TRUE(r.instance.Automation);
  EXPECT_FALSE(r.instance.EditAutomation);
  EXPECT_EQ(EditorSettings.EditColor.load(), 0x0022D6F6u);
  EXPECT_FLOAT_EQ(EditorSettings.Microscope.load(), 0.01f);

  // EditAutomation=5 and Randomizer=-1 both read as on, and the three colors are read alike from
  // the $, 0x and decimal forms; Microscope=0,05 is refused and stays at 0.01.
  r = ReadText(
      "[EDITOR]\nAutomation=0\nEditAutomation=5\nBottomButtons=1\nRandomizer=-1\n"
      "EditColor=$0000FF\nFontColor=0x0000FF\nFrameColor=255\nMicroscope=0,05\n");
  EXPECT_FALSE(r.instance.Automation);
  EXPECT_TRUE(r.instance.EditAutomation);
  EXPECT_FALSE(r.instance.ExternalControl);
  EXPECT_TRUE(EditorSettings.BottomButtons.load());
  EXPECT_TRUE(EditorSettings.Randomizer.load());
  EXPECT_EQ(EditorSettings.EditColor.load(), 255u);
  EXPECT_EQ(EditorSettings.FontColor.load(), 255u);
  EXPECT_EQ(EditorSettings.FrameColor.load(), 255u);
  EXPECT_FLOAT_EQ(EditorSettings.Microscope.load(), 0.01f);

  // Words are not integers: the defaults stay. Process values keep the earlier read.
  r = ReadText("[Editor]\nAutomation=True\nMicroscope=0.05\nWindowColor=red\n");
  // Automation=True does not parse, so the default comes back, while BottomButtons keeps the 1
  // from the read before because the editor values are process-wide.
  EXPECT_TRUE(r.instance.Automation);
  EXPECT_TRUE(EditorSettings.BottomButtons.load());
  EXPECT_FLOAT_EQ(EditorSettings.Microscope.load(), 0.05f);
  EXPECT_EQ(EditorSettings.WindowColor.load(), 0x00202020u);
}

TEST(SettingsTest, MissingFileReadsAsEmpty) {
  // Automation is set off first, so that each read shows the default restored even when there is
  // no file, or when the path is a folder.
  TInstanceSettings s;
  s.Automation = false;
  ReadSettingsFile("/nonexistent/folder/Grumlet.ini", s);
  EXPECT_TRUE(s.Automation);
  ReadSettingsFile("/", s);  // a folder, not a file
  EXPECT_TRUE(s.Automation);
}

// The README's settings table is the list's: every key in the list's order, with its default and
// effect as the list gives them, and no other row.
TEST(SettingsTest, ReadmeTableIsTheList) {
  std::ifstream in(std::string(GRUMLET_TEST_DATA) + "/../../README.md");
  ASSERT_TRUE(in.good());
  std::vector<std::string> rows;
  bool inTable = false;
  // Rows are collected from the header to the first line that does not start with '|', and the
  // separator row is skipped.
  for (std::string line; std::getline(in, line);) {
    if (line == "| Key | Default | Effect |") {
      inTable = true;
      continue;
    }
    if (!inTable || line == "|---|---|---|") continue;
    if (line.empty() || line[0] != '|') break;
    rows.push_back(line);
  }
  // A bool becomes "1" or "0", a float is printed with %g (0.01 gives "0.01"), and any other value
  // becomes '$' and eight hex digits (0x0022D6F6 gives "$0022D6F6").
  const auto text = [](auto value) {
    char buf[32];
    if constexpr (std::is_same_v<decltype(value), bool>)
      return std::string(value ? "1" : "0");
    else if constexpr (std::is_same_v<decltype(value), float>)
      std::snprintf(buf, sizeof buf, "%g", double(value));
    else
      std::snprintf(buf, sizeof buf, "$%08X", unsigned(value));
    return std::string(buf);
  };
  std::vector<std::string> expected;
// Each list entry becomes one expected row, instance keys before editor keys, so the order and the
// count of rows are checked as well.
#define GRUMLET_SETTING(key, type, value, effect) \
  expected.push_back("| `" #key "` | " + text(type(value)) + " | " + effect + " |");
  GRUMLET_INSTANCE_SETTINGS(GRUMLET_SETTING)
  GRUMLET_EDITOR_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
  EXPECT_EQ(rows, expected);
}
