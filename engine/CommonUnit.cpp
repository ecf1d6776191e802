// CommonUnit: see CommonUnit.h.
#include "engine/CommonUnit.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace grumlet::engine {

// Allocates 16 extra zeroed bytes so the start can move up to the next 16-byte boundary and still
// leave Size bytes; Raw keeps the block for AlignedFree. Example: a block at 0x1008 is returned as
// 0x1010.
void* AlignedAlloc(void*& Raw, std::size_t Size) {
  if (Size > SIZE_MAX - 16) throw std::bad_alloc();
  void* block = std::calloc(Size + 16, 1);
  if (!block) throw std::bad_alloc();
  Raw = block;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block);
  return static_cast<char*>(block) + (((p + 15) & ~std::uintptr_t(15)) - p);
}

// Clearing Raw makes a second call free a null pointer.
void AlignedFree(void*& Raw) {
  std::free(Raw);
  Raw = nullptr;
}

// Trial division up to the square root, from N upward: 8 fails, 9 fails on 3, 10 on 2, so 11 is
// returned. Any N at or below 1 gives 1.
int32_t NextPrime(int32_t N) {
  if (N <= 0) return 1;
  // Terminates: 2^31 - 1 is prime, so no search passes the top of the range.
  for (;; ++N) {
    const int32_t s = static_cast<int32_t>(std::sqrt(static_cast<double>(N)));
    bool divisible = false;
    for (int32_t d = 2; d <= s; ++d) {
      if (N % d == 0) {
        divisible = true;
        break;
      }
    }
    if (!divisible) return N;
  }
}

// Swaps the bits of each adjacent pair: 0x01 becomes 0x02, 0x80 becomes 0x40; applying it twice
// restores the byte.
uint8_t SwapBitPairs(uint8_t B) { return static_cast<uint8_t>(((B & 0x55) << 1) | ((B & 0xAA) >> 1)); }

namespace {

uint8_t KeyByte(std::string_view Key, std::size_t Index) {
  return Key.empty() ? 0 : static_cast<uint8_t>(Key[Index % Key.size()]);
}

}  // namespace

// Each output byte is the running sum of seed and input bytes, pair-swapped and XORed with the key
// byte at i modulo the key length.
std::string ScrambleString(std::string_view S, uint8_t Seed, std::string_view Key) {
  std::string out;
  out.reserve(S.size());
  uint8_t s = Seed;
  for (std::size_t i = 0; i < S.size(); ++i) {
    s = static_cast<uint8_t>(s + static_cast<uint8_t>(S[i]));
    out.push_back(static_cast<char>(SwapBitPairs(s) ^ KeyByte(Key, i)));
  }
  return out;
}

// Undoing the XOR and swap recovers the running sum t; the byte is t minus the previous sum.
// Example: seed 10, sums 13 and 18 give 3 and 5.
std::string UnscrambleString(std::string_view S, uint8_t Seed, std::string_view Key) {
  std::string out;
  out.reserve(S.size());
  uint8_t s = Seed;
  for (std::size_t i = 0; i < S.size(); ++i) {
    const uint8_t t = SwapBitPairs(static_cast<uint8_t>(static_cast<uint8_t>(S[i]) ^ KeyByte(Key, i)));
    out.push_back(static_cast<char>(static_cast<uint8_t>(t - s)));
    s = t;
  }
  return out;
}

namespace {

// The title text is not meant to be found by a plain search of the library; the working
// key is itself scrambled from the two stored strings.
constexpr std::string_view TitleKey1 = "Grumlet keeps its titles here";
constexpr std::string_view TitleKey2 =
    "Four oscillators, four filters, four LFOs and four envelopes per voice; "
    "sixteen voices; two delays; one small title.";
constexpr uint8_t TitleSeed1 = 0x5A;
constexpr uint8_t TitleSeed2 = 0xC3;
static_assert(TitleKey1.size() == 29 && TitleKey2.size() == 116);

constexpr char TitleBytes[] =
    "\xC9\x4D\x52\x9B\x01\xDA\x13\x42\x92\x0C\xC0\x53\x63\x45\xAD\x6C\x22\xC6\xF5\xE2"
    "\xDA\x17\xDE\x2D\xCF\x9A\x34\x25\xF0\xD8\x8E\xD4\xEA\x66\x7D\xFE\xD2\xE1\x97\x05"
    "\x92\xD1\x7A\xB4\x10\xCB\x11\x37\x09\xEB\xAE\x2C\xD7\x5F\xB4\xB6\x17\xF0\x7C\xAE"
    "\x75";
static_assert(sizeof TitleBytes - 1 == 61);

}  // namespace

// Leaves out the array's terminating zero.
const std::string_view ScrambledTitleText(TitleBytes, sizeof TitleBytes - 1);

// The working key is rebuilt on each call from the two key strings under the first seed; the text
// is then unscrambled under the second seed.
std::string DescrambleText(std::string_view S) {
  const std::string workKey = ScrambleString(TitleKey2, TitleSeed1, TitleKey1);
  return UnscrambleString(S, TitleSeed2, workKey);
}

}  // namespace grumlet::engine
