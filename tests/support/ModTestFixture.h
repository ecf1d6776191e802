// A hand-built engine for the LFO, envelope and matrix tests: the engine-wide record, one patch
// with the values those modules read (44100 Hz, control period 8 samples) and one voice.
#pragma once

#include <cmath>
#include <memory>

#include "engine/DspTables.h"
#include "engine/DspUnit.h"

using namespace grumlet::engine;

namespace modtest {

constexpr float Rate = 44100.0f;
constexpr float ControlPeriod = 8.0f / Rate;  // seconds per control tick

// Value of the interpolated read of a table given by its element formula, worked out in double:
// t[i] - (t[i] - t[i+1]) x f at position x.
template <class F>
double Interpolated(F table, double x) {
  const double i = std::trunc(x);
  const double f = x - i;
  return table(int(i)) - (table(int(i)) - table(int(i) + 1)) * f;
}

struct Engine {
  XSynthWork sw{};
  TDownsampler ds{};
  XPatch patch;
  XPatchWork voice{};
  float zero = 0.0f;  // source of every unrouted slot

  Engine() {
    BuildStartupTables();
    InitSynthWork(sw, ds, Rate);
    sw.MultiPatch = &patch;
    patch.SynthWork = &sw;
    voice.Patch = &patch;

    XPatch& p = patch;
    p.ControlRate = 7;
    Fill(p.ControlDelta1, ControlPeriod);
    Fill(p.ControlDeltaMod, 1000.0f * ControlPeriod);

    // LFOs: a plain sine at 1 Hz, per-voice phase, full resolution, no random part.
    Fill(p.LfoRate, 1.0f);
    Fill(p.LfoTime, 1.0f);
    Fill(p.LfoLevel, 1.0f);
    Fill(p.LfoMin, -8.0f);
    Fill(p.LfoMax, 8.0f);
    Fill(p.LfoTable, LfoShapeTable[0]);
    Fill(p.LfoQuantize, 8191u);
    Fill(p.VoiceLfo, LaneTrue);

    // Envelopes: the stock shape (attack 1 ms to 1, decay to 1, sustain at 1, release to 0),
    // every curve Linear unless a test says otherwise.
    for (int s = 0; s < EnvStages; ++s) {
      SetStage(s, s == 0 ? 0.001f : 0.0f, s <= 2 ? 1.0f : 0.0f, 0, (s == 2 || s == 5) ? 0 : 1);
    }

    ControlValue(1, 0.0f);
    ControlValue(7, 1.0f);

    // Every slot reads 0.0 into the voice's Void sink.
    for (int s = 0; s < ModSlots; ++s) {
      voice.ModSourcePtr[s] = voice.MidiModSourcePtr[s] = &zero;
      voice.ModDestPtr[s] = voice.MidiModDestPtr[s] = &voice.Void;
    }
  }

  // Stage s of all four envelopes: time, level, curve number, step (plain, not x16).
  void SetStage(int s, float time, float level, int curve, int step) {
    Fill(patch.EnvTime[s], time);
    Fill(patch.EnvRate[s], (s < 5 && time >= 0) ? 1.0f / std::fmax(time, 0.0001f) : 0.0f);
    Fill(patch.EnvLevel[s], level);
    Fill(patch.EnvCurve[s], uint32_t(curve));
    Fill(patch.EnvCurves[s], EnvCurveTable[curve]);
    Fill(patch.EnvStep[s], uint32_t(step * 16));
  }

  void ControlValue(int n, float v) { patch.ControlValue[n] = v; }
};

inline std::unique_ptr<Engine> MakeEngine() { return std::make_unique<Engine>(); }

}  // namespace modtest
