// Voice start, release and render: key values, module starts, the amplitude, rendering through
// the render loop, and damaged patch values and states.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/DspTables.h"
#include "engine/FilterUnit.h"
#include "engine/RenderUnit.h"
#include "engine/SubOscUnit.h"
#include "engine/VoiceUnit.h"
#include "tests/support/LaneWidths.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

using F = VoiceFixture;

TEST(VoiceTest, NoteOnKeyValues) {
  struct Case {
    int note, velocity, heldNote, heldVelocity;
    float keyFollow, keyTrack, velocity01, pitchFollow;
  } cases[] = {
      {60, 100, 60, 100, 0.46875f, -0.0625f, 0.787401557f, 0.0208569f},
      {127, 127, 127, 127, 0.9921875f, 0.984375f, 1.0f, 1.0f},
      {0, 1, 0, 1, 0.0f, -1.0f, 1.0f / 127, 8.175799f / 12543.854f},
      // Out of range (an audition note from a patch file, a careless caller): clamped.
      {300, 1000, 127, 127, 0.9921875f, 0.984375f, 1.0f, 1.0f},
      {-5, -1, 0, 0, 0.0f, -1.0f, 0.0f, 8.175799f / 12543.854f},
  };
  for (const Case& c : cases) {
    auto f = F::Make();
    XPatchWork& w = f->voice();
    f->patch.FilterVelocity = {{1.0f, 2.0f, -1.0f, 0.0f}};
    f->patch.VolumeVelocity = 0.5f;
    w.VoiceNote = 0xAB00;
    w.VoiceVelocity = 0xCD00;
    w.ControlCounter = 5;
    VoiceNoteOn(&w, c.note, c.velocity);
    EXPECT_EQ(w.VoiceNote, 0xAB00u | uint32_t(c.heldNote)) << c.note;
    EXPECT_EQ(w.VoiceVelocity, 0xCD00u | uint32_t(c.heldVelocity)) << c.note;
    for (int n = 0; n < 4; ++n) EXPECT_EQ(w.Note[n], float(c.heldNote));
    EXPECT_EQ(w.KeyFollow, c.keyFollow) << c.note;
    EXPECT_EQ(w.KeyTrack, c.keyTrack) << c.note;
    EXPECT_FLOAT_EQ(w.Velocity, c.velocity01) << c.note;
    EXPECT_NEAR(w.PitchFollow, c.pitchFollow, 1e-6f) << c.note;
    EXPECT_EQ(w.ControlCounter, 0u);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(w.FilterVelocityMod[n], f->patch.FilterVelocity[n] * w.Velocity);
    EXPECT_EQ(w.VelocityVolume, w.Velocity * 0.5f);
  }
  // Velocity 127 is exactly 1.
  auto f = F::Make();
  VoiceNoteOn(&f->voice(), 10, 127);
  EXPECT_EQ(f->voice().Velocity, 1.0f);
}

TEST(VoiceTest, NoteOnStartsPitchTrackingOscillatorsAndFilters) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  Fill(p.FilterTracking, 1.0f);
  Fill(p.FilterPole1Init, 0.75f);
  w.SubOscPhaseAt(0) = {{0.3f, 0.3f, 0.3f, 0.3f}};
  Fill(w.SubOscShapeState, 2.0f);
  Fill(w.FilterState3, 0.4f);
  VoiceNoteOn(&w, 72, 90);
  EXPECT_NEAR(w.SubOscFreq[0], 2 * 261.6256f, 2e-3f);
  EXPECT_NEAR(w.FilterKeyTrack[1], 2.0f, 1e-5f);
  EXPECT_EQ(w.SubOscPhaseAt(0)[2], 0.0f);  // start phase off: restart at 0
  EXPECT_EQ(w.SubOscShapeState[3], 0.0f);
  EXPECT_EQ(w.FilterState1[0], 0.75f);
  EXPECT_EQ(w.FilterState3[0], 0.0f);
}

