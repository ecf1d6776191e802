// InstanceLock: the instance's one lock; its rules are in the header.
#include "plugin/InstanceLock.h"

#include <immintrin.h>

#include <chrono>

namespace grumlet::plugin {

namespace {

// True on a thread that is inside this plug-in's render or event delivery, so that a lock taken
// there never waits on itself.
thread_local bool InAudio = false;
// True on a thread that has ever been inside such a call, of any instance: a thread of the host
// that renders blocks (rule 4).
thread_local bool RendersBlocks = false;

}  // namespace

InstanceLock::AudioCallScope::AudioCallScope() : m_outer(InAudio) { InAudio = RendersBlocks = true; }
InstanceLock::AudioCallScope::~AudioCallScope() { InAudio = m_outer; }

bool InstanceLock::InAudioCall() { return InAudio; }
bool InstanceLock::EverInAudioCall() noexcept { return RendersBlocks; }

bool InstanceLock::BeginWriterOnly(bool wait) {
  const std::thread::id self = std::this_thread::get_id();
  if (m_writerOwner.load() == self) {
    ++m_writerDepth;
    return true;
  }
  if (InAudio || !wait) {
    // The audio thread never waits for another writer.
    if (!m_writerMutex.try_lock()) return false;
  } else {
    m_writerMutex.lock();
  }
  m_writerOwner.store(self);
  m_writerDepth = 1;
  return true;
}

bool InstanceLock::EndWriterOnly() {
  if (m_writerOwner.load() != std::this_thread::get_id() || m_writerDepth <= 0) return false;
  if (--m_writerDepth == 0) {
    m_writerOwner.store(std::thread::id());
    m_writerMutex.unlock();
  }
  return true;
}

bool InstanceLock::Begin() {
  if (!BeginWriterOnly()) return false;
  ++m_beginDepth;
  Mute.fetch_add(1);
  // The render sets Processing before it tests Mute, so once Processing is seen clear after
  // Mute was raised, no block or event delivery can start until the matching end. A thread that
  // holds the audio side itself (a host request made from inside one of its audio calls) goes
  // on at once; one inside another instance's audio call never waits for this one's block.
  if (!HoldsAudio()) {
    if (!InAudio) {
      while (Processing.load()) std::this_thread::yield();
    } else if (Processing.load()) {
      End();
      return false;
    }
  }
  return true;
}

void InstanceLock::End() {
  // An end without its begin changes nothing: the counter never goes below 0.
  if (m_writerOwner.load() != std::this_thread::get_id() || m_writerDepth <= 0 || m_beginDepth <= 0) return;
  --m_beginDepth;
  int32_t m = Mute.load();
  while (m > 0 && !Mute.compare_exchange_weak(m, m - 1)) {
  }
  EndWriterOnly();
}

InstanceLock::AudioEntry InstanceLock::EnterAudio(bool wait) {
  if (HoldsAudio()) return AudioEntry::Nested;
  if (wait) {
    // A render: its thread is the host's audio thread.
    const std::thread::id self = std::this_thread::get_id();
    if (m_audioThread.load(std::memory_order_relaxed) != self) m_audioThread.store(self);
    // A render counts as a resume: from here on no other thread starts guarded work at once
    // (it checks this under the writer mutex before it takes the audio side).
    if (m_suspended.load()) m_suspended.store(false);
    // Another thread holds the audio side only to run guarded work while the instance counted as
    // suspended: the render waits for that one piece. After a short spin it sleeps a little at a
    // time, so a holder it preempted on the same core (a real-time audio thread never yields to
    // a normal one) goes on.
    if (Processing.exchange(true)) {
      AudioWaits.fetch_add(1);
      for (uint32_t k = 0; Processing.exchange(true); ++k) {
        if (k < 256)
          _mm_pause();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  } else if (Processing.exchange(true)) {
    return AudioEntry::Refused;
  }
  if (Mute.load() != 0 || Failed.load()) {
    Processing.store(false);
    return AudioEntry::Refused;
  }
  m_audioOwner.store(std::this_thread::get_id());
  return AudioEntry::Entered;
}

void InstanceLock::LeaveAudio(AudioEntry entry) {
  if (entry != AudioEntry::Entered) return;
  m_audioOwner.store(std::thread::id());
  Processing.store(false);
}

}  // namespace grumlet::plugin
