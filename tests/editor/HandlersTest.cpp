// The value-change handlers on a synthesizer made in-process with its editor: derived engine
// fields after changes through the host's parameter calls and the editor's own change path, and
// the guarded work that waits for the next block instead of making anyone wait. The SysEx road
// has its own file, SysExTest.cpp.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditorUnit.h"
#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/ModRouting.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/MultiUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"
#include "tests/support/HandlerRoads.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Random.h"
#include "plugin/SynthUnit.h"

namespace {

using namespace handlertest;
using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;
namespace op = grumlet::vst::PluginOpcode;
namespace vst = grumlet::vst;

// ---- Derived fields by road ---------------------------------------------------------------------

// Filter types: the pole weights and the first pole's start value, on both roads; the first-pole
// slider gets its old value as an undo step.
TEST_F(HandlersTest, FilterTypeSetsThePoles) {
  struct Case {
    uint32_t type;
    float poles[5];
    float pole1Init;
  } cases[] = {
      {4, {1, -4, 6, -4, 1}, 0.0f}, {2, {0, 0, 1, 0, 0}, 1.0f}, {5, {0, 0, 2, -4, 2}, 0.0f},
      {7, {0, -1, 0, 0, 1}, 0.0f},  {8, {1, 0, 0, 0, 0}, 0.0f}, {0, {0, 0, 0, 0, 1}, 1.0f},
  };
  for (bool host : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (host ? "host " : "editor ") << c.type);
      if (host)
        HostCombo("Filter3.Type", c.type);
      else
        Combo("Filter3.Type")->UpdateValue(c.type);
      const XPatch& p = P();
      EXPECT_EQ(p.FilterType[2], c.type);
      const QSingle* poles[5] = {&p.FilterPole0, &p.FilterPole1, &p.FilterPole2, &p.FilterPole3,
                                 &p.FilterPole4};
      for (int k = 0; k < 5; ++k) EXPECT_EQ((*poles[k])[2], c.poles[k]) << k;
      EXPECT_EQ(p.FilterPole1Init[2], c.pole1Init);
      EXPECT_EQ(p.FilterPole0[0], 0.0f);  // other filters untouched
    }
  }
  // A type no item carries (from a patch file) bypasses: through the handler directly.
  P().FilterType[0] = 9;
  form->FilterTypeSetParam(Combo("Filter1.Type"));
  EXPECT_EQ(P().FilterPole0[0], 1.0f);
  EXPECT_EQ(P().FilterPole4[0], 0.0f);

  // Editor road: the slider's value before the change is its last undo step.
  XParamSlider* pole1 = Slider("Filter2.Pole1Init");
  pole1->UpdateValue(0.25f);
  Combo("Filter2.Type")->UpdateValue(4);
  ASSERT_FALSE(pole1->UndoList.empty());
  EXPECT_EQ(std::bit_cast<float>(pole1->UndoList.back()), 0.25f);
  EXPECT_EQ(pole1->Value, 0.0f);
  // Host road: the undo step is taken on the editor thread at its next idle, before the re-read.
  pole1->UpdateValue(0.5f);
  HostCombo("Filter2.Type", 2);
  EXPECT_EQ(pole1->Value, 0.5f);
  editor->idle();
  EXPECT_EQ(std::bit_cast<float>(pole1->UndoList.back()), 0.5f);
  pole1->Slider->Reread();
  EXPECT_EQ(pole1->Value, 1.0f);
}

