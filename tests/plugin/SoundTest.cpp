// Notes through the loaded plug-in: a note sounds and stops, the silencing controller cuts it,
// pitch bend moves the pitch (counted by zero crossings) once a patch routes it.
#include <algorithm>
#include <cmath>

#include "tests/support/PluginFixture.h"
#include "patch/PatchUnit.h"

using namespace testhost;
using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

double Rms(const std::vector<float>& v, size_t from = 0) {
  double s = 0.0;
  for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
  return v.size() > from ? std::sqrt(s / double(v.size() - from)) : 0.0;
}

int Crossings(const std::vector<float>& v) {
  int n = 0;
  for (size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0.0f) != (v[i] < 0.0f);
  return n;
}

using SoundTest = LoadedPluginTest;

}  // namespace

TEST_F(SoundTest, NoteSoundsAndStops) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start(44100.0f, 4410);
  std::vector<float> l, r;
  in.Render(l, r, 4410);
  EXPECT_LT(Rms(l), 1e-5);
  in.Midi({{0x90, 57, 100}});
  in.Render(l, r, 22050);
  EXPECT_GT(Rms(l, 4410), 0.01);
  EXPECT_GT(Rms(r, 4410), 0.01);
  in.Midi({{0x80, 57, 64}});
  in.Render(l, r, 44100);
  EXPECT_LT(Rms(l, 39690), 1e-4);
  // Another channel plays nothing.
  in.Midi({{0x91, 57, 100}});
  in.Render(l, r, 8820);
  EXPECT_LT(Rms(l, 4410), 1e-4);
}

TEST_F(SoundTest, SilencingControllerCutsAtOnce) {
  auto entry = lib.Load();
  for (uint8_t cc : {uint8_t(120), uint8_t(123)}) {
    Instance in(entry);
    ASSERT_NE(in.e, nullptr);
    in.Start(44100.0f, 512);
    std::vector<float> l, r;
    in.Midi({{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}});
    in.Render(l, r, 8192);
    const double sounding = Rms(l, 4096);
    ASSERT_GT(sounding, 0.01);
    in.Midi({{0xB0, cc, 0}});
    in.Render(l, r, 2048);
    // Only the output DC blocker's tail and the noise offset remain: a level that the chord's
    // start phases decide, but that moves by less than 1e-5 from one sample to the next.
    double step = 0.0;
    for (size_t i = 1; i < l.size(); ++i) step = std::max(step, double(std::fabs(l[i] - l[i - 1])));
    EXPECT_LT(step, 1e-5) << int(cc);
    EXPECT_LT(Rms(l, 64), 0.05) << int(cc);
  }
}

TEST_F(SoundTest, PitchBendMovesThePitch) {
  // A default patch beside the plug-in: one partial per oscillator, pitch bend routed to pitch.
  auto patch = std::make_unique<XPatch>();
  InitPatch(patch.get(), true);
  for (int lane = 0; lane < 4; ++lane) {
    patch->SubOscSuperSaws[lane] = 1;
    patch->SubOscDetune[lane] = 0.0f;
  }
  patch->MidiModSource[0][0] = -129;  // pitch bend
  patch->MidiModDest[0][0] = 73;      // voice pitch
  patch->MidiModAmount[0][0] = 1.0f;
  SavePatch(patch.get(), lib.Dir() + "Grumlet.qb");

  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start(44100.0f, 1024);
  std::vector<float> l, r;
  in.Midi({{0xE0, 0, 64}, {0x90, 57, 100}});
  in.Render(l, r, 44100);
  const int centre = Crossings(l);
  in.Midi({{0xE0, 0, 96}});  // 12288: +0.5
  in.Render(l, r, 4410);
  in.Render(l, r, 44100);
  const int up = Crossings(l);
  ASSERT_GT(centre, 200);
  EXPECT_NEAR(double(up) / centre, 1.5, 0.08) << centre << " " << up;
  in.Midi({{0xE0, 0, 64}});
  in.Render(l, r, 4410);
  in.Render(l, r, 44100);
  EXPECT_NEAR(double(Crossings(l)) / centre, 1.0, 0.05);
}

// A damaged patch file reaches the engine clamped to the editor's ranges on both roads a host
// opens: the default patch beside the plug-in at start-up and a file named by a project chunk.
// With the same random seed (FixedRandomSeed), a file asking for Volume=1e30 plays sample for sample as one
// with the widest volume a user can type, 8 (before the clamp: near +131 dBFS).
TEST(SoundTestClamp, DamagedVolumePlaysAsTheWidestLegalOne) {
  ResetHost();
  auto chord = [](const std::string& volume, bool viaChunk) {
    PluginLibrary lib;
    const std::string file = lib.Dir() + (viaChunk ? "named.qb" : "Grumlet.qb");
    WriteFile(file, "[Voice]\nVolume=" + volume + "\n");
    Instance in(lib.Load());
    EXPECT_NE(in.e, nullptr);
    if (!in.e) return std::vector<float>{};
    if (viaChunk) in.SetChunk(MakeChunk(0, 15, file));
    in.Start(44100.0f, 4410);
    in.Midi({{0x90, 48, 127}, {0x90, 55, 127}, {0x90, 64, 127}});
    std::vector<float> l, r;
    in.Render(l, r, 8820);
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  for (bool viaChunk : {false, true}) {
    const std::vector<float> damaged = chord("1e30", viaChunk), widest = chord("8", viaChunk);
    float peak = 0.0f;
    for (float x : damaged) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1.0f) << viaChunk;  // loud: the file was read
    EXPECT_TRUE(damaged == widest) << (viaChunk ? "chunk" : "default patch file");
  }
}
