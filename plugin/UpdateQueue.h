// UpdateQueue: what waits for the audio side of the lock, kept without allocation.
//
// TEventQueue holds, in one list in arrival order, what any thread leaves for the next drain:
// MIDI and SysEx messages that could not be applied at once, and guarded work (a routine, its
// target and one integer) asked for while a block is due. Values merge: a SysEx value with the
// one for the same parameter waiting since the newest MIDI message, a piece of work with the
// waiting work of the same routine and target, in the place of the first. So a storm of changes
// never grows the list, and it costs one piece of work.
//
// No producer waits for another thread while there is room: each only tries the list's lock (a
// short, bounded spin), and what it cannot add now goes into a lock-free inbox beside the list
// (TInbox), which whoever next holds the lock moves into the list before anything else. A thread
// adds to the list itself only while the inbox is empty, so each thread's entries keep their
// order. When the inbox itself is full, a thread that renders blocks (it has been inside an audio
// call of any instance) or runs at real-time priority loses the entry, counted; only another
// thread (the editor's, a host's GUI thread) waits for the lock instead (the lock's rule 4, in
// plugin/InstanceLock.h, says why). The taker on the audio side only tries as well, once for each
// run of up to RunLength entries: it copies the run out of the list, lets go, and then hands the
// entries over one by one, so a producer meets the lock held for one short copy and a taker that
// asks for more work while it runs never finds it held by itself. A writer's drain (under a Begin)
// may wait for the lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include <immintrin.h>
#include <sched.h>

#include "plugin/InstanceLock.h"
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

// A busy flag. Producers and the audio side only try it (TryBriefly: a bounded spin, never a
// wait for a holder that was preempted). A writer's drain under a Begin may wait for it, and so
// may a producer that never renders at a full inbox (Lock: after a short spin it gives its time
// slice away, so a holder it preempted on the same core goes on).
class TSpinLock {
 public:
  // Attempts of TryBriefly: a holder keeps the flag for one short copy, a few dozen nanoseconds.
  static constexpr uint32_t BriefTries = 64;

