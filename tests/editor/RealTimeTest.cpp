// The audio never stops for what another thread does: a host's audio thread paced in real time
// plays a held chord while other threads move parameters, send SysEx lists and ask for texts
// and states. A refused (muted) block makes no time-information request, so the blocks the
// instance refused are counted exactly as the render calls minus those requests.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/DspTables.h"
#include "platform/rtl/Random.h"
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
  // Six threads move guarded parameters (the pitch, a filter's tracking, an LFO's shape and the
  // voice count) while the paced thread plays `blocks` blocks; then every block was rendered and
  // a render found the audio side taken at most once.
  void PlayUnderGuardedMovers(TPacedAudio& audio, uint64_t requestsBefore, uint32_t seed, uint64_t blocks) {
    const std::vector<int32_t> moved = {Index("Osc1.Semitone"), Index("Filter1.Tracking"),
                                        Index("LFO2.Shape"), Index("Patch.Polyphony")};
    std::atomic<bool> stop{false};
    std::vector<std::thread> movers;
    for (unsigned m = 0; m < 6; ++m)
      movers.emplace_back([&, m] {
        std::mt19937 rng(seed + m);
        for (uint64_t k = 0; !stop.load(); ++k) {
          e->setParameter(e, moved[(k + m) % moved.size()], float(rng() % 1000) / 999.0f);
          if (k % 64 == 0) std::this_thread::yield();
        }
      });
    PlayFor(audio, blocks);
    stop.store(true);
    for (std::thread& m : movers) m.join();
    StopAudio(audio);
    EXPECT_EQ(audio.blocks.load() - (TimeRequests() - requestsBefore), 0u);
    EXPECT_LE(synth->Lock.AudioWaits.load(), 1u);
    EXPECT_TRUE(audio.finite.load());
  }
  // A SysEx message for the audition note (-1: its release).
  std::vector<uint8_t> PlayNoteMessage(int note) {
    return Message(0, Name("Patch.PlayNote"), 'I', uint32_t(int32_t(note)));
  }
  // A thread of the host's pool that stays alive (a new thread may take a finished one's id) and
  // runs what it is given, one call at a time; Run returns when the call is done.
  class TWorker {
   public:
    TWorker() : m_thread([this] { Loop(); }) {}
    ~TWorker() {
      {
        std::lock_guard<std::mutex> g(m_m);
        m_quit = true;
      }
      m_cv.notify_all();
      m_thread.join();
    }
    void Run(std::function<void()> f) {
      std::unique_lock<std::mutex> g(m_m);
      m_task = std::move(f);
      m_cv.notify_all();
      m_cv.wait(g, [&] { return !m_task; });
    }

   private:
    void Loop() {
      std::unique_lock<std::mutex> g(m_m);
      for (;;) {
        m_cv.wait(g, [&] { return m_quit || bool(m_task); });
        if (m_quit) return;
        g.unlock();
        m_task();
        g.lock();
        m_task = nullptr;
        m_cv.notify_all();
      }
    }
    std::mutex m_m;
    std::condition_variable m_cv;
    std::function<void()> m_task;
    bool m_quit = false;
    std::thread m_thread;
  };
  // One MIDI message at a frame of the next block.
  void NoteAt(std::vector<uint8_t> bytes, int32_t frame) {
    std::vector<vst::VstMidiEvent> ev{testhost::MidiEvent(bytes, frame)};
    testhost::SendEvents(e, ev);
  }
  // The notes of the voices that are held (not released, not free), lowest voice first.
  std::vector<uint32_t> HeldNotes() {
    std::vector<uint32_t> notes;
    for (int v = 0; v <= P().MaxVoice; ++v)
      if (V(v).EnvStage[3] < StageRelease) notes.push_back(V(v).VoiceNote);
    return notes;
  }
};

// A host that renders without resuming the instance first (RealTimeTest resumes it).
class RealTimeTestNeverResumed : public RealTimeTest {
 protected:
  void SetUp() override { HandlersTest::SetUp(); }
};