// LFO times, envelope rates, masks, base pitch, super-saw rows: the values a patch load derives.
TEST_F(HandlersTest, PatchWideDerivedValues) {
  struct LfoCase {
    bool clocked;
    float rate, time;
  } lfo[] = {{true, 0.0f, 0.0f}, {false, 0.25f, 0.25f}, {true, 4.0f, 0.25f}, {false, 0.0f, 0.0f}};
  for (const LfoCase& c : lfo) {
    e->setParameter(e, Index("LFO2.Clocked"), c.clocked ? 1.0f : 0.0f);
    HostSlider("LFO2.Rate", c.rate);
    EXPECT_EQ(P().LfoTime[1], c.time) << c.clocked << " " << c.rate;
  }

  struct EnvCase {
    float time, rate;
  } env[] = {{0.0f, 10000.0f}, {0.00005f, 10000.0f}, {-1.0f, 0.0f}, {0.5f, 2.0f}, {4.0f, 0.25f}};
  for (const EnvCase& c : env) {
    Slider("Env2.Time1D")->UpdateValue(c.time);  // the editor reaches -1 through its value field
    EXPECT_EQ(P().EnvRate[1][1], c.rate) << c.time;
    EXPECT_EQ(P().EnvRate[5][1], 0.0f);
  }

  HostSlider("Osc2.Center", 72.0f);
  EXPECT_EQ(P().SubOscBasePitch[1], PitchTable[72]);
  HostSlider("Osc3.FixedFreq", 440.0f);
  EXPECT_EQ(P().SubOscFixedOsc[2], 0u);
  HostSlider("Osc3.FixedFreq", 0.0f);
  EXPECT_EQ(P().SubOscFixedOsc[2], LaneTrue);
  HostSlider("Osc4.OscRange", 0.0f);
  EXPECT_EQ(P().SubOscFixedRange[3], LaneTrue);
  HostSlider("Filter4.FilterRange", 100.0f);
  EXPECT_EQ(P().FilterFixedRange[3], 0u);

  HostSlider("Osc1.SuperSaws", 3.0f);
  HostSlider("Osc2.SuperSaws", 12.0f);
  HostCombo("Osc2.SuperType", 0);
  EXPECT_EQ(P().SubOscMaxSuperSaws, 16 * 12);
  for (int k = 0; k < MaxPartials; ++k) {
    EXPECT_EQ(std::bit_cast<uint32_t>(P().SubOscPartial[k][0]), k < 3 ? LaneTrue : 0u) << k;
    EXPECT_EQ(P().SubOscSuperDetune[k][1], SuperDetuneTable[0][k]) << k;
  }

  HostCombo("LFO1.Shape", 3);
  EXPECT_EQ(P().LfoTable[0], LfoShapeTable[3]);
  HostCombo("Env3.Curve2", 7);
  EXPECT_EQ(P().EnvCurves[2][2], EnvCurveTable[7]);

  // Oversampling: the rates follow the instance's own sample rate, not the last one any
  // instance was given.
  Dispatch(op::SetSampleRate, 0, 0, nullptr, 48000.0f);
  XSynthesizer other(&HostCallback);
  other.getAeffect()->dispatcher(other.getAeffect(), op::SetSampleRate, 0, 0, nullptr, 22050.0f);
  e->setParameter(e, Index("Voice.Oversample"), 1.0f);
  EXPECT_EQ(P().AudioSampleRate[0], 96000.0f);
  e->setParameter(e, Index("Voice.Oversample"), 0.0f);
  EXPECT_EQ(P().AudioSampleRate[0], 48000.0f);
}

