// The MIDI part on a synthesizer made in-process: voice choice, mono legato memory, de-click
// choice, controllers, channel filter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PluginFixture.h"
#include "engine/DspTables.h"
#include "plugin/MultiUnit.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;

namespace {

// Stage values as the tests read voice state from EnvStage[3]: below Released means the note is
// still held, at or above Released means releasing, and at or above Free means the voice is free.
constexpr uint32_t Held = 0, Released = StageRelease, Free = StageFree;

// Each test gets a fresh synthesizer made with the test host callback, and multi points into it.
// TearDown ends it through the dispatcher's Close, as a host would, rather than deleting it here.
class MultiTest : public ::testing::Test {
 protected:
  // Built once for the whole suite, before any synthesizer in it is made.
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    synth = new XSynthesizer(&testhost::HostCallback);
    multi = synth->Multi.get();
  }
  void TearDown() override {
    grumlet::vst::AEffect* e = synth->getAeffect();
    e->dispatcher(e, grumlet::vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
  }
  XPatch& P() { return multi->Patch(); }
  // The index must be below the allocated voice count; the tests read up to 16 voices, the default
  // count.
  XPatchWork& V(int i) { return *P().PatchWorks[i]; }
  // Packs the bytes into the four-byte form ProcessEvent takes, with a zero pad byte. d2 defaults
  // to 0 for two-byte messages such as channel pressure.
  void Send(uint8_t s, uint8_t d1, uint8_t d2 = 0) {
    const uint8_t m[4] = {s, d1, d2, 0};
    multi->ProcessEvent(m);
  }
  // MaxVoice holds the count minus one, so 1 gives mono and 0 stores -1. AllocateVoices applies
  // it, and the channel test shows this also ends every held note, so each case starts clean.
  void SetVoices(int count) {
    P().MaxVoice = count - 1;
    synth->AllocateVoices();
  }
  // Puts voice i into a state with an age and a note, as earlier notes would have left it.
  void Voice(int i, uint32_t state, int32_t age, uint32_t note) {
    // Only stage index 3 is set, since that is the one the tests read as held, released or free.
    V(i).EnvStage[3] = state;
    V(i).VoiceAge = age;
    V(i).VoiceNote = note;
  }
  XSynthesizer* synth = nullptr;
  XMulti* multi = nullptr;
};

struct VoiceSpec {
  uint32_t state;
  int32_t age;
  uint32_t note;
};

}  // namespace

// The expected order is: a free voice at the lowest index, then the oldest released voice, then
// the oldest held voice already on the same note, then the oldest held voice of all. For example,
// with ages 5, -3, 2, 0 all held and a new note, voice 1 wins, so -3 counts as older than 0.
TEST_F(MultiTest, VoiceChoiceOrder) {
  struct Case {
    const char* what;
    VoiceSpec v[4];
    int note;
    int expect;
  } cases[] = {
      {"free voice, lowest index", {{Held, 0, 50}, {Free, 0, 0}, {Free, 0, 0}, {Held, 1, 51}}, 60, 1},
      {"oldest released", {{Held, 5, 50}, {Released, 3, 51}, {Released, 1, 52}, {Held, 0, 53}}, 60, 2},
      {"released, equal ages: lowest index",
       {{Held, 0, 50}, {Released, 2, 51}, {Released, 2, 52}, {Held, 1, 53}},
       60,
       1},
      {"all held: same note wins over oldest",
       {{Held, 3, 60}, {Held, 1, 61}, {Held, 2, 62}, {Held, 0, 63}},
       62,
       2},
      {"all held: oldest on the same note",
       {{Held, 4, 60}, {Held, 3, 62}, {Held, 2, 60}, {Held, 5, 61}},
       60,
       2},
      {"all held: oldest of all", {{Held, 3, 60}, {Held, 1, 61}, {Held, 2, 62}, {Held, 0, 63}}, 70, 3},
      {"ages compare signed", {{Held, 5, 60}, {Held, -3, 61}, {Held, 2, 62}, {Held, 0, 63}}, 70, 1},
      {"released beats same note", {{Held, 0, 60}, {Held, 1, 62}, {Released, 9, 62}, {Held, 2, 61}}, 62, 2},
  };
  for (const auto& c : cases) {
    SetVoices(4);
    for (int i = 0; i < 4; ++i) Voice(i, c.v[i].state, c.v[i].age, c.v[i].note);
    // The counter is stamped into the chosen voice and then incremented. 100 is above every age in
    // the table, so the only voice aged 100 afterwards is the one that took the note.
    multi->MultiVoiceAge = 100;
    Send(0x90, uint8_t(c.note), 90);
    int chosen = -1;
    // If no voice carries the stamp, chosen stays -1, and the ASSERT stops the case before V(-1)
    // is read.
    for (int i = 0; i < 4; ++i) {
      if (V(i).VoiceAge == 100) chosen = i;
    }
    EXPECT_EQ(chosen, c.expect) << c.what;
    ASSERT_GE(chosen, 0);
    EXPECT_EQ(V(chosen).VoiceNote, uint32_t(c.note)) << c.what;
    EXPECT_EQ(V(chosen).VoiceVelocity, 90u) << c.what;
    EXPECT_LT(V(chosen).EnvStage[3], Released) << c.what;
    // A newly started note carries no remembered note and no legato mask, whatever the voice held
    // before.
    EXPECT_EQ(V(chosen).StackedNote, NoStackedNote) << c.what;
    EXPECT_EQ(V(chosen).LegatoMask, 0u) << c.what;
    EXPECT_EQ(multi->MultiVoiceAge, 101) << c.what;
  }
}

