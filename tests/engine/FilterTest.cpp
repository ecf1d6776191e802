// Ladder filters: responses per pole mix, drive, coefficients, key tracking, mix and pan, note
// starts, and damaged values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/DspTables.h"
#include "engine/FilterUnit.h"
#include "engine/SubOscUnit.h"
#include "tests/support/VoiceFixture.h"

using namespace grumlet::engine;

namespace {

using F = VoiceFixture;

// Filter 1 alone on the left: level 1 panned hard left, the other filters silent.
void SoloFilterOne(F& f) {
  f.patch.FilterLevel = {{1, 0, 0, 0}};
  Fill(f.patch.FilterPan, -1.0f);
}

// One filter sample for an oscillator value fed equally to every filter (balance 0 gives each
// filter half of each of its two oscillators).
float Step(F& f, float in) {
  Fill(f.voice().SubOscOutput, in);
  return Lane(FilterProcess(f.voice()), 0);
}

void Prepare(F& f, int note = 60) {
  Store(f.voice().Note, Splat(float(note)));
  FilterKeyTrack(f.voice());
  FilterCalculate(f.voice());
  FilterStart(f.voice());
}

// Output of each of the four filters for one step, each measured on a copy of the voice.
std::array<float, 4> PerFilter(F& f) {
  std::array<float, 4> out{};
  const XPatchWork saved = f.voice();
  const QSingle level = f.patch.FilterLevel, pan = f.patch.FilterPan;
  Fill(f.patch.FilterPan, -1.0f);
  for (int j = 0; j < 4; ++j) {
    f.voice() = saved;
    f.patch.FilterLevel = {};
    f.patch.FilterLevel[j] = 1.0f;
    out[j] = Lane(FilterProcess(f.voice()), 0);
  }
  f.voice() = saved;
  f.patch.FilterLevel = level;
  f.patch.FilterPan = pan;
  return out;
}

// The filter settings a response is measured with: the pole mix, then resonance, compensation
// coefficient, drive and the post-feed switch.
struct Voicing {
  float poles[5];
  float reso = 0.0f;
  float comp = 0.0f;
  float drive = 1.2f;
  bool postFeed = true;
};

// Output level in dB of a sine of frequency hz through filter 1 (cutoff 1000 Hz at 44.1 kHz),
// measured over one second (whole cycles of every test frequency) after a settling time. The
// amplitude is small enough that the drive's tanh is linear to about 1e-4.
double ResponseDb(const Voicing& v, double hz, double amp = 0.5) {
  auto f = F::Make();
  f->SetPoles(v.poles[0], v.poles[1], v.poles[2], v.poles[3], v.poles[4]);
  Fill(f->patch.FilterReso, v.reso);
  Fill(f->patch.FilterQompensate, v.comp);
  Fill(f->patch.FilterFeedback, v.drive);
  Fill(f->patch.FilterPostFeed, v.postFeed ? LaneTrue : 0u);
  SoloFilterOne(*f);
  Prepare(*f);
  Fill(f->patch.FilterPole1Init, 0.0f);
  FilterStart(f->voice());
  const double w = 2 * M_PI * hz / 44100.0;
  double sum = 0;
  for (int i = 0; i < 4410 + 44100; ++i) {
    const float y = Step(*f, float(amp * std::sin(w * i)));
    if (i >= 4410) sum += double(y) * y;
  }
  const double rms = std::sqrt(sum / 44100);
  return 20 * std::log10(rms / (amp / std::sqrt(2.0)) + 1e-30);
}

double ResponseDb(const float poles[5], double hz) {
  Voicing v{};
  std::copy(poles, poles + 5, v.poles);
  return ResponseDb(v, hz);
}

// Post-feed without resonance makes the ladder linear, so each row is the pole mix of the
// bilinear one-pole H(z) = g (1 + 1/z) / ((1 + g) - (1 - g)/z), g = tan(pi 1000/44100), taken
// to the powers 0..4: 20 log10 |P0 + P1 H + P2 H^2 + P3 H^3 + P4 H^4| at each frequency.
TEST(FilterTest, ProcessResponsePerPoleMix) {
  const double freqs[5] = {80, 200, 440, 1000, 10000};
  struct Row {
    const char* name;
    float poles[5];
    double db[5];
  } rows[] = {
      {"LowPass4", {0, 0, 0, 0, 1}, {-0.110, -0.679, -3.067, -12.041, -86.750}},
      {"HighPass4", {1, -4, 6, -4, 1}, {-87.922, -56.653, -31.638, -12.041, -0.118}},
      {"BandPass2+2", {0, 0, 2, -4, 2}, {-37.995, -22.646, -11.332, -6.021, -37.414}},
      {"Notch2", {1, -2, 2, 0, 0}, {-0.111, -0.693, -3.397, -999, -0.119}},
      {"Bypass", {1, 0, 0, 0, 0}, {0.000, 0.000, 0.000, 0.000, 0.000}},
      {"LowPass1", {0, 1, 0, 0, 0}, {-0.028, -0.170, -0.767, -3.010, -21.688}},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 5; ++i) {
      const double db = ResponseDb(r.poles, freqs[i]);
      if (r.db[i] < -900) {
        EXPECT_LT(db, -60.0) << r.name << " at " << freqs[i] << " Hz";  // the notch's zero
      } else {
        EXPECT_NEAR(db, r.db[i], 0.05) << r.name << " at " << freqs[i] << " Hz";
      }
    }
  }
}

