// DspUnit: engine-wide record set-up.
#include "engine/DspUnit.h"

#include <bit>

namespace grumlet::engine {

const float DownsampleCoeffA[6] = {0.036681503f, 0.27463177f, 0.561099f,
                                   0.76974183f,  0.8922608f,  0.96209455f};
const float DownsampleCoeffB[6] = {0.13654763f, 0.42313862f, 0.67754006f, 0.83988965f, 0.931542f, 0.9878164f};

// Fills every lane of each constant with one value; Tempo, SampleScale, the noise fields, Noiseed
// and the counters are left untouched. Downsampler2 keeps a plain pointer, so ds has to stay at
// its address while sw is in use.
void InitSynthWork(XSynthWork& sw, TDownsampler& ds, float realSampleRate) {
  Fill(sw.I7fffffff, 0x7FFFFFFFu);
  Fill(sw.I80000000, 0x80000000u);
  Fill(sw.S0, 0.0f);
  Fill(sw.S1, 1.0f);
  Fill(sw.S0_5, 0.5f);
  Fill(sw.S1_5, 1.5f);
  Fill(sw.F40_9, std::bit_cast<float>(0x408E38E4u));
  Fill(sw.TableSize, 8191.0f);
  Fill(sw.RealDelta1, 1.0f);
  Fill(sw.RealSampleRate, realSampleRate);
  Fill(sw.Minormal, std::bit_cast<float>(0x3456BF95u));
  Fill(sw.S11, 11.0f);
  Fill(sw.SInv12, std::bit_cast<float>(0x3DAAAAABu));
  Fill(sw.Pow2Size, std::bit_cast<float>(0x443A2E8Cu));
  Fill(sw.TuneSize, 1024.0f);
  Fill(sw.S0_99, 0.99f);
  Fill(sw.SuperSawDrift, std::bit_cast<float>(0x3A83126Fu));
  sw.Downsampler2 = &ds;

  // Lane order is LA, LB, RA, RB, so both channels get path A's coefficient in one lane and path
  // B's in the next, section by section.
  for (int k = 0; k < 6; ++k) {
    ds.c[k] = {{DownsampleCoeffA[k], DownsampleCoeffB[k], DownsampleCoeffA[k], DownsampleCoeffB[k]}};
  }
}

}  // namespace grumlet::engine
