// The waiting list of SysEx messages: a message for a parameter that already has one waiting
// takes its place at the end (full or not, nothing is lost); when the list is full of other
// parameters, the newest still goes in and the oldest of all leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/UpdateQueue.h"

using namespace grumlet::plugin;

namespace {

// A parameter message's head: channel 0, then the selector (a two-byte number or a name and its
// 0 byte), then a value byte that tells the messages apart.
std::vector<uint8_t> ByNumber(int number, uint8_t tag) {
  return {0xF0, 'Q', 'B', 0, uint8_t(number >> 7), uint8_t(number & 0x7F), 'I', tag};
}
std::vector<uint8_t> ByName(const std::string& name, uint8_t tag) {
  std::vector<uint8_t> m{0xF0, 'Q', 'B', 0};
  for (char ch : name) m.push_back(uint8_t(ch));
  m.push_back(0);
  m.push_back('I');
  m.push_back(tag);
  return m;
}

// The last byte of every kept message, oldest first.
std::vector<uint8_t> Drain(TSysExQueue& q) {
  std::vector<uint8_t> tags;
  while (q.Pop([&](const TKeptSysEx& m) { tags.push_back(m.Bytes[m.Size - 1]); })) {
  }
  return tags;
}

// A full list: fillers for other parameters (tags 0..255 in arrival order), with the message
// of the case at place 100. The overflowing message goes in last; what leaves is the case's
// message when it names the same parameter, else the oldest filler.
TEST(SysExQueueTest, FullListKeepsTheNewestMessage) {
  constexpr int Room = int(TSysExQueue::Capacity);
  constexpr int Middle = 100;
  struct Case {
    const char* name;
    std::vector<uint8_t> kept, last;
    bool same;
  } cases[] = {
      {"another number", ByNumber(1000, Middle), ByNumber(1001, 255), false},
      {"the same number", ByNumber(1000, Middle), ByNumber(1000, 255), true},
      {"the same name in other letter case", ByName("Delay1.Wet", Middle), ByName("DELAY1.wet", 255), true},
      {"another name", ByName("Delay1.Wet", Middle), ByName("Delay1.Dry", 255), false},
      // Only the editor knows which number a name has: never taken for the same parameter.
      {"a number and a name", ByNumber(5, Middle), ByName("Osc1.Level", 255), false},
      {"another channel", ByNumber(1000, Middle),
       [] {
         auto m = ByNumber(1000, 255);
         m[3] = 1;
         return m;
       }(),
       false},
  };
  for (const Case& c : cases) {
    TSysExQueue q;
    for (int k = 0; k < Room; ++k) {
      const auto m = k == Middle ? c.kept : ByNumber(k + 10, uint8_t(k));
      ASSERT_TRUE(q.Push(m.data(), int32_t(m.size()))) << c.name;
    }
    EXPECT_EQ(q.Push(c.last.data(), int32_t(c.last.size())), c.same) << c.name;  // false: one was lost
    std::vector<uint8_t> expected;
    for (int k = c.same ? 0 : 1; k < Room; ++k)
      if (!(c.same && k == Middle)) expected.push_back(uint8_t(k));
    expected.push_back(255);
    EXPECT_EQ(Drain(q), expected) << c.name;
    EXPECT_TRUE(q.Empty());
  }
}

// Below capacity, a storm for one parameter keeps one message, the newest, after the others.
TEST(SysExQueueTest, WaitingMessagesMergePerParameter) {
  TSysExQueue q;
  const auto other = ByNumber(7, 1);
  ASSERT_TRUE(q.Push(other.data(), int32_t(other.size())));
  for (int k = 0; k < 1000; ++k) {
    const auto m = k % 2 ? ByName("patch.POLYPHONY", uint8_t(10 + k % 100))
                         : ByName("Patch.Polyphony", uint8_t(10 + k % 100));
    ASSERT_TRUE(q.Push(m.data(), int32_t(m.size())));
  }
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(Drain(q), (std::vector<uint8_t>{1, uint8_t(10 + 999 % 100)}));
}

// Only messages of this maker for one channel name the same parameter: another maker's message
// with the same bytes after its head (a universal one, say) or another channel's never takes a
// waiting message's place.
TEST(SysExQueueTest, OtherMakersAndChannelsNeverMerge) {
  TSysExQueue q;
  const auto waiting = ByNumber(129, 1);
  ASSERT_TRUE(q.Push(waiting.data(), int32_t(waiting.size())));
  auto universal = ByNumber(129, 2);
  universal[1] = 0x7F;
  universal[2] = 0x7F;
  auto channel = ByNumber(129, 3);
  channel[3] = 4;
  for (const auto* m : {&universal, &channel}) ASSERT_TRUE(q.Push(m->data(), int32_t(m->size())));
  EXPECT_EQ(Drain(q), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
