// The synthesizer object made in-process: the lock, sample rates, Modify, the chunk request's
// save, muted rendering, and a render thread racing host calls.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "engine/DspTables.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Random.h"
#include "plugin/EditorBridge.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using namespace grumlet::engine;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;

namespace {

class SynthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    ResetHost();
    {
      std::lock_guard<std::mutex> g(Host().lock);
      Host().automated.clear();
    }
    synth = new XSynthesizer(&HostCallback);
    e = synth->getAeffect();
  }
  void TearDown() override {
    if (e) e->dispatcher(e, op::Close, 0, 0, nullptr, 0.0f);
  }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }
  void Note(uint8_t s, uint8_t d1, uint8_t d2) { testhost::SendMidi(e, s, d1, d2); }
  XPatchWork& V(int i) { return *synth->Patch().PatchWorks[i]; }

  XSynthesizer* synth = nullptr;
  grumlet::vst::AEffect* e = nullptr;
};

// The folder of the plug-in, as the entry point sets it, for one scope.
struct ModuleDirAs {
  explicit ModuleDirAs(const std::string& dir) : saved(ModuleDir) { ModuleDir = dir; }
  ~ModuleDirAs() { ModuleDir = saved; }
  std::string saved;
};

// An edit of the patch as the editor makes one, then the host's state request; the chunk it
// answers.
std::vector<uint8_t> EditAndRequest(XSynthesizer& s, float volume) {
  s.Patch().Params().Volume = volume;
  s.Multi->Modified = true;
  void* data = nullptr;
  const int32_t size = s.getChunk(&data, false);
  EXPECT_GT(size, 264);
  EXPECT_FALSE(s.Multi->Modified.load());
  const auto* c = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(c, c + std::max(size, 0));
}

std::string ChunkPath(const std::vector<uint8_t>& c) {
  return std::string(reinterpret_cast<const char*>(c.data() + 9), c[8]);
}

// The files in a folder (none when it does not exist), by full path.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) files.insert(f.path().string());
  return files;
}

}  // namespace

TEST_F(SynthTest, CreatedState) {
  const XPatch& p = synth->Patch();
  EXPECT_EQ(p.MaxVoice, 15);
  EXPECT_EQ(synth->SynthWork->ActiveVoices, 16);
  EXPECT_EQ(synth->Multi->MultiChannel, 0);
  EXPECT_EQ(synth->Lock.Mute.load(), 0);
  EXPECT_EQ(p.SynthWork, synth->SynthWork);
  EXPECT_EQ(synth->SynthWork->MultiPatch, &p);
  for (int i = 0; i < 16; ++i) {
    EXPECT_GE(V(i).EnvStage[3], StageFree) << i;
    EXPECT_EQ(V(i).Patch, &p);
  }
  // 44100 holds until the host sets a rate.
  EXPECT_EQ(synth->GetMidiInterval(), 132);
  EXPECT_EQ(synth->SynthWork->RealSampleRate[2], 44100.0f);
}

TEST_F(SynthTest, SampleRatesAcceptedAndIgnored) {
  struct Case {
    float rate;
    int32_t interval;
    float stored;
  } cases[] = {
      {48000.0f, 144, 48000.0f}, {0.0f, 144, 48000.0f},   {-44100.0f, 144, 48000.0f},
      {NAN, 144, 48000.0f},      {1.0e9f, 144, 48000.0f}, {44100.0f, 132, 44100.0f},
      {96000.0f, 288, 96000.0f}, {1.0f, 0, 1.0f},         {INFINITY, 0, 1.0f},
  };
  for (const auto& c : cases) {
    Note(0x90, 60, 100);
    Dispatch(op::SetSampleRate, 0, 0, nullptr, c.rate);
    EXPECT_EQ(synth->GetMidiInterval(), c.interval) << c.rate;
    EXPECT_EQ(synth->SynthWork->RealSampleRate[0], c.stored) << c.rate;
    EXPECT_FLOAT_EQ(synth->SynthWork->RealDelta1[3], 1.0f / c.stored) << c.rate;
    EXPECT_FLOAT_EQ(synth->SynthWork->SampleScale[1], 44100.0f / c.stored) << c.rate;
  }
  // A rate change frees every voice at once.
  Note(0x90, 60, 100);
  ASSERT_LT(V(0).EnvStage[3], StageRelease);
  synth->setSampleRate(48000.0f);
  for (int i = 0; i < 16; ++i) EXPECT_GE(V(i).EnvStage[3], StageFree);
}

