// What hostile hosts and hostile files do to an instance: host calls made from inside the
// plug-in's own callbacks, chunk requests from two threads, event lists longer than the queue of
// a rebuild, a project save that cannot write the patch, files beside the plug-in that are FIFOs
// or huge, every accepted sample rate, and the host's rounding mode at creation.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <thread>

#include "tests/support/CapturingSink.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using testenv::ScopedEnv;
using namespace grumlet::engine;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;
namespace vst = grumlet::vst;

namespace {

// Runs `f` on a thread of its own; a call that does not come back in time fails the whole test
// program at once (a hung thread cannot be stopped).
void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "hangs: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

// One MIDI event list, kept alive with its events.
struct EventList {
  explicit EventList(const std::vector<std::array<uint8_t, 3>>& messages) {
    for (const auto& m : messages) ev.push_back(testhost::MidiEvent({m.begin(), m.end()}));
    list = testhost::EventListOf(ev);
  }
  vst::VstEvents* Events() { return reinterpret_cast<vst::VstEvents*>(list.data()); }
  std::vector<vst::VstMidiEvent> ev;
  std::vector<char> list;
};

// A host whose callback hands control back to the test: `reenter` runs (once at a time) inside
// the callback for the opcodes it names, on the plug-in's own thread.
struct ReenteringHost {
  static ReenteringHost*& Current() {
    static ReenteringHost* h = nullptr;
    return h;
  }
  static intptr_t Callback(vst::AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt) {
    ReenteringHost* h = Current();
    if (h && fx && h->on == opcode && h->reenter && !h->inside) {
      h->inside = true;
      h->reenter(fx);
      h->inside = false;
      ++h->reentered;
    }
    return HostCallback(fx, opcode, index, value, ptr, opt);
  }
  int32_t on = vst::HostOpcode::GetTime;
  std::function<void(vst::AEffect*)> reenter;
  bool inside = false;
  int reentered = 0;
};

class HostileHostTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    ResetHost();
    ReenteringHost::Current() = &host;
    synth = new XSynthesizer(&ReenteringHost::Callback);
    e = synth->getAeffect();
    e->dispatcher(e, op::SetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, op::MainsChanged, 0, 1, nullptr, 0.0f);
  }
  void TearDown() override {
    host.reenter = nullptr;
    if (e) e->dispatcher(e, op::Close, 0, 0, nullptr, 0.0f);
    ReenteringHost::Current() = nullptr;
    SetMessageSink(nullptr);
  }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }
  void Render(int32_t frames = 256, bool replacing = true) {
    left.assign(size_t(frames), 0.0f);
    right.assign(size_t(frames), 0.0f);
    float* out[2] = {left.data(), right.data()};
    (replacing ? e->processReplacing : e->process)(e, nullptr, out, frames);
  }
  int HeldVoices() {
    int n = 0;
    for (int i = 0; i <= synth->Patch().MaxVoice; ++i)
      n += synth->Patch().PatchWorks[i]->EnvStage[3] < StageRelease;
    return n;
  }
  std::string ChunkPath(const void* data) {
    const auto* c = static_cast<const uint8_t*>(data);
    return std::string(reinterpret_cast<const char*>(c + 9), c[8]);
  }

  ReenteringHost host;
  XSynthesizer* synth = nullptr;
  vst::AEffect* e = nullptr;
  std::vector<float> left, right;
};

}  // namespace

