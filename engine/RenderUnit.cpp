// RenderUnit: the per-sample render loop and the 2:1 half-band decimator.
#include "engine/RenderUnit.h"

#include <cmath>

#include "engine/Cpu.h"
#include "engine/EnvUnit.h"
#include "engine/FilterUnit.h"
#include "engine/LfoUnit.h"
#include "engine/ModMatrixUnit.h"
#include "engine/SubOscUnit.h"
#include "engine/VoiceUnit.h"

namespace grumlet::engine {

namespace {

// One pass of the input vector through the six all-pass sections
// y[n] = c (x[n] - y[n-2]) + x[n-2]; each section's output feeds the next.
inline V4 AllpassChain(TDownsampler& d, V4 u) {
  for (int k = 0; k < 6; ++k) {
    Store(d.x2[k], Load(d.x1[k]));
    Store(d.x1[k], Load(d.x0[k]));
    Store(d.x0[k], u);
    V4 y2 = Load(d.y1[k]);
    Store(d.y2[k], y2);
    Store(d.y1[k], Load(d.y0[k]));
    V4 y = Add(Mul(Load(d.c[k]), Sub(u, y2)), Load(d.x2[k]));
    Store(d.y0[k], y);
    u = y;
  }
  return u;
}

// +18 dBFS. A sample within it passes untouched; beyond it, the bound; NaN becomes 0.
constexpr float OutputLimit = 8.0f;
inline V4 OutputCeiling(V4 x) {
  x = And(x, CmpEq(x, x));
  return Min(Max(x, Splat(-OutputLimit)), Splat(OutputLimit));
}

inline bool Finite(const QSingle& q) {
  return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

// The patch's voice records when they are one array grouped by GroupVoiceSlots, all of this
// patch, else null.
XPatchWork* GroupedVoices(XPatch& p) {
  XPatchWork* const first = p.PatchWorks[0];
  for (int v = 0; v < MaxVoices; ++v) {
    const XPatchWork* w = p.PatchWorks[v];
    if (!first || w != first + v || w->Slot != uint32_t(v % VoiceGroupSlots) || w->Patch != &p)
      return nullptr;
  }
  return first;
}

}  // namespace

V4 Downsample2(TDownsampler& d, float l1, float r1, float l2, float r2) {
  // Lanes LA, LB, RA, RB: path B answers sub-sample 1, path A sub-sample 2.
  V4 b = AllpassChain(d, _mm_setr_ps(l1, l1, r1, r1));
  V4 a = AllpassChain(d, _mm_setr_ps(l2, l2, r2, r2));
  // (aL, aR) from lanes 0 and 2, (bL, bR) from lanes 1 and 3.
  V4 aa = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 0, 2, 0));
  V4 bb = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 3, 1));
  return Mul(Splat(0.5f), Add(aa, bb));
}

float TempoBarsPerSecond(float bpm) {
  // max with the bound second: a NaN tempo reads as the bound.
  float t = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(bpm), _mm_set_ss(1.0f)));
  return t * (1.0f / 240.0f);
}

void ResetNonFiniteStates(XSynthWork& sw) {
  XPatch* p = sw.MultiPatch;
  if (p && !Finite(p->DCBlocker)) p->DCBlocker = {};
  if (p && !Finite(p->Output)) p->Output = {};
  if (p) {
    const int voices = sw.ActiveVoices < MaxVoices ? sw.ActiveVoices : MaxVoices;
    for (int v = 0; v < voices; ++v) {
      XPatchWork* w = p->PatchWorks[v];
      if (!w || VoiceIsFree(*w)) continue;
      LfoResetNonFinite(*w);
      EnvResetNonFinite(*w);
      ModMatrixResetNonFinite(*w);
      VoiceResetNonFinite(*w);
    }
  }
  if (TDownsampler* d = sw.Downsampler2) {
    bool ok = true;
    for (int k = 0; k < 6; ++k) {
      ok = ok && Finite(d->x0[k]) && Finite(d->x1[k]) && Finite(d->x2[k]) && Finite(d->y0[k]) &&
           Finite(d->y1[k]) && Finite(d->y2[k]);
    }
    if (!ok) {
      for (int k = 0; k < 6; ++k) {
        d->x0[k] = d->x1[k] = d->x2[k] = d->y0[k] = d->y1[k] = d->y2[k] = {};
      }
    }
  }
}

void RenderBlock(XSynthWork& sw, float* left, float* right, int32_t frames, float tempoBpm,
                 int32_t midiInterval) {
  if (!sw.MultiPatch || frames <= 0 || !left || !right) return;
  BeginRenderBlock(sw, tempoBpm);
  RenderFrames(sw, left, right, frames, midiInterval);
}

void BeginRenderBlock(XSynthWork& sw, float tempoBpm) {
  Store(sw.Tempo, Splat(TempoBarsPerSecond(tempoBpm)));
  ResetNonFiniteStates(sw);
}

