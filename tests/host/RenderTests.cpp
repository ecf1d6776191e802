// grumlet-host as a user runs it: the fixture instrument, a MIDI file, a WAV file read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MidiTestFiles.h"

using namespace midi_test;

namespace {

const std::string hostExe = std::string(GRUMLET_BINARY_DIR) + "/grumlet-host";
const std::string fixturePlugin = std::string(GRUMLET_BINARY_DIR) + "/tests/fixture_plugin.so";
const std::string grumletPlugin = std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so";

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/grumlet-host-XXXXXX";
    m_path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct RunResult {
  int status;
  std::string output;  // stdout and stderr
};

// `shell` runs before the host in the same shell (a limit, a variable); `streams` says what is
// read (stderr alone: "2>&1 >/dev/null").
RunResult RunHost(const std::string& args, const std::string& shell = "",
                  const std::string& streams = "2>&1") {
  RunResult r{-1, {}};
  FILE* p = ::popen((shell + " " + hostExe + " " + args + " " + streams).c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Wav {
  int rate = 0, channels = 0, format = 0;
  std::vector<float> left, right;
};

bool ReadWav(const std::string& path, Wav& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return false;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  std::vector<float> data(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  for (sf_count_t i = 0; i < info.frames; ++i) {
    wav.left.push_back(data[static_cast<size_t>(i * info.channels)]);
    wav.right.push_back(data[static_cast<size_t>(i * info.channels + 1)]);
  }
  return true;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The names in a folder.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// First frame whose left sample is not silent, or -1.
long Onset(const std::vector<float>& s, long from = 0) {
  for (size_t i = static_cast<size_t>(from); i < s.size(); ++i)
    if (std::fabs(s[i]) > 1e-6f) return static_cast<long>(i);
  return -1;
}

}  // namespace

// A note at 0.5 s (480 ticks at 120 bpm) and its note-off at 1 s: the cosine starts at its peak
// on frame 22050, in the middle of block 43 (offset 34 of a 512-frame block).
TEST(RenderTests, HostRenderNoteStartsOnItsSample) {
  TempDir dir;
  WriteFile(dir.File("in.mid"),
            Cat({Header(0, 1, 480), Track({0x83, 0x60, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0})}));
  const RunResult r =
      RunHost(fixturePlugin + " " + dir.File("in.mid") + " -o " + dir.File("out.wav") + " --tail 0.5");
  ASSERT_EQ(r.status, 2) << "the subcommand is required: " << r.output;
  const RunResult ok = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                               dir.File("out.wav") + " --tail 0.5");
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("real-time factor"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("peak 0.500000"), std::string::npos) << ok.output;

  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(wav.left.size(), 66150u);  // 1 s of file and 0.5 s of tail
  EXPECT_EQ(Onset(wav.left), 22050);
  EXPECT_EQ(wav.left[22050], 0.5f);
  // 440 Hz: a quarter period later the cosine crosses zero (100.2 frames at 44.1 kHz).
  EXPECT_NEAR(wav.left[22050 + 100], 0.5f * std::cos(2 * M_PI * 440 * 100 / 44100.0), 1e-6);
  EXPECT_FLOAT_EQ(wav.right[22050], 0.12f);  // the host's tempo, 120 bpm
  // The note-off at frame 44100 silences it on that very frame.
  EXPECT_NE(wav.left[44099], 0.0f);
  EXPECT_EQ(Onset(wav.left, 44100), -1);
}

// Two tracks, the tempo halving after one beat; 24-bit output, another rate and block size.
TEST(RenderTests, HostRenderTempoChangesMoveTheNote) {
  TempDir dir;
  WriteFile(dir.File("in.mid"),
            Cat({Header(1, 2, 96),
                 Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}),
                 Track({0x81, 0x40, 0x90, 60, 100, 0x60, 0x80, 60, 0})}));
  const RunResult r = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                              dir.File("out.wav") + " --rate 48000 --block 100 --format pcm24 --tail 0");
  ASSERT_EQ(r.status, 0) << r.output;
  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // Tick 192 = 0.5 s + 1 s; the note-off one beat later at 60 bpm, at 2.5 s.
  EXPECT_EQ(Onset(wav.left), 72000);
  EXPECT_NEAR(wav.left[72000], 0.5f, 1e-6);
  EXPECT_NEAR(wav.right[72000], 0.06f, 1e-6);  // the tempo in force at the note
  EXPECT_EQ(wav.left.size(), 120000u);
}