// More movers than cores set every parameter (the delays', the pitch and the voice count among
// them) while the paced thread plays: not one block is refused.
TEST_F(RealTimeTest, MoversOnEveryParameterNeverSilenceABlock) {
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

  // The SysEx road: audition notes in one list from another thread, with values of another
  // parameter between them, are not merged either; a list that begins with the release releases
  // what sounds before the next note.
  HostSlider("Patch.PlayNote", -1.0f);
  HostSlider("Patch.Polyphony", 8.0f);  // this thread rendered: both wait for its next block
  ASSERT_TRUE(Render());
  ASSERT_TRUE(HeldNotes().empty());
  std::thread([&] {
    SysEx({PlayNoteMessage(60), Message(0, Name("Osc1.Semitone"), 'I', 3), PlayNoteMessage(64),
           Message(0, Name("Osc1.Semitone"), 'I', 5), PlayNoteMessage(67)});
  }).join();
  ASSERT_TRUE(Render());
  std::vector<uint32_t> held = HeldNotes();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<uint32_t>{60, 64, 67}));
  std::thread([&] { SysEx({PlayNoteMessage(-1), PlayNoteMessage(60)}); }).join();
  ASSERT_TRUE(Render());
  EXPECT_EQ(HeldNotes(), (std::vector<uint32_t>{60}));
}

// No real-time call waits for the queue's lock, whichever thread of the host's pool makes it: with
// the lock held by another thread (and an entry of another thread already waiting behind it), a
// guarded parameter call, an event list with notes and SysEx and an audition note, made by the
// worker about to render (another rendered the block before) or by the one that rendered it, and
// with the instance muted by a writer as well, all return while the lock is still held (the holder
// lets go only after they returned: a call that waited would never return), and the next block
// plays every entry, in order.
TEST_F(RealTimeTest, RealTimeCallsNeverWaitForAHeldLock) {
  struct Row {
    const char* name;
    bool sameWorker, muted;
  };
  const Row rows[] = {{"the worker about to render", false, false},
                      {"the worker that rendered the last block", true, false},
                      {"the worker about to render, muted by a writer", false, true}};
  ForEachRow(rows, [&](const Row& row) {
    SCOPED_TRACE(row.name);
    TWorker a, b;
    TWorker& caller = row.sameWorker ? a : b;
    HostSlider("Patch.Polyphony", 4.0f);
    a.Run([&] { ASSERT_TRUE(Render()); });  // a block is due; worker a rendered it
    // Another thread's entries wait in the queue: a guarded value and a note.
    HostCombo("LFO3.Shape", 5);
    Note(0x90, 64, 100);
    std::atomic<bool> holding{false}, returned{false};
    std::thread holder([&] {
      if (row.muted) synth->BeginProcessUpdate();
      synth->EventLockForTest().Lock();
      holding = true;
      while (!returned) std::this_thread::yield();
      synth->EventLockForTest().Unlock();
      if (row.muted) synth->EndProcessUpdate();
    });
    while (!holding) std::this_thread::yield();
    caller.Run([&] {
      HostCombo("LFO2.Shape", 4);
      SysEx({Message(0, Name("Osc1.Level"), 'S', Bits(0.625f))});
      Note(0x90, 60, 100);
      HostSlider("Patch.PlayNote", 70.0f);
    });
    returned = true;
    holder.join();
    caller.Run([&] { ASSERT_TRUE(Render()); });
    EXPECT_EQ(P().LfoTable[2], LfoShapeTable[5]);
    EXPECT_EQ(P().LfoTable[1], LfoShapeTable[4]);
    EXPECT_EQ(P().SubOscLevel[0], 0.625f);
    EXPECT_EQ(HeldNotes(), (std::vector<uint32_t>{64, 60, 70}));
    EXPECT_EQ(synth->Lock.AudioWaits.load(), 0u);
  });
}

