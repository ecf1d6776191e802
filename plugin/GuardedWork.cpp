// GuardedWork: guarded editor work reached from host parameter calls and SysEx messages, and the
// SysEx messages kept while the instance was muted. Work that would have to wait for the lock (or
// that the host's audio thread asks for between blocks) is kept in fixed-size queues and runs at
// the start of the next block, or at the next call that is not real-time.
#include <thread>

#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

bool XSynthesizer::TryBeginProcessUpdate() {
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
  TDeferredUpdate u;
  while (Updates.Pop([&u](const TDeferredUpdate& e) { u = e; })) RunUpdate(u);
  if (SysExQueue.Empty() || !Multi) return;
  XEditorBridge* editor = Bridge;
  while (SysExQueue.Pop([&](const TKeptSysEx& m) {
    const int32_t n = m.Size < TKeptSysEx::Kept ? m.Size : TKeptSysEx::Kept;
    try {
      Multi->SystemExclusive(editor, m.Bytes, n);
    } catch (...) {
    }
  })) {
  }
}

void XSynthesizer::RunGuarded(const TDeferredUpdate& update) {
  // Holding this instance's audio side, no writer is inside the lock: the work runs at once.
  if (HoldsAudio()) {
    RunUpdate(update);
    return;
  }
  // The host's audio thread between blocks, and any thread while another writer holds the lock,
  // leave the work to the next block start instead of waiting.
  if (!OnAudioThread() && !InAudioCall() && TryBeginProcessUpdate()) {
    RunDeferredWork();  // what was kept before goes first
    RunUpdate(update);
    EndProcessUpdate();
    return;
  }
  if (!Updates.Push([&update](TDeferredUpdate& e) { e = update; })) UpdateOverflow.fetch_add(1);
}

void XSynthesizer::RunPendingUpdates() {
  if (!HasPendingUpdates() || InAudioCall()) return;
  if (!TryBeginProcessUpdate()) return;
  TMxcsrGuard mxcsr;
  RunDeferredWork();
  EndProcessUpdate();
}
