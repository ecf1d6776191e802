// InstanceLock: the one lock of a synthesizer instance, between its audio side (the render and
// the event delivery on the audio thread) and its writers. A mute counter, a Processing flag and
// one writer mutex with an owner and a depth.
//
// Its rules:
// 1. A playing block is never refused for an edit. Only what replaces the whole instance mutes
//    it (Begin/End): a state restore, a sample-rate or block-size change, the editor's Init, Load
//    and random draw. Begin raises the counter and waits for Processing to clear; the audio side
//    sets Processing and then tests the counter, and a muted block is refused (silence). Pairs
//    nest on one thread; an End without its Begin changes nothing (the counter never goes below
//    0).
// 2. Everything else that touches the voices (guarded work: a parameter's derived voice fields,
//    the voice count, the routing, an audition note, clearing the delay lines), asked for on any
//    thread that does not hold the audio side or a Begin, waits in the instance's queues, merged
//    per parameter, and runs at the start of the next block, before it renders (the audio side
//    only tries the queues' locks: what another thread is adding at that moment waits for the
//    block after). Only when no block is due (BlockDue: the host suspended the instance, never
//    asked for a block, or has asked for none for longer than several blocks last) does it run
//    at once: its thread takes the writer mutex without waiting and the audio side itself, so a
//    block that starts meanwhile waits for that one piece of work and is not refused.
// 3. A drain runs what was waiting when it began and never starts another: work asked for while
//    it runs (or by a thread that holds the audio side or a Begin) runs directly or joins the
//    queue. Each Begin that does not hold the audio side, and each entry to the audio side,
//    drains first.
// 4. The audio thread never waits on the writer mutex nor on another thread's event list: events
//    and SysEx delivered from another thread than the audio thread go into the queues without
//    taking the audio side. A thread that holds the audio side itself (the host called back into
//    the plug-in from inside its own audio call) goes on without waiting on itself.
// 5. A state request and the editor's Save take the writer mutex alone (WriterScope): they read
//    the patch and never mute.
// 6. A failed block sets the counter to FailedMute: no run of Ends brings it back to 0.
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

  // Whether the host is expected to ask for a block soon: it has asked for one since it last
  // resumed the instance, and not longer ago than BlockDueBlocks blocks (at least BlockDueMinNs).
  // BlockStarted stamps each render call with its length.
  static constexpr int64_t BlockDueBlocks = 4;
  static constexpr int64_t BlockDueMinNs = 20000000;
  void BlockStarted(int32_t frames) noexcept;
  // The host's sample rate, which gives a block its length (set with the rate, read by any thread).
  void SetRate(float rate) noexcept { m_rate.store(rate, std::memory_order_relaxed); }
  bool BlockDue() const noexcept;
  void SetSuspended(bool suspended) noexcept;

  // The audio side. Refused (nothing taken) when the instance is muted, or, with `wait` false,
  // when another thread holds it. Nested when this thread holds it already.
  enum class AudioEntry { Refused, Entered, Nested };
  AudioEntry EnterAudio(bool wait = true);
  void LeaveAudio(AudioEntry entry);
  bool HoldsAudio() const { return m_audioOwner.load() == std::this_thread::get_id(); }
  // Whether this thread made the latest render call (any thread before the first).
  bool OnAudioThread() const {
    const std::thread::id t = m_audioThread.load();
    return t == std::this_thread::get_id() || t == std::thread::id();
  }
  // Whether this thread is inside an audio call of any instance (an AudioCallScope is open).
  static bool InAudioCall();

  // Marks this thread as inside an audio call for its lifetime.
  class AudioCallScope {
   public:
    AudioCallScope();
    ~AudioCallScope();

   private:
    bool m_outer;
  };

  // Audio blocks are refused while it is not 0; a failed block sets it to FailedMute.
  std::atomic<int32_t> Mute{0};
  // Set while an audio block or an event delivery is under way.
  std::atomic<bool> Processing{false};
  // Render calls that found the audio side taken by another thread and waited for it (guarded
  // work run at once while no block was due, just as a block came).
  std::atomic<uint64_t> AudioWaits{0};
  // A block failed: the instance stays silent for the rest of its life.
  std::atomic<bool> Failed{false};

 private:
  std::mutex m_writerMutex;
  std::atomic<std::thread::id> m_writerOwner{};
  int32_t m_writerDepth = 0;
  // The owner's Begins still open (only the owner touches it).
  int32_t m_beginDepth = 0;
  // The start of the latest render call (steady clock, ns; 0: none since the last resume) and
  // that block's length.
  std::atomic<int64_t> m_lastBlockNs{0};
  std::atomic<int64_t> m_blockNs{0};
  std::atomic<bool> m_suspended{false};
  std::atomic<float> m_rate{44100.0f};
  // The thread that holds the audio side (Processing), if any.
  std::atomic<std::thread::id> m_audioOwner{};
  // The thread of the latest render call.
  std::atomic<std::thread::id> m_audioThread{};
};

}  // namespace grumlet::plugin
