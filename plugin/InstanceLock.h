// InstanceLock: the one lock of a synthesizer instance, between its audio side (the render and
// the event delivery on the audio thread) and its writers. A mute counter, a Processing flag and
// one writer mutex with an owner and a depth.
//
// "The audio thread" in these rules is the thread that OnAudioSide answers for: the thread of the
// latest render call, or any thread inside an audio call (a render or an event delivery) of this
// plug-in. Before the first render no thread is the audio thread.
//
// Its rules:
// 1. A playing block is never refused for an edit. Only what replaces the whole instance mutes
//    it (Begin/End): a state restore, a sample-rate or block-size change, the editor's Init, Load
//    and random draw. Begin raises the counter and waits for Processing to clear; the audio side
//    sets Processing and then tests the counter, and a muted block is refused (silence). Pairs
//    nest on one thread; an End without its Begin changes nothing (the counter never goes below
//    0).
// 2. Everything else that touches the voices (guarded work: a parameter's derived voice fields,
//    the voice count, the routing, an audition note, clearing the delay lines), asked for on a
//    thread that does not hold the audio side or a Begin, whichever thread it is (the audio
//    thread between its blocks included), waits in the event queue, merged with the waiting work
//    of the same routine and target, and runs at the next entry to the audio side (a block or an
//    event list of the audio thread), before that call's events. Only while the instance is
//    suspended (BlockDue false: the host has not resumed it, nor rendered since it suspended it)
//    does it run at once: its thread tries the writer mutex and the audio side and takes them. A
//    resume takes the writer mutex before the instance counts as resumed; a render counts as a
//    resume, marks the instance resumed before it takes the audio side, and so waits at most for
//    the one piece of such work under way when it came (counted in AudioWaits).
// 3. A drain runs what was waiting when it began and never starts another: work asked for while
//    it runs (or by a thread that holds the audio side or a Begin) runs directly or joins the
//    batch of collected work. Each Begin that does not hold the audio side, and each entry to the
//    audio side, drains first: the MIDI and SysEx messages and the work in their arrival order,
//    the collected work running before the next MIDI message and at the end.
// 4. No call that a host may make from its process thread waits for a lock another thread may
//    hold, whichever thread makes it and at whatever priority: a parameter call, an event list
//    (notes, SysEx, the audition note), a render, and every dispatcher call but those of rule 5.
//    They only try: the writer mutex, the audio side and the queue's lock (a bounded spin; the
//    audio side's drain tries it once for a run of entries, not once per entry). What
//    cannot be taken now goes into the queue's lock-free inbox, in its thread's order, and is
//    never lost by the failed try. Only when that inbox is full as well does it matter who may
//    wait. Hosts hand each block to whichever worker of a pool is free, at real-time priority or
//    (without real-time rights) at normal priority, so neither the latest render's thread nor the
//    scheduling policy tells a thread that renders from one that does not: a thread that has ever
//    been inside an audio call (a render or an event list) of any instance in the process
//    (EverInAudioCall), or that runs at real-time priority, never waits, and what then finds no
//    room is lost, counted and reported. Only the other threads, which never render (the
//    editor's, a host's GUI thread), wait for the queue's lock at a full inbox rather than lose
//    an entry.
//    While a block is due, an event list from a thread that is not the audio thread goes into the
//    queue without taking the audio side; while none is due, any thread applies it at once,
//    holding the writer mutex and the audio side, both only tried (where either is busy, or its
//    drain stopped, the list goes into the queue). One on the audio thread plays at once unless
//    its drain stopped at a busy lock (then it queues behind what is left, which plays late, at
//    once, at the next drain). A thread that holds the audio side itself (the host called back
//    into the plug-in from inside its own audio call) goes on without waiting on itself. The one
//    wait left is the render's for a piece of work run at once while the instance counted as
//    suspended (rule 2).
// 5. The calls that replace, switch or read the whole instance may wait for a writer: resume and
//    suspend, a state restore or request, the rate, the block size and close. They and the
//    editor's idle are the only calls that deliver reports left for later (close delivers them
//    and does nothing else: no host callback, no guarded work). A state request and
//    the editor's Save take the writer mutex alone (WriterScope): they read the patch and never
//    mute.
// 6. A failed block sets both Mute to FailedMute and the sticky flag Failed. The counter value is
//    the mute the design names: far above any nesting, so no run of Ends brings it back to 0 and
//    every path that tests Mute keeps the instance silent. The flag is what tells a failed
//    instance from one a writer mutes for a moment (Mute alone cannot: an End lowers it by one,
//    and a muted instance keeps what arrives for later, a failed one drops it); the entry to the
//    audio side tests both, event delivery and HasFailed the flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace grumlet::plugin {

