// The params command: every parameter of a plug-in through the plug-in interface, after an
// optional chunk and parameter sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/Params.h"
#include "plugin/SynthUnit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFiles.h"

using namespace grumlet::plugin;
using grumlet::rtl::test::ReadRaw;
using grumlet::rtl::test::TempDir;
using grumlet::rtl::test::WriteRaw;

namespace grumlet::host {
namespace {

const std::string BinaryDir = GRUMLET_BINARY_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int RunParamsCommand(std::vector<std::string> args, std::string& out, std::string& err) {
  args.insert(args.begin(), {"grumlet-host", "params"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream o, e;
  const int status = ParamsCommand(static_cast<int>(argv.size()), argv.data(), o, e);
  out = o.str();
  err = e.str();
  return status;
}

TEST(ParamsTests, EveryParameterOfGrumlet) {
  std::string out, err;
  ASSERT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--set", "0=1"}, out, err), 0) << err;
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), size_t(HostParameterCount));
  // Parameter 0 switches the extended range and reads as it was set (its display stays empty).
  EXPECT_EQ(lines[0], "0\tExtended\t1\t");
  EXPECT_EQ(lines[444].rfind("444\t", 0), 0u);
}

TEST(ParamsTests, BadCommandLinesAndFiles) {
  std::string out, err;
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--set", "x=1"}, out, err), 2);
  EXPECT_NE(err.find("--set"), std::string::npos);
  // A parameter the plug-in does not have is a mistake in the command line, like a bad number.
  for (const char* set : {"9999=0.5", "-1=0"}) {
    EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--set", "1=0.5", "--set", set}, out, err), 2)
        << set;
    EXPECT_NE(
        err.find("the plug-in has no parameter " + std::string(set).substr(0, std::string(set).find('=')) +
                 " (its parameters are 0 to " + std::to_string(HostParameterCount - 1) + ")"),
        std::string::npos)
        << err;
    EXPECT_EQ(out, "") << set;
  }
  EXPECT_EQ(RunParamsCommand({}, out, err), 2);
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--chunk-in", "/nonexistent/chunk"}, out, err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos);
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/no-such-plugin.so"}, out, err), 1);
}

// A state file that is not a regular file is refused unread: a FIFO that no writer ever opens
// is not waited on, and a device that never ends is not read.
TEST(ParamsTests, StateInThatIsNoRegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::string out, err;
  for (const std::string& file : {dir.File("fifo"), std::string("/dev/zero"), dir.Path()}) {
    EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--chunk-in=" + file}, out, err), 1) << file;
    EXPECT_NE(err.find("cannot read the state file: \"" + file + "\" is not a regular file"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "") << file;
  }
}

using testenv::ScopedEnv;

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

// The state after the sets goes to --chunk-out (the plug-in saving its modified patch under an
// automatic name then, as it does for any host that asks for the state); --chunk-in hands it back
// and finds out whether it was taken without asking for the state, so nothing is written then.
TEST(ParamsTests, StateOutAndIn) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.File("data"));
  const std::string autoFolder = dir.File("data/Grumlet");
  const std::string grumlet = BinaryDir + "/Grumlet.so";
  std::string out, err;
  ASSERT_EQ(RunParamsCommand({grumlet, "--chunk-out", dir.File("fresh.chunk")}, out, err), 0) << err;
  // The receive channel's parameter, channels 1 to 16 over 0 to 1.
  int32_t channel = -1;
  for (const std::string& line : Lines(out))
    if (line.find("\tPatch.MIDIChannel\t") != std::string::npos) channel = std::stoi(line);
  ASSERT_GE(channel, 0) << out;
  ASSERT_EQ(RunParamsCommand({grumlet, "--set", std::to_string(channel) + "=0.2667", "--set", "100=0.1",
                              "--chunk-out", dir.File("ch5.chunk")},
                             out, err),
            0)
      << err;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), size_t(HostParameterCount));
  const std::string channel5 = lines[size_t(channel)];
  EXPECT_EQ(channel5.substr(channel5.rfind('\t')), "\t5");
  const std::string chunk = ReadRaw(dir.File("ch5.chunk"));
  ASSERT_GT(chunk.size(), size_t(ChunkFixedSize));
  EXPECT_EQ(chunk[0], 4);
  // The modified patch went to an automatic file, which the state names.
  const std::vector<std::string> saved = Files(autoFolder);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(chunk.find(autoFolder + "/" + saved[0]), std::string::npos);

  // The file the state names has gone: the restored patch is modified and a state request would
  // save it again. Handing the state over alone writes nothing.
  std::filesystem::remove(autoFolder + "/" + saved[0]);
  ASSERT_EQ(RunParamsCommand({grumlet, "--chunk-in", dir.File("ch5.chunk")}, out, err), 0) << err;
  EXPECT_EQ(Lines(out)[size_t(channel)], channel5);
  EXPECT_EQ(Files(autoFolder), std::vector<std::string>{});

  // A state the plug-in refuses is an error; one equal to the state it had is taken.
  WriteRaw(dir.File("short.chunk"), "QB41");
  const struct {
    std::string file;
    int status;
  } cases[] = {{dir.File("short.chunk"), 1}, {dir.File("fresh.chunk"), 0}, {dir.File("ch5.chunk"), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunParamsCommand({grumlet, "--chunk-in", c.file}, out, err), c.status) << c.file << "\n" << err;
    EXPECT_EQ(err.find("refused the state in \"" + c.file + "\"") != std::string::npos, c.status == 1) << err;
  }
  EXPECT_EQ(Files(autoFolder), std::vector<std::string>{});

  std::ostringstream help, none;
  std::vector<std::string> args = {"grumlet-host", "params", "--help"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_EQ(ParamsCommand(3, argv.data(), help, none), 0);
  EXPECT_NE(help.str().find("saves a modified patch"), std::string::npos) << help.str();
}

