// A voice set up by hand for oscillator, filter and voice tests and the engine benchmark: the
// engine-wide record, a patch with the values the voice modules read, and one or more voices.
// Kept free of the test framework so the benchmark can use it too.
#pragma once

#include <bit>
#include <cmath>
#include <memory>

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

using namespace grumlet::engine;

struct VoiceFixture {
  XSynthWork sw{};
  TDownsampler ds{};
  XPatch patch;
  XPatchWork voices[MaxVoices]{};
  float one = 1.0f;   // amplitude source of every voice
  float none = 0.0f;  // source of every modulation slot

  static std::unique_ptr<VoiceFixture> Make(float rate = 44100.0f, int oversample = 0) {
    auto f = std::make_unique<VoiceFixture>();
    f->Setup(rate, oversample);
    return f;
  }

  // A lane mask kept in a QSingle field (all bits set or clear).
  static void FillMask(QSingle& q, bool on) {
    const float m = std::bit_cast<float>(on ? LaneTrue : 0u);
    q = {{m, m, m, m}};
  }

  XPatchWork& voice(int v = 0) { return voices[v]; }

  void Setup(float rate, int oversample) {
    BuildStartupTables();
    InitSynthWork(sw, ds, rate);
    sw.Downsampler2 = &ds;
    sw.MultiPatch = &patch;
    sw.Noiseed = {{0x12345678u, 0x9ABCDEF1u, 0x0F1E2D3Cu, 0x4B5A6978u}};
    patch.SynthWork = &sw;
    patch.MaxVoice = 0;
    sw.ActiveVoices = 1;
    XPatch& p = patch;

    // One plain saw per oscillator, keyboard pitch, level 1.
    Fill(p.SubOscFixedOsc, LaneTrue);
    Fill(p.SubOscFixedRange, LaneTrue);
    Fill(p.SubOscStartPhase, 0u);
    Fill(p.SubOscTracking, 1.0f);
    Fill(p.SubOscCenter, 69.0f);
    Fill(p.SubOscBasePitch, PitchTable[69]);
    Fill(p.SubOscLevel, 1.0f);
    Fill(p.SubOscMix, 0.0f);
    Fill(p.SubOscPW, 1.0f);
    Fill(p.SubOscSawSigma1, 1.0f);
    SetPartials(1);

    // Filters: post-feed without resonance, so the ladder is linear; bypass weights.
    Fill(p.FilterCutoff, 1000.0f);
    Fill(p.FilterCenter, 60.0f);
    Fill(p.FilterGain, 1.0f);
    Fill(p.FilterFeedback, 1.2f);
    Fill(p.FilterPole0, 1.0f);
    Fill(p.FilterLevel, 1.0f);
    Fill(p.FilterFixedRange, LaneTrue);
    Fill(p.FilterPostFeed, LaneTrue);
    Fill(p.FilterFeedbackTable, TanhTableRef);
    Fill(p.FilterFeedbackSize, TanhTableTop);
    Fill(p.FilterFeedbackGain, TanhStepsPerUnit);

    SetRates(rate, oversample);
    p.ControlRate = 7;
    p.FXControlRate = 255;
    p.VolumeModAmount = 1.0f;
    p.Volume = 1.0f;
    p.ControlValue[7] = 1.0f;
    p.PlayNote = -1;

    GroupVoiceSlots(voices, MaxVoices);
    for (int v = 0; v < MaxVoices; ++v) {
      XPatchWork& w = voices[v];
      w.Patch = &p;
      w.VolumeSourcePtr = &one;
      // Every slot of both matrices reads 0 and writes into the voice's sink.
      for (int k = 0; k < ModSlots; ++k) {
        w.ModSourcePtr[k] = w.MidiModSourcePtr[k] = &none;
        w.ModDestPtr[k] = w.MidiModDestPtr[k] = &w.Void;
      }
      w.EnvStage = {{0, 0, 0, StageFree}};
      w.StackedNote = 255;
      p.PatchWorks[v] = &w;
    }
  }

  // Rendered rate = rate x 2^oversample.
  void SetRates(float rate, int oversample) {
    XPatch& p = patch;
    const float audio = rate * float(1 << oversample);
    p.Oversample = uint32_t(oversample);
    Fill(p.AudioSampleRate, audio);
    Fill(p.AudioDelta1, 1.0f / audio);
    Fill(p.FilterDelta4, 4.0f / audio);
    Fill(p.AudioSampleScale, 44100.0f / audio);
    Fill(p.ControlDelta1, 8.0f / rate);
    Fill(p.ControlDeltaMod, 8000.0f / rate);
    Fill(sw.RealSampleRate, rate);
  }

  // n partials in every oscillator, detune row 0.
  void SetPartials(int n) {
    XPatch& p = patch;
    p.SubOscSuperSaws = {{n, n, n, n}};
    p.SubOscMaxSuperSaws = 16 * n;
    for (int k = 0; k < MaxPartials; ++k) {
      FillMask(p.SubOscPartial[k], k < n);
      Fill(p.SubOscSuperDetune[k], SuperDetuneTable[0][k]);
    }
  }

  void SetPoles(float p0, float p1, float p2, float p3, float p4) {
    Fill(patch.FilterPole0, p0);
    Fill(patch.FilterPole1, p1);
    Fill(patch.FilterPole2, p2);
    Fill(patch.FilterPole3, p3);
    Fill(patch.FilterPole4, p4);
  }
};