TEST_F(SynthTest, TwoInstancesKeepTheirOwnRates) {
  auto* other = new XSynthesizer(&HostCallback);
  other->setSampleRate(96000.0f);
  synth->setSampleRate(48000.0f);
  EXPECT_EQ(other->GetMidiInterval(), 288);
  EXPECT_EQ(synth->GetMidiInterval(), 144);
  EXPECT_EQ(other->SynthWork->RealSampleRate[0], 96000.0f);
  auto* oe = other->getAeffect();
  oe->dispatcher(oe, op::Close, 0, 0, nullptr, 0.0f);
}

TEST_F(SynthTest, LockNestsAndNeverGoesBelowZero) {
  std::vector<float> l(64, 7.0f), r(64, 7.0f);
  float* out[2] = {l.data(), r.data()};
  EXPECT_TRUE(synth->BeginProcessUpdate());
  EXPECT_TRUE(synth->BeginProcessUpdate());
  synth->EndProcessUpdate();
  EXPECT_EQ(synth->Lock.Mute.load(), 1);
  e->processReplacing(e, nullptr, out, 64);
  EXPECT_EQ(l[10], 0.0f);  // a muted block is silence
  std::fill(l.begin(), l.end(), 7.0f);
  e->process(e, nullptr, out, 64);
  EXPECT_EQ(l[10], 7.0f);  // and the accumulating render adds nothing
  EXPECT_FALSE(synth->Lock.Processing.load());
  // Events that arrive meanwhile wait, then play in order.
  Note(0x90, 60, 100);
  Note(0x90, 62, 100);
  Note(0x80, 60, 0);
  EXPECT_GE(V(0).EnvStage[3], StageFree);
  synth->EndProcessUpdate();
  synth->EndProcessUpdate();
  EXPECT_EQ(synth->Lock.Mute.load(), 0);
  e->processReplacing(e, nullptr, out, 64);
  EXPECT_EQ(V(1).VoiceNote, 62u);
  EXPECT_LT(V(1).EnvStage[3], StageRelease);
  EXPECT_GE(V(0).EnvStage[3], StageRelease);
}

TEST_F(SynthTest, AnotherThreadsEndDoesNotUnlock) {
  ASSERT_TRUE(synth->BeginProcessUpdate());
  std::thread([&] { synth->EndProcessUpdate(); }).join();
  EXPECT_EQ(synth->Lock.Mute.load(), 1);
  synth->EndProcessUpdate();
  EXPECT_EQ(synth->Lock.Mute.load(), 0);
}

// The accumulating render adds what the replacing render writes: two instances made and played
// from the same random seed (voice set-up and noise draw from it) play the same note, one into
// buffers that already hold a signal, over several of its scratch chunks.
TEST_F(SynthTest, AccumulatingRenderAdds) {
  grumlet::vst::AEffect* fx[2];
  for (auto*& f : fx) {
    grumlet::rtl::SetRandomSeed(20240611u);
    f = (new XSynthesizer(&HostCallback))->getAeffect();
    f->dispatcher(f, op::MainsChanged, 0, 1, nullptr, 0.0f);
    SendMidi(f, 0x90, 57, 100);
  }
  const int32_t frames = 2000;
  std::vector<float> l(frames), r(frames), refL(frames), refR(frames);
  for (int32_t i = 0; i < frames; ++i) {
    l[size_t(i)] = 0.25f * std::sin(0.01f * float(i));
    r[size_t(i)] = -1.0f;
  }
  const std::vector<float> before = l;
  float* out[2] = {l.data(), r.data()};
  float* ref[2] = {refL.data(), refR.data()};
  fx[0]->process(fx[0], nullptr, out, frames);
  fx[1]->processReplacing(fx[1], nullptr, ref, frames);
  float peak = 0.0f;
  for (int32_t i = 0; i < frames; ++i) {
    const size_t k = size_t(i);
    ASSERT_EQ(l[k], before[k] + refL[k]) << i;
    ASSERT_EQ(r[k], -1.0f + refR[k]) << i;
    peak = std::max(peak, std::fabs(refL[k]));
  }
  EXPECT_GT(peak, 0.01f);  // a note, not silence
  for (auto* f : fx) f->dispatcher(f, op::Close, 0, 0, nullptr, 0.0f);
}