// Shown and stored values of the handlers that translate (host parameter displays, patch fields).
TEST_F(HandlersTest, ShownAndStoredValues) {
  HostSlider("LFO1.Quantize", 1024.0f);
  EXPECT_EQ(P().LfoQuantize[0], 7167u);
  EXPECT_EQ(Display("LFO1.Quantize"), "1024");
  P().LfoQuantize[0] = 7168;
  EXPECT_EQ(Display("LFO1.Quantize"), "1023");
  HostSlider("LFO1.Quantize", 0.0f);
  EXPECT_EQ(P().LfoQuantize[0], 8191u);

  HostCombo("Env1.Step1", 3);  // "Stage3"
  EXPECT_EQ(P().EnvStep[1][0], 32u);
  EXPECT_EQ(Display("Env1.Step1"), "Stage3");
  P().EnvStep[2][0] = uint32_t(-16);
  EXPECT_EQ(Display("Env1.Step2"), "Stage1 [D]");

  struct SourceCase {
    uint32_t item;
    int32_t stored;
    const char* shown;
  } sources[] = {{49, -2, "CC1 ModWheel"},
                 {177, -130, "Aftertouch/Pressure"},
                 {65535, 65535, "Constant"},
                 {48, -1, "CC0"},
                 {1, 1, "LFO1"},
                 {0, 0, "None"}};
  for (const SourceCase& c : sources) {
    HostCombo("ModMatrix6.Source", c.item);
    EXPECT_EQ(P().ModSource[1][1], c.stored) << c.shown;
    EXPECT_EQ(Display("ModMatrix6.Source"), c.shown);
  }
  // The voices read the new source at once: CC1's value cell.
  HostCombo("ModMatrix6.Source", 49);
  EXPECT_EQ(V(0).ModSourcePtr[5], &P().ControlValue[1]);
  HostCombo("Voice.AmpSource", 50);  // CC2
  EXPECT_EQ(P().VolumeModSource, -3);
  EXPECT_EQ(V(3).VolumeSourcePtr, &P().ControlValue[2]);

  HostCombo("Patch.MIDIChannel", 4);
  EXPECT_EQ(synth->Multi->MultiChannel, 4);
  EXPECT_EQ(Display("Patch.MIDIChannel"), "5");

  struct PolyCase {
    float value;
    int32_t maxVoice;
    const char* shown;
  } poly[] = {{4, 3, "4"}, {0, -1, "0"}, {16, 15, "16"}, {1, 0, "1"}};
  for (const PolyCase& c : poly) {
    HostSlider("Patch.Polyphony", c.value);
    EXPECT_EQ(P().MaxVoice, c.maxVoice);
    EXPECT_EQ(synth->SynthWork->ActiveVoices, c.maxVoice + 1);
    EXPECT_EQ(Display("Patch.Polyphony"), c.shown);
  }
  // The editor's road clips a count beyond 16 and shows it so.
  XParamSlider* s = Slider("Patch.Polyphony");
  s->Value = 40;
  s->SetParam();
  EXPECT_EQ(P().MaxVoice, 15);
  EXPECT_EQ(s->Edit->Text(), "16");

  e->setParameter(e, Index("Delay2.Serial"), 1.0f);
  EXPECT_EQ(P().DelayRouting, 1.0f);
  EXPECT_EQ(Display("Delay2.Serial"), "On");
  e->setParameter(e, Index("Delay2.Serial"), 0.0f);
  EXPECT_EQ(P().DelayRouting, 0.0f);

  e->setParameter(e, Index("Delay2.Clocked"), 1.0f);
  EXPECT_EQ(P().DelayClocked[2], LaneTrue);
  EXPECT_EQ(P().DelayClocked[3], LaneTrue);
  EXPECT_EQ(P().DelayClocked[1], 0u);
}

