// The synthesizer's side of the editor toolkit's model.
#include "editor/SynthEditorModel.h"

#include <bit>
#include <cstddef>

#include "engine/DspTables.h"
#include "patch/PatchUnit.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

// Without a patch every read yields 0; otherwise the patch is viewed as its parameter record,
// whose size goes along with the byte position and kind.
uint32_t LoadPatchWord(const XPatch* patch, int32_t param, TParamKind kind) {
  return patch ? LoadRecordWord(static_cast<const XPatchParams*>(patch), sizeof(XPatchParams), param, kind)
               : 0;
}

// The word's bits are reinterpreted as a float, so a missing patch reads as 0.0.
float LoadPatchSingle(const XPatch* patch, int32_t param) {
  return std::bit_cast<float>(LoadPatchWord(patch, param, TParamKind::SingleSingle));
}

// Never inlined: the thread checker's suppression (scripts/tsan-suppressions.txt) names it.
[[gnu::noinline]] void StorePatchWord(XPatch* patch, int32_t param, TParamKind kind, uint32_t value) {
  if (patch) StoreRecordWord(static_cast<XPatchParams*>(patch), sizeof(XPatchParams), param, kind, value);
}

void StorePatchSingle(XPatch* patch, int32_t param, float value) {
  StorePatchWord(patch, param, TParamKind::SingleSingle, std::bit_cast<uint32_t>(value));
}

size_t SynthEditorModel::RecordSize() const { return sizeof(XPatchParams); }

// Reads and writes go to the bound patch; with a null patch a read gives 0 and a write is dropped.
uint32_t SynthEditorModel::LoadWord(int32_t param, TParamKind kind) const {
  return LoadPatchWord(Patch, param, kind);
}

void SynthEditorModel::StoreWord(int32_t param, TParamKind kind, uint32_t value) {
  StorePatchWord(Patch, param, kind, value);
}

// With no patch the value comes back unscaled. Sample-rate scaling needs only the host rate; any
// other type also reads the patch's Oversample field and scales by the shift derived from it.
float SynthEditorModel::ScaleToRate(float value, TScaleType type) const {
  if (!Patch) return value;
  const float rate = PatchHostRate(Patch);
  if (type == TScaleType::SampleRate) return SampleRateScale(value, rate);
  const uint32_t oversample =
      LoadPatchWord(Patch, offsetof(XPatchParams, Oversample), TParamKind::IntegerInteger);
  return OversampleRateScale(static_cast<int>(OversampleShift(oversample)), value, rate);
}

// The modifying state is a flag shared by the synthesizer class, consulted only when a synthesizer
// is bound.
bool SynthEditorModel::Modifying() const { return Synth && XSynthesizer::Modifying; }

bool SynthEditorModel::Automation() const { return Synth && Synth->Settings.Automation; }

// Without a synthesizer, automation reports off but automation editing stays allowed.
bool SynthEditorModel::EditAutomation() const { return !Synth || Synth->Settings.EditAutomation; }

void SynthEditorModel::ValueEdited() {
  if (Multi) Multi->Modified.store(true);
  if (Synth) Synth->Modify();
}

// Unlike ValueEdited, a section switch only sets the modified mark and does not call the
// synthesizer's Modify.
void SynthEditorModel::SectionSwitched() {
  if (Multi) Multi->Modified.store(true);
}

// The range is looked up among the randomizer's lines inside its Read callback; no patch gives an
// empty range.
std::string SynthEditorModel::RandomRange(const std::string& id) const {
  if (!Patch) return {};
  return Patch->Randomizer.Read(
      [&](const std::vector<std::string>& lines) { return RandomLineValue(lines, id); });
}

void SynthEditorModel::SetRandomRange(const std::string& id, const std::string& range) {
  if (Patch)
    Patch->Randomizer.Update([&](std::vector<std::string>& lines) { SetRandomLine(lines, id, range); });
}

void SynthEditorModel::DeleteRandomRange(const std::string& id) {
  if (Patch) Patch->Randomizer.Update([&](std::vector<std::string>& lines) { DeleteRandomLine(lines, id); });
}

double SynthEditorModel::RandomStrength() const { return Patch ? Patch->Randomizator : 0.0; }

ToolkitSettings SynthEditorModel::Settings() const {
  ToolkitSettings s;
// Each setting that GRUMLET_EDITOR_SETTINGS lists is loaded from the editor setting of the same
// key.
#define GRUMLET_SETTING(key, type, value, effect) s.key = EditorSettings.key.load();
  GRUMLET_EDITOR_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
  return s;
}

}  // namespace grumlet::editor
