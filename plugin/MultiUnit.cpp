// MultiUnit: the MIDI part (voice choice, mono legato memory, de-click modes, controllers).
#include "plugin/MultiUnit.h"

#include <algorithm>

#include "engine/VoiceUnit.h"
#include "engine/DelayUnit.h"
#include "patch/PatchUnit.h"

namespace grumlet::plugin {

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

// Voice state: lane 3 of EnvStage (below 64 held, 64..79 releasing, 80 and above free).
inline uint32_t State(const XPatchWork& w) { return w.EnvStage[3]; }
inline bool Held(const XPatchWork& w) { return State(w) < StageRelease; }

// min(max(x, lo), hi) with the instruction's operand order: a NaN value becomes the lower bound,
// and a lower bound above the upper one yields the upper one.
inline float ClampControl(float x, float lo, float hi) { return MinS(MaxS(x, lo), hi); }

}  // namespace

bool DeclickStart(uint32_t declicker, uint32_t state) {
  switch (declicker) {
    case 0:
      return false;  // Off
    case 1:
      return state < StageFree;  // Voice-On/Release
    case 2:
      return state < StageRelease;  // Voice-On Only
    case 3:
      return state >= StageRelease && state < StageFree;  // Voice-Release Only
    default:
      return true;  // Always
  }
}

void NoControl(XMulti&, int, int) {}

void AllNotesOff(XMulti& multi, int, int) {
  XPatch& p = multi.Patch();
  for (int v = std::min(p.MaxVoice, MaxVoices - 1); v >= 0; --v) {
    if (XPatchWork* w = p.PatchWorks[v]) w->EnvStage[3] = StageFree;
  }
  ResetVolume(multi);
}

void ResetVolume(XMulti& multi) { multi.Patch().ControlValue[VolumeControl] = 1.0f; }

XMulti::XMulti(void* synthesizer) : MultiPatch(std::make_unique<XPatch>()), Synthesizer(synthesizer) {
  MultiPatch->MaxVoice = -1;
  InitPatch(MultiPatch.get(), true);
  PreparePatch(MultiPatch.get());
  std::fill(std::begin(ControlTable), std::end(ControlTable), &NoControl);
  ControlTable[AllSoundOffController] = &AllNotesOff;
  ControlTable[AllNotesOffController] = &AllNotesOff;
}

XMulti::~XMulti() {
  if (MultiPatch) {
    // The patch owns its delay object.
    MultiPatch->FX1Ptr = nullptr;
    std::unique_ptr<XDelay> delay(MultiPatch->Delay);
    MultiPatch->Delay = nullptr;
  }
}

int XMulti::LastVoice() const {
  // Every writer keeps MaxVoice at most 15; the bound here keeps a stray value from indexing
  // past the sixteen voice records.
  return std::min(MultiPatch->MaxVoice, MaxVoices - 1);
}

void XMulti::ProcessEvent(const uint8_t midiData[4]) {
  if (MultiPatch->MaxVoice < 0) return;
  const uint8_t status = midiData[0];
  // SysEx arrives as its own event kind on this interface; a status of $F0 inside a short
  // message carries nothing we could read.
  if (status == 0xF0) return;
  // The channel is set by host calls on other threads (one atomic byte).
  const bool otherChannel =
      status < 0xF0 && (status & 0x0F) != __atomic_load_n(&MultiChannel, __ATOMIC_RELAXED);
  switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xB:
    case 0xD:
    case 0xE:
      // Data bytes have bit 7 clear; a message with one set is malformed, and a note above 127
      // would index past the note tables in the voice start.
      if ((midiData[1] | midiData[2]) & 0x80) return;
      break;
    default:
      return;  // running-status data, poly pressure, program change, system messages
  }
  if (otherChannel) {
    // Of another channel only a note-off is heard: it ends what was started on that channel
    // before the receive channel changed (on a channel never received it finds nothing).
    if ((status >> 4) == 0x8 || ((status >> 4) == 0x9 && midiData[2] == 0))
      ReleaseNote(midiData[1], (status >> 4) == 0x8 ? midiData[2] : 0, status & 0x0F);
    return;
  }
  switch (status >> 4) {
    case 0x8:
      NoteOff(midiData);
      break;
    case 0x9:
      NoteOn(midiData);
      break;
    case 0xB:
      ControlChange(midiData);
      break;
    case 0xD:
      Aftertouch(midiData);
      break;
    case 0xE:
      PitchBend(midiData);
      break;
  }
}

