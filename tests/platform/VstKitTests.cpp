/*
 * Exercises the plug-in kit's C boundary through a TestEffect that records every call it receives
 * in effectLog, and a TestHost callback that records every host call in hostLog. The globals
 * hostLog, effectLog and destroyed point at fixture members during each test; each is null outside
 * one, and then it must not be logged through. SetUp builds the effect and keeps its descriptor,
 * and all calls go through the descriptor's function pointers as a host would make them. TearDown
 * sends Close to delete the effect unless a test already did. The tests cover descriptor fields,
 * the checks the dispatcher makes on its arguments, text limits, contained exceptions and the host
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vst/AudioEffect.h"

using namespace grumlet::vst;

namespace {

// What the test host saw through its callback.
struct HostLog {
  // One entry per host callback, in order.
  std::vector<std::pair<int32_t, int32_t>> calls;  // opcode, index
  float lastOpt = 0;
  // Only the most recent call's opt and value are kept.
  intptr_t lastValue = 0;
  // GetTime hands out the address of this member, so the pointer stays valid for as long as the
  // fixture lives.
  VstTimeInfo time{};
};
// While this is null, TestHost answers 0 and records nothing.
HostLog* hostLog = nullptr;

intptr_t TestHost(AEffect* /*effect*/, int32_t opcode, int32_t index, intptr_t value, void* /*ptr*/,
                  float opt) {
  if (hostLog == nullptr) return 0;
  hostLog->calls.emplace_back(opcode, index);
  hostLog->lastOpt = opt;
  hostLog->lastValue = value;
  switch (opcode) {
    case HostOpcode::Version:
      return 2400;
    case HostOpcode::GetTime:
      return reinterpret_cast<intptr_t>(&hostLog->time);
    default:
      return 0;
  }
}

// Everything the effect was asked, in order, as short words.
std::vector<std::string>* effectLog = nullptr;
// Set to true by TestEffect's destructor, so TearDown knows whether Close already deleted the
// effect.
bool* destroyed = nullptr;

class TestEditor : public AEffEditor {
 public:
  using AEffEditor::AEffEditor;
  bool getRect(ERect** rect) override {
    *rect = &m_rect;
    return true;
  }
  bool open(void* parent) override {
    effectLog->push_back("editOpen " + std::to_string(reinterpret_cast<intptr_t>(parent)));
    return true;
  }
  void close() override { effectLog->push_back("editClose"); }
  void idle() override { effectLog->push_back("editIdle"); }
  bool onKeyDown(const KeyCode& key) override {
    effectLog->push_back("keyDown " + std::to_string(key.character) + " " + std::to_string(key.virt) + " " +
                         std::to_string(key.modifier));
    // Only 'a' counts as handled; the dispatcher answers 1 for it and 0 for 'b'.
    return key.character == 'a';
  }
  bool onKeyUp(const KeyCode&) override { return false; }

 private:
  // Tests read bottom 557 and right 624 from this, so the third and fourth fields are bottom and
  // right.
  ERect m_rect{0, 0, 557, 624};
};

class TestEffect : public AudioEffectX {
 public:
  // The 3 becomes numParams, which DescriptorAsHostsReadIt checks. The calls below shape the flags
  // it compares with 0x131.
  explicit TestEffect(HostCallback host) : AudioEffectX(host, 0, 3) {
    setNumInputs(0);
    setNumOutputs(2);
    isSynth();
    canProcessReplacing();
    programsAreChunks();
    // The four characters are packed with the first in the top byte: 'Q' 0x51, 'B' 0x42, '4' 0x34,
    // '1' 0x31 give 0x51423431.
    setUniqueID(FourCharCode("QB41"));
    setEditor(new TestEditor(this));
  }
  ~TestEffect() override {
    // destroyed may be null, as it is in the test without a host.
    if (destroyed) *destroyed = true;
  }

