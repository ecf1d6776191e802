// TPatchFile key access and the locale-independent number text of patch files.
#include <cmath>

#include "patch/PatchFile.h"
#include "tests/support/PatchTestUtil.h"

using namespace grumlet::patch;

namespace {

// The integer texts cover decimal, "0x"/"0X" and "$" hexadecimal, each with an optional sign.
// Hexadecimal is read as a 32-bit pattern, so "$FFFFFFFF" gives -1. Leading zeros are allowed
// ("$000000010" is 16), but "$123456789" needs more than 32 bits and is refused. Decimal text past
// the int32 range is refused as well.
TEST(PatchFileTest, NumbersIntegers) {
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Value;
  };
  const Case cases[] = {
      {"42", true, 42},
      {"-1", true, -1},
      {"+7", true, 7},
      {"0x10", true, 16},
      {"0X1f", true, 31},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$000000010", true, 16},
      {"-$10", true, -16},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"4294967295", false, 0},
      {"99999999999999999999", false, 0},
      {"$123456789", false, 0},
      {"0x", false, 0},
      {"$", false, 0},
      {"", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"--1", false, 0},
      {"0xG", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel 12345 shows that a refused text leaves the output as it was.
    int32_t v = 12345;
    EXPECT_EQ(ParsePatchInteger(c.Text, v), c.Ok) << c.Text;
    if (c.Ok)
      EXPECT_EQ(v, c.Value) << c.Text;
    else
      EXPECT_EQ(v, 12345) << c.Text;
  }
}

// Underflow rounds to zero and is accepted ("1e-400"). Overflow past the largest Single is
// refused, and so are nan, infinity, a decimal comma, hexadecimal floats and trailing text.
TEST(PatchFileTest, NumbersSingles) {
  struct Case {
    const char* Text;
    bool Ok;
    float Value;
  };
  const Case cases[] = {
      {"2.5", true, 2.5f},
      {"-0.25", true, -0.25f},
      {"12543.8535156", true, 12543.8535156f},
      {"1", true, 1.0f},
      {".5", true, 0.5f},
      {"5.", true, 5.0f},
      {"+3", true, 3.0f},
      {"1e3", true, 1000.0f},
      {"1E-3", true, 0.001f},
      {"1e-400", true, 0.0f},
      {"0e999", true, 0.0f},
      {"3.4e38", true, 3.4e38f},
      {"1,5", false, 0},
      {"nan", false, 0},
      {"NaN", false, 0},
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"1e39", false, 0},
      {"1e999", false, 0},
      {"0x1p3", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"1e", false, 0},
      {"1.5abc", false, 0},
      {"1 5", false, 0},
      // Just above the largest Single still rounds to it; half an ulp above does not.
      {"3.4028235e38", true, 3.40282347e38f},
      {"3.4028236e38", false, 0},
  };
  for (const Case& c : cases) {
    // As with integers, the sentinel 99 must survive every refused text.
    float v = 99.0f;
    EXPECT_EQ(ParsePatchSingle(c.Text, v), c.Ok) << c.Text;
    if (c.Ok)
      EXPECT_EQ(v, c.Value) << c.Text;
    else
      EXPECT_EQ(v, 99.0f) << c.Text;
  }
  // Beyond the double range with a negative exponent the number is still huge (1e399), and a
  // fraction below the double range without an exponent is still tiny.
  std::string huge(401, '0'), tiny(402, '0');
  // "1" followed by 400 zeros is 1e400, and "e-1" makes it 1e399, still past the Single range. The
  // tiny text is "0." then 399 zeros and a 1, which is 1e-400, so it reads as 0.
  huge.front() = '1';
  huge += "e-1";
  tiny[1] = '.';
  tiny.back() = '1';
  float v = 99.0f;
  EXPECT_FALSE(ParsePatchSingle(huge, v));
  EXPECT_TRUE(ParsePatchSingle(tiny, v));
  EXPECT_EQ(v, 0.0f);
}

// An index of -1 keeps the bare name; any other index is appended after a dot.
TEST(PatchFileTest, TPatchFileKeysCarryTheIndex) {
  EXPECT_EQ(TPatchFile::PatchKey("Pole", 0), "Pole.0");
  EXPECT_EQ(TPatchFile::PatchKey("Pole", -1), "Pole");
  EXPECT_EQ(TPatchFile::PatchKey("EnvTime", 3), "EnvTime.3");
}

