// MultiUnit: the MIDI part of one synthesizer instance. It owns the patch, filters the host's
// MIDI messages by the receive channel and turns them into voice starts and releases (voice
// choice, ages, the one-note memory of mono legato, the de-click start modes), controller values,
// pitch bend, channel pressure and the two silencing controllers. Each voice remembers the
// channel its note was started on: a note ends with its note-off on that channel, also after the
// receive channel changed while it sounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/DspUnit.h"
#include "plugin/UpdateQueue.h"

namespace grumlet::plugin {

using namespace grumlet::engine;

class XMulti;
class XEditorBridge;

// status, data 1, data 2, spare: the four MIDI bytes of a host MIDI event.
using TMidiData = uint8_t[4];
using PMidiData = const uint8_t*;

// A controller handler: the part, the controller's raw data byte, the controller number.
using TControlProc = void (*)(XMulti& multi, int value, int controller);

// The two controllers that silence every voice at once (all sound off, all notes off).
constexpr int AllSoundOffController = 120;
constexpr int AllNotesOffController = 123;
constexpr uint32_t NoStackedNote = 255;

class XMulti {
 public:
  // Makes the patch with its defaults; the patch has no voices (MaxVoice -1) until the owner
  // allocates them. `synthesizer` is the owner, kept only as a back reference.
  explicit XMulti(void* synthesizer);
  ~XMulti();
  XMulti(const XMulti&) = delete;
  XMulti& operator=(const XMulti&) = delete;

  // One host MIDI message. Messages for other channels, of ignored kinds, with data bytes
  // above 127, or arriving while the patch has no voices change nothing; but a note-off on another
  // channel ends the notes that were started on that channel before the receive channel changed.
  void ProcessEvent(const uint8_t midiData[4]);

  // The message handlers (status nibble 8, 9, 11, 13, 14). A note-on or note-off belongs to the
  // channel of its status byte, whatever the receive channel is.
  void NoteOff(PMidiData data);
  void NoteOn(PMidiData data);
  void ControlChange(PMidiData data);
  void Aftertouch(PMidiData data);
  void PitchBend(PMidiData data);

  // Starts the patch's audition note, if it has one, whatever the receive channel.
  void PlayNote();
  // Releases every held note, as its note-off would (used when note-offs may have been lost).
  void ReleaseAll();

  // A SysEx parameter message (SysExUnit.cpp): the bytes of the dump, from its $F0 on. A message
  // that is too short, not ours, for another channel, names no parameter or carries no value
  // block of a known type changes nothing; a valid one sets the parameter through `editor`.
  void SystemExclusive(XEditorBridge* editor, const uint8_t* dump, int32_t size);
  // What a message would set, as the waiting list compares it: Key -1 for a message that names
  // nothing (it would change nothing whenever it is applied).
  static TSysExKind SysExKindOf(const XEditorBridge* editor, const uint8_t* dump, int32_t size);

  XPatch& Patch() { return *MultiPatch; }
  const XPatch& Patch() const { return *MultiPatch; }

  TControlProc ControlTable[128];
  // The patch changed since it was loaded or saved. Set by the editor, read and cleared by the
  // host's chunk request, possibly on other threads.
  std::atomic<bool> Modified{false};
  // The patch's file name was made up by the program (the default patch beside the plug-in, the
  // "Init.qb" of Init, an automatic file), not chosen by the user: the host's chunk request never
  // writes to it, except to the automatic file that this instance made itself.
  std::atomic<bool> MadeUpName{false};
  uint8_t MultiChannel = 0;
  std::unique_ptr<XPatch> MultiPatch;
  int32_t MultiVoiceAge = 0;
  void* Synthesizer = nullptr;

 private:
  void ReleaseNote(int note, int releaseVelocity, uint8_t channel);
  void StoreControl(int index, float raw);
  int LastVoice() const;

  // For each voice record, the channel its note was started on and that of its remembered note
  // (mono legato), each valid while the note is. Written and read only with the voice records.
  uint8_t VoiceChannel[MaxVoices] = {};
  uint8_t StackedChannel[MaxVoices] = {};
};

// Whether a note start on a voice in `state` (lane 3 of EnvStage before the start) is de-clicked
// under the patch's Declicker mode: 0 Off, 1 Voice-On/Release, 2 Voice-On Only,
// 3 Voice-Release Only, 4 and above Always.
bool DeclickStart(uint32_t declicker, uint32_t state);

// Controller handlers.
void NoControl(XMulti& multi, int value, int controller);
void AllNotesOff(XMulti& multi, int value, int controller);
// The volume controller's value becomes 1.0, whatever its mapping.
void ResetVolume(XMulti& multi);

}  // namespace grumlet::plugin