// The matrix rows: the count of rows the matrix step visits and the routing of every voice.
TEST_F(HandlersTest, MatrixDestinations) {
  HostCombo("ModMatrix13.Destination", 13);  // row 4
  HostCombo("ModMatrix9.Destination", 1);    // row 3
  EXPECT_EQ(P().ModMatrixCount, 12);
  EXPECT_TRUE(P().ModSlotOn[8]);
  EXPECT_EQ(V(2).ModDestPtr[12], GetModDestPtr(V(2), 13));
  HostCombo("ModMatrix9.Destination", 0);  // row 3 empty again, row 4 still routed
  EXPECT_EQ(P().ModMatrixCount, 12);
  EXPECT_FALSE(P().ModSlotOn[8]);
  HostCombo("ModMatrix13.Destination", 0);
  EXPECT_EQ(P().ModMatrixCount, 0);
  HostCombo("ModMatrix2.Destination", 5);  // row 1 alone never counts
  EXPECT_EQ(P().ModMatrixCount, 0);
  HostCombo("MIDIModMatrix7.Destination", 74);  // row 2 of the MIDI matrix
  EXPECT_EQ(P().MidiModMatrixCount, 4);
  EXPECT_EQ(P().ModMatrixCount, 0);
  EXPECT_EQ(V(0).MidiModDestPtr[6], GetModDestPtr(V(0), 74));

  // What a slot added to its old destination is taken back when it moves.
  V(1).ModValue[0][1] = 0.5f;
  float* old = V(1).ModDestPtr[1];
  *old += 0.5f;
  const float before = *old - 0.5f;
  HostCombo("ModMatrix2.Destination", 6);
  EXPECT_EQ(*old, before);
  EXPECT_EQ(V(1).ModValue[0][1], 0.0f);
}

// The audition note and the delay section clicks.
TEST_F(HandlersTest, PlayNoteAndDelaySections) {
  HostSlider("Patch.PlayNote", 60.0f);
  int sounding = 0;
  for (int v = 0; v < 16; ++v) sounding += V(v).EnvStage[3] < StageFree && V(v).VoiceNote == 60;
  EXPECT_EQ(sounding, 1);
  HostSlider("Patch.PlayNote", 60.0f);  // every change starts a note
  sounding = 0;
  for (int v = 0; v < 16; ++v) sounding += V(v).EnvStage[3] < StageFree;
  EXPECT_EQ(sounding, 2);
  HostSlider("Patch.PlayNote", -1.0f);
  for (int v = 0; v < 16; ++v) EXPECT_GE(V(v).EnvStage[3], StageFree) << v;

  // Both delays' lines are cleared by either header: after the note is gone and the dry paths
  // are shut, only the delays' tails could sound.
  HostSlider("Delay1.Wet", 1.0f);
  HostSlider("Delay2.Wet", 1.0f);
  Note(0x90, 60, 127);
  ASSERT_TRUE(Render(70));  // longer than the delay time: the lines hold the note
  HostSlider("Delay1.Dry", 0.0f);
  HostSlider("Delay2.Dry", 0.0f);
  for (int v = 0; v < 16; ++v) V(v).EnvStage[3] = StageFree;
  auto peak = [this] {
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    e->processReplacing(e, nullptr, out, 256);
    float m = 0;
    for (size_t i = 0; i < 256; ++i) m = std::max({m, std::fabs(l[i]), std::fabs(r[i])});
    return m;
  };
  const float before = peak();
  form->DelaySectionClick(nullptr);
  const float after = peak();
  // What is left is the output DC blocker settling after the cut, far below the echo.
  EXPECT_GT(before, 0.05f);
  EXPECT_LT(after, before * 0.02f);
}