// Every host request a host may make from inside a callback of the plug-in comes back, does its
// work, and leaves the outer call to finish its own: from the time request of both render calls,
// and from the change report of an edit (made with and without the lock held, as the editor does).
TEST_F(HostileHostTest, HostCallsFromInsideCallbacksNeverWaitOnThemselves) {
  const std::string dir = MakeTempDir();
  const ScopedEnv xdg("XDG_DATA_HOME", dir);
  EventList noteOn({{0x90, 60, 100}});
  struct Call {
    const char* name;
    std::function<void(vst::AEffect*)> make;
    std::function<void(HostileHostTest&)> check;  // after the outer call
  };
  const Call calls[] = {
      {"processEvents",
       [&](vst::AEffect* fx) { fx->dispatcher(fx, op::ProcessEvents, 0, 0, noteOn.Events(), 0.0f); },
       [](HostileHostTest& t) { EXPECT_EQ(t.HeldVoices(), 1); }},
      {"processReplacing",
       [](vst::AEffect* fx) {
         std::vector<float> l(64, 5.0f), r(64, 5.0f);
         float* out[2] = {l.data(), r.data()};
         fx->processReplacing(fx, nullptr, out, 64);
         EXPECT_TRUE(std::isfinite(l[3]));
       },
       nullptr},
      {"process",
       [](vst::AEffect* fx) {
         std::vector<float> l(64, 5.0f), r(64, 5.0f);
         float* out[2] = {l.data(), r.data()};
         fx->process(fx, nullptr, out, 64);
       },
       nullptr},
      {"setParameter", [](vst::AEffect* fx) { fx->setParameter(fx, 0, 1.0f); }, nullptr},
      {"getParameter", [](vst::AEffect* fx) { (void)fx->getParameter(fx, 0); }, nullptr},
      {"getChunk",
       [](vst::AEffect* fx) {
         void* data = nullptr;
         EXPECT_GT(fx->dispatcher(fx, op::GetChunk, 0, 0, &data, 0.0f), 264);
       },
       nullptr},
      {"setChunk",
       [](vst::AEffect* fx) {
         auto c = MakeChunk(0, 5, "");
         fx->dispatcher(fx, op::SetChunk, 0, intptr_t(c.size()), c.data(), 0.0f);
       },
       [](HostileHostTest& t) { EXPECT_EQ(t.synth->SynthWork->ActiveVoices, 6); }},
      {"setSampleRate",
       [](vst::AEffect* fx) { fx->dispatcher(fx, op::SetSampleRate, 0, 0, nullptr, 48000.0f); },
       [](HostileHostTest& t) { EXPECT_EQ(t.synth->GetMidiInterval(), 144); }},
      {"setBlockSize", [](vst::AEffect* fx) { fx->dispatcher(fx, op::SetBlockSize, 0, 77, nullptr, 0.0f); },
       nullptr},
      {"suspend and resume",
       [](vst::AEffect* fx) {
         fx->dispatcher(fx, op::MainsChanged, 0, 0, nullptr, 0.0f);
         fx->dispatcher(fx, op::MainsChanged, 0, 1, nullptr, 0.0f);
       },
       nullptr},
      {"editIdle", [](vst::AEffect* fx) { fx->dispatcher(fx, op::EditIdle, 0, 0, nullptr, 0.0f); }, nullptr},
  };
  struct Outer {
    const char* name;
    int32_t callback;
    std::function<void(HostileHostTest&)> run;
  };
  const Outer outers[] = {
      {"processReplacing", vst::HostOpcode::GetTime, [](HostileHostTest& t) { t.Render(256, true); }},
      {"process", vst::HostOpcode::GetTime, [](HostileHostTest& t) { t.Render(256, false); }},
      {"an edit", vst::HostOpcode::Automate, [](HostileHostTest& t) { t.synth->Modify(); }},
      {"an edit inside the lock", vst::HostOpcode::Automate,
       [](HostileHostTest& t) {
         ASSERT_TRUE(t.synth->BeginProcessUpdate());
         t.synth->Modify();
         t.synth->EndProcessUpdate();
       }},
  };
  for (const Outer& outer : outers) {
    for (const Call& call : calls) {
      const std::string what = std::string(call.name) + " from inside " + outer.name;
      SCOPED_TRACE(what);
      // A fresh state for each pair: 16 free voices at 44100 Hz, nothing queued.
      auto c = MakeChunk(0, 15, "");
      Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
      Dispatch(op::SetSampleRate, 0, 0, nullptr, 44100.0f);
      host.on = outer.callback;
      host.reentered = 0;
      host.reenter = call.make;
      WithinSeconds(20, what, [&] { outer.run(*this); });
      host.reenter = nullptr;
      EXPECT_EQ(host.reentered, 1);
      EXPECT_EQ(synth->Lock.Mute.load(), 0);
      EXPECT_FALSE(synth->Lock.Processing.load());
      // Whatever arrived in a muted moment is applied by the next block.
      WithinSeconds(20, what + ", next block", [&] { Render(); });
      if (call.check) call.check(*this);
    }
  }
  std::filesystem::remove_all(dir);
}

