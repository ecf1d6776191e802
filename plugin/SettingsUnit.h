// SettingsUnit: the settings file "Grumlet.ini" beside the plug-in file, read each time an
// instance is created and never written. The "Engine" keys set the two reference sample rates,
// the "Editor" keys the editor's switches, numbers and colours. The values live here, below the
// editor toolkit, so the synthesizer can read them at creation and the toolkit can use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace grumlet::rtl {
class TMemIniFile;
}

namespace grumlet::plugin {

// Settings that live per instance.
struct TInstanceSettings {
  bool Automation = true;
  bool EditAutomation = false;
  bool ExternalControl = false;
};

// Process-wide editor settings; the latest read wins for every instance. Colours are $00BBGGRR.
struct TEditorSettings {
  std::atomic<bool> BottomButtons{false};
  std::atomic<bool> ComboSort{false};
  std::atomic<bool> FlatSliders{false};
  std::atomic<bool> LegacyParams{false};
  std::atomic<bool> LegacyTab{false};
  std::atomic<float> Microscope{0.01f};
  std::atomic<bool> Randomizer{false};
  std::atomic<bool> Shortcuts{false};
  std::atomic<bool> TouchScreen{false};
  std::atomic<uint32_t> EditColor{0x0022D6F6};
  std::atomic<uint32_t> FontColor{0x0012EA40};
  std::atomic<uint32_t> FrameColor{0x00909090};
  std::atomic<uint32_t> KnobColor{0x00C02080};
  std::atomic<uint32_t> OverflowColor{0x000000FF};
  std::atomic<uint32_t> SliderColor{0x00FF4040};
  std::atomic<uint32_t> SectionColor{0x0012EA40};
  std::atomic<uint32_t> ValueColor{0x0022D6F6};
  std::atomic<uint32_t> WindowColor{0x00202020};
};
extern TEditorSettings EditorSettings;

// Lowest and highest reference rate the engine accepts from the file.
constexpr float MinSampleBase = 44100.0f;
constexpr float MaxSampleBase = 1000000.0f;

// The "Engine" keys: RealSampleBase, then OversampleBase (whose default is the value just read).
void ReadEngineSettings(const grumlet::rtl::TMemIniFile& ini);
// The "Editor" keys, in their reading order, into the process settings and `instance`.
void ReadEditorSettings(TInstanceSettings& instance, const grumlet::rtl::TMemIniFile& ini);
// Settings files hold a few lines; anything far larger is refused before it is read.
constexpr size_t MaxSettingsFileBytes = 64u << 10;

// The whole read of one instance creation: opens `fileName`, resets `instance` to its initial
// values and reads both sections. A missing file reads as empty; so does one that cannot be read
// (not a regular file, too large, unreadable), and the result then says why.
std::string ReadSettingsFile(const std::string& fileName, TInstanceSettings& instance);

}  // namespace grumlet::plugin
