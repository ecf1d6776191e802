// The audio never stops for what another thread does: a host's audio thread paced in real time
// plays a held chord while other threads move parameters, send SysEx lists and ask for texts
// and states. A refused (muted) block makes no time-information request, so the blocks the
// instance refused are counted exactly as the render calls minus those requests.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/DspTables.h"
#include "tests/support/HandlerRoads.h"

namespace {

using namespace handlertest;

constexpr int32_t BlockFrames = 128;
constexpr double Rate = 44100.0;

class RealTimeTest : public HandlersTest {
 protected:
  // Resumed, as a host that plays it: a block may come at any moment.
  void SetUp() override {
    HandlersTest::SetUp();
    Dispatch(op::MainsChanged, 0, 1);
  }

  // A SysEx message that sets the voice count.
  std::vector<uint8_t> VoicesMessage(int voices) {
    return Message(0, Name("Patch.Polyphony"), 'I', uint32_t(voices));
  }

  // Plays 128-frame blocks at the pace of 44.1 kHz on a thread of its own (with a small stack when
  // asked) until `stop`, running `beforeBlock` before each; counts the blocks.
  struct TPacedAudio {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> finite{true};
    pthread_t thread{};
  };
  template <class F>
  void StartAudio(TPacedAudio& a, F&& beforeBlock, size_t stackBytes = 0) {
    struct TArgs {
      RealTimeTest* test;
      TPacedAudio* audio;
      std::function<void()> before;
    };
    auto* args = new TArgs{this, &a, std::forward<F>(beforeBlock)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackBytes) pthread_attr_setstacksize(&attr, stackBytes);
    auto body = [](void* p) -> void* {
      auto* args = static_cast<TArgs*>(p);
      vst::AEffect* fx = args->test->e;
      std::vector<float> l(BlockFrames), r(BlockFrames);
      float* out[2] = {l.data(), r.data()};
      const auto start = std::chrono::steady_clock::now();
      for (uint64_t k = 0; !args->audio->stop.load(); ++k) {
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(int64_t(double(k) * BlockFrames / Rate * 1e9)));
        args->before();
        fx->processReplacing(fx, nullptr, out, BlockFrames);
        for (int32_t i = 0; i < BlockFrames; ++i)
          if (!std::isfinite(l[size_t(i)]) || !std::isfinite(r[size_t(i)])) args->audio->finite.store(false);
        args->audio->blocks.fetch_add(1);
      }
      delete args;
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&a.thread, &attr, body, args), 0);
    pthread_attr_destroy(&attr);
  }
  void StopAudio(TPacedAudio& a) {
    a.stop.store(true);
    pthread_join(a.thread, nullptr);
  }
  // Lets the paced thread play for `blocks` blocks (a count, not a time: a busy machine only
  // makes the run longer).
  void PlayFor(TPacedAudio& a, uint64_t blocks) {
    const uint64_t until = a.blocks.load() + blocks;
    while (a.blocks.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void HoldChord() {
    Dispatch(op::SetSampleRate, 0, 0, nullptr, float(Rate));
    Dispatch(op::SetBlockSize, 0, BlockFrames);
    for (uint8_t note : {48, 55, 60, 64, 67}) Note(0x90, note, 100);
  }
  uint64_t TimeRequests() { return testhost::Host().timeCalls.load(); }
};

// More movers than cores set every parameter (the delays', the pitch and the voice count among
// them) while the paced thread plays: not one block is refused.
TEST_F(RealTimeTest, MoversOnEveryParameterNeverSilenceABlock) {
#if defined(__SANITIZE_THREAD__)
  // Host values reach the patch as single word stores without the lock, by design, which
  // ThreadSanitizer reports against the render's reads; the release and AddressSanitizer builds
  // run the movers. (The voice-count road below stores no patch field and runs here too.)
  GTEST_SKIP() << "unlocked parameter stores by design";
#endif
  HoldChord();
  TPacedAudio audio;
  const uint64_t requestsBefore = TimeRequests();
  ASSERT_NO_FATAL_FAILURE(StartAudio(audio, [] {}));
  const int32_t count = e->numParams;
  const std::vector<int32_t> named = {Index("Delay1.Wet"), Index("Delay2.TimeL"), Index("Delay1.Clocked"),
                                      Index("Osc1.Semitone"), Index("Patch.Polyphony")};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sets{0};
  std::vector<std::thread> movers;
  const unsigned n = std::max(2u, std::thread::hardware_concurrency()) + 4;
  for (unsigned t = 0; t < n; ++t) {
    movers.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      std::uniform_real_distribution<float> value(0.0f, 1.0f);
      for (uint64_t k = 0; !stop.load(); ++k) {
        const int32_t index = (k % 4 == 0) ? named[k / 4 % named.size()] : int32_t(rng() % uint32_t(count));
        e->setParameter(e, index, value(rng));
        sets.fetch_add(1);
        if (k % 64 == 0) std::this_thread::yield();
      }
    });
  }
  PlayFor(audio, 1200);  // about 3.5 s of audio
  stop.store(true);
  for (std::thread& m : movers) m.join();
  StopAudio(audio);
  const uint64_t blocks = audio.blocks.load();
  EXPECT_EQ(blocks - (TimeRequests() - requestsBefore), 0u)
      << "refused blocks of " << blocks << ", with " << sets.load() << " parameter changes";
  EXPECT_TRUE(audio.finite.load());
  EXPECT_FALSE(synth->HasFailed());
  EXPECT_EQ(synth->Lock.Mute.load(), 0);
}

