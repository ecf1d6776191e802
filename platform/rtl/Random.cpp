/*
 * Steps one shared 32-bit state for every draw. RandomInt and RandomFloat each advance it once
 * through NextState and scale the new state to their range, while SetRandomSeed, GetRandomSeed and
 * Randomize set or read it directly. Randomize takes the seed from the environment variable when
 * it parses, else from the clock.
 */
#include "platform/rtl/Random.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace grumlet::rtl {

namespace {

std::atomic<uint32_t> randSeed{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the generator must be lock-free");

// Advances the state by one step and returns the new state.
uint32_t NextState() {
  uint32_t old = randSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // On failure compare_exchange_weak loads the current state into old, so the step is recomputed
    // from the value another thread left. Relaxed order is enough because only the state itself is
    // shared.
    next = old * 134775813u + 1u;
  } while (!randSeed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

int32_t RandomInt(int32_t range) {
  const uint32_t state = NextState();
  // The state advances even for an empty range, so the sequence a seed gives does not depend on
  // the ranges asked for.
  if (range <= 0) return 0;
  // Because the state is below 2^32, the product shifted down by 32 stays below range: state
  // 0x80000000 with range 10 gives 5.
  return static_cast<int32_t>((static_cast<uint64_t>(state) * static_cast<uint32_t>(range)) >> 32);
}

double RandomFloat() {
  constexpr double twoPowMinus32 = 1.0 / 4294967296.0;
  return static_cast<double>(NextState()) * twoPowMinus32;
}

void SetRandomSeed(uint32_t seed) { randSeed.store(seed, std::memory_order_relaxed); }

uint32_t GetRandomSeed() { return randSeed.load(std::memory_order_relaxed); }

namespace {
// A seed text of decimal digits only, at most 2^32-1.
bool ParseSeed(std::string_view text, uint32_t& seed) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    // Checking after each digit keeps v well inside 64 bits and refuses "4294967296" at its last
    // digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  seed = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

void Randomize() {
  if (const char* fixed = std::getenv("GRUMLET_RANDOM_SEED"); fixed && *fixed) {
    uint32_t seed = 0;
    if (ParseSeed(fixed, seed)) {
      SetRandomSeed(seed);
      return;
    }
    // Told once for each value refused: instances and draws call this often.
    static std::mutex lock;
    static std::string refused;
    std::lock_guard<std::mutex> g(lock);
    // The mutex guards refused, which holds the last refused text; a different bad value is
    // reported anew.
    if (refused != fixed) {
      refused = fixed;
      std::fprintf(
          stderr,
          "GRUMLET_RANDOM_SEED=\"%s\" is not a decimal number from 0 to 4294967295: the clock seeds the "
          "random generator.\n",
          fixed);
      std::fflush(stderr);
    }
  }
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // XOR with the high half keeps the upper bits of the tick count in the 32-bit seed.
  SetRandomSeed(static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32));
}

}  // namespace grumlet::rtl
