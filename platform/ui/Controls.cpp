// Controls: ownership, the parent tree, alignment, focus, input routing and painting of a form.
#include "platform/ui/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/ui/Display.h"

namespace ui {

namespace detail {
// One value per thread, set by ShiftScope around each dispatched input event and 0 outside any.
thread_local TShiftState currentShift = 0;
}

namespace {

// Bumped by every MarkDirty: a form scans its tree only when it changed since its last look.
std::atomic<std::uint64_t> gDirtyEpoch{0};

// Sets the shift state that the key-state queries answer for the duration of one event.
struct ShiftScope {
  TShiftState saved;
  // Keeping the previous value lets scopes nest, and the destructor restores it even when a
  // handler throws.
  explicit ShiftScope(TShiftState s) : saved(detail::currentShift) { detail::currentShift = s; }
  ~ShiftScope() { detail::currentShift = saved; }
};

unsigned ButtonBit(TMouseButton b) {
  switch (b) {
    case TMouseButton::mbLeft:
      return ssLeft;
    case TMouseButton::mbRight:
      return ssRight;
    default:
      // Every button other than left and right maps to the middle bit.
      return ssMiddle;
  }
}

bool IsDescendant(const TControl* c, const TControl* ancestor) {
  // The walk starts at c itself, so a control counts as its own descendant; ControlRemoved relies
  // on this to clear a reference to the removed control itself.
  for (; c; c = c->Parent())
    if (c == ancestor) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- TDamage

namespace {

bool Covers(const TRect& outer, const TRect& inner) {
  return outer.Left <= inner.Left && outer.Top <= inner.Top && outer.Right >= inner.Right &&
         outer.Bottom >= inner.Bottom;
}

// The product is taken in long long so that a large width times height cannot overflow int.
long long Area(const TRect& r) { return static_cast<long long>(r.Width()) * r.Height(); }

}  // namespace

void TDamage::Add(TRect r) {
  // Empty rectangles, such as a control's area lying wholly outside the form, add nothing.
  if (r.IsEmpty()) return;
  // Each merge takes one rectangle off the list, so this ends.
  for (;;) {
    int merge = -1;
    // The scan stops at the first overlapping rectangle; a covering one found before it ends Add
    // at once.
    for (int i = 0; i < m_count && merge < 0; ++i) {
      if (Covers(m_rects[i], r)) return;
      if (!m_rects[i].Intersect(r).IsEmpty()) merge = i;
    }
    if (merge < 0 && m_count < Capacity) {
      m_rects[m_count++] = r;
      return;
    }
    // The list is full and nothing overlaps: merge with the entry whose area grows least. A stored
    // 0..10 by 0..10 (area 100) with r at 12..14 by 0..10 gives a union of 140, growth 40.
    if (merge < 0) {
      long long least = 0;
      for (int i = 0; i < m_count; ++i) {
        const long long growth = Area(m_rects[i].Union(r)) - Area(m_rects[i]);
        if (merge < 0 || growth < least) {
          merge = i;
          least = growth;
        }
      }
    }
    // The grown r is tried again, since it may now overlap or be covered by other entries; the
    // last entry fills the freed slot, so order is not kept.
    r = r.Union(m_rects[merge]);
    m_rects[merge] = m_rects[--m_count];
  }
}

TRect TDamage::BoundingBox() const {
  TRect box;
  for (const TRect& r : *this) box = box.Union(r);
  return box;
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) : m_owner(owner) {
  // An owned component registers with its owner, whose destructor deletes it.
  if (m_owner) m_owner->m_components.push_back(this);
}

TComponent::~TComponent() {
  while (!m_components.empty()) delete m_components.back();  // each removes itself
  // Leaving the owner's list keeps the owner from deleting this component a second time.
  if (m_owner) {
    auto& v = m_owner->m_components;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
  // The form drops its focus and capture references and the old area is damaged while the control
  // is still linked, since both need ParentForm to find the form.
  if (m_parent) {
    if (TForm* f = ParentForm()) f->ControlRemoved(this);
    Invalidate();
    auto& v = m_parent->m_children;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // The aligned siblings take over the space this control leaves.
    if (m_align != TAlign::alNone) m_parent->AlignControls();
    m_parent = nullptr;
  }
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->m_parent) c = c->m_parent;
  // Only a root marked as a form counts; a tree with no form gives nullptr, so Invalidate and
  // focusing do nothing there.
  return c->m_isForm ? static_cast<TForm*>(const_cast<TControl*>(c)) : nullptr;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == m_parent || parent == this) return;
  if (m_parent) {
    Invalidate();
    TForm* oldForm = ParentForm();
    TForm* newForm = parent ? parent->ParentForm() : nullptr;
    // Focus and capture references are dropped only when the control leaves its form; a move
    // within the same form keeps them.
    if (oldForm && oldForm != newForm) oldForm->ControlRemoved(this);
    auto& v = m_parent->m_children;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (m_align != TAlign::alNone) m_parent->AlignControls();
  }
  m_parent = parent;
  if (m_parent) {
    // A windowed control goes last in the new parent's tab order: with three windowed siblings it
    // gets 3.
    if (auto* w = dynamic_cast<TWinControl*>(this)) {
      int n = 0;
      for (TControl* s : m_parent->m_children)
        if (s->IsWindowed()) ++n;
      w->m_tabOrder = n;
    }
    m_parent->m_children.push_back(this);
    if (m_align != TAlign::alNone) m_parent->AlignControls();
  }
  // ParentChanged runs after the link is made, so a subclass sees the new parent.
  ParentChanged();
  Invalidate();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == m_left && top == m_top && width == m_width && height == m_height) return;
  // Damaging both before and after the change repaints the old and the new area.
  Invalidate();
  m_left = left;
  m_top = top;
  m_width = width;
  m_height = height;
  Invalidate();
  RequestRealign();
}

void TControl::RequestRealign() {
  // The m_aligning check stops the parent's own pass, which calls SetBounds on each aligned child,
  // from starting a nested pass.
  if (m_align != TAlign::alNone && m_parent && !m_parent->m_aligning) m_parent->AlignControls();
}

void TControl::SetAlign(TAlign a) {
  if (a == m_align) return;
  m_align = a;
  // Any change, including one to alNone, realigns so the other aligned siblings refill the space.
  if (m_parent) m_parent->AlignControls();
}

TPoint TControl::ClientToForm(TPoint p) const {
  // Adds the offsets of this control and of each non-form ancestor; a button at (10,5) in a panel
  // at (20,30) maps client (0,0) to form (30,35).
  for (const TControl* c = this; c && !c->m_isForm; c = c->m_parent) {
    p.X += c->m_left;
    p.Y += c->m_top;
  }
  return p;
}

TPoint TControl::ClientToScreen(TPoint p) const {
  p = ClientToForm(p);
  if (TForm* f = ParentForm()) {
    // Without a native window the form's own Left and Top serve as its screen origin.
    TPoint o = f->Window() ? f->Window()->ScreenOrigin() : TPoint{f->Left(), f->Top()};
    p.X += o.X;
    p.Y += o.Y;
  }
  return p;
}

TPoint TControl::ScreenToClient(TPoint p) const {
  TPoint o = ClientToScreen({0, 0});
  return {p.X - o.X, p.Y - o.Y};
}

void TControl::SetVisible(bool v) {
  if (v == m_visible) return;
  // Hiding damages while still visible, since Invalidate skips controls not showing; showing
  // damages after the change.
  if (!v) Invalidate();
  m_visible = v;
  if (v) Invalidate();
  if (!v) {
    // A hidden control cannot keep focus, capture or a pending press; the form itself is left out.
    if (TForm* f = ParentForm(); f && f != this) f->ControlRemoved(this);
  }
  if (m_align != TAlign::alNone && m_parent) m_parent->AlignControls();
}

bool TControl::Showing() const {
  // Every control from this one up to, but not including, the form must be visible; the form's own
  // visibility is not consulted.
  for (const TControl* c = this; c && !c->m_isForm; c = c->m_parent)
    if (!c->m_visible) return false;
  return true;
}

void TControl::SetEnabled(bool v) {
  if (v == m_enabled) return;
  m_enabled = v;
  if (!v) {
    // A disabled control gives up focus, capture and pending presses just as a hidden one does.
    if (TForm* f = ParentForm(); f && f != this) f->ControlRemoved(this);
  }
  Invalidate();
}

TColor TControl::Color() const {
  // The parent's colour is read each time, so a later change to it reaches this control.
  if (m_parentColor && m_parent) return m_parent->Color();
  return m_color;
}

void TControl::SetColor(TColor c) {
  m_color = c;
  // An explicit colour ends inheritance from the parent.
  m_parentColor = false;
  Invalidate();
}

void TControl::SetParentColor(bool v) {
  m_parentColor = v;
  Invalidate();
}

const TFont& TControl::Font() const {
  if (m_parentFont && m_parent) return m_parent->Font();
  return m_font;
}

void TControl::SetFont(const TFont& f) {
  m_font = f;
  m_parentFont = false;
  Invalidate();
}

void TControl::SetFontColor(TColor c) {
  // Starting from the effective font keeps the other inherited attributes while SetFont ends the
  // inheritance.
  TFont f = Font();
  f.Color = c;
  SetFont(f);
}

void TControl::SetFontSize(int points) {
  TFont f = Font();
  f.SetSize(points);
  SetFont(f);
}

void TControl::SetFontStyle(unsigned style) {
  TFont f = Font();
  f.Style = style;
  SetFont(f);
}

void TControl::SetFontName(const std::string& name) {
  TFont f = Font();
  f.Name = name;
  SetFont(f);
}

void TControl::SetParentFont(bool v) {
  if (v == m_parentFont) return;
  // The inherited font is copied before detaching, so the control's look does not change.
  if (!v) m_font = Font();
  m_parentFont = v;
  Invalidate();
}

void TControl::SetCaption(const std::string& c) {
  if (c == m_caption) return;
  m_caption = c;
  Invalidate();
}

void TControl::BringToFront() {
  if (!m_parent) return;
  auto& v = m_parent->m_children;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  // Children paint in list order and are hit-tested in reverse, so the last one is on top.
  v.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (!m_parent) return;
  auto& v = m_parent->m_children;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  // The front of the list paints first and so lies beneath its siblings.
  v.insert(v.begin(), this);
  Invalidate();
}

void TControl::Invalidate() {
  TForm* f = ParentForm();
  if (!f) return;
  // The form damages its whole client area.
  if (f == this) {
    f->AddDamage(ClientRect());
    return;
  }
  // A hidden control, or one under a hidden ancestor, adds no damage.
  if (!Showing()) return;
  TPoint p = ClientToForm({0, 0});
  f->AddDamage(Bounds(p.X, p.Y, m_width, m_height));
}

void TControl::MarkDirty() {
  // The mark is stored before the epoch is bumped, so a ProcessDirty that sees the new epoch also
  // sees the mark.
  m_dirty.store(true, std::memory_order_release);
  gDirtyEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  return OnMouseWheel ? OnMouseWheel(this, shift, wheelDelta, mousePos) : false;
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() { DestroyChildren(); }

void TWinControl::DestroyChildren() {
  // As in the class library, a windowed control frees its children; each leaves its owner's list.
  while (!m_children.empty()) delete m_children.back();
}

void TWinControl::SetTabOrder(int order) {
  // Without a parent there are no siblings to renumber.
  if (!m_parent) {
    m_tabOrder = order;
    return;
  }
  std::vector<TWinControl*> sib;
  for (TControl* c : m_parent->m_children)
    if (c->IsWindowed() && c != this) sib.push_back(static_cast<TWinControl*>(c));
  std::stable_sort(sib.begin(), sib.end(), [](auto* a, auto* b) { return a->m_tabOrder < b->m_tabOrder; });
  // With two other siblings, order 7 becomes 2 (last) and -1 becomes 0.
  order = std::clamp(order, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + order, this);
  // Orders are renumbered 0..n, removing gaps and duplicates.
  for (int i = 0; i < static_cast<int>(sib.size()); ++i) sib[i]->m_tabOrder = i;
}

bool TWinControl::Focused() const {
  TForm* f = ParentForm();
  return f && f->ActiveControl() == this;
}

bool TWinControl::CanFocus() const {
  // The control and each ancestor below the form must be visible and enabled, and the chain must
  // end in a form.
  for (const TControl* c = this; c && !c->IsForm(); c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return ParentForm() != nullptr;
}

void TWinControl::SetFocus() {
  if (TForm* f = ParentForm(); f && CanFocus()) f->FocusControl(this);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  int ow = Width(), oh = Height();
  TControl::SetBounds(left, top, width, height);
  // Only a size change realigns the children; a move keeps their layout.
  if (Width() != ow || Height() != oh) AlignControls();
}

void TWinControl::AlignControls() {
  // Each child's SetBounds can call back into AlignControls; the flag makes that a no-op during a
  // pass.
  if (m_aligning) return;
  m_aligning = true;
  TRect r = ClientRect();
  // Hidden children are not laid out and take no space.
  auto pick = [&](TAlign a) {
    std::vector<TControl*> v;
    for (TControl* c : m_children)
      if (c->m_align == a && c->m_visible) v.push_back(c);
    return v;
  };
  auto tops = pick(TAlign::alTop);
  // Top-aligned controls stack in order of their current Top, bottom-aligned ones from the lowest
  // bottom edge upward.
  std::stable_sort(tops.begin(), tops.end(), [](auto* a, auto* b) { return a->m_top < b->m_top; });
  for (TControl* c : tops) {
    // With two top controls of heights 20 and 30, they land at Top 0 and 20, and the remaining
    // area starts at 50.
    c->SetBounds(r.Left, r.Top, r.Width(), c->m_height);
    r.Top += c->m_height;
  }
  auto bottoms = pick(TAlign::alBottom);
  std::stable_sort(bottoms.begin(), bottoms.end(),
                   [](auto* a, auto* b) { return a->m_top + a->m_height > b->m_top + b->m_height; });
  for (TControl* c : bottoms) {
    c->SetBounds(r.Left, r.Bottom - c->m_height, r.Width(), c->m_height);
    r.Bottom -= c->m_height;
  }
  // Left and right controls span only the height left by the top and bottom ones.
  auto lefts = pick(TAlign::alLeft);
  std::stable_sort(lefts.begin(), lefts.end(), [](auto* a, auto* b) { return a->m_left < b->m_left; });
  for (TControl* c : lefts) {
    c->SetBounds(r.Left, r.Top, c->m_width, r.Height());
    r.Left += c->m_width;
  }
  auto rights = pick(TAlign::alRight);
  std::stable_sort(rights.begin(), rights.end(),
                   [](auto* a, auto* b) { return a->m_left + a->m_width > b->m_left + b->m_width; });
  for (TControl* c : rights) {
    c->SetBounds(r.Right - c->m_width, r.Top, c->m_width, r.Height());
    r.Right -= c->m_width;
  }
  for (TControl* c : pick(TAlign::alClient))
    c->SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
  m_aligning = false;
}

void TWinControl::KeyDown(std::uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::KeyUp(std::uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::Paint() {
  // The default paint fills the client area with the effective colour.
  Canvas.Brush.Color = Color();
  Canvas.Brush.Style = TBrushStyle::Solid;
  Canvas.FillRect(ClientRect());
}

void TWinControl::TabOrderList(std::vector<TWinControl*>& out) const {
  std::vector<TWinControl*> v;
  for (TControl* c : m_children)
    if (c->IsWindowed()) v.push_back(static_cast<TWinControl*>(c));
  // Depth first: each windowed child is followed by its own windowed descendants, giving one tab
  // sequence for the whole form.
  std::stable_sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->m_tabOrder < b->m_tabOrder; });
  for (TWinControl* c : v) {
    out.push_back(c);
    c->TabOrderList(out);
  }
}

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  m_isForm = true;
  // A form starts hidden at 320 by 240 with a font of its own, since it has no parent to inherit
  // from.
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  SetParentFont(false);
}

TForm::~TForm() {
  // Children go while this is still a form, so that their removal reaches a live form.
  DestroyChildren();
  m_active = nullptr;
  m_capture = nullptr;
  m_isForm = false;
  // The form owns its cached drawing surface.
  if (m_surface) cairo_surface_destroy(m_surface);
}

void TForm::Attach(Display* d, NativeWindow* w) {
  m_display = d;
  m_window = w;
  // The whole client area is damaged, so the first paint fills the new window.
  AddDamage(ClientRect());
}

void TForm::Detach() {
  m_display = nullptr;
  m_window = nullptr;
  // Losing the window also drops capture and pressed buttons.
  InputFocusLost();
}

void TForm::ControlRemoved(TControl* c) {
  if (c == this) return;
  if (m_active && IsDescendant(m_active, c)) {
    m_active = nullptr;
    // Nothing that types is active any more: the host gets its keyboard back.
    if (m_window) m_window->KeyboardWanted(false);
  }
  if (m_capture && IsDescendant(m_capture, c)) {
    m_capture = nullptr;
    // The end of capture counts every pressed button as released.
    m_buttonsDown = 0;
  }
  if (m_pressTarget && IsDescendant(m_pressTarget, c)) m_pressTarget = nullptr;
  if (m_lastPressControl && IsDescendant(m_lastPressControl, c)) {
    m_lastPressControl = nullptr;
    // Double-click detection starts afresh.
    m_lastPressValid = false;
  }
}

bool TForm::FocusControl(TWinControl* c) {
  // Focusing the form itself means no active control.
  if (c == this) c = nullptr;
  if (c == m_active) {
    // Focusing the active control again (a click into the field after Enter gave the keyboard
    // back) takes the keyboard again.
    if (m_window) m_window->KeyboardWanted(WantsKeyboardNow());
    return true;
  }
  // A control of another form, or one that is hidden or disabled on its way up, is refused.
  if (c && (c->ParentForm() != this || !c->CanFocus())) return false;
  TWinControl* old = m_active;
  // An exit handler that moves the focus itself does not run again for that move.
  if (old && old != m_exiting) {
    TWinControl* outer = m_exiting;
    // m_exiting names the control whose exit handler is running; the outer value is restored so
    // that nested moves unwind correctly.
    m_exiting = old;
    try {
      old->DoExit();
    } catch (const std::exception& e) {
      m_exiting = outer;
      ReportError(this, e.what());
      // A throwing exit handler leaves the focus where it was.
      return false;
    }
    m_exiting = outer;
    // The exit handler moved the focus itself: that move stands. A control that hid itself on
    // leaving (a drop-down list closing) has only given the focus up: the move goes on.
    if (m_active != old && m_active != nullptr) return false;
    // The exit handler may have hidden or disabled the target, so it is checked again.
    if (c && (c->ParentForm() != this || !c->CanFocus())) {
      if (m_window) m_window->KeyboardWanted(WantsKeyboardNow());
      return false;
    }
    // The old control repaints without its focus look.
    old->Invalidate();
  }
  m_active = c;
  if (c) {
    try {
      c->DoEnter();
    } catch (const std::exception& e) {
      ReportError(this, e.what());
    }
    // Repaint only if the enter handler did not move the focus on.
    if (m_active == c) c->Invalidate();
  }
  if (m_window) m_window->KeyboardWanted(WantsKeyboardNow());
  // False when the enter handler moved the focus elsewhere.
  return m_active == c;
}

bool TForm::WantsKeyboardNow() const { return m_active && m_active->WantsKeyboard(); }

TWinControl* TForm::FindNextControl(TWinControl* cur, bool forward, bool checkTabStop) const {
  std::vector<TWinControl*> list;
  TabOrderList(list);
  int n = static_cast<int>(list.size());
  if (n == 0) return nullptr;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == cur) start = i;
  // An unknown or null cur starts at n-1 going forward, so the first step reaches index 0; going
  // backward it starts at 0, so the first step reaches the last.
  if (start < 0) start = forward ? n - 1 : 0;
  for (int i = 1; i <= n; ++i) {
    // The double modulo keeps backward indices non-negative: start 0, step -1, n 4 gives
    // ((-1)%4+4)%4 = 3.
    int idx = ((start + (forward ? i : -i)) % n + n) % n;
    TWinControl* c = list[idx];
    // The current control is skipped, so when it is the only focusable one the result is nullptr
    // and the focus stays.
    if (c == cur) continue;
    if (c->CanFocus() && (!checkTabStop || c->TabStop)) return c;
  }
  return nullptr;
}

void TForm::SelectNext(TWinControl* cur, bool forward, bool checkTabStop) {
  if (TWinControl* c = FindNextControl(cur, forward, checkTabStop)) FocusControl(c);
}

void TForm::SetFocus() {
  if (!Visible()) return;  // focusing a hidden form is an error in the class library: do nothing
  if (m_window) m_window->RequestFocus();
}

void TForm::SetModalResult(int r) {
  m_modalResult = r;
  // Only a result other than mrNone notifies.
  if (r != mrNone && OnModalResult) OnModalResult(this, r);
}

// ---- painting

cairo_surface_t* TForm::Surface() {
  // A zero-sized form still gets a 1 by 1 surface.
  int w = std::max(1, Width()), h = std::max(1, Height());
  if (m_surface &&
      (cairo_image_surface_get_width(m_surface) != w || cairo_image_surface_get_height(m_surface) != h)) {
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
  }
  if (!m_surface) {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // A new surface has no painted content, so the whole client area replaces the earlier damage.
    m_damage.Clear();
    m_damage.Add(ClientRect());
  }
  return m_surface;
}

// Damage is clipped to the client area; a rectangle wholly outside adds nothing.
void TForm::AddDamage(const TRect& r) { m_damage.Add(r.Intersect(ClientRect())); }

TDamage TForm::TakePainted() {
  // Hands over what has been painted since the last call and starts a new collection.
  TDamage d = m_painted;
  m_painted.Clear();
  return d;
}

void TForm::ProcessDirty() {
  std::uint64_t e = gDirtyEpoch.load(std::memory_order_acquire);
  // No MarkDirty since the last scan: nothing to walk.
  if (e == m_seenEpoch) return;
  m_seenEpoch = e;
  // The walk reads every control's mark; only a set one is taken (an exchange locks the bus). The
  // epoch read above makes every mark set before it visible here.
  std::vector<TControl*> stack{this};
  while (!stack.empty()) {
    TControl* c = stack.back();
    stack.pop_back();
    if (c->m_dirty.load(std::memory_order_relaxed) && c->m_dirty.exchange(false, std::memory_order_acq_rel)) {
      bool repaint = true;
      try {
        // A throwing Reread still repaints, since repaint stays true.
        repaint = c->Reread();
      } catch (const std::exception& ex) {
        ReportError(this, ex.what());
      }
      if (repaint) c->Invalidate();
    }
    // Children are scanned whether visible or not; their marks are cleared just the same.
    if (c->IsWindowed())
      for (TControl* k : static_cast<TWinControl*>(c)->m_children) stack.push_back(k);
  }
}

void TForm::PaintControl(TControl* c, int ox, int oy, const TRect& clip) {
  // The area is clipped to the parent's clip, so a child never paints outside its parent.
  TRect r = Bounds(ox, oy, c->m_width, c->m_height).Intersect(clip);
  if (r.IsEmpty()) return;
  // The canvas gets the control's form position as origin and r as its clip.
  c->Canvas.Bind(m_surface, ox, oy, r);
  c->Canvas.Font = c->Font();
  c->Canvas.Brush.Color = c->Color();
  c->Canvas.Brush.Style = TBrushStyle::Solid;
  try {
    c->Paint();
  } catch (...) {
    // A failing paint must not stop the rest of the form from painting.
  }
  c->Canvas.Unbind();
  if (c->IsWindowed())
    for (TControl* k : static_cast<TWinControl*>(c)->m_children)
      if (k->m_visible) PaintControl(k, ox + k->m_left, oy + k->m_top, r);
}

TDamage TForm::PaintPending() {
  Surface();
  // What a paint handler invalidates while this runs waits for the next pass.
  const TDamage todo = m_damage;
  m_damage.Clear();
  if (todo.Empty()) return todo;
  const TRect client = ClientRect();
  // Each damage rectangle is its own pass over the tree, so a control under two rectangles paints
  // twice, each time clipped.
  for (const TRect& r : todo) PaintControl(this, 0, 0, r.Intersect(client));
  cairo_surface_flush(m_surface);
  // Collected for TakePainted.
  m_painted.Add(todo);
  return todo;
}

void TForm::PaintAll() {
  AddDamage(ClientRect());
  PaintPending();
}

// ---- input

TControl* TForm::ControlAt(int x, int y) const {
  const TWinControl* w = this;
  int ox = 0, oy = 0;
  TControl* hit = const_cast<TForm*>(this);
  for (;;) {
    TControl* found = nullptr;
    // Reverse order tries the topmost child first, matching the painting order.
    for (auto it = w->m_children.rbegin(); it != w->m_children.rend(); ++it) {
      TControl* c = *it;
      // Hidden and disabled controls let the pointer through to whatever lies beneath them.
      if (c->m_visible && c->m_enabled &&
          Bounds(ox + c->m_left, oy + c->m_top, c->m_width, c->m_height).Contains(x, y)) {
        found = c;
        break;
      }
    }
    // The deepest hit is returned; the form itself when no child contains the point.
    if (!found) return hit;
    hit = found;
    ox += found->m_left;
    oy += found->m_top;
    // A non-windowed control has no children, so the search ends there.
    if (!found->IsWindowed()) return hit;
    w = static_cast<TWinControl*>(found);
  }
}

TPoint TForm::LocalOf(TControl* c, int x, int y) const {
  TPoint o = c->ClientToForm({0, 0});
  return {x - o.X, y - o.Y};
}

void TForm::InputMouseDown(TMouseButton b, int x, int y, TShiftState mods, std::uint32_t timeMs) {
  if (InputBlocked()) return;
  // While a button is held, the capturing control gets every press, wherever the pointer is.
  TControl* target = m_capture ? m_capture : ControlAt(x, y);
  // Unsigned subtraction survives a wrap of the millisecond clock: a last press at 0xFFFFFF00 and
  // now 0x40 gives 0x140, 320 ms.
  bool dbl = m_lastPressValid && m_lastPressButton == b && m_lastPressControl == target &&
             static_cast<std::uint32_t>(timeMs - m_lastPressTime) <= 500 && std::abs(x - m_lastPressX) <= 4 &&
             std::abs(y - m_lastPressY) <= 4;
  if (dbl) {
    m_lastPressValid = false;  // a third press starts over
  } else {
    m_lastPressValid = true;
    m_lastPressControl = target;
    m_lastPressButton = b;
    m_lastPressTime = timeMs;
    m_lastPressX = x;
    m_lastPressY = y;
  }
  m_buttonsDown |= ButtonBit(b);
  // The host's modifier bits are combined with the buttons tracked here.
  m_mods = (mods & kModifierMask) | m_buttonsDown;
  TShiftState shift = m_mods | (dbl ? static_cast<TShiftState>(ssDouble) : 0u);
  ShiftScope scope(shift);
  try {
    if (b == TMouseButton::mbLeft && target->IsWindowed()) {
      auto* w = static_cast<TWinControl*>(target);
      // A left press first focuses a windowed control that takes focus on click; if the focus does
      // not move, the press is dropped entirely.
      if (w->FocusOnClick() && w->CanFocus()) {
        m_focusingByMouse = true;
        bool moved = FocusControl(w);
        m_focusingByMouse = false;
        if (!moved) {
          m_buttonsDown &= ~ButtonBit(b);
          return;
        }
      }
    }
    m_capture = target;
    if (b == TMouseButton::mbLeft) {
      m_pressTarget = target;
      // The second press of a double click is not armed, so it gives DblClick but no second Click.
      m_clickArmed = !dbl;
    }
    TPoint p = LocalOf(target, x, y);
    if (dbl && b == TMouseButton::mbLeft) {
      target->DblClick();
      if (m_capture != target) return;  // the handler removed the control
    }
    target->MouseDown(b, shift, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputMouseUp(TMouseButton b, int x, int y, TShiftState mods) {
  // A release while input is blocked still ends capture and any pending click.
  if (InputBlocked()) {
    m_capture = nullptr;
    m_buttonsDown = 0;
    m_clickArmed = false;
    return;
  }
  TControl* target = m_capture ? m_capture : ControlAt(x, y);
  m_buttonsDown &= ~ButtonBit(b);
  m_mods = (mods & kModifierMask) | m_buttonsDown;
  ShiftScope scope(m_mods);
  // Only a left release on the control that took the armed press clicks, and only inside its
  // client area.
  bool click = b == TMouseButton::mbLeft && m_clickArmed && m_pressTarget == target && target->ClickEvents();
  if (b == TMouseButton::mbLeft) {
    m_clickArmed = false;
    m_pressTarget = nullptr;
  }
  // Capture lasts until the last button is released.
  if (m_buttonsDown == 0) m_capture = nullptr;
  try {
    TPoint p = LocalOf(target, x, y);
    bool alive = true;
    if (click && target->ClientRect().Contains(p.X, p.Y)) {
      // Watch for the click handler freeing the control: its removal clears m_pressTarget.
      m_pressTarget = target;
      target->Click();
      // If the click handler freed the control, ControlRemoved has cleared m_pressTarget, and
      // MouseUp is not sent to it.
      alive = m_pressTarget == target;
      m_pressTarget = nullptr;
    }
    if (alive) target->MouseUp(b, m_mods, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputMouseMove(int x, int y, TShiftState mods) {
  if (InputBlocked()) return;
  m_mods = (mods & kModifierMask) | m_buttonsDown;
  TControl* target = m_capture ? m_capture : ControlAt(x, y);
  ShiftScope scope(m_mods);
  try {
    TPoint p = LocalOf(target, x, y);
    target->MouseMove(m_mods, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputWheel(int delta, int x, int y, TShiftState mods) {
  if (InputBlocked()) return;
  TShiftState shift = (mods & kModifierMask) | m_buttonsDown;
  ShiftScope scope(shift);
  try {
    TPoint screen = ClientToScreen({x, y});
    // The wheel goes to the control under the pointer, then to each ancestor, then to the active
    // control; the first handler returning true ends it.
    for (TControl* c = ControlAt(x, y); c; c = c->Parent())
      if (c->DoMouseWheel(shift, delta, screen)) return;
    if (m_active && m_active->DoMouseWheel(shift, delta, screen)) return;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

bool TForm::DialogKey(std::uint16_t key, TShiftState mods) {
  // A control that wants this key, such as Tab in a text field, gets it as an ordinary key.
  if (m_active && m_active->WantsKey(key)) return false;
  // Tab with Ctrl or Alt is not navigation; Shift moves backward, and only TabStop controls are
  // chosen.
  if (key == vk::Tab && !(mods & (ssCtrl | ssAlt))) {
    SelectNext(m_active, !(mods & ssShift), true);
    return true;
  }
  if (key == vk::Return || key == vk::Escape) {
    std::vector<TWinControl*> list;
    TabOrderList(list);
    for (TWinControl* c : list) {
      if (!c->CanFocus()) continue;
      // The first focusable default or cancel button in tab order is clicked.
      if ((key == vk::Return && c->IsDefaultButton()) || (key == vk::Escape && c->IsCancelButton())) {
        c->Click();
        return true;
      }
    }
  }
  return false;
}

bool TForm::InputKeyDown(std::uint16_t key, char32_t ch, TShiftState mods) {
  // While input is blocked, keys go to the top dialog; with none, they are not consumed.
  if (InputBlocked()) return m_topDialog ? m_topDialog->InputKeyDown(key, ch, mods) : false;
  m_mods = (mods & kModifierMask) | m_buttonsDown;
  ShiftScope scope(m_mods);
  bool consumed = false;
  try {
    TWinControl* target = m_active ? m_active : this;
    std::uint16_t k = key;
    // With key preview the form's own handler sees the key before the focused control.
    bool formSaw = false;
    if (KeyPreview && target != this) {
      // The form's handler can set k to 0 to swallow the key.
      KeyDown(k, m_mods);
      formSaw = true;
    }
    if (k != 0) {
      // The preview handler may have moved the focus, so the target is taken again.
      target = m_active ? m_active : this;
      // The form does not get KeyDown twice when it became the target after previewing.
      if (target != this || !formSaw) target->KeyDown(k, m_mods);
    }
    bool swallowed = k == 0;
    if (!swallowed && DialogKeys && DialogKey(k, m_mods)) swallowed = true;
    // Remembered so that the matching key up also reports the key as consumed.
    m_keyDownSwallowed = swallowed;
    consumed = swallowed;
    if (!swallowed && ch != 0) {
      // The character follows its key down, through the same preview.
      char32_t c = ch;
      target = m_active ? m_active : this;
      if (KeyPreview && target != this) KeyPress(c);
      if (c != 0) target->KeyPress(c);
      // A handler that zeroes the character consumes it.
      if (c == 0) consumed = true;
    }
    TWinControl* now = m_active ? m_active : this;
    // A focused control that wants the keyboard consumes every key, so the host does not act on
    // it.
    if (now != this && now->WantsKeyboard()) consumed = true;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
    // A throwing handler counts as having consumed the key.
    consumed = true;
  }
  return consumed;
}

bool TForm::InputKeyUp(std::uint16_t key, TShiftState mods) {
  if (InputBlocked()) return m_topDialog ? m_topDialog->InputKeyUp(key, mods) : false;
  m_mods = (mods & kModifierMask) | m_buttonsDown;
  ShiftScope scope(m_mods);
  bool consumed = false;
  try {
    TWinControl* target = m_active ? m_active : this;
    std::uint16_t k = key;
    if (KeyPreview && target != this) KeyUp(k, m_mods);
    if (k != 0) target->KeyUp(k, m_mods);
    consumed = k == 0 || m_keyDownSwallowed;
    TWinControl* now = m_active ? m_active : this;
    if (now != this && now->WantsKeyboard()) consumed = true;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
    consumed = true;
  }
  // The swallow mark covers one key down and its key up only.
  m_keyDownSwallowed = false;
  return consumed;
}

void TForm::InputFocusLost() {
  if (TControl* c = m_capture) {
    // Capture is cleared before the callback, so the handler sees no capture.
    m_capture = nullptr;
    try {
      c->MouseCaptureLost();
    } catch (const std::exception& e) {
      ReportError(this, e.what());
    }
  }
  // Clearing again drops any capture the MouseCaptureLost handler set.
  m_capture = nullptr;
  m_buttonsDown = 0;
  m_clickArmed = false;
  m_pressTarget = nullptr;
  m_mods = 0;
}

}  // namespace ui
