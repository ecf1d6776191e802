// grumlet-host validate: every check passes on well-behaved instruments, the matching checks
// fail on a fixture with one fault switched on (and only those), a crash or a hang fails its
// check and the battery goes on; and plug-ins from Debian's archive, written elsewhere, load,
// render and validate through the same host.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/MidiTestFiles.h"
#include "host/AudioThreadProbe.h"
#include "host/ValidateKit.h"

using namespace midi_test;

namespace {

const std::string hostExe = std::string(GRUMLET_BINARY_DIR) + "/grumlet-host";
const std::string fixturePlugin = std::string(GRUMLET_BINARY_DIR) + "/tests/fixture_plugin.so";
const std::string brokenPlugin = std::string(GRUMLET_BINARY_DIR) + "/tests/broken_plugin.so";

struct Battery {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> verdict;  // check name -> PASS, FAIL or SKIP
  std::map<std::string, std::string> detail;
};

// Runs the host with `args` (after `env`, a shell prefix of variable assignments) and reads the
// battery's lines back.
Battery RunHost(const std::string& args, const std::string& env = "") {
  Battery b;
  FILE* p = ::popen((env + " " + hostExe + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return b;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) b.output.append(buf, n);
  const int status = ::pclose(p);
  b.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(b.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 7 || line[4] != ' ' || line[5] != ' ') continue;
    const std::string tag = line.substr(0, 4);
    if (tag != "PASS" && tag != "FAIL" && tag != "SKIP") continue;
    const size_t colon = line.find(": ", 6);
    const std::string name = line.substr(6, colon - 6);
    b.verdict[name] = tag;
    b.detail[name] = colon == std::string::npos ? "" : line.substr(colon + 2);
  }
  return b;
}

// The render checks' names for these rates and block sizes.
std::vector<std::string> RenderNames(std::initializer_list<int> rates, std::initializer_list<int> blocks) {
  std::vector<std::string> names;
  for (int r : rates)
    for (int b : blocks) names.push_back("render " + std::to_string(r) + " Hz x " + std::to_string(b));
  return names;
}

const std::vector<std::string> otherChecks = {
    "load",          "open-close",     "instances",      "parameters", "parameters-threaded",
    "state",         "realtime",       "other-thread",   "host-order", "low-rates",
    "reentrant",     "threaded-state", "long-events",    "dropouts",   "sysex-storm",
    "hostile-files", "failed-save",    "bounded-output", "editor"};
const std::string editorPlugin = std::string(GRUMLET_BINARY_DIR) + "/tests/fixture_editor.so";

bool Exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

TEST(ValidateTests, AudioThreadProbeCountsOnlyInsideAudioCalls) {
  using namespace grumlet::host;
  const AudioThreadCounts a = AudioThreadTotals();
  void* volatile outside = std::malloc(32);
  std::free(outside);
  std::mutex m;
  m.lock();
  m.unlock();
  const AudioThreadCounts b = AudioThreadTotals();
  EXPECT_EQ(b.allocations, a.allocations);
  EXPECT_EQ(b.frees, a.frees);
  EXPECT_EQ(b.locks, a.locks);
  {
    AudioCallScope audio;
    {
      AudioCallScope nested;  // leaving it must not end the outer scope
    }
    void* volatile inside = std::malloc(32);
    std::free(inside);
    void* boxed = ::operator new(16);  // an explicit call: a new-expression may be elided
    ::operator delete(boxed);
    m.lock();
    m.unlock();
    (void)m.try_lock();
    m.unlock();
  }
  void* volatile after = std::malloc(32);
  std::free(after);
  const AudioThreadCounts c = AudioThreadTotals();
  if (AllocationCountingAvailable()) {
    EXPECT_EQ(c.allocations - b.allocations, 2u);
    EXPECT_EQ(c.frees - b.frees, 2u);
  }
  EXPECT_EQ(c.locks - b.locks, 1u);
  EXPECT_EQ(c.tryLocks - b.tryLocks, 1u);
}

// Well-behaved instruments pass every check, at every default rate and block size.
TEST(ValidateTests, WellBehavedInstrumentsPassEverything) {
  for (const std::string& plugin : {fixturePlugin, brokenPlugin}) {
    Battery b = RunHost("validate " + plugin);
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(b.verdict.size(), otherChecks.size() + 25) << b.output;
    for (const auto& [name, verdict] : b.verdict)
      EXPECT_NE(verdict, "FAIL") << plugin << ": " << name << ": " << b.detail.at(name);
    EXPECT_NE(b.output.find("passed, 0 failed"), std::string::npos) << b.output;
  }
  // The fault-free fixture with a chunk goes through the state check rather than skipping it.
  Battery b = RunHost("validate " + brokenPlugin + " --only state");
  EXPECT_EQ(b.verdict.at("state"), "PASS") << b.output;
}

// The editor check on an instrument with an editor: its opens without a display answer and do no
// harm, and with an X server the windowed part runs (opened in windows, opened twice, the host's
// window destroyed before the close). Without an editor the check is skipped.
TEST(ValidateTests, EditorOpenedAndClosedWithAndWithoutADisplay) {
  Battery none = RunHost("validate " + editorPlugin + " --only editor", "env -u DISPLAY");
  EXPECT_EQ(none.verdict.at("editor"), "PASS") << none.output;
  EXPECT_NE(none.detail["editor"].find("3 opens without a display"), std::string::npos) << none.output;
  EXPECT_NE(none.detail["editor"].find("windowed part skipped"), std::string::npos) << none.output;
  const char* d = std::getenv("DISPLAY");
  if (d && *d) {
    Battery shown = RunHost("validate " + editorPlugin + " --only editor");
    EXPECT_EQ(shown.verdict.at("editor"), "PASS") << shown.output;
    EXPECT_NE(shown.detail["editor"].find("closed after its host window was destroyed"), std::string::npos)
        << shown.output;
  }
  Battery without = RunHost("validate " + fixturePlugin + " --only editor");
  EXPECT_EQ(without.verdict.at("editor"), "SKIP") << without.output;
}

// One fault at a time: exactly the checks that can see it fail; every other passes.
TEST(ValidateTests, EachFaultFailsItsChecks) {
  const std::string opts = " --rates 22050,48000 --blocks 1,7,512 --timeout 20 --tail-limit 1";
  const std::vector<std::string> renders = RenderNames({22050, 48000}, {1, 7, 512});
  struct Case {
    std::string fault;
    std::vector<std::string> failing;
  };
  std::vector<std::string> withOutput = renders;  // every check that plays notes and looks at the output
  for (const char* n : {"instances", "parameters", "parameters-threaded", "other-thread", "host-order",
                        "low-rates", "reentrant", "threaded-state", "long-events", "dropouts", "sysex-storm",
                        "hostile-files", "bounded-output"})
    withOutput.push_back(n);
  std::vector<std::string> tail = renders;
  tail.push_back("long-events");
  tail.push_back("bounded-output");
  const Case cases[] = {
      {"nan", withOutput},
      {"denormal", renders},
      {"alloc", {"realtime"}},
      {"lock", {"realtime"}},
      {"tail", tail},
      {"chunk", {"state", "threaded-state", "failed-save"}},
      {"reenter", {"reentrant"}},
      {"lowrate", {"low-rates"}},
      {"fifo", {"hostile-files"}},
      {"readback", {"parameters"}},
      {"refuse", {"dropouts", "sysex-storm"}},
      {"crash", {"render 22050 Hz x 7", "render 48000 Hz x 7", "realtime"}},
  };
  for (const Case& c : cases) {
    // Where our allocator is not the one in use (a sanitizer build), an allocation goes uncounted.
    if (c.fault == "alloc" && !grumlet::host::AllocationCountingAvailable()) continue;
    Battery b = RunHost("validate " + brokenPlugin + opts, "GRUMLET_BROKEN=" + c.fault);
    EXPECT_EQ(b.status, 1) << c.fault << "\n" << b.output;
    const std::set<std::string> failing(c.failing.begin(), c.failing.end());
    EXPECT_EQ(b.verdict.size(), otherChecks.size() + renders.size()) << c.fault << "\n" << b.output;
    for (const auto& [name, verdict] : b.verdict)
      EXPECT_EQ(verdict, failing.count(name) ? "FAIL"
                         : name == "editor"  ? "SKIP"
                                             : "PASS")  // no editor to open
          << c.fault << ": " << name << ": " << b.detail.at(name);
  }
  // What the lines say about the fault.
  Battery alloc =
      RunHost("validate " + brokenPlugin + " --only realtime --blocks 64", "GRUMLET_BROKEN=alloc");
  if (grumlet::host::AllocationCountingAvailable()) {
    EXPECT_NE(alloc.detail["realtime"].find("allocations, "), std::string::npos) << alloc.output;
  }
  // The refused blocks are counted by their missing time requests, not merely suspected.
  Battery refuse =
      RunHost("validate " + brokenPlugin + " --only dropouts,sysex-storm", "GRUMLET_BROKEN=refuse");
  for (const char* name : {"dropouts", "sysex-storm"}) {
    EXPECT_EQ(refuse.verdict[name], "FAIL") << refuse.output;
    EXPECT_NE(refuse.detail[name].find(" refused (no time-information request)"), std::string::npos)
        << refuse.output;
    EXPECT_EQ(refuse.detail[name].find(", 0 refused"), std::string::npos) << refuse.output;
  }
  // A parameter that ends the notes whenever it is written is found before the threads start and
  // left out of their moves (the check says which); the others still move, and nothing drops out.
  Battery restart = RunHost("validate " + brokenPlugin + " --only dropouts", "GRUMLET_BROKEN=restart");
  EXPECT_EQ(restart.verdict["dropouts"], "PASS") << restart.output;
  EXPECT_NE(restart.detail["dropouts"].find(
                "(2 of 3 parameters; 1 left out that end the notes when written: 2 (Spare))"),
            std::string::npos)
      << restart.output;
  // Under AddressSanitizer the crash must stay a signal, not the sanitizer's exit status.
  Battery crash = RunHost("validate " + brokenPlugin + " --only render --rates 44100 --blocks 7",
                          "GRUMLET_BROKEN=crash ASAN_OPTIONS=handle_segv=0:detect_leaks=0");
  EXPECT_NE(crash.detail["render 44100 Hz x 7"].find("crashed ("), std::string::npos) << crash.output;
}

// Grumlet's audio never stops for what other threads do: each parameter written back from more
// threads than cores, and SysEx storms of voice-count and delay messages from another thread,
// while a chord is held. Every block's time request is counted, so a refusal cannot hide.
TEST(ValidateTests, GrumletNeverRefusesABlockForAnotherThread) {
  const std::string grumlet = std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so";
  Battery b = RunHost("validate " + grumlet + " --only dropouts,sysex-storm");
  EXPECT_EQ(b.status, 0) << b.output;
  for (const char* name : {"dropouts", "sysex-storm"}) {
    EXPECT_EQ(b.verdict[name], "PASS") << b.output;
    EXPECT_NE(b.detail[name].find(", 0 refused"), std::string::npos) << b.output;
  }
  EXPECT_NE(b.detail["dropouts"].find(", 0 all-zero"), std::string::npos) << b.output;
  EXPECT_EQ(b.detail["dropouts"].find("(0 of "), std::string::npos) << "no parameter moved\n" << b.output;
  // The storm's line says what it judges, and gives the longest render call as a figure.
  EXPECT_NE(b.detail["sysex-storm"].find("judged: no refused block"), std::string::npos) << b.output;
  EXPECT_NE(b.detail["sysex-storm"].find("the longest render call took "), std::string::npos) << b.output;
}

// A plug-in that never returns from a block fails that check when its time is up; the battery
// goes on with the next check.
// How many bytes each parameter text request wrote, counted to the last byte it changed in a
// buffer far larger than the text (the fixture's longest name is "Right", its display "100").
TEST(ValidateTests, ReportsHowMuchEachTextRequestWrites) {
  Battery b = RunHost("validate " + brokenPlugin + " --only parameters");
  EXPECT_EQ(b.verdict["parameters"], "PASS") << b.output;
  EXPECT_NE(b.detail["parameters"].find("write at most 6 (name), 4 (display), 2 (label) bytes"),
            std::string::npos)
      << b.output;
}

TEST(ValidateTests, HungCheckIsStoppedAndTheBatteryGoesOn) {
  Battery b = RunHost(
      "validate " + brokenPlugin + " --only render,host-order --rates 44100 --blocks 1,64 --timeout 2",
      "GRUMLET_BROKEN=hang");
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.verdict["render 44100 Hz x 1"], "FAIL");
  EXPECT_NE(b.detail["render 44100 Hz x 1"].find("hung"), std::string::npos) << b.output;
  EXPECT_EQ(b.verdict["render 44100 Hz x 64"], "PASS") << b.output;
  EXPECT_EQ(b.verdict["host-order"], "PASS") << b.output;
}