// SysEx messages for the voice count before every block on the audio thread, while another
// thread moves the same parameter, asks for texts and states and restores a state now and then:
// kept work never nests, so a small stack holds.
TEST_F(RealTimeTest, KeptVoiceCountMessagesNeverNest) {
  HoldChord();
  void* data = nullptr;
  const intptr_t size = Dispatch(op::GetChunk, 0, 0, &data);
  ASSERT_GT(size, 264);
  const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::vector<std::vector<uint8_t>> storm;
  for (int k = 0; k < 16; ++k) storm.push_back(VoicesMessage(1 + k));
  TPacedAudio audio;
  ASSERT_NO_FATAL_FAILURE(StartAudio(
      audio, [&] { SysEx(storm); }, 256 * 1024));
  const int32_t voices = Index("Patch.Polyphony");
  std::atomic<bool> stop{false};
  std::thread other([&] {
    std::vector<uint8_t> copy = state;
    for (uint64_t k = 0; !stop.load(); ++k) {
      e->setParameter(e, voices, float(k % 17) / 16.0f);
      char text[64];
      for (int32_t i = 0; i < e->numParams; i += 7) Dispatch(op::GetParamDisplay, i, 0, text);
      void* chunk = nullptr;
      Dispatch(op::GetChunk, 0, 0, &chunk);
      if (k % 50 == 49) Dispatch(op::SetChunk, 0, intptr_t(copy.size()), copy.data());
    }
  });
  PlayFor(audio, 600);
  stop.store(true);
  other.join();
  StopAudio(audio);
  EXPECT_TRUE(audio.finite.load());
  EXPECT_FALSE(synth->HasFailed());
  // The storm's last value holds once the other thread is gone.
  SysEx(storm);
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().MaxVoice, 15);
}