// Delay2.Serial set by the host between two blocks routes the first delay into the second from
// the first sample of the next block, as if the delay had read it at once, though the delay's own
// control step falls in the middle of that block: the aux lines' input at that sample and the
// whole block's sound are those of the delay updated at once, and they differ from the unchanged
// routing's. Each row plays in a fresh instance from the same random seed.
TEST_F(HandlersTest, DelaySerialFromTheHostRoutesFromTheNextBlock) {
  constexpr int32_t Frames = 100;  // blocks out of step with the delay's 256-sample control step
  struct Played {
    float sample[4];  // the lines' input at the first sample after the change
    std::vector<float> sound;
  };
  struct Road {
    const char* name;
    std::function<void()> change;
  };
  const Road roads[] = {
      {"unchanged", [] {}},
      {"the delay updated at once",
       [this] {
         P().DelayRouting = 1.0f;
         P().Delay->Update();
       }},
      {"the host", [this] { e->setParameter(e, Index("Delay2.Serial"), 1.0f); }},
  };
  std::vector<Played> played;
  ForEachRow(roads, [&](const Road& road) {
    SCOPED_TRACE(road.name);
    Dispatch(op::MainsChanged, 0, 1);  // resumed: guarded work waits for the next block
    grumlet::rtl::SetRandomSeed(12345);
    HostSlider("Delay1.Wet", 1.0f);
    HostSlider("Delay2.Wet", 1.0f);
    for (const char* time : {"Delay1.TimeL", "Delay1.TimeR", "Delay2.TimeL", "Delay2.TimeR"})
      HostSlider(time, 0.001f);
    ASSERT_EQ(P().DelayRouting, 0.0f);
    Note(0x90, 60, 127);
    std::vector<float> l(Frames), r(Frames);
    float* out[2] = {l.data(), r.data()};
    for (int b = 0; b < 5; ++b) e->processReplacing(e, nullptr, out, Frames);
    // The delay's next control step is not the next block's first sample.
    ASSERT_GT(P().FXControlCounter, 0);
    ASSERT_LT(P().FXControlCounter, Frames);
    road.change();
    Played p{};
    float* first[2] = {l.data(), r.data()};
    e->processReplacing(e, nullptr, first, 1);
    std::memcpy(p.sample, &P().Delay->DelayWork->Sample, sizeof p.sample);
    p.sound = {l[0], r[0]};
    float* rest[2] = {l.data() + 1, r.data() + 1};
    e->processReplacing(e, nullptr, rest, Frames - 1);
    p.sound.insert(p.sound.end(), l.begin() + 1, l.end());
    p.sound.insert(p.sound.end(), r.begin() + 1, r.end());
    played.push_back(p);
  });
  ASSERT_EQ(played.size(), 3u);
  const Played &unchanged = played[0], &atOnce = played[1], &host = played[2];
  // The routing shows in the aux lines' input at that first sample, and in the sound.
  EXPECT_NE(atOnce.sample[2], unchanged.sample[2]);
  EXPECT_NE(atOnce.sample[3], unchanged.sample[3]);
  EXPECT_NE(atOnce.sound, unchanged.sound);
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(host.sample[lane], atOnce.sample[lane]) << lane;
  EXPECT_EQ(host.sound, atOnce.sound);
}

// Events delivered on another thread while a block renders there: the delivery returns without
// waiting for the block (which only ends after it: a delivery that waited would never return),
// and its messages play at the start of the next block.
TEST_F(HandlersTest, EventsDuringABlockWaitForTheNext) {
  synth->Lock.Processing.store(true);  // a block under way on another thread
  SysEx({Message(0, Name("Osc1.Level"), 'S', Bits(0.625f))});
  Note(0x90, 60, 100);
  EXPECT_EQ(P().SubOscLevel[0], 0.25f);
  for (int v = 0; v < 16; ++v) EXPECT_GE(V(v).EnvStage[3], StageFree);
  synth->Lock.Processing.store(false);  // the block ended
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().SubOscLevel[0], 0.625f);
  EXPECT_EQ(V(0).VoiceNote, 60u);
  EXPECT_LT(V(0).EnvStage[3], StageFree);
}

