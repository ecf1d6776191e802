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
  if (offset <= 0) ++BlockEventsAtStart;
}

void XSynthesizer::PlayKeptAtStart() {
  if (BlockEventsAtStart == 0) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < BlockEventCount; ++i) {
    const TBlockEvent ev = BlockEvents[i];
    if (ev.Offset > 0) {
      BlockEvents[kept++] = ev;
      continue;
    }
    uint8_t m[4];
    UnpackMidi(ev.Midi, m);
    Multi->ProcessEvent(m);
  }
  BlockEventCount = kept;
  BlockEventsAtStart = 0;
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
  BlockEventCount = BlockEventsAtStart = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t m[4];
    UnpackMidi(BlockEvents[uint32_t(BlockEventOrder[i])].Midi, m);
    Multi->ProcessEvent(m);
  }
}

// ---------------------------------------------------------------------------------------------
// The queue

void XSynthesizer::QueueSysEx(const uint8_t* dump, int32_t size) {
  // A message that names no parameter is ignored whenever it is applied: it is not kept.
  const TSysExKind kind = Multi ? Multi->SysExKindOf(Bridge, dump, size) : TSysExKind{};
  if (kind.Key >= 0) Events.PushSysEx(dump, size, kind);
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
  // On the audio thread, or from inside this instance's own audio call (a host that sends events
  // from its time-information callback), the events are taken at once, after what waited, when
  // the audio side is free (it is only tried) and what waited was all taken. Otherwise (another
  // thread, another thread holding the audio side, the instance muted, or a drain that stopped at
  // a busy lock) they go into the queue in their order, behind what waits there, without taking
  // the audio side, and the next block applies them as the audio thread would have. No road
  // waits for another thread.
  // While no block is due (the host has not resumed the instance, or suspended it) any thread
  // takes them at once, as it runs guarded work, holding the writer mutex as well (both only
  // tried).
  InstanceLock::AudioEntry entry = InstanceLock::AudioEntry::Refused;
  bool writer = false;
  if (audio || Lock.HoldsAudio()) {
    entry = EnterAudio(false);
  } else if (!Lock.BlockDue() && Lock.BeginWriterOnly(false)) {
    writer = true;
    if (!Lock.BlockDue()) entry = EnterAudio(false);
  }
  const bool entered = entry != InstanceLock::AudioEntry::Refused && !DrainStopped;
  // The list is declared with two entries; hosts allocate as many as they send.
  VstEvent* const* list = events->events;
  // Guarded work asked for by this list's SysEx messages is merged and runs once, before the
  // next message that plays and at the end of the list.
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
      } else if (!Lock.Failed.load()) {
        QueueSysEx(x->sysexDump, x->dumpBytes);
      }
      continue;
    }
    // Every other kind but MIDI is not played.
    if (!e || e->type != EventType::Midi) continue;
    const uint8_t* midi = reinterpret_cast<const VstMidiEvent*>(e)->midiData;
    if (entered) {
      RunCollectedWork();
      // An event at the block's first sample acts now: nothing renders before it. Later ones
      // wait for their sample.
      if (e->deltaFrames <= 0) {
        Multi->ProcessEvent(midi);
      } else {
        KeepBlockEvent(e->deltaFrames, midi);
      }
    } else if (!Lock.Failed.load()) {
      // A lost message other than a note-on marks the queue overflowed (the next drain releases
      // every held note); a lost note-on only does not sound.
      Events.PushMidi(midi, e->deltaFrames);
    }
  }
  if (entered) RunCollectedWork();
  Lock.LeaveAudio(entry);
  if (writer) Lock.EndWriterOnly();
  return 1;
}

}  // namespace grumlet::plugin
