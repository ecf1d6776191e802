// InstanceLock: the one lock of a synthesizer instance, between its audio side (the render and
// the event delivery) and its writers (whatever rebuilds voices, tables, delay lines or the whole
// patch). A mute counter, a Processing flag and one writer mutex with an owner and a depth.
//
// Its rules:
// 1. A writer runs between Begin and End; pairs nest on one thread, and an End without its Begin
//    changes nothing (the counter never goes below 0).
// 2. The audio side sets Processing and then tests the counter: a muted block is refused. Begin
//    raises the counter and waits for Processing to clear, so no block runs during the change.
// 3. A thread inside an audio call never waits on the writer mutex: it try-locks, or the change
//    is left for the next block. A thread that holds the audio side itself (the host called back
//    into the plug-in from inside its own audio call) goes on without waiting on itself.
// 4. A failed block sets the counter to FailedMute: no run of Ends brings it back to 0.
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
  // Begin without waiting for another writer (it does wait for a block under way on another
  // thread): false when another writer holds the lock or waits for it.
  bool TryBegin();
  // The writer mutex alone (nests on one thread); false when another thread holds it and the
  // caller is inside an audio call or asked not to wait.
  bool BeginWriterOnly(bool wait = true);
  bool EndWriterOnly();

  // The audio side. Refused (nothing taken) when the instance is muted, or, with `wait` false,
  // when another thread holds it. Nested when this thread holds it already.
  enum class AudioEntry { Refused, Entered, Nested };
  AudioEntry EnterAudio(bool wait = true);
  void LeaveAudio(AudioEntry entry);
  bool HoldsAudio() const { return m_audioOwner.load() == std::this_thread::get_id(); }
  // Whether this thread made the latest render call.
  bool OnAudioThread() const { return m_audioThread.load() == std::this_thread::get_id(); }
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
  // A block failed: the instance stays silent for the rest of its life.
  std::atomic<bool> Failed{false};

 private:
  std::mutex m_writerMutex;
  // Writers waiting for the mutex (chunk restores, rate changes, the editor): the mutex is not
  // fair, so TryBegin leaves the lock to them.
  std::atomic<int32_t> m_writersWaiting{0};
  std::atomic<std::thread::id> m_writerOwner{};
  int32_t m_writerDepth = 0;
  // The thread that holds the audio side (Processing), if any.
  std::atomic<std::thread::id> m_audioOwner{};
  // The thread of the latest render call.
  std::atomic<std::thread::id> m_audioThread{};
};

}  // namespace grumlet::plugin
