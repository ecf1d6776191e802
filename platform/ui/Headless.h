// Headless back end: shows forms without any window system. It paints them into their images,
// writes PNG files, and takes synthetic mouse and key input with a virtual clock: this is how the
// tests look at and drive the editor. Its screen is fixed (1920 x 1080, work area without a
// 40-pixel task bar); the pointer is wherever the last synthetic event put it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Display.h"

namespace ui {

class HeadlessDisplay : public Display {
 public:
  HeadlessDisplay();
  ~HeadlessDisplay() override;

  // Shows a form as the editor window with its client at the given screen position.
  void Show(TForm& form, int screenX = 0, int screenY = 0);
  void Hide(TForm& form);

  // Display
  TPoint PointerPos() override { return m_pointer; }
  bool WarpPointer(TPoint screen) override;
  int ScreenHeight() override { return Screen::kHeadlessHeight; }
  TRect WorkArea() override { return Screen::HeadlessWorkArea(); }
  bool ShowForm(TForm& form, TForm* owner) override;
  void HideForm(TForm& form) override;
  void MoveForm(TForm& form, TPoint screen) override;

  bool AllowWarp = true;  // false: the "server" refuses pointer warping

  // The forms shown, oldest first; the last is on top.
  const std::vector<TForm*>& Forms() const { return m_forms; }
  bool Shown(TForm& f) const;
  // Whether the form's window holds the keyboard (what the X11 back end does with the X input
  // focus), and how often the form asked for the keyboard itself (SetFocus).
  bool KeyboardHeld(TForm& f) const;
  int FocusRequests(TForm& f) const;
  TForm* TopForm() const { return m_forms.empty() ? nullptr : m_forms.back(); }

  // Synthetic input in form client coordinates; input to a form that is not shown (a dialog
  // that closed) is dropped, as events for a window that is gone. Each event advances the clock by StepMs,
  // then the posted calls run and every form is brought up to date (re-read and painted).
  void MouseDown(TForm& f, int x, int y, TMouseButton b = TMouseButton::mbLeft, TShiftState mods = 0);
  void MouseUp(TForm& f, int x, int y, TMouseButton b = TMouseButton::mbLeft, TShiftState mods = 0);
  void MouseMove(TForm& f, int x, int y, TShiftState mods = 0);
  void Click(TForm& f, int x, int y, TMouseButton b = TMouseButton::mbLeft, TShiftState mods = 0);
  void DoubleClick(TForm& f, int x, int y);
  void Wheel(TForm& f, int x, int y, int delta, TShiftState mods = 0);
  // Clicks the centre of a control on its form.
  void ClickControl(TControl& c, TMouseButton b = TMouseButton::mbLeft);
  // A key: down (with the character it types under mods), then up. Answers the key down's
  // "consumed".
  bool Key(TForm& f, std::uint16_t key, TShiftState mods = 0, char32_t typed = 0);
  bool KeyDown(TForm& f, std::uint16_t key, char32_t ch, TShiftState mods = 0);
  bool KeyUp(TForm& f, std::uint16_t key, TShiftState mods = 0);
  // Types text (printable ASCII and other characters) key by key.
  void Type(TForm& f, const std::string& text);

  void Advance(std::uint32_t ms) { m_now += ms; }
  std::uint32_t Now() const { return m_now; }
  std::uint32_t StepMs = 10;

  // Runs posted calls and repaints every form (what the editor's idle call does).
  void Idle();
  // The parts of a form painted and shown since the last call (what a window would have been
  // sent): tests count the paint work with it.
  TDamage TakeShown(TForm& f);
  bool SavePng(TForm& f, const std::string& path);
  TColor Pixel(TForm& f, int x, int y);

 private:
  class Window;
  // The window this display made for the form, or null when the form is not shown here.
  Window* WindowOf(const TForm& f) const;
  void After();
  void Present(TForm& f);  // brings the form's image up to date and shows what was painted
  TPoint Screen(TForm& f, int x, int y);
  std::vector<TForm*> m_forms;
  std::vector<std::unique_ptr<Window>> m_windows;
  TPoint m_pointer{};
  std::uint32_t m_now = 1000;
};

}  // namespace ui