// Sixteen voices are the default. With the counter starting at 0, voice i gets age i. The
// seventeenth note then takes the oldest voice, and a repeated note reuses the voice already
// playing it.
TEST_F(MultiTest, SixteenHeldAndASeventeenthNote) {
  for (int n = 0; n < 16; ++n) Send(0x90, uint8_t(40 + n), 100);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(V(i).VoiceNote, uint32_t(40 + i));
    EXPECT_EQ(V(i).VoiceAge, i);
  }
  Send(0x90, 80, 100);  // takes voice 0, the oldest
  EXPECT_EQ(V(0).VoiceNote, 80u);
  EXPECT_EQ(V(0).VoiceAge, 16);
  Send(0x90, 45, 100);  // voice 5 already plays 45: restarted, not the oldest (voice 1)
  EXPECT_EQ(V(5).VoiceAge, 17);
  EXPECT_EQ(V(1).VoiceNote, 41u);
}

// In poly mode the same key takes a second voice, yet one note-off releases both voices on that
// note.
TEST_F(MultiTest, PolySameNoteTwiceThenOneRelease) {
  Send(0x90, 60, 100);
  Send(0x90, 60, 110);
  EXPECT_EQ(V(0).VoiceNote, 60u);
  EXPECT_EQ(V(1).VoiceNote, 60u);
  EXPECT_LT(V(1).EnvStage[3], Released);
  Send(0x80, 60, 64);
  EXPECT_GE(V(0).EnvStage[3], Released);
  EXPECT_GE(V(1).EnvStage[3], Released);
}

// A note-on with velocity 0 must act as that note's note-off.
TEST_F(MultiTest, VelocityZeroIsARelease) {
  Send(0x90, 60, 100);
  ASSERT_LT(V(0).EnvStage[3], Released);
  Send(0x90, 60, 0);
  EXPECT_GE(V(0).EnvStage[3], Released);
}

// Mono on one voice: a new note while one is held plays legato and remembers only the first held
// note. In "C, E, G", G replaces E but 60 stays remembered, so releasing G returns to C at its
// velocity 100. Stacked 255 is what the voice holds with nothing remembered, as after each case's
// first note.
TEST_F(MultiTest, MonoLegatoSequences) {
  // Each step: message, then the voice's note, velocity, remembered note, legato mask, held.
  struct Step {
    uint8_t status, note, velocity;
    uint32_t voiceNote, voiceVelocity, stacked;
    bool legato, held;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"C, E, release E, release C",
       {{0x90, 60, 100, 60, 100, 255, false, true},
        {0x90, 64, 80, 64, 80, 60, true, true},
        {0x80, 64, 0, 60, 100, 255, true, true},
        {0x80, 60, 0, 60, 100, 255, true, false}}},
      {"C, E, release C, release E",
       {{0x90, 60, 100, 60, 100, 255, false, true},
        {0x90, 64, 80, 64, 80, 60, true, true},
        {0x80, 60, 0, 64, 80, 64, true, true},
        {0x80, 64, 0, 64, 80, 255, true, false}}},
      {"C, E, G, release G: back to C, E forgotten",
       {{0x90, 60, 100, 60, 100, 255, false, true},
        {0x90, 64, 80, 64, 80, 60, true, true},
        {0x90, 67, 70, 67, 70, 60, true, true},
        {0x80, 67, 0, 60, 100, 255, true, true},
        {0x80, 64, 0, 60, 100, 255, true, true},
        {0x80, 60, 0, 60, 100, 255, true, false}}},
      {"same note again in mono restarts without memory",
       {{0x90, 60, 100, 60, 100, 255, false, true},
        {0x90, 60, 90, 60, 90, 255, false, true},
        {0x80, 60, 0, 60, 90, 255, false, false}}},
  };
  for (const auto& c : cases) {
    SetVoices(1);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& st = c.steps[s];
      Send(st.status, st.note, st.velocity);
      const XPatchWork& w = V(0);
      const std::string where = std::string(c.what) + ", step " + std::to_string(s);
      EXPECT_EQ(w.VoiceNote, st.voiceNote) << where;
      EXPECT_EQ(w.VoiceVelocity, st.voiceVelocity) << where;
      EXPECT_EQ(w.StackedNote, st.stacked) << where;
      // LegatoMask is either the full lane value LaneTrue or 0, never a partial mask.
      EXPECT_EQ(w.LegatoMask, st.legato ? LaneTrue : 0u) << where;
      EXPECT_EQ(w.EnvStage[3] < Released, st.held) << where;
    }
  }
}

