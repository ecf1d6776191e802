// UpdateQueue: what waits for the audio side of the lock, kept without allocation.
//
// TWorkQueue holds guarded editor work (a routine, its target and one integer) that a host
// parameter call, a SysEx message or the editor asked for while a block is due: it runs at the
// start of the next block. TEventQueue holds the MIDI and SysEx messages delivered from another
// thread than the audio thread, or while the instance was muted, in one list in their arrival
// order. Both merge waiting values per parameter, so a storm of changes never grows them.
//
// Threads other than the audio thread add under a spin lock of the queue's own (short, bounded
// copies; they may wait for each other). The audio thread never waits for a lock another thread
// may hold: as the one taking entries out it only tries that lock (what it cannot take now waits
// for the next block), and what it must add itself (while another thread holds the audio side)
// goes into a lock-free inbox beside the event list (TInbox), messages and work alike in its
// order, which the next drain takes after the list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include <immintrin.h>

#include "plugin/MidiWord.h"

namespace grumlet::plugin {

// One piece of guarded work. A value's work (the derivation of one parameter's engine fields from
// the values stored in the patch, whatever it was queued with) is merged with the waiting work of
// the same routine and target; an action (an audition note, clearing the delay lines) is never
// merged. An action that silences (the audition note's release) may use the room kept for it.
struct TDeferredUpdate {
  void (*Proc)(void* target, int32_t arg) = nullptr;
  void* Target = nullptr;
  int32_t Arg = 0;
  bool Action = false;
  bool Silences = false;
};

// A busy flag taken by spinning (threads other than the audio thread, which may wait a few
// microseconds; after a short spin they give their time slice away, so a holder they preempted
// on the same core goes on) or tried once (the audio thread).
class TSpinLock {
 public:
  void Lock() noexcept {
    for (uint32_t k = 0; m_busy.test_and_set(std::memory_order_acquire); ++k) {
      if (k < 64)
        _mm_pause();
      else
        std::this_thread::yield();
    }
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

// A bounded list that several threads add to without a lock and one thread at a time takes from
// (each cell carries the turn it belongs to: a writer claims a place by one compare-and-swap and
// publishes it by the cell's turn, so no thread ever waits for another). Size: a power of two.
template <class T, uint32_t Size>
class TInbox {
  static_assert((Size & (Size - 1)) == 0, "a power of two");

 public:
  TInbox() noexcept {
    for (uint32_t i = 0; i < Size; ++i) m_cells[i].Turn.store(i, std::memory_order_relaxed);
  }
  // False when it is full.
  bool Push(const T& v) noexcept {
    uint32_t pos = m_in.load(std::memory_order_relaxed);
    for (;;) {
      TCell& c = m_cells[pos % Size];
      const int32_t d = int32_t(c.Turn.load(std::memory_order_acquire) - pos);
      if (d == 0) {
        if (m_in.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.Value = v;
          c.Turn.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (d < 0) {
        return false;
      } else {
        pos = m_in.load(std::memory_order_relaxed);
      }
    }
  }
  // The oldest published entry (the taker holds the audio side or a writer's Begin, so there is
  // one at a time); false when none is (a writer that claimed the next cell and has not filled it
  // yet holds the rest back until the next drain).
  bool Pop(T& out) noexcept {
    const uint32_t pos = m_out.load(std::memory_order_acquire);
    TCell& c = m_cells[pos % Size];
    if (int32_t(c.Turn.load(std::memory_order_acquire) - (pos + 1)) < 0) return false;
    out = c.Value;
    m_out.store(pos + 1, std::memory_order_release);
    c.Turn.store(pos + Size, std::memory_order_release);
    return true;
  }
  bool Empty() const noexcept {
    return m_in.load(std::memory_order_acquire) == m_out.load(std::memory_order_acquire);
  }
  uint32_t Count() const noexcept {
    return m_in.load(std::memory_order_acquire) - m_out.load(std::memory_order_acquire);
  }

 private:
  struct TCell {
    std::atomic<uint32_t> Turn;
    T Value;
  };
  std::atomic<uint32_t> m_in{0};
  std::atomic<uint32_t> m_out{0};
  TCell m_cells[Size];
};

class TWorkQueue {
 public:
  static constexpr uint32_t Capacity = 1024;
  // Room that actions never take: every value has its entry (there are far fewer routine and
  // target pairs than this), so a voice count or a derivation is never lost to a flood of actions.
  static constexpr uint32_t ValueReserve = 256;
  // Room that only actions that silence take among the actions' (as the MIDI queue keeps room
  // for releases): an audition note that found room always finds room for its release.
  static constexpr uint32_t SilenceReserve = 64;
  // Room the taker needs for one TakeAll.
  static constexpr uint32_t MostTaken = Capacity;

  // Adds the work, or merges it into the waiting work of the same value (threads other than the
  // audio thread: may wait for another producer); false when there is no room for it.
  bool Push(const TDeferredUpdate& u) noexcept {
    m_lock.Lock();
    const bool added = Add(u);
    m_lock.Unlock();
    return added;
  }
  // Adds or merges when the lock is free at this moment (the holder of the audio side collecting
  // the work of SysEx messages); false when it was not added.
  bool TryPush(const TDeferredUpdate& u) noexcept {
    if (!m_lock.TryLock()) return false;
    const bool added = Add(u);
    m_lock.Unlock();
    return added;
  }

  // Moves every waiting entry, oldest first, into `out` (room for MostTaken) and returns how many.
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
  // Test hook: the producers' lock, which a test holds to show that the audio thread never waits
  // for it.
  TSpinLock& ProducerLock() noexcept { return m_lock; }

 private:
  // The work added or merged (the lock held); false when there is no room for it.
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
    const uint32_t limit = !u.Action ? Capacity : Capacity - ValueReserve - (u.Silences ? 0 : SilenceReserve);
    if (m_count >= limit) return false;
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
  void Keep(const uint8_t* dump, int32_t size) noexcept {
    Size = size;
    const int32_t n = size < Kept ? size : Kept;
    if (n > 0) std::memcpy(Bytes, dump, static_cast<size_t>(n));
  }
  int32_t KeptSize() const noexcept { return Size < Kept ? Size : Kept; }
};

// What a SysEx message sets, as the queue compares it: the parameter it names on its channel
// (Key, -1 for none: never merged) and whether it is an action (never merged).
struct TSysExKind {
  int32_t Key = -1;
  bool Action = false;
};

// One entry taken out of the event queue: MIDI (its packed bytes and sample offset in the next
// block), SysEx (`SysEx` points at it for the taker's call only) or, from the audio thread's
// inbox, guarded work (`Work`, likewise), which keeps its place among that thread's messages.
struct TQueuedEvent {
  int32_t Offset = 0;
  uint32_t Midi = 0;
  const TKeptSysEx* SysEx = nullptr;
  const TDeferredUpdate* Work = nullptr;
};

// The messages that wait for the audio side, MIDI and SysEx in one list in arrival order, so the
// thread a list arrives on never changes what it plays. A SysEx value for a parameter that has
// one waiting since the last MIDI message takes its place (the newest value is all that matters
// between two played messages); actions never merge. Room is kept so that a flood of note-ons or
// of SysEx values never takes the place of a release or an action; what still finds no room is
// counted by the caller (a lost message other than a note-on or SysEx marks the list overflowed:
// the taker then releases every held note, since a note-off may have been among them).
class TEventQueue {
 public:
  static constexpr uint32_t Capacity = 16384;
  // Note-ons and SysEx values stop being taken this many places before the end.
  static constexpr uint32_t ReleaseReserve = 4096;
  // Kept SysEx messages; values leave ActionReserve of them to actions, actions ValueReserve to
  // values.
  static constexpr uint32_t SysExCapacity = 256;
  static constexpr uint32_t ActionReserve = 32;
  static constexpr uint32_t ValueReserve = 32;
  static constexpr uint32_t InboxSize = 256;

  // Threads other than the audio thread (they may wait for another producer). False when the
  // message found no room.
  bool PushMidi(const uint8_t midi[4], int32_t offset) noexcept {
    TSpinGuard g(m_lock);
    return AddMidi(midi, offset);
  }
  bool PushSysEx(const uint8_t* dump, int32_t size, TSysExKind kind) noexcept {
    TSpinGuard g(m_lock);
    return AddSysEx(dump, size, kind);
  }
  // The audio thread's road while another thread holds the audio side: into the list (merged)
  // when its lock is free at this moment and nothing of the audio thread waits in the inbox,
  // else into the lock-free inbox, unmerged (drained after the list, so the audio thread's order
  // holds). False when there is no room.
  bool PushMidiFromAudio(const uint8_t midi[4], int32_t offset) noexcept {
    if (TakeFromAudio()) {
      const bool kept = AddMidi(midi, offset);
      m_lock.Unlock();
      return kept;
    }
    TInboxEntry e;
    e.Offset = offset;
    e.Midi = PackMidi(midi);
    if (m_inbox.Push(e)) return true;
    if (!IsNoteOn(midi)) m_overflow.store(true);
    return false;
  }
  bool PushSysExFromAudio(const uint8_t* dump, int32_t size, TSysExKind kind) noexcept {
    if (TakeFromAudio()) {
      const bool kept = AddSysEx(dump, size, kind);
      m_lock.Unlock();
      return kept;
    }
    TInboxEntry e;
    e.Message.Keep(dump, size);
    return m_inbox.Push(e);
  }
  bool PushWorkFromAudio(const TDeferredUpdate& u) noexcept {
    TInboxEntry e;
    e.Work = u;
    return m_inbox.Push(e);
  }

  // Hands each message that waited when it began to `take`, oldest first (the list, then the
  // inbox). With `wait` false (the audio thread) it stops where a producer holds the list at that
  // moment; the rest waits for the next drain. True when messages were lost since the last drain.
  template <class F>
  bool Drain(F&& take, bool wait) noexcept {
    uint32_t left = m_filled.load(std::memory_order_acquire);
    bool stopped = false;
    for (; left > 0; --left) {
      if (wait) {
        m_lock.Lock();
      } else if (!m_lock.TryLock()) {
        stopped = true;
        break;
      }
      if (m_count == 0) {
        m_lock.Unlock();
        break;
      }
      const TSlot s = m_slots[m_first % Capacity];
      TQueuedEvent ev{s.Offset, s.Midi, nullptr, nullptr};
      if (s.Kept >= 0) {
        m_taken = m_kept[s.Kept].Message;
        ev.SysEx = &m_taken;
        m_free[m_freeCount++] = uint16_t(s.Kept);
        --(m_kept[s.Kept].Kind.Action ? m_keptActions : m_keptValues);
      }
      ++m_first;
      --m_count;
      m_filled.store(m_count, std::memory_order_release);
      m_lock.Unlock();
      take(ev);
    }
    if (!stopped) {
      TInboxEntry e;
      for (uint32_t k = m_inbox.Count(); k > 0 && m_inbox.Pop(e); --k) {
        m_taken = e.Message;
        m_takenWork = e.Work;
        take(TQueuedEvent{e.Offset, e.Midi, e.Message.Size > 0 ? &m_taken : nullptr,
                          e.Work.Proc ? &m_takenWork : nullptr});
      }
    }
    return m_overflow.exchange(false);
  }

  bool Empty() const noexcept { return m_filled.load(std::memory_order_acquire) == 0 && m_inbox.Empty(); }

  static bool IsNoteOn(const uint8_t m[4]) noexcept { return (m[0] & 0xF0) == 0x90 && m[2] != 0; }
  // Test hook: the producers' lock, which a test holds to show that the audio thread never waits
  // for it.
  TSpinLock& ProducerLock() noexcept { return m_lock; }

 private:
  struct TSlot {
    int32_t Offset;
    uint32_t Midi;
    int32_t Kept;  // the SysEx message's place in m_kept, -1 for MIDI
  };
  struct TKeptEntry {
    TKeptSysEx Message;
    TSysExKind Kind;
  };
  struct TInboxEntry {
    int32_t Offset = 0;
    uint32_t Midi = 0;
    TKeptSysEx Message;    // Size 0: not SysEx
    TDeferredUpdate Work;  // no routine: not work (then MIDI when not SysEx)
  };
  // Takes the list's lock for the audio thread's road, when that keeps its order (see above).
  bool TakeFromAudio() noexcept { return m_inbox.Empty() && m_lock.TryLock(); }
  bool AddMidi(const uint8_t midi[4], int32_t offset) noexcept {
    const bool on = IsNoteOn(midi);
    if (m_count >= (on ? Capacity - ReleaseReserve : Capacity)) {
      if (!on) m_overflow.store(true);
      return false;
    }
    Append(TSlot{offset, PackMidi(midi), -1});
    // A SysEx value after this message never merges with one before it.
    m_runStart = m_first + m_count;
    return true;
  }
  bool AddSysEx(const uint8_t* dump, int32_t size, TSysExKind kind) noexcept {
    if (!kind.Action && kind.Key >= 0) {
      // The messages since the newest MIDI message (all of them when it has been taken out).
      const uint32_t from = m_runStart - m_first <= m_count ? m_runStart : m_first;
      for (uint32_t p = from; p != m_first + m_count; ++p) {
        const TSlot& s = m_slots[p % Capacity];
        if (s.Kept < 0) continue;
        TKeptEntry& k = m_kept[s.Kept];
        if (!k.Kind.Action && k.Kind.Key == kind.Key) {
          k.Message.Keep(dump, size);
          return true;
        }
      }
    }
    // Values leave room for actions and actions for values (a voice count after a flood of
    // audition notes still goes in).
    const uint32_t room = kind.Action ? Capacity : Capacity - ReleaseReserve;
    uint32_t& used = kind.Action ? m_keptActions : m_keptValues;
    const uint32_t most = SysExCapacity - (kind.Action ? ValueReserve : ActionReserve);
    if (m_count >= room || used >= most || m_freeCount == 0) return false;
    ++used;
    const uint16_t at = m_free[--m_freeCount];
    m_kept[at].Message.Keep(dump, size);
    m_kept[at].Kind = kind;
    Append(TSlot{0, 0, at});
    return true;
  }
  void Append(const TSlot& s) noexcept {
    m_slots[(m_first + m_count) % Capacity] = s;
    ++m_count;
    m_filled.store(m_count, std::memory_order_release);
  }

  TSpinLock m_lock;
  std::atomic<uint32_t> m_filled{0};
  std::atomic<bool> m_overflow{false};
  uint32_t m_first = 0, m_count = 0;
  uint32_t m_runStart = 0;  // the place after the newest MIDI message
  TSlot m_slots[Capacity] = {};
  TKeptEntry m_kept[SysExCapacity];
  uint16_t m_free[SysExCapacity] = {};
  uint32_t m_freeCount = SysExCapacity;
  uint32_t m_keptActions = 0, m_keptValues = 0;
  TKeptSysEx m_taken;  // the taker's copy of the message it is handing over
  TDeferredUpdate m_takenWork;
  TInbox<TInboxEntry, InboxSize> m_inbox;

 public:
  TEventQueue() noexcept {
    for (uint32_t i = 0; i < SysExCapacity; ++i) m_free[i] = uint16_t(SysExCapacity - 1 - i);
  }
};

}  // namespace grumlet::plugin