  void open() override { log("open"); }
  void close() override { log("close"); }
  void setSampleRate(float rate) override {
    // Calling the base first makes getSampleRate report the new rate.
    AudioEffectX::setSampleRate(rate);
    log("rate " + std::to_string(static_cast<int>(rate)));
  }
  void setBlockSize(int32_t size) override { log("block " + std::to_string(size)); }
  void suspend() override { log("suspend"); }
  void resume() override { log("resume"); }
  int32_t getChunk(void** data, bool isPreset) override {
    *data = m_chunk;
    log(isPreset ? "getChunk preset" : "getChunk");
    // The dispatcher answers this size, 264.
    return sizeof m_chunk;
  }
  int32_t setChunk(void* data, int32_t size, bool) override {
    // The size comes from the dispatcher's value argument.
    log("setChunk " + std::to_string(size) + (data ? "" : " null"));
    return 1;
  }
  int32_t processEvents(VstEvents* ev) override {
    log("events " + std::to_string(ev->numEvents));
    return 1;
  }
  // This name is longer than 23 characters, to show the dispatcher's cut.
  void getProgramName(std::string& name) override { name = "Single Mode but much longer than 23"; }
  void getParameterName(int32_t index, std::string& name) override {
    // The 38-character name shows the 31-character cut. The throw for index 1 shows that a failing
    // call writes nothing and answers 0.
    if (index == 0)
      name = "Modulation.MidiModDest.1 and more text";  // 38 characters
    else if (index == 1)
      throw std::runtime_error("bad parameter");
    else
      name = "Short";
  }
  void getParameterDisplay(int32_t, std::string& text) override { text = "0.5"; }
  bool getEffectName(std::string& name) override {
    name = "Grumlet";
    return true;
  }
  bool getVendorString(std::string& text) override {
    text = "Quillbrook";
    return true;
  }
  int32_t getVendorVersion() override { return 101; }
  int32_t canDo(std::string_view text) override {
    // These answers pass straight through the CanDo opcode.
    if (text == "receiveVstEvents") return 1;
    if (text == "bypass") return -1;
    return 0;
  }
  int32_t startProcess() override {
    log("start");
    return 0;
  }
  int32_t stopProcess() override {
    log("stop");
    return 0;
  }
  void setParameter(int32_t index, float value) override {
    if (index == 2) throw std::logic_error("setParameter failed");
    // index & 1 keeps every index inside the two slots.
    m_params[index & 1] = value;
  }
  float getParameter(int32_t index) override {
    // Throwing a non-std::exception shows the boundary catches every kind of exception.
    if (index == 2) throw 42;  // not even a std::exception
    return m_params[index & 1];
  }
  void processReplacing(float**, float** outputs, int32_t frames) override {
    // This throws before any output is written.
    if (frames == 13) throw std::bad_alloc();
    for (int32_t i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 0.25f;
  }
  void process(float**, float** outputs, int32_t frames) override {
    // process adds to the output where processReplacing overwrites it, so 0.25 becomes 1.25.
    for (int32_t i = 0; i < frames; ++i) outputs[0][i] += 1.0f;
  }

  using AudioEffectX::setParameterAutomated;

 private:
  // effectLog must be set before anything logs.
  void log(std::string s) { effectLog->push_back(std::move(s)); }
  char m_chunk[264] = {};
  float m_params[2] = {};
};

class VstKitTests : public ::testing::Test {
 protected:
  // The globals are wired before construction because the effect may log or call the host while it
  // is being built.
  void SetUp() override {
    hostLog = &host;
    effectLog = &log;
    destroyed = &gone;
    effect = (new TestEffect(&TestHost))->getAeffect();
  }
  void TearDown() override {
    // Close deletes the effect, and the destructor sets gone.
    if (!gone) effect->dispatcher(effect, PluginOpcode::Close, 0, 0, nullptr, 0);
    hostLog = nullptr;
    effectLog = nullptr;
    destroyed = nullptr;
  }
  intptr_t Dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
    return effect->dispatcher(effect, op, index, value, ptr, opt);
  }

  HostLog host;
  std::vector<std::string> log;
  bool gone = false;
  AEffect* effect = nullptr;
};

}  // namespace

TEST_F(VstKitTests, DescriptorAsHostsReadIt) {
  EXPECT_EQ(effect->magic, 0x56737450);
  EXPECT_EQ(effect->flags, 0x131);
  EXPECT_EQ(effect->uniqueID, 0x51423431);
  EXPECT_EQ(effect->numInputs, 0);
  EXPECT_EQ(effect->numOutputs, 2);
  EXPECT_EQ(effect->numParams, 3);
  EXPECT_EQ(effect->version, 1);
  EXPECT_EQ(effect->ioRatio, 1.0f);
  EXPECT_EQ(effect->processDoubleReplacing, nullptr);
  EXPECT_NE(effect->processReplacing, nullptr);
  // All 56 reserved bytes must be zero.
  const char zeros[56] = {};
  EXPECT_EQ(std::memcmp(effect->future, zeros, sizeof zeros), 0);
  // The object and its descriptor map to each other in both directions.
  EXPECT_EQ(AudioEffect::fromAeffect(effect)->getAeffect(), effect);
}