// Event lists with SysEx storms from another thread (a GUI thread) never hold the audio thread:
// the render never found the audio side taken, and no block was refused.
TEST_F(RealTimeTest, EventListsFromAnotherThreadNeverHoldTheAudioThread) {
  HoldChord();
  TPacedAudio audio;
  const uint64_t requestsBefore = TimeRequests();
  ASSERT_NO_FATAL_FAILURE(StartAudio(audio, [] {}));
  PlayFor(audio, 2);  // the audio thread is known
  std::vector<std::vector<uint8_t>> small, large;
  for (int k = 0; k < 16; ++k) small.push_back(VoicesMessage(1 + k % 16));
  for (int k = 0; k < 256; ++k)
    large.push_back(k % 2 ? VoicesMessage(1 + k % 16)
                          : Message(0, Name("Delay1.Wet"), 'S', Bits(float(k) / 256.0f)));
  std::atomic<bool> stop{false};
  uint64_t lists = 0;
  std::thread gui([&] {
    while (!stop.load()) {
      SysEx(lists % 8 == 7 ? large : small);
      Note(0x90, uint8_t(70 + lists % 8), 90);
      Note(0x80, uint8_t(70 + lists % 8), 0);
      ++lists;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  PlayFor(audio, 600);
  stop.store(true);
  gui.join();
  StopAudio(audio);
  EXPECT_GT(lists, 0u);
  EXPECT_EQ(synth->Lock.AudioWaits.load(), 0u);
  EXPECT_EQ(audio.blocks.load() - (TimeRequests() - requestsBefore), 0u);
  EXPECT_FALSE(synth->HasFailed());
}

// A storm of voice-count changes waiting for one block costs that block one set-up of the voices,
// with the newest count.
TEST_F(RealTimeTest, AVoiceCountStormCostsOneSetUp) {
  ASSERT_TRUE(Render());  // this thread is the audio thread; a block is due
  std::vector<std::vector<uint8_t>> storm;
  for (int k = 0; k < 64; ++k) storm.push_back(VoicesMessage(1 + k % 16));
  storm.push_back(VoicesMessage(3));
  const uint32_t setUps = synth->VoiceSetUps.load();
  std::thread gui([&] {
    for (int v : {5, 9, 4}) HostSlider("Patch.Polyphony", float(v));
    EXPECT_EQ(Display("Patch.Polyphony"), "4");  // the host's value shows at once
    SysEx(storm);                                // the messages wait for the block, in order
  });
  gui.join();
  EXPECT_EQ(P().MaxVoice, 15);  // made at the next block
  EXPECT_EQ(synth->VoiceSetUps.load(), setUps);
  ASSERT_TRUE(Render());
  EXPECT_EQ(synth->VoiceSetUps.load() - setUps, 1u);
  EXPECT_EQ(P().MaxVoice, 2);
  EXPECT_EQ(Display("Patch.Polyphony"), "3");
}

// Guarded work from another thread while the instance is resumed reaches the sound at the next
// block, with no block refused, however long the host waits before it; while the instance is
// suspended (no block may come) it runs at once, after what was waiting.
TEST_F(RealTimeTest, GuardedWorkRunsAtTheNextBlockOrAtOnceWhileSuspended) {
  ASSERT_TRUE(Render());
  const uint64_t requests = TimeRequests();
  std::thread([&] { HostCombo("LFO3.Shape", 5); }).join();
  EXPECT_EQ(P().LfoShape[2], 5u);                // stored at once
  EXPECT_NE(P().LfoTable[2], LfoShapeTable[5]);  // the table reference waits for the block
  EXPECT_EQ(synth->Lock.Mute.load(), 0);
  ASSERT_TRUE(Render());
  EXPECT_EQ(TimeRequests() - requests, 1u);  // that block was played, not refused
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[5]);

  // Suspended: at once.
  Dispatch(op::MainsChanged, 0, 0);
  std::thread([&] { HostCombo("LFO3.Shape", 2); }).join();
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[2]);

  // Resumed, no block asked for yet: it waits for the first.
  Dispatch(op::MainsChanged, 0, 1);
  std::thread([&] { HostCombo("LFO3.Shape", 3); }).join();
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[2]);

  // Suspended before that block came: what waited runs first, then this, at once.
  Dispatch(op::MainsChanged, 0, 0);
  std::thread([&] { HostCombo("LFO3.Shape", 4); }).join();
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[4]);
  EXPECT_EQ(synth->Lock.AudioWaits.load(), 0u);
}

// Actions are never merged: two audition notes and a delay clear asked for between two blocks run
// in order, each once; values in between are merged.
TEST_F(RealTimeTest, ActionsRunInOrderEachOnce) {
  HostSlider("Patch.Polyphony", 4.0f);
  ASSERT_TRUE(Render());
  std::thread([&] {
    HostSlider("Patch.PlayNote", 62.0f);
    HostSlider("Osc1.Semitone", 3.0f);
    HostSlider("Patch.PlayNote", 62.0f);
    HostSlider("Osc1.Semitone", 5.0f);
    HostSlider("Patch.PlayNote", 66.0f);
  }).join();
  EXPECT_EQ(V(0).EnvStage[3], StageFree);
  ASSERT_TRUE(Render());
  EXPECT_EQ(V(0).VoiceNote, 62u);
  EXPECT_EQ(V(1).VoiceNote, 62u);
  EXPECT_EQ(V(2).VoiceNote, 66u);
  EXPECT_EQ(V(3).EnvStage[3], StageFree);
}

}  // namespace
