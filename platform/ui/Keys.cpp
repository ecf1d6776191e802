// Keys: key-state answers from the event in hand, VST key translation, control characters.
#include "platform/ui/Keys.h"

#include "platform/ui/Controls.h"

namespace ui {

TShiftState CurrentShiftState() { return detail::currentShift; }

// Only the three modifiers and the three mouse buttons are answered, from the current event's
// state; every other key, letters included, reads as up.
bool IsKeyDown(std::uint16_t virtualKey) {
  TShiftState s = detail::currentShift;
  switch (virtualKey) {
    case vk::Shift:
      return s & ssShift;
    case vk::Control:
      return s & ssCtrl;
    case vk::Menu:
      return s & ssAlt;
    case vk::LButton:
      return s & ssLeft;
    case vk::RButton:
      return s & ssRight;
    case vk::MButton:
      return s & ssMiddle;
    default:
      return false;
  }
}

char32_t KeyCharacter(std::uint16_t virtualKey, char32_t typed, TShiftState shift) {
  // Alt is checked first, so Alt together with Ctrl also gives no character.
  if (shift & ssAlt) return 0;
  if (shift & ssCtrl) {
    // Only letters give a control character under Ctrl: 'C' gives 3, 'Z' gives 26.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return virtualKey - 'A' + 1;
    return 0;
  }
  // These keys give their fixed control character whatever typed holds.
  switch (virtualKey) {
    case vk::Back:
      return 8;
    case vk::Tab:
      return 9;
    case vk::Return:
      return 13;
    case vk::Escape:
      return 27;
    case vk::Space:
      return U' ';
    default:
      break;
  }
  // Any other key gives typed only when it is printable; values below 32 and 127 give 0.
  return typed >= 32 && typed != 127 ? typed : 0;
}

bool TranslateVstKey(const VstKey& in, std::uint16_t& virtualKey, char32_t& character, TShiftState& shift) {
  // VST 2.x virtual keys 1..57 in the SDK's public order.
  static const std::uint16_t kMap[] = {0,
                                       vk::Back,
                                       vk::Tab,
                                       0x0C /*clear*/,
                                       vk::Return,
                                       vk::Pause,
                                       vk::Escape,
                                       vk::Space,
                                       vk::Next,
                                       vk::End,
                                       vk::Home,
                                       vk::Left,
                                       vk::Up,
                                       vk::Right,
                                       vk::Down,
                                       vk::Prior,
                                       vk::Next,
                                       0x29 /*select*/,
                                       0x2A /*print*/,
                                       vk::Return /*enter*/,
                                       0x2C /*snapshot*/,
                                       vk::Insert,
                                       vk::Delete,
                                       0x2F /*help*/,
                                       0x60,
                                       0x61,
                                       0x62,
                                       0x63,
                                       0x64,
                                       0x65,
                                       0x66,
                                       0x67,
                                       0x68,
                                       0x69,
                                       vk::Multiply,
                                       vk::Add,
                                       vk::Separator,
                                       vk::Subtract,
                                       vk::Decimal,
                                       vk::Divide,
                                       0x70,
                                       0x71,
                                       0x72,
                                       0x73,
                                       0x74,
                                       0x75,
                                       0x76,
                                       0x77,
                                       0x78,
                                       0x79,
                                       0x7A,
                                       0x7B,
                                       vk::NumLock,
                                       vk::Scroll,
                                       vk::Shift,
                                       vk::Control,
                                       vk::Menu,
                                       0xBB /*equals*/};
  shift = 0;
  if (in.modifiers & 1) shift |= ssShift;
  if (in.modifiers & 2) shift |= ssAlt;
  // Bits 8 and 4 both become ssCtrl, so a host that reports Ctrl either way reads the same.
  if (in.modifiers & 8) shift |= ssCtrl;  // "control" on Linux hosts
  if (in.modifiers & 4) shift |= ssCtrl;  // "command"; hosts on Linux send Ctrl as one or the other
  virtualKey = 0;
  character = 0;
  // A virt of 0 or one past the end of the table gives no key code, and the key is then read from
  // its character.
  if (in.virt > 0 && in.virt < static_cast<int>(sizeof kMap / sizeof kMap[0])) virtualKey = kMap[in.virt];
  if (virtualKey == 0) {
    char32_t c = in.character > 0 && in.character < 0x110000 ? static_cast<char32_t>(in.character) : 0;
    // Lower-case letters take the upper-case letter's code; digits, upper-case letters and space
    // are their own code.
    if (c >= 'a' && c <= 'z')
      virtualKey = static_cast<std::uint16_t>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
      virtualKey = static_cast<std::uint16_t>(c);
    else if (c != 0)
      virtualKey = 0xFF;  // a character without a key of its own
    // An upper-case character implies Shift even when the host's modifier bits lack it. Character
    // 'A' with no modifiers thus gives key 'A', ssShift and character 'A'.
    if (c >= 'A' && c <= 'Z' && !(shift & ssShift)) shift |= ssShift;
    character = KeyCharacter(virtualKey, c, shift);
  } else if (virtualKey >= 0x60 && virtualKey <= 0x69) {
    character = KeyCharacter(virtualKey, U'0' + (virtualKey - 0x60), shift);
  } else if (virtualKey == vk::Decimal) {
    character = KeyCharacter(virtualKey, U'.', shift);
  } else if (virtualKey >= vk::Multiply && virtualKey <= vk::Divide && virtualKey != vk::Separator) {
    static const char32_t ops[] = {U'*', U'+', 0, U'-', U'.', U'/'};
    character = KeyCharacter(virtualKey, ops[virtualKey - vk::Multiply], shift);
  } else {
    // Every other mapped key passes no typed character, so among them only Back, Tab, Return,
    // Escape and Space give one.
    character = KeyCharacter(virtualKey, 0, shift);
  }
  // A modifier key such as vk::Shift still succeeds because it has a code; only an event with
  // neither code nor character fails.
  return virtualKey != 0 || character != 0;
}

}  // namespace ui