// The table gives mode by prior state. Mode 77 lies beyond the named modes and still starts a
// de-click on a free voice, as Always does.
TEST_F(MultiTest, DeclickChoiceByModeAndState) {
  // Declicker 0..4 against a voice that was held, releasing or free before the start.
  const bool expect[5][3] = {
      {false, false, false},  // Off
      {true, true, false},    // Voice-On/Release
      {true, false, false},   // Voice-On Only
      {false, true, false},   // Voice-Release Only
      {true, true, true},     // Always
  };
  const uint32_t states[3] = {Held, Released, Free};
  for (uint32_t mode = 0; mode < 5; ++mode) {
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(DeclickStart(mode, states[s]), expect[mode][s]) << mode << " " << states[s];
    }
  }
  EXPECT_TRUE(DeclickStart(77, Free));
}

// Controllers land at their own number, pitch bend at 128 and channel pressure at 129. CC7 is
// value/127. CC10 is value/64 - 1, so 0 gives -1 and 64 gives 0. Pitch bend is ((d2<<7)|d1)/8192 -
// 1, so d2 = 96 gives 12288/8192 - 1 = 0.5. Channel pressure is d1/127.
TEST_F(MultiTest, ControllerValuesScaledAndClamped) {
  P().ControlScale[1] = 1.0f;  // raw 0..127 against the upper bound 1
  // With a scale of NaN the value falls to the lower bound, 0 here, for any raw value.
  P().ControlScale[2] = NAN;   // not a number: the lower bound
  P().ControlMin[3] = 0.8f;    // lower bound above the upper one: the upper one
  P().ControlMax[3] = 0.2f;
  struct Case {
    uint8_t s, d1, d2;
    int index;
    float value;
  } cases[] = {
      {0xB0, 7, 64, 7, 64.0f / 127.0f}, {0xB0, 7, 127, 7, 1.0f},
      {0xB0, 10, 0, 10, -1.0f},         {0xB0, 10, 127, 10, 127.0f / 64.0f - 1.0f},
      {0xB0, 1, 127, 1, 1.0f},          {0xB0, 2, 50, 2, 0.0f},
      {0xB0, 3, 64, 3, 0.2f},           {0xE0, 0, 64, 128, 0.0f},
      {0xE0, 0, 0, 128, -1.0f},         {0xE0, 127, 127, 128, 16383.0f / 8192.0f - 1.0f},
      {0xE0, 0, 96, 128, 0.5f},         {0xD0, 127, 0, 129, 1.0f},
      {0xD0, 0, 0, 129, 0.0f},
  };
  // Each case checks only its own index; earlier cases may leave other indices changed.
  for (const auto& c : cases) {
    Send(c.s, c.d1, c.d2);
    EXPECT_FLOAT_EQ(P().ControlValue[c.index], c.value) << int(c.s) << " " << int(c.d1) << " " << int(c.d2);
  }
}

// Each of CC 120 and CC 123, on its own pass, must free every voice and put CC7 back to 1, after
// it was set to 0.
TEST_F(MultiTest, SilencingControllersFreeEveryVoiceAndResetVolume) {
  for (uint8_t cc : {uint8_t(120), uint8_t(123)}) {
    // Twenty notes on sixteen voices leave every voice busy, with some already stolen.
    for (int n = 0; n < 20; ++n) Send(0x90, uint8_t(50 + n), 100);
    Send(0xB0, 7, 0);
    EXPECT_EQ(P().ControlValue[7], 0.0f);
    Send(0xB0, cc, 0);
    for (int i = 0; i < 16; ++i) EXPECT_GE(V(i).EnvStage[3], Free) << int(cc) << " voice " << i;
    EXPECT_EQ(P().ControlValue[7], 1.0f);
  }
}

