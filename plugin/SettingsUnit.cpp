// SettingsUnit: reading "Grumlet.ini".
#include "plugin/SettingsUnit.h"

#include <cmath>

#include "platform/rtl/Files.h"
#include "platform/rtl/IniFile.h"
#include "engine/DspTables.h"

namespace grumlet::plugin {

using namespace grumlet::engine;

using grumlet::rtl::TMemIniFile;

TEditorSettings EditorSettings;

namespace {

// A reference rate below 44100 or not a number becomes 44100. The top bound keeps the scaled
// coefficients (DC blockers, resonance compensation) in the range the engine plays.
float BoundBase(double x) {
  if (!(x >= MinSampleBase)) return MinSampleBase;
  if (x > MaxSampleBase) return MaxSampleBase;
  return float(x);
}

// One "Editor" key into its setting, by the setting's type; a missing key keeps the value.
void ReadSetting(const TMemIniFile& ini, const char* key, bool& value) {
  value = ini.ReadBool("Editor", key, value);
}

void ReadSetting(const TMemIniFile& ini, const char* key, std::atomic<bool>& value) {
  value.store(ini.ReadBool("Editor", key, value.load()));
}

// Held in single precision; a value that does not fit a Single stays at the old one.
void ReadSetting(const TMemIniFile& ini, const char* key, std::atomic<float>& value) {
  const double x = ini.ReadFloat("Editor", key, value.load());
  if (std::isfinite(float(x))) value.store(float(x));
}

void ReadSetting(const TMemIniFile& ini, const char* key, std::atomic<uint32_t>& value) {
  value.store(uint32_t(ini.ReadInteger("Editor", key, int32_t(value.load()))));
}

}  // namespace

void ReadEngineSettings(const TMemIniFile& ini) {
  const float real = BoundBase(ini.ReadFloat("Engine", "RealSampleBase", RealSampleBase.load()));
  const float over = BoundBase(ini.ReadFloat("Engine", "OversampleBase", real));
  RealSampleBase.store(real);
  OversampleBase.store(over);
}

void ReadEditorSettings(TInstanceSettings& instance, const TMemIniFile& ini) {
#define GRUMLET_SETTING(key, type, value, effect) ReadSetting(ini, #key, instance.key);
  GRUMLET_INSTANCE_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
#define GRUMLET_SETTING(key, type, value, effect) ReadSetting(ini, #key, EditorSettings.key);
  GRUMLET_EDITOR_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
  // The control-surface facility is dormant: no setting switches it on.
  instance.ExternalControl = false;
}

std::string ReadSettingsFile(const std::string& fileName, TInstanceSettings& instance) {
  TMemIniFile ini;
  std::string text, error;
  switch (grumlet::rtl::ReadWholeFile(fileName, text, error, MaxSettingsFileBytes)) {
    case grumlet::rtl::ReadResult::Ok:
      ini.SetText(text);
      break;
    case grumlet::rtl::ReadResult::NotFound:
      error.clear();  // no settings file: the defaults, and nothing to report
      break;
    case grumlet::rtl::ReadResult::Failed:
      break;
  }
  instance = TInstanceSettings{};
  ReadEngineSettings(ini);
  ReadEditorSettings(instance, ini);
  return error;
}

}  // namespace grumlet::plugin