// Events never wait for another thread's block: they join the queue and play from the next one,
// in order.
TEST_F(HostileHostTest, EventsWhileAnotherThreadRendersAreQueuedNotWaitedFor) {
  std::atomic<bool> inCallback{false}, release{false};
  host.on = vst::HostOpcode::GetTime;
  host.reenter = [&](vst::AEffect*) {
    inCallback = true;
    while (!release.load()) std::this_thread::yield();
  };
  std::thread audio([&] { Render(); });
  while (!inCallback.load()) std::this_thread::yield();
  EventList notes({{0x90, 60, 100}, {0x90, 64, 100}, {0x80, 60, 0}});
  WithinSeconds(20, "events while another thread holds the audio side",
                [&] { Dispatch(op::ProcessEvents, 0, 0, notes.Events()); });
  release = true;
  audio.join();
  host.reenter = nullptr;
  Render();
  EXPECT_EQ(HeldVoices(), 1);
  EXPECT_EQ(synth->Patch().PatchWorks[1]->VoiceNote, 64u);
}

// A list far longer than the queue that holds events during a rebuild: whatever the messages
// that fill it, no note is left sounding once the instance plays again.
TEST_F(HostileHostTest, OverflowingTheRebuildQueueLeavesNoNoteHeld) {
  const uint32_t n = TEventQueue::Capacity + 4000;
  struct Case {
    const char* filler;
    std::array<uint8_t, 3> message;
  } cases[] = {
      {"controllers", {0xB0, 1, 64}},
      {"pitch bends", {0xE0, 0, 70}},
      {"channel pressure", {0xD0, 30, 0}},
      {"note-offs of other notes", {0x80, 90, 0}},
      {"messages for another channel", {0x93, 60, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filler);
    std::vector<std::array<uint8_t, 3>> messages;
    messages.push_back({0x90, 60, 100});
    messages.push_back({0x90, 67, 100});
    for (uint32_t i = 0; i < n; ++i) messages.push_back(c.message);
    messages.push_back({0x80, 60, 0});
    messages.push_back({0x80, 67, 0});
    EventList list(messages);
    ASSERT_TRUE(synth->BeginProcessUpdate());  // a rebuild in progress
    Dispatch(op::ProcessEvents, 0, 0, list.Events());
    synth->EndProcessUpdate();
    Render();
    EXPECT_EQ(HeldVoices(), 0);
    Dispatch(op::SetSampleRate, 0, 0, nullptr, 44100.0f);  // every voice free for the next case
  }
  // A list that fits changes nothing of the sort: its notes stay held.
  ASSERT_TRUE(synth->BeginProcessUpdate());
  EventList fits({{0x90, 60, 100}, {0xB0, 1, 3}, {0x90, 62, 100}});
  Dispatch(op::ProcessEvents, 0, 0, fits.Events());
  synth->EndProcessUpdate();
  Render();
  EXPECT_EQ(HeldVoices(), 2);
}

// Two threads ask for the chunk while a third restores chunks naming paths of different
// lengths: every copy a caller takes is one whole chunk, never a mix of two.
TEST_F(HostileHostTest, ChunksAskedForFromTwoThreadsAreNeverTorn) {
  const std::string a = "/nonexistent/a.qb";
  const std::string b = "/nonexistent/a much longer name that is not there either.qb";
  const auto chunkA = MakeChunk(0, 15, a);
  const auto chunkB = MakeChunk(0, 7, b);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, taken{0};
  auto reader = [&] {
    while (!stop.load()) {
      void* data = nullptr;
      const intptr_t n = Dispatch(op::GetChunk, 0, 0, &data);
      if (n <= 264 || !data) continue;
      // A slow copy, as a host that copies into its project in pieces: a wide window for a
      // second request to land in.
      std::vector<uint8_t> copy(size_t(n), 0);
      for (size_t i = 0; i < copy.size(); ++i) {
        copy[i] = static_cast<volatile uint8_t*>(data)[i];
        if (i % 8 == 0) std::this_thread::yield();
      }
      // Only the parts the writer fills are compared: channel, voices, length and path.
      const size_t used = 9 + copy[8];
      auto same = [&](const std::vector<uint8_t>& x) {
        return std::equal(copy.begin(), copy.begin() + long(used), x.begin());
      };
      if ((!same(chunkA) && !same(chunkB)) || PatchCopyOf(copy).empty()) ++torn;
      ++taken;
    }
  };
  {
    auto c = chunkA;
    Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
  }
  std::thread r1(reader), r2(reader);
  // The writer lock is not fair: a restore loop that never pauses can starve the readers, so the
  // loop lets them in between restores. It ends when the readers have taken 20000 copies, or
  // after a few seconds once they have taken any (a busy machine gives them fewer turns); readers
  // that never get one are a hang, which the guard reports.
  const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  WithinSeconds(60, "chunk readers beside a restore loop", [&] {
    for (int i = 0; taken.load() < 20000 && (taken.load() == 0 || std::chrono::steady_clock::now() < enough);
         ++i) {
      auto c = i % 2 ? chunkA : chunkB;
      Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
      std::this_thread::yield();
    }
  });
  stop = true;
  r1.join();
  r2.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// A project save that cannot write the modified patch: the patch stays modified, the chunk names
// the file that was there before, the user is told once, and the next request tries again and
// succeeds once a folder can be written.
TEST_F(HostileHostTest, FailedSaveKeepsThePatchModifiedAndTellsTheUser) {
  CapturingSink sink;
  SetMessageSink(&sink);
  const std::string dir = MakeTempDir();
  WriteFile(dir + "plain", "a file, not a folder");
  const std::string before = dir + "plain/old.qb";  // its folder is a file: cannot be written
  struct Case {
    const char* name;
    std::string patchFile;
    const char* xdg;  // null: unset
    const char* home;
  };
  const std::string blocked = dir + "plain/data";
  const Case cases[] = {
      {"no file, automatic folder blocked", "", blocked.c_str(), blocked.c_str()},
      {"file not writable, automatic folder blocked", before, blocked.c_str(), blocked.c_str()},
      {"no home folder at all", before, nullptr, nullptr},
  };
  const ScopedEnv xdg("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xdg.Set(c.xdg);
    home.Set(c.home);
    sink.Take();
    synth->Patch().PatchFile = c.patchFile;
    synth->Multi->Modified = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      void* data = nullptr;
      ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
      EXPECT_TRUE(synth->Multi->Modified.load());
      EXPECT_EQ(ChunkPath(data), c.patchFile);
      EXPECT_EQ(synth->Patch().PatchFile, c.patchFile);
      Dispatch(op::EditIdle);  // the next call that may show a report
    }
    const auto told = sink.Take();
    ASSERT_EQ(told.size(), 1u);  // once, not at every retry
    EXPECT_NE(told[0].find("could not be saved"), std::string::npos) << told[0];

    // The next request, with a folder that can be written, saves under an automatic name.
    xdg.Set(dir);
    void* data = nullptr;
    ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
    EXPECT_FALSE(synth->Multi->Modified.load());
    const std::string saved = ChunkPath(data);
    EXPECT_EQ(saved.rfind(dir + "Grumlet/Patch-", 0), 0u) << saved;
    EXPECT_TRUE(std::filesystem::is_regular_file(saved));
    EXPECT_EQ(synth->Patch().PatchFile, saved);
    Dispatch(op::EditIdle);
    EXPECT_TRUE(sink.Take().empty());
  }
  std::filesystem::remove_all(dir);
}

// A project save that cannot write the modified patch, and then the host closes the instance
// without another call that may wait (no suspend, no idle): the close tells the failed save and
// the audio thread's report, each once, and does nothing else (the edit the audio thread made
// is not announced to the host, which is closing the instance).
TEST_F(HostileHostTest, CloseTellsAFailedSaveOnceAndNothingElse) {
  CapturingSink sink;
  SetMessageSink(&sink);
  const std::string dir = MakeTempDir();
  WriteFile(dir + "notadir", "");
  const ScopedEnv xdg("XDG_DATA_HOME", dir + "notadir"), home("HOME", dir + "notadir");
  synth->Patch().Params().Volume = 0.3f;
  synth->Multi->Modified = true;
  void* data = nullptr;
  ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
  EXPECT_TRUE(synth->Multi->Modified.load());  // the save failed
  {
    InstanceLock::AudioCallScope scope;
    synth->ReportError("a report left by the audio thread");
    synth->Modify();
  }
  EXPECT_TRUE(sink.Take().empty());
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().automated.clear();
  }
  Dispatch(op::Close);
  e = nullptr;
  const auto told = sink.Take();
  ASSERT_EQ(told.size(), 2u);
  const std::string all = told[0] + told[1];
  for (const char* text : {"could not be saved", "a report left by the audio thread"}) {
    const size_t at = all.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(all.find(text, at + 1), std::string::npos) << text;
  }
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_TRUE(Host().automated.empty());
  std::filesystem::remove_all(dir);
}