// Who waits at a full inbox, through the plug-in. Another thread holds the queue's lock while a
// host thread at normal scheduling makes more calls than the inbox holds (guarded parameter calls,
// audition notes, SysEx value lists or note-off lists). One that has rendered a block (the test's
// thread rendered the latest, so it is not the audio thread any more), or that sends event lists
// (each is an audio call), returns from every call while the lock is still held, and what found no
// room is counted (lost note-offs: the next block releases every held note). One that never
// rendered and only sets parameters waits for the lock instead and loses nothing. The holder lets
// go only once the calls returned or the caller is seen waiting.
TEST_F(RealTimeTest, OnlyAThreadThatNeverRendersWaitsAtAFullInbox) {
  enum Call { GuardedValue, AuditionNote, SysExValue, NoteOffs };
  struct Row {
    const char* name;
    bool rendered;
    Call call;
    bool waits;
  };
  const Row rows[] = {{"guarded values, a thread that rendered", true, GuardedValue, false},
                      {"audition notes, a thread that rendered", true, AuditionNote, false},
                      {"SysEx values, a thread that rendered", true, SysExValue, false},
                      {"note-offs, a thread that rendered", true, NoteOffs, false},
                      {"guarded values, a thread that never rendered", false, GuardedValue, true},
                      {"audition notes, a thread that never rendered", false, AuditionNote, true},
                      {"SysEx values, a thread that only sends lists", false, SysExValue, false},
                      {"note-offs, a thread that only sends lists", false, NoteOffs, false}};
  constexpr int Calls = int(TEventQueue::InboxSize) + 44;
  const std::vector<uint8_t> level = Message(0, Name("Osc1.Level"), 'S', Bits(0.625f));
  ForEachRow(rows, [&](const Row& row) {
    SCOPED_TRACE(row.name);
    const TEventQueue& queue = synth->EventQueueForTest();
    auto lost = [&] {
      return queue.LostValues.load() + queue.LostSysExValues.load() + queue.LostActions.load();
    };
    Note(0x90, 64, 100);
    ASSERT_TRUE(Render());
    const uint32_t lostBefore = lost(), waitsBefore = queue.InboxWaits.load();
    std::atomic<int> step{0};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      TEventQueue::SchedulingForTest = TEventQueue::TSchedulingForTest::Normal;
      if (row.rendered) {
        EXPECT_TRUE(Render());
      }
      step = 1;
      while (step != 2) std::this_thread::yield();
      for (int k = 0; k < Calls; ++k) {
        switch (row.call) {
          case GuardedValue:
            HostCombo("LFO2.Shape", k % 2 ? 4 : 5);
            break;
          case SysExValue:
            SysEx({level});
            break;
          case AuditionNote:
            HostSlider("Patch.PlayNote", float(60 + k % 3));
            break;
          case NoteOffs:
            Note(0x80, 61, 0);
            break;
        }
      }
      returned = true;
    });
    while (step != 1) std::this_thread::yield();
    EXPECT_TRUE(Render());  // this thread renders the latest block
    synth->EventLockForTest().Lock();
    step = 2;
    while (!returned.load() && queue.InboxWaits.load() == waitsBefore) std::this_thread::yield();
    const bool returnedWhileHeld = returned.load();
    const uint32_t waits = queue.InboxWaits.load() - waitsBefore;
    synth->EventLockForTest().Unlock();
    caller.join();
    EXPECT_EQ(returnedWhileHeld, !row.waits);
    EXPECT_EQ(waits, row.waits ? 1u : 0u);
    ASSERT_TRUE(Render());
    const bool lostRelease = !row.waits && row.call == NoteOffs;
    EXPECT_EQ(lost() - lostBefore, row.waits || lostRelease ? 0u : uint32_t(Calls) - TEventQueue::InboxSize);
    if (row.call == NoteOffs) {
      const std::vector<uint32_t> held = HeldNotes();
      EXPECT_EQ(std::find(held.begin(), held.end(), 64u) == held.end(), lostRelease);
    }
    Note(0x80, 64, 0);
    HostSlider("Patch.PlayNote", -1.0f);
    ASSERT_TRUE(Render());
  });
}

