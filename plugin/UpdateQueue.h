// UpdateQueue: work that waits for the audio side of the lock, kept without allocation.
//
// TWorkQueue holds guarded editor work (a routine, its target and one integer) that a host
// parameter call, a SysEx message or the editor asked for while a block is due: it runs at the
// start of the next block. TSysExQueue holds SysEx messages delivered from another thread than
// the audio thread, or while the instance was muted (below). Both merge waiting entries per
// parameter, so a storm of changes never grows them; both are short, bounded copies under a spin
// lock of their own, and the audio side only ever tries that lock (it never waits on another thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace grumlet::plugin {

// One piece of guarded work. A value's work (the derivation of one parameter's engine fields)
// is merged with the waiting work of the same routine and target, the newest argument winning;
// an action (an audition note, clearing the delay lines) is never merged or dropped.
struct TDeferredUpdate {
  void (*Proc)(void* target, int32_t arg) = nullptr;
  void* Target = nullptr;
  int32_t Arg = 0;
  bool Action = false;
};

// A busy flag taken by spinning (producers, which may wait a few microseconds) or tried once
// (the audio side).
class TSpinLock {
 public:
  void Lock() noexcept {
    while (m_busy.test_and_set(std::memory_order_acquire)) _mm_pause();
  }
  bool TryLock() noexcept { return !m_busy.test_and_set(std::memory_order_acquire); }
  void Unlock() noexcept { m_busy.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_busy;
};

class TSpinGuard {
 public:
  explicit TSpinGuard(TSpinLock& l) noexcept : m_l(l) { m_l.Lock(); }
  ~TSpinGuard() { m_l.Unlock(); }
  TSpinGuard(const TSpinGuard&) = delete;
  TSpinGuard& operator=(const TSpinGuard&) = delete;

 private:
  TSpinLock& m_l;
};

class TWorkQueue {
 public:
  static constexpr uint32_t Capacity = 1024;

  // Adds the work, or merges it into the waiting work of the same value; false when the list is
  // full (only a flood of actions fills it: values are merged). With `wait` false it gives up
  // (false) when another thread is adding or taking at this moment.
  bool Push(const TDeferredUpdate& u, bool wait = true) noexcept {
    if (wait) {
      m_lock.Lock();
    } else if (!m_lock.TryLock()) {
      return false;
    }
    const bool added = Add(u);
    m_lock.Unlock();
    return added;
  }

  // Moves every waiting entry, oldest first, into `out` (room for Capacity) and returns how many.
  // With `wait` false it gives up (0) when a producer is adding at this moment.
  uint32_t TakeAll(TDeferredUpdate* out, bool wait) noexcept {
    if (Empty()) return 0;
    if (wait) {
      m_lock.Lock();
    } else if (!m_lock.TryLock()) {
      return 0;
    }
    const uint32_t n = m_count;
    for (uint32_t i = 0; i < n; ++i) out[i] = m_items[i];
    m_count = 0;
    m_filled.store(0, std::memory_order_release);
    m_lock.Unlock();
    return n;
  }

  bool Empty() const noexcept { return m_filled.load(std::memory_order_acquire) == 0; }

 private:
  // The work added or merged (the lock held); false when the list is full.
  bool Add(const TDeferredUpdate& u) noexcept {
    if (!u.Action) {
      for (uint32_t i = 0; i < m_count; ++i) {
        TDeferredUpdate& w = m_items[i];
        if (!w.Action && w.Proc == u.Proc && w.Target == u.Target) {
          w.Arg = u.Arg;
          return true;
        }
      }
    }
    if (m_count == Capacity) return false;
    m_items[m_count++] = u;
    m_filled.store(m_count, std::memory_order_release);
    return true;
  }