TEST_F(VstKitTests, DispatcherRoutesEachRequest) {
  void* chunk = nullptr;
  ERect* rect = nullptr;
  char restored[263] = {};
  struct Step {
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    float opt;
    intptr_t answer;
    const char* logged;  // what the effect saw, "" for nothing
  };
  // Rejected sample rates (0, negative, NaN, 2e6) and block sizes (0, 2^40) never reach the effect
  // and answer 0. So do GetChunk with no place for the pointer and SetChunk with size -1 and no
  // data.
  const Step steps[] = {
      {PluginOpcode::Open, 0, 0, nullptr, 0, 0, "open"},
      {PluginOpcode::SetSampleRate, 0, 0, nullptr, 48000.0f, 0, "rate 48000"},
      {PluginOpcode::SetSampleRate, 0, 0, nullptr, 0.0f, 0, ""},       // ignored
      {PluginOpcode::SetSampleRate, 0, 0, nullptr, -44100.0f, 0, ""},  // ignored
      {PluginOpcode::SetSampleRate, 0, 0, nullptr, NAN, 0, ""},        // ignored
      {PluginOpcode::SetSampleRate, 0, 0, nullptr, 2e6f, 0, ""},       // ignored
      {PluginOpcode::SetBlockSize, 0, 512, nullptr, 0, 0, "block 512"},
      {PluginOpcode::SetBlockSize, 0, 0, nullptr, 0, 0, ""},  // ignored
      {PluginOpcode::SetBlockSize, 0, intptr_t(1) << 40, nullptr, 0, 0, ""},
      {PluginOpcode::MainsChanged, 0, 1, nullptr, 0, 0, "resume"},
      {PluginOpcode::StartProcess, 0, 0, nullptr, 0, 0, "start"},
      {PluginOpcode::StopProcess, 0, 0, nullptr, 0, 0, "stop"},
      {PluginOpcode::MainsChanged, 0, 0, nullptr, 0, 0, "suspend"},
      {PluginOpcode::GetChunk, 0, 0, &chunk, 0, 264, "getChunk"},
      {PluginOpcode::GetChunk, 1, 0, &chunk, 0, 264, "getChunk preset"},
      {PluginOpcode::GetChunk, 0, 0, nullptr, 0, 0, ""},  // no place for the pointer
      {PluginOpcode::SetChunk, 0, 263, restored, 0, 1, "setChunk 263"},
      {PluginOpcode::SetChunk, 0, -1, nullptr, 0, 0, ""},
      {PluginOpcode::EditGetRect, 0, 0, &rect, 0, 1, ""},
      {PluginOpcode::EditOpen, 0, 0, reinterpret_cast<void*>(0x1234), 0, 1, "editOpen 4660"},
      {PluginOpcode::EditIdle, 0, 0, nullptr, 0, 0, "editIdle"},
      {PluginOpcode::EditKeyDown, 'a', 65, nullptr, 4.0f, 1, "keyDown 97 65 4"},
      {PluginOpcode::EditKeyDown, 'b', 66, nullptr, NAN, 0, "keyDown 98 66 0"},
      {PluginOpcode::EditKeyUp, 'a', 65, nullptr, 0, 0, ""},
      {PluginOpcode::EditClose, 0, 0, nullptr, 0, 0, "editClose"},
      {PluginOpcode::GetPlugCategory, 0, 0, nullptr, 0, 2, ""},
      {PluginOpcode::GetVstVersion, 0, 0, nullptr, 0, 2400, ""},
      {PluginOpcode::GetVendorVersion, 0, 0, nullptr, 0, 101, ""},
      {PluginOpcode::CanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0, 1, ""},
      {PluginOpcode::CanDo, 0, 0, const_cast<char*>("bypass"), 0, -1, ""},
      {PluginOpcode::CanDo, 0, 0, const_cast<char*>("somethingElse"), 0, 0, ""},
      {PluginOpcode::CanDo, 0, 0, nullptr, 0, 0, ""},
      {PluginOpcode::GetTailSize, 0, 0, nullptr, 0, 0, ""},
      {PluginOpcode::ProcessEvents, 0, 0, nullptr, 0, 0, ""},
      {PluginOpcode::CanBeAutomated, 5, 0, nullptr, 0, 1, ""},
      {9, 0, 0, nullptr, 0, 0, ""},  // unknown opcodes answer 0
      {99, 0, 0, nullptr, 0, 0, ""},
      {-1, 0, 0, nullptr, 0, 0, ""},
  };
  for (const Step& s : steps) {
    // Clearing the log before each step gives each step a log of its own.
    log.clear();
    EXPECT_EQ(Dispatch(s.opcode, s.index, s.value, s.ptr, s.opt), s.answer) << "opcode " << s.opcode;
    if (*s.logged) {
      ASSERT_EQ(log.size(), 1u) << "opcode " << s.opcode;
      EXPECT_EQ(log[0], s.logged);
    } else {
      // The message is built only when the expectation fails, that is when log has an entry, so
      // log[0] then exists.
      EXPECT_TRUE(log.empty()) << "opcode " << s.opcode << " logged " << log[0];
    }
  }
  EXPECT_NE(chunk, nullptr);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->bottom, 557);
  EXPECT_EQ(rect->right, 624);
  // Only the 48000 step reached the effect; the rejected rates left it unchanged.
  EXPECT_EQ(AudioEffect::fromAeffect(effect)->getSampleRate(), 48000.0f);
}

