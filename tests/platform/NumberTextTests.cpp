#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "platform/rtl/NumberText.h"
#include "tests/support/ScopedEnv.h"

using namespace grumlet::rtl;

TEST(NumberTextTests, FormatFixedPatchPattern) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {0.1f, "0.1"},  // the Single 0.1 is 0.100000001490116..., seven places give 0.1
      {-0.25, "-0.25"},
      {1234567.0, "1234567"},
      {0.00000001, "0"},
      {-0.00000001, "0"},  // a result of zero carries no sign
      {-0.0, "0"},
      {0.824f, "0.824"},
      {1e-9, "0"},
      {100.0, "100"},
      {12543.853515625, "12543.8535156"},  // the Single nearest 12543.8535
      {0.0001, "0.0001"},
      {1e15, "1000000000000000"},  // no grouping, no exponent
      {0.00000005, "0"},           // the double lies just below the tie
      {0.99999999, "1"},           // carries into the integer part
      {-7.5, "-7.5"},
      {1.0 / 3.0, "0.3333333"},
      {2.0 / 3.0, "0.6666667"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value), c.text) << c.value;
}

// Exact ties at the eighth place exist only for values whose lowest bit is 2^-8 or coarser;
// printf would round them to even, the pattern rounds them away from zero.
TEST(NumberTextTests, FormatFixedExactTiesRoundAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {0.00390625, 7, "0.0039063"},  // 2^-8: printf gives 0.0039062
      {-0.00390625, 7, "-0.0039063"},
      {0.01171875, 7, "0.0117188"},  // 3 * 2^-8, tie with odd neighbour: same either way
      {1.00390625, 7, "1.0039063"},
      {17592186044416.00390625, 7, "17592186044416.0039063"},  // 2^44 + 2^-8
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.125, 2, "0.13"},
      {0.375, 2, "0.38"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value;
}

TEST(NumberTextTests, FormatFixedNonFiniteAndLimits) {
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity()), "-INF");
  const std::string big = FormatFixed(std::numeric_limits<float>::max());
  EXPECT_EQ(big, "340282346638528859811704183484516925440");
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::max()).size(), 309u);
}

