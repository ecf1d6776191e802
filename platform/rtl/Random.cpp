#include "platform/rtl/Random.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace grumlet::rtl {

namespace {

std::atomic<uint32_t> randSeed{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the generator must be lock-free");

// Advances the state by one step and returns the new state.
uint32_t NextState() {
  uint32_t old = randSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 134775813u + 1u;
  } while (!randSeed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

int32_t RandomInt(int32_t range) {
  const uint32_t state = NextState();
  if (range <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(state) * static_cast<uint32_t>(range)) >> 32);
}

double RandomFloat() {
  constexpr double twoPowMinus32 = 1.0 / 4294967296.0;
  return static_cast<double>(NextState()) * twoPowMinus32;
}

void SetRandomSeed(uint32_t seed) { randSeed.store(seed, std::memory_order_relaxed); }

uint32_t GetRandomSeed() { return randSeed.load(std::memory_order_relaxed); }

void Randomize() {
  if (const char* fixed = std::getenv("GRUMLET_RANDOM_SEED"); fixed && *fixed) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(fixed, &end, 10);
    if (*end == '\0') {
      SetRandomSeed(static_cast<uint32_t>(v));
      return;
    }
  }
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  SetRandomSeed(static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32));
}

}  // namespace grumlet::rtl