// A check's limits come from --timeout: a call that never returns is given up on by the check
// itself, which says which call hung, before the battery stops the check's process ("no result
// within"). The fixture's calls wait for what never happens (a render that ends while the call is
// inside it, a writer on a FIFO), not for a time.
TEST(ValidateTests, TimeoutReachesTheLimitsInsideChecks) {
  struct Case {
    const char* fault;
    const char* check;
    const char* hung;  // how the check's own message begins
  };
  const Case cases[] = {
      {"reenter", "reentrant", "hung: processEvents from inside a callback of the plug-in"},
      {"fifo", "hostile-files", "hung: made with FIFOs named broken_plugin.ini"},
  };
  for (const Case& c : cases) {
    Battery b = RunHost("validate " + brokenPlugin + " --only " + c.check + " --timeout 3",
                        std::string("GRUMLET_BROKEN=") + c.fault);
    EXPECT_EQ(b.verdict[c.check], "FAIL") << c.fault << "\n" << b.output;
    EXPECT_TRUE(b.detail[c.check].starts_with(c.hung)) << c.fault << "\n" << b.output;
  }
}

namespace {

// Starts a call that waits for `open` and then adds up data of its state, gives up on it at once
// and returns, the caller's frame and share of the state gone: what the call will have added up.
std::future<long> GiveUpOnACall(std::shared_future<void> open) {
  struct Call {
    std::shared_future<void> open;
    std::vector<long> values;
    std::promise<long> sum;
  };
  auto call = std::make_shared<Call>();
  call->open = std::move(open);
  call->values.resize(1000);
  std::iota(call->values.begin(), call->values.end(), 1L);
  std::future<long> sum = call->sum.get_future();
  grumlet::host::validate::Context c;
  c.deadline = std::chrono::steady_clock::now();  // passed before the call can return
  const bool done = grumlet::host::validate::Within(c, std::move(call), [](Call& k) {
    k.open.wait();
    k.sum.set_value(std::accumulate(k.values.begin(), k.values.end(), 0L));
  });
  EXPECT_FALSE(done);
  return sum;
}

}  // namespace