TEST_F(SynthTest, RenderRestoresTheCallersMxcsr) {
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr(0x1F80 | 0x6000);  // round toward zero, no flush-to-zero
  std::vector<float> l(64), r(64);
  float* out[2] = {l.data(), r.data()};
  e->processReplacing(e, nullptr, out, 64);
  Note(0x90, 60, 100);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, (0x1F80u | 0x6000u));
  _mm_setcsr(saved);
}

TEST_F(SynthTest, ModifyReportsThroughParameterOne) {
  synth->Modify();
  {
    std::lock_guard<std::mutex> g(Host().lock);
    ASSERT_EQ(Host().automated.size(), 1u);
    EXPECT_EQ(Host().automated[0].first, 1);
    EXPECT_EQ(Host().automated[0].second, 0.0f);
  }
  XSynthesizer::Modifying = true;
  synth->Modify();
  XSynthesizer::Modifying = false;
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_EQ(Host().automated.size(), 1u);
}

TEST_F(SynthTest, ModifyWithAutomationOffUsesParameterZero) {
  synth->Settings.Automation = false;
  synth->Modify();
  std::lock_guard<std::mutex> g(Host().lock);
  ASSERT_EQ(Host().automated.size(), 1u);
  EXPECT_EQ(Host().automated[0].first, 0);
}

TEST_F(SynthTest, ChunkRequestSavesAModifiedPatch) {
  const std::string dir = MakeTempDir();
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", dir);
  void* data = nullptr;
  // Modified, with a writable file: written there.
  synth->Patch().PatchFile = dir + "mine.qb";
  synth->Multi->Modified = true;
  EXPECT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
  EXPECT_TRUE(std::filesystem::exists(dir + "mine.qb"));
  EXPECT_FALSE(synth->Multi->Modified.load());
  // Not modified: nothing written.
  std::filesystem::remove(dir + "mine.qb");
  Dispatch(op::GetChunk, 0, 0, &data);
  EXPECT_FALSE(std::filesystem::exists(dir + "mine.qb"));
  // Modified without a file, with a file that cannot be written, and with the default patch beside
  // the plug-in (never overwritten by a project save): an automatic name, which the chunk then
  // names.
  const ModuleDirAs moduleDir(dir);
  for (std::string file : {std::string(), dir + "no/such/folder/x.qb", dir + "Grumlet.qb"}) {
    synth->Patch().PatchFile = file;
    synth->Multi->Modified = true;
    ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
    const auto* c = static_cast<const uint8_t*>(data);
    const std::string named(reinterpret_cast<const char*>(c + 9), c[8]);
    EXPECT_EQ(named, synth->Patch().PatchFile);
    EXPECT_EQ(named.rfind(dir + "Grumlet/Patch-", 0), 0u) << named;
    EXPECT_TRUE(std::filesystem::exists(named));
    EXPECT_FALSE(synth->Multi->Modified.load());
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "Grumlet.qb"));
  std::filesystem::remove_all(dir);
}

