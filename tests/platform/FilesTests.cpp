#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/rtl/Files.h"
#include "tests/support/TempFiles.h"

using namespace grumlet::rtl;
using namespace grumlet::rtl::test;

TEST(FilesTests, PathHelpersTable) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* changed;  // ChangeFileExt(path, ".ini")
  };
  const Case cases[] = {
      {"/a/b/Grumlet.so", "/a/b/", "Grumlet.so", ".so", "/a/b/Grumlet.ini"},
      {"Grumlet.qb", "", "Grumlet.qb", ".qb", "Grumlet.ini"},
      {"/a.b/c", "/a.b/", "c", "", "/a.b/c.ini"},
      {"/a/b/", "/a/b/", "", "", "/a/b/.ini"},
      {"/x/archive.tar.gz", "/x/", "archive.tar.gz", ".gz", "/x/archive.tar.ini"},
      {"", "", "", "", ".ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".ini"), c.changed) << c.path;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b"), "/a/b/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b/"), "/a/b/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
}

// A path as a message shows it: readable text, valid UTF-8, one line, and no byte a terminal obeys.
// Text as the screen shows it: the same escapes, the backslash as it is.
TEST(FilesTests, PathHelpersShownPathAndShownTextEscapeWhatIsNotPlainText) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/Warm Pad.qb", "/home/me/Warm Pad.qb"},
      {"", ""},
      // Well-formed UTF-8 of two, three and four bytes stays.
      {"/\u00E9t\u00E9/\u266B/\U0001F3B9.qb", "/\u00E9t\u00E9/\u266B/\U0001F3B9.qb"},
      // Control bytes: a line break, a terminal escape, a NUL, DEL; the backslash itself.
      {"a\nb\rc\td"s, "a\\x0Ab\\x0Dc\\x09d"},
      {"\x1B[2J\x1B]0;title\x07.qb"s, "\\x1B[2J\\x1B]0;title\\x07.qb"},
      {"a\0b\x7F"s, "a\\x00b\\x7F"},
      {"C:\\x0A.qb", "C:\\\\x0A.qb"},
      // C1 controls (U+0080..U+009F, well-formed UTF-8) are escaped byte by byte; U+00A0 stays.
      {"\xC2\x9B"
       "31m|\xC2\x85|\xC2\xA0",
       "\\xC2\\x9B31m|\\xC2\\x85|\xC2\xA0"},
      // Bytes that are no UTF-8: a stray continuation byte, Latin-1, a cut sequence at the end.
      {"\x80.qb", "\\x80.qb"},
      {"Caf\xE9 Lounge.qb", "Caf\\xE9 Lounge.qb"},
      {"\xE2\x99", "\\xE2\\x99"},
      {"\xF0\x9F\x8E", "\\xF0\\x9F\\x8E"},
      // A lead byte followed by something else: the lead byte alone, then the rest as it is.
      {"\xC3(", "\\xC3("},
      {"\xE2\x82x", "\\xE2\\x82x"},
      // Overlong forms, surrogates, beyond U+10FFFF, bytes that never occur.
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xF5\xFE\xFF", "\\xF5\\xFE\\xFF"},
      // The edges that are well-formed.
      {"\xED\x9F\xBF|\xEE\x80\x80|\xF4\x8F\xBF\xBD", "\xED\x9F\xBF|\xEE\x80\x80|\xF4\x8F\xBF\xBD"},
      // Noncharacters are well-formed but no text (cairo refuses them): escaped byte by byte,
      // their neighbours stay. U+FDD0, U+FDEF, U+FFFE, U+FFFF, U+1FFFE, U+10FFFF.
      {"non\xEF\xB7\x90|\xEF\xB7\xAF.qb", "non\\xEF\\xB7\\x90|\\xEF\\xB7\\xAF.qb"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF"},
      {"\xF0\x9F\xBF\xBE|\xF4\x8F\xBF\xBF", "\\xF0\\x9F\\xBF\\xBE|\\xF4\\x8F\\xBF\\xBF"},
      // U+FDCF, U+FDF0, U+FFFD, U+1FFFD, U+2FFFD, U+EFFFD.
      {"\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xF0\x9F\xBF\xBD\xF0\xAF\xBF\xBD\xF3\xAF\xBF\xBD",
       "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xF0\x9F\xBF\xBD\xF0\xAF\xBF\xBD\xF3\xAF\xBF\xBD"},
  };
  for (const auto& [path, shown] : cases) {
    EXPECT_EQ(ShownPath(path), shown) << ShownPath(path);
    // Escaped text is plain already: escaping it again changes only its backslashes.
    std::string twice;
    for (char c : shown) twice += c == '\\' ? "\\\\" : std::string(1, c);
    EXPECT_EQ(ShownPath(shown), twice);
    // The screen's escaping is the same but keeps the backslash, and shows a message made with
    // ShownPath unchanged.
    std::string text;
    for (size_t k = 0; k < shown.size(); ++k) {
      text += shown[k];
      if (shown[k] == '\\' && k + 1 < shown.size() && shown[k + 1] == '\\') ++k;
    }
    EXPECT_EQ(ShownText(path), text) << ShownText(path);
    EXPECT_EQ(ShownText(shown), shown);
  }
}

