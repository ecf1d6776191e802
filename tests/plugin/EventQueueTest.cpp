// The waiting list of MIDI, SysEx and guarded work: one list in arrival order; a SysEx value for
// a parameter that already has one waiting since the last MIDI message takes its place, a piece
// of work merges with the waiting work of the same value, an action never merges; room is kept
// for releases, actions and values; no producer waits for the lock (what finds it busy goes into
// the lock-free inbox, which the next holder moves into the list first), and a taker that only
// tries stops where the lock is busy. Only a thread that never renders, at normal scheduling,
// waits for the lock when the inbox is full as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/UpdateQueue.h"

using namespace grumlet::plugin;

namespace {

// A parameter message's head (channel 0, a two-byte number) and a value byte that tells the
// messages apart; its kind as the synthesizer would give it (the key is the number).
std::vector<uint8_t> ByNumber(int number, uint8_t tag) {
  return {0xF0, 'Q', 'B', 0, uint8_t(number >> 7), uint8_t(number & 0x7F), 'I', tag};
}
TSysExKind Value(int number) { return TSysExKind{number, false, false}; }
TSysExKind Action(int number, bool silences = false) { return TSysExKind{number, true, silences}; }

void NoWork(void*, int32_t) {}
TDeferredUpdate WorkOf(void* target, int32_t arg, bool action = false, bool silences = false) {
  return {&NoWork, target, arg, action, silences};
}

// What a drain hands over, one word per entry: "s<number>:<tag>" for SysEx, "n<note>" for a
// note-on, "f<note>" for a note-off, "w<arg>" for work.
std::vector<std::string> Drain(TEventQueue& q, bool wait = true,
                               TEventQueue::TDrainResult* result = nullptr) {
  std::vector<std::string> seen;
  const TEventQueue::TDrainResult r = q.Drain(
      [&](const TQueuedEvent& ev) {
        if (ev.Work) {
          seen.push_back("w" + std::to_string(ev.Work->Arg));
        } else if (ev.SysEx) {
          const uint8_t* b = ev.SysEx->Bytes;
          seen.push_back("s" + std::to_string((b[4] << 7) | b[5]) + ":" +
                         std::to_string(b[ev.SysEx->Size - 1]));
        } else {
          const bool on = (ev.Midi & 0xF0) == 0x90 && ((ev.Midi >> 16) & 0xFF) != 0;
          seen.push_back((on ? "n" : "f") + std::to_string((ev.Midi >> 8) & 0x7F));
        }
      },
      wait);
  if (result) *result = r;
  return seen;
}

void Sx(TEventQueue& q, int number, uint8_t tag, bool action = false) {
  const auto m = ByNumber(number, tag);
  ASSERT_TRUE(q.PushSysEx(m.data(), int32_t(m.size()), action ? Action(number) : Value(number)));
}
void NoteOn(TEventQueue& q, uint8_t note) {
  const uint8_t m[4] = {0x90, note, 100, 0};
  ASSERT_TRUE(q.PushMidi(m, 0));
}
void NoteOff(TEventQueue& q, uint8_t note) {
  const uint8_t m[4] = {0x80, note, 0, 0};
  ASSERT_TRUE(q.PushMidi(m, 0));
}

// Stands for the calling thread's scheduling while it lives.
class TScheduling {
 public:
  explicit TScheduling(TEventQueue::TSchedulingForTest s) : m_outer(TEventQueue::SchedulingForTest) {
    TEventQueue::SchedulingForTest = s;
  }
  ~TScheduling() { TEventQueue::SchedulingForTest = m_outer; }
  TScheduling(const TScheduling&) = delete;
  TScheduling& operator=(const TScheduling&) = delete;