// A plug-in that exports its entry point only as "main" loads as well.
TEST(RenderTests, HostRenderEntryPointNamedMain) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x83, 0x60, 0x90, 69, 100})}));
  const std::string mainOnly = std::string(GRUMLET_BINARY_DIR) + "/tests/fixture_plugin_main.so";
  const RunResult r =
      RunHost("render " + mainOnly + " " + dir.File("in.mid") + " -o " + dir.File("out.wav") + " --tail 0.1");
  ASSERT_EQ(r.status, 0) << r.output;
  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
  EXPECT_EQ(Onset(wav.left), 22050);
}

// --tempo sets the tempo before the file's first tempo event.
TEST(RenderTests, HostRenderTempoOption) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x83, 0x60, 0x90, 69, 100})}));
  const RunResult r = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                              dir.File("out.wav") + " --tempo 60 --tail 0.1");
  ASSERT_EQ(r.status, 0) << r.output;
  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
  EXPECT_EQ(Onset(wav.left), 44100);
  EXPECT_FLOAT_EQ(wav.right[44100], 0.06f);
}

// --gain scales what is written; samples above full scale are clipped in a 24-bit file, which
// the render warns about, and kept in a float file, which it notes. The fixture's note is a
// cosine of amplitude 0.5 that starts at its peak on frame 22050.
TEST(RenderTests, HostRenderGainAndSamplesAboveFullScale) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x83, 0x60, 0x90, 69, 100})}));
  struct Case {
    const char* options;
    float written;        // frame 22050 as read back
    const char* message;  // expected in the output, or null for no remark about full scale
  } cases[] = {
      {"", 0.5f, nullptr},
      {"--gain -6", 0.5f * 0.50118723f, nullptr},
      {"--gain 12 --format pcm24", 1.0f, "warning: "},
      {"--gain 12", 0.5f * 3.9810717f, "note: "},
      {"--gain 6.1", 0.5f * 2.0183664f, "--gain 5.9 keeps them below"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                                dir.File("out.wav") + " --tail 0.1 " + c.options);
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.output;
    Wav wav;
    ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
    EXPECT_NEAR(wav.left[22050], c.written, 2e-6f) << c.options;
    const bool remark = r.output.find("above full scale") != std::string::npos;
    EXPECT_EQ(remark, c.message != nullptr) << c.options << "\n" << r.output;
    if (c.message) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.options << "\n" << r.output;
    }
  }
}

// The README's render command (scripts/render.sh) writes the bundled demo below full scale.
TEST(RenderTests, HostRenderBundledDemoStaysBelowFullScale) {
  const std::string root = std::string(GRUMLET_TEST_DATA) + "/../../";
  std::ifstream script(root + "scripts/render.sh");
  const std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  const size_t at = text.find("grumlet-host render");
  ASSERT_NE(at, std::string::npos);
  const std::string command = text.substr(at, text.find('\n', at) - at);
  const size_t gainAt = command.find("--gain ");
  const std::string gain = gainAt == std::string::npos
                               ? ""
                               : command.substr(gainAt, command.find_first_of(" \n", gainAt + 7) - gainAt);
  TempDir dir;
  const RunResult r = RunHost("render " + std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so " + root +
                              "examples/demo.mid -o " + dir.File("demo.wav") + " " + gain);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("above full scale"), std::string::npos) << r.output;
  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("demo.wav"), wav));
  float peak = 0.0f;
  for (size_t i = 0; i < wav.left.size(); ++i)
    peak = std::max({peak, std::fabs(wav.left[i]), std::fabs(wav.right[i])});
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.5f);  // and still well above a whisper
}

