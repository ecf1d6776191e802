// The SysEx parameter message's end in the editor: the parameter list looked up by number or
// identifier, the value brought into the control's range and set through the host's road (store,
// handler, the control marked for its re-read), on the thread the message arrived on. Nothing
// here allocates or waits.
#include <algorithm>
#include <cmath>

#include "editor/EditorUnit.h"
#include "platform/rtl/StringList.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

int32_t XEditor::SysExParamCount() const { return static_cast<int32_t>(Params.size()); }

int32_t XEditor::SysExFindParam(std::string_view name) const { return IndexOfParam(name); }

int32_t XEditor::SysExLongestName() const {
  size_t longest = 0;
  for (const auto& entry : Params) longest = std::max(longest, entry.first.size());
  return static_cast<int32_t>(longest);
}

bool XEditor::SysExParamIsAction(int32_t number) const {
  // The audition note is the one parameter whose every message acts (each one sounds).
  return number >= 0 && number < static_cast<int32_t>(Params.size()) &&
         grumlet::rtl::SameText(Params[static_cast<size_t>(number)].first, "Patch.PlayNote");
}

void XEditor::SysExSetParam(int32_t number, int32_t i, float f) {
  if (number == 0) {
    ExtRange.store(i != 0);
    return;
  }
  if (number < 0 || number >= static_cast<int32_t>(Params.size())) return;
  ui::TComponent* c = Params[static_cast<size_t>(number)].second;
  if (auto* s = dynamic_cast<XParamSlider*>(c)) {
    // A plain value, kept inside the value field's range (the extended one where there is one).
    if (std::isnan(f)) return;
    const float lo = static_cast<float>(s->Edit->Min), hi = static_cast<float>(s->Edit->Max);
    s->FieldRewrite.store(true);  // the value shows in its field
    s->HostSet(f < lo ? lo : (f > hi ? hi : f));
  } else if (auto* k = dynamic_cast<XParamCombo*>(c)) {
    // A value that no item carries is not taken.
    if (k->Combo->IndexOfValue(static_cast<uint32_t>(i)) < 0) return;
    k->HostSet(static_cast<uint32_t>(i));
  } else if (auto* b = dynamic_cast<XParamButton*>(c)) {
    b->HostSet(i != 0);
  }
}

void XEditor::Idle() {
  if (TEditorForm* form = Form()) {
    form->RunHostWidgetWork();
    form->ReadArrivedPatch();
  }
  Synthesizer.RunPendingUpdates();
}

}  // namespace grumlet::editor
