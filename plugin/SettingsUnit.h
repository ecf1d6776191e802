// SettingsUnit: the settings file "Grumlet.ini" beside the plug-in file, read each time an
// instance is created and never written. The "Engine" keys set the two reference sample rates,
// the "Editor" keys the editor's switches, numbers and colours. The values live here, below the
// editor toolkit, so the synthesizer can read them at creation and the toolkit can use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ui/EditorSettingsList.h"

namespace grumlet::rtl {
class TMemIniFile;
}

namespace grumlet::plugin {

// Settings that live per instance (the keys and defaults: platform/ui/EditorSettingsList.h).
struct TInstanceSettings {
#define GRUMLET_SETTING(key, type, value, effect) type key = value;
  GRUMLET_INSTANCE_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
  bool ExternalControl = false;
};

// Process-wide editor settings; the latest read wins for every instance. Colours are $00BBGGRR.
struct TEditorSettings {
#define GRUMLET_SETTING(key, type, value, effect) std::atomic<type> key{value};
  GRUMLET_EDITOR_SETTINGS(GRUMLET_SETTING)
#undef GRUMLET_SETTING
};
extern TEditorSettings EditorSettings;

// Lowest and highest reference rate the engine accepts from the file.
constexpr float MinSampleBase = 44100.0f;
constexpr float MaxSampleBase = 1000000.0f;

// The "Engine" keys: RealSampleBase, then OversampleBase (whose default is the value just read).
void ReadEngineSettings(const grumlet::rtl::TMemIniFile& ini);
// The "Editor" keys, in the list's order, into `instance` and the process settings.
void ReadEditorSettings(TInstanceSettings& instance, const grumlet::rtl::TMemIniFile& ini);
// Settings files hold a few lines; anything far larger is refused before it is read.
constexpr size_t MaxSettingsFileBytes = 64u << 10;

// The whole read of one instance creation: opens `fileName`, resets `instance` to its initial
// values and reads both sections. A missing file reads as empty; so does one that cannot be read
// (not a regular file, too large, unreadable), and the result then says why.
std::string ReadSettingsFile(const std::string& fileName, TInstanceSettings& instance);

}  // namespace grumlet::plugin