// A voice count asked for eight times on the audio thread between two blocks makes one set-up,
// with the newest count; a note-on at frame 0 sent after the last of them sounds (the merged
// work runs at the list's entry to the audio side, before its events).
TEST_F(RealTimeTest, EightVoiceCountsOnTheAudioThreadMakeOneSetUp) {
  ASSERT_TRUE(Render());  // this thread is the audio thread
  for (bool note : {false, true}) {
    SCOPED_TRACE(note ? "with a note after them" : "alone");
    const uint32_t setUps = synth->VoiceSetUps.load();
    for (int k = 0; k < 8; ++k) HostSlider("Patch.Polyphony", float(k % 2 ? 10 : 9));
    if (note) Note(0x90, 60, 100);
    ASSERT_TRUE(Render());
    EXPECT_EQ(synth->VoiceSetUps.load() - setUps, 1u);
    EXPECT_EQ(P().MaxVoice, 9);
    EXPECT_EQ(HeldNotes(), note ? std::vector<uint32_t>{60} : std::vector<uint32_t>{});
  }
}

// The audio thread's note-on kept while a writer muted the instance plays before that thread's
// newer note-off, even when the next list's drain finds the queue's lock busy (another thread's
// note waits there as well): the note ends.
TEST_F(RealTimeTest, TheAudioThreadsKeptNoteOnPlaysBeforeItsNewerNoteOff) {
  ASSERT_TRUE(Render());  // this thread is the audio thread
  std::atomic<int> step{0};
  std::thread writer([&] {
    synth->BeginProcessUpdate();
    step = 1;
    while (step != 2) std::this_thread::yield();
    synth->EndProcessUpdate();
    step = 3;
  });
  while (step != 1) std::this_thread::yield();
  NoteAt({0x90, 60, 100}, 200);  // muted: kept in the queue
  ASSERT_TRUE(Render());         // refused: silence
  step = 2;
  while (step != 3) std::this_thread::yield();
  writer.join();
  std::thread([&] { Note(0x90, 64, 100); }).join();  // another thread's note waits in the list
  std::atomic<bool> holding{false}, returned{false};
  std::thread holder([&] {
    synth->EventLockForTest().Lock();
    holding = true;
    while (!returned) std::this_thread::yield();
    synth->EventLockForTest().Unlock();
  });
  while (!holding) std::this_thread::yield();
  NoteAt({0x80, 60, 0}, 10);
  returned = true;
  holder.join();
  ASSERT_TRUE(Render());
  EXPECT_EQ(HeldNotes(), (std::vector<uint32_t>{64}));
}

// A report left for later waits for a call that may wait: with another thread holding the
// reports' lock, a dispatcher call on the render thread (the tail size, start and stop of the
// processing) returns; the editor's idle delivers the report once the lock is free.
TEST_F(RealTimeTest, ReportsWaitForACallThatMayWait) {
  ASSERT_TRUE(Render());
  {
    InstanceLock::AudioCallScope scope;
    synth->ReportError("a report left by the audio thread");
  }
  sink.messages.clear();
  std::atomic<bool> holding{false}, returned{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> g(synth->ReportsLockForTest());
    holding = true;
    while (!returned) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  for (int32_t opcode : {op::GetTailSize, op::StartProcess, op::StopProcess, op::GetVendorVersion})
    Dispatch(opcode);
  returned = true;
  holder.join();
  EXPECT_TRUE(sink.messages.empty());
  Dispatch(op::EditIdle);
  const auto told = sink.messages;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("a report left by the audio thread"), std::string::npos) << told[0];
}

// A host that renders an instance it never resumed, or one it suspended and goes on rendering,
// while other threads move guarded parameters: every block is rendered, and a render found the
// audio side taken (by work run at once while the instance counted as suspended) at most once.
TEST_F(RealTimeTestNeverResumed, RendersWithoutResumingUnderMovers) {
  HoldChord();
  TPacedAudio audio;
  const uint64_t requestsBefore = TimeRequests();
  ASSERT_NO_FATAL_FAILURE(StartAudio(audio, [] {}));
  PlayUnderGuardedMovers(audio, requestsBefore, 99, 400);
  EXPECT_TRUE(synth->Lock.BlockDue());  // the render counted as a resume
}

