// A host with a pool of real-time audio workers, as multi-core hosts run a plug-in: whichever of
// their SCHED_FIFO workers is free renders the next block, so the thread about to render is often
// not the one that rendered the last block. The process is pinned to one CPU; N workers take turns
// per block of 128 frames paced at 44.1 kHz (block k is due k * 128 / 44100 s after the start).
// Before each block the worker sets Osc1.Semitone (setParameter) and sends a note on/off pair
// (processEvents), then renders it (processReplacing). A normal-priority "GUI" thread meanwhile sets
// Filter1.Tracking in a tight loop, or with --gui-events sends one-note event lists instead
// (--gui-list=L: lists of L notes, on and off in turn; --gui-threads=G: G such threads).
//
// Prints the blocks the plug-in rendered of those due (a rendered block asks the host for the time
// once; a muted one does not), the worst setParameter, processEvents and processReplacing call,
// and what the plug-in did on the worker threads that a real-time thread must not: sched_yield
// calls (a SCHED_FIFO thread that yields never lets a normal thread run on its core), blocking
// lock calls, lock tries and allocations. The executable defines sched_yield here and the lock and
// allocator entries through the host's counters (host/AudioThreadProbe.h), and exports them, so
// the dlopen'ed plug-in's calls reach them first; only calls on the worker threads count.
//
// It needs the right to run threads at real-time priority: without it, it says so and exits with
// status 2. With --normal the workers run at normal priority instead (a host without real-time
// rights) and no right is needed. A run that does not finish within three times its length is
// reported as stalled.
//
// Usage: worker_pool_probe [--workers=N] [--seconds=S] [--gui-events] [--cpu=C] [--priority=P]
//                          [--normal] [--gui-threads=G] [--gui-list=L] PLUGIN.so
// Exit status: 0 every block rendered and every call within one block's time, 1 not so (or an
// error), 2 no real-time priority, 3 stalled.
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/AudioThreadProbe.h"
#include "host/PluginLoader.h"

namespace {

using grumlet::host::AudioCallScope;
using grumlet::host::AudioThreadCounts;
using grumlet::host::AudioThreadTotals;
using grumlet::host::HostState;
using grumlet::host::PluginInstance;
using grumlet::host::TimeRequestsOnThisThread;
using namespace grumlet::vst;

// Marks a worker thread for the sched_yield counter (trivially initialised: no TLS constructor).
thread_local bool onWorker = false;
std::atomic<uint64_t> workerYields{0};

}  // namespace

// ---- sched_yield -------------------------------------------------------------------------------
// The plug-in's calls resolve to the executable's exported definition first; the next one (glibc's)
// is looked up on first use.
extern "C" int sched_yield() noexcept {
  using YieldFn = int (*)();
  static YieldFn next = nullptr;
  if (onWorker) workerYields.fetch_add(1, std::memory_order_relaxed);
  if (next == nullptr) next = reinterpret_cast<YieldFn>(::dlsym(RTLD_NEXT, "sched_yield"));
  return next ? next() : 0;
}

