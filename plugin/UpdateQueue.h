// UpdateQueue: work that must wait for the audio side of the lock, kept without allocation.
//
// TUpdateQueue holds guarded editor work (a routine, its target and one integer) that a host
// parameter call or a SysEx message asked for while the lock was held elsewhere, or on the host's
// audio thread between blocks: a fixed-size ring that several threads may add to at once without
// a lock (each claims its slot by compare-and-swap); only the holder of the lock or of the audio
// side takes entries out, which the lock's handshake makes one thread at a time. TSysExQueue
// holds SysEx messages that arrived while the instance was muted (below).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace grumlet::plugin {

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
    for (uint32_t i = 0; i < N; ++i) m_cells[i].seq.store(i, std::memory_order_relaxed);
  }

  // Claims a slot and lets `fill` write it; false when the ring is full.
  template <class F>
  bool Push(F&& fill) noexcept {
    uint32_t pos = m_head.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = m_cells[pos & (N - 1)];
      const uint32_t seq = c.seq.load(std::memory_order_acquire);
      const int32_t diff = static_cast<int32_t>(seq - pos);
      if (diff == 0) {
        if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          fill(c.value);
          c.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = m_head.load(std::memory_order_relaxed);
      }
    }
  }

  // Hands the oldest entry to `take`; false when none is ready.
  template <class F>
  bool Pop(F&& take) noexcept {
    const uint32_t pos = m_tail.load(std::memory_order_relaxed);
    Cell& c = m_cells[pos & (N - 1)];
    const uint32_t seq = c.seq.load(std::memory_order_acquire);
    if (static_cast<int32_t>(seq - (pos + 1)) < 0) return false;
    m_tail.store(pos + 1, std::memory_order_relaxed);
    take(c.value);
    c.seq.store(pos + N, std::memory_order_release);
    return true;
  }

  bool Empty() const noexcept {
    const uint32_t pos = m_tail.load(std::memory_order_relaxed);
    const Cell& c = m_cells[pos & (N - 1)];
    return static_cast<int32_t>(c.seq.load(std::memory_order_acquire) - (pos + 1)) < 0;
  }

 private:
  struct Cell {
    std::atomic<uint32_t> seq{0};
    T value{};
  };
  alignas(64) std::atomic<uint32_t> m_head{0};
  alignas(64) std::atomic<uint32_t> m_tail{0};
  Cell m_cells[N];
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

// The SysEx messages kept while the instance is muted, oldest first. When it is full, the newest
// message still goes in (the last value sent is the one that must hold): the oldest kept message
// for the same parameter makes room, else the oldest of all. Adding and taking out are short,
// bounded copies under a spin lock of the queue's own (no allocation, no waiting on anything else).
class TSysExQueue {
 public:
  static constexpr uint32_t Capacity = 256;

  // Keeps the message; false when an older one was dropped for it.
  bool Push(const uint8_t* dump, int32_t size) noexcept {
    TKeptSysEx m;
    m.Size = size;
    const int32_t n = size < TKeptSysEx::Kept ? size : TKeptSysEx::Kept;
    if (n > 0) std::memcpy(m.Bytes, dump, static_cast<size_t>(n));
    TSpin spin(m_busy);
    bool room = m_count < Capacity;
    if (!room) {
      // The oldest message for the same parameter, else the oldest (k = 0), leaves.
      uint32_t k = 0;
      for (uint32_t i = 0; i < m_count; ++i) {
        if (SameParameter(At(i), m)) {
          k = i;
          break;
        }
      }
      for (uint32_t i = k; i + 1 < m_count; ++i) At(i) = At(i + 1);
      --m_count;
    }
    At(m_count) = m;
    ++m_count;
    m_filled.store(m_count, std::memory_order_release);
    return room;
  }

  // Hands the oldest message to `take` (outside the lock); false when none is kept.
  template <class F>
  bool Pop(F&& take) noexcept {
    TKeptSysEx m;
    {
      TSpin spin(m_busy);
      if (m_count == 0) return false;
      m = At(0);
      m_first = (m_first + 1) % Capacity;
      --m_count;
      m_filled.store(m_count, std::memory_order_release);
    }
    take(m);
    return true;
  }

  bool Empty() const noexcept { return m_filled.load(std::memory_order_acquire) == 0; }

  // Whether two kept messages name the same parameter on the same channel: the same two-byte
  // number, or the same identifier (ASCII letter case ignored). A number and an identifier are
  // not compared (only the editor knows which number an identifier has).
  static bool SameParameter(const TKeptSysEx& a, const TKeptSysEx& b) noexcept {
    const int32_t na = a.Size < TKeptSysEx::Kept ? a.Size : TKeptSysEx::Kept;
    const int32_t nb = b.Size < TKeptSysEx::Kept ? b.Size : TKeptSysEx::Kept;
    if (na < 6 || nb < 6 || a.Bytes[3] != b.Bytes[3]) return false;
    if (a.Bytes[4] < 32 || b.Bytes[4] < 32) return a.Bytes[4] == b.Bytes[4] && a.Bytes[5] == b.Bytes[5];
    for (int32_t i = 4; i < na && i < nb; ++i) {
      const uint8_t x = Lower(a.Bytes[i]), y = Lower(b.Bytes[i]);
      if (x != y) return false;
      if (x == 0) return true;
    }
    return false;  // an identifier without its end within the kept bytes names nothing
  }

 private:
  class TSpin {
   public:
    explicit TSpin(std::atomic_flag& f) noexcept : m_f(f) {
      while (m_f.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~TSpin() { m_f.clear(std::memory_order_release); }
    TSpin(const TSpin&) = delete;
    TSpin& operator=(const TSpin&) = delete;

   private:
    std::atomic_flag& m_f;
  };
  static uint8_t Lower(uint8_t c) noexcept { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }
  TKeptSysEx& At(uint32_t i) noexcept { return m_entries[(m_first + i) % Capacity]; }

  std::atomic_flag m_busy;
  std::atomic<uint32_t> m_filled{0};
  uint32_t m_first = 0, m_count = 0;
  TKeptSysEx m_entries[Capacity];
};

}  // namespace grumlet::plugin
