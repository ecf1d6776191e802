// Every host parameter, set through the host's parameter call, leaves the synthesizer in the state
// a patch file carrying the same value loads into: the whole parameter record (the stored fields
// and every value derived from them, the effect hooks among them) and each voice's modulation
// routing. The parameters come from the host list itself, so a control added later is held
// too: a set handler that forgets a derived value (or a control left without its handler) fails
// here. Only what a patch file does not carry is left out (see Unstored).
//
// One instance has each value set after a reload of the base patch and writes its patch file as
// a save does; a second instance loads that file as a project restore does. The stored fields the
// handler writes travel in the file; what the load derives from them is compared.
//
// The same value also reaches a note already sounding: what the voice derives from the patch when
// its note starts (its pitch, its filters' key tracking, its routing) is what a note started after
// loading the saved file derives (HostValueReachesAHeldNote). A handler that stores its value and
// forgets the voices sounding leaves the patch record right, so only a held note shows it.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "patch/ParamTable.h"
#include "patch/PatchUnit.h"
#include "tests/support/SynthEditorFixture.h"

using namespace grumlet::patch;
namespace op = grumlet::vst::PluginOpcode;

namespace {

// Host parameters that no patch file stores: the range switch, the receive channel and the voice
// count (kept in the project), and the audition note, which sounds a note wherever it is set.
// The section headers (the delays' clear buttons among them) store nothing either.
const std::set<std::string> Unstored = {"Extended", "Patch.MIDIChannel", "Patch.Polyphony", "Patch.PlayNote"};

// The host values each parameter is tried at: both ends (a mask that follows a value of 0, the
// last item of a list) and one inside. Each is a short binary fraction, so the value it gives a
// slider is the Single nearest a short decimal, which the file's seven decimals carry exactly (a
// value such as 0.37 x 0.99 would come back one step of the last bit off).
constexpr float HostValues[] = {0.0f, 0.25f, 1.0f};

// A reference as comparable between two instances: an offset into the voice or the patch it
// belongs to, else the address itself (the shared constant and zero cells).
std::string Where(const void* ref, const XPatchWork& w, const XPatch& p) {
  const auto* c = static_cast<const char*>(ref);
  const auto* wb = reinterpret_cast<const char*>(&w);
  const auto* pb = reinterpret_cast<const char*>(&p);
  char b[64];
  if (c >= wb && c < wb + sizeof(XPatchWork))
    std::snprintf(b, sizeof b, "voice+%td", c - wb);
  else if (c >= pb && c < pb + sizeof(XPatch))
    std::snprintf(b, sizeof b, "patch+%td", c - pb);
  else
    std::snprintf(b, sizeof b, "%p", ref);
  return b;
}

// What a parameter call may change and a patch load sets up. The delay's working record is not
// among them: the effect loads it from the record at each of its control steps.
struct TState {
  std::vector<uint8_t> Params;       // the parameter record, the effect hook as 0 (none) or 1 (the delay)
  std::vector<std::string> Routing;  // per voice: the matrices' references and the amplitude source
};

TState StateOf(const XPatch& p) {
  TState s;
  const auto* pb = reinterpret_cast<const uint8_t*>(&p.Params());
  s.Params.assign(pb, pb + sizeof(XPatchParams));
  const uintptr_t hook = p.FX1Ptr == nullptr ? 0 : p.FX1Ptr == p.Delay ? 1 : 2;
  std::memcpy(s.Params.data() + offsetof(XPatchParams, FX1Ptr), &hook, sizeof hook);
  for (int v = 0; v <= p.MaxVoice && v < MaxVoices; ++v) {
    const XPatchWork* w = p.PatchWorks[v];
    if (!w) continue;
    const std::string voice = "voice " + std::to_string(v) + " ";
    for (int k = 0; k < ModSlots; ++k) {
      const std::string slot = " " + std::to_string(k) + ": ";
      s.Routing.push_back(voice + "ModSourcePtr" + slot + Where(w->ModSourcePtr[k], *w, p));
      s.Routing.push_back(voice + "ModDestPtr" + slot + Where(w->ModDestPtr[k], *w, p));
      s.Routing.push_back(voice + "MidiModSourcePtr" + slot + Where(w->MidiModSourcePtr[k], *w, p));
      s.Routing.push_back(voice + "MidiModDestPtr" + slot + Where(w->MidiModDestPtr[k], *w, p));
    }
    s.Routing.push_back(voice + "VolumeSourcePtr: " + Where(w->VolumeSourcePtr, *w, p));
  }
  return s;
}

// The parameter table's key for a byte of the record, or the byte's offset for a field without a
// key (a derived value).
std::string FieldName(size_t at) {
  for (const PatchParam& r : PatchParams()) {
    const size_t size = (r.Staged ? EnvStages * 4 : RowSlots(r)) * sizeof(float);
    if (at >= r.Offset && at < r.Offset + size)
      return std::string(r.Key) + " (slot " + std::to_string((at - r.Offset) / 4) + ")";
  }
  return "the field at byte " + std::to_string(at);
}

// Where two states part, for the message; empty when they are alike.
std::string Difference(const TState& a, const TState& b) {
  for (size_t i = 0; i < a.Params.size(); ++i)
    if (a.Params[i] != b.Params[i]) {
      // The whole word, as a Single and as its bits.
      const size_t at = i - i % 4;
      float fa, fb;
      uint32_t ua, ub;
      std::memcpy(&fa, &a.Params[at], 4);
      std::memcpy(&fb, &b.Params[at], 4);
      std::memcpy(&ua, &a.Params[at], 4);
      std::memcpy(&ub, &b.Params[at], 4);
      char v[96];
      std::snprintf(v, sizeof v, ": %.9g ($%08X) against %.9g ($%08X)", double(fa), ua, double(fb), ub);
      return "parameter record: " + FieldName(at) + v;
    }
  if (a.Routing.size() != b.Routing.size()) return "routing: a different number of voices";
  for (size_t i = 0; i < a.Routing.size(); ++i)
    if (a.Routing[i] != b.Routing[i]) return "routing: " + a.Routing[i] + " against " + b.Routing[i];
  return {};
}

// ---- A note held --------------------------------------------------------------------------------

// What a host value does to a voice already sounding, for each field of the voice's own record.
enum class Follows {
  // Derived when the note starts, from its key and the patch, and kept up to date on a sounding
  // voice by the set handlers of the parameters it comes from (the pitch, the filters' key
  // tracking, the routing): compared with a note started after loading the saved file.
  Live,
  // Derived from the patch when the note starts and, by design, not again while it sounds (the
  // velocity amounts, the LFOs' fade-in): the held voice keeps its note's value.
  NextNote,
  // Not compared: the states and the modulation that the control and sample steps carry on (they
  // read the patch again at each step, an envelope at each of its stages, by themselves), which
  // run on from the note's own start and the random phases, and the MIDI part's bookkeeping.
  Running,
};

struct TVoiceField {
  const char* Name;
  size_t Offset, Size, Align;
  Follows Kind;
  bool Refs;  // references, compared as Where places them
};

// The row of a field of type T.
template <class T>
constexpr TVoiceField FieldOf(const char* name, size_t offset, Follows kind, bool refs) {
  return {name, offset, sizeof(T), alignof(T), kind, refs};
}
#define VOICE_FIELD(f, kind, refs) \
  FieldOf<decltype(XPatchWork::f)>(#f, offsetof(XPatchWork, f), Follows::kind, refs)
#define LIVE(field) VOICE_FIELD(field, Live, false)
#define NEXT(field) VOICE_FIELD(field, NextNote, false)
#define RUN(field) VOICE_FIELD(field, Running, false)
#define REFS(field) VOICE_FIELD(field, Live, true)

// Every field of the voice's own record (up to its slot; the group's per-partial rows after it
// are the oscillators' running increments and phases), in the record's order: a field added to
// the record fails the test until it is classed here.
const TVoiceField VoiceFields[] = {
    LIVE(Note),
    LIVE(SubOscFreq),
    LIVE(SubOscKeyFreq),
    RUN(SubOscPitchMod),
    LIVE(SubOscPitchRatio),
    RUN(SubOscOutput),
    RUN(SubOscLevelMod),
    RUN(SubOscMixMod),
    RUN(SubOscPWMod),
    RUN(SubOscShapeState),
    RUN(SubOscSawShapeMod),
    RUN(SubOscSawSigma1Mod),
    RUN(SubOscSawSigma2Mod),
    RUN(NoiseMixMod),
    // The filters' coefficients come from the cutoff, the key tracking and the modulation at each
    // control step.
    RUN(FilterG),
    RUN(FilterTan),
    RUN(FilterK),
    RUN(FilterG1),
    RUN(FilterGG),
    RUN(FilterGG2),
    RUN(FilterGG3),
    RUN(FilterGG4),
    RUN(FilterState1),
    RUN(FilterState2),
    RUN(FilterState3),
    RUN(FilterState4),
    RUN(FilterQompState),
    LIVE(FilterKeyTrack),
    RUN(FilterCutoffMod),
    NEXT(FilterVelocityMod),
    RUN(FilterResoMod),
    RUN(FilterGainMod),
    RUN(FilterQompensateMod),
    RUN(FilterLevelMod),
    RUN(FilterPanMod),
    RUN(LfoDelta),  // the rate, from the patch at each control step
    RUN(LfoPhase),
    RUN(LfoRateMod),
    RUN(LfoFade),
    NEXT(LfoFadeDelta),
    RUN(LfoSmoothState),
    RUN(LfoRandomValue),
    RUN(LfoOutput),
    RUN(LfoOutputMW),
    RUN(LfoOutputPressure),
    // A stage's rate, curve and span come from the patch as the envelope enters the stage.
    RUN(EnvStageRate),
    RUN(EnvDelta),
    RUN(EnvPhase),
    RUN(EnvRateMod),
    RUN(EnvSpan),
    RUN(EnvStart),
    RUN(EnvOutput),
    RUN(EnvOutputMW),
    RUN(EnvOutputPressure),
    RUN(EnvStage),
    RUN(EnvCurvePtr),
    RUN(EnvSubOscMod),
    RUN(EnvFilterMod),
    REFS(ModSourcePtr),
    REFS(ModDestPtr),
    RUN(ModValue),
    REFS(MidiModSourcePtr),
    REFS(MidiModDestPtr),
    RUN(MidiModValue),
    REFS(VolumeSourcePtr),
    RUN(ControlCounter),
    RUN(LegatoMask),
    LIVE(KeyFollow),
    LIVE(KeyTrack),
    LIVE(PitchFollow),
    LIVE(Velocity),
    RUN(ReleaseVel),
    RUN(PitchMod),
    RUN(VolumeMod),
    NEXT(VelocityVolume),
    RUN(Void),
    RUN(SubOscWrapRate),
    RUN(VoiceAge),
    RUN(VoiceNote),
    RUN(VoiceVelocity),
    RUN(StackedNote),
    RUN(StackedVelocity),
    RUN(Patch),
};

#undef REFS
#undef RUN
#undef NEXT
#undef LIVE
#undef VOICE_FIELD

// The key held (A3) and its velocity.
constexpr uint8_t HeldKey = 57;
constexpr uint8_t HeldVelocity = 100;

const uint8_t* BytesOf(const XPatchWork& w) { return reinterpret_cast<const uint8_t*>(&w); }

// A field's words as Singles, for the message.
std::string Words(const uint8_t* record, const TVoiceField& f) {
  std::string s;
  for (size_t at = 0; at + 4 <= f.Size; at += 4) {
    float x;
    std::memcpy(&x, record + f.Offset + at, 4);
    char b[24];
    std::snprintf(b, sizeof b, "%s%.9g", at ? " " : "", double(x));
    s += b;
  }
  return s;
}

// Where the fields of kind `kind` of two voice records part (the references placed by Where in
// the voice and patch each belongs to), for the message; empty when they are alike.
std::string VoiceDifference(Follows kind, const XPatchWork& a, const XPatch& pa, const XPatchWork& b,
                            const XPatch& pb, bool refs = true) {
  for (const TVoiceField& f : VoiceFields) {
    if (f.Kind != kind || (f.Refs && !refs)) continue;
    if (f.Refs) {
      for (size_t k = 0; k < f.Size / sizeof(float*); ++k) {
        float* ra;
        float* rb;
        std::memcpy(&ra, BytesOf(a) + f.Offset + k * sizeof(float*), sizeof ra);
        std::memcpy(&rb, BytesOf(b) + f.Offset + k * sizeof(float*), sizeof rb);
        const std::string wa = Where(ra, a, pa), wb = Where(rb, b, pb);
        if (wa != wb) return std::string(f.Name) + " " + std::to_string(k) + ": " + wa + " against " + wb;
      }
    } else if (std::memcmp(BytesOf(a) + f.Offset, BytesOf(b) + f.Offset, f.Size) != 0) {
      return std::string(f.Name) + ": " + Words(BytesOf(a), f) + " against " + Words(BytesOf(b), f);
    }
  }
  return {};
}

class AutomationRecordTest : public SynthEditorTest {
 protected:
  void SetUp() override {
    testhost::ResetHost();
    dir = testhost::MakeTempDir();
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    sa = synth;
    sb = new XSynthesizer(&testhost::HostCallback);
    a = sa->getAeffect();
    b = sb->getAeffect();
    for (grumlet::vst::AEffect* e : {a, b}) {
      e->dispatcher(e, op::SetSampleRate, 0, 0, nullptr, 44100.0f);
      e->dispatcher(e, op::SetBlockSize, 0, 256, nullptr, 0.0f);
    }
    // The base: the default patch (both delays off, so a wet level switches the effect on) with
    // the first slot of each matrix routed, so a destination of None switches its row off.
    XPatch& p = synth->Patch();
    p.ModSource[0][0] = 1;
    p.ModDest[0][0] = 1;
    p.MidiModSource[0][0] = 2;
    p.MidiModDest[0][0] = 13;
    base = dir + "base.qb";
    SavePatch(&p, base);
  }
  void TearDown() override {
    for (grumlet::vst::AEffect* e : {a, b})
      if (e) e->dispatcher(e, op::Close, 0, 0, nullptr, 0.0f);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static void Load(grumlet::vst::AEffect* e, const std::string& file) {
    std::vector<uint8_t> chunk = testhost::MakeChunk(0, 15, file);
    e->dispatcher(e, op::SetChunk, 0, intptr_t(chunk.size()), chunk.data(), 0.0f);
  }

  XSynthesizer* sa = nullptr;
  XSynthesizer* sb = nullptr;
  grumlet::vst::AEffect* a = nullptr;
  grumlet::vst::AEffect* b = nullptr;
  std::string dir, base;
};

TEST_F(AutomationRecordTest, HostValueLeavesTheStateOfTheLoadedFile) {
  Load(a, base);
  const TState loadedBase = StateOf(sa->Patch());
  Load(b, base);
  ASSERT_EQ(Difference(loadedBase, StateOf(sb->Patch())), "") << "the base patch loads alike";

  const std::string file = dir + "automated.qb";
  int tried = 0;
  for (size_t index = 1; index < editor->Params.size(); ++index) {
    const auto& [name, control] = editor->Params[index];
    if (!control || name[0] == '*' || Unstored.count(name)) continue;
    SCOPED_TRACE(name);
    ++tried;
    bool reached = false;
    for (float value : HostValues) {
      Load(a, base);
      a->setParameter(a, int32_t(index), value);
      const TState automated = StateOf(sa->Patch());
      reached = reached || !Difference(automated, loadedBase).empty();
      SavePatch(&sa->Patch(), file);
      Load(b, file);
      EXPECT_EQ(Difference(automated, StateOf(sb->Patch())), "") << "host value " << value;
    }
    EXPECT_TRUE(reached) << "no host value changed the state";
  }
  // Every name left out is a host parameter, so the list cannot keep one that no longer exists.
  for (const std::string& name : Unstored) EXPECT_GE(editor->IndexOfParam(name), 0) << name;
  EXPECT_GT(tried, 300);  // of some 390 (a filter above that left out too much would pass)
}

// A note held while each host parameter is set: the values the set handlers keep up to date on a
// sounding voice are those a note started after loading the saved file derives, and the values
// that by design wait for the next note are still the held note's. The instance plays as in a
// host: the guarded work a parameter call leaves waits for the next block.
TEST_F(AutomationRecordTest, HostValueReachesAHeldNote) {
  // The table classes every field of the voice's own record, in order.
  size_t end = 0;
  for (const TVoiceField& f : VoiceFields) {
    const size_t at = (end + f.Align - 1) / f.Align * f.Align;
    ASSERT_EQ(f.Offset, at) << "a voice field before " << f.Name << " is not in VoiceFields";
    end = f.Offset + f.Size;
  }
  ASSERT_EQ((end + alignof(uint32_t) - 1) / alignof(uint32_t) * alignof(uint32_t), VoiceOwnBytes)
      << "a voice field after the last of VoiceFields";

  auto render = [](grumlet::vst::AEffect* e) {
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    e->processReplacing(e, nullptr, out, 256);
  };
  // The key played on a freshly loaded instance, one block on: the voice that took it.
  auto play = [&](grumlet::vst::AEffect* e, XSynthesizer* s) -> XPatchWork* {
    testhost::SendMidi(e, 0x90, HeldKey, HeldVelocity);
    render(e);
    XPatchWork* voice = nullptr;
    for (XPatchWork* w : s->Patch().PatchWorks)
      if (w && (w->VoiceNote & 0xFF) == HeldKey) {
        EXPECT_EQ(voice, nullptr) << "the key took two voices";
        voice = w;
      }
    return voice;
  };

  // The base with filters that follow the key, so that their key-tracking centers move the voice.
  Load(a, base);
  for (int lane = 0; lane < 4; ++lane) sa->Patch().FilterTracking[lane] = 0.5f;
  const std::string heldBase = dir + "heldbase.qb";
  SavePatch(&sa->Patch(), heldBase);

  const std::string file = dir + "held.qb";
  std::set<std::string> reached;  // the parameters that moved a value the held voice follows
  for (size_t index = 1; index < editor->Params.size(); ++index) {
    const auto& [name, control] = editor->Params[index];
    if (!control || name[0] == '*' || Unstored.count(name)) continue;
    SCOPED_TRACE(name);
    for (float value : HostValues) {
      Load(a, heldBase);
      XPatchWork* held = play(a, sa);
      ASSERT_NE(held, nullptr);
      ASSERT_FALSE(VoiceIsFree(*held)) << "the note sounds";
      const XPatchWork before = *held;
      a->setParameter(a, int32_t(index), value);
      render(a);  // the parameter's guarded work runs at the block's start
      SavePatch(&sa->Patch(), file);
      Load(b, file);
      const XPatchWork* fresh = play(b, sb);
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(VoiceDifference(Follows::Live, *held, sa->Patch(), *fresh, sb->Patch()), "")
          << "host value " << value << ": the held voice against a note of the loaded file";
      EXPECT_EQ(VoiceDifference(Follows::NextNote, *held, sa->Patch(), before, sa->Patch()), "")
          << "host value " << value << ": the held voice against itself before the change";
      if (!VoiceDifference(Follows::Live, *held, sa->Patch(), before, sa->Patch(), false).empty())
        reached.insert(name);
    }
  }
  // The oscillators' pitch controls (Semitone, Detune, FixedFreq, Tracking, Center; OscRange
  // scales the pitch modulation) and the filters' Tracking and Center, four of each: a road that
  // reached no voice, or compared none, would pass the loop above.
  std::string moved;
  for (const std::string& name : reached) moved += " " + name;
  EXPECT_GE(reached.size(), 28u) << moved;
}

}  // namespace
