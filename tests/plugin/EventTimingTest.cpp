// Events take effect at their own sample: the render splits the host's block at each event's
// offset, so the output does not depend on how the host cuts the audio into blocks, a note
// shorter than a block is heard, and a note starts on its sample.
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "tests/support/PluginFixture.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using namespace grumlet::engine;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;

namespace {

// A MIDI message at a sample offset (within the block it is sent with, or counted from the start
// of the render).
struct Timed {
  int32_t frame;
  std::array<uint8_t, 3> midi;
};

void Send(vst::AEffect* e, const std::vector<Timed>& events) {
  if (events.empty()) return;
  std::vector<vst::VstMidiEvent> ev;
  for (const Timed& t : events) ev.push_back(MidiEvent({t.midi.begin(), t.midi.end()}, t.frame));
  SendEvents(e, ev);
}

struct Stereo {
  std::vector<float> l, r;
};

// One block as a host sends it: the block's events (offsets within it), then the render.
void Block(vst::AEffect* e, Stereo& out, int32_t pos, int32_t frames, const std::vector<Timed>& events,
           bool replacing = true) {
  Send(e, events);
  float* o[2] = {out.l.data() + pos, out.r.data() + pos};
  if (replacing) {
    e->processReplacing(e, nullptr, o, frames);
  } else {
    std::fill(o[0], o[0] + frames, 0.0f);
    std::fill(o[1], o[1] + frames, 0.0f);
    e->process(e, nullptr, o, frames);
  }
}

// Plays `song` (frames counted from the start) through a fresh copy of the plug-in in blocks of
// `block` frames. A fresh copy has its own process-wide random generator, seeded alike
// (FixedRandomSeed), so two calls with the same song start every voice the same way.
Stereo Play(const std::vector<Timed>& song, int32_t block, int32_t total, bool replacing = true) {
  PluginLibrary lib;
  Instance in(lib.Load());
  EXPECT_NE(in.e, nullptr);
  Stereo out{std::vector<float>(size_t(total)), std::vector<float>(size_t(total))};
  if (!in.e) return out;
  in.Start(44100.0f, block);
  size_t next = 0;
  for (int32_t pos = 0; pos < total; pos += block) {
    const int32_t n = std::min(block, total - pos);
    std::vector<Timed> events;
    for (; next < song.size() && song[next].frame < pos + n; ++next) {
      events.push_back({song[next].frame - pos, song[next].midi});
    }
    Block(in.e, out, pos, n, events, replacing);
  }
  return out;
}

// Below the output's noise floor (the render adds noise of about 1e-7 against denormals).
constexpr float Silent = 1e-6f;

float Peak(const std::vector<float>& v, size_t from, size_t to) {
  float m = 0.0f;
  for (size_t i = from; i < to && i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// The first sample at or after `from` that is above the noise floor, or -1.
int32_t FirstHeard(const Stereo& s, size_t from = 0) {
  for (size_t i = from; i < s.l.size(); ++i) {
    if (std::fabs(s.l[i]) > Silent || std::fabs(s.r[i]) > Silent) return int32_t(i);
  }
  return -1;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

// The default patch's voices take their control step every 8 samples from the note's first
// sample on; the amplitude envelope's first step starts from 0, so a note is heard from its
// second step.
constexpr int32_t ControlPeriod = 8;

// A note 40 samples (under a millisecond) long, inside one block for every block size but 1,
// starts at its sample and is heard; the output is the same to the bit whatever the block size
// and whether the host replaces or accumulates.
TEST(EventTimingTest, ShortNoteHeardAtItsSampleForEveryBlockSize) {
  constexpr int32_t On = 1100, Total = 8192;
  const std::vector<Timed> song = {{On, {0x90, 69, 100}}, {On + 40, {0x80, 69, 64}}};
  const Stereo one = Play(song, 1, Total);
  ASSERT_EQ(FirstHeard(one), On + ControlPeriod);
  EXPECT_GT(Peak(one.l, On, Total), 1e-3f);
  struct Case {
    int32_t block;
    bool replacing;
  } cases[] = {{64, true}, {512, true}, {4096, true}, {512, false}, {4096, false}};
  for (const Case& c : cases) {
    const Stereo s = Play(song, c.block, Total, c.replacing);
    EXPECT_EQ(FirstHeard(s), On + ControlPeriod) << c.block << " " << c.replacing;
    EXPECT_TRUE(SameBits(s.l, one.l) && SameBits(s.r, one.r)) << c.block << " " << c.replacing;
  }
}

// Note-on at frame 300 of a block of 512: silence up to sample 299, and from sample 300 on the
// same output as a host that ended a block at 300 and sent the note at the start of the next.
TEST(EventTimingTest, NoteOnAtFrame300StartsAtSample300) {
  constexpr int32_t Total = 4096;
  Stereo split{std::vector<float>(Total), std::vector<float>(Total)};
  Stereo whole = split;
  {
    PluginLibrary lib;
    Instance in(lib.Load());
    ASSERT_NE(in.e, nullptr);
    in.Start(44100.0f, 512);
    Block(in.e, whole, 0, 512, {{300, {0x90, 60, 100}}});
    for (int32_t pos = 512; pos < Total; pos += 512) Block(in.e, whole, pos, 512, {});
  }
  {
    PluginLibrary lib;
    Instance in(lib.Load());
    ASSERT_NE(in.e, nullptr);
    in.Start(44100.0f, 512);
    Block(in.e, split, 0, 300, {});
    Block(in.e, split, 300, 212, {{0, {0x90, 60, 100}}});
    for (int32_t pos = 512; pos < Total; pos += 512) Block(in.e, split, pos, 512, {});
  }
  EXPECT_EQ(FirstHeard(whole), 300 + ControlPeriod);
  EXPECT_TRUE(SameBits(whole.l, split.l) && SameBits(whole.r, split.r));
}

// Offsets out of order, below 0 or past the block's end: the events are sorted by their sample
// (stably: equal samples keep the host's order) with the offset clamped into the block, and play
// as a host would have sent them in order.
TEST(EventTimingTest, OffsetsSortedStablyAndClampedIntoTheBlock) {
  struct Case {
    const char* name;
    std::vector<Timed> sent, asIf;
  } cases[] = {
      {"out of order",
       {{400, {0x90, 64, 100}}, {100, {0x90, 60, 100}}, {250, {0x80, 60, 0}}},
       {{100, {0x90, 60, 100}}, {250, {0x80, 60, 0}}, {400, {0x90, 64, 100}}}},
      // The same note on and off at one sample: off after on in the host's order (no sound),
      // and the other way round (the note sounds).
      {"equal samples keep their order",
       {{200, {0x90, 60, 100}}, {200, {0x80, 60, 0}}, {300, {0x80, 62, 0}}, {300, {0x90, 62, 90}}},
       {{200, {0x90, 60, 100}}, {200, {0x80, 60, 0}}, {300, {0x80, 62, 0}}, {300, {0x90, 62, 90}}}},
      {"past the end and negative",
       {{100000, {0x90, 67, 100}}, {-20, {0x90, 60, 100}}, {512, {0x90, 64, 100}}},
       {{0, {0x90, 60, 100}}, {511, {0x90, 67, 100}}, {511, {0x90, 64, 100}}}},
  };
  for (const Case& c : cases) {
    Stereo got{std::vector<float>(2048), std::vector<float>(2048)};
    Stereo want = got;
    for (auto [events, out] : {std::pair{&c.sent, &got}, std::pair{&c.asIf, &want}}) {
      PluginLibrary lib;
      Instance in(lib.Load());
      ASSERT_NE(in.e, nullptr);
      in.Start(44100.0f, 512);
      Block(in.e, *out, 0, 512, *events);
      for (int32_t pos = 512; pos < 2048; pos += 512) Block(in.e, *out, pos, 512, {});
    }
    EXPECT_TRUE(SameBits(got.l, want.l) && SameBits(got.r, want.r)) << c.name;
    EXPECT_GT(Peak(got.l, 0, 2048), 1e-3f) << c.name;
  }
}

namespace {

class EventTimingTestSynth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    ResetHost();
    synth = new XSynthesizer(&HostCallback);
    e = synth->getAeffect();
    e->dispatcher(e, op::MainsChanged, 0, 1, nullptr, 0.0f);
  }
  void TearDown() override { e->dispatcher(e, op::Close, 0, 0, nullptr, 0.0f); }
  XPatchWork& V(int i) { return *synth->Patch().PatchWorks[i]; }
  // The voice holding `note`, or null.
  XPatchWork* Held(uint32_t note) {
    for (int v = 0; v < 16; ++v) {
      if (V(v).VoiceNote == note && V(v).EnvStage[3] < StageRelease) return &V(v);
    }
    return nullptr;
  }
  void Render(int32_t frames) {
    out.l.assign(size_t(frames), 0.0f);
    out.r.assign(size_t(frames), 0.0f);
    Block(e, out, 0, frames, {});
  }

  XSynthesizer* synth = nullptr;
  vst::AEffect* e = nullptr;
  Stereo out;
};

}  // namespace

// Events kept for a block that is then skipped (the voices are being rebuilt) play at once when
// the lock is free, before the messages that arrived while it was held: a note-on kept for its
// sample and its note-off queued during the rebuild leave no stuck note.
TEST_F(EventTimingTestSynth, KeptEventsOfASkippedBlockPlayBeforeTheQueuedOnes) {
  Send(e, {{200, {0x90, 60, 100}}, {300, {0x90, 62, 100}}});
  EXPECT_GE(V(0).EnvStage[3], StageFree);  // waits for its sample
  ASSERT_TRUE(synth->BeginProcessUpdate());
  Render(512);  // skipped
  Send(e, {{10, {0x80, 60, 0}}});
  synth->EndProcessUpdate();
  Render(64);
  EXPECT_EQ(V(0).VoiceNote, 60u);
  EXPECT_GE(V(0).EnvStage[3], StageRelease);
  EXPECT_EQ(Held(62), &V(1));
  // Kept events of a skipped block with nothing queued behind them: at the next block's start.
  Send(e, {{300, {0x90, 64, 100}}});
  ASSERT_TRUE(synth->BeginProcessUpdate());
  Render(512);
  synth->EndProcessUpdate();
  Render(1);
  EXPECT_NE(Held(64), nullptr);
}

// More events than one block keeps: none is lost, the order holds.
TEST_F(EventTimingTestSynth, MoreEventsThanABlockKeepsAreAllPlayed) {
  std::vector<Timed> burst;
  for (int i = 0; i < 5000; ++i)
    burst.push_back({1 + i / 20, {uint8_t(i % 2 ? 0x80 : 0x90), uint8_t(40 + (i / 2) % 40), 100}});
  burst.push_back({300, {0x90, 90, 100}});
  Send(e, burst);
  Render(512);
  int held = 0;
  for (int v = 0; v < 16; ++v) held += V(v).EnvStage[3] < StageRelease;
  EXPECT_EQ(held, 1);
  EXPECT_NE(Held(90), nullptr);
}

// Messages another thread sent while a block played wait for the next one; those at its first
// sample play before the audio thread's own messages of that sample, which came later: a note
// ended from another thread and struck again on the audio thread sounds, and one struck from
// another thread and ended on the audio thread leaves no stuck note.
TEST_F(EventTimingTestSynth, QueuedMessagesAtTheFirstSamplePlayBeforeNewerOnes) {
  struct Case {
    const char* name;
    uint8_t queued, live;  // status bytes for note 60
    bool held;
  } cases[] = {{"ended there, struck here", 0x80, 0x90, true},
               {"struck there, ended here", 0x90, 0x80, false}};
  for (const Case& c : cases) {
    Send(e, {{0, {0x90, 60, 100}}});
    Render(64);  // this thread is the audio thread now
    std::thread other([&] { Send(e, {{0, {c.queued, 60, 100}}}); });
    other.join();
    Send(e, {{0, {c.live, 60, 100}}});
    Render(64);
    EXPECT_EQ(Held(60) != nullptr, c.held) << c.name;
    Send(e, {{0, {0xB0, 123, 0}}});  // all notes off before the next case
    Render(64);
  }
}
