// A model for the toolkit's tests: a small record of lane fields and words, a randomizer store
// and settings the test sets, and counters of the reports the controls make. No synthesizer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/EditorModel.h"

using namespace grumlet::toolkit;

namespace toolkit_test {

// Lane fields at 16-byte steps, as the builder derives a control's lane from its field's place.
struct FakeRecord {
  alignas(16) float Level[4];
  alignas(16) float Mix[4];
  alignas(16) float Width[4];
  alignas(16) float Detune[4];
  alignas(16) float Semitone[4];
  alignas(16) float Scaled[4];
  uint32_t Mode;
  uint32_t Word;
  int32_t Source;
  int32_t Note;
  int32_t Count;
  float Volume;
  bool Flags[8];
};

class FakeEditorModel final : public EditorModel {
 public:
  size_t RecordSize() const override { return sizeof(FakeRecord); }
  uint32_t LoadWord(int32_t param, TParamKind kind) const override {
    return LoadRecordWord(&Record, sizeof Record, param, kind);
  }
  void StoreWord(int32_t param, TParamKind kind, uint32_t value) override {
    StoreRecordWord(&Record, sizeof Record, param, kind, value);
  }
  // The scaled field: the value times the rate factor of its kind.
  float ScaleToRate(float value, TScaleType type) const override {
    return value * (type == TScaleType::SampleRate ? SampleRateFactor : OversampleRateFactor);
  }
  bool Modifying() const override { return InWholeChange; }
  bool Automation() const override { return HostAutomation; }
  bool EditAutomation() const override { return HostEditAutomation; }
  void ValueEdited() override {
    Modified = true;
    ++Edits;
  }
  void SectionSwitched() override {
    Modified = true;
    ++SectionSwitches;
  }
  std::string RandomRange(const std::string& id) const override { return RandomLineValue(RandomLines, id); }
  void SetRandomRange(const std::string& id, const std::string& range) override {
    SetRandomLine(RandomLines, id, range);
  }
  void DeleteRandomRange(const std::string& id) override { DeleteRandomLine(RandomLines, id); }
  double RandomStrength() const override { return Strength; }
  ToolkitSettings Settings() const override { return Look; }

  FakeRecord Record{};
  std::vector<std::string> RandomLines;
  double Strength = 1.0;
  ToolkitSettings Look;
  bool HostAutomation = true, HostEditAutomation = false, InWholeChange = false;
  float SampleRateFactor = 0.5f, OversampleRateFactor = 0.25f;
  std::atomic<bool> Modified{false};
  std::atomic<int> Edits{0}, SectionSwitches{0};
};

}  // namespace toolkit_test