TEST_F(VstKitTests, ResumeOfASynthAsksForMidi) {
  // Resuming a synth makes exactly one host call, WantMidi with value 1; suspending adds none.
  Dispatch(PluginOpcode::MainsChanged, 0, 1);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].first, HostOpcode::WantMidi);
  EXPECT_EQ(host.lastValue, 1);
  Dispatch(PluginOpcode::MainsChanged, 0, 0);
  EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(VstKitTests, EventsReachTheEffect) {
  VstMidiEvent note{};
  note.type = EventType::Midi;
  note.byteSize = sizeof note;
  note.midiData[0] = 0x90;
  // A local struct laid out like the event list, holding the same note three times; the effect
  // sees numEvents 3.
  struct {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[3];
  } list{3,
         0,
         {reinterpret_cast<VstEvent*>(&note), reinterpret_cast<VstEvent*>(&note),
          reinterpret_cast<VstEvent*>(&note)}};
  EXPECT_EQ(Dispatch(PluginOpcode::ProcessEvents, 0, 0, &list), 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "events 3");
}

// The host's buffer receives the text, cut, and its 0, and nothing beyond.
TEST_F(VstKitTests, TextsAreCutAndNeverPadded) {
  struct Case {
    int32_t opcode, index;
    intptr_t answer;
    std::string expected;
  };
  const Case cases[] = {
      {PluginOpcode::GetParamName, 0, 1, "Modulation.MidiModDest.1 and mo"},  // 31 characters
      {PluginOpcode::GetParamName, 2, 1, "Short"},
      {PluginOpcode::GetParamName, 1, 0, ""},  // the effect threw: nothing written
      {PluginOpcode::GetParamDisplay, 0, 1, "0.5"},
      {PluginOpcode::GetParamLabel, 0, 1, ""},
      {PluginOpcode::GetProgramName, 0, 1, "Single Mode but much lo"},  // 23 characters
      {PluginOpcode::GetEffectName, 0, 1, "Grumlet"},
      {PluginOpcode::GetVendorString, 0, 1, "Quillbrook"},
      {PluginOpcode::GetProductString, 0, 0, ""},  // not answered: buffer untouched
  };
  for (const Case& c : cases) {
    char buf[80];
    // Prefilling with '#' exposes any byte written past the terminator.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(Dispatch(c.opcode, c.index, 0, buf), c.answer) << c.opcode;
    if (c.answer == 0) {
      // An answer of 0 means the first byte was not touched.
      EXPECT_EQ(buf[0], '#') << c.opcode;
      continue;
    }
    EXPECT_EQ(std::string(buf), c.expected) << c.opcode;
    // Every byte after the terminator must still be '#'.
    for (size_t i = c.expected.size() + 1; i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], '#') << c.opcode << " at " << i;
  }
  // A null buffer is ignored.
  EXPECT_EQ(Dispatch(PluginOpcode::GetEffectName, 0, 0, nullptr), 1);
  char small[4] = {'x', 'x', 'x', 'x'};
  // A limit of 2 writes "ab" and the 0, which is three bytes, and leaves the fourth 'x'. The limit
  // counts characters without the terminator.
  CopyHostText(small, "abcdef", 2);
  EXPECT_EQ(std::string(small, 4), std::string("ab\0x", 4));
}