 private:
  TEventQueue::TSchedulingForTest m_outer;
};
constexpr auto RealTime = TEventQueue::TSchedulingForTest::RealTime;
constexpr auto Normal = TEventQueue::TSchedulingForTest::Normal;

// Numbered note-offs (a note-off is never refused for room): the number in the velocity and the
// fourth byte.
bool PushNumbered(TEventQueue& q, int i) {
  const uint8_t m[4] = {0x80, 1, uint8_t(i / 128), uint8_t(i % 128)};
  return q.PushMidi(m, 0);
}
int NumberOf(const TQueuedEvent& ev) { return int((ev.Midi >> 16) & 0x7F) * 128 + int(ev.Midi >> 24); }
std::vector<int> Numbers(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// MIDI and SysEx leave in their arrival order; SysEx values merge only between two MIDI
// messages, in the place of the first; actions never merge.
TEST(EventQueueTest, ArrivalOrderAndMerging) {
  auto q = std::make_unique<TEventQueue>();
  Sx(*q, 7, 1);
  NoteOn(*q, 60);
  Sx(*q, 7, 2);
  Sx(*q, 9, 3);
  Sx(*q, 7, 4);  // merges into "7:2", before "9:3"
  Sx(*q, 5, 10, true);
  Sx(*q, 5, 11, true);  // an action: both stay
  Sx(*q, 7, 5);         // after an action still in the same run: merges into "7:2"
  NoteOff(*q, 60);
  Sx(*q, 7, 6);  // after a MIDI message: its own place
  EXPECT_EQ(Drain(*q),
            (std::vector<std::string>{"s7:1", "n60", "s7:5", "s9:3", "s5:10", "s5:11", "f60", "s7:6"}));
  EXPECT_TRUE(q->Empty());
  // Once the MIDI message before it has been taken out, a value merges with the waiting one.
  Sx(*q, 7, 7);
  Sx(*q, 7, 8);
  EXPECT_EQ(Drain(*q), (std::vector<std::string>{"s7:8"}));
}

// A storm of values for one parameter keeps one message, and a storm for ever new parameters
// stops before the actions' room: an action still goes in (and an audition release after the
// actions' own share), a value for a waiting parameter still merges. A flood of actions stops
// before the values' room: a value still goes in.
TEST(EventQueueTest, RoomIsKeptForActionsAndValues) {
  auto q = std::make_unique<TEventQueue>();
  for (int k = 0; k < 1000; ++k) Sx(*q, 3, uint8_t(k % 100));
  const int values = int(TEventQueue::SysExCapacity - TEventQueue::ActionReserve);
  for (int k = 1; k < values; ++k) Sx(*q, 100 + k, 1);
  const auto extra = ByNumber(999, 1);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Value(999)));
  const int actions = int(TEventQueue::ActionReserve - TEventQueue::SilenceReserve);
  for (int k = 0; k < actions; ++k) Sx(*q, 5, uint8_t(k), true);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Action(5)));
  EXPECT_TRUE(q->PushSysEx(extra.data(), int32_t(extra.size()), Action(5, true)));
  Sx(*q, 3, 77);  // merges
  const auto seen = Drain(*q);
  ASSERT_EQ(seen.size(), size_t(values + actions + 1));
  EXPECT_EQ(seen.front(), "s3:77");
  EXPECT_EQ(seen.back(), "s999:1");

  // The kept messages' places are free again; now a flood of actions.
  const int flood = int(TEventQueue::SysExCapacity - TEventQueue::ValueReserve - TEventQueue::SilenceReserve);
  for (int k = 0; k < flood; ++k) Sx(*q, 5, uint8_t(k), true);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Action(5)));
  Sx(*q, 3, 78);
  const auto after = Drain(*q);
  ASSERT_EQ(after.size(), size_t(flood + 1));
  EXPECT_EQ(after.back(), "s3:78");
}

// Note-ons stop before the releases' room, and MIDI before the room of SysEx and work; a
// release that finds no room marks the list overflowed (the taker then releases every held note).
TEST(EventQueueTest, NoteOnsLeaveRoomForReleases) {
  auto q = std::make_unique<TEventQueue>();
  const uint8_t on[4] = {0x90, 60, 100, 0}, off[4] = {0x80, 60, 0, 0};
  uint32_t ons = 0;
  while (q->PushMidi(on, 0)) ++ons;
  EXPECT_EQ(ons, TEventQueue::MidiCapacity - TEventQueue::ReleaseReserve);
  for (uint32_t k = 0; k < TEventQueue::ReleaseReserve; ++k) ASSERT_TRUE(q->PushMidi(off, 0));
  TEventQueue::TDrainResult r;
  Drain(*q, true, &r);
  EXPECT_FALSE(r.Lost);
  for (uint32_t k = 0; k < TEventQueue::MidiCapacity; ++k) ASSERT_TRUE(q->PushMidi(off, 0));
  EXPECT_FALSE(q->PushMidi(off, 0));
  int target = 0;
  EXPECT_TRUE(q->PushWork(WorkOf(&target, 5)));  // a value still goes in
  Sx(*q, 9, 1);
  EXPECT_EQ(Drain(*q, true, &r).size(), size_t(TEventQueue::MidiCapacity + 2));
  EXPECT_TRUE(r.Lost);
}

