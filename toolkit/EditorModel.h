// What the editor toolkit asks of the instrument it edits. The form and its controls reach the
// record they are bound to, the instrument's lock state, its reports and its settings only through
// an EditorModel; the instrument's side implements it (editor/SynthEditorModel.h), the toolkit's
// tests use a small fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/EditorSettingsList.h"
#include "platform/ui/StdCtrls.h"

namespace grumlet::toolkit {

// How a parameter control stores its value in its record field.
enum class TParamKind { SingleSingle, SingleInteger, IntegerInteger, IntegerByte, IntegerShort };

// Which rate a slider's second, scaled field follows.
enum class TScaleType { OversampleRate, SampleRate };

// The editor settings the toolkit follows: behaviour switches and colours. A value: the model
// hands out the settings as they are when asked (a settings file read meanwhile wins at the next
// paint or gesture). The fields and their defaults are the settings file's editor settings
// (platform/ui/EditorSettingsList.h).
struct ToolkitSettings {
#define GRUMLET_SETTING(key, type, value, effect) type key = value;
  GRUMLET_EDITOR_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
};

// The bound record as the controls see it. A parameter is a byte position in the record (the
// builder takes it from a field's address) read and written as its kind says. Value accesses may
// come from any thread, the audio thread included: each is one access of the kind's width that
// other threads see whole, with no allocation and no lock. The rest is the editor thread's unless
// it says otherwise.
class EditorModel {
 public:
  virtual ~EditorModel() = default;

  // The size of the record: a parameter outside it reads 0 and takes no store.
  virtual size_t RecordSize() const = 0;
  // Values (any thread). A word of a kind narrower than 32 bits fills its low bits.
  virtual uint32_t LoadWord(int32_t param, TParamKind kind) const = 0;
  virtual void StoreWord(int32_t param, TParamKind kind, uint32_t value) = 0;
  // The second field of a scaled slider: the value brought to the rate it follows (any thread).
  virtual float ScaleToRate(float value, TScaleType type) const = 0;

  // The lock: whether the calling thread is inside a change of the whole record (a restore or a
  // load), whose re-reads are not the host's edits (any thread).
  virtual bool Modifying() const = 0;
  // Host automation: whether the host's parameter calls reach the controls at all, and whether a
  // host value rewrites a value field the user did not type into.
  virtual bool Automation() const = 0;
  virtual bool EditAutomation() const = 0;

  // Reports: a control's value was edited (the record is modified, the host hears of it; any
  // thread), and a section was switched on or off (the record is modified).
  virtual void ValueEdited() = 0;
  virtual void SectionSwitched() = 0;

  // The randomizer's store: one text per control identifier (empty: none), and the strength of a
  // randomize (-1..1; the toolkit clamps it).
  virtual std::string RandomRange(const std::string& id) const = 0;
  virtual void SetRandomRange(const std::string& id, const std::string& range) = 0;
  virtual void DeleteRandomRange(const std::string& id) = 0;
  virtual double RandomStrength() const = 0;

  // The settings as they are now.
  virtual ToolkitSettings Settings() const = 0;
};

// One access of a kind's width at byte position param of a record of size bytes, as EditorModel's
// LoadWord and StoreWord make it; outside the record: 0 and no store.
uint32_t LoadRecordWord(const void* record, size_t size, int32_t param, TParamKind kind);
void StoreRecordWord(void* record, size_t size, int32_t param, TParamKind kind, uint32_t value);

// The randomizer's store as name=value lines, names compared without regard to ASCII case.
std::string RandomLineValue(const std::vector<std::string>& lines, const std::string& name);
void SetRandomLine(std::vector<std::string>& lines, const std::string& name, const std::string& value);
void DeleteRandomLine(std::vector<std::string>& lines, const std::string& name);

}  // namespace grumlet::toolkit
