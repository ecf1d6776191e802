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

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }

  std::string Name;
  std::intptr_t Tag = 0;

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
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
  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);
  TForm* ParentForm() const;  // the form this control lies on (itself for a form), or null

  // Geometry, relative to the parent's client area (a form's Left/Top are screen coordinates)
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  TRect ClientRect() const { return {0, 0, width_, height_}; }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  TPoint ClientToForm(TPoint p) const;    // control coordinates -> its form's client coordinates
  TPoint ClientToScreen(TPoint p) const;  // through the form's screen position
  TPoint ScreenToClient(TPoint p) const;

  // Appearance
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Showing() const;  // visible, and every parent up to the form too
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  TColor Color() const;  // the parent's when ParentColor
  void SetColor(TColor c);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v);
  const TFont& Font() const;  // the parent's when ParentFont
  void SetFont(const TFont& f);
  void SetFontColor(TColor c);
  void SetFontSize(int points);
  void SetFontStyle(unsigned style);
  void SetFontName(const std::string& name);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);
  const std::string& Caption() const { return caption_; }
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
  bool Dirty() const { return dirty_.load(std::memory_order_acquire); }

  // Events
  TNotifyEvent OnClick, OnDblClick;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  std::function<bool(TControl*, TShiftState, int, TPoint)> OnMouseWheel;

  // Overridable behaviour; the defaults fire the events above.
  virtual void Paint() {}
  virtual void Reread() {}  // the editor thread's answer to MarkDirty, before the repaint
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
  bool IsForm() const { return isForm_; }

 protected:
  bool isForm_ = false;
  virtual void ParentChanged() {}
  void RequestRealign();

 private:
  friend class TWinControl;
  friend class TForm;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = TAlign::alNone;
  bool visible_ = true, enabled_ = true;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  std::string caption_;
  std::atomic<bool> dirty_{false};
};

// A control that holds children and can take the keyboard focus.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return children_; }
  int ControlCount() const { return static_cast<int>(children_.size()); }
  bool IsWindowed() const override { return true; }

  int TabOrder() const { return tabOrder_; }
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
  std::vector<TControl*> children_;
  bool aligning_ = false;
  int tabOrder_ = 0;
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
  TWinControl* ActiveControl() const { return active_; }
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
  bool FocusingByMouse() const { return focusingByMouse_; }

  // Modal state: a result other than mrNone closes a form shown modally (Dialogs.h).
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r);
  std::function<void(TForm*, int)> OnModalResult;  // set by the dialog layer
  // Input to a form is blocked while a dialog of ours is up over it.
  bool InputBlocked() const { return blockers_ > 0; }
  void Block() { ++blockers_; }
  void Unblock() {
    if (blockers_ > 0) --blockers_;
  }
  TForm* TopDialog() const { return topDialog_; }
  void SetTopDialog(TForm* f) { topDialog_ = f; }

  // Painting (editor thread). ProcessDirty re-reads and invalidates the controls marked dirty;
  // PaintPending paints what is invalid and answers the painted rectangle (for a back end to blit).
  void ProcessDirty();
  TRect PaintPending();
  void PaintAll();
  void AddDamage(const TRect& r);
  TRect PendingDamage() const { return damage_; }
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

  TControl* Capture() const { return capture_; }
  TControl* ControlAt(int x, int y) const;  // topmost showing, enabled control at a form point

  // Back-end link
  Display* GetDisplay() const { return display_; }
  NativeWindow* Window() const { return window_; }
  void Attach(Display* d, NativeWindow* w);
  void Detach();

  void ControlRemoved(TControl* c);  // a control leaves this form (destroyed or reparented)

 private:
  void DispatchKeyDown(TWinControl* target, std::uint16_t& key, TShiftState mods);
  bool DialogKey(std::uint16_t key, TShiftState mods);
  void PaintControl(TControl* c, int ox, int oy, const TRect& clip);
  TPoint LocalOf(TControl* c, int x, int y) const;

  TWinControl* active_ = nullptr;
  TWinControl* exiting_ = nullptr;  // the control whose exit handler is running
  TControl* capture_ = nullptr;
  unsigned buttonsDown_ = 0;
  TControl* pressTarget_ = nullptr;  // for Click on the release
  bool clickArmed_ = false;
  // Double-click synthesis: a second press of the same button on the same control within
  // 500 ms and 4 pixels of the first is a double click (the Windows defaults).
  TControl* lastPressControl_ = nullptr;
  TMouseButton lastPressButton_ = TMouseButton::mbLeft;
  std::uint32_t lastPressTime_ = 0;
  int lastPressX_ = 0, lastPressY_ = 0;
  bool lastPressValid_ = false;
  TShiftState mods_ = 0;
  bool focusingByMouse_ = false;
  bool keyDownSwallowed_ = false;
  int modalResult_ = mrNone;
  int blockers_ = 0;
  TForm* topDialog_ = nullptr;
  TRect damage_;
  cairo_surface_t* surface_ = nullptr;
  std::uint64_t seenEpoch_ = ~0ull;
  Display* display_ = nullptr;
  NativeWindow* window_ = nullptr;
};

namespace detail {
extern thread_local TShiftState currentShift;
}

// Reports an error raised by a handler: in a message window over the form when it is shown,
// else on stderr. Never blocks.
void ReportError(TForm* form, const std::string& message);

}  // namespace ui
