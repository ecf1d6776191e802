// A synthesizer made in-process with its editor, for the tests of the value-change handlers and
// of SysEx messages: host parameter calls by control name, SysEx messages and event lists, block
// renders, and a message sink the tests read.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "editor/EditorUnit.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/SynthUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace handlertest {

using testhost::HostCallback;
namespace op = grumlet::vst::PluginOpcode;
namespace vst = grumlet::vst;

// Reports go here instead of stderr, so a test can see them.
struct CollectSink : IMessageSink {
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowWait(const std::string&) override {}
  void HideWait() override {}
};

// A SysEx parameter message: header, selector (number or identifier), type, value word.
inline std::vector<uint8_t> Message(uint8_t channel, const std::vector<uint8_t>& selector, char type,
                                    uint32_t v, bool end = true) {
  std::vector<uint8_t> m{0xF0, 'Q', 'B', channel};
  for (uint8_t b : selector) m.push_back(b);
  m.push_back(static_cast<uint8_t>(type));
  for (int k = 0; k < 5; ++k) m.push_back(static_cast<uint8_t>((v >> (7 * k)) & 0x7F));
  if (end) m.push_back(0xF7);
  return m;
}
inline std::vector<uint8_t> Number(int n) {
  return {static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(n & 0x7F)};
}
inline std::vector<uint8_t> Name(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class HandlersTest : public SynthEditorTest {
 protected:
  void SetUp() override {
    testhost::ResetHost();
    SetMessageSink(&sink);
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    e = synth->getAeffect();
    Dispatch(op::SetSampleRate, 0, 0, nullptr, 44100.0f);
    Dispatch(op::SetBlockSize, 0, 256);
    // Not resumed: no block is due, so guarded work runs at once and each derived value can be
    // read right after its parameter call (RealTimeTest plays a resumed instance).
  }
  void TearDown() override {
    if (e) e->dispatcher(e, op::Close, 0, 0, nullptr, 0.0f);
    SetMessageSink(nullptr);
  }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }
  int32_t Index(const std::string& name) {
    const int32_t i = editor->IndexOfParam(name);
    EXPECT_GE(i, 0) << name;
    return i;
  }
  ui::TComponent* Control(const std::string& name) {
    const int32_t i = Index(name);
    return i < 0 ? nullptr : editor->Params[size_t(i)].second;
  }
  XParamSlider* Slider(const std::string& name) { return dynamic_cast<XParamSlider*>(Control(name)); }
  XParamCombo* Combo(const std::string& name) { return dynamic_cast<XParamCombo*>(Control(name)); }
  XParamButton* Button(const std::string& name) { return dynamic_cast<XParamButton*>(Control(name)); }
  // A plain slider value through the host's 0..1 scale (the slider's own range).
  void HostSlider(const std::string& name, float value) {
    XParamSlider* s = Slider(name);
    ASSERT_NE(s, nullptr) << name;
    e->setParameter(e, Index(name), float((value - s->Slider->Min) / (s->Slider->Max - s->Slider->Min)));
  }
  // The combo item carrying `value` through the host's 0..1 scale.
  void HostCombo(const std::string& name, uint32_t value) {
    XParamCombo* c = Combo(name);
    ASSERT_NE(c, nullptr) << name;
    const int i = c->Combo->IndexOfValue(value);
    ASSERT_GE(i, 0) << name << " " << value;
    e->setParameter(e, Index(name), float(i) / float(c->Combo->Items.size() - 1));
  }
  std::string Display(const std::string& name) {
    char buf[64] = {};
    Dispatch(op::GetParamDisplay, Index(name), 0, buf);
    return buf;
  }
  // One list of standard SysEx events.
  void SysEx(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<vst::VstMidiSysexEvent> ev(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      ev[i] = {};
      ev[i].type = vst::EventType::SysEx;
      ev[i].byteSize = sizeof(vst::VstMidiSysexEvent) - 8;
      ev[i].dumpBytes = int32_t(messages[i].size());
      ev[i].sysexDump = const_cast<uint8_t*>(messages[i].data());
    }
    testhost::SendEvents(e, ev);
  }
  void Note(uint8_t s, uint8_t d1, uint8_t d2) { testhost::SendMidi(e, s, d1, d2); }
  // Renders `blocks` blocks; false when a sample is not finite.
  bool Render(int blocks = 1) {
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
      e->processReplacing(e, nullptr, out, 256);
      for (int i = 0; i < 256; ++i)
        finite = finite && std::isfinite(l[size_t(i)]) && std::isfinite(r[size_t(i)]);
    }
    return finite;
  }
  XPatch& P() { return synth->Patch(); }
  XPatchWork& V(int i) { return *P().PatchWorks[i]; }

  CollectSink sink;
  vst::AEffect* e = nullptr;
};

}  // namespace handlertest
