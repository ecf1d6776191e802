// The waiting list of MIDI and SysEx messages: one list in arrival order; a SysEx value for a
// parameter that already has one waiting since the last MIDI message takes its place, an action
// never merges; room is kept for releases and actions; the audio thread's lock-free inbox is
// taken after the list, and a taker that only tries stops where a producer holds the list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/UpdateQueue.h"

using namespace grumlet::plugin;

namespace {

// A parameter message's head (channel 0, a two-byte number) and a value byte that tells the
// messages apart; its kind as the synthesizer would give it (the key is the number).
std::vector<uint8_t> ByNumber(int number, uint8_t tag) {
  return {0xF0, 'Q', 'B', 0, uint8_t(number >> 7), uint8_t(number & 0x7F), 'I', tag};
}
TSysExKind Value(int number) { return TSysExKind{number, false}; }
TSysExKind Action(int number) { return TSysExKind{number, true}; }

// What a drain hands over, one word per message: "s<number>:<tag>" for SysEx, "n<note>" for a
// note-on, "f<note>" for a note-off.
std::vector<std::string> Drain(TEventQueue& q, bool wait = true, bool* lost = nullptr) {
  std::vector<std::string> seen;
  const bool l = q.Drain(
      [&](const TQueuedEvent& ev) {
        if (ev.SysEx) {
          const uint8_t* b = ev.SysEx->Bytes;
          seen.push_back("s" + std::to_string((b[4] << 7) | b[5]) + ":" +
                         std::to_string(b[ev.SysEx->Size - 1]));
        } else {
          const bool on = (ev.Midi & 0xF0) == 0x90 && ((ev.Midi >> 16) & 0xFF) != 0;
          seen.push_back((on ? "n" : "f") + std::to_string((ev.Midi >> 8) & 0x7F));
        }
      },
      wait);
  if (lost) *lost = l;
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

// MIDI and SysEx leave in their arrival order; values merge only between two MIDI messages, in
// the place of the first; actions never merge.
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
// stops before the actions' room: an action still goes in, a value for a waiting parameter
// still merges. A flood of actions stops before the values' room: a value still goes in.
TEST(EventQueueTest, RoomIsKeptForActionsAndValues) {
  auto q = std::make_unique<TEventQueue>();
  for (int k = 0; k < 1000; ++k) Sx(*q, 3, uint8_t(k % 100));
  const int values = int(TEventQueue::SysExCapacity - TEventQueue::ActionReserve);
  for (int k = 1; k < values; ++k) Sx(*q, 100 + k, 1);
  const auto extra = ByNumber(999, 1);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Value(999)));
  for (int k = 0; k < int(TEventQueue::ActionReserve); ++k) Sx(*q, 5, uint8_t(k), true);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Action(5)));
  Sx(*q, 3, 77);  // merges
  const auto seen = Drain(*q);
  ASSERT_EQ(seen.size(), size_t(TEventQueue::SysExCapacity));
  EXPECT_EQ(seen.front(), "s3:77");
  EXPECT_EQ(seen.back(), "s5:" + std::to_string(TEventQueue::ActionReserve - 1));

  // The kept messages' places are free again; now a flood of actions.
  const int actions = int(TEventQueue::SysExCapacity - TEventQueue::ValueReserve);
  for (int k = 0; k < actions; ++k) Sx(*q, 5, uint8_t(k), true);
  EXPECT_FALSE(q->PushSysEx(extra.data(), int32_t(extra.size()), Action(5)));
  Sx(*q, 3, 78);
  const auto after = Drain(*q);
  ASSERT_EQ(after.size(), size_t(actions + 1));
  EXPECT_EQ(after.back(), "s3:78");
}

