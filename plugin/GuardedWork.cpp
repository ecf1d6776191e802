// GuardedWork: guarded editor work reached from host parameter calls and SysEx messages, and the
// SysEx messages kept while the instance was muted. Work that would have to wait for the lock (or
// that the host's audio thread asks for between blocks) is kept in fixed-size queues and runs at
// the start of the next block, or at the next call that is not real-time.
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

void XSynthesizer::RunUpdate(const TDeferredUpdate& update) noexcept {
  try {
    if (update.Proc) update.Proc(update.Target, update.Arg);
  } catch (...) {
    // Guarded work derives engine fields from values already stored; a failure leaves the
    // previous derived values, which the engine plays.
  }
}

void XSynthesizer::RunDeferredWork() noexcept {
  // At most one queue's worth each: setters that keep adding while this runs cannot hold the
  // block (or the writer) here for ever; what they add later waits for the next call.
  TDeferredUpdate u;
  for (uint32_t k = 0; k < TUpdateQueue::Capacity && Updates.Pop([&u](const TDeferredUpdate& e) { u = e; });
       ++k)
    RunUpdate(u);
  if (SysExQueue.Empty() || !Multi) return;
  XEditorBridge* editor = Bridge;
  auto apply = [&](const TKeptSysEx& m) {
    const int32_t n = m.Size < TKeptSysEx::Kept ? m.Size : TKeptSysEx::Kept;
    try {
      Multi->SystemExclusive(editor, m.Bytes, n);
    } catch (...) {
    }
  };
  for (uint32_t k = 0; k < TSysExQueue::Capacity && SysExQueue.Pop(apply); ++k) {
  }
}

bool XSynthesizer::RunGuarded(const TDeferredUpdate& update) {
  // Holding this instance's audio side, no writer is inside the lock: the work runs at once.
  if (Lock.HoldsAudio()) {
    RunUpdate(update);
    return true;
  }
  // The host's audio thread between blocks, and any thread while another writer holds the lock,
  // leave the work to the next block start instead of waiting.
  if (!Lock.OnAudioThread() && !InstanceLock::InAudioCall() && Lock.TryBegin()) {
    RunDeferredWork();  // what was kept before goes first
    RunUpdate(update);
    EndProcessUpdate();
    return true;
  }
  if (Updates.Push([&update](TDeferredUpdate& e) { e = update; })) return true;
  UpdateOverflow.fetch_add(1);
  return false;
}

void XSynthesizer::RunPendingUpdates() {
  if (!HasPendingUpdates() || InstanceLock::InAudioCall()) return;
  if (!Lock.TryBegin()) return;
  TMxcsrGuard mxcsr;
  RunDeferredWork();
  EndProcessUpdate();
}

}  // namespace grumlet::plugin