// A patch file that may not be written (as a protected factory patch) keeps its contents; the
// modified sound goes to an automatic file, which the chunk then names.
TEST_F(HostileHostTest, ProtectedPatchFileIsLeftAloneAndTheSoundSavedElsewhere) {
  const std::string dir = MakeTempDir();
  const ScopedEnv xdg("XDG_DATA_HOME", dir);
  const std::string factory = dir + "factory.qb";
  WriteFile(factory, "[Test]\nDoNotSave=1\n");
  ::chmod(factory.c_str(), 0444);
  synth->Patch().PatchFile = factory;
  synth->Multi->Modified = true;
  void* data = nullptr;
  ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
  EXPECT_NE(ChunkPath(data), factory);
  EXPECT_TRUE(std::filesystem::is_regular_file(ChunkPath(data)));
  EXPECT_FALSE(synth->Multi->Modified.load());
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Through the entry point of a private copy of the plug-in.

namespace {
class HostileHostTestFiles : public LoadedPluginTest {};

void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Bytes the whole process has passed through read(2) and its kin so far (rchar of
// /proc/self/io), or -1 where the kernel does not count them.
long long BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

void MakeHuge(const std::string& path, size_t bytes) {
  WriteFile(path, "[Engine]\nRealSampleBase=48000\n[Voice]\nVolume=0.5\n");
  std::filesystem::resize_file(path, bytes);
}
}  // namespace

// A FIFO or a huge file beside the plug-in, or named by a chunk: the instance is made (or the
// chunk restored) with a report that names the file. No writer ever opens the FIFOs, so an open
// or a read that waited for one would never come back: the hang guard catching nothing shows that
// nothing waited. The bytes the process read meanwhile show that a huge file was refused by its
// size, not after reading it: fewer than the smallest limit a reader of these files has.
TEST_F(HostileHostTestFiles, FifosAndHugeFilesAreRefusedWithAReport) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    const char* chunkFile;  // a chunk names this file in the folder (none: null)
    const char* reported;
  } cases[] = {
      {"settings file is a FIFO", [](const std::string& d) { MakeFifo(d + "Grumlet.ini"); }, nullptr,
       "Grumlet.ini"},
      {"default patch is a FIFO", [](const std::string& d) { MakeFifo(d + "Grumlet.qb"); }, nullptr, nullptr},
      {"settings file is huge", [](const std::string& d) { MakeHuge(d + "Grumlet.ini", 64u << 20); }, nullptr,
       "too large"},
      {"default patch is huge", [](const std::string& d) { MakeHuge(d + "Grumlet.qb", 16u << 20); }, nullptr,
       "too large"},
      {"chunk names a FIFO", [](const std::string& d) { MakeFifo(d + "pipe.qb"); }, "pipe.qb", nullptr},
      {"chunk names a huge file", [](const std::string& d) { MakeHuge(d + "big.qb", 16u << 20); }, "big.qb",
       "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginLibrary copy;
    c.prepare(copy.Dir());
    vst::PluginEntryProc entry = copy.Load();
    ASSERT_NE(entry, nullptr);
    testing::internal::CaptureStderr();
    std::unique_ptr<Instance> in;
    const long long before = BytesReadSoFar();
    ASSERT_GE(before, 0) << "the kernel does not count the bytes read (/proc/self/io)";
    WithinSeconds(20, c.name, [&] {
      in = std::make_unique<Instance>(entry);
      if (in->e && c.chunkFile) in->SetChunk(MakeChunk(0, 15, copy.Dir() + c.chunkFile));
    });
    const long long read = BytesReadSoFar() - before;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(in->e, nullptr);
    EXPECT_LT(read, static_cast<long long>(MaxSettingsFileBytes));  // refused before reading, not after
    if (c.reported) {
      EXPECT_NE(err.find(c.reported), std::string::npos) << err;
    }
    // The instance plays.
    in->Start();
    in->Midi({{0x90, 60, 100}});
    std::vector<float> l, r;
    in->Render(l, r, 2048);
    float peak = 0;
    for (float x : l) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-3f);
    in.reset();
  }
}