// The UTF-8 encoding of the code point `cp`.
std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 63));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 63));
    s += static_cast<char>(0x80 | (cp & 63));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 63));
    s += static_cast<char>(0x80 | (cp >> 6 & 63));
    s += static_cast<char>(0x80 | (cp & 63));
  }
  return s;
}

// Every code point from U+00A0 on, surrogates aside: exactly the 66 noncharacters are escaped,
// each byte as \xNN, and everything else stays.
TEST(FilesTests, PathHelpersShownTextEscapesExactlyTheNoncharacters) {
  int escaped = 0;
  for (char32_t cp = 0xA0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = Utf8Of(cp);
    const bool nonchar = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    std::string expected;
    if (nonchar) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      for (unsigned char c : bytes) expected += std::string("\\x") + Hex[c >> 4] + Hex[c & 15];
    } else {
      expected = bytes;
    }
    const std::string shown = ShownText("a" + bytes + "b");
    if (shown != "a" + expected + "b") {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp) << " shows as " << shown;
      break;
    }
    escaped += nonchar;
  }
  EXPECT_EQ(escaped, 66);
}

TEST(FilesTests, ExistsDeleteRead) {
  TempDir dir;
  const std::string f = dir.File("p.qb");
  EXPECT_FALSE(FileExists(f));
  EXPECT_FALSE(FileExists(dir.Path()));  // a folder is no file
  std::string data, error;
  EXPECT_EQ(ReadWholeFile(f, data, error), ReadResult::NotFound);
  EXPECT_EQ(error, "No such file or directory");
  ASSERT_TRUE(WriteFileAtomic(f, std::string("a\0b", 3), error)) << error;
  EXPECT_TRUE(FileExists(f));
  EXPECT_EQ(ReadWholeFile(f, data, error), ReadResult::Ok);
  EXPECT_EQ(data, std::string("a\0b", 3));
  // A file where a folder should be: missing too, and the reason says so.
  EXPECT_EQ(ReadWholeFile(f + "/inside", data, error), ReadResult::NotFound);
  EXPECT_EQ(error, "Not a directory");
  EXPECT_EQ(ReadWholeFile(f, data, error, 2), ReadResult::Failed);  // over the limit
  EXPECT_NE(error.find("too large"), std::string::npos);
  EXPECT_EQ(error.find("are read"), std::string::npos) << "nothing is read: " << error;
  EXPECT_NE(error.find("not read"), std::string::npos) << error;
  EXPECT_EQ(ReadWholeFile(dir.Path(), data, error), ReadResult::Failed);
  EXPECT_TRUE(DeleteFile(f));
  EXPECT_FALSE(DeleteFile(f));
  EXPECT_FALSE(FileExists(f));
}

