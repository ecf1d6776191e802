// Controls: the widget tree. Components own components (an owner frees what it owns), controls sit
// in a parent, windowed controls hold children, take the keyboard focus and have a tab order, and a
// form is the root: it paints the tree into its image, routes mouse and key input, keeps the focus
// and the mouse capture, and synthesises double clicks.
//
// Everything here is plain C++ that needs no display: a form with hundreds of widgets is built,
// laid out and painted without any window system. Only a back end (Headless.h, X11.h) shows it.
//
// Threads: widget state changes and painting happen on the editor thread only. MarkDirty is the
// one call that any thread may make (lock-free); the editor thread then re-reads the control
// (Reread) and repaints it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Keys.h"

namespace ui {

class TControl;
class TWinControl;
class TForm;
class Display;
class NativeWindow;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A few rectangles of a form: the parts to paint, or the parts painted and not yet shown. A
// rectangle that overlaps a listed one merges with it (their bounding box); when the list is full,
// a new one merges with the rectangle whose bounding box grows least. Painting a part twice gives
// the same pixels, so a merge only costs the pixels it adds, never a picture.
class TDamage {
 public:
  static constexpr int Capacity = 8;
  void Add(TRect r);
  void Add(const TDamage& d) {
    for (const TRect& r : d) Add(r);
  }
  void Clear() { m_count = 0; }
  bool Empty() const { return m_count == 0; }
  int Count() const { return m_count; }
  const TRect* begin() const { return m_rects; }
  const TRect* end() const { return m_rects + m_count; }
  TRect BoundingBox() const;

 private:
  TRect m_rects[Capacity];
  int m_count = 0;
};

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return m_owner; }
  const std::vector<TComponent*>& Components() const { return m_components; }

  std::string Name;
  std::intptr_t Tag = 0;

 private:
  TComponent* m_owner;
  std::vector<TComponent*> m_components;
};

