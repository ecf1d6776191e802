// EditorSettingsList: the settings of the "Editor" section of "Grumlet.ini", one line each:
// X(key, type, default, effect). The key is the file's key and the field's name; the type is
// bool (0/1 in the file), float or a colour (ui::TColor, a number $00BBGGRR); the effect is the
// README's text.
// The settings reader (plugin/SettingsUnit), the values the editor toolkit follows
// (toolkit/EditorModel.h, ToolkitSettings) and the README's settings table all follow these
// lists, and a test holds the README to them. The list lives here, below both the plug-in shell
// and the toolkit, which know nothing of each other.
#pragma once

#include "platform/ui/Graphics.h"

// Kept per instance: the host automation switches.
#define GRUMLET_INSTANCE_SETTINGS(X)                                                  \
  X(Automation, bool, true,                                                           \
    "0: the host sees one parameter instead of the whole list (nothing to automate)") \
  X(EditAutomation, bool, false, "1: value texts follow the values the host automates")

// Process-wide: the latest settings file read wins for every instance.
#define GRUMLET_EDITOR_SETTINGS(X)                                                                          \
  X(BottomButtons, bool, false, "1: the page tabs below the pages instead of above")                        \
  X(ComboSort, bool, false, "1: drop-down lists whose items carry their own numbers in alphabetical order") \
  X(FlatSliders, bool, false, "1: sliders drawn flat")                                                      \
  X(LegacyParams, bool, false,                                                                              \
    "1: the host's parameter names without their section (\"AmpVolume\", not \"Voice.AmpVolume\")")         \
  X(LegacyTab, bool, false, "1: Tab does not move between value fields")                                    \
  X(Microscope, float, 0.01f, "the share of the range a fine drag (Ctrl) covers over the whole slider")     \
  X(Randomizer, bool, false, "1: Alt+click on Init opens the randomizer view")                              \
  X(Shortcuts, bool, false, "1: a click on a page gives the keyboard to the editor, so its shortcuts work") \
  X(TouchScreen, bool, false,                                                                               \
    "1: a value follows the pointer's row at once, a single click opens the calculator")                    \
  X(EditColor, ::ui::TColor, 0x0022D6F6,                                                                    \
    "switch buttons: the fill of one that is on, the text of one that is off")                              \
  X(FontColor, ::ui::TColor, 0x0012EA40, "captions")                                                        \
  X(FrameColor, ::ui::TColor, 0x00909090, "frames")                                                         \
  X(KnobColor, ::ui::TColor, 0x00C02080, "controls under external control")                                 \
  X(OverflowColor, ::ui::TColor, 0x000000FF, "a slider whose value lies beyond its track")                  \
  X(SliderColor, ::ui::TColor, 0x00FF4040, "slider bars")                                                   \
  X(SectionColor, ::ui::TColor, 0x0012EA40, "section headers")                                              \
  X(ValueColor, ::ui::TColor, 0x0022D6F6, "value texts")                                                    \
  X(WindowColor, ::ui::TColor, 0x00202020, "the editor's background")