TEST_F(MultiTest, IgnoredMessagesChangeNothing) {
  // Receiving on channel 2, one note is held first, so a stray note-off or silencing message would
  // show in a voice.
  multi->MultiChannel = 2;
  Send(0x92, 60, 100);
  // Full copies of the parameters, the voices and the age counter, compared byte for byte after
  // the ignored messages.
  auto params = std::make_unique<XPatchParams>(P().Params());
  std::vector<XPatchWork> voices;
  for (int i = 0; i < 16; ++i) voices.push_back(V(i));
  const int32_t age = multi->MultiVoiceAge;
  const uint8_t ignored[][3] = {
      {0x90, 61, 100},   // another channel
      {0xB3, 7, 0},      // another channel
      {0xC2, 5, 0},      // program change
      {0xA2, 60, 50},    // polyphonic pressure
      {0xF8, 0, 0},      // clock
      {0xFE, 0, 0},      // active sensing
      {0xF0, 0x7E, 0},   // SysEx status in a short message
      {0x3C, 0x40, 0},   // running status without status
      {0x92, 128, 100},  // note above 127
      {0x92, 61, 200},   // velocity above 127
      {0x82, 255, 0},    // release of a note above 127
      {0xB2, 0xF8, 3},   // controller byte above 127
  };
  for (const auto& m : ignored) Send(m[0], m[1], m[2]);
  // A byte compare shows no parameter moved, not just the controller values.
  EXPECT_EQ(std::memcmp(params.get(), &P().Params(), sizeof(XPatchParams)), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(&voices[size_t(i)], &V(i), sizeof(XPatchWork)), 0) << i;
  EXPECT_EQ(multi->MultiVoiceAge, age);
}

// With zero voices, notes and controllers are both dropped: the age counter stays at 0 and CC7
// keeps its default of 1.
TEST_F(MultiTest, NoVoicesIgnoresEverything) {
  SetVoices(0);
  EXPECT_EQ(synth->SynthWork->ActiveVoices, 0);
  Send(0x90, 60, 100);
  Send(0xB0, 7, 0);
  EXPECT_EQ(multi->MultiVoiceAge, 0);
  EXPECT_EQ(P().ControlValue[7], 1.0f);
}

TEST_F(MultiTest, AuditionNote) {
  // The receive channel is set away from 0, and the audition note still plays.
  multi->MultiChannel = 9;
  // Only notes 0..127 play; 200 starts nothing, so the age counter stays at 0.
  P().PlayNote = 200;  // beyond a note: nothing
  multi->PlayNote();
  EXPECT_EQ(multi->MultiVoiceAge, 0);
  P().PlayNote = 60 + 256;  // the low byte is the note
  multi->PlayNote();
  EXPECT_EQ(V(0).VoiceNote, 60u);
  EXPECT_EQ(V(0).VoiceVelocity, 127u);
  EXPECT_LT(V(0).EnvStage[3], Released);
}

