// Keys: virtual-key codes (the Windows numbering the editor's key handlers compare against),
// shift-state bits, and the translation of VST 2.x key events (effEditKeyDown/effEditKeyUp).
#pragma once

#include <cstdint>

namespace ui {

using TShiftState = unsigned;
enum TShiftFlag : unsigned {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64,
};
constexpr TShiftState kModifierMask = ssShift | ssAlt | ssCtrl;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

namespace vk {
constexpr std::uint16_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12,
                        Pause = 0x13, Capital = 0x14, Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22,
                        End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28,
                        Insert = 0x2D, Delete = 0x2E, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B,
                        Separator = 0x6C, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70,
                        NumLock = 0x90, Scroll = 0x91, LButton = 0x01, RButton = 0x02, MButton = 0x04;
// Letters and digits are their upper-case ASCII codes ('A'..'Z', '0'..'9').
}  // namespace vk

// The modifier and mouse-button state of the input event being handled on this thread (0 when
// none): what the class library's key-state queries answer in handlers.
TShiftState CurrentShiftState();
// Key-state query for vk::Shift, vk::Control, vk::Menu and the mouse buttons, answered from the
// event in hand.
bool IsKeyDown(std::uint16_t virtualKey);

// One key as the host hands it through effEditKeyDown/effEditKeyUp: index = character,
// value = VST virtual key, opt = VST modifier bits.
struct VstKey {
  std::int32_t character = 0;
  std::int32_t virt = 0;
  std::int32_t modifiers = 0;
};
// The same key in our terms. Fails (false) for keys that have neither a code nor a character.
bool TranslateVstKey(const VstKey& in, std::uint16_t& virtualKey, char32_t& character, TShiftState& shift);

// The character a key produces with the given modifiers: Ctrl+letter gives the control character
// (Ctrl+A = 1 ... Ctrl+Z = 26); Ctrl with anything else, or Alt, gives none.
char32_t KeyCharacter(std::uint16_t virtualKey, char32_t typed, TShiftState shift);

}  // namespace ui