// Guarded work keeps its place among the messages; a value merges with the waiting work of the
// same routine and target wherever it waits (it runs in the place of the first, before what came
// after that), an action never merges.
TEST(EventQueueTest, WorkMergesInThePlaceOfTheFirst) {
  auto q = std::make_unique<TEventQueue>();
  int a = 0, b = 0;
  ASSERT_TRUE(q->PushWork(WorkOf(&a, 1)));
  NoteOn(*q, 60);
  ASSERT_TRUE(q->PushWork(WorkOf(&b, 2)));
  ASSERT_TRUE(q->PushWork(WorkOf(&a, 3)));  // merges into the first, before the note
  ASSERT_TRUE(q->PushWork(WorkOf(&a, 4, true)));
  ASSERT_TRUE(q->PushWork(WorkOf(&a, 5, true)));
  NoteOff(*q, 60);
  EXPECT_EQ(Drain(*q), (std::vector<std::string>{"w3", "n60", "w2", "w4", "w5", "f60"}));
  // Taken out, a value no longer merges: the next one has its own place.
  ASSERT_TRUE(q->PushWork(WorkOf(&a, 6)));
  EXPECT_EQ(Drain(*q), (std::vector<std::string>{"w6"}));
}

// The room of the work and of the kept SysEx messages: a flood of audition notes (actions) leaves
// room for the values and for the audition releases; a flood of values leaves room for actions.
// What finds no room is counted by kind, and a lost release marks the list overflowed.
TEST(EventQueueTest, RoomIsKeptForAuditionReleases) {
  auto q = std::make_unique<TEventQueue>();
  int t = 0;
  uint32_t actions = 0;
  while (q->PushWork(WorkOf(&t, 60, true))) ++actions;
  EXPECT_EQ(actions,
            TEventQueue::WorkCapacity - TEventQueue::WorkValueReserve - TEventQueue::WorkSilenceReserve);
  for (uint32_t k = 0; k < TEventQueue::WorkSilenceReserve; ++k)
    ASSERT_TRUE(q->PushWork(WorkOf(&t, -1, true, true)));
  EXPECT_FALSE(q->PushWork(WorkOf(&t, -1, true, true)));
  EXPECT_EQ(q->LostActions.load(), 2u);
  int targets[8];
  for (int& target : targets) ASSERT_TRUE(q->PushWork(WorkOf(&target, 7)));
  TEventQueue::TDrainResult r;
  EXPECT_EQ(Drain(*q, true, &r).size(), actions + TEventQueue::WorkSilenceReserve + 8);
  EXPECT_TRUE(r.Lost);  // the release that found no room

  // The kept SysEx messages: audition notes stop short of the audition releases' room.
  uint32_t notes = 0;
  const auto note = ByNumber(4, 60), release = ByNumber(4, 1);
  while (q->PushSysEx(note.data(), int32_t(note.size()), Action(4))) ++notes;
  EXPECT_EQ(notes, TEventQueue::SysExCapacity - TEventQueue::ValueReserve - TEventQueue::SilenceReserve);
  EXPECT_TRUE(q->PushSysEx(release.data(), int32_t(release.size()), Action(4, true)));
  Sx(*q, 9, 1);  // values keep their room too
  const auto seen = Drain(*q, true, &r);
  ASSERT_EQ(seen.size(), notes + 2);
  EXPECT_EQ(seen[notes], "s4:1");
  EXPECT_FALSE(r.Lost);
  EXPECT_EQ(q->LostActions.load(), 3u);
  EXPECT_EQ(q->LostSysExValues.load(), 0u);
}

