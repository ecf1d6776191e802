// X11 back end through XCB: puts a form into the host's editor window and runs our dialog windows.
//
// - The editor window is created on the root window and then reparented into the window the host
//   passes to effEditOpen: hosts find their child that way. A null parent gives a top-level
//   window of our own. ReparentNotify, a parent destroyed before Close, and a second Open are
//   handled.
// - Events are pumped in Idle(), called from the host's editor thread (effEditIdle); no thread of
//   our own and no nested loop. The form paints into its image; the damaged parts are blitted to
//   the window through a cairo-xcb surface of the window's visual.
// - The X input focus is taken (with the triggering event's time) only while an edit or list is
//   the active control, and given back on Enter, Escape or focus loss. Keys the host forwards
//   (effEditKeyDown/effEditKeyUp) go into the same key handling.
// - The CLIPBOARD selection is served from Idle() while the editor is open.
// - Nothing touches X11 before Open: constructing and painting forms needs no display.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Display.h"

namespace ui {

class X11Display;

class X11Editor {
 public:
  explicit X11Editor(TForm& form);
  ~X11Editor();
  X11Editor(const X11Editor&) = delete;
  X11Editor& operator=(const X11Editor&) = delete;

  // Opens the editor inside parent (an X window id; 0: a window of its own). Connects to the X
  // server named by DISPLAY. A second Open closes the first. Answers false when no server.
  bool Open(std::uintptr_t parent);
  // Closes the window and the connection; the form and its widgets stay for the next Open. A
  // dialog still up is cancelled first (its continuation runs with the cancel result).
  void Close();
  bool IsOpen() const { return m_display != nullptr; }
  void Idle();
  // Keys forwarded by the host: answers whether our editor consumed the key.
  bool KeyDown(const VstKey& key);
  bool KeyUp(const VstKey& key);

  std::uint32_t WindowId() const;  // the editor window, 0 when closed
  X11Display* GetDisplay() const { return m_display.get(); }

 private:
  TForm& m_form;
  std::unique_ptr<X11Display> m_display;
};

// True when an X server can be reached through DISPLAY (tests skip otherwise).
bool X11Available();

// Translation of an X keysym into our key code and character (exposed for tests).
void TranslateKeysym(std::uint32_t keysym, std::uint16_t& virtualKey, char32_t& character);

}  // namespace ui
