#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/Files.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "tests/support/TempFiles.h"

using namespace grumlet::rtl;
using namespace grumlet::rtl::test;

TEST(IniFileTests, TMemIniFileParsesLinesRobustly) {
  TMemIniFile ini;
  // BOM, CRLF, CR alone, blanks, comments, lines before any section, a repeated section, a line
  // without "=", binary junk, no final line break.
  static const char text[] =
      "\xEF\xBB\xBForphan=1\r\n[Voice]\r\n  Volume = 0.8 \r\n; comment\r\n"
      "\r\n[Delay]\rDelayWet=0.5\rjunk line\r[ voice ]\nPlayNote=-1\n"
      "[Bin]\nk=\x01\xff\x7f v\x00x\n[Empty]\n[Last]\nx=";
  ini.SetText(std::string(text, sizeof text - 1));
  TStringList names;
  ini.ReadSections(names);
  ASSERT_EQ(names.Count(), 5);
  EXPECT_EQ(names[0], "Voice");
  EXPECT_EQ(names[1], "Delay");
  EXPECT_EQ(names[2], "Bin");
  EXPECT_EQ(names[3], "Empty");
  EXPECT_EQ(names[4], "Last");
  EXPECT_EQ(ini.ReadString("Voice", "Volume", "?"), "0.8");
  EXPECT_EQ(ini.ReadString("VOICE", "playnote", "?"), "-1");  // continued section, any case
  EXPECT_EQ(ini.ReadString("Delay", "DelayWet", "?"), "0.5");
  // Control characters at the ends are trimmed as blanks; everything else is kept.
  EXPECT_EQ(ini.ReadString("Bin", "k", "?"), std::string("\xff\x7f v\x00x", 6));
  EXPECT_EQ(ini.ReadString("Last", "x", "?"), "");
  EXPECT_TRUE(ini.ValueExists("Last", "x"));
  EXPECT_FALSE(ini.ValueExists("Delay", "junk line"));  // a line without "=" is no key
  EXPECT_FALSE(ini.SectionExists("orphan"));
  EXPECT_TRUE(ini.SectionExists("empty"));
  TStringList lines;
  ini.ReadSectionValues("Delay", lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[1], "junk line");
}

TEST(IniFileTests, TMemIniFileTypedReadsFollowTheRuntime) {
  TMemIniFile ini;
  ini.SetText(
      "[Editor]\nAutomation=0\nFlat=True\nHexA=$0000FF\nHexB=0x0000FF\nDec=255\nMicroscope=0,05\n"
      "Good=0.05\nEmpty=\nNan=nan\nBig=99999999999\n");
  struct IntCase {
    const char* key;
    int32_t fallback, expected;
  };
  const IntCase ints[] = {{"HexA", -1, 255}, {"HexB", -1, 255}, {"Dec", -1, 255}, {"Empty", 7, 7},
                          {"Flat", 7, 7},    {"Missing", 9, 9}, {"Big", 3, 3},    {"Microscope", 4, 4}};
  for (const IntCase& c : ints) EXPECT_EQ(ini.ReadInteger("Editor", c.key, c.fallback), c.expected) << c.key;
  EXPECT_FALSE(ini.ReadBool("Editor", "Automation", true));
  EXPECT_TRUE(ini.ReadBool("Editor", "Flat", true));  // a word leaves the default
  EXPECT_FALSE(ini.ReadBool("Editor", "Flat", false));
  EXPECT_TRUE(ini.ReadBool("Editor", "Dec", false));
  EXPECT_EQ(ini.ReadFloat("Editor", "Microscope", 0.01), 0.01);
  EXPECT_EQ(ini.ReadFloat("Editor", "Good", 0.01), 0.05);
  EXPECT_EQ(ini.ReadFloat("Editor", "Nan", 1.5), 1.5);
  EXPECT_EQ(ini.ReadFloat("Editor", "Empty", 1.5), 1.5);
}

TEST(IniFileTests, TMemIniFileEditingKeepsOrder) {
  TMemIniFile ini;
  ini.SetText("[A]\nx=1\ny=2\n[B]\nz=3\n");
  ini.WriteString("a", "X", "10");  // replaces in place, keeps the stored spelling
  ini.WriteString("A", "w", "4");   // appended at the section's end
  ini.WriteInteger("C", "n", -5);   // new section at the file's end
  ini.WriteBool("C", "b", true);
  EXPECT_EQ(ini.GetText(), "[A]\nx=10\ny=2\nw=4\n\n[B]\nz=3\n\n[C]\nn=-5\nb=1\n\n");
  TStringList keys;
  ini.ReadSection("A", keys);
  EXPECT_EQ(keys.Text(), "x\ny\nw\n");
  ini.DeleteKey("A", "Y");
  ini.EraseSection("b");
  ini.DeleteKey("Nope", "x");
  ini.EraseSection("Nope");
  EXPECT_EQ(ini.GetText(), "[A]\nx=10\nw=4\n\n[C]\nn=-5\nb=1\n\n");
  // The written text reads back to the same content.
  TMemIniFile again;
  again.SetText(ini.GetText());
  EXPECT_EQ(again.GetText(), ini.GetText());
  // A value holding "=" keeps everything after the first one.
  ini.WriteString("R", "Osc.Level", "0.1/0.9=x");
  again.SetText(ini.GetText());
  EXPECT_EQ(again.ReadString("R", "Osc.Level", ""), "0.1/0.9=x");
}

