// Common helpers: aligned allocation, next prime and the text scrambler.
#include "engine/CommonUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace grumlet::engine;

namespace {

// For every size, zero included, the pointer must be 16-byte aligned and at most 16 bytes past the
// raw block's start, so the requested bytes fit within the size plus 16 slack bytes that are
// allocated.
TEST(CommonUnitTest, AlignedAllocAlignedZeroFilledAndInsideTheBlock) {
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(100),
                           std::size_t(4096), std::size_t(123457)}) {
    void* raw = nullptr;
    void* p = AlignedAlloc(raw, size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    const auto* block = static_cast<const unsigned char*>(raw);
    const auto* aligned = static_cast<const unsigned char*>(p);
    EXPECT_GE(aligned, block);
    EXPECT_LE(aligned + size, block + size + 16);
    // The whole block, slack included, starts out zeroed.
    for (std::size_t i = 0; i < size + 16; ++i) ASSERT_EQ(block[i], 0) << size << " @" << i;
    // AlignedFree takes the raw pointer by reference and sets it to null, which the next check
    // confirms.
    AlignedFree(raw);
    EXPECT_EQ(raw, nullptr);
  }
  void* none = nullptr;
  AlignedFree(none);  // freeing nothing is harmless
}

// Adding the 16 slack bytes to this size would pass SIZE_MAX, so the call must throw
// std::bad_alloc rather than hand back a block, and raw must stay null.
TEST(CommonUnitTest, AlignedAllocSizeThatCannotBeMetThrows) {
  void* raw = nullptr;
  EXPECT_THROW(AlignedAlloc(raw, SIZE_MAX - 8), std::bad_alloc);
  EXPECT_EQ(raw, nullptr);
}

// NoEffect must convert to both the control hook and the sample hook; with a null context the
// sample hook returns each lane of its input unchanged.
TEST(CommonUnitTest, NoEffectFitsBothHooksAndPassesThrough) {
  FXCalculateProc control = NoEffect;
  FXProcessProc sample = NoEffect;
  control(nullptr);
  V4 y = sample(nullptr, _mm_setr_ps(0.5f, -0.25f, 1.0f, 0.0f));
  EXPECT_EQ(Lane(y, 0), 0.5f);
  EXPECT_EQ(Lane(y, 1), -0.25f);
  EXPECT_EQ(Lane(y, 2), 1.0f);
  EXPECT_EQ(Lane(y, 3), 0.0f);
}

// The cases give the rule: the smallest prime not below n, with 0, 1 and negatives giving 1;
// 2147483630 must reach INT32_MAX, itself prime, without overflowing.
TEST(CommonUnitTest, NextPrime) {
  const struct {
    int32_t n, prime;
  } cases[] = {
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 3},
      {4, 5},
      {8, 11},
      {9, 11},
      {25, 29},
      {49, 53},
      {121, 127},
      {44100, 44101},
      {48000, 48017},
      {88200, 88211},
      {96000, 96001},
      {-5, 1},
      {2147483647, 2147483647},
      {2147483630, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(NextPrime(c.n), c.prime) << c.n;
}

// Each adjacent pair of bits is swapped: 0x12 is 00 01 00 10, which becomes 00 10 00 01, or 0x21.
TEST(CommonUnitTest, ScramblerSwapBitPairs) {
  EXPECT_EQ(SwapBitPairs(0x00), 0x00);
  EXPECT_EQ(SwapBitPairs(0x01), 0x02);
  EXPECT_EQ(SwapBitPairs(0x12), 0x21);
  EXPECT_EQ(SwapBitPairs(0xC5), 0xCA);
  EXPECT_EQ(SwapBitPairs(0x55), 0xAA);
  // Swapping twice must give back every byte value, so the function is its own inverse.
  for (int b = 0; b < 256; ++b) ASSERT_EQ(SwapBitPairs(SwapBitPairs(static_cast<uint8_t>(b))), b);
}

TEST(CommonUnitTest, ScramblerKnownValue) {
  // Worked by hand: sums from seed 7 are 78, 192, 53, 162, 14, 115, 231; bit pairs
  // swapped, XORed with "key" repeating.
  const std::string s = ScrambleString("Grumlet", 7, "key");
  EXPECT_EQ(s, std::string("\xE6\xA5\x43\x3A\x68\xCA\xB0", 7));
  // Unscrambling with the same seed and key restores the text.
  EXPECT_EQ(UnscrambleString(s, 7, "key"), "Grumlet");
}

// Round trips cover every byte value, empty text, a key holding a zero byte, keys longer than the
// text and seeds at both ends of the byte range; the length never changes.
TEST(CommonUnitTest, ScramblerRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string texts[] = {"", "a", "Grumlet v1/32", all, all + all};
  const std::string keys[] = {"k", "key", std::string("\0\xFF", 2), "a much longer key than the text"};
  for (const std::string& text : texts)
    for (const std::string& key : keys)
      for (int seed : {0, 1, 0x5A, 255}) {
        const std::string s = ScrambleString(text, static_cast<uint8_t>(seed), key);
        ASSERT_EQ(s.size(), text.size());
        ASSERT_EQ(UnscrambleString(s, static_cast<uint8_t>(seed), key), text);
      }
  EXPECT_EQ(UnscrambleString("", 3, "k"), "");
  // A key that was never meant to be empty still gives back the text.
  EXPECT_EQ(UnscrambleString(ScrambleString("abc", 9, ""), 9, ""), "abc");
}

// After descrambling, the first byte is skipped and the rest is split at its first slash into two
// lines.
TEST(CommonUnitTest, ScramblerStoredTitleTextUnscramblesToTwoLines) {
  ASSERT_EQ(ScrambledTitleText.size(), 61u);
  const std::string text = DescrambleText(ScrambledTitleText);
  ASSERT_EQ(text.size(), 61u);
  const std::string rest = text.substr(1);
  const std::size_t slash = rest.find('/');
  ASSERT_NE(slash, std::string::npos);
  EXPECT_EQ(rest.substr(0, slash), "Copyright (c) Grumlet developers");
  EXPECT_EQ(rest.substr(slash + 1), "VST 2.4 synth for Linux x64");
}

}  // namespace