TEST(RenderTests, HostRenderBadInputsGiveClearErrors) {
  TempDir dir;
  WriteFile(dir.File("ok.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100})}));
  WriteFile(dir.File("cut.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69}, false)}));
  WriteFile(dir.File("fake.so"), Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
  // A path far into the future: 2^28 ticks of a 1-tick-per-quarter file at 1 bpm.
  WriteFile(dir.File("long.mid"), Cat({Header(0, 1, 1), Track({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1})}));
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const std::string out = " -o " + dir.File("out.wav");
  const Case cases[] = {
      {"render " + fixturePlugin + " " + dir.File("cut.mid") + out, 1, "truncated"},
      {"render " + fixturePlugin + " " + dir.File("none.mid") + out, 1,
       "cannot open MIDI file \"" + dir.File("none.mid") + "\": No such file or directory\n"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid/in.mid") + out, 1,
       "cannot open MIDI file \"" + dir.File("ok.mid/in.mid") + "\": Not a directory\n"},
      {"render " + dir.File("none.so") + " " + dir.File("ok.mid") + out, 1, "cannot load"},
      {"render " + dir.File("fake.so") + " " + dir.File("ok.mid") + out, 1, "cannot load"},
      {"render " + fixturePlugin + " " + dir.File("long.mid") + out, 1, "limit"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + " -o " + dir.File("none/out.wav"), 1,
       "cannot write \"" + dir.File("none/out.wav") + "\": No such file or directory"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + " -o /tmp", 1, "Is a directory"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid"), 2, "usage"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --rate 0", 2,
       "--rate wants a number from 1 to 1000000, not \"0\""},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --rate 44100.5", 2, "--rate"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --block 0", 2, "--block"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --tempo nan", 2, "--tempo"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --format mp3", 2, "--format"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --gain 100", 2, "--gain"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --gain inf", 2, "--gain"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --bogus", 2, "unknown"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --channel 0", 2, "--channel"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --channel 17", 2, "--channel"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --channel all:0", 2, "--channel"},
      {"render " + fixturePlugin + " " + dir.File("ok.mid") + out + " --channel 1:", 2, "--channel"},
      {"render " + grumletPlugin + " " + dir.File("ok.mid") + out + " --chunk-in " + dir.File("none"), 1,
       "cannot read \"" + dir.File("none") + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunHost(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

// ---- the output file -------------------------------------------------------------------------

// An output that names one of the inputs, however it is spelled, is refused before anything is
// written: the input stays as it was.
TEST(RenderTests, HostRenderOutputThatIsAnInputIsRefused) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100})}));
  std::filesystem::copy_file(fixturePlugin, dir.File("fx.so"));
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::create_symlink(dir.File("in.mid"), dir.File("link.mid"));
  std::filesystem::create_hard_link(dir.File("fx.so"), dir.File("hard.so"));
  WriteFile(dir.File("state.chunk"), Bytes{1, 2, 3});
  const std::string midiBytes = ReadBytes(dir.File("in.mid")), pluginBytes = ReadBytes(dir.File("fx.so"));
  const std::set<std::string> before = Listing(dir.Path());
  struct Case {
    std::string output;
    const char* message;
  };
  const Case cases[] = {
      {dir.File("in.mid"), "is the MIDI file"},   {dir.File("sub/../in.mid"), "is the MIDI file"},
      {dir.File("link.mid"), "is the MIDI file"}, {dir.File("fx.so"), "is the plug-in"},
      {dir.File("hard.so"), "is the plug-in"},    {dir.File("state.chunk"), "is the state file"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunHost("render " + dir.File("fx.so") + " " + dir.File("in.mid") + " -o " + c.output +
                                " --chunk-in " + dir.File("state.chunk"));
    EXPECT_EQ(r.status, 1) << c.output << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.output << "\n" << r.output;
    EXPECT_EQ(ReadBytes(dir.File("in.mid")), midiBytes) << c.output;
    EXPECT_EQ(ReadBytes(dir.File("fx.so")), pluginBytes) << c.output;
    EXPECT_EQ(Listing(dir.Path()), before) << c.output;
  }
}

// A write that fails half-way (here the file size limit, as a full disk would) leaves the
// previous file as it was, no partial file beside it, and says why. A file written through a
// symbolic link replaces the file the link names; the link stays.
TEST(RenderTests, HostRenderFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100})}));
  WriteFile(dir.File("out.wav"), Bytes{'o', 'l', 'd'});
  const std::set<std::string> before = Listing(dir.Path());
  const std::string args =
      "render " + fixturePlugin + " " + dir.File("in.mid") + " -o " + dir.File("out.wav");
  const RunResult full = RunHost(args + " --tail 2", "ulimit -f 64;");  // 32 KiB
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("File too large"), std::string::npos) << full.output;
  EXPECT_EQ(ReadBytes(dir.File("out.wav")), "old");
  EXPECT_EQ(Listing(dir.Path()), before);

  std::filesystem::create_symlink(dir.File("out.wav"), dir.File("link.wav"));
  ::chmod(dir.File("out.wav").c_str(), 0640);
  const RunResult ok = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                               dir.File("link.wav") + " --tail 0.1");
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.wav")));
  Wav wav;
  ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
  EXPECT_EQ(wav.left.size(), 4410u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(dir.Path()).size(), before.size() + 1);
}