// With resonance the ladder is still linear for small signals (tanh(d) = d near 0): per sample
// it maps the states s1..s4, the compensation state Q and the input x linearly to new states and
// the output, following the filter's steps with tanh taken as the identity. Each row below is
// 20 log10 |C (zI - A)^-1 B + D| of that five-state system at z = e^(i 2 pi f / 44100), with
// g = tan(pi 1000/44100), k = reso x 40/9 and the compensation coefficient c, evaluated in
// double precision apart from this code. Without compensation the post-fed ladder loses
// 20 log10(1 + drive k) of its bass and peaks at the cutoff; the compensation low-pass takes the
// bass out of the feedback and gives it back.
TEST(FilterTest, ProcessResonantResponseAndCompensation) {
  const double freqs[6] = {80, 200, 440, 1000, 2000, 10000};
  struct Row {
    const char* name;
    Voicing v;
    double db[6];
  } rows[] = {
      {"LowPass4 reso 0.6",
       {{0, 0, 0, 0, 1}, 0.6f, 0.0f},
       {-12.411, -12.119, -10.603, 1.938, -27.866, -86.752}},
      {"LowPass4 reso 0.6, compensated",
       {{0, 0, 0, 0, 1}, 0.6f, 0.05f},
       {-3.563, -8.469, -10.992, -3.591, -27.667, -86.752}},
      {"LowPass4 reso 0.9, compensated",
       {{0, 0, 0, 0, 1}, 0.9f, 0.05f},
       {-5.151, -10.743, -13.556, -4.124, -27.494, -86.752}},
      {"BandPass2+2 reso 0.6",
       {{0, 0, 2, -4, 2}, 0.6f, 0.0f},
       {-50.296, -34.085, -18.869, 7.959, -9.715, -37.415}},
      {"LowPass4 reso 0.6, drive before the ladder",
       {{0, 0, 0, 0, 1}, 0.6f, 0.0f, 1.0f, false},
       {-11.228, -10.915, -9.290, -2.499, -27.896, -86.751}},
      {"LowPass2 reso 0.3, compensated",
       {{0, 0, 1, 0, 0}, 0.3f, 0.02f},
       {-4.487, -7.232, -5.771, -1.677, -13.878, -43.376}},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(ResponseDb(r.v, freqs[i], 0.01), r.db[i], 0.05) << r.name << " at " << freqs[i] << " Hz";
    }
  }
}