// A chord held while the receive channel changes ends with its note-offs on the channel it was
// started on, whichever road changes the channel: the host's parameter, the editor's control or a
// SysEx parameter message. The instance plays as in a host (resumed, events with the blocks).
TEST_F(HandlersTest, ChordHeldAcrossAChannelChangeEndsOnItsChannel) {
  enum class Road { Host, Editor, SysEx };
  ForEachRow({Road::Host, Road::Editor, Road::SysEx}, [&](Road road) {
    SCOPED_TRACE(road == Road::Host ? "host parameter" : road == Road::Editor ? "editor" : "SysEx");
    Dispatch(op::MainsChanged, 0, 1);
    auto peak = [this](int blocks) {
      std::vector<float> l(256), r(256);
      float* out[2] = {l.data(), r.data()};
      float m = 0;
      for (int b = 0; b < blocks; ++b) {
        e->processReplacing(e, nullptr, out, 256);
        for (size_t i = 0; i < 256; ++i) m = std::max({m, std::fabs(l[i]), std::fabs(r[i])});
      }
      return m;
    };
    Note(0x90, 60, 100);
    Note(0x90, 64, 100);
    ASSERT_GT(peak(4), 0.1f);
    switch (road) {
      case Road::Host:
        HostCombo("Patch.MIDIChannel", 1);
        break;
      case Road::Editor:
        Combo("Patch.MIDIChannel")->UpdateValue(1u);
        break;
      case Road::SysEx:
        SysEx({Message(0, Name("Patch.MIDIChannel"), 'I', 1)});
        break;
    }
    const float sounding = peak(4);
    EXPECT_GT(sounding, 0.1f);  // the chord sounds on
    ASSERT_EQ(__atomic_load_n(&synth->Multi->MultiChannel, __ATOMIC_RELAXED), 1);
    Note(0x80, 60, 0);
    Note(0x80, 64, 0);
    peak(172);  // a second: the release, and the output DC blocker settling after the voices stop
    for (int v = 0; v < 16; ++v) EXPECT_GE(V(v).EnvStage[3], StageFree) << v;
    EXPECT_LT(peak(4), 1e-3f * sounding);
  });
}

// ---- Guarded work on the host's road --------------------------------------------------------------

// While another writer holds the lock, a host call neither waits nor loses its change: the patch
// value is stored at once, the guarded part runs at the next block start, in arrival order. (The
// writer lets go only after the calls: one that waited for it would never return.)
TEST_F(HandlersTest, GuardedWorkWaitsForTheNextBlock) {
  Dispatch(op::MainsChanged, 0, 1);  // resumed: a block may come
  std::atomic<bool> release{false}, holding{false};
  std::thread writer([&] {
    synth->BeginProcessUpdate();
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    synth->EndProcessUpdate();
  });
  while (!holding) std::this_thread::yield();
  HostSlider("Patch.Polyphony", 2.0f);
  HostSlider("Patch.PlayNote", 64.0f);
  HostSlider("Patch.PlayNote", 65.0f);
  HostCombo("LFO3.Shape", 5);
  EXPECT_EQ(P().LfoShape[2], 5u);                // stored at once
  EXPECT_NE(P().LfoTable[2], LfoShapeTable[5]);  // the table reference waits
  EXPECT_EQ(P().MaxVoice, 15);
  EXPECT_EQ(Display("Patch.Polyphony"), "2");  // the count asked for shows at once
  release = true;
  writer.join();
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[5]);
  EXPECT_EQ(P().MaxVoice, 1);
  // Both audition notes, in order, on the two voices left.
  EXPECT_EQ(V(0).VoiceNote, 64u);
  EXPECT_EQ(V(1).VoiceNote, 65u);
  EXPECT_LT(V(1).EnvStage[3], StageFree);

  // The host's audio thread between blocks (this one, which rendered): the work waits for its
  // next entry to the audio side, a block or an event list (it never waits for another thread).
  HostSlider("Patch.Polyphony", 6.0f);
  EXPECT_EQ(P().MaxVoice, 1);
  Note(0x80, 1, 0);
  EXPECT_EQ(P().MaxVoice, 5);
  // From another thread while a block is due, a state request runs none of the waiting work:
  // the voices and the LFO table stay as they were, and the state carries the voice count asked
  // for (PendingVoices). The next block applies both.
  std::thread([&] {
    HostSlider("Patch.Polyphony", 9.0f);
    HostCombo("LFO3.Shape", 2);
  }).join();
  void* data = nullptr;
  ASSERT_GT(Dispatch(op::GetChunk, 0, 0, &data), 264);
  int32_t voices;
  std::memcpy(&voices, static_cast<uint8_t*>(data) + 4, 4);
  EXPECT_EQ(voices, 8);
  EXPECT_EQ(P().MaxVoice, 5);
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[5]);
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().MaxVoice, 8);
  EXPECT_EQ(P().LfoTable[2], LfoShapeTable[2]);
}