TEST(VoiceTest, NoteOnDeclickKeepsFilterStatesWhereTheMaskIsSet) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  Fill(p.FilterPole1Init, 1.0f);
  p.FilterDeclick = {{LaneTrue, 0, 0, LaneTrue}};
  Fill(w.FilterState1, 0.2f);
  Fill(w.FilterState4, -0.3f);
  VoiceNoteOnDeclick(&w, 64, 80);
  EXPECT_EQ(w.Note[0], 64.0f);
  EXPECT_EQ(w.ControlCounter, 0u);
  EXPECT_EQ(w.FilterState1[0], 0.2f);
  EXPECT_EQ(w.FilterState1[1], 1.0f);
  EXPECT_EQ(w.FilterState4[3], -0.3f);
  EXPECT_EQ(w.FilterState4[2], 0.0f);
}

TEST(VoiceTest, NoteOffReleaseVelocity) {
  struct Case {
    int in;
    float out;
  } cases[] = {{64, 0.503937f}, {0, 0.0f}, {127, 1.0f}, {500, 1.0f}, {-9, 0.0f}};
  for (auto c : cases) {
    auto f = F::Make();
    VoiceNoteOn(&f->voice(), 60, 100);
    VoiceNoteOff(&f->voice(), c.in);
    EXPECT_NEAR(f->voice().ReleaseVel, c.out, 1e-6f) << c.in;
  }
  VoiceNoteOn(nullptr, 60, 100);  // no voice: nothing happens
  VoiceNoteOff(nullptr, 0);
}

// One sample of the voice is the filters' stereo pair times
// (source x amount) x ((volume + modulation + velocity volume) x controller 7).
TEST(VoiceTest, ProcessGainGroupingAndSilenceThatKeepsRunning) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  VoiceNoteOn(&w, 69, 100);
  SubOscCalculate(w, Splat(0.0f));
  FilterCalculate(w);
  float source = 0.5f;
  w.VolumeSourcePtr = &source;
  p.VolumeModAmount = 2.0f;
  p.Volume = 0.3f;
  w.VolumeMod = 0.1f;
  w.VelocityVolume = 0.2f;
  p.ControlValue[7] = 0.5f;
  const float gain = (0.5f * 2.0f) * (((0.3f + 0.1f) + 0.2f) * 0.5f);
  for (int i = 0; i < 20; ++i) {
    XPatchWork copy = w;
    SubOscProcess(copy);
    const V4 ref = FilterProcess(copy);
    const V4 y = VoiceProcess(w);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(Lane(y, n), Lane(ref, n) * gain);
  }
  // Amount 0: silent, but the oscillators and filters run on.
  p.VolumeModAmount = 0.0f;
  const float phase = w.SubOscPhaseAt(0)[0];
  const float state = w.FilterState1[0];
  for (int i = 0; i < 5; ++i) {
    const V4 y = VoiceProcess(w);
    EXPECT_EQ(Lane(y, 0), 0.0f);
    EXPECT_EQ(Lane(y, 1), 0.0f);
  }
  EXPECT_NE(w.SubOscPhaseAt(0)[0], phase);
  EXPECT_NE(w.FilterState1[0], state);
}

