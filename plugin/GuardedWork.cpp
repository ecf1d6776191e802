// GuardedWork: guarded editor work reached from host parameter calls and SysEx messages, and the
// SysEx messages kept while the instance was muted. Work that would have to wait for the lock (or
// that the host's audio thread asks for between blocks) is kept in fixed-size queues and runs at
// the start of the next block, or at the next call that is not real-time.
#include <thread>

#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

bool XSynthesizer::TryBeginProcessUpdate() {
  // A writer that waits goes first: setters that keep taking the free lock would shut it out.
  if (WritersWaiting.load() > 0 && WriterOwner.load() != std::this_thread::get_id()) return false;
  if (!BeginWriterOnly(false)) return false;
  Mute.fetch_add(1);
  // Only a block under way on another thread is waited for (never on the audio thread: the
  // callers leave that case to the queue).
  while (Processing.load()) std::this_thread::yield();
  return true;
}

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
  if (HoldsAudio()) {
    RunUpdate(update);
    return true;
  }
  // The host's audio thread between blocks, and any thread while another writer holds the lock,
  // leave the work to the next block start instead of waiting.
  if (!OnAudioThread() && !InAudioCall() && TryBeginProcessUpdate()) {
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
  if (!HasPendingUpdates() || InAudioCall()) return;
  if (!TryBeginProcessUpdate()) return;
  TMxcsrGuard mxcsr;
  RunDeferredWork();
  EndProcessUpdate();
}
