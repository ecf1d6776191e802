// SynthMidi: MIDI delivery. The host's event lists, the queue that keeps the MIDI and SysEx
// messages delivered from another thread or while the instance is muted, and the events kept for
// their samples in the next block.
#include <algorithm>

#include "plugin/EditorBridge.h"
#include "plugin/MidiWord.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

using namespace grumlet::vst;

// ---------------------------------------------------------------------------------------------
// Events kept for their samples

void XSynthesizer::KeepBlockEvent(int32_t offset, const uint8_t midi[4]) {
  if (BlockEventCount == BlockEventCapacity) {
    // More events than one block can keep: the earlier ones lose their samples, none is lost.
    FlushBlockEvents();
    Multi->ProcessEvent(midi);
    return;
  }
  BlockEvents[BlockEventCount++] = TBlockEvent{offset, PackMidi(midi)};
}

void XSynthesizer::SortBlockEvents(int32_t frames) {
  const int32_t last = std::max(frames - 1, 0);
  bool sorted = true;
  uint64_t prev = 0;
  for (int32_t i = 0; i < BlockEventCount; ++i) {
    const int32_t at = std::min(std::max(BlockEvents[i].Offset, 0), last);
    const uint64_t key = (uint64_t(uint32_t(at)) << 32) | uint32_t(i);
    BlockEventOrder[i] = key;
    sorted = sorted && key >= prev;
    prev = key;
  }
  // Hosts send events in order; the arrival index in the key keeps equal samples stable.
  if (!sorted) std::sort(BlockEventOrder, BlockEventOrder + BlockEventCount);
}

void XSynthesizer::FlushBlockEvents() {
  SortBlockEvents(1);
  const int32_t n = BlockEventCount;
  BlockEventCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t m[4];
    UnpackMidi(BlockEvents[uint32_t(BlockEventOrder[i])].Midi, m);
    Multi->ProcessEvent(m);
  }
}

// ---------------------------------------------------------------------------------------------
// The queue

void XSynthesizer::QueueMidi(const uint8_t midi[4], int32_t offset, bool audio) {
  // A lost message other than a note-on marks the queue overflowed (the next drain releases every
  // held note); a lost note-on only does not sound.
  if (audio)
    Events.PushMidiFromAudio(midi, offset);
  else
    Events.PushMidi(midi, offset);
}

void XSynthesizer::QueueSysEx(const uint8_t* dump, int32_t size, bool audio) {
  // A message that names no parameter is ignored whenever it is applied: it is not kept.
  const TSysExKind kind = Multi ? Multi->SysExKindOf(Bridge, dump, size) : TSysExKind{};
  if (kind.Key < 0) return;
  const bool kept = audio ? Events.PushSysExFromAudio(dump, size, kind) : Events.PushSysEx(dump, size, kind);
  if (!kept) (kind.Action ? ActionOverflow : SysExOverflow).fetch_add(1);
}

// ---------------------------------------------------------------------------------------------
// Event delivery

int32_t XSynthesizer::processEvents(VstEvents* events) {
  if (!events) return 0;
  // Whether this is the audio thread (rule 4 of the lock), before the call marks itself.
  const bool audio = Lock.OnAudioSide();
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  const int32_t n = events->numEvents;
  // On the audio thread (the thread of the latest block; any thread before the first block), or
  // from inside this instance's own audio call (a host that sends events from its
  // time-information callback), the events are taken at once, after what waited. From any other
  // thread, and while another thread holds the audio side or the instance is muted, they go into
  // the queue in their order without taking the audio side, and the next block applies them as
  // the audio thread would have: such a list never holds the audio thread, and the audio thread
  // never waits for the queue (its road is the queue's lock-free inbox).
  InstanceLock::AudioEntry entry = InstanceLock::AudioEntry::Refused;
  if (Lock.OnAudioThread() || Lock.HoldsAudio()) entry = EnterAudio(false);
  const bool entered = entry != InstanceLock::AudioEntry::Refused;
  // The list is declared with two entries; hosts allocate as many as they send.
  VstEvent* const* list = events->events;
  // Guarded work asked for by this list's SysEx messages is merged and runs once, before the
  // next message that plays and at the end of the list (where the queue is busy with another
  // thread at that moment, it runs at once instead of merging).
  bool collected = false;
  for (int32_t i = 0; i < n; ++i) {
    const VstEvent* e = list[i];
    if (e && e->type == EventType::SysEx) {
      // A host that marks a shorter record as SysEx gets it ignored: its dump fields would lie
      // past the record's end (the size counts what follows the type and size fields).
      if (e->byteSize < int32_t(sizeof(VstMidiSysexEvent) - 8)) continue;
      const auto* x = reinterpret_cast<const VstMidiSysexEvent*>(e);
      if (!x->sysexDump || x->dumpBytes <= 0) continue;
      if (entered) {
        ApplySysEx(x->sysexDump, x->dumpBytes);
        collected = true;
      } else if (!Lock.Failed.load()) {
        QueueSysEx(x->sysexDump, x->dumpBytes, audio);
      }
      continue;
    }
    // Every other kind but MIDI is not played.
    if (!e || e->type != EventType::Midi) continue;
    const uint8_t* midi = reinterpret_cast<const VstMidiEvent*>(e)->midiData;
    if (entered) {
      if (collected) {
        RunCollectedWork();
        collected = false;
      }
      // An event at the block's first sample acts now: nothing renders before it. Later ones
      // wait for their sample.
      if (e->deltaFrames <= 0) {
        Multi->ProcessEvent(midi);
      } else {
        KeepBlockEvent(e->deltaFrames, midi);
      }
    } else if (!Lock.Failed.load()) {
      QueueMidi(midi, e->deltaFrames, audio);
    }
  }
  if (collected) RunCollectedWork();
  Lock.LeaveAudio(entry);
  return 1;
}

}  // namespace grumlet::plugin