// Five state requests, an edit before each: one automatic file, made at the first and rewritten
// by the others (also after it was deleted), holding the last edit. The name the program made up before (the
// default patch beside the plug-in, Init's) is never written.
TEST_F(SynthTest, StateRequestsRewriteTheInstancesAutomaticFile) {
  const std::string dir = MakeTempDir();
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", dir + "data");
  const ModuleDirAs moduleDir(dir);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {{"no file", ""}, {"the default patch", dir + "Grumlet.qb"}, {"Init's name", dir + "Init.qb"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(dir + "data");
    synth->Patch().PatchFile = k.file;
    synth->Multi->MadeUpName = !k.file.empty();
    const std::string automatic = ChunkPath(EditAndRequest(*synth, 0.125f));
    std::vector<uint8_t> chunk;
    for (int n = 2; n <= 5; ++n) {
      // A file deleted meanwhile is written again under its name.
      if (n == 4) std::filesystem::remove(automatic);
      chunk = EditAndRequest(*synth, 0.125f * float(n));
    }
    EXPECT_EQ(FilesIn(dir + "data/Grumlet"), std::set<std::string>{automatic});
    EXPECT_EQ(automatic.rfind(dir + "data/Grumlet/Patch-", 0), 0u) << automatic;
    EXPECT_EQ(ChunkPath(chunk), automatic);
    EXPECT_EQ(synth->Patch().PatchFile, automatic);
    EXPECT_EQ(ReadFileText(automatic), grumlet::patch::PatchFileText(&synth->Patch()));
    EXPECT_NE(ReadFileText(automatic).find("Volume=0.625"), std::string::npos);
    EXPECT_EQ(FilesIn(dir), std::set<std::string>{dir + "data"}) << "the made-up name is never written";
  }
  std::filesystem::remove_all(dir);
}

// Two instances never write one file. A state naming an automatic file (a duplicated track, a
// reopened project) makes a file of its own at its next save and leaves the named one alone; the
// instance that made the file keeps it, also when its own state comes back (an undo), until the
// user chooses a file of their own.
TEST_F(SynthTest, RestoredAutomaticFileGetsAFileOfItsOwn) {
  const std::string dir = MakeTempDir();
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", dir);
  const std::string folder = dir + "Grumlet";
  const std::vector<uint8_t> first = EditAndRequest(*synth, 0.25f);
  const std::string made = ChunkPath(first);
  ASSERT_EQ(FilesIn(folder), std::set<std::string>{made});
  const std::string madeText = ReadFileText(made);

  XSynthesizer* other = new XSynthesizer(&HostCallback);
  auto* oe = other->getAeffect();
  std::vector<uint8_t> state = first;
  ASSERT_EQ(oe->dispatcher(oe, op::SetChunk, 0, intptr_t(state.size()), state.data(), 0.0f), 1);
  EXPECT_EQ(other->Patch().PatchFile, made);
  std::vector<uint8_t> second;
  for (int n = 1; n <= 3; ++n) second = EditAndRequest(*other, 0.5f + 0.0625f * float(n));
  const std::string own = ChunkPath(second);
  EXPECT_NE(own, made);
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{made, own}));
  EXPECT_EQ(ReadFileText(made), madeText) << "the named file is untouched";
  EXPECT_EQ(ReadFileText(own), grumlet::patch::PatchFileText(&other->Patch()));
  const std::string otherText = ReadFileText(own);

  // The first instance still writes its file, and nothing else.
  EXPECT_EQ(ChunkPath(EditAndRequest(*synth, 0.375f)), made);
  // Its own state back, as an undo: still its file.
  ASSERT_EQ(Dispatch(op::SetChunk, 0, intptr_t(state.size()), state.data()), 1);
  EXPECT_EQ(ChunkPath(EditAndRequest(*synth, 0.4375f)), made);
  EXPECT_EQ(ReadFileText(made), grumlet::patch::PatchFileText(&synth->Patch()));
  EXPECT_EQ(ReadFileText(own), otherText);
  EXPECT_EQ(FilesIn(folder).size(), 2u);

  // The user's own file (a Load or Save in the editor) ends the ownership: the state naming the
  // automatic file now makes another.
  synth->Patch().PatchFile = dir + "mine.qb";
  synth->Multi->MadeUpName = false;
  EXPECT_EQ(ChunkPath(EditAndRequest(*synth, 0.75f)), dir + "mine.qb");
  const std::string before = ReadFileText(made);
  ASSERT_EQ(Dispatch(op::SetChunk, 0, intptr_t(state.size()), state.data()), 1);
  const std::string third = ChunkPath(EditAndRequest(*synth, 0.8125f));
  EXPECT_NE(third, made);
  EXPECT_NE(third, own);
  EXPECT_EQ(ReadFileText(made), before);
  EXPECT_EQ(FilesIn(folder).size(), 3u);

  oe->dispatcher(oe, op::Close, 0, 0, nullptr, 0.0f);
  std::filesystem::remove_all(dir);
}

