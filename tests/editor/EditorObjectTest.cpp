// The editor object's window through the X11 back end: open in a window of its own, idle,
// close and open again; the form and the controls' state survive. Skips without an X server.
// The editor object here carries a one-slider page over the synthesizer's model.
#include <gtest/gtest.h>

#include <cstdlib>

#include "editor/EditorObject.h"
#include "editor/SynthEditorModel.h"
#include "engine/DspTables.h"
#include "platform/ui/VstEditor.h"
#include "platform/ui/X11.h"
#include "plugin/MultiUnit.h"
#include "plugin/SynthUnit.h"
#include "tests/support/PluginFixture.h"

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

// Without an X server the open fails cleanly: no window, the form stays hidden, the bridge works.
TEST_F(EditorObjectTest, OpenWithoutAnXServerFailsCleanly) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":99999", 1);
  EXPECT_EQ(e->dispatcher(e, vst::PluginOpcode::EditOpen, 0, 0, nullptr, 0.0f), 0);
  EXPECT_FALSE(form->Visible());
  e->dispatcher(e, vst::PluginOpcode::EditIdle, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::PluginOpcode::EditClose, 0, 0, nullptr, 0.0f);
  e->setParameter(e, 2, 0.5f);
  EXPECT_EQ(synth->Patch().SubOscLevel[0], 0.5f);
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