void RenderFrames(XSynthWork& sw, float* left, float* right, int32_t frames, int32_t midiInterval) {
  XPatch* patch = sw.MultiPatch;
  if (!patch || frames <= 0 || !left || !right) return;
  XPatch& p = *patch;

  int voices = sw.ActiveVoices;
  if (voices > MaxVoices) voices = MaxVoices;
  const V4 one = Load(sw.S1);
  const V4 half = Load(sw.S0_5);
  XPatchWork* const grouped = LanesInUse() >= 8 ? GroupedVoices(p) : nullptr;
  TOscPlan plan;  // made at the first sample with more than one voice

  for (int32_t i = 0; i < frames; ++i) {
    // Noise: an xorshift stream per lane, turned into [-0.5, 0.5) through the mantissa bits.
    V4i x = LoadI(sw.Noiseed);
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 5));
    Store(sw.Noiseed, x);
    V4 noise = Sub(AsFloat(_mm_or_si128(_mm_srli_epi32(x, 8), _mm_set1_epi32(0x3F800000))), Load(sw.S1_5));
    Store(sw.NoiseGenerator, noise);
    Store(sw.Denormal, Mul(noise, Load(sw.Minormal)));

    // MIDI-rate modulation step.
    int32_t c = sw.MidiCount - 1;
    if (c <= 0) {
      for (int v = voices - 1; v >= 0; --v) {
        XPatchWork* w = p.PatchWorks[v];
        if (w && !VoiceIsFree(*w)) MidiModMatrixCalculate(*w);
      }
      sw.MidiCount = midiInterval;
    } else {
      sw.MidiCount = c;
    }

    Store(p.Output, Zero());

    // Effect control step.
    if (p.FXControlCounter == 0) {
      if (p.FX1Calculate) p.FX1Calculate(p.FX1Ptr);
      p.FXControlCounter = p.FXControlRate;
    } else {
      --p.FXControlCounter;
    }

    PatchLfoCalculate(p);

    const bool oversample = OversampleShift(p.Oversample) != 0;
    // Control steps first, then the voices' samples: each voice reads and writes only its own
    // record and the patch's parameters, so its operations are the same in any voice order, and
    // the sums below still add the voices from the highest down.
    XPatchWork* active[MaxVoices];
    XPatchWork* ticking[MaxVoices];
    int count = 0, ticks = 0;
    for (int v = voices - 1; v >= 0; --v) {
      XPatchWork* w = p.PatchWorks[v];
      if (!w || VoiceIsFree(*w)) continue;
      if (w->ControlCounter == 0) {
        const V4 tempo = Load(sw.Tempo);
        const V4 period = Load(p.ControlDelta1);
        LfoCalculateRate(*w, tempo, period);
        EnvCalculateRate(*w, one, period);
        LfoCalculate(*w);
        EnvCalculate(*w);
        ModMatrixCalculate(*w);
        ticking[ticks++] = w;
        w->ControlCounter = p.ControlRate;
      } else {
        --w->ControlCounter;
      }
      active[count++] = w;
    }
    // The oscillator increments and filter coefficients of the ticking voices, two at a time.
    int t = 0;
    for (; t + 1 < ticks; t += 2) {
      SubOscCalculatePair(*ticking[t], *ticking[t + 1]);
      FilterCalculatePair(*ticking[t], *ticking[t + 1]);
    }
    if (t < ticks) {
      SubOscCalculate(*ticking[t], Splat(ticking[t]->PitchMod));
      FilterCalculate(*ticking[t]);
    }
    V4 sum1 = Zero();
    V4 sum2 = Zero();
    const TOscPlan* steps = nullptr;
    if (count > 1 && grouped) {
      if (!SubOscPlanFor(plan, active, count)) SubOscPlanSteps(plan, grouped, active, count);
      if (plan.quads + plan.pairs != 0) steps = &plan;
    }
    sum1 = VoicesProcess(active, count, sum1, steps);
    if (oversample) sum2 = VoicesProcess(active, count, sum2, steps);
    // Lanes 0 and 1 of each voice sample are its left and right.
    Store(p.Output, _mm_movelh_ps(sum1, sum2));

    float l, r;
    if (oversample) {
      V4 lr = Downsample2(*sw.Downsampler2, p.Output[0], p.Output[1], p.Output[2], p.Output[3]);
      l = Lane(lr, 0);
      r = Lane(lr, 1);
    } else {
      l = p.Output[0];
      r = p.Output[1];
    }

    V4 fx = Mul(_mm_setr_ps(l, r, l, r), half);
    if (p.FX1Process) fx = p.FX1Process(p.FX1Ptr, fx);

    V4 y = Sub(fx, Load(p.DCBlocker));
    Store(p.DCBlocker, Add(Load(p.DCBlocker), Mul(y, Load(p.DCFilter_))));

    // left = y0 + y2 + Denormal0, right = y1 + y3 + Denormal1.
    V4 folded = Add(Add(y, _mm_movehl_ps(y, y)), Load(sw.Denormal));
    // The output ceiling, on what leaves the plug-in only (no state above reads it back).
    folded = OutputCeiling(folded);
    left[i] = Lane(folded, 0);
    right[i] = Lane(folded, 1);
  }
}

}  // namespace grumlet::engine