// A key that exists but whose value does not parse still counts as read and sets 0 ("12abc",
// empty, "1,5"). Only a missing key returns false and keeps the old value.
TEST(PatchFileTest, TPatchFileReadsOnlyPresentKeys) {
  TPatchFile f("[S]\nA=0x10\nB=12abc\nC=\nW=-1\nF=1,5\nG=2.5\nT=x=y\n");
  f.Section = std::string("S");
  int32_t i = 7;
  EXPECT_TRUE(f.ReadPatchInteger("A", i));
  EXPECT_EQ(i, 16);
  EXPECT_TRUE(f.ReadPatchInteger("B", i));
  EXPECT_EQ(i, 0);
  i = 7;
  EXPECT_TRUE(f.ReadPatchInteger("C", i));
  EXPECT_EQ(i, 0);
  i = 7;
  EXPECT_FALSE(f.ReadPatchInteger("Missing", i));
  EXPECT_EQ(i, 7);
  uint32_t w = 0;
  // A word is read through the signed integer text, so "-1" sets all 32 bits.
  EXPECT_TRUE(f.ReadPatchWord("W", w));
  EXPECT_EQ(w, 0xFFFFFFFFu);
  float s = 1.0f;
  EXPECT_TRUE(f.ReadPatchSingle("F", s));
  EXPECT_EQ(s, 0.0f);
  EXPECT_TRUE(f.ReadPatchSingle("G", s));
  EXPECT_EQ(s, 2.5f);
  std::string t;
  // Only the first '=' splits key from value; the rest belongs to the value.
  EXPECT_TRUE(f.ReadPatchString("T", t));
  EXPECT_EQ(t, "x=y");
  // Reads look only in the current Section, so the same key is not found from another one.
  f.Section = std::string("Other");
  EXPECT_FALSE(f.ReadPatchString("T", t));
}

// Writing a key that already exists replaces its value in place. Key and section names match
// without regard to letter case, and the first spelling is kept, so "w1" turns W1 into 3. Words
// are written as signed integers, and 1e-9 is written as 0.
TEST(PatchFileTest, TPatchFileWritesEncodeAndKeepOrder) {
  TPatchFile f;
  f.Section = std::string("S");
  f.WritePatchWord("W1", 0xFFFFFFFFu);
  f.WritePatchWord("W2", 0x80000000u);
  f.WritePatchSingle("F1", 0.824f);
  f.WritePatchSingle("F2", 1e-9f);
  f.WritePatchSingle("F3", 100.0f);
  f.WritePatchInteger("B", 200);
  f.WritePatchInteger("E", 5, 2);
  f.Section = std::string("T");
  f.WritePatchString("X", "y");
  f.Section = std::string("s");  // the same section, whatever the letter case
  f.WritePatchInteger("w1", 3);
  EXPECT_EQ(f.Text(), "[S]\nW1=3\nW2=-2147483648\nF1=0.824\nF2=0\nF3=100\nB=200\nE.2=5\n\n[T]\nX=y\n\n");
  // A section written again after being erased goes to the end, after T.
  f.EraseSection("S");
  f.Section = std::string("S");
  f.WritePatchInteger("Z", 1);
  EXPECT_EQ(f.Text(), "[T]\nX=y\n\n[S]\nZ=1\n\n");
}

// Lines before the first section and lines starting with ';' are dropped, keys and values are
// trimmed, and lines without '=' vanish. [a] merges into [A], duplicate keys stay in order, and
// ReadString returns the first one.
TEST(PatchFileTest, TPatchFileParsesLikeAnIniFileWithoutPlainLines) {
  TPatchFile ini(
      "junk before=any section\n; comment\n[A]\n key = value with = sign \r\nnoequals\n\n"
      "[B]\nK=1\n[a]\nmore=2\nkey=second\n");
  EXPECT_EQ(ini.ReadString("A", "KEY", "d"), "value with = sign");
  EXPECT_EQ(ini.ReadString("a", "more", "d"), "2");
  EXPECT_EQ(ini.ReadString("B", "K", "d"), "1");
  EXPECT_EQ(ini.ReadString("B", "missing", "d"), "d");
  EXPECT_FALSE(ini.ValueExists("A", "noequals"));
  EXPECT_EQ(ini.ReadSectionValues("A"),
            (std::vector<std::string>{"key=value with = sign", "more=2", "key=second"}));
  // Text() writes the normal form: no blanks around '=' and a blank line after each section.
  EXPECT_EQ(ini.Text(), "[A]\nkey=value with = sign\nmore=2\nkey=second\n\n[B]\nK=1\n\n");
  // Old line ends and a byte order mark.
  TPatchFile mac("\xEF\xBB\xBF[S]\rA=1\rB=2\r\n\r\nC=3");
  EXPECT_EQ(mac.ReadSectionValues("S"), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
}

}  // namespace