TEST(FilterTest, ProcessDriveSaturatesTheInput) {
  // LowPass4, drive 1.2 in front of the ladder, no resonance: a constant input x settles at
  // tanh(1.2 x); from |1.2 x| = 4 on the curve stays at tanh 4.
  struct Case {
    float in, out;
  } cases[] = {{0.01f, float(std::tanh(0.012))},
               {0.5f, float(std::tanh(0.6))},
               {-0.5f, -float(std::tanh(0.6))},
               {10.0f, 0.9993293f},
               {-100.0f, -0.9993293f}};
  for (auto c : cases) {
    auto f = F::Make();
    f->SetPoles(0, 0, 0, 0, 1);
    Fill(f->patch.FilterPostFeed, 0u);
    SoloFilterOne(*f);
    Prepare(*f);
    float y = 0;
    for (int i = 0; i < 3000; ++i) y = Step(*f, c.in);
    EXPECT_NEAR(y, c.out, 2e-5f * std::fabs(c.out) + 1e-7f) << c.in;
  }
}

TEST(FilterTest, ProcessCoefficients) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  p.FilterReso = {{0.9f, -1.0f, 0.5f, 1e30f}};
  w.FilterResoMod = {{0.0f, 0.5f, -0.6f, 0.0f}};
  p.FilterCutoff = {{11025.0f, 30000.0f, -100.0f, 1000.0f}};
  Prepare(*f);
  FilterProcess(w);
  EXPECT_NEAR(w.FilterK[0], 4.0f, 1e-6f);  // the ladder's self-oscillation gain
  EXPECT_EQ(w.FilterK[1], 0.0f);
  EXPECT_EQ(w.FilterK[2], 0.0f);
  EXPECT_EQ(w.FilterK[3], FilterKLimit);
  EXPECT_EQ(w.FilterG[0], 1.0f);  // a quarter of the rendered rate and above
  EXPECT_EQ(w.FilterG[1], 1.0f);
  EXPECT_EQ(w.FilterG[2], 0.0f);  // 0 Hz and below
  EXPECT_NEAR(w.FilterG[3], std::tan(M_PI * 1000 / 44100), 1e-6);
  EXPECT_NEAR(w.FilterG1[3], 1 / (1 + w.FilterG[3]), 1e-7);
  EXPECT_NEAR(w.FilterGG[3], w.FilterG[3] / (1 + w.FilterG[3]), 1e-7);
}

TEST(FilterTest, ProcessZeroCutoffFreezesTheStates) {
  auto f = F::Make();
  f->SetPoles(0, 0, 0, 0, 1);
  Fill(f->patch.FilterCutoff, 0.0f);
  Prepare(*f);
  XPatchWork& w = f->voice();
  w.FilterState1 = {{0.3f, 0.3f, 0.3f, 0.3f}};
  w.FilterState4 = {{-0.2f, -0.2f, -0.2f, -0.2f}};
  for (int i = 0; i < 50; ++i) Step(*f, 0.7f);
  EXPECT_EQ(w.FilterState1[0], 0.3f);
  EXPECT_EQ(w.FilterState4[2], -0.2f);
}

TEST(FilterTest, CalculateCutoffTrackingAndModulation) {
  struct Case {
    const char* name;
    int note;
    float center, tracking, cutoff, range, cutMod, velMod, hz;
  } cases[] = {
      {"centre", 60, 60, 1, 1000, 0, 0, 0, 1000},
      {"octave up", 72, 60, 1, 1000, 0, 0, 0, 2000},
      {"octave down", 48, 60, 1, 1000, 0, 0, 0, 500},
      {"half tracking", 84, 60, 0.5f, 1000, 0, 0, 0, 2000},
      {"x (1 + m)", 60, 60, 1, 1000, 0, 1, 0, 2000},
      {"velocity adds to m", 60, 60, 1, 1000, 0, 0.25f, 0.25f, 1500},
      {"+ m x range x kt", 72, 60, 1, 1000, 500, 1, 0, 3000},
  };
  for (const Case& c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    XPatchWork& w = f->voice();
    Fill(p.FilterCenter, c.center);
    Fill(p.FilterTracking, c.tracking);
    Fill(p.FilterCutoff, c.cutoff);
    Fill(p.FilterRange, c.range);
    Fill(p.FilterFixedRange, c.range == 0 ? LaneTrue : 0u);
    Fill(w.FilterCutoffMod, c.cutMod);
    Fill(w.FilterVelocityMod, c.velMod);
    Prepare(*f, c.note);
    EXPECT_NEAR(w.FilterTan[1], std::tan(M_PI * c.hz / 44100), 2e-6) << c.name;
  }
}