// Files that are not regular files are refused at once, whatever they are: nothing waits for
// a FIFO's writer or reads a device without end.
TEST(FilesTests, ReadRefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.File("Grumlet.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path()}) {
    auto read = std::async(std::launch::async, [path] {
      std::string data, error;
      const ReadResult r = ReadWholeFile(path, data, error);
      return std::make_pair(r, error);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "reading %s hangs\n", path.c_str());
      std::_Exit(1);  // the reader cannot be stopped
    }
    const auto [result, error] = read.get();
    EXPECT_EQ(result, ReadResult::Failed) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(FilesTests, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const std::string f = dir.File("patch.qb");
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(f, "old", error));
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(f, "new content", error)) << error;
  EXPECT_EQ(ReadRaw(f), "new content");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions kept
  EXPECT_EQ(dir.Count(), 1);

  // Written through a symbolic link to its target; the link stays a link.
  const std::string link = dir.File("link.qb");
  ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "via link", error)) << error;
  EXPECT_EQ(ReadRaw(f), "via link");
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A link that dangles (relative, to a file not there yet) is written through as well: the file
  // it names is created and the link stays.
  const std::string dangling = dir.File("dangling.qb");
  ASSERT_EQ(::symlink("new-target.qb", dangling.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dangling, "through a dangling link", error)) << error;
  EXPECT_EQ(ReadRaw(dir.File("new-target.qb")), "through a dangling link");
  ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.Count(), 4);
}

TEST(FilesTests, WritesThatCannotSucceed) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir.File("no/such/folder.qb"), "x", error));
  EXPECT_NE(error.find("no/such/folder.qb"), std::string::npos) << error;
  EXPECT_FALSE(WriteFileAtomic(dir.Path(), "x", error));  // a folder is not replaced
  EXPECT_FALSE(WriteFileAtomic("", "x", error));
  EXPECT_EQ(dir.Count(), 0);
}

namespace {

// Files of this process may grow to `bytes` only, for the life of the object: a write beyond it
// fails as on a full file system, for root as well.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
    rlimit l = m_saved;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_saved{};
  void (*m_oldHandler)(int) = SIG_DFL;
};

}  // namespace

TEST(FilesTests, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string f = dir.File("patch.qb");
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(f, "old", error));
  // The disk fills up during the write: the old file stays, no temporary is left.
  {
    TFileSizeLimit limit(4096);
    EXPECT_FALSE(WriteFileAtomic(f, std::string(100000, 'n'), error));
  }
  EXPECT_NE(error.find(f), std::string::npos) << error;
  EXPECT_EQ(ReadRaw(f), "old");
  EXPECT_EQ(dir.Count(), 1);
  // A path through a regular file as if it were a folder.
  error.clear();
  EXPECT_FALSE(WriteFileAtomic(f + "/x.qb", "new", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadRaw(f), "old");
  EXPECT_EQ(dir.Count(), 1);
  // Permissions bind every user but root.
  if (::geteuid() == 0) return;
  // A read-only file is refused, although a rename could replace it.
  ::chmod(f.c_str(), 0444);
  EXPECT_FALSE(FileIsWritable(f));
  EXPECT_FALSE(WriteFileAtomic(f, "new", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadRaw(f), "old");
  // A folder that takes no new file: the old file stays, no temporary is left.
  ::chmod(f.c_str(), 0644);
  ::chmod(dir.Path().c_str(), 0500);
  EXPECT_FALSE(WriteFileAtomic(f, "new", error));
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_EQ(ReadRaw(f), "old");
  EXPECT_EQ(dir.Count(), 1);
}

static int SymbolInThisProgram() { return 1; }

TEST(FilesTests, ModulePathOfASymbol) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(&SymbolInThisProgram)), std::string(exe));
  // A symbol of the C library lies in another module.
  const std::string libc = ModulePathOf(reinterpret_cast<const void*>(&::getpid));
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
  EXPECT_EQ(ModulePathOf(nullptr), "");
}