// A call a check gives up on may go on, inside the plug-in, after the check has returned: what it
// reads is its own. Here it reads only once the check that made it is gone (under
// AddressSanitizer a read of freed memory fails the test).
TEST(ValidateTests, CallGivenUpOnOwnsWhatItReads) {
  std::promise<void> open;
  std::future<long> sum = GiveUpOnACall(open.get_future().share());
  open.set_value();
  EXPECT_EQ(sum.get(), 1000L * 1001 / 2);
}

// Without a child process per check, a call given up on stays inside the plug-in while the battery
// goes on in the same process, and the process then ends without tearing the plug-in down under
// that call (the fixture ends the process with status 99 if its library is torn down while a call
// is inside it).
TEST(ValidateTests, CallGivenUpOnInThisProcessOutlivesTheBattery) {
  Battery b = RunHost("validate " + brokenPlugin + " --only reentrant,failed-save --no-fork --timeout 2",
                      "GRUMLET_BROKEN=reenter");
  EXPECT_EQ(b.status, 1) << b.output;
  EXPECT_TRUE(b.detail["reentrant"].starts_with("hung: processEvents from inside a callback")) << b.output;
  EXPECT_EQ(b.verdict["failed-save"], "PASS") << b.output;
  EXPECT_NE(b.output.find("validate: 1 passed, 1 failed"), std::string::npos) << b.output;
}