TEST_F(RealTimeTest, RendersOnAfterASuspendUnderMovers) {
  HoldChord();
  TPacedAudio audio;
  const uint64_t requestsBefore = TimeRequests();
  ASSERT_NO_FATAL_FAILURE(StartAudio(audio, [] {}));
  PlayFor(audio, 20);
  Dispatch(op::MainsChanged, 0, 0);  // suspended; the host goes on rendering
  PlayUnderGuardedMovers(audio, requestsBefore, 7, 400);
}

// The same event lists (notes, and at the same frames and later SysEx for the voice count, a
// pitch and the amp source) played by a host that renders on one thread, and by one whose blocks
// run on two workers in turn (each block's list arrives on the worker that renders it, which did
// not render the block before): bit-identical.
TEST_F(RealTimeTest, ListsPlayAlikeOnOneThreadAndOnAlternatingWorkers) {
  constexpr int32_t Block = 64;
  constexpr int32_t Blocks = 160;
  struct TimedEvent {
    int32_t frame;
    std::vector<uint8_t> bytes;  // MIDI (three bytes) or a SysEx message
  };
  const std::vector<TimedEvent> song = {
      {128, {0x90, 60, 100}},
      {128, VoicesMessage(8)},
      {130, Message(0, Name("Osc1.Semitone"), 'I', 7)},
      {200, {0x90, 64, 90}},
      {200, Message(0, Name("Osc1.Semitone"), 'I', 2)},
      {200, Message(0, Name("Voice.AmpSource"), 'I', 1)},
      {200, {0x90, 67, 90}},
      {200, Message(0, Name("Osc1.Semitone"), 'I', 4)},
      {1000, VoicesMessage(2)},
      {1000, {0x90, 72, 100}},
      {3000, {0x80, 60, 40}},
      {5000, Message(0, Name("Voice.AmpSource"), 'I', 0)},
      {5000, {0x90, 48, 100}},
  };
  auto play = [&](bool workers) {
    grumlet::rtl::SetRandomSeed(7);
    auto* s = new XSynthesizer(&testhost::HostCallback);
    vst::AEffect* fx = s->getAeffect();
    fx->dispatcher(fx, op::SetSampleRate, 0, 0, nullptr, 44100.0f);
    fx->dispatcher(fx, op::SetBlockSize, 0, Block, nullptr, 0.0f);
    fx->dispatcher(fx, op::MainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<float> out;
    auto block = [&](int32_t b) {
      std::vector<vst::VstMidiEvent> midi;
      std::vector<vst::VstMidiSysexEvent> sysex;
      midi.reserve(song.size());
      sysex.reserve(song.size());
      std::vector<vst::VstEvent*> order;
      for (const TimedEvent& t : song) {
        if (t.frame < b * Block || t.frame >= (b + 1) * Block) continue;
        if (t.bytes[0] == 0xF0) {
          vst::VstMidiSysexEvent x{};
          x.type = vst::EventType::SysEx;
          x.byteSize = sizeof(vst::VstMidiSysexEvent) - 8;
          x.deltaFrames = t.frame - b * Block;
          x.dumpBytes = int32_t(t.bytes.size());
          x.sysexDump = const_cast<uint8_t*>(t.bytes.data());
          sysex.push_back(x);
          order.push_back(reinterpret_cast<vst::VstEvent*>(&sysex.back()));
        } else {
          midi.push_back(testhost::MidiEvent(t.bytes, t.frame - b * Block));
          order.push_back(reinterpret_cast<vst::VstEvent*>(&midi.back()));
        }
      }
      if (!order.empty()) {
        std::vector<char> list(sizeof(vst::VstEvents) + order.size() * sizeof(void*));
        auto* l = reinterpret_cast<vst::VstEvents*>(list.data());
        l->numEvents = int32_t(order.size());
        for (size_t i = 0; i < order.size(); ++i) l->events[i] = order[i];
        fx->dispatcher(fx, op::ProcessEvents, 0, 0, list.data(), 0.0f);
      }
      std::vector<float> l(Block), r(Block);
      float* o[2] = {l.data(), r.data()};
      fx->processReplacing(fx, nullptr, o, Block);
      out.insert(out.end(), l.begin(), l.end());
      out.insert(out.end(), r.begin(), r.end());
    };
    if (!workers) {
      for (int32_t b = 0; b < Blocks; ++b) block(b);
    } else {
      // Two workers that stay alive (a new thread may take a finished one's id), taking turns.
      std::mutex m;
      std::condition_variable cv;
      int32_t next = 0;
      auto worker = [&](int32_t parity) {
        for (;;) {
          std::unique_lock<std::mutex> g(m);
          cv.wait(g, [&] { return next >= Blocks || next % 2 == parity; });
          if (next >= Blocks) return;
          block(next);
          ++next;
          cv.notify_all();
        }
      };
      std::thread a(worker, 0), b(worker, 1);
      a.join();
      b.join();
    }
    fx->dispatcher(fx, op::Close, 0, 0, nullptr, 0.0f);
    return out;
  };
  const std::vector<float> one = play(false);
  const std::vector<float> two = play(true);
  float peak = 0.0f;
  for (float x : one) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f);  // something sounds
  ASSERT_EQ(one.size(), two.size());
  EXPECT_TRUE(one == two);
}