// Note-ons stop before the releases' room; a release that finds no room marks the list
// overflowed (the taker then releases every held note).
TEST(EventQueueTest, NoteOnsLeaveRoomForReleases) {
  auto q = std::make_unique<TEventQueue>();
  const uint8_t on[4] = {0x90, 60, 100, 0}, off[4] = {0x80, 60, 0, 0};
  uint32_t ons = 0;
  while (q->PushMidi(on, 0)) ++ons;
  EXPECT_EQ(ons, TEventQueue::Capacity - TEventQueue::ReleaseReserve);
  for (uint32_t k = 0; k < TEventQueue::ReleaseReserve; ++k) ASSERT_TRUE(q->PushMidi(off, 0));
  bool lost = false;
  Drain(*q, true, &lost);
  EXPECT_FALSE(lost);
  for (uint32_t k = 0; k < TEventQueue::Capacity; ++k) ASSERT_TRUE(q->PushMidi(off, 0));
  EXPECT_FALSE(q->PushMidi(off, 0));
  EXPECT_EQ(Drain(*q, true, &lost).size(), size_t(TEventQueue::Capacity));
  EXPECT_TRUE(lost);
}

// The audio thread's road never takes the list's lock: with a producer holding it, its messages
// and work go into the inbox in their order; a taker that only tries takes nothing (the inbox
// waits behind the list), and one that waits takes the list and then the inbox.
TEST(EventQueueTest, AudioRoadNeverTakesTheLock) {
  auto q = std::make_unique<TEventQueue>();
  Sx(*q, 7, 1);
  q->ProducerLock().Lock();  // another producer is adding at this moment
  const uint8_t on[4] = {0x90, 61, 100, 0};
  EXPECT_TRUE(q->PushMidiFromAudio(on, 0));
  int target = 0;
  EXPECT_TRUE(q->PushWorkFromAudio({[](void*, int32_t) {}, &target, 3, true, false}));
  const auto m = ByNumber(8, 2);
  EXPECT_TRUE(q->PushSysExFromAudio(m.data(), int32_t(m.size()), Value(8)));
  EXPECT_TRUE(Drain(*q, false).empty());
  q->ProducerLock().Unlock();
  std::vector<std::string> seen;
  q->Drain(
      [&](const TQueuedEvent& ev) {
        seen.push_back(ev.Work ? "w" + std::to_string(ev.Work->Arg) : ev.SysEx ? "s" : "m");
      },
      false);
  EXPECT_EQ(seen, (std::vector<std::string>{"s", "m", "w3", "s"}));
  // With the lock free and the inbox empty, the audio thread's road merges into the list.
  const auto m2 = ByNumber(8, 3);
  EXPECT_TRUE(q->PushSysExFromAudio(m.data(), int32_t(m.size()), Value(8)));
  EXPECT_TRUE(q->PushSysExFromAudio(m2.data(), int32_t(m2.size()), Value(8)));
  EXPECT_EQ(Drain(*q, false), (std::vector<std::string>{"s8:3"}));
}

// The work queue: values merge, actions never do; actions stop before the values' room and the
// releases' room.
TEST(WorkQueueTest, RoomForValuesAndReleases) {
  static int calls = 0;
  auto proc = [](void*, int32_t) { ++calls; };
  auto q = std::make_unique<TWorkQueue>();
  int targets[8];
  std::vector<TDeferredUpdate> out(TWorkQueue::MostTaken);
  uint32_t actions = 0;
  while (q->Push({proc, &targets[0], int32_t(actions), true, false})) ++actions;
  EXPECT_EQ(actions, TWorkQueue::Capacity - TWorkQueue::ValueReserve - TWorkQueue::SilenceReserve);
  for (uint32_t k = 0; k < TWorkQueue::SilenceReserve; ++k)
    EXPECT_TRUE(q->Push({proc, &targets[0], -1, true, true}));
  EXPECT_FALSE(q->Push({proc, &targets[0], -1, true, true}));
  for (int t = 1; t < 8; ++t)
    for (int k = 0; k < 100; ++k) EXPECT_TRUE(q->Push({proc, &targets[t], k, false, false}));
  q->ProducerLock().Lock();
  EXPECT_EQ(q->TakeAll(out.data(), false), 0u);  // a taker that only tries
  q->ProducerLock().Unlock();
  const uint32_t n = q->TakeAll(out.data(), false);
  ASSERT_EQ(n, actions + TWorkQueue::SilenceReserve + 7);
  EXPECT_EQ(out[0].Arg, 0);
  EXPECT_EQ(out[actions].Arg, -1);
  EXPECT_EQ(out[n - 1].Arg, 99);  // the newest value of the last target, merged
  EXPECT_EQ(out[n - 1].Target, &targets[7]);
  EXPECT_TRUE(q->Empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
