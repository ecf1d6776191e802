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

void ReadBool(const TMemIniFile& ini, const char* key, std::atomic<bool>& value) {
  value.store(ini.ReadBool("Editor", key, value.load()));
}

void ReadColor(const TMemIniFile& ini, const char* key, std::atomic<uint32_t>& value) {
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
  instance.Automation = ini.ReadBool("Editor", "Automation", instance.Automation);
  instance.EditAutomation = ini.ReadBool("Editor", "EditAutomation", instance.EditAutomation);
  TEditorSettings& s = EditorSettings;
  ReadBool(ini, "BottomButtons", s.BottomButtons);
  ReadBool(ini, "ComboSort", s.ComboSort);
  ReadBool(ini, "FlatSliders", s.FlatSliders);
  ReadBool(ini, "LegacyParams", s.LegacyParams);
  ReadBool(ini, "LegacyTab", s.LegacyTab);
  // Held in single precision; a value that does not fit a Single stays at the old one.
  const double microscope = ini.ReadFloat("Editor", "Microscope", s.Microscope.load());
  if (std::isfinite(float(microscope))) s.Microscope.store(float(microscope));
  ReadBool(ini, "Randomizer", s.Randomizer);
  ReadBool(ini, "Shortcuts", s.Shortcuts);
  ReadBool(ini, "TouchScreen", s.TouchScreen);
  ReadColor(ini, "EditColor", s.EditColor);
  ReadColor(ini, "FontColor", s.FontColor);
  ReadColor(ini, "FrameColor", s.FrameColor);
  ReadColor(ini, "KnobColor", s.KnobColor);
  ReadColor(ini, "OverflowColor", s.OverflowColor);
  ReadColor(ini, "SliderColor", s.SliderColor);
  ReadColor(ini, "SectionColor", s.SectionColor);
  ReadColor(ini, "ValueColor", s.ValueColor);
  ReadColor(ini, "WindowColor", s.WindowColor);
  // The control-surface facility is dormant: no setting switches it on.
  instance.ExternalControl = false;
}

std::string ReadSettingsFile(const std::string& fileName, TInstanceSettings& instance) {
  TMemIniFile ini;
  std::string text, error;
  if (grumlet::rtl::ReadWholeFile(fileName, text, error, MaxSettingsFileBytes) ==
      grumlet::rtl::ReadResult::Ok) {
    ini.SetText(text);
  }
  instance = TInstanceSettings{};
  ReadEngineSettings(ini);
  ReadEditorSettings(instance, ini);
  return error;
}

}  // namespace grumlet::plugin
