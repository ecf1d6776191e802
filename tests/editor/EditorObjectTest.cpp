// The editor object's window through the X11 back end: open in a window of its own, idle,
// close and open again; the form and the controls' state survive, and so does a report the
// window had no idle to show. Skips without an X server.
// The editor object here carries a one-slider page over the synthesizer's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/EditorObject.h"
#include "editor/SynthEditorModel.h"
#include "engine/DspTables.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VstEditor.h"
#include "platform/ui/X11.h"
#include "patch/PatchUnit.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"

using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

namespace vst = grumlet::vst;

class OneSliderEditor : public XInterface {
 public:
  explicit OneSliderEditor(XSynthesizer& synth) : XInterface(synth) {
    FormModel = std::make_unique<SynthEditorModel>(&synth, synth.Multi.get(), &synth.Patch());
    Model = FormModel.get();
    EditorForm = new TInterfaceForm(nullptr, Model);
    EditorForm->ParamList = this;
    EditorForm->RecordAddr = &synth.Patch();
    EditorForm->PageBox = EditorForm->PagesPanel;
    EditorForm->AddSection("Osc 1");
    Slider = EditorForm->AddSlider(&synth.Patch().SubOscLevel[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
    EditorForm->MergeHiddenParams();
  }
  static XEditorBridge* Make(XSynthesizer& synth) { return new OneSliderEditor(synth); }
  XParamSlider* Slider = nullptr;
};

class EditorObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    SetEditorFactory(&OneSliderEditor::Make);
    synth = new XSynthesizer(&testhost::HostCallback);
    e = synth->getAeffect();
    editor = static_cast<OneSliderEditor*>(synth->getEditor());
    form = editor->EditorForm;
  }
  void TearDown() override {
    e->dispatcher(e, vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
    SetEditorFactory(nullptr);
  }
  XSynthesizer* synth = nullptr;
  vst::AEffect* e = nullptr;
  OneSliderEditor* editor = nullptr;
  TInterfaceForm* form = nullptr;
};

}  // namespace