// The state goes to a new file with the permissions the umask leaves of 0666, as any new file
// gets. An output that is one of the inputs, or a file that may not be written (permissions bind
// every user but root), is refused and left as it was.
TEST(ParamsTests, StateOutFile) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.File("data"));
  const std::string grumlet = BinaryDir + "/Grumlet.so";
  std::string out, err;
  const mode_t mask = ::umask(027);
  const int status = RunParamsCommand({grumlet, "--chunk-out", dir.File("fresh.chunk")}, out, err);
  ::umask(mask);
  ASSERT_EQ(status, 0) << err;
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("fresh.chunk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const std::string fresh = ReadRaw(dir.File("fresh.chunk"));
  WriteRaw(dir.File("read-only.chunk"), fresh);
  ::chmod(dir.File("read-only.chunk").c_str(), 0444);
  const struct {
    std::vector<std::string> args;
    std::string file, message;
    bool byPermissions;
  } cases[] = {
      {{"--chunk-in", dir.File("fresh.chunk"), "--chunk-out", dir.File("fresh.chunk")},
       dir.File("fresh.chunk"),
       "the output \"" + dir.File("fresh.chunk") + "\" is the state file \"" + dir.File("fresh.chunk") +
           "\"; name another file",
       false},
      {{"--chunk-out", dir.File("read-only.chunk")},
       dir.File("read-only.chunk"),
       "cannot write \"" + dir.File("read-only.chunk") + "\": Permission denied",
       true},
  };
  for (const auto& c : cases) {
    if (c.byPermissions && ::geteuid() == 0) continue;
    // A parameter set first: a state written over the file would differ from it.
    std::vector<std::string> args = {grumlet, "--set", "100=0.3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunParamsCommand(args, out, err), 1) << c.file;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(ReadRaw(c.file), fresh) << c.file;
    EXPECT_EQ(out, "") << c.file;
  }
}

}  // namespace
}  // namespace grumlet::host