// A state request that can neither rewrite the instance's automatic file (made read-only, which
// the patch writer refuses for every user, or a folder in its place) nor make another (the
// automatic folder cannot be made: its parent is a regular file, which stops root as well): the
// patch stays modified and the file as it was. With both put back, the next request rewrites the
// same file and makes no other.
TEST_F(SynthTest, FailedSaveKeepsTheInstancesAutomaticFile) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "plain", "a file, not a folder");
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", dir + "data");
  const std::string folder = dir + "data/Grumlet";
  const struct {
    const char* name;
    void (*block)(const std::string& file);
    void (*unblock)(const std::string& file);
  } cases[] = {
      {"the file read-only", [](const std::string& f) { ::chmod(f.c_str(), 0444); },
       [](const std::string& f) { ::chmod(f.c_str(), 0644); }},
      {"a folder in the file's place",
       [](const std::string& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       },
       [](const std::string& f) { std::filesystem::remove(f); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(dir + "data");
    synth->Patch().PatchFile = std::string();
    synth->Multi->MadeUpName = false;
    const std::string automatic = ChunkPath(EditAndRequest(*synth, 0.25f));
    ASSERT_EQ(FilesIn(folder), std::set<std::string>{automatic});

    k.block(automatic);
    xdg.Set(dir + "plain/data");
    synth->Patch().Params().Volume = 0.5f;
    synth->Multi->Modified = true;
    void* data = nullptr;
    const int32_t size = Dispatch(op::GetChunk, 0, 0, &data);
    ASSERT_GT(size, 264);
    EXPECT_TRUE(synth->Multi->Modified.load()) << "nothing was saved";
    EXPECT_EQ(
        ChunkPath(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)),
        automatic);
    EXPECT_EQ(synth->Patch().PatchFile, automatic);

    k.unblock(automatic);
    xdg.Set(dir + "data");
    EXPECT_EQ(ChunkPath(EditAndRequest(*synth, 0.75f)), automatic);
    EXPECT_EQ(synth->Patch().PatchFile, automatic);
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{automatic}) << "one automatic file";
    EXPECT_EQ(ReadFileText(automatic), grumlet::patch::PatchFileText(&synth->Patch()));
    EXPECT_NE(ReadFileText(automatic).find("Volume=0.75"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SynthTest, ChunkSetsUpVoicesAndChannel) {
  synth->setSampleRate(44100.0f);
  Note(0x90, 60, 100);
  ASSERT_LT(V(0).EnvStage[3], StageRelease);
  auto c = MakeChunk(1, 3, "");
  Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
  EXPECT_EQ(synth->SynthWork->ActiveVoices, 4);
  EXPECT_GE(V(0).EnvStage[3], StageFree);
  Note(0x90, 64, 100);  // channel 1: ignored now
  EXPECT_GE(V(0).EnvStage[3], StageFree);
  Note(0x91, 64, 100);
  EXPECT_EQ(V(0).VoiceNote, 64u);
  for (int n = 0; n < 6; ++n) Note(0x91, uint8_t(70 + n), 100);
  for (int i = 4; i < 16; ++i) EXPECT_GE(V(i).EnvStage[3], StageFree) << i;
}

// One thread renders while another changes the rate, restores chunks and plays notes through
// the dispatcher. Under the sanitizers this must end without reports and without hanging.
TEST_F(SynthTest, RenderRacesHostCalls) {
  Dispatch(op::MainsChanged, 0, 1);
  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  auto render = std::async(std::launch::async, [&] {
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    int blocks = 0;
    while (!stop.load() || blocks < 50) {
      (blocks % 3 ? e->processReplacing : e->process)(e, nullptr, out, 256);
      for (int i = 0; i < 256; ++i) {
        if (!std::isfinite(l[size_t(i)]) || !std::isfinite(r[size_t(i)])) finite = false;
      }
      ++blocks;
    }
    return blocks;
  });
  const std::string dir = MakeTempDir();
  WriteFile(dir + "p.qb", "[Patch]\n");
  auto player = std::async(std::launch::async, [&] {
    for (int i = 0; i < 400; ++i) {
      Note(0x90, uint8_t(40 + i % 40), 100);
      Note(0xE0, 0, uint8_t(i % 128));
      if (i % 7 == 0) Note(0xB0, 123, 0);
      Note(0x80, uint8_t(40 + (i + 20) % 40), 0);
    }
  });
  for (int i = 0; i < 60; ++i) {
    Dispatch(op::SetSampleRate, 0, 0, nullptr, i % 2 ? 48000.0f : 44100.0f);
    auto c = MakeChunk(0, i % 16, i % 3 ? dir + "p.qb" : std::string());
    Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
    Dispatch(op::SetBlockSize, 0, 64 + i);
    void* data = nullptr;
    Dispatch(op::GetChunk, 0, 0, &data);
  }
  ASSERT_EQ(player.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  stop = true;
  ASSERT_EQ(render.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_GE(render.get(), 50);
  EXPECT_TRUE(finite.load());
  std::filesystem::remove_all(dir);
}

namespace {

// An editor without a window: it answers the parameter texts with placeholders and knows whether
// it is open.
class TStubEditor : public XEditorBridge {
 public:
  using XEditorBridge::XEditorBridge;
  float GetParam(int32_t) override { return 0.0f; }
  void SetParam(int32_t, float) override {}
  std::string GetParamName(int32_t) override { return "?"; }
  std::string GetParamDisplay(int32_t) override { return {}; }
  std::string GetParamLabel(int32_t) override { return {}; }
  bool open(void*) override { return IsOpen = true; }
  bool IsOpen = false;
};

// An editor that opens without a window and records what it is asked to show while open.
class TRecordingEditor final : public TStubEditor {
 public:
  using TStubEditor::TStubEditor;
  void close() override { IsOpen = false; }
  bool ShowReport(const std::shared_ptr<TReport>& report) override {
    if (IsOpen && report->Claim()) Shown.push_back(report->Text);
    return IsOpen;
  }
  std::vector<std::string> Shown;
};

// An editor that shows what it was handed only at its idle, as the real window does; what it
// still holds when it closes is not shown.
class TIdleShowingEditor final : public TStubEditor {
 public:
  using TStubEditor::TStubEditor;
  void close() override {
    IsOpen = false;
    Handed.clear();
  }
  void idle() override {
    for (const auto& r : std::exchange(Handed, {})) {
      if (r->Claim()) Shown.push_back(r->Text);
    }
  }
  bool ShowReport(const std::shared_ptr<TReport>& report) override {
    if (IsOpen) Handed.push_back(report);
    return IsOpen;
  }
  std::vector<std::shared_ptr<TReport>> Handed;
  std::vector<std::string> Shown;
};

struct RecordingSink final : IMessageSink {
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowWait(const std::string&) override {}
  void HideWait() override {}
};

}  // namespace

// A report from a host call while the editor is closed goes to stderr at once and is shown again
// in the editor when it next opens; the user of a host without a console learns of it there.
TEST_F(SynthTest, ReportsWhileTheEditorIsClosedAreShownWhenItOpens) {
  SetEditorFactory([](XSynthesizer& s) -> XEditorBridge* { return new TRecordingEditor(s); });
  auto* other = new XSynthesizer(&HostCallback);
  SetEditorFactory(nullptr);
  auto* oe = other->getAeffect();
  auto* editor = static_cast<TRecordingEditor*>(other->getEditor());
  const std::string dir = MakeTempDir();
  const std::string folder = dir + "folder.qb";
  std::filesystem::create_directory(folder);
  auto chunk = MakeChunk(0, 15, folder);

  testing::internal::CaptureStderr();
  oe->dispatcher(oe, op::SetChunk, 0, intptr_t(chunk.size()), chunk.data(), 0.0f);
  std::vector<uint8_t> wrongSize(100);
  oe->dispatcher(oe, op::SetChunk, 0, intptr_t(wrongSize.size()), wrongSize.data(), 0.0f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(folder), std::string::npos);
  EXPECT_TRUE(editor->Shown.empty());

  ASSERT_EQ(oe->dispatcher(oe, op::EditOpen, 0, 0, nullptr, 0.0f), 1);
  ASSERT_EQ(editor->Shown.size(), 2u);
  EXPECT_NE(editor->Shown[0].find(folder), std::string::npos);
  EXPECT_NE(editor->Shown[1].find("Different synthesizer data format!"), std::string::npos);
  // While the editor is open a report goes there alone; a second opening repeats nothing.
  testing::internal::CaptureStderr();
  oe->dispatcher(oe, op::SetChunk, 0, intptr_t(chunk.size()), chunk.data(), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(editor->Shown.size(), 3u);
  oe->dispatcher(oe, op::EditClose, 0, 0, nullptr, 0.0f);
  oe->dispatcher(oe, op::EditOpen, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(editor->Shown.size(), 3u);
  oe->dispatcher(oe, op::Close, 0, 0, nullptr, 0.0f);
  std::filesystem::remove_all(dir);
}

// More reports handed to the editor than are kept for it, and the editor closed before its idle
// showed any: none is lost and none is told twice. What finds no room goes to the message box at
// once; the rest is shown at the next opening, or told through the message box when the
// instance closes first.
TEST_F(SynthTest, ReportsTheEditorNeverShowedAreEachToldOnce) {
  RecordingSink sink;
  SetMessageSink(&sink);
  for (bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "the editor opens again" : "the instance closes");
    sink.messages.clear();
    SetEditorFactory([](XSynthesizer& s) -> XEditorBridge* { return new TIdleShowingEditor(s); });
    auto* other = new XSynthesizer(&HostCallback);
    SetEditorFactory(nullptr);
    auto* oe = other->getAeffect();
    auto* editor = static_cast<TIdleShowingEditor*>(other->getEditor());
    ASSERT_EQ(oe->dispatcher(oe, op::EditOpen, 0, 0, nullptr, 0.0f), 1);
    constexpr int Reports = 11;
    for (int i = 0; i < Reports; ++i) other->ReportError("report #" + std::to_string(i) + ".");
    oe->dispatcher(oe, op::EditClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(sink.messages.size(), 3u);  // eight are kept for the editor
    if (reopen) {
      ASSERT_EQ(oe->dispatcher(oe, op::EditOpen, 0, 0, nullptr, 0.0f), 1);
      oe->dispatcher(oe, op::EditIdle, 0, 0, nullptr, 0.0f);
      EXPECT_EQ(editor->Shown.size(), 8u);
      oe->dispatcher(oe, op::EditClose, 0, 0, nullptr, 0.0f);
      oe->dispatcher(oe, op::EditOpen, 0, 0, nullptr, 0.0f);
      oe->dispatcher(oe, op::EditIdle, 0, 0, nullptr, 0.0f);
    }
    std::vector<std::string> told = editor->Shown;
    oe->dispatcher(oe, op::Close, 0, 0, nullptr, 0.0f);
    told.insert(told.end(), sink.messages.begin(), sink.messages.end());
    ASSERT_EQ(told.size(), size_t(Reports));
    for (int i = 0; i < Reports; ++i) {
      const std::string name = "report #" + std::to_string(i) + ".";
      EXPECT_EQ(std::count_if(told.begin(), told.end(),
                              [&](const std::string& t) { return t.find(name) != std::string::npos; }),
                1)
          << name;
    }
  }
  SetMessageSink(nullptr);
}

// A block that fails (here the effect throws) is silence, and the instance stays silent for the
// rest of its life: later blocks are skipped even when nothing would fail any more, the
// accumulating render adds nothing and events are no longer kept. The failure is reported once,
// from the next host call that may show it.
TEST_F(SynthTest, FailedBlockMutesForGoodAndReportsOnce) {
  Dispatch(op::MainsChanged, 0, 1);
  Note(0x90, 60, 100);
  std::vector<float> l(256, 7.0f), r(256, 7.0f);
  float* out[2] = {l.data(), r.data()};
  e->processReplacing(e, nullptr, out, 256);
  ASSERT_GT(std::fabs(l[200]) + std::fabs(r[200]), 0.0f);  // the note sounds
  XPatch& p = synth->Patch();
  const FXProcessProc effect = p.FX1Process;
  p.FX1Process = [](void*, V4) -> V4 { throw std::runtime_error("the effect broke"); };
  std::fill(l.begin(), l.end(), 7.0f);
  e->processReplacing(e, nullptr, out, 256);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
  EXPECT_TRUE(synth->HasFailed());
  EXPECT_EQ(synth->Lock.Mute.load(), InstanceLock::FailedMute);

  p.FX1Process = effect;
  for (int block = 0; block < 3; ++block) {
    Note(0x90, uint8_t(62 + block), 100);
    std::fill(l.begin(), l.end(), 7.0f);
    e->processReplacing(e, nullptr, out, 256);
    EXPECT_EQ(l[100], 0.0f) << block;
    std::fill(l.begin(), l.end(), 7.0f);
    e->process(e, nullptr, out, 256);
    EXPECT_EQ(l[100], 7.0f) << block;
  }
  // A writer's lock and its release do not bring the sound back.
  ASSERT_TRUE(synth->BeginProcessUpdate());
  synth->EndProcessUpdate();
  std::fill(l.begin(), l.end(), 7.0f);
  e->processReplacing(e, nullptr, out, 256);
  EXPECT_EQ(l[100], 0.0f);

  testing::internal::CaptureStderr();
  Dispatch(op::GetVendorVersion);
  Dispatch(op::EditIdle);
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t first = err.find("the effect broke");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("the effect broke", first + 1), std::string::npos) << err;
}

// A chunk restore reads the file the chunk names: its values, its randomizer list, and its
// audition note, which plays at once on the chunk's channel. A sample-rate change plays the
// audition note again. A chunk naming a file that is not there keeps what is in memory.
TEST_F(SynthTest, ChunkTakesOverTheNamedFileAndPlaysItsNote) {
  const std::string dir = MakeTempDir();
  const std::string file = dir + "named.qb";
  WriteFile(file,
            "[Voice]\nVolume=0.3\nPlayNote=64\n[Filter.2]\nFilterCutoff=2345\n"
            "[Randomizer]\nVolume=0.1 0.9\nFilterCutoff.2=100 200\n");
  XPatch& p = synth->Patch();
  p.Randomizer = {"Old=1"};
  synth->setSampleRate(44100.0f);
  auto c = MakeChunk(5, 15, file);
  Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
  EXPECT_EQ(p.PatchFile, file);
  EXPECT_EQ(p.Volume, 0.3f);
  EXPECT_EQ(p.FilterCutoff[1], 2345.0f);
  EXPECT_EQ(p.PlayNote, 64);
  EXPECT_EQ(p.Randomizer, (std::vector<std::string>{"Volume=0.1 0.9", "FilterCutoff.2=100 200"}));
  // The audition note: the only sounding voice, at full velocity.
  auto sounding = [&] {
    std::vector<int> notes;
    for (int i = 0; i < 16; ++i) {
      if (V(i).EnvStage[3] < StageRelease) notes.push_back(int(V(i).VoiceNote));
    }
    return notes;
  };
  EXPECT_EQ(sounding(), std::vector<int>{64});
  EXPECT_EQ(V(0).VoiceVelocity, 127u);
  Note(0x85, 64, 0);  // released on the chunk's channel
  EXPECT_TRUE(sounding().empty());

  synth->setSampleRate(48000.0f);
  EXPECT_EQ(sounding(), std::vector<int>{64});

  auto missing = MakeChunk(5, 15, dir + "missing.qb");
  Dispatch(op::SetChunk, 0, intptr_t(missing.size()), missing.data());
  EXPECT_EQ(p.PatchFile, dir + "missing.qb");
  EXPECT_EQ(p.Volume, 0.3f);
  EXPECT_EQ(p.Randomizer.Get().size(), 2u);
  std::filesystem::remove_all(dir);
}
