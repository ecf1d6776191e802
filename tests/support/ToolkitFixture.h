// A small editor for the toolkit's tests: an XInterface whose form is built with the page builder
// over a synthesizer made in-process, so the host's calls reach the controls as they do in the
// plug-in. The form's layout is whatever the test builds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "patch/PatchUnit.h"
#include "plugin/EditorBridge.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"
#include "toolkit/InterfaceUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;

namespace toolkit_test {

namespace vst = grumlet::vst;

// The automation calls the host received (every edit tells the host through one).
inline std::atomic<int>& AutomateCalls() {
  static std::atomic<int> n{0};
  return n;
}

inline intptr_t HostCallback(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == vst::HostOpcode::Automate) ++AutomateCalls();
  return opcode == vst::HostOpcode::Version ? 2400 : 0;
}

// The pages of the editor under test, built by the fixture's test.
inline std::function<void(TInterfaceForm&, XPatch&)>& PageBuilder() {
  static std::function<void(TInterfaceForm&, XPatch&)> f;
  return f;
}

// A page box with the twin box the randomizer's range fields go into, as the page the builders
// fill next.
inline void UseTwinPageBoxes(TInterfaceForm& f) {
  auto* box = new XScrollBox(&f);
  box->SetParent(f.PagesPanel);
  box->SlaveBox = new XScrollBox(&f);
  box->SlaveBox->SetParent(f.PagesPanel);
  f.PageBox = box;
}

class TestEditor : public XInterface {
 public:
  explicit TestEditor(XSynthesizer& synth) : XInterface(synth) {
    EditorForm = new TInterfaceForm(nullptr);
    EditorForm->Editor = this;
    EditorForm->Synthesizer = &synth;
    EditorForm->PatchAddr = &synth.Patch();
    EditorForm->PageBox = EditorForm->PagesPanel;
    if (PageBuilder()) PageBuilder()(*EditorForm, synth.Patch());
    EditorForm->MergeHiddenParams();
  }
  static XEditorBridge* Make(XSynthesizer& synth) { return new TestEditor(synth); }
};

// Restores the process-wide editor settings a test changed.
struct SettingsGuard {
  bool legacy = EditorSettings.LegacyParams.load(), bottom = EditorSettings.BottomButtons.load(),
       random = EditorSettings.Randomizer.load(), sort = EditorSettings.ComboSort.load(),
       flat = EditorSettings.FlatSliders.load(), legacyTab = EditorSettings.LegacyTab.load(),
       touch = EditorSettings.TouchScreen.load(), shortcuts = EditorSettings.Shortcuts.load();
  uint32_t section = EditorSettings.SectionColor.load(), window = EditorSettings.WindowColor.load(),
           edit = EditorSettings.EditColor.load();
  ~SettingsGuard() {
    EditorSettings.LegacyParams = legacy;
    EditorSettings.BottomButtons = bottom;
    EditorSettings.Randomizer = random;
    EditorSettings.ComboSort = sort;
    EditorSettings.FlatSliders = flat;
    EditorSettings.LegacyTab = legacyTab;
    EditorSettings.TouchScreen = touch;
    EditorSettings.Shortcuts = shortcuts;
    EditorSettings.SectionColor = section;
    EditorSettings.WindowColor = window;
    EditorSettings.EditColor = edit;
  }
};

// An in-process synthesizer with the test editor; built by each test after it set PageBuilder().
class EditorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void TearDown() override {
    if (e) e->dispatcher(e, vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
    e = nullptr;
    SetEditorFactory(nullptr);
    PageBuilder() = nullptr;
    ModuleDir.clear();
  }
  void Make(std::function<void(TInterfaceForm&, XPatch&)> build) {
    PageBuilder() = std::move(build);
    SetEditorFactory(&TestEditor::Make);
    synth = new XSynthesizer(&HostCallback);
    e = synth->getAeffect();
    editor = static_cast<TestEditor*>(synth->getEditor());
    form = editor->EditorForm;
  }
  std::string Name(int32_t i) {
    char buf[64] = {};
    e->dispatcher(e, vst::PluginOpcode::GetParamName, i, 0, buf, 0.0f);
    return buf;
  }
  std::string Display(int32_t i) {
    char buf[64] = {};
    e->dispatcher(e, vst::PluginOpcode::GetParamDisplay, i, 0, buf, 0.0f);
    return buf;
  }
  float Get(int32_t i) { return e->getParameter(e, i); }
  void Set(int32_t i, float v) { e->setParameter(e, i, v); }

  XSynthesizer* synth = nullptr;
  vst::AEffect* e = nullptr;
  TestEditor* editor = nullptr;
  TInterfaceForm* form = nullptr;
  SettingsGuard settings;
};

}  // namespace toolkit_test
