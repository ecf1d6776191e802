// EditorBridge: the default editor without controls and the editor factory.
#include "plugin/EditorBridge.h"

#include <atomic>
#include <cmath>

#include "platform/rtl/StringList.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

namespace {
XEditorBridge* MakeNoControlsEditor(XSynthesizer& synth) { return new XNoControlsEditor(synth); }
std::atomic<EditorFactoryProc> Factory{&MakeNoControlsEditor};

// Parameter 0 is the list's only entry.
constexpr int32_t ParamCount = 1;
}  // namespace

XEditorBridge::XEditorBridge(XSynthesizer& synth) : AEffEditor(&synth), Synthesizer(synth) {}

void SetEditorFactory(EditorFactoryProc factory) { Factory.store(factory ? factory : &MakeNoControlsEditor); }

XEditorBridge* CreateEditor(XSynthesizer& synth) { return Factory.load()(synth); }

// Parameter 0 reads as it was set: 1.0 while the extended range is on.
float XNoControlsEditor::GetParam(int32_t index) {
  if (!Synthesizer.Settings.Automation || index != 0) return 0.0f;
  return ExtRange.load() ? 1.0f : 0.0f;
}

void XNoControlsEditor::SetParam(int32_t index, float value) {
  if (!Synthesizer.Settings.Automation || index != 0) return;
  // Rounded half to even: 0.5 switches the range off, anything above it on.
  ExtRange = std::nearbyint(value) != 0.0f;
}

std::string XNoControlsEditor::GetParamName(int32_t index) {
  if (!Synthesizer.Settings.Automation || index < 0 || index >= ParamCount) return "?";
  return "Extended";
}

std::string XNoControlsEditor::GetParamDisplay(int32_t) { return {}; }
std::string XNoControlsEditor::GetParamLabel(int32_t) { return {}; }

namespace {
constexpr std::string_view ExtendedName = "Extended";
}

int32_t XNoControlsEditor::SysExFindParam(std::string_view name) const {
  return grumlet::rtl::SameText(name, ExtendedName) ? 0 : -1;
}

int32_t XNoControlsEditor::SysExLongestName() const { return static_cast<int32_t>(ExtendedName.size()); }

void XNoControlsEditor::SysExSetParam(int32_t number, int32_t i, float) {
  if (number == 0) ExtRange = i != 0;
}

}  // namespace grumlet::plugin
