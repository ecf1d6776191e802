// RenderUnit: the per-sample render loop of a block and the 2:1 half-band decimator.
#pragma once
#include "engine/DspUnit.h"

namespace grumlet::engine {

// 2:1 decimator: takes two sub-samples (l1, r1), (l2, r2) and returns one (left, right) pair in
// lanes 0 and 1.
V4 Downsample2(TDownsampler& d, float l1, float r1, float l2, float r2);

// Renders frames output samples of the patch sw.MultiPatch into left and right: one host block
// (BeginRenderBlock, then RenderFrames). tempoBpm is the host tempo; midiInterval the period of
// the MIDI-rate step in samples. The caller has loaded the render MXCSR and holds the audio side
// of the lock.
void RenderBlock(XSynthWork& sw, float* left, float* right, int32_t frames, float tempoBpm,
                 int32_t midiInterval);

// What happens once per host block, before its first sample: the tempo is taken over and the
// persistent states are checked.
void BeginRenderBlock(XSynthWork& sw, float tempoBpm);
// Renders the next frames output samples. A block split into several calls (at the samples where
// events take effect) gives the same output as one call: every counter of the render (noise,
// MIDI-rate step, effect and voice control steps) runs on across the calls.
void RenderFrames(XSynthWork& sw, float* left, float* right, int32_t frames, int32_t midiInterval);

// Tempo in bars per second from beats per minute, raised to 1 beat per minute (NaN too).
float TempoBarsPerSecond(float bpm);

// Resets the output DC blockers, decimator states and the sounding voices' LFO, envelope,
// modulation, oscillator and filter states that are no longer finite.
void ResetNonFiniteStates(XSynthWork& sw);

}  // namespace grumlet::engine
