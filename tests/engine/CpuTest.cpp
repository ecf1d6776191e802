#include <gtest/gtest.h>

#include <string>

#include "engine/Cpu.h"

using namespace grumlet::engine;

namespace {

// GRUMLET_LANES: a width the processor has is taken as asked; one it lacks, or a text that names
// no width, gives the widest with a note for stderr; no setting gives the widest silently.
TEST(CpuTest, LanesFromSettingTakesAvailableWidthsAndFallsBackToTheWidest) {
  struct Case {
    const char* setting;
    int widest, want;
    bool noted;
  } cases[] = {
      {nullptr, 16, 16, false}, {"", 8, 8, false},    {"4", 16, 4, false}, {"8", 16, 8, false},
      {"16", 16, 16, false},    {"16", 8, 8, true},   {"8", 4, 4, true},   {"16", 4, 4, true},
      {"2", 8, 8, true},        {"32", 16, 16, true}, {"8 ", 8, 8, true},  {"eight", 4, 4, true},
  };
  for (const Case& c : cases) {
    std::string note = "stale";
    EXPECT_EQ(c.want, LanesFromSetting(c.setting, c.widest, note)) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(c.noted, !note.empty()) << (c.setting ? c.setting : "(unset)") << ": " << note;
  }
  std::string note;
  LanesFromSetting("16", 8, note);
  EXPECT_NE(std::string::npos, note.find("GRUMLET_LANES=16")) << note;
  EXPECT_NE(std::string::npos, note.find("8 lanes")) << note;
}

// Choosing a width the processor lacks (or none at all) gives the widest it has.
TEST(CpuTest, ChooseLanesUnavailableWidthGivesTheWidest) {
  const int before = LanesInUse();
  EXPECT_TRUE(LanesAvailable(4));
  EXPECT_TRUE(LanesAvailable(WidestLanes()));
  for (const int width : {4, 8, 16, 3, 32}) {
    EXPECT_EQ(LanesAvailable(width) ? width : WidestLanes(), ChooseLanes(width)) << width;
    EXPECT_EQ(LanesInUse(), ChooseLanes(LanesInUse()));
  }
  ChooseLanes(before);
}

}  // namespace