// No producer waits: with the lock held, what any thread adds goes into the inbox in its order; a
// taker that only tries takes nothing and says it stopped. The next holder of the lock (a producer
// or the taker) moves the inbox into the list first, so the order holds across both.
TEST(EventQueueTest, NoProducerWaitsForTheLock) {
  auto q = std::make_unique<TEventQueue>();
  int target = 0;
  Sx(*q, 7, 1);
  q->ProducerLock().Lock();  // another thread is adding at this moment
  NoteOn(*q, 61);
  ASSERT_TRUE(q->PushWork(WorkOf(&target, 3)));
  Sx(*q, 8, 2);
  TEventQueue::TDrainResult r;
  EXPECT_TRUE(Drain(*q, false, &r).empty());
  EXPECT_TRUE(r.Stopped);
  q->ProducerLock().Unlock();
  Sx(*q, 8, 4);  // takes the lock: the inbox goes first, and this value merges into "8:2"
  NoteOff(*q, 61);
  EXPECT_EQ(Drain(*q, false, &r), (std::vector<std::string>{"s7:1", "n61", "w3", "s8:4", "f61"}));
  EXPECT_FALSE(r.Stopped);
  EXPECT_TRUE(q->Empty());
}

// Producers on several threads while the lock is held now and then by a drain that only tries
// and by a holder that keeps it a while: nothing is lost, and each thread's entries come out in
// the order it added them.
TEST(EventQueueTest, EachThreadKeepsItsOrderWhileTheLockIsBusy) {
  auto q = std::make_unique<TEventQueue>();
  constexpr int Threads = 4, Each = 3000;
  std::atomic<bool> done{false};
  std::vector<std::vector<int>> seen(Threads);
  std::thread taker([&] {
    auto take = [&](const TQueuedEvent& ev) {
      const int note = int((ev.Midi >> 8) & 0x7F), velocity = int((ev.Midi >> 16) & 0x7F);
      seen[size_t(note)].push_back(velocity * 128 + int(ev.Midi >> 24));
    };
    for (int k = 0; !done.load() || !q->Empty(); ++k) {
      if (k % 3 == 0) {
        // A holder that keeps the lock for a while: the producers go on into the inbox.
        q->ProducerLock().Lock();
        for (int i = 0; i < 200; ++i) std::this_thread::yield();
        q->ProducerLock().Unlock();
      }
      q->Drain(take, false);
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < Threads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < Each; ++i) {
        // The sequence number in the velocity and the fourth byte; off messages are never dropped.
        const uint8_t m[4] = {0x80, uint8_t(t), uint8_t(i / 128), uint8_t(i % 128)};
        while (!q->PushMidi(m, 0)) std::this_thread::yield();
      }
    });
  for (std::thread& p : producers) p.join();
  done.store(true);
  taker.join();
  for (int t = 0; t < Threads; ++t) {
    ASSERT_EQ(seen[size_t(t)].size(), size_t(Each)) << "thread " << t;
    for (int i = 0; i < Each; ++i) ASSERT_EQ(seen[size_t(t)][size_t(i)], i) << "thread " << t;
  }
}

// Who waits at a full inbox. With the lock held by another thread, a thread pushes more than the
// inbox holds: one that has been inside an audio call (at normal scheduling) or that runs at
// real-time priority returns from every push while the lock is still held, and what found no room
// is counted; one that never rendered, at normal scheduling, waits for the lock instead and loses
// nothing. The holder lets go only once the pusher returned or is seen waiting.
TEST(EventQueueTest, OnlyAThreadThatNeverRendersWaitsAtAFullInbox) {
  struct Row {
    const char* name;
    bool rendered;
    TEventQueue::TSchedulingForTest scheduling;
    bool waits;
  };
  const Row rows[] = {{"a thread that rendered, at normal scheduling", true, Normal, false},
                      {"a thread that never rendered, at real-time priority", false, RealTime, false},
                      {"a thread that never rendered, at normal scheduling", false, Normal, true}};
  constexpr int Pushed = int(TEventQueue::InboxSize) + 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto q = std::make_unique<TEventQueue>();
    std::vector<int> targets(Pushed);
    std::atomic<bool> returned{false};
    std::atomic<int> kept{0};
    q->ProducerLock().Lock();
    std::thread pusher([&] {
      TScheduling scheduling(row.scheduling);
      if (row.rendered) {
        InstanceLock::AudioCallScope rendering;  // it renders a block, and leaves the call
      }
      for (int i = 0; i < Pushed; ++i)
        if (q->PushWork(WorkOf(&targets[size_t(i)], i))) kept.fetch_add(1);
      returned = true;
    });
    while (!returned.load() && q->InboxWaits.load() == 0) std::this_thread::yield();
    const bool returnedWhileHeld = returned.load();
    const uint32_t waits = q->InboxWaits.load();
    q->ProducerLock().Unlock();
    pusher.join();
    EXPECT_EQ(returnedWhileHeld, !row.waits);
    EXPECT_EQ(waits, row.waits ? 1u : 0u);
    const int taken = row.waits ? Pushed : int(TEventQueue::InboxSize);
    EXPECT_EQ(kept.load(), taken);
    EXPECT_EQ(q->LostValues.load(), uint32_t(Pushed - taken));
    std::vector<std::string> expected;
    for (int i = 0; i < taken; ++i) expected.push_back("w" + std::to_string(i));
    EXPECT_EQ(Drain(*q), expected);
  }
}