TEST(FilterTest, KeyTrackPowersOfTwoHeldToTheTable) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  p.FilterTracking = {{1.0f, 1.0f, 1e30f, NAN}};
  p.FilterCenter = {{60.0f, 84.0f, 0.0f, 60.0f}};
  Store(w.Note, Splat(72.0f));
  FilterKeyTrack(w);
  EXPECT_NEAR(w.FilterKeyTrack[0], 2.0f, 1e-5f);
  EXPECT_NEAR(w.FilterKeyTrack[1], 0.5f, 1e-6f);
  EXPECT_EQ(w.FilterKeyTrack[2], 2048.0f);       // +11 octaves, the table's top
  EXPECT_EQ(w.FilterKeyTrack[3], Pow2Table[0]);  // NaN reads the bottom
}

TEST(FilterTest, ProcessBalanceSplitsEachOscillatorBetweenItsPair) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  f->SetPoles(1, 0, 0, 0, 0);
  Fill(p.FilterFeedback, 0.0f);  // post-feed, no drive: the filter passes its input
  p.SubOscMix = {{-1.0f, 1.0f, 0.0f, 0.5f}};
  Prepare(*f);
  w.SubOscOutput = {{1.0f, 10.0f, 100.0f, 1000.0f}};
  const std::array<float, 4> y = PerFilter(*f);
  EXPECT_FLOAT_EQ(y[0], 1.0f);                       // oscillator 1 only
  EXPECT_FLOAT_EQ(y[1], 10.0f);                      // oscillator 2 only
  EXPECT_FLOAT_EQ(y[2], 100 * 0.5f + 1000 * 0.25f);  // half of 3, a quarter of 4
  EXPECT_FLOAT_EQ(y[3], 100 * 0.5f + 1000 * 0.75f);
}

TEST(FilterTest, ProcessLinearPanLaw) {
  struct Case {
    float cc10, pan, left, right;
  } cases[] = {{0, -1, 1, 0},           {0, 0, 0.5f, 0.5f},        {0, 1, 0, 1},  {0, 3, 0, 1}, {0, -7, 1, 0},
               {0.5f, 0, 0.25f, 0.75f}, {-0.5f, 0.5f, 0.5f, 0.5f}, {0, NAN, 1, 1}};
  for (auto c : cases) {
    auto f = F::Make();
    XPatch& p = f->patch;
    f->SetPoles(1, 0, 0, 0, 0);
    Fill(p.FilterFeedback, 0.0f);
    p.FilterLevel = {{1, 0, 0, 0}};
    Fill(p.FilterPan, c.pan);
    p.ControlValue[10] = c.cc10;
    Prepare(*f);
    Fill(f->voice().SubOscOutput, 1.0f);
    const V4 lr = FilterProcess(f->voice());
    EXPECT_FLOAT_EQ(Lane(lr, 0), c.left) << c.pan;
    EXPECT_FLOAT_EQ(Lane(lr, 1), c.right) << c.pan;
    EXPECT_EQ(Lane(lr, 2), Lane(lr, 0));
    EXPECT_EQ(Lane(lr, 3), Lane(lr, 1));
  }
}

TEST(FilterTest, ProcessNoiseAndGain) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  f->SetPoles(1, 0, 0, 0, 0);
  Fill(p.FilterFeedback, 0.0f);
  p.NoiseMix = {{1.0f, 0.0f, 0.5f, 0.0f}};
  w.NoiseMixMod = {{0.0f, 0.0f, 0.5f, 2.0f}};
  p.FilterGain = {{2.0f, 2.0f, 2.0f, 2.0f}};
  f->sw.NoiseGenerator = {{0.25f, -0.5f, 0.125f, -0.25f}};
  Prepare(*f);
  w.SubOscOutput = {};
  const std::array<float, 4> y = PerFilter(*f);
  EXPECT_FLOAT_EQ(y[0], 0.5f);
  EXPECT_FLOAT_EQ(y[1], 0.0f);
  EXPECT_FLOAT_EQ(y[2], 0.25f);
  EXPECT_FLOAT_EQ(y[3], -1.0f);
}