TEST(ValidateTests, BadArgumentsAndMissingPlugin) {
  struct Case {
    std::string args;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"validate", 2, ""},
      {"validate " + fixturePlugin + " --only nonsense", 2, ""},
      {"validate " + fixturePlugin + " --rates 44100,abc", 2, ""},
      {"validate " + fixturePlugin + " --blocks 0", 2, ""},
      {"validate /nonexistent/plugin.so", 1, ""},
  };
  for (const Case& c : cases) {
    Battery b = RunHost(c.args);
    EXPECT_EQ(b.status, c.status) << c.args << "\n" << b.output;
    EXPECT_NE(b.output.find(c.text), std::string::npos) << c.args << "\n" << b.output;
  }
  // A missing file is said once on stderr (the host's command-line tests read it), not as a
  // failure of every check.
  EXPECT_EQ(RunHost("validate /nonexistent/plugin.so").output, "");
  // Nothing else runs when a file is there but does not load: every other check fails as "not run".
  char fake[] = "/tmp/grumlet-validate-XXXXXX.so";
  const int fd = ::mkstemps(fake, 3);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "not ELF", 7), 7);
  ::close(fd);
  Battery broken = RunHost(std::string("validate ") + fake + " --rates 44100 --blocks 64");
  ::unlink(fake);
  EXPECT_EQ(broken.verdict["load"], "FAIL") << broken.output;
  EXPECT_EQ(broken.verdict["realtime"], "FAIL");
  EXPECT_NE(broken.detail["realtime"].find("not run"), std::string::npos);
}