TEST(IniFileTests, TMemIniFileRepeatedKeysAndIndexAfterEdits) {
  TMemIniFile ini;
  ini.SetText("[A]\nk=1\nK=2\nplain\nk=3\n[B]\nx=1\n[C]\ny=2\n[b]\nz=3\n");
  EXPECT_EQ(ini.ReadString("a", "K", "?"), "1");  // of repeated keys the first is read
  ini.WriteString("A", "k", "10");                // ... and the first is written
  ini.DeleteKey("A", "K");                        // deleting it uncovers the next one
  EXPECT_EQ(ini.ReadString("A", "k", "?"), "2");
  ini.DeleteKey("A", "k");
  EXPECT_EQ(ini.ReadString("A", "k", "?"), "3");
  ini.DeleteKey("A", "plain");  // a line without "=" is no key and stays
  EXPECT_EQ(ini.GetText(), "[A]\nplain\nk=3\n\n[B]\nx=1\nz=3\n\n[C]\ny=2\n\n");
  // Erasing a section leaves the others (before and after it) found by name.
  ini.EraseSection("a");
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_EQ(ini.ReadString("B", "z", "?"), "3");
  EXPECT_EQ(ini.ReadString("c", "Y", "?"), "2");
  ini.WriteString("A", "n", "1");
  EXPECT_EQ(ini.GetText(), "[B]\nx=1\nz=3\n\n[C]\ny=2\n\n[A]\nn=1\n\n");
}

TEST(IniFileTests, TMemIniFileManySectionsAndKeysKeepOrderAndLookups) {
  std::string text;
  for (int s = 0; s < 500; ++s) {
    text += "[Sec" + std::to_string(s) + "]\n";
    for (int k = 0; k < 10; ++k) text += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
  }
  TMemIniFile ini;
  ini.SetText(text);
  TStringList names;
  ini.ReadSections(names);
  ASSERT_EQ(names.Count(), 500);
  EXPECT_EQ(names[123], "Sec123");
  EXPECT_EQ(ini.ReadInteger("SEC499", "key9", -1), 49909);
  for (int s = 0; s < 500; s += 2) ini.EraseSection("sec" + std::to_string(s));
  EXPECT_EQ(ini.ReadInteger("Sec1", "Key0", -1), 100);
  EXPECT_EQ(ini.ReadInteger("Sec499", "Key5", -1), 49905);
  EXPECT_FALSE(ini.SectionExists("Sec250"));
  ini.ReadSections(names);
  ASSERT_EQ(names.Count(), 250);
  EXPECT_EQ(names[125], "Sec251");
}

TEST(IniFileTests, TMemIniFilePlainLinesCanBeDropped) {
  TMemIniFile ini;
  ini.SetKeepPlainLines(false);
  ini.SetText("[A]\nplain\nk=1\n");
  TStringList lines;
  ini.ReadSectionValues("A", lines);
  EXPECT_EQ(lines.Text(), "k=1\n");
  EXPECT_EQ(ini.GetText(), "[A]\nk=1\n\n");
}

TEST(IniFileTests, TMemIniFileWrittenLineBreaksBecomeBlanks) {
  TMemIniFile ini;
  ini.WriteString("S\n[X]", "a\r\nb", "1\n[Evil]\nk=2");
  EXPECT_EQ(ini.GetText(), "[S [X]]\na  b=1 [Evil] k=2\n\n");
  TMemIniFile again;
  again.SetText(ini.GetText());
  EXPECT_EQ(again.ReadString("S [X]", "a  b", "?"), "1 [Evil] k=2");
  EXPECT_FALSE(again.SectionExists("Evil"));
}

TEST(IniFileTests, TMemIniFileFileLoadAndSave) {
  TempDir dir;
  const std::string path = dir.File("Grumlet.ini");
  {
    TMemIniFile missing(path);  // a missing file is an empty object
    EXPECT_FALSE(missing.SectionExists("Engine"));
    missing.WriteString("Engine", "RealSampleBase", "48000");
    missing.UpdateFile();
  }
  EXPECT_EQ(ReadRaw(path), "[Engine]\nRealSampleBase=48000\n\n");
  TMemIniFile loaded(path);
  EXPECT_EQ(loaded.ReadFloat("engine", "realsamplebase", 0), 48000.0);

  // A large file loads whole.
  std::string big = "[S]\n";
  for (int i = 0; i < 100000; ++i) big += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  WriteRaw(path, big);
  TMemIniFile large(path);
  EXPECT_EQ(large.ReadInteger("S", "Key99999", -1), 99999);

  // A folder in place of the file cannot be read.
  EXPECT_THROW(TMemIniFile bad(dir.File("")), FileError);
}

TEST(IniFileTests, TStringListNameValueAccess) {
  TStringList list;
  list.Add("SubOsc.Level=0.1/0.9");
  list.Add("no equals here");
  list.Add("Filter.Cutoff=1");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOfName("filter.cutoff"), 2);
  EXPECT_EQ(list.IndexOfName("no equals here"), -1);
  EXPECT_EQ(list.Names(0), "SubOsc.Level");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(0), "0.1/0.9");
  EXPECT_EQ(list.Values("SUBOSC.LEVEL"), "0.1/0.9");
  EXPECT_EQ(list.Values("missing"), "");
  list.SetValue("Filter.Cutoff", "0/1");
  list.SetValue("Env.Time", "1");
  EXPECT_EQ(list.Text(), "SubOsc.Level=0.1/0.9\nno equals here\nFilter.Cutoff=0/1\nEnv.Time=1\n");
  list.SetValue("SubOsc.Level", "");  // an empty value deletes the line
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("NO EQUALS HERE"), 0);
  list.Delete(99);  // out of range: nothing
  list.SetText("a=1\r\nb=2\rc=3\n\nd");
  EXPECT_EQ(list.Text(), "a=1\nb=2\nc=3\n\nd\n");
}