// Rising zero crossings of the left output, interpolated, over whole cycles.
double OutputFreq(const std::vector<float>& y, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0 && y[i] >= 0) {
      const double t = double(i - 1) + double(-y[i - 1]) / double(y[i] - y[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return count < 2 ? 0 : (count - 1) / (last - first) * rate;
}

// A played note through the render loop: the first sample runs the control tick, and the
// output has the note's pitch, plain and with 2x oversampling. The square wave of a
// one-partial pulse gives clean zero crossings after the decimator too.
TEST(VoiceTest, RenderNotePitchThroughTheRenderLoop) {
  for (int os : {0, 1}) {
    auto f = F::Make(44100.0f, os);
    Fill(f->patch.SubOscSawSigma2, -1.0f);
    Fill(f->patch.FilterFeedback, 0.0f);  // post-feed without drive: the filter passes
    XPatchWork& w = f->voice();
    VoiceNoteOn(&w, 69, 127);
    std::vector<float> left(44100), right(44100);
    RenderBlock(f->sw, left.data(), right.data(), 1, 120.0f, 256);
    EXPECT_EQ(w.ControlCounter, 7u);
    EXPECT_NEAR(w.SubOscDeltaAt(0)[0], 440.0f / (44100.0f * float(1 << os)), 1e-7f);
    RenderBlock(f->sw, left.data(), right.data(), 44100, 120.0f, 256);
    EXPECT_NEAR(OutputFreq(left, 44100.0) / 440.0, 1.0, 2e-4) << "oversample " << os;
    double sum = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
      sum += double(left[i]) * left[i];
      EXPECT_NEAR(left[i], right[i], 1e-6f);  // centred pans
    }
    // Four filters each pass their two oscillators' square at half pan gain: a square of
    // amplitude 2, whose RMS is 2 (a little less once band-limited).
    EXPECT_NEAR(std::sqrt(sum / left.size()), 2.0, 0.05) << "oversample " << os;
  }
}

// Damaged values in the patch and in the voice's accumulators, rendered through the render loop
// (plain and oversampled): the output stays finite and no voice state holds NaN or Inf.
TEST(VoiceTest, RenderDamagedValuesGiveFiniteOutput) {
  using Set = void (*)(XPatch&, XPatchWork&);
  struct Case {
    const char* name;
    Set set;
  } cases[] = {
      {"semitone 1e30", [](XPatch& p, XPatchWork&) { Fill(p.SubOscSemitone, 1e30f); }},
      {"centre -inf", [](XPatch& p, XPatchWork&) { Fill(p.SubOscCenter, -INFINITY); }},
      {"tracking NaN", [](XPatch& p, XPatchWork&) { Fill(p.SubOscTracking, NAN); }},
      {"fixed freq inf",
       [](XPatch& p, XPatchWork&) {
         Fill(p.SubOscFixedFreq, INFINITY);
         Fill(p.SubOscFixedOsc, 0u);
       }},
      {"fixed freq NaN", [](XPatch& p, XPatchWork&) { Fill(p.SubOscFixedFreq, NAN); }},
      {"base pitch -1e38", [](XPatch& p, XPatchWork&) { Fill(p.SubOscBasePitch, -1e38f); }},
      {"pitch range inf",
       [](XPatch& p, XPatchWork& w) {
         Fill(p.SubOscRange, INFINITY);
         Fill(p.SubOscFixedRange, 0u);
         w.PitchMod = 1.0f;
       }},
      {"pitch mod NaN", [](XPatch&, XPatchWork& w) { Fill(w.SubOscPitchMod, NAN); }},
      {"super tune NaN", [](XPatch& p, XPatchWork&) { Fill(p.SubOscSuperTune, NAN); }},
      {"super tune 1e30", [](XPatch& p, XPatchWork&) { Fill(p.SubOscSuperTune, 1e30f); }},
      {"partial bound 1e9", [](XPatch& p, XPatchWork&) { p.SubOscMaxSuperSaws = 1000000000; }},
      {"partial bound -16", [](XPatch& p, XPatchWork&) { p.SubOscMaxSuperSaws = -16; }},
      {"pulse width inf", [](XPatch& p, XPatchWork&) { Fill(p.SubOscPW, INFINITY); }},
      {"pulse width NaN", [](XPatch& p, XPatchWork&) { Fill(p.SubOscPW, NAN); }},
      {"shape NaN", [](XPatch& p, XPatchWork&) { Fill(p.SubOscSawShape, NAN); }},
      {"saw weight inf", [](XPatch& p, XPatchWork&) { Fill(p.SubOscSawSigma1, INFINITY); }},
      {"saw weight mod 1e38", [](XPatch&, XPatchWork& w) { Fill(w.SubOscSawSigma2Mod, 1e38f); }},
      {"osc level inf", [](XPatch& p, XPatchWork&) { Fill(p.SubOscLevel, INFINITY); }},
      {"cutoff NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterCutoff, NAN); }},
      {"cutoff inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterCutoff, INFINITY); }},
      {"resonance 1e30", [](XPatch& p, XPatchWork&) { Fill(p.FilterReso, 1e30f); }},
      {"resonance inf, drive",
       [](XPatch& p, XPatchWork&) {
         Fill(p.FilterReso, INFINITY);
         Fill(p.FilterPostFeed, 0u);
       }},
      {"filter gain inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterGain, INFINITY); }},
      {"filter level inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterLevel, INFINITY); }},
      {"filter level NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterLevel, NAN); }},
      {"pole weight -inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterPole3, -INFINITY); }},
      {"volume inf", [](XPatch& p, XPatchWork&) { p.Volume = INFINITY; }},
      {"volume NaN", [](XPatch& p, XPatchWork&) { p.Volume = NAN; }},
      {"amount -inf", [](XPatch& p, XPatchWork&) { p.VolumeModAmount = -INFINITY; }},
      {"controller 7 inf", [](XPatch& p, XPatchWork&) { p.ControlValue[7] = INFINITY; }},
      {"controller 10 NaN", [](XPatch& p, XPatchWork&) { p.ControlValue[10] = NAN; }},
      {"volume mod NaN", [](XPatch&, XPatchWork& w) { w.VolumeMod = NAN; }},
      {"rendered step inf", [](XPatch& p, XPatchWork&) { Fill(p.AudioDelta1, INFINITY); }},
      {"tan scale NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterDelta4, NAN); }},
      {"compensation scale inf",
       [](XPatch& p, XPatchWork&) {
         Fill(p.AudioSampleScale, INFINITY);
         Fill(p.FilterQompensate, 0.5f);
       }},
  };
  for (const Case& c : cases) {
    for (int os : {0, 1}) {
      auto f = F::Make(44100.0f, os);
      XPatch& p = f->patch;
      f->SetPartials(16);
      Fill(p.SubOscSuperTune, 1.0f);
      Fill(p.SubOscStartPhase, LaneTrue);
      Fill(p.NoiseMix, 0.1f);
      f->SetPoles(0, 0, 0, 0, 1);
      Fill(p.FilterReso, 0.5f);
      f->sw.ActiveVoices = 2;
      VoiceNoteOn(&f->voice(0), 60, 100);
      VoiceNoteOn(&f->voice(1), 67, 50);
      c.set(p, f->voice(0));
      c.set(p, f->voice(1));
      VoiceNoteOn(&f->voice(1), 67, 50);  // start again with the damage in place
      std::vector<float> left(2048), right(2048);
      for (int block = 0; block < 3; ++block) {
        RenderBlock(f->sw, left.data(), right.data(), int32_t(left.size()), 120.0f, 132);
        for (size_t i = 0; i < left.size(); ++i)
          ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]))
              << c.name << " oversample " << os << " sample " << i;
      }
      for (int v = 0; v < 2; ++v) {
        const XPatchWork& w = f->voice(v);
        for (const QSingle* s : {&w.FilterState1, &w.FilterState2, &w.FilterState3, &w.FilterState4,
                                 &w.FilterQompState, &w.SubOscShapeState, &w.SubOscPhaseAt(0),
                                 &w.SubOscPhaseAt(15), &w.SubOscDeltaAt(7), &w.SubOscInvDeltaAt(7)})
          for (int n = 0; n < 4; ++n) EXPECT_TRUE(std::isfinite((*s)[n])) << c.name;
      }
      for (int n = 0; n < 4; ++n) EXPECT_TRUE(std::isfinite(p.DCBlocker[n])) << c.name;
    }
  }
}

// States damaged from outside the voice's own arithmetic are put back at the next block.
TEST(VoiceTest, RenderNonFiniteStatesAreResetAtTheBlockStart) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  VoiceNoteOn(&w, 60, 100);
  w.FilterState2 = {{NAN, 0, 0, 0}};
  w.FilterQompState = {{0, 0, INFINITY, 0}};
  w.SubOscPhaseAt(0) = {{0.5f, -INFINITY, 0.5f, 0.5f}};
  w.SubOscShapeState = {{0, 0, 0, NAN}};
  std::vector<float> left(256), right(256);
  RenderBlock(f->sw, left.data(), right.data(), 256, 120.0f, 256);
  for (size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
  EXPECT_TRUE(std::isfinite(w.FilterState2[0]));
  EXPECT_TRUE(std::isfinite(w.FilterQompState[2]));
  EXPECT_TRUE(std::isfinite(w.SubOscPhaseAt(0)[1]));
  EXPECT_TRUE(std::isfinite(w.SubOscShapeState[3]));
}

// The render loop's step of several voices at once (filters in groups of eight, four, two and
// one; with AVX2, oscillators, filters and their control steps two voices to an eight-lane
// register; with AVX-512, oscillators and filters four voices to a sixteen-lane register) is the
// voice-by-voice four-lane step: the same sum, bit for bit, and the same states,
// for each count of voices the groups leave over.
class VoiceTestVoicesProcessWidth : public LaneWidthTest {};

TEST_P(VoiceTestVoicesProcessWidth, SameBitsAsOneVoiceAfterAnother) {
  auto setUp = [](F& f, int count) {
    XPatch& p = f.patch;
    f.SetPartials(9);
    Fill(p.SubOscSuperTune, 1.0f);
    Fill(p.SubOscSawSigma2, -0.5f);
    // Four different oscillators, mixed unevenly into the filters.
    p.SubOscSemitone = {{0.0f, 7.0f, -12.0f, 0.3f}};
    p.SubOscMix = {{-0.5f, 0.3f, 1.0f, 0.0f}};
    Fill(p.NoiseMix, 0.05f);
    Fill(p.FilterPostFeed, 0u);
    Fill(p.FilterQompensate, 0.3f);
    p.FilterReso = {{0.9f, 0.6f, 0.2f, 1.0f}};
    p.FilterPan = {{-1.0f, 0.5f, 0.0f, 1.0f}};
    f.SetPoles(0.1f, -0.2f, 0.3f, 0.0f, 1.0f);
    for (int v = 0; v < count; ++v) {
      XPatchWork& w = f.voice(v);
      VoiceNoteOn(&w, 20 + 6 * v, 40 + 5 * v);
      w.FilterResoMod[1] = 0.05f * float(v);
      w.FilterCutoffMod[2] = 0.1f * float(v);
      w.PitchMod = 0.02f * float(v);
    }
  };
  const int width = GetParam();
  ASSERT_EQ(width, ChooseLanes(width));
  const char* lanes = width == 4 ? "four lanes, " : width == 8 ? "eight lanes, " : "sixteen lanes, ";
  for (int count = 1; count <= MaxVoices; ++count) {
    auto a = F::Make();
    auto b = F::Make();
    setUp(*a, count);
    setUp(*b, count);
    XPatchWork* voices[MaxVoices];
    for (int v = 0; v < count; ++v) voices[v] = &b->voice(v);
    TOscPlan plan;
    SubOscPlanSteps(plan, &b->voice(0), voices, count);
    for (int i = 0; i < 600; ++i) {
      if (i % 8 == 0) {
        for (int v = 0; v < count; ++v) {
          SubOscCalculate(a->voice(v), Splat(a->voice(v).PitchMod));
          FilterCalculate(a->voice(v));
        }
        int v = 0;
        for (; v + 1 < count; v += 2) {
          SubOscCalculatePair(b->voice(v), b->voice(v + 1));
          FilterCalculatePair(b->voice(v), b->voice(v + 1));
        }
        if (v < count) {
          SubOscCalculate(b->voice(v), Splat(b->voice(v).PitchMod));
          FilterCalculate(b->voice(v));
        }
      }
      V4 want = Zero();
      for (int v = 0; v < count; ++v) want = Add(want, VoiceProcess(a->voice(v)));
      // Odd counts step the oscillators through the plan of the grouped voices.
      const V4 got = VoicesProcess(voices, count, Zero(), count % 2 != 0 ? &plan : nullptr);
      for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(Lane(got, n)), std::bit_cast<uint32_t>(Lane(want, n)))
            << lanes << count << " voices, sample " << i << ", lane " << n;
      }
    }
    for (int v = 0; v < count; ++v) {
      const XPatchWork& x = a->voice(v);
      const XPatchWork& y = b->voice(v);
      for (const QSingle XPatchWork::*field :
           {&XPatchWork::FilterState1, &XPatchWork::FilterState2, &XPatchWork::FilterState3,
            &XPatchWork::FilterState4, &XPatchWork::FilterQompState, &XPatchWork::SubOscShapeState,
            &XPatchWork::FilterK, &XPatchWork::FilterG1, &XPatchWork::FilterGG4}) {
        EXPECT_EQ(0, std::memcmp(&(x.*field), &(y.*field), sizeof(QSingle)))
            << lanes << count << " voices, voice " << v;
      }
      for (int k = 0; k < MaxPartials; ++k) {
        EXPECT_EQ(0, std::memcmp(&x.SubOscPhaseAt(k), &y.SubOscPhaseAt(k), sizeof(QSingle)))
            << lanes << count << " voices, voice " << v << ", partial " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, VoiceTestVoicesProcessWidth, ::testing::Values(4, 8, 16), LaneWidthName);

// The render loop's plan of the oscillator steps (busy neighbours share a register, their partial
// rows one load): the sum of the busy voices in the list's order and each busy voice's states are
// those of the voices stepped one by one, and every state of a free voice, also one in a group
// with busy voices, stays as it was (a note start then keeps the old phases, a declicking one the
// filter states). Busy sets with every count of busy voices in a group, and groups with a voice
// whose sums differ from the others' (stepped one by one).
class VoiceTestVoicesPlanned : public LaneWidthTest {};

TEST_P(VoiceTestVoicesPlanned, BusyVoicesAsAloneFreeVoicesUntouched) {
  const int width = GetParam();
  struct Case {
    uint32_t busy;
    int otherSums;  // a busy voice that alone uses the second saw sum (-1: none)
  } cases[] = {
      {0xFFFFu, -1}, {0x00F0u, -1}, {0x0007u, -1}, {0x000Bu, -1}, {0x0E00u, -1}, {0x0003u, -1},
      {0x000Cu, -1}, {0x0001u, -1}, {0xA5A5u, -1}, {0x7FFEu, -1}, {0xF0F7u, 13}, {0x3333u, 5},
  };
  for (const Case& c : cases) {
    const uint32_t busy = c.busy;
    auto a = F::Make();
    auto b = F::Make();
    for (F* f : {a.get(), b.get()}) {
      XPatch& p = f->patch;
      f->SetPartials(9);
      Fill(p.SubOscSuperTune, 1.0f);
      Fill(p.SubOscSawShape, 0.3f);
      p.SubOscSemitone = {{0.0f, 7.0f, -12.0f, 0.3f}};
      p.FilterReso = {{0.9f, 0.6f, 0.2f, 1.0f}};
      Fill(p.FilterQompensate, 0.3f);
      for (int v = 0; v < MaxVoices; ++v) {
        XPatchWork& w = f->voice(v);
        VoiceNoteOn(&w, 30 + 5 * v, 50 + 3 * v);
        w.FilterCutoffMod[2] = 0.1f * float(v);
        SubOscCalculate(w, Splat(w.PitchMod));
        FilterCalculate(w);
        Fill(w.SubOscShapeState, 0.03f * float(v));  // what a last note left
        if (v == c.otherSums) Fill(w.SubOscSawSigma2Mod, 0.25f);
      }
    }
    XPatchWork* list[MaxVoices];
    int count = 0;
    for (int v = MaxVoices - 1; v >= 0; --v) {
      if (busy >> v & 1u) list[count++] = &b->voice(v);
    }
    ASSERT_EQ(width, ChooseLanes(width));
    TOscPlan plan;
    SubOscPlanSteps(plan, &b->voice(0), list, count);
    for (int i = 0; i < 300; ++i) {
      V4 want = Zero();
      for (int v = MaxVoices - 1; v >= 0; --v) {
        if (busy >> v & 1u) want = Add(want, VoiceProcess(a->voice(v)));
      }
      const V4 got = VoicesProcess(list, count, Zero(), &plan);
      for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(Lane(got, n)), std::bit_cast<uint32_t>(Lane(want, n)))
            << width << " lanes, busy 0x" << std::hex << busy << std::dec << ", sample " << i << ", lane "
            << n;
      }
    }
    for (int v = 0; v < MaxVoices; ++v) {
      const XPatchWork& x = a->voice(v);
      const XPatchWork& y = b->voice(v);
      bool same = true;
      for (int row = 0; row < PartialFields * MaxPartials; ++row) {
        same = same && std::memcmp(&x.PartialLanesAt()[row * VoiceGroupSlots],
                                   &y.PartialLanesAt()[row * VoiceGroupSlots], sizeof(QSingle)) == 0;
      }
      for (const QSingle XPatchWork::*field :
           {&XPatchWork::SubOscShapeState, &XPatchWork::SubOscOutput, &XPatchWork::FilterState1,
            &XPatchWork::FilterState4, &XPatchWork::FilterQompState, &XPatchWork::FilterK}) {
        same = same && std::memcmp(&(x.*field), &(y.*field), sizeof(QSingle)) == 0;
      }
      EXPECT_TRUE(same) << width << " lanes, busy 0x" << std::hex << busy << std::dec << ", voice " << v
                        << ((busy >> v & 1u) ? " (busy)" : " (free)");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, VoiceTestVoicesPlanned, ::testing::Values(4, 8, 16), LaneWidthName);

}  // namespace