  TSpinLock m_lock;
  std::atomic<uint32_t> m_filled{0};
  uint32_t m_count = 0;
  TDeferredUpdate m_items[Capacity];
};

// A kept SysEx message: its length as sent and its first bytes. A parameter message is read no
// further than its identifier (at most a few dozen characters) and its six value bytes, so a
// longer message gives the same result from its first bytes as from all of them.
struct TKeptSysEx {
  static constexpr int32_t Kept = 120;
  int32_t Size = 0;
  uint8_t Bytes[Kept] = {};
};

// The SysEx messages waiting for the audio side, oldest first. A message for a parameter that
// already has one waiting takes its place at the end (the newest value is all that matters); when
// the list is full of other parameters, the oldest of all leaves. Adding and taking out are short,
// bounded copies under the queue's own spin lock (no allocation, no waiting on anything else).
class TSysExQueue {
 public:
  static constexpr uint32_t Capacity = 256;

  // Keeps the message; false when a message for another parameter was dropped for it.
  bool Push(const uint8_t* dump, int32_t size) noexcept {
    TKeptSysEx m;
    m.Size = size;
    const int32_t n = size < TKeptSysEx::Kept ? size : TKeptSysEx::Kept;
    if (n > 0) std::memcpy(m.Bytes, dump, static_cast<size_t>(n));
    TSpinGuard g(m_lock);
    // The waiting message for the same parameter, else (when full) the oldest, leaves.
    uint32_t k = m_count;
    for (uint32_t i = 0; i < m_count; ++i) {
      if (SameParameter(At(i), m)) {
        k = i;
        break;
      }
    }
    const bool lost = k == m_count && m_count == Capacity;
    if (lost) k = 0;
    if (k < m_count) {
      for (uint32_t i = k; i + 1 < m_count; ++i) At(i) = At(i + 1);
      --m_count;
    }
    At(m_count) = m;
    ++m_count;
    m_filled.store(m_count, std::memory_order_release);
    return !lost;
  }

  // Hands the oldest message to `take` (outside the lock); false when none is kept, or, with
  // `wait` false, when a producer is adding at this moment.
  template <class F>
  bool Pop(F&& take, bool wait = true) noexcept {
    if (Empty()) return false;
    TKeptSysEx m;
    if (wait) {
      m_lock.Lock();
    } else if (!m_lock.TryLock()) {
      return false;
    }
    if (m_count == 0) {
      m_lock.Unlock();
      return false;
    }
    m = At(0);
    m_first = (m_first + 1) % Capacity;
    --m_count;
    m_filled.store(m_count, std::memory_order_release);
    m_lock.Unlock();
    take(m);
    return true;
  }

  bool Empty() const noexcept { return m_filled.load(std::memory_order_acquire) == 0; }
  // How many messages wait (a drain takes no more than were waiting when it began).
  uint32_t Size() const noexcept { return m_filled.load(std::memory_order_acquire); }

  // Whether two kept messages name the same parameter on the same channel: the same two-byte
  // number, or the same identifier (ASCII letter case ignored). A number and an identifier are
  // not compared (only the editor knows which number an identifier has).
  static bool SameParameter(const TKeptSysEx& a, const TKeptSysEx& b) noexcept {
    const int32_t na = a.Size < TKeptSysEx::Kept ? a.Size : TKeptSysEx::Kept;
    const int32_t nb = b.Size < TKeptSysEx::Kept ? b.Size : TKeptSysEx::Kept;
    // The same header (system exclusive start, maker, channel) and the same parameter.
    if (na < 6 || nb < 6 || std::memcmp(a.Bytes, b.Bytes, 4) != 0) return false;
    if (a.Bytes[4] < 32 || b.Bytes[4] < 32) return a.Bytes[4] == b.Bytes[4] && a.Bytes[5] == b.Bytes[5];
    for (int32_t i = 4; i < na && i < nb; ++i) {
      const uint8_t x = Lower(a.Bytes[i]), y = Lower(b.Bytes[i]);
      if (x != y) return false;
      if (x == 0) return true;
    }
    return false;  // an identifier without its end within the kept bytes names nothing
  }

 private:
  static uint8_t Lower(uint8_t c) noexcept { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }
  TKeptSysEx& At(uint32_t i) noexcept { return m_entries[(m_first + i) % Capacity]; }

  TSpinLock m_lock;
  std::atomic<uint32_t> m_filled{0};
  uint32_t m_first = 0, m_count = 0;
  TKeptSysEx m_entries[Capacity];
};

}  // namespace grumlet::plugin