TEST(FilterTest, ProcessCompensationStateAndFeedback) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  f->SetPoles(0, 0, 0, 0, 1);
  Fill(p.FilterQompensate, 0.0f);
  Fill(p.FilterReso, 0.5f);
  Prepare(*f);
  Fill(w.FilterQompState, 0.125f);
  for (int i = 0; i < 100; ++i) Step(*f, 0.3f);
  EXPECT_EQ(w.FilterQompState[0], 0.125f);  // coefficient 0: the state stays
  // A start keeps it.
  FilterStart(w);
  EXPECT_EQ(w.FilterQompState[1], 0.125f);
  // With a coefficient it follows stage 4; a huge one is held below 2, where it would diverge.
  p.FilterQompensate = {{0.5f, 1e30f, INFINITY, NAN}};
  for (int i = 0; i < 5000; ++i) Step(*f, 0.3f);
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(std::isfinite(w.FilterQompState[n])) << n;
}

TEST(FilterTest, StartHardAndDeclickStarts) {
  auto f = F::Make();
  XPatch& p = f->patch;
  XPatchWork& w = f->voice();
  p.FilterPole1Init = {{1.0f, 0.0f, 1.0f, 0.5f}};
  p.FilterDeclick = {{LaneTrue, 0, LaneTrue, 0}};
  auto load = [&] {
    w.FilterState1 = {{0.1f, 0.2f, 0.3f, 0.4f}};
    w.FilterState2 = {{0.5f, 0.6f, 0.7f, 0.8f}};
    w.FilterState3 = {{-0.1f, -0.2f, -0.3f, -0.4f}};
    w.FilterState4 = {{-0.5f, -0.6f, -0.7f, -0.8f}};
    w.FilterQompState = {{9, 9, 9, 9}};
  };
  load();
  FilterStart(w);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.FilterState1[n], p.FilterPole1Init[n]);
    EXPECT_EQ(w.FilterState2[n], 0.0f);
    EXPECT_EQ(w.FilterState3[n], 0.0f);
    EXPECT_EQ(w.FilterState4[n], 0.0f);
    EXPECT_EQ(w.FilterQompState[n], 9.0f);
  }
  load();
  FilterStartDeclick(w);
  const float s1[4] = {0.1f, 0.0f, 0.3f, 0.5f}, s2[4] = {0.5f, 0, 0.7f, 0};
  const float s3[4] = {-0.1f, 0, -0.3f, 0}, s4[4] = {-0.5f, 0, -0.7f, 0};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(w.FilterState1[n], s1[n]) << n;
    EXPECT_EQ(w.FilterState2[n], s2[n]) << n;
    EXPECT_EQ(w.FilterState3[n], s3[n]) << n;
    EXPECT_EQ(w.FilterState4[n], s4[n]) << n;
    EXPECT_EQ(w.FilterQompState[n], 9.0f);
  }
}

TEST(FilterTest, StartPoleInitGivesADecayingTransientOnSilence) {
  auto f = F::Make();
  f->SetPoles(0, 0, 0, 0, 1);
  Fill(f->patch.FilterPole1Init, 1.0f);
  SoloFilterOne(*f);
  Prepare(*f);
  double peak = 0;
  float y = 0;
  for (int i = 0; i < 2000; ++i) {
    y = Step(*f, 0.0f);
    peak = std::max(peak, double(std::fabs(y)));
  }
  EXPECT_GT(peak, 0.01);
  EXPECT_LT(std::fabs(y), 1e-5f);
}

