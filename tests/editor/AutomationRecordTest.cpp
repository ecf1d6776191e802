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

}  // namespace
