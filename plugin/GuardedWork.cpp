// GuardedWork: the work that touches the voices, asked for by host parameter calls, SysEx
// messages and the editor, and the drain of what waits for the audio side (that work, and the
// MIDI and SysEx messages from other threads). While a block is due, work from other threads
// waits in fixed-size queues, merged per parameter, and runs at the start of the next block; the
// lock's rules are in plugin/InstanceLock.h.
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
  // The audio thread never waits for a producer: what it cannot take now waits for the next block.
  const uint32_t n = Work.TakeAll(WorkBuffer.get(), !Lock.OnAudioSide());
  for (uint32_t k = 0; k < n; ++k) RunUpdate(WorkBuffer[k]);
}

void XSynthesizer::RunDeferredWork() noexcept {
  if (Draining == this) return;
  TThreadMark drain(Draining, this);
  const bool wait = !Lock.OnAudioSide();
  // After a refused block the kept events are late and play at once, oldest first. The queued
  // messages follow in arrival order: a MIDI message at the block's first sample (or late) acts
  // now, as such a message of the audio thread's own does, a later one waits for its sample
  // (after those already kept at the same sample: it arrived later). A writer's drain (a Begin)
  // keeps every MIDI message for the next block, after the change it makes.
  const bool audioSide = Lock.HoldsAudio();
  const bool late = BlockEventsStale.exchange(false);
  if (late) FlushBlockEvents();
  // The guarded work waiting now runs before the first MIDI message (or at the end); the work
  // SysEx messages ask for joins it, merged, and runs before the next message that plays and at
  // the end, as it does for a list the audio thread takes at once. So a storm of changes to one
  // value, by host calls and SysEx alike, costs one piece of work.
  bool collected = true;
  const bool lost = Events.Drain(
      [&](const TQueuedEvent& ev) {
        if (ev.Work) {
          // The audio thread's own work, kept in its place among its messages.
          if (collected) {
            RunCollectedWork();
            collected = false;
          }
          RunUpdate(*ev.Work);
          return;
        }
        if (ev.SysEx) {
          ApplySysEx(ev.SysEx->Bytes, ev.SysEx->KeptSize());
          collected = true;
          return;
        }
        if (collected) {
          RunCollectedWork();
          collected = false;
        }
        uint8_t m[4];
        UnpackMidi(ev.Midi, m);
        if (late || (audioSide && ev.Offset <= 0))
          Multi->ProcessEvent(m);
        else
          KeepBlockEvent(ev.Offset, m);
      },
      wait);
  if (collected) RunCollectedWork();
  if (lost) {
    // A note-off may have been among the lost messages.
    FlushBlockEvents();
    Multi->ReleaseAll();
  }
}

bool XSynthesizer::RunNow(const TDeferredUpdate* update) {
  // No block is due: the work runs on this thread, holding the writer mutex and the audio side
  // (a render that starts meanwhile waits for this one piece of work; none is refused). What was
  // asked for before it runs first.
  if (!Lock.BeginWriterOnly(false)) return false;
  // A resume waits for the writer mutex, and a render marks the instance resumed before it takes
  // the audio side: with the writer mutex held, this is the last such piece a render can meet.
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
  RunDeferredWork();
  if (update) RunUpdate(*update);
  Lock.LeaveAudio(entry);
  Lock.EndWriterOnly();
  return true;
}

bool XSynthesizer::RunOnAudioSide(const TDeferredUpdate& update) {
  // No block is under way on this thread, and it is the one that renders them: it takes the
  // audio side (only trying) and runs the work at once, after what was waiting. Older waiting work
  // for the same value that a producer held back at this moment runs later and derives the same
  // fields again from the stored values (a value's work reads the patch, the voice count its
  // newest request), so it never undoes this.
  const TFloatEnvGuard fp;
  const InstanceLock::AudioEntry entry = EnterAudio(false);
  if (entry != InstanceLock::AudioEntry::Entered) return false;
  RunUpdate(update);
  Lock.LeaveAudio(entry);
  return true;
}

bool XSynthesizer::RunGuarded(const TDeferredUpdate& update) {
  if (Lock.HoldsAudio() || Lock.HoldsUpdate()) {
    // This thread may touch the voices. While it applies SysEx messages the work is merged
    // into the queue that runs after them (where the queue is busy at that moment, it runs now).
    if (Collecting != this || !Work.TryPush(update)) RunUpdate(update);
    return true;
  }
  bool kept;
  if (Lock.OnAudioSide()) {
    // The audio thread never waits: at once, or into the event queue's lock-free inbox (in its
    // place among this thread's messages) while another thread holds the audio side (a writer's
    // change, work run while suspended).
    if (RunOnAudioSide(update)) return true;
    kept = Events.PushWorkFromAudio(update);
  } else {
    if (!Lock.BlockDue() && RunNow(&update)) return true;
    kept = Work.Push(update);
  }
  if (kept) return true;
  (update.Action ? ActionOverflow : UpdateOverflow).fetch_add(1);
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
