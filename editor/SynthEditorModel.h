// The synthesizer as the editor toolkit sees it: one patch (its parameter record), the MIDI part
// whose modified mark it sets, and the synthesizer whose lock state, host reports and settings
// the controls follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/EditorModel.h"

namespace grumlet::engine {
struct XPatch;
}  // namespace grumlet::engine
namespace grumlet::plugin {
class XSynthesizer;
class XMulti;
}  // namespace grumlet::plugin

namespace grumlet::editor {

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;

class SynthEditorModel final : public EditorModel {
 public:
  // synth and multi may be null (a patch edited on its own): no lock state, reports or host.
  SynthEditorModel(XSynthesizer* synth, XMulti* multi, XPatch* patch)
      : Synth(synth), Multi(multi), Patch(patch) {}

  size_t RecordSize() const override;
  uint32_t LoadWord(int32_t param, TParamKind kind) const override;
  void StoreWord(int32_t param, TParamKind kind, uint32_t value) override;
  float ScaleToRate(float value, TScaleType type) const override;
  bool Modifying() const override;
  bool Automation() const override;
  bool EditAutomation() const override;
  void ValueEdited() override;
  void SectionSwitched() override;
  std::string RandomRange(const std::string& id) const override;
  void SetRandomRange(const std::string& id, const std::string& range) override;
  void DeleteRandomRange(const std::string& id) override;
  double RandomStrength() const override;
  ToolkitSettings Settings() const override;

  XSynthesizer* const Synth;
  XMulti* const Multi;
  XPatch* const Patch;
};

// The patch a control is bound to (null: unbound), for the editor's handlers.
template <class Control>
XPatch* PatchOf(const Control* control) {
  return control && control->Model ? static_cast<SynthEditorModel*>(control->Model)->Patch : nullptr;
}

// A patch field by byte position, as the controls read and write it: one access of the kind's
// width that other threads see whole.
uint32_t LoadPatchWord(const XPatch* patch, int32_t param, TParamKind kind);
float LoadPatchSingle(const XPatch* patch, int32_t param);
void StorePatchWord(XPatch* patch, int32_t param, TParamKind kind, uint32_t value);
void StorePatchSingle(XPatch* patch, int32_t param, float value);

}  // namespace grumlet::editor