// An output that is a symbolic link to a file that does not exist (yet) is written through the
// link, as one to an existing file is: the file is created where the link points (relative links
// from the link's folder, through a chain of links) and the link stays. A link that leads round
// in a circle is an error, and nothing is written.
TEST(RenderTests, HostRenderDanglingLinkIsWrittenThrough) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100})}));
  std::filesystem::create_directory(dir.File("sub"));
  struct Case {
    const char* link;
    const char* to;      // what the link holds
    const char* target;  // the file written
  } cases[] = {
      {"abs.wav", nullptr, "abs-target.wav"},
      {"rel.wav", "sub/rel-target.wav", "sub/rel-target.wav"},
      {"sub/up.wav", "../up-target.wav", "up-target.wav"},
      {"chain.wav", "sub/chain2.wav", "chain-target.wav"},
  };
  std::filesystem::create_symlink("../chain-target.wav", dir.File("sub/chain2.wav"));
  for (const Case& c : cases) {
    std::filesystem::create_symlink(c.to ? std::string(c.to) : dir.File(c.target), dir.File(c.link));
    const RunResult r = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " +
                                dir.File(c.link) + " --tail 0.1");
    ASSERT_EQ(r.status, 0) << c.link << "\n" << r.output;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(c.link))) << c.link;
    Wav wav;
    ASSERT_TRUE(ReadWav(dir.File(c.target), wav)) << c.link;
    EXPECT_EQ(wav.left.size(), 4410u) << c.link;
  }
  std::filesystem::create_symlink("loop-b.wav", dir.File("loop-a.wav"));
  std::filesystem::create_symlink("loop-a.wav", dir.File("loop-b.wav"));
  const std::set<std::string> before = Listing(dir.Path());
  const RunResult loop =
      RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " + dir.File("loop-a.wav"));
  EXPECT_EQ(loop.status, 1) << loop.output;
  EXPECT_NE(loop.output.find("Too many levels of symbolic links"), std::string::npos) << loop.output;
  EXPECT_EQ(Listing(dir.Path()), before);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("loop-a.wav")));
}