// A note sounding while the receive channel changes ends with its note-off on the channel it was
// started on; of the old channel nothing else is heard. After each step: the notes of the voices
// still held, lowest first.
TEST_F(MultiTest, NotesEndOnTheChannelTheyStartedOn) {
  // For Channel and Voices steps the status byte carries the channel or the voice count, and held
  // lists the held notes expected after the step.
  struct Step {
    enum Kind { Channel, Voices, Message, ReleaseEverything } kind;
    uint8_t status, d1, d2;
    const char* held;
  };
  auto ch = [](int channel, const char* held) { return Step{Step::Channel, uint8_t(channel), 0, 0, held}; };
  auto voices = [](int n, const char* held) { return Step{Step::Voices, uint8_t(n), 0, 0, held}; };
  auto on = [](int channel, int note, const char* held) {
    return Step{Step::Message, uint8_t(0x90 + channel), uint8_t(note), 100, held};
  };
  auto off = [](int channel, int note, const char* held) {
    return Step{Step::Message, uint8_t(0x80 + channel), uint8_t(note), 64, held};
  };
  auto msg = [](int status, int d1, int d2, const char* held) {
    return Step{Step::Message, uint8_t(status), uint8_t(d1), uint8_t(d2), held};
  };
  struct Case {
    const char* what;
    int voices;
    std::vector<Step> steps;
  } cases[] = {
      {"chord, channel 2, note-offs on 1",
       16,
       {on(0, 60, "60"), on(0, 64, "60 64"), ch(1, "60 64"), off(0, 60, "64"), off(0, 64, "")}},
      {"velocity 0 is the note-off on the old channel too",
       16,
       {on(0, 60, "60"), ch(1, "60"), msg(0x90, 60, 0, "")}},
      {"the old channel's other messages stay ignored",
       16,
       {on(0, 60, "60"), ch(1, "60"), on(0, 67, "60"), msg(0xB0, 123, 0, "60"), msg(0xB0, 120, 0, "60"),
        off(0, 60, "")}},
      {"a note-off on a channel nothing was started on",
       16,
       {on(0, 60, "60"), ch(1, "60"), off(2, 60, "60"), off(1, 60, "60")}},
      {"same note on the new channel: each channel's note-off ends its own",
       16,
       {on(0, 60, "60"), ch(1, "60"), on(1, 60, "60 60"), off(1, 60, "60"), on(1, 60, "60 60"),
        off(0, 60, "60"), off(1, 60, "")}},
      {"channel 1, 2 and back to 1",
       16,
       {on(0, 60, "60"), ch(1, "60"), on(1, 64, "60 64"), ch(0, "60 64"), off(0, 64, "60 64"),
        off(1, 64, "60"), on(0, 64, "60 64"), off(0, 60, "64"), off(0, 64, "")}},
      {"a voice taken for a new note no longer answers the old note-off",
       2,
       {on(0, 60, "60"), on(0, 64, "60 64"), ch(1, "60 64"), on(1, 67, "64 67"), off(0, 60, "64 67"),
        off(0, 64, "67"), off(1, 67, "")}},
      {"the new channel's silencing controller ends the old notes too",
       16,
       {on(0, 60, "60"), ch(1, "60"), msg(0xB1, 123, 0, "")}},
      {"a voice count change ends everything; then only new notes count",
       16,
       {on(0, 60, "60"), ch(1, "60"), voices(16, ""), on(1, 60, "60"), off(0, 60, "60"), off(1, 60, "")}},
      {"release of everything", 16, {on(0, 60, "60"), ch(1, "60"), {Step::ReleaseEverything, 0, 0, 0, ""}}},
      {"mono: new note on the new channel, back to the old one when it ends",
       1,
       {on(0, 60, "60"), ch(1, "60"), on(1, 64, "64"), off(1, 64, "60"), off(1, 60, "60"), off(0, 60, "")}},
      {"mono: the remembered note ends on its channel only",
       1,
       {on(0, 60, "60"), ch(1, "60"), on(1, 64, "64"), off(1, 60, "64"), off(1, 64, "60"), off(0, 60, "")}},
      {"mono: the remembered note ends while the new one sounds",
       1,
       {on(0, 60, "60"), ch(1, "60"), on(1, 64, "64"), off(0, 60, "64"), off(1, 64, "")}},
      {"mono: the same key on both channels",
       1,
       {on(0, 60, "60"), ch(1, "60"), on(1, 64, "64"), on(1, 60, "60"), off(1, 60, "60"), off(0, 60, "")}},
      {"mono: the same key again on the new channel takes the note over",
       1,
       {on(0, 60, "60"), ch(1, "60"), on(1, 60, "60"), off(0, 60, "60"), off(1, 60, "")}},
  };
  for (const Case& c : cases) {
    // Each case starts on channel 0. SetVoices ends whatever the previous case left sounding.
    multi->MultiChannel = 0;
    SetVoices(c.voices);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& st = c.steps[s];
      switch (st.kind) {
        case Step::Channel:
          // Stored with a relaxed atomic write, the same way the field is read elsewhere.
          __atomic_store_n(&multi->MultiChannel, st.status, __ATOMIC_RELAXED);
          break;
        case Step::Voices:
          SetVoices(st.status);
          break;
        case Step::Message:
          Send(st.status, st.d1, st.d2);
          break;
        case Step::ReleaseEverything:
          multi->ReleaseAll();
          break;
      }
      // Only the case's own voice count is scanned; the notes are sorted and space-joined, so "60
      // 60" means two voices hold 60.
      std::vector<uint32_t> notes;
      for (int i = 0; i < c.voices; ++i)
        if (V(i).EnvStage[3] < Released) notes.push_back(V(i).VoiceNote);
      std::sort(notes.begin(), notes.end());
      std::string held;
      for (uint32_t n : notes) {
        if (!held.empty()) held += ' ';
        held += std::to_string(n);
      }
      EXPECT_EQ(held, st.held) << c.what << ", step " << s;
    }
  }
}