  // The spins read the flag and write it only when it looks free: a read keeps the holder's cache
  // line shared, while every write would take it away from the holder.
  void Lock() noexcept {
    for (uint32_t k = 0; m_busy.test(std::memory_order_relaxed) || !TryLock(); ++k) {
      if (k < 64)
        _mm_pause();
      else
        std::this_thread::yield();
    }
  }
  bool TryLock() noexcept { return !m_busy.test_and_set(std::memory_order_acquire); }
  bool TryBriefly() noexcept {
    for (uint32_t k = 0; k < BriefTries; ++k) {
      if (!m_busy.test(std::memory_order_relaxed) && TryLock()) return true;
      _mm_pause();
    }
    return false;
  }
  void Unlock() noexcept { m_busy.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_busy;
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
  // The oldest published entry (the taker holds the list's lock, so there is one at a time);
  // false when none is (a writer that claimed the next cell and has not filled it yet holds the
  // rest back).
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
// (Key, -1 for none: never merged), whether it is an action (never merged) and whether that action
// silences (the audition note's release, which may use the room kept for it).
struct TSysExKind {
  int32_t Key = -1;
  bool Action = false;
  bool Silences = false;
};

// One entry taken out of the event queue: MIDI (its packed bytes and sample offset in the next
// block), SysEx (`SysEx` points at the taker's copy, for the taker's call only) or guarded work
// (`Work`, likewise).
struct TQueuedEvent {
  int32_t Offset = 0;
  uint32_t Midi = 0;
  const TKeptSysEx* SysEx = nullptr;
  const TDeferredUpdate* Work = nullptr;
};

// Guarded work that the holder of the audio side or of a Begin collects while it applies a run of
// messages (the work their SysEx values ask for, the work taken from the list), merged as the list
// merges it; it runs before the next MIDI message that plays and at the end of the run. A full
// batch runs what it holds first. Only that holder touches it.
class TWorkBatch {
 public:
  static constexpr uint32_t Capacity = 256;

  template <class F>
  void Add(const TDeferredUpdate& u, F&& run) {
    if (!u.Action) {
      for (uint32_t i = 0; i < m_count; ++i) {
        TDeferredUpdate& w = m_items[i];
        if (!w.Action && w.Proc == u.Proc && w.Target == u.Target) {
          w.Arg = u.Arg;
          return;
        }
      }
    }
    if (m_count == Capacity) RunAll(run);
    m_items[m_count++] = u;
  }
  // Runs what it holds, in order, and empties it.
  template <class F>
  void RunAll(F&& run) {
    const uint32_t n = m_count;
    m_count = 0;
    for (uint32_t i = 0; i < n; ++i) run(m_items[i]);
  }
  bool Empty() const noexcept { return m_count == 0; }

 private:
  uint32_t m_count = 0;
  TDeferredUpdate m_items[Capacity];
};

// What the next drain takes, in arrival order: MIDI, SysEx and guarded work in one list (see the
// top of this file). Room is kept so that a flood of note-ons or audition notes never takes the
// place of a release, neither a flood of actions nor one of values that of the other, and no
// flood of MIDI that of SysEx or work (MIDI has a share of the list of its own); what still finds
// no room is counted here by kind (a lost message other than a note-on, and a lost audition
// release, mark the list overflowed: the taker then releases every held note, since a note-off
// may have been among them).
class TEventQueue {
 public:
  static constexpr uint32_t Capacity = 16384;
  // Kept SysEx messages: values leave ActionReserve of them to actions, actions ValueReserve to
  // values, and SilenceReserve stays for audition releases (an audition note that found room
  // always finds room for its release).
  static constexpr uint32_t SysExCapacity = 256;
  static constexpr uint32_t ActionReserve = 32;
  static constexpr uint32_t ValueReserve = 32;
  static constexpr uint32_t SilenceReserve = 8;
  // Kept pieces of work, with the same three reserves.
  static constexpr uint32_t WorkCapacity = 1024;
  static constexpr uint32_t WorkActionReserve = 64;
  static constexpr uint32_t WorkValueReserve = 256;
  static constexpr uint32_t WorkSilenceReserve = 64;
  // MIDI messages: the list's places that the kept SysEx messages and work cannot take; note-ons
  // stop ReleaseReserve places before the end of that share.
  static constexpr uint32_t MidiCapacity = Capacity - SysExCapacity - WorkCapacity;
  static constexpr uint32_t ReleaseReserve = 4096;
  static constexpr uint32_t InboxSize = 256;
  // The most entries the audio side's drain takes out of the list for one try of the lock.
  static constexpr uint32_t RunLength = 32;

  // Any thread; one that renders blocks or runs at real-time priority never waits (see the top).
  // False when the entry found no room (counted).
  bool PushMidi(const uint8_t midi[4], int32_t offset) noexcept {
    TInboxEntry e;
    e.What = TInboxEntry::MidiKind;
    e.Offset = offset;
    e.Midi = PackMidi(midi);
    return Push(e);
  }
  bool PushSysEx(const uint8_t* dump, int32_t size, TSysExKind kind) noexcept {
    TInboxEntry e;
    e.What = TInboxEntry::SysExKind;
    e.Message.Keep(dump, size);
    e.Kind = kind;
    return Push(e);
  }
  bool PushWork(const TDeferredUpdate& u) noexcept {
    TInboxEntry e;
    e.What = TInboxEntry::WorkKind;
    e.Work = u;
    return Push(e);
  }

  struct TDrainResult {
    // Entries were lost since the last drain whose loss may leave a note held.
    bool Lost = false;
    // The drain did not take everything that waited when it began (the lock was busy, or an
    // entry in the inbox was still being written): newer entries of the taker's thread must
    // queue behind the rest.
    bool Stopped = false;
  };
  // Hands each entry that waited when it began to `take`, oldest first. With `wait` false (the
  // audio side) it only tries the lock, once for each run of entries, and stops where it is busy;
  // the rest waits for the next drain. `take` is called without the lock held (it may add to the
  // list: what it adds waits for the next drain).
  template <class F>
  TDrainResult Drain(F&& take, bool wait) noexcept {
    TDrainResult r;
    // A loss marked before this drain began: what came before it is in the list now.
    const bool lost = m_overflow.exchange(false);
    r.Lost = lost;
    if (Empty()) return r;
    if (!Acquire(wait)) {
      r.Stopped = true;
      return Keep(r, lost);
    }
    MoveInbox();
    r.Stopped = !m_inbox.Empty();
    // What waited when the drain began, taken a run at a time; the lock is held at the top.
    for (uint32_t left = m_count;;) {
      const uint32_t n = std::min({left, m_count, RunLength});
      for (uint32_t i = 0; i < n; ++i) TakeFirst(m_run[i], m_runSysEx[i], m_runWork[i]);
      m_filled.store(m_count, std::memory_order_release);
      m_lock.Unlock();
      for (uint32_t i = 0; i < n; ++i) take(static_cast<const TQueuedEvent&>(m_run[i]));
      left -= n;
      if (left == 0 || n == 0) break;
      if (!Acquire(wait)) {
        r.Stopped = true;
        break;
      }
    }
    return Keep(r, lost);
  }

  bool Empty() const noexcept { return m_filled.load(std::memory_order_acquire) == 0 && m_inbox.Empty(); }

  static bool IsNoteOn(const uint8_t m[4]) noexcept { return (m[0] & 0xF0) == 0x90 && m[2] != 0; }
  // Test hook: the list's lock, which a test holds to show which calls wait for it.
  TSpinLock& ProducerLock() noexcept { return m_lock; }
  // Test hook standing for the calling thread's scheduling policy (a test cannot count on the
  // right to real-time priority): Policy asks the system, RealTime and Normal stand for it.
  enum class TSchedulingForTest : uint8_t { Policy, RealTime, Normal };
  static constinit inline thread_local TSchedulingForTest SchedulingForTest = TSchedulingForTest::Policy;
  // Whether the calling thread may wait for the lock at a full inbox (see the top): it has never
  // been inside an audio call and does not run at real-time priority.
  static bool MayWait() noexcept {
    if (InstanceLock::EverInAudioCall()) return false;
    if (SchedulingForTest != TSchedulingForTest::Policy)
      return SchedulingForTest == TSchedulingForTest::Normal;
    const int policy = sched_getscheduler(0);
    return policy != SCHED_FIFO && policy != SCHED_RR;
  }

  // What found no room since the queue was made, by kind: SysEx values, actions (audition notes
  // and delay clears, by SysEx or as work) and value work. Lost note-ons are not counted (they do
  // not sound); other lost MIDI marks the list overflowed.
  std::atomic<uint32_t> LostSysExValues{0};
  std::atomic<uint32_t> LostActions{0};
  std::atomic<uint32_t> LostValues{0};
  // Producers that found the inbox full and waited for the lock (threads that may wait). Read
  // only by the tests.
  std::atomic<uint32_t> InboxWaits{0};

 private:
  struct TSlot {
    int32_t Offset;
    uint32_t Midi;
    int16_t Kept;  // the SysEx message's place in m_kept, -1 for none
    int16_t Work;  // the work's place in m_work, -1 for none
  };
  struct TKeptEntry {
    TKeptSysEx Message;
    TSysExKind Kind;
  };
  struct TInboxEntry {
    enum : uint8_t { MidiKind, SysExKind, WorkKind } What = MidiKind;
    int32_t Offset = 0;
    uint32_t Midi = 0;
    TSysExKind Kind;
    TKeptSysEx Message;
    TDeferredUpdate Work;
  };

  // A drain that stopped leaves a loss it took for the next one: the releases of everything that
  // waited before the lost message come after that message's companions have played.
  TDrainResult Keep(TDrainResult r, bool lost) noexcept {
    if (r.Stopped && lost) {
      m_overflow.store(true);
      r.Lost = false;
    }
    return r;
  }
  bool Acquire(bool wait) noexcept {
    if (!wait) return m_lock.TryBriefly();
    m_lock.Lock();
    return true;
  }
  bool Push(const TInboxEntry& e) noexcept {
    if (m_lock.TryBriefly()) {
      // What waits in the inbox is older: it goes into the list first. While anything is left
      // there (a cell still being written), this entry goes behind it.
      MoveInbox();
      if (m_inbox.Empty()) {
        const bool kept = Add(e);
        m_lock.Unlock();
        return kept;
      }
      m_lock.Unlock();
    }
    if (m_inbox.Push(e)) return true;
    // The inbox is full (the lock was busy all the while). A thread that never renders may wait
    // for the lock rather than lose the entry; one that renders, or is real-time, never waits.
    if (MayWait()) {
      InboxWaits.fetch_add(1);
      m_lock.Lock();
      MoveInbox();
      const bool kept = Add(e);
      m_lock.Unlock();
      return kept;
    }
    CountLost(e);
    return false;
  }
  // The lock held: takes the list's first entry out into the taker's copies.
  void TakeFirst(TQueuedEvent& ev, TKeptSysEx& sysEx, TDeferredUpdate& work) noexcept {
    const TSlot s = m_slots[m_first % Capacity];
    ev = TQueuedEvent{s.Offset, s.Midi, nullptr, nullptr};
    if (s.Kept < 0 && s.Work < 0) --m_midiCount;
    if (s.Kept >= 0) {
      TKeptEntry& k = m_kept[s.Kept];
      sysEx.Keep(k.Message.Bytes, k.Message.Size);
      ev.SysEx = &sysEx;
      --(k.Kind.Action ? m_keptActions : m_keptValues);
      m_keptFree[m_keptFreeCount++] = uint16_t(s.Kept);
    }
    if (s.Work >= 0) {
      work = m_work[s.Work];
      ev.Work = &work;
      if (work.Action)
        --m_workActions;
      else
        ForgetValue(uint16_t(s.Work));
      m_workFree[m_workFreeCount++] = uint16_t(s.Work);
    }
    ++m_first;
    --m_count;
  }
  // The lock held: the inbox's published entries into the list, in order.
  void MoveInbox() noexcept {
    TInboxEntry e;
    while (m_inbox.Pop(e)) Add(e);
  }
  // The lock held: adds or merges the entry; counts it when it finds no room.
  bool Add(const TInboxEntry& e) noexcept {
    bool kept;
    switch (e.What) {
      case TInboxEntry::MidiKind:
        kept = AddMidi(e.Midi, e.Offset);
        break;
      case TInboxEntry::SysExKind:
        kept = AddSysEx(e.Message, e.Kind);
        break;
      default:
        kept = AddWork(e.Work);
        break;
    }
    if (!kept) CountLost(e);
    return kept;
  }
  void CountLost(const TInboxEntry& e) noexcept {
    switch (e.What) {
      case TInboxEntry::MidiKind: {
        uint8_t m[4];
        UnpackMidi(e.Midi, m);
        if (!IsNoteOn(m)) m_overflow.store(true);
        break;
      }
      case TInboxEntry::SysExKind:
        (e.Kind.Action ? LostActions : LostSysExValues).fetch_add(1);
        if (e.Kind.Silences) m_overflow.store(true);
        break;
      default:
        (e.Work.Action ? LostActions : LostValues).fetch_add(1);
        if (e.Work.Silences) m_overflow.store(true);
        break;
    }
  }
  bool AddMidi(uint32_t midi, int32_t offset) noexcept {
    uint8_t m[4];
    UnpackMidi(midi, m);
    if (m_midiCount >= (IsNoteOn(m) ? MidiCapacity - ReleaseReserve : MidiCapacity)) return false;
    ++m_midiCount;
    Append(TSlot{offset, midi, -1, -1});
    // A value after this message never merges with a SysEx value before it.
    m_runStart = m_first + m_count;
    return true;
  }
  bool AddSysEx(const TKeptSysEx& message, TSysExKind kind) noexcept {
    if (!kind.Action && kind.Key >= 0) {
      // The messages since the newest MIDI message (all of them when it has been taken out).
      const uint32_t from = m_runStart - m_first <= m_count ? m_runStart : m_first;
      for (uint32_t p = from; p != m_first + m_count; ++p) {
        const TSlot& s = m_slots[p % Capacity];
        if (s.Kept < 0) continue;
        TKeptEntry& k = m_kept[s.Kept];
        if (!k.Kind.Action && k.Kind.Key == kind.Key) {
          k.Message = message;
          return true;
        }
      }
    }
    uint32_t& used = kind.Action ? m_keptActions : m_keptValues;
    const uint32_t most = kind.Action ? SysExCapacity - ValueReserve - (kind.Silences ? 0 : SilenceReserve)
                                      : SysExCapacity - ActionReserve;
    const uint32_t spare = kind.Silences ? 0 : SilenceReserve;
    if (used >= most || m_keptFreeCount <= spare) return false;
    ++used;
    const uint16_t at = m_keptFree[--m_keptFreeCount];
    m_kept[at].Message = message;
    m_kept[at].Kind = kind;
    Append(TSlot{0, 0, int16_t(at), -1});
    return true;
  }
  bool AddWork(const TDeferredUpdate& u) noexcept {
    if (!u.Action) {
      // Merged with the waiting work of the same value wherever it waits: it runs in the place of
      // the first, before everything that came after that.
      for (uint32_t i = 0; i < m_workValues; ++i) {
        TDeferredUpdate& w = m_work[m_valueAt[i]];
        if (w.Proc == u.Proc && w.Target == u.Target) {
          w.Arg = u.Arg;
          return true;
        }
      }
    }
    const uint32_t most = u.Action ? WorkCapacity - WorkValueReserve - (u.Silences ? 0 : WorkSilenceReserve)
                                   : WorkCapacity - WorkActionReserve;
    const uint32_t used = u.Action ? m_workActions : m_workValues;
    const uint32_t spare = u.Silences ? 0 : WorkSilenceReserve;
    if (used >= most || m_workFreeCount <= spare) return false;
    const uint16_t at = m_workFree[--m_workFreeCount];
    m_work[at] = u;
    if (u.Action) {
      ++m_workActions;
    } else {
      m_valueIndex[at] = uint16_t(m_workValues);
      m_valueAt[m_workValues++] = at;
    }
    Append(TSlot{0, 0, -1, int16_t(at)});
    return true;
  }
  void ForgetValue(uint16_t at) noexcept {
    const uint16_t i = m_valueIndex[at];
    const uint16_t last = m_valueAt[--m_workValues];
    m_valueAt[i] = last;
    m_valueIndex[last] = i;
  }
  void Append(const TSlot& s) noexcept {
    m_slots[(m_first + m_count) % Capacity] = s;
    ++m_count;
    m_filled.store(m_count, std::memory_order_release);
  }

  // The lock on a cache line of its own: the threads that try it never steal the line that the
  // holder is writing the list's counts on.
  alignas(64) TSpinLock m_lock;
  alignas(64) std::atomic<uint32_t> m_filled{0};
  std::atomic<bool> m_overflow{false};
  uint32_t m_first = 0, m_count = 0;
  uint32_t m_midiCount = 0;  // the MIDI messages among them
  uint32_t m_runStart = 0;   // the place after the newest MIDI message
  TSlot m_slots[Capacity] = {};
  TKeptEntry m_kept[SysExCapacity];
  uint16_t m_keptFree[SysExCapacity] = {};
  uint32_t m_keptFreeCount = SysExCapacity;
  uint32_t m_keptActions = 0, m_keptValues = 0;
  TDeferredUpdate m_work[WorkCapacity];
  uint16_t m_workFree[WorkCapacity] = {};
  uint32_t m_workFreeCount = WorkCapacity;
  uint16_t m_valueAt[WorkCapacity] = {};     // the places of the waiting values, for merging
  uint16_t m_valueIndex[WorkCapacity] = {};  // where each waiting value's place is in m_valueAt
  uint32_t m_workActions = 0, m_workValues = 0;
  // The taker's copies of the run it is handing over (only the one drain under way touches them).
  TQueuedEvent m_run[RunLength];
  TKeptSysEx m_runSysEx[RunLength];
  TDeferredUpdate m_runWork[RunLength];
  TInbox<TInboxEntry, InboxSize> m_inbox;

 public:
  TEventQueue() noexcept {
    for (uint32_t i = 0; i < SysExCapacity; ++i) m_keptFree[i] = uint16_t(SysExCapacity - 1 - i);
    for (uint32_t i = 0; i < WorkCapacity; ++i) m_workFree[i] = uint16_t(WorkCapacity - 1 - i);
  }
};

}  // namespace grumlet::plugin