namespace {

constexpr double Rate = 44100;
constexpr int Block = 128;
constexpr double BlockSeconds = Block / Rate;
constexpr int WorkerNote = 60, GuiNote = 67;

struct Options {
  int workers = 2;
  double seconds = 8;
  bool guiEvents = false;
  int guiThreads = 1;
  int guiList = 1;  // events in each of the GUI thread's lists
  int cpu = -1;     // the first CPU the process may run on
  int priority = 70;
  bool normal = false;  // the workers at normal priority
  std::string plugin;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return std::strncmp(a, key, n) == 0 ? a + n : nullptr;
    };
    if (const char* v = value("--workers="))
      o.workers = std::atoi(v);
    else if (const char* v = value("--seconds="))
      o.seconds = std::atof(v);
    else if (const char* v = value("--cpu="))
      o.cpu = std::atoi(v);
    else if (const char* v = value("--priority="))
      o.priority = std::atoi(v);
    else if (const char* v = value("--gui-threads="))
      o.guiThreads = std::atoi(v);
    else if (const char* v = value("--gui-list="))
      o.guiList = std::atoi(v);
    else if (std::strcmp(a, "--gui-events") == 0)
      o.guiEvents = true;
    else if (std::strcmp(a, "--normal") == 0)
      o.normal = true;
    else if (a[0] == '-' || !o.plugin.empty())
      return false;
    else
      o.plugin = a;
  }
  const int top = sched_get_priority_max(SCHED_FIFO);
  return !o.plugin.empty() && o.workers >= 1 && o.workers <= 64 && o.seconds > 0 && o.seconds <= 600 &&
         o.priority >= 1 && o.priority < top && o.guiThreads >= 1 && o.guiThreads <= 64 && o.guiList >= 1 &&
         o.guiList <= 4096;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void SleepUntil(double when) {
  timespec t{};
  t.tv_sec = time_t(when);
  t.tv_nsec = long((when - double(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// 0 or the error number.
int SetFifo(int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

void SetNormal() {
  sched_param p{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}

// An event list of at most two MIDI events.
struct Events {
  VstMidiEvent midi[2]{};
  VstEvents list{};

  void Set(int n, const uint8_t (*bytes)[3], const int32_t* frames) {
    for (int i = 0; i < n; ++i) {
      midi[i] = VstMidiEvent{};
      midi[i].type = EventType::Midi;
      midi[i].byteSize = sizeof(VstMidiEvent);
      midi[i].deltaFrames = frames[i];
      std::memcpy(midi[i].midiData, bytes[i], 3);
      list.events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
    }
    list.numEvents = n;
    list.reserved = 0;
  }
};

// Worst call times and counts; each worker writes only its own.
struct WorkerFigures {
  double worstSet = 0, worstEvents = 0, worstRender = 0;  // seconds
  double worstWake = 0;  // from a block's due time to its first call: the machine's part
  int64_t blocks = 0;    // processReplacing calls
  int64_t rendered = 0;  // of them rendered (not muted)
  int64_t late = 0;      // of them finished after the next block was due
};

// Which call a worker is in, and since when, for the report of a stall.
enum class Call : int { None, SetParameter, ProcessEvents, ProcessReplacing };
const char* CallName(Call c) {
  switch (c) {
    case Call::SetParameter:
      return "setParameter";
    case Call::ProcessEvents:
      return "processEvents";
    case Call::ProcessReplacing:
      return "processReplacing";
    default:
      return "no call";
  }
}

struct Shared {
  AEffect* fx = nullptr;
  PluginInstance* plugin = nullptr;
  int semitone = -1, tracking = -1;
  int workers = 1;
  int64_t due = 0;               // blocks due within the run
  double start = 0;              // block 0's due time
  std::atomic<int32_t> turn{0};  // the turn that may run now
  int64_t nextBlock = 0;         // written by the worker whose turn it is
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> ready{0}, failed{0}, finished{0};
  std::atomic<int> failure{0};  // the error of a thread that could not run at its priority
  std::vector<WorkerFigures> figures;
  std::unique_ptr<std::atomic<int>[]> inCall;        // Call per worker
  std::unique_ptr<std::atomic<double>[]> callStart;  // when it began
  std::atomic<uint64_t> guiCalls{0};
};

// Sleeps until `turn` may have reached `t` (a futex, so the pool's waiting takes no lock of the
// process's and no time of the core; a timeout lets the caller look at the stop flag).
void WaitForTurn(std::atomic<int32_t>& turn, int32_t t) {
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
  const int32_t seen = turn.load(std::memory_order_acquire);
  if (seen >= t) return;
  const timespec timeout{0, 10'000'000};
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&turn), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void PassTurn(std::atomic<int32_t>& turn, int32_t t) {
  turn.store(t, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&turn), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// A worker at `priority` (0: normal priority).
void Worker(Shared& s, int w, int priority) {
  if (const int e = priority > 0 ? SetFifo(priority) : 0) {
    s.failure.store(e);
    s.failed.fetch_add(1);
    s.finished.fetch_add(1);
    return;
  }
  std::vector<float> left(Block), right(Block);
  float* outs[2] = {left.data(), right.data()};
  Events pair;
  const uint8_t bytes[2][3] = {{0x90, WorkerNote, 100}, {0x80, WorkerNote, 0}};
  const int32_t frames[2] = {0, Block / 2};
  pair.Set(2, bytes, frames);
  WorkerFigures& f = s.figures[size_t(w)];
  AEffect* fx = s.fx;
  s.ready.fetch_add(1);
  while (!s.go.load()) SleepUntil(Now() + 1e-3);

  onWorker = true;
  AudioCallScope counted;
  auto enter = [&](Call c) {
    s.callStart[w].store(Now(), std::memory_order_relaxed);
    s.inCall[w].store(int(c), std::memory_order_release);
  };
  // The workers take turns: turn t is worker t % N's, and it begins when turn t - 1 has ended.
  for (int32_t t = w; !s.stop.load(); t += s.workers) {
    while (s.turn.load(std::memory_order_acquire) < t && !s.stop.load()) WaitForTurn(s.turn, t);
    if (s.stop.load()) break;
    int64_t k = s.nextBlock;
    // A block whose time to be played is over is not rendered any more: as a host after a dropout,
    // the pool goes on with the block due now.
    const int64_t now = int64_t((Now() - s.start) / BlockSeconds);
    k = std::max(k, now);
    if (k >= s.due) {
      s.nextBlock = k;
      PassTurn(s.turn, t + 1);
      break;
    }
    const double dueAt = s.start + double(k) * BlockSeconds;
    SleepUntil(dueAt);
    s.plugin->State().samplePos = double(k) * Block;
    const float value = (k & 1) ? 0.52f : 0.48f;
    const uint64_t asked = TimeRequestsOnThisThread();
    enter(Call::SetParameter);
    const double t0 = Now();
    fx->setParameter(fx, s.semitone, value);
    enter(Call::ProcessEvents);
    const double t1 = Now();
    fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, &pair.list, 0.0f);
    enter(Call::ProcessReplacing);
    const double t2 = Now();
    fx->processReplacing(fx, nullptr, outs, Block);
    const double t3 = Now();
    s.inCall[w].store(int(Call::None), std::memory_order_release);
    f.worstWake = std::max(f.worstWake, t0 - dueAt);
    f.worstSet = std::max(f.worstSet, t1 - t0);
    f.worstEvents = std::max(f.worstEvents, t2 - t1);
    f.worstRender = std::max(f.worstRender, t3 - t2);
    ++f.blocks;
    if (TimeRequestsOnThisThread() != asked) ++f.rendered;
    // Finished after the next block was due: the device played a gap instead.
    if (t3 > dueAt + BlockSeconds) ++f.late;
    s.nextBlock = k + 1;
    PassTurn(s.turn, t + 1);
  }
  onWorker = false;
  s.finished.fetch_add(1);
}

// The editor's thread at normal priority: parameter changes or lists of `listLength` notes (on
// and off in turn), as fast as it can.
void Gui(Shared& s, bool events, int listLength) {
  SetNormal();
  // The list's record with room for every event pointer (VstEvents declares two).
  std::vector<VstMidiEvent> midi(static_cast<size_t>(listLength));
  std::vector<VstEvent*> words(2 + size_t(listLength));
  auto* list = reinterpret_cast<VstEvents*>(words.data());
  static_assert(sizeof(VstEvents) == 4 * sizeof(VstEvent*));
  list->numEvents = listLength;
  list->reserved = 0;
  AEffect* fx = s.fx;
  s.ready.fetch_add(1);
  while (!s.go.load()) SleepUntil(Now() + 1e-3);
  for (uint64_t n = 0; !s.stop.load(std::memory_order_relaxed); ++n) {
    if (events) {
      for (int i = 0; i < listLength; ++i) {
        const uint64_t k = n * uint64_t(listLength) + uint64_t(i);
        midi[size_t(i)] = VstMidiEvent{};
        midi[size_t(i)].type = EventType::Midi;
        midi[size_t(i)].byteSize = sizeof(VstMidiEvent);
        midi[size_t(i)].midiData[0] = uint8_t((k & 1) ? 0x80 : 0x90);
        midi[size_t(i)].midiData[1] = GuiNote;
        midi[size_t(i)].midiData[2] = uint8_t((k & 1) ? 0 : 90);
        list->events[i] = reinterpret_cast<VstEvent*>(&midi[size_t(i)]);
      }
      fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, list, 0.0f);
    } else {
      fx->setParameter(fx, s.tracking, (n & 1) ? 0.8f : 0.2f);
    }
    s.guiCalls.fetch_add(1, std::memory_order_relaxed);
  }
  s.finished.fetch_add(1);
}

// Whether the plug-in's calls reach our counting definitions: the global lookup (the one a
// dlopen'ed library's calls go through) finds the executable's own.
bool CountersInUse() {
  return ::dlsym(RTLD_DEFAULT, "sched_yield") == reinterpret_cast<void*>(&sched_yield) &&
         ::dlsym(RTLD_DEFAULT, "pthread_mutex_lock") == reinterpret_cast<void*>(&pthread_mutex_lock);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: worker_pool_probe [--workers=N] [--seconds=S] [--gui-events] [--cpu=C] "
                 "[--priority=P] [--normal] [--gui-threads=G] [--gui-list=L] PLUGIN.so\n");
    return 1;
  }
  // One CPU for the whole process: every thread made later (ours and the plug-in's) inherits it.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  if (o.cpu < 0)
    for (int c = 0; c < CPU_SETSIZE && o.cpu < 0; ++c)
      if (CPU_ISSET(c, &mask)) o.cpu = c;
  CPU_ZERO(&mask);
  CPU_SET(o.cpu, &mask);
  if (sched_setaffinity(0, sizeof mask, &mask) != 0) {
    std::fprintf(stderr, "error: cannot pin the process to CPU %d: %s\n", o.cpu, std::strerror(errno));
    return 1;
  }
  // The right to run real-time threads, asked before anything is loaded.
  const int watchPriority = std::min(o.priority + 10, sched_get_priority_max(SCHED_FIFO));
  if (const int e = o.normal ? 0 : SetFifo(watchPriority)) {
    std::fprintf(stderr,
                 "error: this probe needs the right to run threads at real-time priority (SCHED_FIFO "
                 "%d): %s.\nRun it as root, or with CAP_SYS_NICE, or with an rtprio limit of at least %d "
                 "(ulimit -r).\n",
                 watchPriority, std::strerror(e), watchPriority);
    return 2;
  }
  SetNormal();  // the plug-in is loaded, and its threads are made, at normal priority

  std::string error;
  auto plugin = PluginInstance::Load(o.plugin, error);
  if (!plugin) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  AEffect* fx = plugin->Effect();
  if (fx->numOutputs < 2 || fx->processReplacing == nullptr) {
    std::fprintf(stderr, "error: %s has no stereo processReplacing\n", o.plugin.c_str());
    return 1;
  }
  HostState& state = plugin->State();
  state.sampleRate = Rate;
  state.blockSize = Block;
  state.playing = true;
  plugin->Dispatch(PluginOpcode::Open);
  plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, float(Rate));
  plugin->Dispatch(PluginOpcode::SetBlockSize, 0, Block);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  plugin->Dispatch(PluginOpcode::StartProcess);

  Shared s;
  s.fx = fx;
  s.plugin = plugin.get();
  s.workers = o.workers;
  s.semitone = plugin->FindParam("Osc1.Semitone");
  s.tracking = plugin->FindParam("Filter1.Tracking");
  if (s.semitone < 0 || s.tracking < 0) {
    std::fprintf(stderr, "error: %s has no parameter named Osc1.Semitone or Filter1.Tracking\n",
                 o.plugin.c_str());
    return 1;
  }
  s.due = int64_t(o.seconds / BlockSeconds);
  s.figures.resize(size_t(o.workers));
  s.inCall.reset(new std::atomic<int>[size_t(o.workers)]);
  s.callStart.reset(new std::atomic<double>[size_t(o.workers)]);
  for (int w = 0; w < o.workers; ++w) {
    s.inCall[w] = int(Call::None);
    s.callStart[w] = 0;
  }
  const bool counting = CountersInUse();
  const std::string policy = o.normal ? "normal priority" : "SCHED_FIFO " + std::to_string(o.priority);
  std::printf("%s: %d worker%s (%s) on CPU %d, GUI thread %s, %.1f s, blocks of %d at %.0f Hz\n",
              o.plugin.c_str(), o.workers, o.workers == 1 ? "" : "s", policy.c_str(), o.cpu,
              o.guiEvents ? ("sending " + std::to_string(o.guiList) + "-note event lists").c_str()
                          : "setting Filter1.Tracking",
              o.seconds, Block, Rate);
  if (o.guiThreads > 1) std::printf("%d such GUI threads\n", o.guiThreads);
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (int g = 0; g < o.guiThreads; ++g) threads.emplace_back(Gui, std::ref(s), o.guiEvents, o.guiList);
  for (int w = 0; w < o.workers; ++w) threads.emplace_back(Worker, std::ref(s), w, o.normal ? 0 : o.priority);
  // This thread keeps the time above the workers, so a worker that never gives its core away does
  // not keep it from ending the run.
  if (!o.normal) SetFifo(watchPriority);
  const int threadCount = int(threads.size());
  while (s.ready.load() + s.failed.load() < threadCount) SleepUntil(Now() + 1e-3);
  if (s.failed.load() > 0) {
    s.stop = true;
    s.go = true;
    for (auto& t : threads) t.join();
    std::fprintf(stderr, "error: a worker could not run at real-time priority (SCHED_FIFO %d): %s\n",
                 o.priority, std::strerror(s.failure.load()));
    return 2;
  }
  const AudioThreadCounts before = AudioThreadTotals();
  const uint64_t yieldsBefore = workerYields.load();
  s.start = Now() + 0.01;
  s.go = true;
  SleepUntil(s.start + o.seconds);
  // A worker still inside a call at the end of the run is named in the report.
  std::string stuck;
  for (int w = 0; w < o.workers; ++w) {
    const Call c = Call(s.inCall[w].load(std::memory_order_acquire));
    if (c != Call::None)
      stuck += "  worker " + std::to_string(w) + " inside " + CallName(c) + " for " +
               std::to_string(int((Now() - s.callStart[w].load()) * 1e3)) + " ms at the end of the run\n";
  }
  s.stop = true;
  // The watchdog: the threads get until three times the run's length from the start.
  const double bound = s.start + 3 * o.seconds;
  while (s.finished.load() < threadCount && Now() < bound) SleepUntil(Now() + 5e-3);
  const bool stalled = s.finished.load() < threadCount;
  const AudioThreadCounts after = AudioThreadTotals();
  const uint64_t yields = workerYields.load() - yieldsBefore;

  // After a stall the figures of a worker still inside its call are those of its finished blocks.
  WorkerFigures all;
  for (const WorkerFigures& f : s.figures) {
    all.worstSet = std::max(all.worstSet, f.worstSet);
    all.worstEvents = std::max(all.worstEvents, f.worstEvents);
    all.worstRender = std::max(all.worstRender, f.worstRender);
    all.blocks += f.blocks;
    all.rendered += f.rendered;
    all.worstWake = std::max(all.worstWake, f.worstWake);
    all.late += f.late;
  }
  const double worst = std::max({all.worstSet, all.worstEvents, all.worstRender});
  std::printf(
      "blocks rendered %lld of %lld due (not played %lld, muted %lld; finished late %lld, worst wake-up "
      "%.3f ms)\n",
      (long long)all.rendered, (long long)s.due, (long long)(s.due - all.blocks),
      (long long)(all.blocks - all.rendered), (long long)all.late, all.worstWake * 1e3);
  std::printf(
      "worst setParameter %.3f ms, processEvents %.3f ms, processReplacing %.3f ms (one block %.3f ms)\n",
      all.worstSet * 1e3, all.worstEvents * 1e3, all.worstRender * 1e3, BlockSeconds * 1e3);
  if (counting)
    std::printf(
        "on the worker threads: sched_yield %llu, blocking locks %llu (pthread_mutex_lock, rwlocks, "
        "sem_wait), pthread_mutex_trylock %llu, allocations %llu\n",
        (unsigned long long)yields, (unsigned long long)(after.locks - before.locks),
        (unsigned long long)(after.tryLocks - before.tryLocks),
        (unsigned long long)(after.allocations - before.allocations));
  else
    std::printf(
        "on the worker threads: not counted (the plug-in's calls do not reach this executable's "
        "definitions)\n");
  std::printf("GUI thread calls %llu\n", (unsigned long long)s.guiCalls.load());
  std::fputs(stuck.c_str(), stdout);
  if (stalled) {
    std::printf("STALLED: %d of %d threads still inside the plug-in %.0f s after the start\n",
                threadCount - s.finished.load(), threadCount, 3 * o.seconds);
    for (int w = 0; w < o.workers; ++w) {
      const Call c = Call(s.inCall[w].load());
      if (c != Call::None) std::printf("  worker %d inside %s\n", w, CallName(c));
    }
    std::fflush(stdout);
    _exit(3);  // the plug-in cannot be closed under a thread that is still inside it
  }
  for (auto& t : threads) t.join();
  SetNormal();
  plugin->Dispatch(PluginOpcode::StopProcess);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  plugin->Close();
  const bool pass = all.rendered == s.due && worst < BlockSeconds;
  std::printf("%s\n", pass ? "every block rendered, every call within one block's time"
                           : "NOT every block rendered, or a call longer than one block");
  return pass ? 0 : 1;
}