// Ctrl+C during a render ends it with the signal's status and leaves the previous file as it
// was and nothing beside it.
TEST(RenderTests, HostRenderInterruptedRenderLeavesNoFile) {
  TempDir dir;
  WriteFile(dir.File("in.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 67, 100})}));
  WriteFile(dir.File("out.wav"), Bytes{'o', 'l', 'd'});
  const std::set<std::string> before = Listing(dir.Path());
  const std::string plugin = std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so";
  const std::string midi = dir.File("in.mid"), out = dir.File("out.wav");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execl(hostExe.c_str(), hostExe.c_str(), "render", plugin.c_str(), midi.c_str(), "-o", out.c_str(),
            "--tail", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the render writes (a new name in the folder, or the old file changed), interrupt it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Listing(dir.Path()) == before && ReadBytes(out) == "old" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the render wrote nothing within a minute";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(ReadBytes(out), "old");
  EXPECT_EQ(Listing(dir.Path()), before);
}

// On a terminal a long render shows its progress in one line, redrawn in place; Ctrl+C there
// (SIGINT after four seconds) ends it like anywhere else. (Its last words may be lost with the
// pseudo-terminal that script(1) closes as the render ends: the status is what is read.)
TEST(RenderTests, HostRenderProgressLineOnATerminal) {
  TempDir dir;
  WriteFile(dir.File("in.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 67, 100})}));
  const std::string render = "timeout --preserve-status -s INT 4 " + hostExe + " render " +
                             std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so " + dir.File("in.mid") + " -o " +
                             dir.File("out.wav") + " --tail 600 --rate 192000";
  // script(1) runs the command on a pseudo-terminal of its own.
  FILE* p = ::popen(("script -qec '" + render + "' /dev/null 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << output;
  EXPECT_NE(output.find("\rrendering "), std::string::npos) << output;
  EXPECT_NE(output.find(" of 600.0 s ("), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.wav")));
}

// The same input gives the same file, to the byte: no chunk with the time of writing.
TEST(RenderTests, HostRenderSameInputSameFile) {
  TempDir dir;
  WriteFile(dir.File("in.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0})}));
  for (const char* format : {"float", "pcm24"}) {
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
      const std::string out = dir.File(std::string(format) + std::to_string(i) + ".wav");
      const RunResult r = RunHost("render " + fixturePlugin + " " + dir.File("in.mid") + " -o " + out +
                                  " --tail 0.2 --format " + format);
      ASSERT_EQ(r.status, 0) << r.output;
      files[i] = ReadBytes(out);
    }
    EXPECT_EQ(files[0], files[1]) << format;
    EXPECT_EQ(files[0].find("PEAK"), std::string::npos) << format;
  }
}

// ---- MIDI from the file ----------------------------------------------------------------------

// A SysEx parameter message in the file reaches the plug-in at its time: Voice.AmpVolume
// (parameter 79) set to 0 half a second into a held note silences the rest of it.
TEST(RenderTests, HostRenderSysExInTheFileReachesThePlugin) {
  TempDir dir;
  // 'S' and the bit pattern of 0.0f, seven bits at a time.
  const std::initializer_list<uint8_t> silence = {0x83, 0x60, 0xF0, 0x0C, 'Q', 'B', 0, 0,
                                                  79,   'S',  0,    0,    0,   0,   0, 0xF7};
  WriteFile(dir.File("plain.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x90, 57, 100, 0x87, 0x40, 0x80, 57, 0})}));
  Bytes body = {0x00, 0x90, 57, 100};
  body.insert(body.end(), silence);
  body.insert(body.end(), {0x83, 0x60, 0x80, 57, 0, 0x00, 0xFF, 0x2F, 0x00});  // note-off 0.5 s later
  Bytes track = {'M', 'T', 'r', 'k'};
  Be32(track, static_cast<uint32_t>(body.size()));
  track.insert(track.end(), body.begin(), body.end());
  WriteFile(dir.File("sysex.mid"), Cat({Header(0, 1, 480), track}));

  Wav plain, sysex;
  for (const auto& [name, wav] : {std::pair{"plain", &plain}, std::pair{"sysex", &sysex}}) {
    const RunResult r = RunHost("render " + std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so " +
                                dir.File(std::string(name) + ".mid") + " -o " +
                                dir.File(std::string(name) + ".wav") + " --tail 0");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(ReadWav(dir.File(std::string(name) + ".wav"), *wav));
  }
  auto peak = [](const Wav& w, size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < std::min(to, w.left.size()); ++i) p = std::max(p, std::fabs(w.left[i]));
    return p;
  };
  // Before the message both play alike; from a little after it (the volume glides) one is silent.
  EXPECT_GT(peak(sysex, 0, 22050), 0.05f);
  EXPECT_GT(peak(plain, 26000, 44100), 0.05f);
  EXPECT_LT(peak(sysex, 30000, 44100), 0.01f * peak(plain, 30000, 44100));
}

// The bundled demo with a SysEx message at the start of bar 3 (4 s) that turns the first
// delay's wet level up: the same sound as the plain demo before it, echoes after it.
TEST(RenderTests, HostRenderBundledSysExDemoChangesTheSoundAtItsTime) {
  const std::string examples = std::string(GRUMLET_TEST_DATA) + "/../../examples/";
  TempDir dir;
  Wav wav[2];
  const char* names[2] = {"demo", "demo-sysex"};
  for (int i = 0; i < 2; ++i) {
    const RunResult r = RunHost("render " + std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so " + examples +
                                    names[i] + ".mid -o " + dir.File(std::string(names[i]) + ".wav"),
                                "GRUMLET_RANDOM_SEED=3");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(ReadWav(dir.File(std::string(names[i]) + ".wav"), wav[i]));
  }
  ASSERT_EQ(wav[0].left.size(), wav[1].left.size());
  // The plug-in takes a SysEx message at the start of the block that holds it (512 frames).
  const size_t bar3 = 4 * 44100 / 512 * 512;
  float before = 0, after = 0;
  for (size_t i = 0; i < wav[0].left.size(); ++i) {
    float& side = i < bar3 ? before : after;
    side = std::max(side, std::fabs(wav[0].left[i] - wav[1].left[i]));
  }
  EXPECT_EQ(before, 0.0f);
  EXPECT_GT(after, 0.1f);
}

// ---- MIDI channels ---------------------------------------------------------------------------

float Peak(const Wav& w) {
  float p = 0;
  for (const std::vector<float>* side : {&w.left, &w.right})
    for (const float v : *side) p = std::max(p, std::fabs(v));
  return p;
}

// Grumlet receives MIDI channel 1 unless its state says otherwise. A file whose notes are all on
// channel 10 (where General MIDI files keep their drums) plays nothing as it is sent, and the
// render says so on stderr and names the option; --channel sends one channel's messages (or every
// channel's) on the channel given, and leaves the others out.
TEST(RenderTests, HostRenderNotesOnAnotherChannel) {
  TempDir dir;
  // Three notes on channel 10, a quarter of a second (240 ticks) apart.
  WriteFile(dir.File("ch10.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x99, 60, 100, 0x81, 0x70, 0x99, 64, 100, 0x81, 0x70, 0x99,
                                           67, 100, 0x81, 0x70, 0x89, 60, 0})}));
  struct Case {
    const char* options;
    bool sound;
    std::vector<std::string> said;  // on stderr; nothing at all where empty
  } cases[] = {
      {"", false, {"note: notes sent on each MIDI channel: 1: 0, 10: 3\n", "--channel=N[:M]"}},
      {"--channel=10", true, {}},
      {"--channel=all", true, {}},
      {"--channel 10:1", true, {}},
      {"--channel=3", false, {"note: notes left out (on other MIDI channels): 10: 3\n"}},
      {"--channel=10:5", false, {"note: notes sent on each MIDI channel: 1: 0, 5: 3\n"}},
  };
  for (const Case& c : cases) {
    const std::string args = "render " + grumletPlugin + " " + dir.File("ch10.mid") + " -o " +
                             dir.File("out.wav") + " --tail 0.5 " + c.options;
    const RunResult err = RunHost(args, "", "2>&1 >/dev/null");
    ASSERT_EQ(err.status, 0) << c.options << "\n" << err.output;
    if (c.said.empty()) {
      EXPECT_EQ(err.output, "") << c.options;
    }
    for (const std::string& text : c.said) {
      EXPECT_NE(err.output.find(text), std::string::npos) << c.options << "\n" << err.output;
    }
    // The option is named only where the file's own channels were kept.
    EXPECT_EQ(err.output.find("--channel") != std::string::npos, std::string(c.options).empty())
        << err.output;
    Wav wav;
    ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
    // Grumlet's output holds a floor of about 1e-7 where no voice plays.
    EXPECT_GT(Peak(wav), c.sound ? 0.05f : 0.0f) << "[" << c.options << "]";
    EXPECT_EQ(Peak(wav) < 1e-6f, !c.sound) << "[" << c.options << "]: peak " << Peak(wav);
  }
  // A file on the first channel alone gets no word.
  WriteFile(dir.File("ch1.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x81, 0x70, 0x80, 60, 0})}));
  const RunResult plain = RunHost(
      "render " + grumletPlugin + " " + dir.File("ch1.mid") + " -o " + dir.File("out.wav") + " --tail 0.1",
      "", "2>&1 >/dev/null");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, "");
}

// The controllers of the channel chosen go with its notes, on the channel they are sent on; those
// of another channel stay out. All notes off (controller 123) half a second into a note on channel
// 10 releases it there when it comes on channel 10, and changes nothing when it comes on channel 1.
TEST(RenderTests, HostRenderChannelOptionCarriesControllers) {
  TempDir dir;
  auto file = [](std::initializer_list<uint8_t> atHalfSecond) {
    Bytes body = {0x00, 0x99, 57, 100, 0x83, 0x60};
    body.insert(body.end(), atHalfSecond);
    body.insert(body.end(), {0x83, 0x60, 0x89, 57, 0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes track = {'M', 'T', 'r', 'k'};
    Be32(track, static_cast<uint32_t>(body.size()));
    track.insert(track.end(), body.begin(), body.end());
    return Cat({Header(0, 1, 480), track});
  };
  // A controller that changes nothing for both (the sustain pedal up) keeps the times alike.
  const std::pair<const char*, Bytes> files[] = {
      {"plain", file({0xB9, 64, 0})}, {"off10", file({0xB9, 123, 0})}, {"off1", file({0xB0, 123, 0})}};
  Wav wav[3];
  for (int i = 0; i < 3; ++i) {
    WriteFile(dir.File(std::string(files[i].first) + ".mid"), files[i].second);
    const RunResult r =
        RunHost("render " + grumletPlugin + " " + dir.File(std::string(files[i].first) + ".mid") + " -o " +
                    dir.File(std::string(files[i].first) + ".wav") + " --tail 0 --channel=10",
                "GRUMLET_RANDOM_SEED=3");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(ReadWav(dir.File(std::string(files[i].first) + ".wav"), wav[i]));
  }
  ASSERT_EQ(wav[0].left.size(), wav[1].left.size());
  ASSERT_GT(Peak(wav[0]), 0.05f);
  EXPECT_EQ(wav[2].left, wav[0].left);
  EXPECT_EQ(wav[2].right, wav[0].right);
  float before = 0, after = 0;
  for (size_t i = 0; i < wav[0].left.size(); ++i) {
    float& side = i < 22050 ? before : after;  // the controller's frame
    side = std::max(side, std::fabs(wav[0].left[i] - wav[1].left[i]));
  }
  EXPECT_EQ(before, 0.0f);
  EXPECT_GT(after, 0.01f);
}

// A project's state handed to the plug-in before the first block: its receive channel and patch
// are rendered. The state comes from params --chunk-out after setting the receive channel to 5;
// the notes of the file are on channel 10, so they sound with --channel=all:5 (or 10:5) alone.
TEST(RenderTests, HostRenderChunkInRendersTheProjectsChannel) {
  TempDir dir;
  const std::string env = "XDG_DATA_HOME=" + dir.File("data") + " HOME=" + dir.File("home");
  // The receive channel's parameter, channels 1 to 16 over 0 to 1.
  const RunResult list = RunHost("params " + grumletPlugin, env);
  ASSERT_EQ(list.status, 0) << list.output;
  const size_t at = list.output.find("\tPatch.MIDIChannel\t");
  ASSERT_NE(at, std::string::npos) << list.output;
  const std::string index =
      list.output.substr(list.output.rfind('\n', at) + 1, at - list.output.rfind('\n', at) - 1);
  const RunResult saved = RunHost(
      "params " + grumletPlugin + " --set " + index + "=0.2667 --chunk-out " + dir.File("ch5.chunk"), env);
  ASSERT_EQ(saved.status, 0) << saved.output;
  const std::string chunk = ReadBytes(dir.File("ch5.chunk"));
  ASSERT_GT(chunk.size(), 264u);
  EXPECT_EQ(chunk[0], 4);  // the state's channel byte counts from 0

  WriteFile(dir.File("ch10.mid"),
            Cat({Header(0, 1, 480), Track({0x00, 0x99, 60, 100, 0x83, 0x60, 0x89, 60, 0})}));
  const struct {
    const char* options;
    bool sound;
  } cases[] = {
      {"--channel=all:5", true},
      {"--channel=10:5", true},
      {"", false},
      {"--channel=all", false},
  };
  for (const auto& c : cases) {
    const RunResult r =
        RunHost("render " + grumletPlugin + " " + dir.File("ch10.mid") + " -o " + dir.File("out.wav") +
                    " --tail 0.2 --chunk-in " + dir.File("ch5.chunk") + " " + c.options,
                env);
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.output;
    Wav wav;
    ASSERT_TRUE(ReadWav(dir.File("out.wav"), wav));
    // Grumlet's output holds a floor of about 1e-7 where no voice plays.
    EXPECT_GT(Peak(wav), c.sound ? 0.05f : 0.0f) << "[" << c.options << "]";
    EXPECT_EQ(Peak(wav) < 1e-6f, !c.sound) << "[" << c.options << "]: peak " << Peak(wav);
  }
  // A state the plug-in refuses (too short to be one) ends the render before anything is written.
  WriteFile(dir.File("short.chunk"), Bytes{1, 2, 3});
  const RunResult refused = RunHost("render " + grumletPlugin + " " + dir.File("ch10.mid") + " -o " +
                                        dir.File("refused.wav") + " --chunk-in " + dir.File("short.chunk"),
                                    env);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("refused the state in \"" + dir.File("short.chunk") + "\""),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(std::filesystem::exists(dir.File("refused.wav")));
}

// ---- the command line ------------------------------------------------------------------------

// What a user types: --version, --help for every command, --output=FILE; a mistake is named in
// the first line, followed by the command's usage line, not by every command's options.
TEST(RenderTests, HostCommandLineConventions) {
  TempDir dir;
  WriteFile(dir.File("in.mid"), Cat({Header(0, 1, 480), Track({0x00, 0x90, 69, 100})}));
  const std::string in = " " + fixturePlugin + " " + dir.File("in.mid");
  struct Case {
    std::string args;
    int status;
    std::string firstLine;  // the start of the output's first line
  };
  const Case cases[] = {
      {"--version", 0, "grumlet-host 1."},
      {"--help", 0, "usage: grumlet-host COMMAND"},
      {"render --help", 0, "usage: grumlet-host render"},
      {"validate --help", 0, "usage: grumlet-host validate"},
      {"params -h", 0, "usage: grumlet-host params"},
      {"editor --help", 0, "usage: grumlet-host editor"},
      {"render" + in + " --output=" + dir.File("a.wav") + " --tail=0.1", 0, "rendered 0.100 s"},
      {"render --tail 0.1 -o " + dir.File("b.wav") + in, 0, "rendered 0.100 s"},
      {"render" + in, 2, "error: missing -o OUT.wav"},
      {"render " + fixturePlugin, 2, "error: missing INPUT.mid"},
      {"render" + in + " -o", 2, "error: option -o needs a value"},
      {"render" + in + " --output", 2, "error: option --output needs a value"},
      {"render" + in + " -o x.wav --bogus", 2, "error: unknown option --bogus"},
      {"render" + in + " -o x.wav --no-fork", 2, "error: unknown option --no-fork"},
      {"render" + in + " x.wav", 2, "error: unexpected argument \"x.wav\""},
      {"frob", 2, "error: unknown command \"frob\""},
      {"", 2, "error: no command given"},
      {"validate", 2, "error: missing PLUGIN.so"},
      {"validate " + dir.File("none.so"), 1,
       "error: cannot open plug-in \"" + dir.File("none.so") + "\": No such file or directory"},
      {"params " + std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so --chunk-in=" + dir.File("in.mid"), 1, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = RunHost(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.rfind(c.firstLine, 0), 0u) << c.args << "\n" << r.output;
    // A mistake takes three lines: what is wrong, the usage, where the options are listed.
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 3) << c.args << "\n" << r.output;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir.File("a.wav")));
}