// A full queue: a flood of audition notes from another thread while no block comes keeps the
// room of the voice count asked for after them and of the release that ends them, over the host's
// road and the SysEx road alike; what was dropped is reported as what it was.
TEST_F(RealTimeTest, AFullQueueKeepsTheVoiceCountAndTheReleases) {
  ASSERT_TRUE(Render());
  std::thread([&] {
    HostSlider("Patch.Polyphony", 2.0f);
    for (int k = 0; k < 1100; ++k) HostSlider("Patch.PlayNote", float(60 + k % 3));
    HostSlider("Patch.PlayNote", -1.0f);
    HostSlider("Patch.Polyphony", 3.0f);
  }).join();
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().MaxVoice, 2);
  EXPECT_TRUE(HeldNotes().empty());  // the release after the flood ran
  // The same over the SysEx road.
  std::vector<std::vector<uint8_t>> flood;
  for (int k = 0; k < 300; ++k) flood.push_back(PlayNoteMessage(60 + k % 3));
  flood.push_back(PlayNoteMessage(-1));
  flood.push_back(VoicesMessage(5));
  std::thread([&] { SysEx(flood); }).join();
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().MaxVoice, 4);
  EXPECT_TRUE(HeldNotes().empty());
  // The reports, from the next call that may wait, on another thread.
  std::thread([&] { Dispatch(op::EditIdle); }).join();
  const uint32_t dropped =
      1100 - (TEventQueue::WorkCapacity - TEventQueue::WorkValueReserve - TEventQueue::WorkSilenceReserve) +
      300 - (TEventQueue::SysExCapacity - TEventQueue::ValueReserve - TEventQueue::SilenceReserve);
  bool named = false;
  for (const std::string& m : sink.messages) {
    EXPECT_EQ(m.find("parameter changes could not be applied"), std::string::npos) << m;
    EXPECT_EQ(m.find("SysEx parameter messages were dropped"), std::string::npos) << m;
    if (m.find(std::to_string(dropped) + " audition notes or delay clears were dropped") != std::string::npos)
      named = true;
  }
  EXPECT_TRUE(named) << (sink.messages.empty() ? std::string("no report") : sink.messages.back());
}

// After one block, a flood of audition notes by SysEx from another thread and then the audition
// release, with no block in between: the next block releases the note.
TEST_F(RealTimeTest, AnAuditionReleaseAfterAFloodFindsRoom) {
  HostSlider("Patch.Polyphony", 4.0f);
  ASSERT_TRUE(Render());
  std::thread([&] {
    for (int k = 0; k < 400; ++k) SysEx({PlayNoteMessage(60 + k % 5)});
    SysEx({PlayNoteMessage(-1)});
  }).join();
  ASSERT_TRUE(Render());
  EXPECT_TRUE(HeldNotes().empty());
}

}  // namespace