class InstanceLock {
 public:
  // The Mute count of a failed instance: far above any nesting of the lock, so no run of lock
  // releases brings it back to 0 and the instance stays silent.
  static constexpr int32_t FailedMute = 2000000000;

  // A writer's pair. Begin is false (nothing taken) when the caller is inside an audio call and
  // another writer holds the lock or a block is under way.
  bool Begin();
  void End();
  // The writer mutex alone (nests on one thread); false when another thread holds it and the
  // caller is inside an audio call or asked not to wait.
  bool BeginWriterOnly(bool wait = true);
  bool EndWriterOnly();
  // Whether this thread holds the writer mutex, and whether it is inside a Begin of its own.
  bool HoldsWriter() const { return m_writerOwner.load() == std::this_thread::get_id(); }
  bool HoldsUpdate() const { return HoldsWriter() && m_beginDepth > 0; }

  // The writer mutex alone for the life of the object (it waits for another writer).
  class WriterScope {
   public:
    explicit WriterScope(InstanceLock& lock) : m_lock(lock), m_held(lock.BeginWriterOnly()) {}
    ~WriterScope() {
      if (m_held) m_lock.EndWriterOnly();
    }
    bool Held() const { return m_held; }
    WriterScope(const WriterScope&) = delete;
    WriterScope& operator=(const WriterScope&) = delete;

   private:
    InstanceLock& m_lock;
    bool m_held;
  };

  // Whether the host may ask for a block: it has resumed the instance (effMainsChanged 1), or
  // rendered it, and not suspended it since. A new instance is suspended. A resume calls
  // SetSuspended(false) holding the writer mutex, so work run at once (under the writer mutex,
  // while no block is due) is over before the host's first block after it.
  bool BlockDue() const noexcept { return !m_suspended.load(); }
  void SetSuspended(bool suspended) noexcept { m_suspended.store(suspended); }

  // The audio side. Refused (nothing taken) when the instance is muted, or, with `wait` false,
  // when another thread holds it. Nested when this thread holds it already.
  enum class AudioEntry { Refused, Entered, Nested };
  AudioEntry EnterAudio(bool wait = true);
  void LeaveAudio(AudioEntry entry);
  bool HoldsAudio() const { return m_audioOwner.load() == std::this_thread::get_id(); }
  // Whether this thread is the audio thread (see the top): inside an audio call, or the thread
  // of the latest render (none before the first).
  bool OnAudioSide() const { return InAudioCall() || m_audioThread.load() == std::this_thread::get_id(); }
  // Whether this thread is inside an audio call of any instance (an AudioCallScope is open).
  static bool InAudioCall();
  // Whether this thread has ever been inside an audio call of any instance in the process: it
  // renders blocks for the host, so it never waits at the event queue (rule 4). The first
  // AudioCallScope sets it for the thread's life.
  static bool EverInAudioCall() noexcept;

  // Marks this thread as inside an audio call for its lifetime (and, for good, as one that
  // renders).
  class AudioCallScope {
   public:
    AudioCallScope();
    ~AudioCallScope();

   private:
    bool m_outer;
  };

  // Audio blocks are refused while it is not 0; a failed block sets it to FailedMute (rule 6).
  std::atomic<int32_t> Mute{0};
  // Set while an audio block, an event delivery or guarded work on the audio side is under way.
  std::atomic<bool> Processing{false};
  // Render calls that found the audio side taken by another thread and waited for it (the one
  // piece of guarded work run at once while the instance counted as suspended, rule 2). Read only
  // by the tests.
  std::atomic<uint64_t> AudioWaits{0};
  // A block failed: the instance stays silent for the rest of its life (rule 6).
  std::atomic<bool> Failed{false};

 private:
  std::mutex m_writerMutex;
  std::atomic<std::thread::id> m_writerOwner{};
  int32_t m_writerDepth = 0;
  // The owner's Begins still open (only the owner touches it).
  int32_t m_beginDepth = 0;
  std::atomic<bool> m_suspended{true};
  // The thread that holds the audio side (Processing), if any.
  std::atomic<std::thread::id> m_audioOwner{};
  // The thread of the latest render call.
  std::atomic<std::thread::id> m_audioThread{};
};

}  // namespace grumlet::plugin
