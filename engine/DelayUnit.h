// DelayUnit: the synthesizer's effect, two stereo delays run together as the four lanes of one
// vector (main left, main right, aux left, aux right). Each line is a circular buffer of a little
// more than one second with an all-pass interpolated tap, a damping low-pass and feedback in the
// loop, a DC blocker on the tap, a stereo-width cross-mix, a dry path and an output level; times
// are seconds or, where clocked, bars of the host tempo. The main lines can feed the aux lines.
#pragma once

#include "engine/DspUnit.h"

namespace grumlet::engine {

// Working record of one XDelay; every lane vector is [main L, main R, aux L, aux R].
struct XDelayWork {
  QSingle DelayTime;     // seconds, or bars where the lane is clocked
  QSingle MaxDelayTime;  // 1.0 s
  QSingle Feedback;
  QSingle Damp;
  QSingle DryGain;
  QSingle Wet1;  // own tap: (width x 0.5 + 0.5) x wet
  QSingle Wet2;  // partner's tap: (1 - width) x 0.5 x wet
  QSingle Input;
  QSingle Sample;   // this sample's input to each line
  QSingle Routing;  // 0, 0, DelayRouting, DelayRouting
  QSingle Mix;
  QSingle Filter;  // damping low-pass state
  QSingle z1;      // all-pass tap state and output
  QSingle DCBlocker;
  // The line of each lane. Heap addresses are 8 bytes here, so the four of them take two
  // vectors' room; positions below stay byte offsets into each line.
  float* Buffer[4];
  QInteger BufferSize;  // line length in bytes (4 x samples)
  QInteger DelayPtr;    // write position in bytes, a multiple of 4 below BufferSize
  // The host rate the lines were sized for: the read positions are computed with it, so a rate
  // change that has not yet rebuilt the delay can never reach past the end of a line.
  QSingle SampleRate;
  // Samples back the tap read at the previous sample step (0 after a clear): a change of it is
  // where the tap's state can fall out of step with the line.
  QSingle Distance;
};

static_assert(std::is_trivially_copyable_v<XDelayWork>);
static_assert(offsetof(XDelayWork, BufferSize) % 16 == 0 && offsetof(XDelayWork, SampleRate) % 16 == 0 &&
              offsetof(XDelayWork, Distance) % 16 == 0);

class XDelay {
 public:
  // Allocates the working record and the four lines for the host rate of the patch's engine
  // record (44100 Hz when it has none yet), then clears them.
  explicit XDelay(XPatch* patch);
  virtual ~XDelay();
  XDelay(const XDelay&) = delete;
  XDelay& operator=(const XDelay&) = delete;

  // Sizes and empties the lines and clears the tap, damping and DC states.
  void Initialize();
  // Frees the line buffers.
  void Finalize();
  // Loads every delay parameter from the patch (feedback and damping clamped to 0..1).
  void Update();
  // The effect hooks of the patch (FX1Calculate, FX1Process); fx is the XDelay.
  static void Calculate(void* fx);
  static V4 Process(void* fx, V4 x);

  // Clears lines and states when a state is no longer finite; returns true when it did.
  bool ResetNonFiniteStates();

  void* DelayWorkMem = nullptr;
  PXPatch Patch = nullptr;
  XDelayWork* DelayWork = nullptr;

 private:
  void LoadParameters();
  void Clear();
  float* LineMem = nullptr;  // one block holding the four lines
  int32_t LineLength = 0;    // samples per line
};

// The host sample rate of a patch's engine record, 44100 Hz while there is none or when the
// record holds no usable rate (not finite, or outside 1..1,000,000 Hz).
float PatchSampleRate(const XPatch& p);

}  // namespace grumlet::engine
