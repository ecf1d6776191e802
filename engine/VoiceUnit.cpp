// VoiceUnit: voice start, release and the per-sample voice render.
#include "engine/VoiceUnit.h"

#include "engine/DspTables.h"
#include "engine/EnvUnit.h"
#include "engine/FilterUnit.h"
#include "engine/LfoUnit.h"
#include "engine/ModMatrixUnit.h"
#include "engine/SubOscUnit.h"

namespace grumlet::engine {

namespace {

inline int Clamp127(int x) { return x < 0 ? 0 : (x > 127 ? 127 : x); }

inline bool Ready(const XPatchWork* voice) { return voice && voice->Patch && voice->Patch->SynthWork; }

// Key values of a note start: bookkeeping, note, follow and velocity values, and the counter
// that makes the first rendered sample run the control tick.
void StartKey(XPatchWork& w, int note, int velocity) {
  const XPatch& p = *w.Patch;
  w.VoiceNote = (w.VoiceNote & ~0xFFu) | uint32_t(note);
  w.VoiceVelocity = (w.VoiceVelocity & ~0xFFu) | uint32_t(velocity);
  const float n = float(note);
  Store(w.Note, Splat(n));
  w.KeyFollow = n * KeyFollowScale;
  w.KeyTrack = (n * KeyFollowScale - 0.5f) * 2.0f;
  w.PitchFollow = PitchTable[note] * PitchFollowScale;
  w.Velocity = float(velocity) * VelocityScale;
  Store(w.FilterVelocityMod, Mul(Load(p.FilterVelocity), Splat(w.Velocity)));
  w.VelocityVolume = w.Velocity * p.VolumeVelocity;
  w.ControlCounter = 0;
}

// The one note start: the declicking start differs only in how the envelopes and filters
// take over from the sound still playing.
void StartVoice(XPatchWork* voice, int note, int velocity, bool declick) {
  if (!Ready(voice)) return;
  XPatchWork& w = *voice;
  StartKey(w, Clamp127(note), Clamp127(velocity));
  SubOscPitch(w);
  FilterKeyTrack(w);
  ModMatrixStart(w);
  if (declick)
    EnvStartDeclick(w);
  else
    EnvStart(w);
  LfoStart(w);
  SubOscStart(w);
  if (declick)
    FilterStartDeclick(w);
  else
    FilterStart(w);
}

}  // namespace

void VoiceNoteOn(XPatchWork* voice, int note, int velocity) { StartVoice(voice, note, velocity, false); }

void VoiceNoteOnDeclick(XPatchWork* voice, int note, int velocity) {
  StartVoice(voice, note, velocity, true);
}

void VoiceNoteOff(XPatchWork* voice, int releaseVelocity) {
  if (!Ready(voice)) return;
  voice->ReleaseVel = float(Clamp127(releaseVelocity)) * VelocityScale;
  EnvRelease(*voice);
}

namespace {

// Amplitude of the voice's filter output: the amplitude source, volume, velocity and
// controller 7.
inline V4 VoiceGain(const XPatchWork& w, V4 lr) {
  const XPatch& p = *w.Patch;
  const float source = w.VolumeSourcePtr ? *w.VolumeSourcePtr : 0.0f;
  const float gain = (source * p.VolumeModAmount) *
                     (((p.Volume + w.VolumeMod) + w.VelocityVolume) * p.ControlValue[VolumeControl]);
  // A damaged gain or amplitude source gives silence or the bound, never NaN or Inf.
  const V4 limit = Splat(VoiceOutputLimit);
  return Max(Min(ZeroNaN(Mul(lr, Splat(gain))), limit), Neg(limit));
}

}  // namespace

V4 VoiceProcess(XPatchWork& w) {
  SubOscProcess(w);
  return VoiceGain(w, FilterProcess(w));
}

V4 VoicesProcess(XPatchWork* const* voices, int count, V4 sum, const TOscPlan* plan) {
  if (plan) {
    SubOscProcessPlanned(*plan);
  } else if (count == 1) {
    SubOscProcess(*voices[0]);
    return Add(sum, VoiceGain(*voices[0], FilterProcess(*voices[0])));
  } else {
    SubOscProcessVoices(voices, count);
  }
  int j = 0;
  for (; j + 7 < count; j += 8) {
    V4 y[8];
    FilterProcess8(voices + j, y);
    for (int n = 0; n < 8; ++n) sum = Add(sum, VoiceGain(*voices[j + n], y[n]));
  }
  for (; j + 3 < count; j += 4) {
    V4 y[4];
    FilterProcess4(voices + j, y);
    for (int n = 0; n < 4; ++n) sum = Add(sum, VoiceGain(*voices[j + n], y[n]));
  }
  for (; j + 1 < count; j += 2) {
    V4 a, b;
    FilterProcess2(*voices[j], *voices[j + 1], a, b);
    sum = Add(sum, VoiceGain(*voices[j], a));
    sum = Add(sum, VoiceGain(*voices[j + 1], b));
  }
  if (j < count) sum = Add(sum, VoiceGain(*voices[j], FilterProcess(*voices[j])));
  return sum;
}

void VoiceResetNonFinite(XPatchWork& w) {
  SubOscResetNonFinite(w);
  FilterResetNonFinite(w);
}

}  // namespace grumlet::engine