TEST_F(EditorObjectTest, OpensClosesAndReopensThroughTheKit) {
  if (!ui::X11Available()) GTEST_SKIP() << "no X server";
  editor->Rectangle = {0, 0, 557, 624};
  vst::ERect* r = nullptr;
  ASSERT_EQ(e->dispatcher(e, vst::PluginOpcode::EditGetRect, 0, 0, &r, 0.0f), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->right, 624);
  EXPECT_EQ(r->bottom, 557);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(e->dispatcher(e, vst::PluginOpcode::EditOpen, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(form->ClientWidth(), 624);
    EXPECT_TRUE(form->Visible());
    synth->Patch().SubOscLevel[0] = 0.25f + round * 0.5f;
    editor->PatchReplaced();
    for (int i = 0; i < 5; ++i) e->dispatcher(e, vst::PluginOpcode::EditIdle, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(editor->Slider->Value, 0.25f + round * 0.5f);
    e->dispatcher(e, vst::PluginOpcode::EditClose, 0, 0, nullptr, 0.0f);
    EXPECT_FALSE(form->Visible());
  }
}

// A report handed to the open editor's window, and the editor closed before its next idle: the
// report is not lost with the window. It is shown once, at the next opening (and not again at a
// later one), or, when the instance closes first, told once through the message box.
TEST_F(EditorObjectTest, AReportTheEditorClosedOnIsToldOnceLater) {
  if (!ui::X11Available()) GTEST_SKIP() << "no X server";
  struct RecordingSink final : IMessageSink {
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowWait(const std::string&) override {}
    void HideWait() override {}
  } sink;
  SetMessageSink(&sink);
  ui::DialogScript script;  // records each box the editor shows
  ui::Dialogs::SetScript(&script);
  const std::string text = "Different synthesizer data format!";
  const auto shown = [&] {
    return std::count_if(script.Log.begin(), script.Log.end(), [&](const ui::DialogScript::Request& r) {
      return r.kind == ui::DialogScript::Kind::Message && r.text.find(text) != std::string::npos;
    });
  };
  const auto told = [&] {
    return std::count_if(sink.messages.begin(), sink.messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
  };
  std::vector<uint8_t> wrongSize(100);
  for (bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "the editor opens again" : "the instance closes");
    script.Log.clear();
    sink.messages.clear();
    auto* other = new XSynthesizer(&testhost::HostCallback);
    vst::AEffect* fx = other->getAeffect();
    const auto call = [fx](int32_t opcode, intptr_t value = 0, void* ptr = nullptr) {
      return fx->dispatcher(fx, opcode, 0, value, ptr, 0.0f);
    };
    ASSERT_EQ(call(vst::PluginOpcode::EditOpen), 1);
    ::testing::internal::CaptureStderr();
    call(vst::PluginOpcode::SetChunk, intptr_t(wrongSize.size()), wrongSize.data());  // to the window
    call(vst::PluginOpcode::EditClose);  // before the window's idle
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find(text), std::string::npos);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(told(), 0);
    if (reopen) {
      for (int opening = 0; opening < 2; ++opening) {
        ASSERT_EQ(call(vst::PluginOpcode::EditOpen), 1);
        for (int i = 0; i < 5; ++i) call(vst::PluginOpcode::EditIdle);
        call(vst::PluginOpcode::EditClose);
        EXPECT_EQ(shown(), 1) << "opening " << opening;
      }
    }
    call(vst::PluginOpcode::Close);
    EXPECT_EQ(shown(), reopen ? 1 : 0);
    EXPECT_EQ(told(), reopen ? 0 : 1);
  }
  ui::Dialogs::SetScript(nullptr);
  SetMessageSink(nullptr);
}

// Without an X server the open fails cleanly: no window, the form stays hidden, the bridge works.
TEST_F(EditorObjectTest, OpenWithoutAnXServerFailsCleanly) {
  const testenv::ScopedEnv display("DISPLAY", ":99999");
  EXPECT_EQ(e->dispatcher(e, vst::PluginOpcode::EditOpen, 0, 0, nullptr, 0.0f), 0);
  EXPECT_FALSE(form->Visible());
  e->dispatcher(e, vst::PluginOpcode::EditIdle, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::PluginOpcode::EditClose, 0, 0, nullptr, 0.0f);
  e->setParameter(e, 2, 0.5f);
  EXPECT_EQ(synth->Patch().SubOscLevel[0], 0.5f);
}

// The synthesizer's side of the toolkit's model: values reach the patch's fields, edits mark the
// MIDI part modified and tell the host (a section switch marks it without telling), the flags and
// settings follow the synthesizer's, and the randomizer store is the patch's list.
TEST_F(EditorObjectTest, SynthModelReachesThePatchAndTheSynthesizer) {
  SynthEditorModel& m = static_cast<SynthEditorModel&>(*editor->FormModel);
  XPatch& p = synth->Patch();
  EXPECT_EQ(m.RecordSize(), sizeof(XPatchParams));
  m.StoreWord(offsetof(XPatchParams, SubOscLevel) + 8, TParamKind::SingleSingle,
              std::bit_cast<uint32_t>(0.75f));
  EXPECT_EQ(p.SubOscLevel[2], 0.75f);
  p.PlayNote = 61;
  EXPECT_EQ(m.LoadWord(offsetof(XPatchParams, PlayNote), TParamKind::IntegerInteger), 61u);
  EXPECT_EQ(m.LoadWord(sizeof(XPatchParams), TParamKind::IntegerByte), 0u);  // outside the record
  EXPECT_EQ(m.ScaleToRate(0.5f, TScaleType::SampleRate), SampleRateScale(0.5f, PatchHostRate(&p)));

  testhost::Host().automated.clear();
  synth->Multi->Modified = false;
  m.SectionSwitched();
  EXPECT_TRUE(synth->Multi->Modified.load());
  EXPECT_TRUE(testhost::Host().automated.empty());
  synth->Multi->Modified = false;
  m.ValueEdited();
  EXPECT_TRUE(synth->Multi->Modified.load());
  EXPECT_FALSE(testhost::Host().automated.empty()) << "the host was not told of the edit";

  synth->Settings.Automation = false;
  synth->Settings.EditAutomation = true;
  EXPECT_FALSE(m.Automation());
  EXPECT_TRUE(m.EditAutomation());
  synth->Settings.Automation = true;
  EXPECT_TRUE(m.Automation());
  EXPECT_FALSE(m.Modifying());

  const uint32_t window = EditorSettings.WindowColor.load();
  const bool legacy = EditorSettings.LegacyParams.load();
  EditorSettings.WindowColor = 0x00123456;
  EditorSettings.LegacyParams = !legacy;
  EXPECT_EQ(m.Settings().WindowColor, 0x00123456u);
  EXPECT_EQ(m.Settings().LegacyParams, !legacy);
  EditorSettings.WindowColor = window;
  EditorSettings.LegacyParams = legacy;

  p.Randomizer = {"Osc1.Level=1/2"};
  EXPECT_EQ(m.RandomRange("OSC1.LEVEL"), "1/2");
  m.SetRandomRange("Osc1.Mix", "3");
  m.DeleteRandomRange("osc1.level");
  EXPECT_EQ(p.Randomizer.Get(), (std::vector<std::string>{"Osc1.Mix=3"}));
  p.Randomizator = -0.5f;
  EXPECT_EQ(m.RandomStrength(), -0.5);
}
