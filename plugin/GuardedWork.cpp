// GuardedWork: the work that touches the voices, asked for by host parameter calls, SysEx
// messages and the editor, and the SysEx messages waiting for the audio side. While a block is
// due it waits in fixed-size queues, merged per parameter, and runs at the start of the next
// block; the lock's rules are in plugin/InstanceLock.h.
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

namespace {

// The instance whose waiting work this thread is draining, and the one whose SysEx messages it
// is applying (their guarded work then joins the queue, merged, to run once after them).
thread_local const XSynthesizer* Draining = nullptr;
thread_local const XSynthesizer* Collecting = nullptr;

class TThreadMark {
 public:
  TThreadMark(const XSynthesizer*& mark, const XSynthesizer* value) : m_mark(mark), m_outer(mark) {
    m_mark = value;
  }
  ~TThreadMark() { m_mark = m_outer; }
  TThreadMark(const TThreadMark&) = delete;
  TThreadMark& operator=(const TThreadMark&) = delete;

 private:
  const XSynthesizer*& m_mark;
  const XSynthesizer* m_outer;
};

}  // namespace

void XSynthesizer::RunUpdate(const TDeferredUpdate& update) noexcept {
  try {
    if (update.Proc) update.Proc(update.Target, update.Arg);
  } catch (...) {
    // Guarded work derives engine fields from values already stored; a failure leaves the
    // previous derived values, which the engine plays.
  }
}

void XSynthesizer::ApplySysEx(const uint8_t* dump, int32_t size) noexcept {
  if (!Multi) return;
  TThreadMark collect(Collecting, this);
  try {
    Multi->SystemExclusive(Bridge, dump, size);
  } catch (...) {
  }
}

void XSynthesizer::RunCollectedWork() noexcept {
  // An audio call never waits for a producer: what it cannot take now waits for the next block.
  const uint32_t n = Work.TakeAll(WorkBuffer.get(), !InstanceLock::InAudioCall());
  for (uint32_t k = 0; k < n; ++k) RunUpdate(WorkBuffer[k]);
}

void XSynthesizer::RunDeferredWork() noexcept {
  if (Draining == this) return;
  TThreadMark drain(Draining, this);
  // The SysEx messages that were waiting when this began, oldest first; the guarded work they ask
  // for joins the queue, so a run of changes to one parameter costs one piece of work.
  const bool wait = !InstanceLock::InAudioCall();
  for (uint32_t k = SysExQueue.Size(); k > 0; --k) {
    const bool taken = SysExQueue.Pop(
        [this](const TKeptSysEx& m) {
          ApplySysEx(m.Bytes, m.Size < TKeptSysEx::Kept ? m.Size : TKeptSysEx::Kept);
        },
        wait);
    if (!taken) break;
  }
  // Then the guarded work waiting now; what is asked for while it runs waits for the next drain.
  RunCollectedWork();
}

bool XSynthesizer::RunNow(const TDeferredUpdate* update) {
  // No block is due: the work runs on this thread, holding the writer mutex and the audio side
  // (a block that starts meanwhile waits for it; none is refused). The new work joins the waiting
  // work first, so that it runs after what was asked for before it, and once.
  if (!Lock.BeginWriterOnly(false)) return false;
  // A resume waits for the writer mutex: with it held, no block can begin while this runs.
  if (Lock.BlockDue()) {
    Lock.EndWriterOnly();
    return false;
  }
  // The work derives what the render plays: under the render's floating-point environment, on
  // whichever thread it runs.
  const TFloatEnvGuard fp;
  const InstanceLock::AudioEntry entry = Lock.EnterAudio(false);
  if (entry != InstanceLock::AudioEntry::Entered) {
    Lock.EndWriterOnly();
    return false;
  }
  const bool queued = update && Work.Push(*update);
  RunDeferredWork();
  if (update && !queued) RunUpdate(*update);
  Lock.LeaveAudio(entry);
  Lock.EndWriterOnly();
  return true;
}

bool XSynthesizer::RunGuarded(const TDeferredUpdate& update) {
  if (Lock.HoldsAudio() || Lock.HoldsUpdate()) {
    // This thread may touch the voices. While it applies SysEx messages the work is merged
    // into the queue that runs after them.
    if (Collecting != this || !Work.Push(update, false)) RunUpdate(update);
    return true;
  }
  if (!InstanceLock::InAudioCall() && !Lock.BlockDue() && RunNow(&update)) return true;
  if (Work.Push(update)) return true;
  UpdateOverflow.fetch_add(1);
  return false;
}

void XSynthesizer::RunPendingUpdates() {
  if (!HasPendingUpdates() || InstanceLock::InAudioCall() || Lock.HoldsAudio() || Lock.BlockDue()) return;
  if (Lock.HoldsUpdate()) {
    const TFloatEnvGuard fp;
    RunDeferredWork();
    return;
  }
  RunNow(nullptr);
}

}  // namespace grumlet::plugin