using TNotifyEvent = std::function<void(TControl*)>;
using TMouseEvent = std::function<void(TControl*, TMouseButton, TShiftState, int, int)>;
using TMouseMoveEvent = std::function<void(TControl*, TShiftState, int, int)>;
using TKeyEvent = std::function<void(TControl*, std::uint16_t&, TShiftState)>;
using TKeyPressEvent = std::function<void(TControl*, char32_t&)>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  // Tree
  TWinControl* Parent() const { return m_parent; }
  void SetParent(TWinControl* parent);
  TForm* ParentForm() const;  // the form this control lies on (itself for a form), or null

  // Geometry, relative to the parent's client area (a form's Left/Top are screen coordinates)
  int Left() const { return m_left; }
  int Top() const { return m_top; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  void SetLeft(int v) { SetBounds(v, m_top, m_width, m_height); }
  void SetTop(int v) { SetBounds(m_left, v, m_width, m_height); }
  void SetWidth(int v) { SetBounds(m_left, m_top, v, m_height); }
  void SetHeight(int v) { SetBounds(m_left, m_top, m_width, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(m_left, m_top, m_width, m_height); }
  TRect ClientRect() const { return {0, 0, m_width, m_height}; }
  TAlign Align() const { return m_align; }
  void SetAlign(TAlign a);

  TPoint ClientToForm(TPoint p) const;    // control coordinates -> its form's client coordinates
  TPoint ClientToScreen(TPoint p) const;  // through the form's screen position
  TPoint ScreenToClient(TPoint p) const;

  // Appearance
  bool Visible() const { return m_visible; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Showing() const;  // visible, and every parent up to the form too
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool v);
  TColor Color() const;  // the parent's when ParentColor
  void SetColor(TColor c);
  bool ParentColor() const { return m_parentColor; }
  void SetParentColor(bool v);
  const TFont& Font() const;  // the parent's when ParentFont
  // The setters of one property go through SetFont, so a control that follows its font (a
  // label's size) needs only that.
  virtual void SetFont(const TFont& f);
  void SetFontColor(TColor c);
  void SetFontSize(int points);
  void SetFontStyle(unsigned style);
  void SetFontName(const std::string& name);
  bool ParentFont() const { return m_parentFont; }
  void SetParentFont(bool v);
  const std::string& Caption() const { return m_caption; }
  void SetCaption(const std::string& c);
  void BringToFront();
  void SendToBack();

  // Painting (editor thread): Invalidate schedules a repaint of the control's rectangle; the
  // form paints at its next flush. Repaint is the same (painting never happens inside a call).
  void Invalidate();
  void Repaint() { Invalidate(); }
  TCanvas Canvas;  // bound to the form's image only while Paint runs

  // Any thread: mark the control for re-reading and repainting by the editor thread.
  void MarkDirty();
  bool Dirty() const { return m_dirty.load(std::memory_order_acquire); }

  // Events
  TNotifyEvent OnClick, OnDblClick;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  std::function<bool(TControl*, TShiftState, int, TPoint)> OnMouseWheel;

  // Overridable behaviour; the defaults fire the events above.
  virtual void Paint() {}
  // The editor thread's answer to MarkDirty: re-reads what the control shows, and answers whether
  // the whole control must be repainted (false: it invalidated what changed itself, if anything).
  virtual bool Reread() { return true; }
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
  // The form dropped the mouse capture of this control without a release (the window lost the
  // keyboard and pointer, the editor closed): a drag in progress ends here.
  virtual void MouseCaptureLost() {}
  virtual bool IsWindowed() const { return false; }
  // A left press and release inside the control fire Click (not so for list boxes, whose Click
  // means "the selection changed").
  virtual bool ClickEvents() const { return true; }
  bool IsForm() const { return m_isForm; }

 protected:
  bool m_isForm = false;
  virtual void ParentChanged() {}
  void RequestRealign();

 private:
  friend class TWinControl;
  friend class TForm;
  TWinControl* m_parent = nullptr;
  int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  TAlign m_align = TAlign::alNone;
  bool m_visible = true, m_enabled = true;
  TColor m_color = clBtnFace;
  bool m_parentColor = false;
  TFont m_font;
  bool m_parentFont = true;
  std::string m_caption;
  std::atomic<bool> m_dirty{false};
};

// A control that holds children and can take the keyboard focus.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return m_children; }
  int ControlCount() const { return static_cast<int>(m_children.size()); }
  bool IsWindowed() const override { return true; }

  int TabOrder() const { return m_tabOrder; }
  void SetTabOrder(int order);
  bool TabStop = false;

  bool Focused() const;
  virtual bool CanFocus() const;  // showing and enabled (a form: always)
  virtual void SetFocus();
  // Clicking the control gives it the focus (edits, lists, buttons).
  virtual bool FocusOnClick() const { return false; }
  // While an active control wants the keyboard, the X11 back end holds the X input focus.
  virtual bool WantsKeyboard() const { return false; }
  // Keys the control handles itself rather than as dialog keys (Tab, Enter, Escape, arrows).
  virtual bool WantsKey(std::uint16_t) const { return false; }
  // Buttons: Enter presses the form's default button, Escape its cancel button.
  virtual bool IsDefaultButton() const { return false; }
  virtual bool IsCancelButton() const { return false; }

  void AlignControls();
  void SetBounds(int left, int top, int width, int height) override;

  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter, OnExit;

  virtual void KeyDown(std::uint16_t& key, TShiftState shift);
  virtual void KeyPress(char32_t& key);
  virtual void KeyUp(std::uint16_t& key, TShiftState shift);
  virtual void DoEnter();
  virtual void DoExit();
  void Paint() override;  // fills the client area with Color

  // Windowed controls in tab order, depth first (as the focus moves through them).
  void TabOrderList(std::vector<TWinControl*>& out) const;

 private:
  friend class TControl;
  friend class TForm;
  void DestroyChildren();
  std::vector<TControl*> m_children;
  bool m_aligning = false;
  int m_tabOrder = 0;
};