// Every rate the plug-in accepts, in steps from 1 Hz up, with the default reference rate and the
// largest the settings file may give: the output stays finite and bounded.
TEST_F(HostileHostTestFiles, EveryAcceptedRateGivesFiniteBoundedOutput) {
  const float rates[] = {1,     2,     3,     5,     8,      13,     20,     30,     50,    100,
                         200,   500,   1000,  2000,  4000,   8000,   11025,  16000,  22050, 32000,
                         44100, 48000, 88200, 96000, 192000, 384000, 768000, 1000000};
  for (const char* settings : {"", "[Engine]\nRealSampleBase=1000000\nOversampleBase=1000000\n"}) {
    for (const bool withDelay : {false, true}) {
      PluginLibrary copy;
      WriteFile(copy.Dir() + "Grumlet.ini", settings);
      if (withDelay) {
        std::filesystem::copy_file(std::string(GRUMLET_TEST_DATA) + "/patch/Default.qb",
                                   copy.Dir() + "Grumlet.qb");
        WriteFile(copy.Dir() + "Grumlet.qb", [&] {
          std::ifstream in(copy.Dir() + "Grumlet.qb");
          std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          const size_t at = t.find("DelayWet=0");
          if (at != std::string::npos) t.replace(at, 10, "DelayWet=0.5");
          return t;
        }());
      }
      Instance in(copy.Load());
      ASSERT_NE(in.e, nullptr);
      for (float rate : rates) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << (settings[0] ? ", reference 1 MHz" : "")
                                        << (withDelay ? ", delay on" : ""));
        in.Start(rate, 512);
        in.Midi({{0x90, 48, 127}, {0x90, 60, 100}, {0x90, 67, 90}, {0x90, 76, 127}});
        float peak = 0;
        int bad = 0;
        std::vector<float> l, r;
        for (int block = 0; block < 8; ++block) {
          if (block == 6) in.Midi({{0x80, 48, 0}, {0x80, 60, 0}, {0x80, 67, 0}, {0x80, 76, 0}});
          in.Render(l, r, 512);
          for (size_t i = 0; i < 512; ++i) {
            for (float x : {l[i], r[i]}) {
              if (!std::isfinite(x))
                ++bad;
              else
                peak = std::max(peak, std::fabs(x));
            }
          }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_LT(peak, 16.0f);
      }
    }
  }
}

