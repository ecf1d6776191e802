// Where grumlet-host's outputs go, run as a user runs the host: an output that is the plug-in
// (however it is spelled) is refused by every command that writes one, and a state sent to
// standard output is all that goes there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/MidiTestFiles.h"
#include "tests/support/TempFiles.h"

using grumlet::rtl::test::ReadRaw;
using grumlet::rtl::test::TempDir;
using grumlet::rtl::test::WriteRaw;

namespace {

const std::string BinaryDir = GRUMLET_BINARY_DIR;
const std::string HostExe = BinaryDir + "/grumlet-host";
const std::string Grumlet = BinaryDir + "/Grumlet.so";
const std::string FixtureEditor = BinaryDir + "/tests/fixture_editor.so";

struct Ran {
  int status = -1;
  std::string out;  // the bytes on standard output, a pipe
  std::string err;  // standard error, through a file
};

// Runs the host through the shell (`env` is put before it, as VAR=value words) with its standard
// output into a pipe read here and its standard error into `errFile`.
Ran RunHost(const std::string& env, const std::string& args, const std::string& errFile) {
  Ran r;
  FILE* p = ::popen((env + " " + HostExe + " " + args + " 2>'" + errFile + "'").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadRaw(errFile);
  return r;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Every command that writes a file, pointed at the plug-in it loads by its own name, a symbolic
// link, a hard link or another spelling: refused with status 1 before anything is written, the
// plug-in's bytes unchanged and nothing left beside it. (The picture of the editor once replaced
// the plug-in.)
TEST(HostOutputsTests, AnOutputThatIsThePlugInIsRefused) {
  TempDir dir, logs;
  const std::string plugin = dir.File("X.so");
  const std::string bytes = ReadRaw(FixtureEditor);
  ASSERT_FALSE(bytes.empty());
  // The plug-in and its links, made anew for each case.
  auto place = [&] {
    for (const char* name : {"X.so", "link.so", "hard.so"}) std::filesystem::remove(dir.File(name));
    WriteRaw(plugin, bytes);
    ::chmod(plugin.c_str(), 0755);
    return ::symlink(plugin.c_str(), dir.File("link.so").c_str()) == 0 &&
           ::link(plugin.c_str(), dir.File("hard.so").c_str()) == 0;
  };
  ASSERT_TRUE(place());
  WriteRaw(dir.File("notes.mid"), [] {
    const midi_test::Bytes b = midi_test::Cat(
        {midi_test::Header(0, 1, 480), midi_test::Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0})});
    return std::string(b.begin(), b.end());
  }());
  const std::vector<std::string> before = Names(dir.Path());
  const std::string refused = "\" is the plug-in \"" + plugin + "\"; name another file";
  const struct {
    const char* name;
    std::string args;
    std::string output;
  } cases[] = {
      {"editor, the plug-in's own name", "editor " + plugin + " --seconds=1 --screenshot=", plugin},
      {"editor, a symbolic link", "editor " + plugin + " --seconds=1 --screenshot=", dir.File("link.so")},
      {"editor, a hard link", "editor " + plugin + " --seconds=1 --screenshot=", dir.File("hard.so")},
      {"editor, another spelling", "editor " + plugin + " --seconds=1 --screenshot=",
       dir.Path() + "./../" + std::filesystem::path(dir.Path()).parent_path().filename().string() + "/X.so"},
      {"render", "render " + plugin + " " + dir.File("notes.mid") + " -o ", plugin},
      {"params", "params " + plugin + " --chunk-out=", dir.File("link.so")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(place());
    const Ran r = RunHost("", k.args + k.output, logs.File("err"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Count(r.err, "error: the output \"" + k.output + refused), 1u) << r.err;
    EXPECT_TRUE(ReadRaw(plugin) == bytes) << "the plug-in was changed";
    EXPECT_TRUE(ReadRaw(dir.File("hard.so")) == bytes) << "the plug-in was replaced";
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.so")));
    EXPECT_EQ(Names(dir.Path()), before);
  }
}

// A state sent to standard output (a pipe) is the state alone, byte for byte the one written to a
// file, and the listing goes to standard error. A modified state piped out and handed back reads
// whole (no "damaged" message) and gives the listing it was made with.
TEST(HostOutputsTests, AStateOnStandardOutputIsTheStateAlone) {
  TempDir dir;
  // A modified patch is saved under an automatic name in this folder, not in the user's.
  const std::string env = "XDG_DATA_HOME='" + dir.File("data") + "'";
  const Ran toFile =
      RunHost(env, "params " + Grumlet + " --chunk-out=" + dir.File("state.bin"), dir.File("err"));
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const std::string state = ReadRaw(dir.File("state.bin"));
  ASSERT_GT(state.size(), 264u);
  ASSERT_FALSE(toFile.out.empty());

  const Ran piped = RunHost(env, "params " + Grumlet + " --chunk-out=/dev/stdout", dir.File("err"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.size(), state.size());
  EXPECT_TRUE(piped.out == state) << "the piped bytes differ from the state written to a file";
  EXPECT_TRUE(piped.err == toFile.out) << "the listing goes to standard error, and only it:\n" << piped.err;

  const Ran modified =
      RunHost(env, "params " + Grumlet + " --set=79=0.2 --chunk-out=/dev/stdout", dir.File("err"));
  ASSERT_EQ(modified.status, 0) << modified.err;
  EXPECT_NE(modified.err.find("\n79\tVoice.AmpVolume\t0.2\t"), std::string::npos) << "the set is listed";
  WriteRaw(dir.File("modified.bin"), modified.out);
  const Ran back =
      RunHost(env, "params " + Grumlet + " --chunk-in=" + dir.File("modified.bin"), dir.File("err"));
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err.find("damaged"), std::string::npos) << back.err;
  EXPECT_EQ(back.err.find("error"), std::string::npos) << back.err;
  EXPECT_TRUE(back.out == modified.err) << "the state read back lists what it was made with";
}
