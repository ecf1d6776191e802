// The interposed allocator and lock entry points. They forward to glibc's own allocator entries
// (__libc_malloc and friends, which valgrind replaces as it replaces malloc, so a run under
// valgrind stays consistent) and to the next definition of each lock call. The object file is
// linked into the host executable through AudioThreadProbe's other functions, which the
// validation battery calls.
#include "host/AudioThreadProbe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace grumlet::host {
namespace {

// Trivially initialised, so reading it needs no TLS constructor (malloc can run on a thread's
// first steps).
thread_local bool inAudioCall = false;

std::atomic<uint64_t> allocations{0}, frees{0}, locks{0}, tryLocks{0};

inline void Count(std::atomic<uint64_t>& counter) {
  if (inAudioCall) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

AudioCallScope::AudioCallScope() : m_previous(inAudioCall) { inAudioCall = true; }
AudioCallScope::~AudioCallScope() { inAudioCall = m_previous; }

AudioThreadCounts AudioThreadTotals() {
  AudioThreadCounts c;
  c.allocations = allocations.load();
  c.frees = frees.load();
  c.locks = locks.load();
  c.tryLocks = tryLocks.load();
  return c;
}

void CountAllocationForTest() { Count(allocations); }

// Asks the allocator once whether our malloc is the one in use: AddressSanitizer and valgrind
// replace malloc in every object, ours included, and then nothing is counted.
bool AllocationCountingAvailable() {
  static const bool available = [] {
    const uint64_t before = allocations.load();
    {
      AudioCallScope probe;
      void* volatile p = std::malloc(16);
      std::free(p);
    }
    return allocations.load() != before;
  }();
  return available;
}

}  // namespace grumlet::host

using grumlet::host::allocations;
using grumlet::host::Count;
using grumlet::host::frees;
using grumlet::host::locks;
using grumlet::host::tryLocks;

// ThreadSanitizer intercepts the lock calls and the allocator itself, before anything of ours
// may run: under it nothing is interposed and nothing counted.
#if !defined(__SANITIZE_THREAD__)
// ---- locks -------------------------------------------------------------------------------------
// The next definition (glibc's) is looked up on first use; dlsym takes no pthread mutex itself.
namespace {
template <typename F>
F Next(F& cache, const char* name) {
  if (cache == nullptr) cache = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  return cache;
}
using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using SemFn = int (*)(sem_t*);
MutexFn nextMutexLock, nextMutexTryLock;
RwFn nextRdLock, nextWrLock;
SemFn nextSemWait;
}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
  Count(locks);
  MutexFn f = Next(nextMutexLock, "pthread_mutex_lock");
  return f ? f(m) : EINVAL;
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
  Count(tryLocks);
  MutexFn f = Next(nextMutexTryLock, "pthread_mutex_trylock");
  return f ? f(m) : EINVAL;
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
  Count(locks);
  RwFn f = Next(nextRdLock, "pthread_rwlock_rdlock");
  return f ? f(l) : EINVAL;
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
  Count(locks);
  RwFn f = Next(nextWrLock, "pthread_rwlock_wrlock");
  return f ? f(l) : EINVAL;
}
int sem_wait(sem_t* s) {
  Count(locks);
  SemFn f = Next(nextSemWait, "sem_wait");
  if (f == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return f(s);
}

}  // extern "C"
#endif  // !__SANITIZE_THREAD__

// ---- allocator ---------------------------------------------------------------------------------
// AddressSanitizer interposes these itself; a second interposer would split the heap in two.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) noexcept {
  Count(allocations);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) noexcept {
  Count(allocations);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) noexcept {
  Count(allocations);
  return __libc_realloc(p, size);
}
void free(void* p) noexcept {
  if (p != nullptr) Count(frees);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) noexcept {
  Count(allocations);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Count(allocations);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  Count(allocations);
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

// operator new and delete: counted through malloc and free, which they call.
namespace {
void* NewOrThrow(size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* AlignedNewOrThrow(size_t size, std::align_val_t al) {
  size_t a = static_cast<size_t>(al);
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, a, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return NewOrThrow(size); }
void* operator new[](size_t size) { return NewOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t al) { return AlignedNewOrThrow(size, al); }
void* operator new[](size_t size, std::align_val_t al) { return AlignedNewOrThrow(size, al); }
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return AlignedNewOrThrow(size, al);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return AlignedNewOrThrow(size, al);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // !__SANITIZE_ADDRESS__ && !__SANITIZE_THREAD__