enum class TBorderStyle { bsNone, bsSingle, bsDialog };

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  TBorderStyle BorderStyle = TBorderStyle::bsNone;
  bool KeyPreview = false;
  // Tab / Shift+Tab move the focus, Enter and Escape press the default and cancel buttons. Off
  // for the embedded editor (its own key handler moves the focus), on for our dialog windows.
  bool DialogKeys = false;

  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void SetClientSize(int w, int h) { SetBounds(Left(), Top(), w, h); }

  // Focus
  TWinControl* ActiveControl() const { return m_active; }
  void SetActiveControl(TWinControl* c) { FocusControl(c); }
  // Moves the focus; the control losing it runs DoExit first, and when that fails (throws) the
  // focus stays where it was and the error is reported. Answers whether the focus moved.
  bool FocusControl(TWinControl* c);
  // The next (or previous) focusable control after cur in tab order, wrapping; null when none.
  TWinControl* FindNextControl(TWinControl* cur, bool forward, bool checkTabStop) const;
  void SelectNext(TWinControl* cur, bool forward, bool checkTabStop);
  void SetFocus() override;
  bool CanFocus() const override { return true; }
  bool WantsKeyboardNow() const;  // the active control wants the keyboard
  // True while a left press moves the focus (an edit then keeps the caret where it was clicked
  // instead of selecting its whole text).
  bool FocusingByMouse() const { return m_focusingByMouse; }

  // Modal state: a result other than mrNone closes a form shown modally (Dialogs.h).
  int ModalResult() const { return m_modalResult; }
  void SetModalResult(int r);
  std::function<void(TForm*, int)> OnModalResult;  // set by the dialog layer
  // Input to a form is blocked while a dialog of ours is up over it.
  bool InputBlocked() const { return m_blockers > 0; }
  void Block() { ++m_blockers; }
  void Unblock() {
    if (m_blockers > 0) --m_blockers;
  }
  TForm* TopDialog() const { return m_topDialog; }
  void SetTopDialog(TForm* f) { m_topDialog = f; }

  // Painting (editor thread). ProcessDirty re-reads the controls marked dirty (and invalidates
  // those that ask for it); PaintPending paints the invalid rectangles into the form's image and
  // answers them. Everything painted is also kept until the back end takes it (TakePainted) to show
  // it: a paint made outside the back end's own pass (a wait box, an Expose) still reaches the
  // window.
  void ProcessDirty();
  TDamage PaintPending();
  void PaintAll();
  void AddDamage(const TRect& r);
  const TDamage& PendingDamage() const { return m_damage; }
  TDamage TakePainted();
  cairo_surface_t* Surface();  // the form's image, sized to its client area

  // Input from a back end, in form client coordinates; timeMs is the event's time stamp.
  void InputMouseDown(TMouseButton b, int x, int y, TShiftState mods, std::uint32_t timeMs);
  void InputMouseUp(TMouseButton b, int x, int y, TShiftState mods);
  void InputMouseMove(int x, int y, TShiftState mods);
  void InputWheel(int delta, int x, int y, TShiftState mods);
  // A key press with the character it types (0 for none); answers whether our editor consumed it.
  bool InputKeyDown(std::uint16_t key, char32_t ch, TShiftState mods);
  bool InputKeyUp(std::uint16_t key, TShiftState mods);
  void InputFocusLost();  // the window lost the keyboard: no button or modifier stays held

  TControl* Capture() const { return m_capture; }
  TControl* ControlAt(int x, int y) const;  // topmost showing, enabled control at a form point

  // Back-end link
  Display* GetDisplay() const { return m_display; }
  NativeWindow* Window() const { return m_window; }
  void Attach(Display* d, NativeWindow* w);
  void Detach();

  void ControlRemoved(TControl* c);  // a control leaves this form (destroyed or reparented)

 private:
  void DispatchKeyDown(TWinControl* target, std::uint16_t& key, TShiftState mods);
  bool DialogKey(std::uint16_t key, TShiftState mods);
  void PaintControl(TControl* c, int ox, int oy, const TRect& clip);
  TPoint LocalOf(TControl* c, int x, int y) const;

  TWinControl* m_active = nullptr;
  TWinControl* m_exiting = nullptr;  // the control whose exit handler is running
  TControl* m_capture = nullptr;
  unsigned m_buttonsDown = 0;
  TControl* m_pressTarget = nullptr;  // for Click on the release
  bool m_clickArmed = false;
  // Double-click synthesis: a second press of the same button on the same control within
  // 500 ms and 4 pixels of the first is a double click (the Windows defaults).
  TControl* m_lastPressControl = nullptr;
  TMouseButton m_lastPressButton = TMouseButton::mbLeft;
  std::uint32_t m_lastPressTime = 0;
  int m_lastPressX = 0, m_lastPressY = 0;
  bool m_lastPressValid = false;
  TShiftState m_mods = 0;
  bool m_focusingByMouse = false;
  bool m_keyDownSwallowed = false;
  int m_modalResult = mrNone;
  int m_blockers = 0;
  TForm* m_topDialog = nullptr;
  TDamage m_damage;   // to paint
  TDamage m_painted;  // painted, not yet shown
  cairo_surface_t* m_surface = nullptr;
  std::uint64_t m_seenEpoch = ~0ull;
  Display* m_display = nullptr;
  NativeWindow* m_window = nullptr;
};

namespace detail {
extern thread_local TShiftState currentShift;
}

// Reports an error raised by a handler: in a message window over the form when it is shown,
// else on stderr. Never blocks.
void ReportError(TForm* form, const std::string& message);

}  // namespace ui
