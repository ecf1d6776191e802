// UpdateQueue: work that must wait for the audio side of the lock, kept without allocation.
//
// TUpdateQueue holds guarded editor work (a routine, its target and one integer) that a host
// parameter call or a SysEx message asked for while the lock was held elsewhere, or on the host's
// audio thread between blocks. TSysExQueue holds SysEx messages that arrived while the instance
// was muted. Both are fixed-size rings: several threads may add at once without a lock (each
// claims its slot by compare-and-swap); only the holder of the lock or of the audio side takes
// entries out, which the lock's handshake makes one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// One piece of guarded work.
struct TDeferredUpdate {
  void (*Proc)(void* target, int32_t arg) = nullptr;
  void* Target = nullptr;
  int32_t Arg = 0;
};

// A bounded multi-producer ring of fixed entries (each slot carries a sequence number that says
// whether it is free for the producer of one turn or full for the consumer of that turn).
template <class T, uint32_t N>
class TBoundedRing {
  static_assert((N & (N - 1)) == 0, "capacity must be a power of two");

 public:
  static constexpr uint32_t Capacity = N;

  TBoundedRing() noexcept {
    for (uint32_t i = 0; i < N; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }

  // Claims a slot and lets `fill` write it; false when the ring is full.
  template <class F>
  bool Push(F&& fill) noexcept {
    uint32_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells_[pos & (N - 1)];
      const uint32_t seq = c.seq.load(std::memory_order_acquire);
      const int32_t diff = static_cast<int32_t>(seq - pos);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          fill(c.value);
          c.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  // Hands the oldest entry to `take`; false when none is ready.
  template <class F>
  bool Pop(F&& take) noexcept {
    const uint32_t pos = tail_.load(std::memory_order_relaxed);
    Cell& c = cells_[pos & (N - 1)];
    const uint32_t seq = c.seq.load(std::memory_order_acquire);
    if (static_cast<int32_t>(seq - (pos + 1)) < 0) return false;
    tail_.store(pos + 1, std::memory_order_relaxed);
    take(c.value);
    c.seq.store(pos + N, std::memory_order_release);
    return true;
  }

  bool Empty() const noexcept {
    const uint32_t pos = tail_.load(std::memory_order_relaxed);
    const Cell& c = cells_[pos & (N - 1)];
    return static_cast<int32_t>(c.seq.load(std::memory_order_acquire) - (pos + 1)) < 0;
  }

 private:
  struct Cell {
    std::atomic<uint32_t> seq{0};
    T value{};
  };
  alignas(64) std::atomic<uint32_t> head_{0};
  alignas(64) std::atomic<uint32_t> tail_{0};
  Cell cells_[N];
};

using TUpdateQueue = TBoundedRing<TDeferredUpdate, 1024>;

// A kept SysEx message: its length as sent and its first bytes. A parameter message is read no
// further than its identifier (at most a few dozen characters) and its six value bytes, so a
// longer message gives the same result from its first bytes as from all of them.
struct TKeptSysEx {
  static constexpr int32_t Kept = 120;
  int32_t Size = 0;
  uint8_t Bytes[Kept] = {};
};

class TSysExQueue {
 public:
  static constexpr uint32_t Capacity = 256;
  bool Push(const uint8_t* dump, int32_t size) noexcept {
    return ring_.Push([&](TKeptSysEx& m) {
      m.Size = size;
      const int32_t n = size < TKeptSysEx::Kept ? size : TKeptSysEx::Kept;
      if (n > 0) std::memcpy(m.Bytes, dump, static_cast<size_t>(n));
    });
  }
  template <class F>
  bool Pop(F&& take) noexcept {
    return ring_.Pop(take);
  }
  bool Empty() const noexcept { return ring_.Empty(); }

 private:
  TBoundedRing<TKeptSysEx, Capacity> ring_;
};
