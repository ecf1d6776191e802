// Display: what a back end (headless or X11) offers the widgets: windows for forms, the screen
// (pointer position and warping, screen height, work area), the clipboard, and calls deferred to
// the editor thread. Widgets reach it through their form; a form that is not shown answers from
// the fixed headless screen.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ui/Graphics.h"

namespace ui {

class TForm;
class TControl;

// The back end's window of one form.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual TPoint ScreenOrigin() const = 0;  // screen position of the form's client (0, 0)
  virtual void KeyboardWanted(bool) {}      // an edit or list became active, or stopped being
  virtual void RequestFocus() {}
};

class Display {
 public:
  virtual ~Display() = default;

  // Screen. WarpPointer answers false when the pointer could not be moved (the server refused):
  // callers then fall back to working without it.
  virtual TPoint PointerPos() = 0;
  virtual bool WarpPointer(TPoint screen) = 0;
  virtual int ScreenHeight() = 0;
  virtual TRect WorkArea() = 0;

  // A top-level window of our own for a dialog or frame over owner (may be null), placed at the
  // form's Left/Top in screen coordinates; Hide takes it away. Answers false when it cannot.
  virtual bool ShowForm(TForm& form, TForm* owner) = 0;
  virtual void HideForm(TForm& form) = 0;
  // Moves such a window to a new screen position (a borderless window dragged by its body); the
  // form's Left/Top follow. The default only moves the form.
  virtual void MoveForm(TForm& form, TPoint screen);

  // Clipboard service of the back end (editor thread).
  virtual void ClaimClipboard() {}
  virtual bool ReadClipboard(std::string&) { return false; }

  // Calls deferred to the editor thread: run by the back end after the event being handled
  // (and from its idle call), never inside it.
  void Post(std::function<void()> f);
  void RunPosted();
  bool HasPosted();

 private:
  std::mutex m_postMutex;
  std::deque<std::function<void()>> m_posted;
};

// The editor form whose input the calling thread is handling, or null. A back end sets it around
// its event processing (the host's idle call and forwarded keys), so a report raised by the
// user's gesture can be shown over the editor; a report from any other call (a host request)
// finds none and must not open a window.
TForm* CurrentEditor();
class EditorScope {
 public:
  explicit EditorScope(TForm* editor);
  ~EditorScope();
  EditorScope(const EditorScope&) = delete;
  EditorScope& operator=(const EditorScope&) = delete;

 private:
  TForm* m_saved;
};

// Screen queries for a control: through its form's display, else the fixed headless screen.
namespace Screen {
TPoint PointerPos(const TControl* c);
bool WarpPointer(const TControl* c, TPoint screen);
int Height(const TControl* c);
TRect WorkArea(const TControl* c);
// The fixed answers where no display is involved.
constexpr int kHeadlessWidth = 1920, kHeadlessHeight = 1080;
inline TRect HeadlessWorkArea() { return {0, 0, kHeadlessWidth, kHeadlessHeight - 40}; }
}  // namespace Screen

// Clipboard (text). SetText may be called from any thread; the X11 back end serves the text as
// the CLIPBOARD selection from its editor thread while an editor is open. Without X11 the
// clipboard is local to the process.
namespace Clipboard {
void SetText(const std::string& text);
std::string GetText();
// The back end that serves the clipboard (X11 while open), or null.
void SetProvider(Display* d);
Display* Provider();
// What the process holds, and whether a provider still has to claim the selection for it.
std::string LocalText();
bool TakeClaimRequest();
}  // namespace Clipboard

}  // namespace ui