// The Oversample word is read one way by the render and the rate set-up: any value but 0 is 2x.
TEST_F(HandlersTest, OversampleWordReadOneWay) {
  auto play = [](uint32_t word) {
    grumlet::rtl::SetRandomSeed(77);
    XSynthesizer s(&HostCallback);
    vst::AEffect* fx = s.getAeffect();
    fx->dispatcher(fx, op::SetSampleRate, 0, 0, nullptr, 44100.0f);
    s.Patch().Oversample = word;
    UpdatePatchRates(&s.Patch());
    UpdateDCFilters(&s.Patch());
    const uint8_t on[4] = {0x90, 84, 120, 0};
    s.Multi->ProcessEvent(on);
    std::vector<float> l(2048), r(2048);
    float* out[2] = {l.data(), r.data()};
    fx->processReplacing(fx, nullptr, out, 2048);
    EXPECT_EQ(s.Patch().AudioSampleRate[0], word ? 88200.0f : 44100.0f) << word;
    return l;
  };
  const std::vector<float> off = play(0), on = play(1);
  EXPECT_NE(off, on);
  for (uint32_t word : {0x100u, 0x80000000u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(play(word), on) << word;
}

}  // namespace

// The bounds that loads clamp patch fields into are the editor's: every slider bound to a field
// (one whose stored value is the shown one) has its extended range in the table, and every
// lane of the table belongs to such a slider, so the two cannot drift apart.
TEST_F(HandlersTest, LoadBoundsAreTheSlidersExtendedRanges) {
  std::vector<XParamSlider*> sliders;
  for (ui::TComponent* c : form->ParamControls)
    if (auto* s = dynamic_cast<XParamSlider*>(c)) sliders.push_back(s);
  ASSERT_NE(form->RandomizatorSlider, nullptr);
  sliders.push_back(form->RandomizatorSlider);

  const auto bounds = PatchFieldBounds();
  std::vector<std::vector<bool>> covered;
  for (const TFieldBound& b : bounds) covered.emplace_back(b.Lanes, false);
  int checked = 0;
  for (XParamSlider* s : sliders) {
    // No field, or a shown value worked out from the stored one (polyphony, quantize steps).
    if (s->Param < 0 || s->OnHostGetParam) continue;
    ++checked;
    bool found = false;
    for (size_t i = 0; i < bounds.size(); ++i) {
      const TFieldBound& b = bounds[i];
      const auto at = static_cast<uint32_t>(s->Param);
      if (at < b.Offset || at >= b.Offset + 4 * b.Lanes) continue;
      found = true;
      EXPECT_EQ((at - b.Offset) % 4, 0u) << s->ParamID;
      covered[i][(at - b.Offset) / 4] = true;
      EXPECT_EQ(b.Integer, s->Kind == TParamKind::IntegerInteger) << s->ParamID;
      EXPECT_TRUE(s->Kind != TParamKind::IntegerByte && s->Kind != TParamKind::IntegerShort) << s->ParamID;
      EXPECT_EQ(b.Lo, static_cast<float>(s->Edit->Min)) << s->ParamID;
      EXPECT_EQ(b.Hi, static_cast<float>(s->Edit->Max)) << s->ParamID;
    }
    EXPECT_TRUE(found) << s->ParamID << " at " << s->Param << " has no load bound";
  }
  EXPECT_GT(checked, 100);
  for (size_t i = 0; i < bounds.size(); ++i)
    for (uint32_t k = 0; k < bounds[i].Lanes; ++k)
      EXPECT_TRUE(covered[i][k]) << "bound at " << bounds[i].Offset << " lane " << k << " has no slider";
}

// ---- Threads ------------------------------------------------------------------------------------

// More setter threads than cores move every delay parameter (and the others whose handlers reach
// voices or the effect) while other threads restore chunks, change the sample rate and render:
// a setter's handler never touches an object another writer has freed (the sanitizer build
// catches the least touch), and afterwards the delay plays what the patch says.
TEST_F(HandlersTest, DelayParameterStormDuringRestoresAndRateChanges) {
  struct LockedSink : IMessageSink {
    std::mutex m;
    void ShowMessage(const std::string&) override { std::lock_guard<std::mutex> g(m); }
    void ShowWait(const std::string&) override {}
    void HideWait() override {}
  } quiet;
  SetMessageSink(&quiet);
  std::vector<int32_t> targets;
  for (size_t i = 0; i < editor->Params.size(); ++i) {
    const std::string& name = editor->Params[i].first;
    if (name.rfind("Delay", 0) == 0) targets.push_back(int32_t(i));
  }
  ASSERT_EQ(targets.size(), 23u);  // every delay control, both delays
  for (const char* other :
       {"Voice.Oversample", "Filter1.Type", "LFO1.Shape", "Env1.Curve1", "ModMatrix9.Destination"})
    targets.push_back(Index(other));
  XDelay* const delay = P().Delay;
  ASSERT_NE(delay, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> sets{0}, restores{0}, rates{0}, blocks{0};
  std::vector<std::thread> threads;
  const unsigned setters = std::max(4u, std::thread::hardware_concurrency()) + 4;
  for (unsigned t = 0; t < setters; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      while (!stop.load()) {
        e->setParameter(e, targets[rng() % targets.size()], unit(rng));
        // Short pauses in between, as automation comes in bursts: the lock is not fair, and
        // setters that never pause would keep the writers out.
        if (sets.fetch_add(1) % 256 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  threads.emplace_back([&] {
    const auto chunk = testhost::MakeChunk(0, 15, "/nonexistent/storm.qb");
    while (!stop.load()) {
      auto c = chunk;
      Dispatch(op::SetChunk, 0, intptr_t(c.size()), c.data());
      restores.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    // Each rate sizes the lines anew.
    const float each[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f};
    for (int k = 0; !stop.load(); ++k) {
      Dispatch(op::SetSampleRate, 0, 0, nullptr, each[k % 4]);
      rates.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    while (!stop.load()) {
      if (blocks.load() % 64 == 0) Note(0x90, uint8_t(48 + blocks.load() % 24), 100);
      e->processReplacing(e, nullptr, out, 256);
      blocks.fetch_add(1);
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until &&
         (restores.load() < 200 || rates.load() < 200 || sets.load() < 200000))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (std::thread& t : threads) t.join();
  SetMessageSink(&sink);
  std::printf("storm: %ld sets, %ld restores, %ld rate changes, %ld blocks\n", sets.load(), restores.load(),
              rates.load(), blocks.load());
  EXPECT_GT(restores.load(), 0);
  EXPECT_GT(rates.load(), 0);
  EXPECT_GT(blocks.load(), 0);

  // Whatever waited runs with the next block; then the last values set are the ones that play.
  EXPECT_EQ(P().Delay, delay);
  HostSlider("Delay1.Wet", 0.5f);
  HostSlider("Delay2.Wet", 0.0f);
  HostSlider("Delay1.FeedbackL", 0.25f);
  ASSERT_TRUE(Render(2));
  EXPECT_EQ(P().FX1Ptr, static_cast<void*>(delay));
  EXPECT_NEAR(P().DelayFeedbackL, 0.25f, 1e-6f);
  EXPECT_EQ(delay->DelayWork->Feedback[0], P().DelayFeedbackL);
  HostSlider("Delay1.Wet", 0.0f);
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().FX1Ptr, nullptr);
}
