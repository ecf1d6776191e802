// GuardedWork: the work that touches the voices, asked for by host parameter calls, SysEx
// messages and the editor, and the drain of what waits for the audio side (that work, and the
// MIDI and SysEx messages that could not be applied at once). While a block is due, work waits in
// the event queue, merged with the waiting work of the same value, and runs at the next entry to
// the audio side; the lock's rules are in plugin/InstanceLock.h.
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

void XSynthesizer::RunCollectedWork() noexcept { Batch.RunAll(&RunUpdate); }

bool XSynthesizer::RunDeferredWork() noexcept {
  if (Draining == this) return true;
  TThreadMark drain(Draining, this);
  // The holder of the audio side only tries the queue's lock; a writer under a Begin may wait.
  const bool audioSide = Lock.HoldsAudio();
  // After a refused block (or a drain of the audio side that stopped before the end) the kept and
  // queued events are late and play at once, oldest first. Otherwise a MIDI message at the
  // block's first sample acts now, as such a message of the audio thread's own does, and a later
  // one waits for its sample (after those already kept at the same sample: it arrived later). A
  // writer's drain (a Begin) keeps every MIDI message for the next block, after the change it
  // makes.
  const bool late = BlockEventsStale.exchange(false);
  if (late) FlushBlockEvents();
  // What a writer's drain kept for the first sample plays now, before anything newer.
  if (audioSide) PlayKeptAtStart();
  // Guarded work, taken from the queue or asked for by the SysEx messages, joins the batch
  // (merged) and runs before the next MIDI message that plays and at the end, as it does for a
  // list the audio thread takes at once: a storm of changes to one value between two blocks, by
  // every road, costs one piece of work.
  const TEventQueue::TDrainResult result = Events.Drain(
      [&](const TQueuedEvent& ev) {
        if (ev.Work) {
          Batch.Add(*ev.Work, &RunUpdate);
          return;
        }
        if (ev.SysEx) {
          ApplySysEx(ev.SysEx->Bytes, ev.SysEx->KeptSize());
          return;
        }
        RunCollectedWork();
        uint8_t m[4];
        UnpackMidi(ev.Midi, m);
        if (late || (audioSide && ev.Offset <= 0))
          Multi->ProcessEvent(m);
        else
          KeepBlockEvent(ev.Offset, m);
      },
      !audioSide);
  RunCollectedWork();
  if (result.Lost) {
    // A note-off may have been among the lost messages.
    FlushBlockEvents();
    Multi->ReleaseAll();
  }
  // What is left waited for this drain: at the next one it is late as well.
  if (result.Stopped && late) BlockEventsStale.store(true);
  return !result.Stopped;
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
  // Work that waits behind a drain that stopped keeps its place: this piece waits too.
  const bool drained = RunDeferredWork();
  if (update && drained) RunUpdate(*update);
  Lock.LeaveAudio(entry);
  Lock.EndWriterOnly();
  return drained || !update;
}

bool XSynthesizer::RunGuarded(const TDeferredUpdate& update) {
  if (Lock.HoldsAudio() || Lock.HoldsUpdate()) {
    // This thread may touch the voices. While it applies SysEx messages the work joins the batch
    // that runs after them.
    if (Collecting == this)
      Batch.Add(update, &RunUpdate);
    else
      RunUpdate(update);
    return true;
  }
  // No block is due: at once, where the writer mutex and the audio side are free. Else (whichever
  // thread asks, the audio thread between its blocks included) it waits in the queue, merged, for
  // the next entry to the audio side.
  if (!Lock.BlockDue() && RunNow(&update)) return true;
  return Events.PushWork(update);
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