// The host's rounding mode at creation (the first instance builds the shared tables) changes
// nothing of the sound, and the host gets its own mode back.
TEST_F(HostileHostTestFiles, HostRoundingModeAtCreationDoesNotChangeTheSound) {
  auto render = [](vst::PluginEntryProc entry, int mode) {
    const int before = std::fegetround();
    std::fesetround(mode);
    Instance in(entry);
    const int after = std::fegetround();
    std::fesetround(before);
    EXPECT_EQ(after, mode);
    EXPECT_NE(in.e, nullptr);
    std::vector<float> out;
    if (!in.e) return out;
    in.Start(48000.0f, 512);
    in.Midi({{0x90, 45, 100}, {0x90, 64, 90}});
    std::vector<float> l, r;
    for (int b = 0; b < 16; ++b) {
      in.Render(l, r, 512);
      out.insert(out.end(), l.begin(), l.end());
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  const std::vector<float> nearest = render(lib.Load(), FE_TONEAREST);
  ASSERT_FALSE(nearest.empty());
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    PluginLibrary copy;
    const std::vector<float> other = render(copy.Load(), mode);
    ASSERT_EQ(other.size(), nearest.size());
    size_t differ = 0;
    float most = 0;
    for (size_t i = 0; i < other.size(); ++i) {
      if (std::memcmp(&other[i], &nearest[i], 4) != 0) ++differ;
      most = std::max(most, std::fabs(other[i] - nearest[i]));
    }
    EXPECT_EQ(differ, 0u) << "largest difference " << most;
  }
}
