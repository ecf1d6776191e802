// DelayUnit: two stereo delays as one four-lane vector.
#include "engine/DelayUnit.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/CommonUnit.h"

namespace grumlet::engine {

namespace {

// Parameters are clamped to this magnitude when loaded and the line input to it per sample:
// far beyond any sensible setting, small enough that no product in the loop overflows.
constexpr float ParamLimit = 1.0e6f;
constexpr float SignalLimit = 1.0e9f;

// The all-pass tap z1 := b + (1 - f)(a - z1) has its pole at -(1 - f). At a whole number of
// samples (f = 0) pole and zero cancel and the tap's exact value is the sample a, which is read as
// it is. Computed by the formula there, the pole on the unit circle would keep for ever whatever
// does not match: the old tap's value after a change of the read distance, and the tap's own
// rounding errors, which add up as a walk of alternating sign. With feedback that walk is written
// back into the line, the two samples read are never equal again, and a half-rate tone would ring
// on after the echoes had died away.
// Just above a whole number a state that does not match the line fades by (1 - f) a sample, which
// takes seconds to minutes for f near 0. Below this fraction the state restarts from the sample
// just beyond the read position (the value a steady tap holds there up to f / (2 - f) of one
// sample's step) where the distance has just changed, and wherever the two samples read are equal
// (silence reaching the read position; a state that matches gives the same output either way).
// From this fraction up the state is the tap's own, as a swept time needs it: a leftover shrinks
// by e^-1 at least every 1024 samples, to -100 dB within about 12,000 samples (a quarter second
// at 48 kHz).
constexpr float RealignBelow = 1.0f / 1024.0f;

// NaN becomes 0, then the value is held inside +-limit (value first, bound second).
inline V4 Finite(V4 x, float limit) {
  x = And(x, CmpEq(x, x));
  return Min(Max(x, Splat(-limit)), Splat(limit));
}

// [main, main, aux, aux]: a parameter the two lines of each delay share.
inline V4 MainAux(float mainValue, float auxValue) { return Lanes(mainValue, mainValue, auxValue, auxValue); }

inline bool AllFinite(const QSingle& q) {
  return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

}  // namespace

float PatchSampleRate(const XPatch& p) {
  if (!p.SynthWork) return 44100.0f;
  const float rate = p.SynthWork->RealSampleRate[0];
  if (!(rate >= 1.0f && rate <= 1.0e6f)) return 44100.0f;
  return rate;
}

XDelay::XDelay(XPatch* patch) : Patch(patch) {
  DelayWork = static_cast<XDelayWork*>(AlignedAlloc(DelayWorkMem, sizeof(XDelayWork)));
  try {
    Initialize();
  } catch (...) {
    AlignedFree(DelayWorkMem);
    throw;
  }
}

XDelay::~XDelay() {
  Finalize();
  AlignedFree(DelayWorkMem);
  DelayWork = nullptr;
}

void XDelay::Finalize() {
  std::free(LineMem);
  LineMem = nullptr;
  LineLength = 0;
  if (DelayWork) {
    for (float*& b : DelayWork->Buffer) b = nullptr;
  }
}

void XDelay::Initialize() {
  XDelayWork& w = *DelayWork;
  const float rate = Patch ? PatchSampleRate(*Patch) : 44100.0f;
  // A prime line length keeps the echoes of the four lines from lining up with periodic input.
  // The tap reads up to one second plus one sample back (the slot written this sample holds the
  // oldest, read before it is overwritten), so a line holds at least one sample more than the
  // rate; a rate that is itself prime would otherwise get a line one sample short.
  const int32_t n = NextPrime(static_cast<int32_t>(rate) + 1);
  if (!LineMem || LineLength != n) {
    // One block for the four lines; calloc clears them. The new block is made before the old
    // one goes, so a failed allocation leaves the delay as it was.
    auto* lines = static_cast<float*>(std::calloc(static_cast<size_t>(n) * 4, sizeof(float)));
    if (!lines) throw std::bad_alloc();
    Finalize();
    LineMem = lines;
    LineLength = n;
  }
  for (int lane = 0; lane < 4; ++lane) {
    w.Buffer[lane] = LineMem + static_cast<size_t>(lane) * n;
    w.BufferSize[lane] = 4 * n;
    w.MaxDelayTime[lane] = 1.0f;
    w.SampleRate[lane] = rate;
  }
  Clear();
}

// Empties the lines as they are sized; allocates nothing, so the audio thread may call it.
void XDelay::Clear() {
  XDelayWork& w = *DelayWork;
  if (LineMem) std::fill(LineMem, LineMem + static_cast<size_t>(LineLength) * 4, 0.0f);
  w.DelayPtr = {};
  w.Filter = {};
  w.z1 = {};
  w.DCBlocker = {};
  w.Sample = {};
  w.Distance = {};
  if (Patch) Patch->DelayValue = {};
}

void XDelay::LoadParameters() {
  const XPatch& p = *Patch;
  XDelayWork& w = *DelayWork;
  Store(w.Input, Finite(MainAux(p.DelayInput, p.AuxDelayInput), ParamLimit));
  Store(w.Routing, Finite(MainAux(0.0f, p.DelayRouting), ParamLimit));
  // Times pass unclamped: the sample step folds any value, NaN included, into 0..1 s.
  Store(w.DelayTime, Lanes(p.DelayTimeL, p.DelayTimeR, p.AuxDelayTimeL, p.AuxDelayTimeR));
  const V4 zero = Zero();
  const V4 one = Splat(1.0f);
  // Feedback and damping in 0..1 keep the loop stable; NaN becomes the bound 0 of the first max.
  Store(w.Feedback,
        Min(Max(Lanes(p.DelayFeedbackL, p.DelayFeedbackR, p.AuxDelayFeedbackL, p.AuxDelayFeedbackR), zero),
            one));
  Store(w.Damp, Min(Max(MainAux(p.DelayDamp, p.AuxDelayDamp), zero), one));
  Store(w.DryGain, Finite(MainAux(p.DelayDry, p.AuxDelayDry), ParamLimit));
  const V4 wet = Finite(MainAux(p.DelayWet, p.AuxDelayWet), ParamLimit);
  const V4 width = Finite(MainAux(p.DelayStereoWidth, p.AuxDelayStereoWidth), ParamLimit);
  const V4 half = Splat(0.5f);
  Store(w.Wet1, Mul(Add(Mul(width, half), half), wet));
  Store(w.Wet2, Mul(Mul(Sub(one, width), half), wet));
  Store(w.Mix, Finite(MainAux(p.DelayMix, p.AuxDelayMix), ParamLimit));
}

// Feedback above 1 would let the lines grow until the next control step; it is clamped here
// already rather than only in Calculate.
void XDelay::Update() {
  if (Patch && DelayWork) LoadParameters();
}

void XDelay::Calculate(void* fx) {
  XDelay* d = static_cast<XDelay*>(fx);
  if (!d || !d->Patch || !d->DelayWork) return;
  d->LoadParameters();
  d->ResetNonFiniteStates();
}

bool XDelay::ResetNonFiniteStates() {
  const XDelayWork& w = *DelayWork;
  const bool ok = AllFinite(w.Filter) && AllFinite(w.z1) && AllFinite(w.DCBlocker) && AllFinite(w.Sample) &&
                  (!Patch || AllFinite(Patch->DelayValue));
  if (ok) return false;
  // A non-finite state has been written into the lines as well: empty them.
  Clear();
  return true;
}

V4 XDelay::Process(void* fx, V4 x) {
  XDelay* d = static_cast<XDelay*>(fx);
  if (!d || !d->Patch || !d->DelayWork || !d->LineMem) return x;
  XDelayWork& w = *d->DelayWork;
  XPatch& p = *d->Patch;

  const V4 one = Splat(1.0f);

  // Time in seconds: clocked lanes are bars, divided by the tempo in bars per second;
  // abs, then min with the bound second: a time that is not a number becomes 1 s.
  const V4 tempo = p.SynthWork ? Load(p.SynthWork->Tempo) : Splat(0.5f);
  V4 t = Load(w.DelayTime);
  t = Select(Load(p.DelayClocked), Div(t, tempo), t);
  t = Min(Abs(t), Load(w.MaxDelayTime));

  // Whole and fractional samples back, at least one: a shorter delay would read the slot this
  // sample overwrites, with the tap's coefficient at 1, a pole at -1 that nothing cancels. The
  // stored time keeps its value.
  const V4 dsamples = Max(Mul(t, Load(w.SampleRate)), one);
  const V4i n = TruncI(dsamples);
  const V4 f = Sub(dsamples, ToFloat(n));
  const V4 moved = CmpNe(dsamples, Load(w.Distance));
  Store(w.Distance, dsamples);

  // Line input; the aux lines receive the main lines' previous outputs x routing:
  // sample[k] = x[k] Input[k] + DelayValue[k xor 2] Routing[k].
  x = Finite(x, SignalLimit);
  const V4 routed = SwapHalves(Load(p.DelayValue));
  const V4 sample = Add(Mul(x, Load(w.Input)), Mul(routed, Load(w.Routing)));
  Store(w.Sample, sample);

  // Read positions in bytes, wrapped once by compare masks (n never exceeds the line length):
  // r1 = ptr - 4n, plus size if below 0; r2 = r1 - 4, plus size if below 0.
  const V4i size = LoadI(w.BufferSize);
  const V4i ptr = LoadI(w.DelayPtr);
  V4i r1 = SubI(ptr, ShiftLeftI(n, 2));
  r1 = AddI(r1, AndI(CmpLtI(r1, ZeroI()), size));
  V4i r2 = SubI(r1, SplatI(4));
  r2 = AddI(r2, AndI(CmpLtI(r2, ZeroI()), size));

  alignas(16) int32_t i1[4], i2[4], iw[4];
  StoreLanes(i1, r1);
  StoreLanes(i2, r2);
  StoreLanes(iw, ptr);
  alignas(16) float av[4], bv[4];
  for (int lane = 0; lane < 4; ++lane) {
    av[lane] = w.Buffer[lane][i1[lane] >> 2];
    bv[lane] = w.Buffer[lane][i2[lane] >> 2];
  }
  const V4 a = LoadLanes(av);
  const V4 b = LoadLanes(bv);

  // All-pass interpolated tap: z1 = b + (1 - f)(a - z1), from z1 = b just above a whole number
  // of samples where the distance has just changed or the two samples are equal, and the sample
  // a itself at a whole number (see RealignBelow). Otherwise the state is kept.
  const V4 realign = And(Or(moved, CmpEq(a, b)), CmpLt(f, Splat(RealignBelow)));
  const V4 state = Select(realign, b, Load(w.z1));
  const V4 z1 = Select(CmpEq(f, Zero()), a, Add(b, Mul(Sub(one, f), Sub(a, state))));
  Store(w.z1, z1);

  // Damping low-pass.
  const V4 filter = Add(z1, Mul(Load(w.Damp), Sub(Load(w.Filter), z1)));
  Store(w.Filter, filter);

  // Write the line: damped tap x feedback plus this sample's input.
  alignas(16) float wv[4];
  StoreLanes(wv, Add(Mul(filter, Load(w.Feedback)), sample));
  for (int lane = 0; lane < 4; ++lane) w.Buffer[lane][iw[lane] >> 2] = wv[lane];

  // Advance, back to 0 at the end of the line: ptr = ptr + 4, and 0 where it equals size.
  V4i next = AddI(ptr, SplatI(4));
  next = AndNotI(CmpEqI(next, size), next);
  Store(w.DelayPtr, next);

  // DC blocker on the tap only; the feedback path keeps its DC.
  const V4 y = Sub(z1, Load(w.DCBlocker));
  Store(w.DCBlocker, Add(Load(w.DCBlocker), Mul(y, Load(p.FXDCFilter_))));

  // Own tap plus the partner's (left and right swapped inside each delay), halved, plus dry:
  // o[k] = (y[k] Wet1[k] + y[k xor 1] Wet2[k xor 1]) x 0.5 + sample[k] DryGain[k].
  const V4 cross = SwapNeighbours(Mul(y, Load(w.Wet2)));
  const V4 o = Add(Mul(Add(Mul(y, Load(w.Wet1)), cross), Splat(0.5f)), Mul(sample, Load(w.DryGain)));
  Store(p.DelayValue, o);
  return Mul(o, Load(w.Mix));
}

}  // namespace grumlet::engine