// Damaged values in every field the filter reads: states stay finite, and so does the output
// except where the damaged value is the output level itself (the voice bounds that).
TEST(FilterTest, ProcessDamagedValuesKeepTheStatesFinite) {
  struct Case {
    const char* name;
    void (*set)(XPatch&, XPatchWork&);
  } cases[] = {
      {"cutoff NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterCutoff, NAN); }},
      {"cutoff +inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterCutoff, INFINITY); }},
      {"cutoff -inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterCutoff, -INFINITY); }},
      {"cutoff mod 1e30", [](XPatch&, XPatchWork& w) { Fill(w.FilterCutoffMod, 1e30f); }},
      {"tan scale -1", [](XPatch& p, XPatchWork&) { Fill(p.FilterDelta4, -1.0f); }},
      {"resonance NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterReso, NAN); }},
      {"resonance inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterReso, INFINITY); }},
      {"resonance 1e30 no post-feed",
       [](XPatch& p, XPatchWork&) {
         Fill(p.FilterReso, 1e30f);
         Fill(p.FilterPostFeed, 0u);
       }},
      {"gain inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterGain, INFINITY); }},
      {"gain NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterGain, NAN); }},
      {"noise 1e38", [](XPatch& p, XPatchWork&) { Fill(p.NoiseMix, 1e38f); }},
      {"drive NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterFeedback, NAN); }},
      {"drive inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterFeedback, INFINITY); }},
      {"drive table size 1e30", [](XPatch& p, XPatchWork&) { Fill(p.FilterFeedbackSize, 1e30f); }},
      {"drive table ref past the arena",
       [](XPatch& p, XPatchWork&) { Fill(p.FilterFeedbackTable, 0xFFFFFFF0u); }},
      {"compensation inf", [](XPatch& p, XPatchWork&) { Fill(p.FilterQompensate, INFINITY); }},
      {"tracking 1e30", [](XPatch& p, XPatchWork&) { Fill(p.FilterTracking, 1e30f); }},
      {"centre NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterCenter, NAN); }},
      {"pan NaN", [](XPatch& p, XPatchWork&) { Fill(p.FilterPan, NAN); }},
      {"mix inf", [](XPatch& p, XPatchWork&) { Fill(p.SubOscMix, INFINITY); }},
  };
  for (const Case& c : cases) {
    for (uint32_t postFeed : {LaneTrue, 0u}) {
      auto f = F::Make();
      XPatch& p = f->patch;
      XPatchWork& w = f->voice();
      f->SetPoles(1, -4, 6, -4, 1);
      Fill(p.FilterReso, 0.95f);
      Fill(p.FilterQompensate, 0.5f);
      Fill(p.FilterPostFeed, postFeed);
      f->sw.NoiseGenerator = {{0.25f, -0.5f, 0.125f, -0.25f}};
      c.set(p, w);
      Prepare(*f);
      for (int i = 0; i < 2000; ++i) {
        const float y = Step(*f, std::sin(i * 0.05f));
        ASSERT_TRUE(std::isfinite(y)) << c.name << " sample " << i;
      }
      for (const QSingle* s : {&w.FilterState1, &w.FilterState2, &w.FilterState3, &w.FilterState4,
                               &w.FilterQompState, &w.FilterTan, &w.FilterK})
        for (int n = 0; n < 4; ++n) EXPECT_TRUE(std::isfinite((*s)[n])) << c.name;
    }
  }
}

TEST(FilterTest, ResetNonFiniteClearsOnlyTheDamagedFilter) {
  auto f = F::Make();
  XPatchWork& w = f->voice();
  w.FilterState1 = {{0.1f, 0.2f, 0.3f, 0.4f}};
  w.FilterState3 = {{0.5f, INFINITY, 0.5f, 0.5f}};
  w.FilterQompState = {{0.0f, 0.0f, 0.0f, NAN}};
  FilterResetNonFinite(w);
  EXPECT_EQ(w.FilterState1[0], 0.1f);
  EXPECT_EQ(w.FilterState1[1], 0.0f);
  EXPECT_EQ(w.FilterState3[1], 0.0f);
  EXPECT_EQ(w.FilterState1[2], 0.3f);
  EXPECT_EQ(w.FilterState1[3], 0.0f);
  EXPECT_EQ(w.FilterQompState[3], 0.0f);
}

}  // namespace
