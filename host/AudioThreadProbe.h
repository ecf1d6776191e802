// Counts what a plug-in does on the audio thread that a real-time thread must not do: take memory
// from the allocator or block on a lock. The host executable interposes malloc, free, calloc,
// realloc, the aligned allocators, operator new and delete, and the blocking pthread lock calls
// (every shared library's calls resolve to the executable's definitions first); each of them
// counts itself while the calling thread is inside an audio call (processReplacing, process,
// processEvents), marked by a thread_local flag.
#pragma once

#include <cstdint>

namespace grumlet::host {

struct AudioThreadCounts {
  uint64_t allocations = 0;  // malloc, calloc, realloc, aligned allocations, operator new
  uint64_t frees = 0;        // free and operator delete of a non-null pointer
  uint64_t locks = 0;        // pthread_mutex_lock, pthread_rwlock_rdlock/wrlock, sem_wait
  uint64_t tryLocks = 0;     // pthread_mutex_trylock (allowed: it never waits)
};

// Whether our allocator entries are the ones in use. Under AddressSanitizer (which brings its
// own allocator and must stay the only one) and under valgrind (which replaces malloc in every
// object) they are not, and the allocation counts stay 0 and say nothing.
bool AllocationCountingAvailable();

// Marks the calling thread as inside an audio call for the scope's lifetime.
class AudioCallScope {
 public:
  AudioCallScope();
  ~AudioCallScope();
  AudioCallScope(const AudioCallScope&) = delete;
  AudioCallScope& operator=(const AudioCallScope&) = delete;

 private:
  bool m_previous;
};

// Counts made inside audio calls on every thread since the start of the process.
AudioThreadCounts AudioThreadTotals();

// A test hook: counts as the interposed functions would, so tests can see the scope working.
void CountAllocationForTest();

}  // namespace grumlet::host