// Switches the process to a German locale (decimal comma, "." grouping), generating it into the
// build folder with localedef when the system has none installed.
bool SetGermanLocale() {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  const std::string dir = std::string(GRUMLET_BINARY_DIR) + "/test-locales";
  const std::string cmd = "mkdir -p '" + dir + "' && { [ -d '" + dir +
                          "/de_DE.UTF-8' ] || localedef -i de_DE -f UTF-8 '" + dir +
                          "/de_DE.UTF-8' >/dev/null 2>&1; }";
  if (std::system(cmd.c_str()) != 0) return false;
  // The locale's data is loaded by setlocale: the folder is needed for that call alone.
  const testenv::ScopedEnv locpath("LOCPATH", dir);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Puts the process back in the C locale at the end of a test that switched it.
struct CLocaleAtEnd {
  ~CLocaleAtEnd() { std::setlocale(LC_ALL, "C"); }
};

// What printf makes of 1.5 in the locale in force ("1,5" in the German one).
std::string PrintfOneAndAHalf() {
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  return probe;
}

TEST(NumberTextTests, FormatFixedIgnoresTheCLocale) {
  CLocaleAtEnd cLocaleAtEnd;
  if (!SetGermanLocale()) GTEST_SKIP() << "no German locale and no localedef";
  ASSERT_EQ(PrintfOneAndAHalf(), "1,5");  // the locale is really in force
  // Ours keep the point and group nothing.
  EXPECT_EQ(FormatFixed(1234567.25), "1234567.25");
  EXPECT_EQ(FormatFixed(-0.00390625), "-0.0039063");
  double v = 0;
  EXPECT_TRUE(TryParseFloat("1234.5", v));
  EXPECT_EQ(v, 1234.5);
  EXPECT_FALSE(TryParseFloat("1234,5", v));
  EXPECT_FALSE(TryParseFloat("1.234,5", v));
  int32_t i = 0;
  EXPECT_FALSE(TryParseInt("1.234", i));
}

TEST(NumberTextTests, FloatToPatchStrSingleIsWidenedExactly) {
  EXPECT_EQ(FloatToPatchStr(0.824f), "0.824");
  EXPECT_EQ(FloatToPatchStr(1.2f), "1.2");
  EXPECT_EQ(FloatToPatchStr(-1.0f), "-1");
  EXPECT_EQ(FloatToPatchStr(1e-9f), "0");
  // No number text stands for these in a patch file.
  EXPECT_EQ(FloatToPatchStr(std::numeric_limits<float>::quiet_NaN()), "0");
  EXPECT_EQ(FloatToPatchStr(-std::numeric_limits<float>::infinity()), "0");
  // Round trip through the reader loses at most the eighth place.
  for (float f : {0.3f, 12345.678f, -0.0001234f, 440.0f, 0.7071068f}) {
    double back = 0;
    ASSERT_TRUE(TryParseFloat(FloatToPatchStr(f), back));
    EXPECT_NEAR(back, static_cast<double>(f), 0.5e-7 + 1e-12) << f;
  }
}

TEST(NumberTextTests, FloatToPatchStrTable) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "0"},
      {1.0f, "1"},
      {-1.0f, "-1"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {-0.25f, "-0.25"},
      {0.824f, "0.824"},
      {100.0f, "100"},
      {0.0001f, "0.0001"},
      {1234567.0f, "1234567"},
      {1234567.891f, "1234567.875"},  // the Single's own value
      {12543.854f, "12543.8535156"},
      {1e-8f, "0"},
      {1e-9f, "0"},
      {-1e-8f, "0"},         // rounds to zero: no "-0"
      {5e-8f, "0.0000001"},  // 5.0000000584e-8, just above half a unit
      {-5e-8f, "-0.0000001"},
      {2.5e-7f, "0.0000002"},  // 2.4999999937e-7, just below half
      // The exact value 0.12345674633979797... rounds down: the digits are those of the
      // widened Single, not of the decimal it was written as.
      {0.12345675f, "0.1234567"},
      {0.00390625f, "0.0039063"},  // an exact tie rounds away from zero
      {-0.00390625f, "-0.0039063"},
      {0.01f, "0.01"},  // 0.0099999997765: the carry runs through the nines
      {0.99999994f, "0.9999999"},
      {16777216.0f, "16777216"},
      {1e20f, "100000002004087734272"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440"},
      {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440"},
      {std::numeric_limits<float>::denorm_min(), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
      {-std::numeric_limits<float>::infinity(), "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToPatchStr(c.value), c.text) << "value " << c.value;
}

// If a host switched the C locale to one with a decimal comma, the text must not follow.
TEST(NumberTextTests, FloatToPatchStrIgnoresTheProcessLocale) {
  CLocaleAtEnd cLocaleAtEnd;
  if (!SetGermanLocale()) GTEST_SKIP() << "no German locale and no localedef";
  ASSERT_EQ(PrintfOneAndAHalf(), "1,5");
  EXPECT_EQ(FloatToPatchStr(1234.5f), "1234.5");
  EXPECT_EQ(FloatToPatchStr(-0.00390625f), "-0.0039063");
}

TEST(NumberTextTests, TryParseFloatTable) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"2.5", true, 2.5},
      {"-2.5", true, -2.5},
      {"+2.5", true, 2.5},
      {" 0.25 ", true, 0.25},
      {"42", true, 42.0},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"1e3", true, 1000.0},
      {"1.5E-2", true, 0.015},
      {"1e-400", true, 0.0},  // below the double range: zero
      {"-1e-400", true, -0.0},
      {"0.0000000000000000000000000000000000000000000000000000000000001e-300", true, 0.0},
      {"1e400", false, 0},  // beyond it: not a number
      {"1,5", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"nan", false, 0},
      {"NaN", false, 0},
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"0x10", false, 0},
      {"$10", false, 0},
      {"12abc", false, 0},
      {"1.2.3", false, 0},
      {"--1", false, 0},
      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    double v = -99.0;
    EXPECT_EQ(TryParseFloat(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok)
      EXPECT_EQ(v, c.value) << c.text;
    else
      EXPECT_EQ(v, -99.0) << "failure must leave the value: " << c.text;
  }
  EXPECT_EQ(ParseFloatOr("x", 0.01), 0.01);
  EXPECT_EQ(ParseFloatOr("0,05", 0.01), 0.01);
}

TEST(NumberTextTests, TryParseSingleRangeOfASingle) {
  float f = 0;
  EXPECT_TRUE(TryParseSingle("0.824", f));
  EXPECT_EQ(f, 0.824f);
  EXPECT_TRUE(TryParseSingle("3.4028235e38", f));
  EXPECT_EQ(f, std::numeric_limits<float>::max());
  EXPECT_FALSE(TryParseSingle("1e39", f));
  EXPECT_FALSE(TryParseSingle("-1e39", f));
  EXPECT_TRUE(TryParseSingle("1e-50", f));
  EXPECT_EQ(f, 0.0f);
}

TEST(NumberTextTests, TryParseIntTable) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-1", true, -1},
      {"+7", true, 7},
      {"  12", true, 12},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"0x10", true, 16},
      {"0X0000FF", true, 255},
      {"0x", false, 0},  // "0x" alone is no number
      {"$", false, 0},
      {"12abc", false, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1.5", false, 0},
      {"True", false, 0},
      {"$G", false, 0},
      {"0x1G", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(TryParseInt(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
  EXPECT_EQ(ParseIntOr("", 5), 5);
  EXPECT_EQ(ParseIntOr("$0000FF", 5), 255);
}