void XMulti::NoteOn(PMidiData data) {
  const int note = data[1];
  const int velocity = data[2];
  const uint8_t channel = data[0] & 0x0F;
  if (velocity == 0) {
    ReleaseNote(note, 0, channel);
    return;
  }
  XPatch& p = *MultiPatch;
  const int last = LastVoice();
  if (last < 0 || note > 127 || velocity > 127) return;
  auto voice = [&](int v) -> XPatchWork& { return *p.PatchWorks[v]; };
  // Smallest age among the voices that pass `pick`; equal ages keep the lowest index.
  auto oldest = [&](auto pick) {
    int found = -1;
    for (int v = 0; v <= last; ++v) {
      if (pick(voice(v)) && (found < 0 || voice(v).VoiceAge < voice(found).VoiceAge)) found = v;
    }
    return found;
  };

  // The voice: the first free one, else the oldest released one, else the oldest on the same
  // note, else the oldest of all. `taken` marks a voice that is taken from another note (the
  // oldest released one or the oldest of all): its stacked note is reset or, in mono, kept.
  int v = -1;
  bool taken = false;
  for (int i = 0; i <= last; ++i) {
    if (State(voice(i)) >= StageFree) {
      v = i;
      break;
    }
  }
  if (v >= 0) {
    voice(v).LegatoMask = 0;
    voice(v).StackedNote = NoStackedNote;
  } else {
    v = oldest([](const XPatchWork& w) { return State(w) >= StageRelease; });
    if (v >= 0) {
      taken = true;
    } else {
      v = oldest([&](const XPatchWork& w) { return w.VoiceNote == uint32_t(note); });
      if (v >= 0) {
        voice(v).StackedNote = NoStackedNote;
        voice(v).LegatoMask = 0;
      } else {
        v = oldest([](const XPatchWork&) { return true; });
        taken = true;
      }
    }
  }

  XPatchWork& w = voice(v);
  const uint32_t before = State(w);
  if (taken) {
    if (p.MaxVoice != 0) {
      w.StackedNote = NoStackedNote;
    } else if (w.StackedNote == NoStackedNote && before < StageRelease) {
      // Mono: remember the note that was held, to return to it when the new one ends.
      w.StackedNote = w.VoiceNote;
      w.StackedVelocity = w.VoiceVelocity;
      StackedChannel[v] = VoiceChannel[v];
    }
    w.LegatoMask = (p.MaxVoice == 0 && w.StackedNote != NoStackedNote) ? LaneTrue : 0;
  }
  w.VoiceAge = MultiVoiceAge;
  VoiceChannel[v] = channel;

  const bool declick = DeclickStart(p.Declicker, before);
  if (declick) {
    VoiceNoteOnDeclick(&w, note, velocity);
  } else {
    VoiceNoteOn(&w, note, velocity);
  }
  // The counter wraps as a 32-bit integer does.
  MultiVoiceAge = int32_t(uint32_t(MultiVoiceAge) + 1u);
}

void XMulti::NoteOff(PMidiData data) { ReleaseNote(data[1], data[2], data[0] & 0x0F); }

void XMulti::ReleaseNote(int note, int releaseVelocity, uint8_t channel) {
  XPatch& p = *MultiPatch;
  const int last = LastVoice();
  for (int v = 0; v <= last; ++v) {
    XPatchWork& w = *p.PatchWorks[v];
    if (!Held(w)) continue;
    if (w.VoiceNote == uint32_t(note) && VoiceChannel[v] == channel) {
      // A remembered note equal to the voice's own, on its channel, marks a plain release.
      if (w.StackedNote == NoStackedNote ||
          (w.StackedNote == w.VoiceNote && StackedChannel[v] == VoiceChannel[v])) {
        VoiceNoteOff(&w, releaseVelocity);
      } else if (w.StackedNote <= 127) {
        // Back to the remembered note, which belongs to its own channel; the voice keeps its age.
        const int stacked = int(w.StackedNote);
        const int stackedVelocity = int(w.StackedVelocity & 0x7F);
        VoiceChannel[v] = StackedChannel[v];
        if (p.Declicker == 0) {
          VoiceNoteOn(&w, stacked, stackedVelocity);
        } else {
          VoiceNoteOnDeclick(&w, stacked, stackedVelocity);
        }
      } else {
        VoiceNoteOff(&w, releaseVelocity);
      }
      w.StackedNote = NoStackedNote;
    } else if (w.StackedNote == uint32_t(note) && StackedChannel[v] == channel) {
      // The remembered note ended while another sounds: release plainly when that one ends.
      w.StackedNote = w.VoiceNote;
      StackedChannel[v] = VoiceChannel[v];
    }
  }
}

void XMulti::StoreControl(int index, float raw) {
  XPatch& p = *MultiPatch;
  p.ControlValue[index] = ClampControl(raw * p.ControlScale[index] + p.ControlOffset[index],
                                       p.ControlMin[index], p.ControlMax[index]);
}

void XMulti::ControlChange(PMidiData data) {
  const int c = data[1] & 0x7F;
  const int value = data[2];
  StoreControl(c, float(value));
  ControlTable[c](*this, value, c);
}

void XMulti::PitchBend(PMidiData data) { StoreControl(PitchBendControl, float(data[1] | (data[2] << 7))); }

void XMulti::Aftertouch(PMidiData data) { StoreControl(PressureControl, float(data[1])); }

void XMulti::PlayNote() {
  const XPatch& p = *MultiPatch;
  if (p.PlayNote < 0 || p.MaxVoice < 0) return;
  const int note = p.PlayNote & 0xFF;
  if (note > 127) return;  // the patch file does not bound the audition note
  const uint8_t msg[4] = {uint8_t(0x90 + __atomic_load_n(&MultiChannel, __ATOMIC_RELAXED)), uint8_t(note),
                          127, 0};
  NoteOn(msg);
}

void XMulti::ReleaseAll() {
  XPatch& p = *MultiPatch;
  const int last = LastVoice();
  for (int v = 0; v <= last; ++v) {
    XPatchWork& w = *p.PatchWorks[v];
    if (!Held(w)) continue;
    w.StackedNote = NoStackedNote;
    VoiceNoteOff(&w, 0);
  }
}

}  // namespace grumlet::plugin