TEST_F(VstKitTests, ExceptionsStayInside) {
  float left[16] = {}, right[16] = {};
  float* outs[2] = {left, right};
  // Frame count 13 throws inside. The next call writes 0.25, and process then adds 1 to give 1.25.
  effect->processReplacing(effect, nullptr, outs, 13);  // throws std::bad_alloc inside
  effect->processReplacing(effect, nullptr, outs, 16);
  EXPECT_EQ(left[15], 0.25f);
  effect->process(effect, nullptr, outs, 16);
  EXPECT_EQ(left[15], 1.25f);
  effect->setParameter(effect, 2, 0.5f);  // throws inside
  // The throwing getParameter answers 0.
  EXPECT_EQ(effect->getParameter(effect, 2), 0.0f);
  effect->setParameter(effect, 1, 0.75f);
  EXPECT_EQ(effect->getParameter(effect, 1), 0.75f);
  // Calls on a null or foreign descriptor do nothing.
  EXPECT_EQ(effect->dispatcher(nullptr, PluginOpcode::Open, 0, 0, nullptr, 0), 0);
  // A zeroed descriptor the kit never made is answered with 0.
  AEffect foreign{};
  EXPECT_EQ(effect->dispatcher(&foreign, PluginOpcode::GetVstVersion, 0, 0, nullptr, 0), 0);
  effect->processReplacing(nullptr, nullptr, outs, 16);
  EXPECT_EQ(effect->getParameter(&foreign, 0), 0.0f);
}

TEST_F(VstKitTests, HostHelpersCallTheHost) {
  // The static_cast is valid because the fixture built a TestEffect.
  auto* self = static_cast<TestEffect*>(AudioEffect::fromAeffect(effect));
  EXPECT_EQ(self->getMasterVersion(), 2400);
  // The value is stored, and the host receives Automate with index 1 and opt 0.5.
  self->setParameterAutomated(1, 0.5f);
  EXPECT_EQ(self->getParameter(1), 0.5f);
  EXPECT_EQ(host.calls.back().first, HostOpcode::Automate);
  EXPECT_EQ(host.calls.back().second, 1);
  EXPECT_EQ(host.lastOpt, 0.5f);
  host.time.tempo = 133.0;
  // The flags go to the host as value (0x400 here), and the host's time pointer comes back.
  VstTimeInfo* t = self->getTimeInfo(TimeInfoFlags::TempoValid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tempo, 133.0);
  EXPECT_EQ(host.lastValue, 0x400);
  self->beginEdit(7);
  self->endEdit(7);
  self->updateDisplay();
  // The last three host calls, in call order.
  const size_t n = host.calls.size();
  EXPECT_EQ(host.calls[n - 3], std::make_pair(HostOpcode::BeginEdit, 7));
  EXPECT_EQ(host.calls[n - 2], std::make_pair(HostOpcode::EndEdit, 7));
  EXPECT_EQ(host.calls[n - 1].first, HostOpcode::UpdateDisplay);
}

TEST_F(VstKitTests, CloseDeletesTheObject) {
  // Close answers 1, logs "close" and deletes the effect. gone is then true, so TearDown skips its
  // own Close.
  EXPECT_EQ(Dispatch(PluginOpcode::Close), 1);
  EXPECT_TRUE(gone);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "close");
}

// With a null host the helpers answer 0 or null, but the parameter is still stored.
TEST(VstKitTestsNoHost, HelpersWithoutAHostAnswerZero) {
  std::vector<std::string> log;
  effectLog = &log;
  auto* e = new TestEffect(nullptr);
  EXPECT_EQ(e->getMasterVersion(), 0);
  EXPECT_EQ(e->getTimeInfo(0x400), nullptr);
  e->setParameterAutomated(0, 0.25f);
  EXPECT_EQ(e->getParameter(0), 0.25f);
  AEffect* a = e->getAeffect();
  // Resuming this synth would ask the host for MIDI; with no host that request must be skipped.
  a->dispatcher(a, PluginOpcode::MainsChanged, 0, 1, nullptr, 0);
  // Close deletes e; destroyed is null here, which the destructor's check allows.
  a->dispatcher(a, PluginOpcode::Close, 0, 0, nullptr, 0);
  effectLog = nullptr;
}