// ---- plug-ins from Debian's archive (dpf-plugins-vst, lsp-plugins-vst, zynaddsubfx-vst) -------

namespace {

struct Peer {
  const char* path;
  bool synth;
};
const Peer peers[] = {
    {"/usr/lib/vst/Kars-vst.so", true},                        // dpf-plugins-vst: plucked strings
    {"/usr/lib/vst/Nekobi-vst.so", true},                      // dpf-plugins-vst: a bass-line synth
    {"/usr/lib/vst/ZynAddSubFX.so", true},                     // zynaddsubfx-vst
    {"/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", false},  // lsp-plugins-vst: an effect
};

// In a sanitizer build the leak report at exit would judge the memory that other people's
// plug-ins keep until the process ends; that is not what these tests look at.
const std::string foreignEnv = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

float Peak(const std::string& wav, bool& finite) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  finite = false;
  if (f == nullptr) return -1;
  std::vector<float> data(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  float peak = 0;
  finite = true;
  for (float x : data) {
    if (!std::isfinite(x))
      finite = false;
    else
      peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

}  // namespace

TEST(ValidateTests, DebianPluginsRenderThroughTheHost) {
  int found = 0;
  char dirTmpl[] = "/tmp/grumlet-peers-XXXXXX";
  const std::string dir = ::mkdtemp(dirTmpl);
  const std::string mid = dir + "/in.mid";
  {
    // A C major chord for one beat from 0.25 s on, at 120 bpm and 480 ticks per quarter.
    const Bytes file =
        Cat({Header(0, 1, 480), Track({0x81, 0x70, 0x90, 60, 100, 0x00, 64, 100, 0x00, 67, 100,
                                       0x83, 0x60, 0x80, 60, 0,   0x00, 64, 0,   0x00, 67, 0})});
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  for (const Peer& p : peers) {
    if (!Exists(p.path)) continue;
    ++found;
    const std::string wav = dir + "/out.wav";
    Battery r =
        RunHost(std::string("render ") + p.path + " " + mid + " -o " + wav + " --tail 0.5", foreignEnv);
    ASSERT_EQ(r.status, 0) << p.path << "\n" << r.output;
    EXPECT_NE(r.output.find("real-time factor"), std::string::npos) << r.output;
    bool finite = false;
    const float peak = Peak(wav, finite);
    EXPECT_TRUE(finite) << p.path;
    if (p.synth) {
      EXPECT_GT(peak, 1e-3f) << p.path << " played the chord silently";
    }
  }
  std::remove(mid.c_str());
  std::remove((dir + "/out.wav").c_str());
  ::rmdir(dir.c_str());
  if (found == 0)
    GTEST_SKIP() << "none of Debian's VST 2.x plug-ins is installed (scripts/deps.sh installs them)";
}

// The whole battery on plug-ins written elsewhere, at the block sizes every one of them takes.
TEST(ValidateTests, DebianPluginsValidate) {
  int found = 0;
  for (const Peer& p : peers) {
    if (!Exists(p.path)) continue;
    ++found;
    Battery b = RunHost(
        std::string("validate ") + p.path + " --rates 44100,96000 --blocks 64,512 --timeout 120", foreignEnv);
    EXPECT_EQ(b.verdict.size(), otherChecks.size() + 4) << b.output;
    // What the hostile-host checks find in these plug-ins is theirs: a fixed number of events
    // kept per block (the note-offs of a longer list are lost), chunk calls that are not safe
    // from two threads. Some of them (DPF's, such as Nekobi, and LSP's) crash when their editor is
    // asked to open without a display ("Failed to create Pugl view"). Those checks must still give
    // a verdict; every other check passes.
    std::set<std::string> theirFaults = {"long-events", "threaded-state", "editor"};
    // LSP's effect reads other parameter values after its state is restored than before it was
    // saved (values set as read back, so no step rounding explains it).
    if (std::string(p.path).find("lsp-plugins") != std::string::npos) theirFaults.insert("state");
    for (const auto& [name, verdict] : b.verdict) {
      if (theirFaults.count(name)) continue;
      EXPECT_NE(verdict, "FAIL") << p.path << ": " << name << ": " << b.detail.at(name);
    }
  }
  if (found == 0)
    GTEST_SKIP() << "none of Debian's VST 2.x plug-ins is installed (scripts/deps.sh installs them)";
}

// ZynAddSubFX 3.0.6 asserts that its buffer is a multiple of 8 frames and aborts on blocks of 7:
// a real plug-in's crash fails that one check, and the battery reports every check after it.
TEST(ValidateTests, DebianPluginsForeignCrashFailsOnlyItsCheck) {
  const std::string zyn = "/usr/lib/vst/ZynAddSubFX.so";
  if (!Exists(zyn)) GTEST_SKIP() << zyn << " is not installed";
  Battery b = RunHost(
      "validate " + zyn + " --only render,host-order --rates 44100 --blocks 7,64 --timeout 120", foreignEnv);
  EXPECT_EQ(b.verdict["render 44100 Hz x 64"], "PASS") << b.output;
  EXPECT_EQ(b.verdict["host-order"], "PASS") << b.output;
  if (b.verdict["render 44100 Hz x 7"] == "FAIL") {
    EXPECT_NE(b.detail["render 44100 Hz x 7"].find("crashed"), std::string::npos) << b.output;
  }
}
