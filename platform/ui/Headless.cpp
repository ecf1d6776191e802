// Headless back end (see Headless.h).
#include "platform/ui/Headless.h"

#include <algorithm>

#include "platform/ui/StdCtrls.h"

namespace ui {

class HeadlessDisplay::Window : public NativeWindow {
 public:
  Window(TForm& f, TPoint origin) : form(f), origin(origin) {}
  TPoint ScreenOrigin() const override { return origin; }
  void KeyboardWanted(bool want) override { keyboard = want; }
  // Asking for focus also takes the keyboard, so KeyboardHeld turns true and FocusRequests counts
  // the call.
  void RequestFocus() override {
    keyboard = true;
    ++focusRequests;
  }
  TForm& form;
  TPoint origin;
  TDamage shown;
  bool keyboard = false;
  int focusRequests = 0;
};

HeadlessDisplay::HeadlessDisplay() = default;

// Forms still shown are detached here; their windows are destroyed only afterwards, with
// m_windows, so no form is left pointing at a destroyed window.
HeadlessDisplay::~HeadlessDisplay() {
  for (TForm* f : m_forms) f->Detach();
}

void HeadlessDisplay::Show(TForm& form, int screenX, int screenY) {
  // Hiding first means showing a form twice still leaves one window and one entry, and the form
  // moves to the top of m_forms.
  Hide(form);
  m_windows.push_back(std::make_unique<Window>(form, TPoint{screenX, screenY}));
  m_forms.push_back(&form);
  // The form is attached before it is made visible and painted, so the first Present already
  // records the whole painted image as shown.
  form.Attach(this, m_windows.back().get());
  form.SetVisible(true);
  form.PaintAll();
  Present(form);
}

void HeadlessDisplay::Hide(TForm& form) {
  auto it = std::find(m_forms.begin(), m_forms.end(), &form);
  if (it == m_forms.end()) return;
  // The form is detached before its window is destroyed, since Attach handed it a pointer to that
  // window; a form not shown here is left alone.
  m_forms.erase(it);
  form.Detach();
  m_windows.erase(
      std::remove_if(m_windows.begin(), m_windows.end(), [&](auto& w) { return &w->form == &form; }),
      m_windows.end());
}

bool HeadlessDisplay::WarpPointer(TPoint screen) {
  if (!AllowWarp) return false;
  m_pointer = screen;
  return true;
}

bool HeadlessDisplay::ShowForm(TForm& form, TForm*) {
  Show(form, form.Left(), form.Top());
  return true;
}

void HeadlessDisplay::HideForm(TForm& form) { Hide(form); }

HeadlessDisplay::Window* HeadlessDisplay::WindowOf(const TForm& f) const {
  for (auto& w : m_windows)
    if (&w->form == &f) return w.get();
  return nullptr;
}

void HeadlessDisplay::MoveForm(TForm& form, TPoint screen) {
  if (Window* w = WindowOf(form)) w->origin = screen;
  Display::MoveForm(form, screen);
}

bool HeadlessDisplay::KeyboardHeld(TForm& f) const {
  const Window* w = WindowOf(f);
  return w && w->keyboard;
}

int HeadlessDisplay::FocusRequests(TForm& f) const {
  const Window* w = WindowOf(f);
  return w ? w->focusRequests : 0;
}

bool HeadlessDisplay::Shown(TForm& f) const {
  return std::find(m_forms.begin(), m_forms.end(), &f) != m_forms.end();
}

TPoint HeadlessDisplay::Screen(TForm& f, int x, int y) {
  // A form without a window counts as lying at screen (0, 0).
  TPoint o = f.Window() ? f.Window()->ScreenOrigin() : TPoint{};
  return {o.X + x, o.Y + y};
}

void HeadlessDisplay::After() { Idle(); }

void HeadlessDisplay::Idle() {
  // Posted calls may post more (a dialog's result opening the next dialog): a few rounds settle it.
  for (int round = 0; round < 8 && HasPosted(); ++round) RunPosted();
  // Presenting works on a copy, so the loop stays valid if m_forms changes while a form is brought
  // up to date.
  std::vector<TForm*> forms = m_forms;
  for (TForm* f : forms) Present(*f);
}

void HeadlessDisplay::Present(TForm& f) {
  // Pending updates are processed first, then whatever they invalidated is painted. Only then is
  // the painted area taken and added to the window's shown damage, which accumulates until
  // TakeShown.
  f.ProcessDirty();
  f.PaintPending();
  const TDamage painted = f.TakePainted();
  if (Window* w = WindowOf(f)) w->shown.Add(painted);
}

TDamage HeadlessDisplay::TakeShown(TForm& f) {
  Window* w = WindowOf(f);
  if (!w) return {};
  const TDamage d = w->shown;
  w->shown.Clear();
  return d;
}

void HeadlessDisplay::MouseDown(TForm& f, int x, int y, TMouseButton b, TShiftState mods) {
  if (!Shown(f)) return;  // closed by the previous event, as a window that is gone
  // Each event moves the virtual clock by StepMs before the form sees it, so with the default 10 a
  // click's down and up are stamped 10 ms apart.
  m_now += StepMs;
  m_pointer = Screen(f, x, y);
  f.InputMouseDown(b, x, y, mods, m_now);
  After();
}

void HeadlessDisplay::MouseUp(TForm& f, int x, int y, TMouseButton b, TShiftState mods) {
  if (!Shown(f)) return;  // closed by the previous event, as a window that is gone
  m_now += StepMs;
  m_pointer = Screen(f, x, y);
  f.InputMouseUp(b, x, y, mods);
  After();
}

void HeadlessDisplay::MouseMove(TForm& f, int x, int y, TShiftState mods) {
  if (!Shown(f)) return;  // closed by the previous event, as a window that is gone
  m_now += StepMs;
  m_pointer = Screen(f, x, y);
  f.InputMouseMove(x, y, mods);
  After();
}

// Both halves go to the same point; MouseUp checks Shown again, so a form closed by the press gets
// no release.
void HeadlessDisplay::Click(TForm& f, int x, int y, TMouseButton b, TShiftState mods) {
  MouseDown(f, x, y, b, mods);
  MouseUp(f, x, y, b, mods);
}

// Four events, each StepMs later than the one before.
void HeadlessDisplay::DoubleClick(TForm& f, int x, int y) {
  Click(f, x, y);
  Click(f, x, y);
}

void HeadlessDisplay::Wheel(TForm& f, int x, int y, int delta, TShiftState mods) {
  if (!Shown(f)) return;  // closed by the previous event, as a window that is gone
  m_now += StepMs;
  m_pointer = Screen(f, x, y);
  f.InputWheel(delta, x, y, mods);
  After();
}

void HeadlessDisplay::ClickControl(TControl& c, TMouseButton b) {
  TForm* f = c.ParentForm();
  if (!f) return;
  // The centre is taken in the control's client coordinates, e.g. (37, 12) for a 75 x 25 button,
  // and turned into form coordinates.
  TPoint p = c.ClientToForm({c.Width() / 2, c.Height() / 2});
  Click(*f, p.X, p.Y, b);
}

bool HeadlessDisplay::KeyDown(TForm& f, std::uint16_t key, char32_t ch, TShiftState mods) {
  if (!Shown(f)) return false;
  m_now += StepMs;
  bool r = f.InputKeyDown(key, ch, mods);
  After();
  return r;
}

bool HeadlessDisplay::KeyUp(TForm& f, std::uint16_t key, TShiftState mods) {
  if (!Shown(f)) return false;
  m_now += StepMs;
  bool r = f.InputKeyUp(key, mods);
  // As the X11 back end: Enter and Escape end the typing and give the keyboard back.
  if (key == vk::Return || key == vk::Escape)
    if (Window* w = WindowOf(f)) w->keyboard = false;
  After();
  return r;
}

bool HeadlessDisplay::Key(TForm& f, std::uint16_t key, TShiftState mods, char32_t typed) {
  // Without an explicit character, unshifted letters type lower case ('A' types 'a'), digits type
  // themselves and shifted letters type upper case. KeyCharacter then applies Ctrl and Alt, so
  // Key(f, 'C', ssCtrl) sends character 3.
  if (typed == 0 && !(mods & ssShift)) {
    if (key >= 'A' && key <= 'Z')
      typed = key + 32;
    else if (key >= '0' && key <= '9')
      typed = key;
  } else if (typed == 0 && key >= 'A' && key <= 'Z') {
    typed = key;
  }
  bool r = KeyDown(f, key, KeyCharacter(key, typed, mods), mods);
  KeyUp(f, key, mods);
  return r;
}

void HeadlessDisplay::Type(TForm& f, const std::string& text) {
  for (char32_t c : Utf8Decode(text)) {
    // 0xFF is the key code used for characters without a key of their own.
    std::uint16_t key = 0xFF;
    TShiftState mods = 0;
    if (c >= 'a' && c <= 'z')
      key = static_cast<std::uint16_t>(c - 32);
    else if (c >= 'A' && c <= 'Z') {
      key = static_cast<std::uint16_t>(c);
      mods = ssShift;
    } else if (c >= '0' && c <= '9')
      key = static_cast<std::uint16_t>(c);
    else if (c == ' ')
      key = vk::Space;
    // The character goes to KeyDown as it is, without KeyCharacter, so any decoded character
    // reaches the form.
    KeyDown(f, key, c, mods);
    KeyUp(f, key, mods);
  }
}

bool HeadlessDisplay::SavePng(TForm& f, const std::string& path) {
  // The image is brought up to date first so the file shows every pending change.
  Present(f);
  return WritePng(f.Surface(), path);
}

TColor HeadlessDisplay::Pixel(TForm& f, int x, int y) {
  // Presenting first makes the pixel reflect every pending change.
  Present(f);
  return PixelAt(f.Surface(), x, y);
}

}  // namespace ui
