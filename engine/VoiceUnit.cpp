// Placeholder: voices start and release but render silence until the voice module lands.
#include "engine/VoiceUnit.h"

#include "engine/EnvUnit.h"

void VoiceNoteOn(XPatchWork* voice, int note, int velocity) {
  voice->VoiceNote = uint32_t(note & 0xFF);
  voice->VoiceVelocity = uint32_t(velocity & 0xFF);
  voice->ControlCounter = 0;
  EnvStart(*voice);
}
void VoiceNoteOnDeclick(XPatchWork* voice, int note, int velocity) { VoiceNoteOn(voice, note, velocity); }
void VoiceNoteOff(XPatchWork* voice, int) { EnvRelease(*voice); }
V4 VoiceProcess(XPatchWork&) { return Zero(); }