// A thread that may not wait pushes one entry while another thread holds the lock (it goes into
// the inbox) and, once the lock is free, more than the inbox holds: each push that takes the lock
// moves the inbox into the list first, so nothing is lost and all come out in order.
TEST(EventQueueTest, APushThatTakesTheLockMovesTheInboxFirst) {
  auto q = std::make_unique<TEventQueue>();
  TScheduling realTime(RealTime);
  constexpr int Pushed = 801;
  q->ProducerLock().Lock();
  int kept = PushNumbered(*q, 0) ? 1 : 0;
  q->ProducerLock().Unlock();
  for (int i = 1; i < Pushed; ++i) kept += PushNumbered(*q, i) ? 1 : 0;
  EXPECT_EQ(kept, Pushed);
  std::vector<int> seen;
  const TEventQueue::TDrainResult r =
      q->Drain([&](const TQueuedEvent& ev) { seen.push_back(NumberOf(ev)); }, false);
  EXPECT_EQ(seen, Numbers(0, Pushed));
  EXPECT_FALSE(r.Lost);
  EXPECT_FALSE(r.Stopped);
}

// The audio side's drain lets go of the lock while it hands entries over: entries its taker adds
// meanwhile (more than the inbox holds, from a thread that may not wait) are all kept and wait for
// the next drain, after what waited before. Another thread that takes the lock between two runs
// stops the drain there; the next drain takes the rest, in order.
TEST(EventQueueTest, ADrainLetsGoOfTheLockWhileItHandsOver) {
  auto q = std::make_unique<TEventQueue>();
  TScheduling realTime(RealTime);
  constexpr int Waiting = 200, AddedEach = 2;
  for (int i = 0; i < Waiting; ++i) ASSERT_TRUE(PushNumbered(*q, i));
  std::vector<int> seen;
  int added = 0;
  TEventQueue::TDrainResult r = q->Drain(
      [&](const TQueuedEvent& ev) {
        seen.push_back(NumberOf(ev));
        // Only for the entries that waited before (a drain that took the added ones too ends).
        for (int k = 0; k < AddedEach && NumberOf(ev) < Waiting; ++k)
          added += PushNumbered(*q, Waiting + AddedEach * NumberOf(ev) + k) ? 1 : 0;
      },
      false);
  EXPECT_EQ(seen, Numbers(0, Waiting));
  EXPECT_EQ(added, Waiting * AddedEach);
  EXPECT_FALSE(r.Stopped);
  EXPECT_FALSE(r.Lost);
  // The added entries; another thread takes the lock once the drain has handed over 40 of them.
  seen.clear();
  bool held = false;
  r = q->Drain(
      [&](const TQueuedEvent& ev) {
        seen.push_back(NumberOf(ev));
        if (seen.size() == 40) held = q->ProducerLock().TryLock();
      },
      false);
  ASSERT_TRUE(held);
  q->ProducerLock().Unlock();
  EXPECT_TRUE(r.Stopped);
  ASSERT_GE(seen.size(), 40u);
  ASSERT_LT(seen.size(), size_t(Waiting * AddedEach));
  const int first = int(seen.size());
  EXPECT_EQ(seen, Numbers(Waiting, Waiting + first));
  seen.clear();
  r = q->Drain([&](const TQueuedEvent& ev) { seen.push_back(NumberOf(ev)); }, false);
  EXPECT_EQ(seen, Numbers(Waiting + first, Waiting * (1 + AddedEach)));
  EXPECT_FALSE(r.Stopped);
  EXPECT_TRUE(q->Empty());
}

}  // namespace
