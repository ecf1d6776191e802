// Controls: ownership, the parent tree, alignment, focus, input routing and painting of a form.
#include "platform/ui/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/ui/Display.h"

namespace ui {

namespace detail {
thread_local TShiftState currentShift = 0;
}

namespace {

// Bumped by every MarkDirty: a form scans its tree only when it changed since its last look.
std::atomic<std::uint64_t> gDirtyEpoch{0};

// Sets the shift state that the key-state queries answer for the duration of one event.
struct ShiftScope {
  TShiftState saved;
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
      return ssMiddle;
  }
}

bool IsDescendant(const TControl* c, const TControl* ancestor) {
  for (; c; c = c->Parent())
    if (c == ancestor) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) delete components_.back();  // each removes itself
  if (owner_) {
    auto& v = owner_->components_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
  if (parent_) {
    if (TForm* f = ParentForm()) f->ControlRemoved(this);
    Invalidate();
    auto& v = parent_->children_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (align_ != TAlign::alNone) parent_->AlignControls();
    parent_ = nullptr;
  }
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return c->isForm_ ? static_cast<TForm*>(const_cast<TControl*>(c)) : nullptr;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_ || parent == this) return;
  if (parent_) {
    Invalidate();
    TForm* oldForm = ParentForm();
    TForm* newForm = parent ? parent->ParentForm() : nullptr;
    if (oldForm && oldForm != newForm) oldForm->ControlRemoved(this);
    auto& v = parent_->children_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (align_ != TAlign::alNone) parent_->AlignControls();
  }
  parent_ = parent;
  if (parent_) {
    if (auto* w = dynamic_cast<TWinControl*>(this)) {
      int n = 0;
      for (TControl* s : parent_->children_)
        if (s->IsWindowed()) ++n;
      w->tabOrder_ = n;
    }
    parent_->children_.push_back(this);
    if (align_ != TAlign::alNone) parent_->AlignControls();
  }
  ParentChanged();
  Invalidate();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  Invalidate();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
  RequestRealign();
}

void TControl::RequestRealign() {
  if (align_ != TAlign::alNone && parent_ && !parent_->aligning_) parent_->AlignControls();
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  align_ = a;
  if (parent_) parent_->AlignControls();
}

TPoint TControl::ClientToForm(TPoint p) const {
  for (const TControl* c = this; c && !c->isForm_; c = c->parent_) {
    p.X += c->left_;
    p.Y += c->top_;
  }
  return p;
}

TPoint TControl::ClientToScreen(TPoint p) const {
  p = ClientToForm(p);
  if (TForm* f = ParentForm()) {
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
  if (v == visible_) return;
  if (!v) Invalidate();
  visible_ = v;
  if (v) Invalidate();
  if (!v) {
    if (TForm* f = ParentForm(); f && f != this) f->ControlRemoved(this);
  }
  if (align_ != TAlign::alNone && parent_) parent_->AlignControls();
}

bool TControl::Showing() const {
  for (const TControl* c = this; c && !c->isForm_; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  if (!v) {
    if (TForm* f = ParentForm(); f && f != this) f->ControlRemoved(this);
  }
  Invalidate();
}

TColor TControl::Color() const {
  if (parentColor_ && parent_) return parent_->Color();
  return color_;
}

void TControl::SetColor(TColor c) {
  color_ = c;
  parentColor_ = false;
  Invalidate();
}

void TControl::SetParentColor(bool v) {
  parentColor_ = v;
  Invalidate();
}

const TFont& TControl::Font() const {
  if (parentFont_ && parent_) return parent_->Font();
  return font_;
}

void TControl::SetFont(const TFont& f) {
  font_ = f;
  parentFont_ = false;
  Invalidate();
}

void TControl::SetFontColor(TColor c) {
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
  if (v == parentFont_) return;
  if (!v) font_ = Font();
  parentFont_ = v;
  Invalidate();
}

void TControl::SetCaption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Invalidate();
}

void TControl::BringToFront() {
  if (!parent_) return;
  auto& v = parent_->children_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  v.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (!parent_) return;
  auto& v = parent_->children_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  v.insert(v.begin(), this);
  Invalidate();
}

void TControl::Invalidate() {
  TForm* f = ParentForm();
  if (!f) return;
  if (f == this) {
    f->AddDamage(ClientRect());
    return;
  }
  if (!Showing()) return;
  TPoint p = ClientToForm({0, 0});
  f->AddDamage(Bounds(p.X, p.Y, width_, height_));
}

void TControl::MarkDirty() {
  dirty_.store(true, std::memory_order_release);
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
  while (!children_.empty()) delete children_.back();
}

void TWinControl::SetTabOrder(int order) {
  if (!parent_) {
    tabOrder_ = order;
    return;
  }
  std::vector<TWinControl*> sib;
  for (TControl* c : parent_->children_)
    if (c->IsWindowed() && c != this) sib.push_back(static_cast<TWinControl*>(c));
  std::stable_sort(sib.begin(), sib.end(), [](auto* a, auto* b) { return a->tabOrder_ < b->tabOrder_; });
  order = std::clamp(order, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + order, this);
  for (int i = 0; i < static_cast<int>(sib.size()); ++i) sib[i]->tabOrder_ = i;
}

bool TWinControl::Focused() const {
  TForm* f = ParentForm();
  return f && f->ActiveControl() == this;
}

bool TWinControl::CanFocus() const {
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
  if (Width() != ow || Height() != oh) AlignControls();
}

void TWinControl::AlignControls() {
  if (aligning_) return;
  aligning_ = true;
  TRect r = ClientRect();
  auto pick = [&](TAlign a) {
    std::vector<TControl*> v;
    for (TControl* c : children_)
      if (c->align_ == a && c->visible_) v.push_back(c);
    return v;
  };
  auto tops = pick(TAlign::alTop);
  std::stable_sort(tops.begin(), tops.end(), [](auto* a, auto* b) { return a->top_ < b->top_; });
  for (TControl* c : tops) {
    c->SetBounds(r.Left, r.Top, r.Width(), c->height_);
    r.Top += c->height_;
  }
  auto bottoms = pick(TAlign::alBottom);
  std::stable_sort(bottoms.begin(), bottoms.end(),
                   [](auto* a, auto* b) { return a->top_ + a->height_ > b->top_ + b->height_; });
  for (TControl* c : bottoms) {
    c->SetBounds(r.Left, r.Bottom - c->height_, r.Width(), c->height_);
    r.Bottom -= c->height_;
  }
  auto lefts = pick(TAlign::alLeft);
  std::stable_sort(lefts.begin(), lefts.end(), [](auto* a, auto* b) { return a->left_ < b->left_; });
  for (TControl* c : lefts) {
    c->SetBounds(r.Left, r.Top, c->width_, r.Height());
    r.Left += c->width_;
  }
  auto rights = pick(TAlign::alRight);
  std::stable_sort(rights.begin(), rights.end(),
                   [](auto* a, auto* b) { return a->left_ + a->width_ > b->left_ + b->width_; });
  for (TControl* c : rights) {
    c->SetBounds(r.Right - c->width_, r.Top, c->width_, r.Height());
    r.Right -= c->width_;
  }
  for (TControl* c : pick(TAlign::alClient))
    c->SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
  aligning_ = false;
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
  Canvas.Brush.Color = Color();
  Canvas.Brush.Style = TBrushStyle::Solid;
  Canvas.FillRect(ClientRect());
}

void TWinControl::TabOrderList(std::vector<TWinControl*>& out) const {
  std::vector<TWinControl*> v;
  for (TControl* c : children_)
    if (c->IsWindowed()) v.push_back(static_cast<TWinControl*>(c));
  std::stable_sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->tabOrder_ < b->tabOrder_; });
  for (TWinControl* c : v) {
    out.push_back(c);
    c->TabOrderList(out);
  }
}

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  isForm_ = true;
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  SetParentFont(false);
}

TForm::~TForm() {
  // Children go while this is still a form, so that their removal reaches a live form.
  DestroyChildren();
  active_ = nullptr;
  capture_ = nullptr;
  isForm_ = false;
  if (surface_) cairo_surface_destroy(surface_);
}

void TForm::Attach(Display* d, NativeWindow* w) {
  display_ = d;
  window_ = w;
  AddDamage(ClientRect());
}

void TForm::Detach() {
  display_ = nullptr;
  window_ = nullptr;
  InputFocusLost();
}

void TForm::ControlRemoved(TControl* c) {
  if (c == this) return;
  if (active_ && IsDescendant(active_, c)) {
    active_ = nullptr;
    // Nothing that types is active any more: the host gets its keyboard back.
    if (window_) window_->KeyboardWanted(false);
  }
  if (capture_ && IsDescendant(capture_, c)) {
    capture_ = nullptr;
    buttonsDown_ = 0;
  }
  if (pressTarget_ && IsDescendant(pressTarget_, c)) pressTarget_ = nullptr;
  if (lastPressControl_ && IsDescendant(lastPressControl_, c)) {
    lastPressControl_ = nullptr;
    lastPressValid_ = false;
  }
}

bool TForm::FocusControl(TWinControl* c) {
  if (c == this) c = nullptr;
  if (c == active_) {
    // Focusing the active control again (a click into the field after Enter gave the keyboard
    // back) takes the keyboard again.
    if (window_) window_->KeyboardWanted(WantsKeyboardNow());
    return true;
  }
  if (c && (c->ParentForm() != this || !c->CanFocus())) return false;
  TWinControl* old = active_;
  // An exit handler that moves the focus itself does not run again for that move.
  if (old && old != exiting_) {
    TWinControl* outer = exiting_;
    exiting_ = old;
    try {
      old->DoExit();
    } catch (const std::exception& e) {
      exiting_ = outer;
      ReportError(this, e.what());
      return false;
    }
    exiting_ = outer;
    // The exit handler moved the focus itself: that move stands. A control that hid itself on
    // leaving (a drop-down list closing) has only given the focus up: the move goes on.
    if (active_ != old && active_ != nullptr) return false;
    if (c && (c->ParentForm() != this || !c->CanFocus())) {
      if (window_) window_->KeyboardWanted(WantsKeyboardNow());
      return false;
    }
    old->Invalidate();
  }
  active_ = c;
  if (c) {
    try {
      c->DoEnter();
    } catch (const std::exception& e) {
      ReportError(this, e.what());
    }
    if (active_ == c) c->Invalidate();
  }
  if (window_) window_->KeyboardWanted(WantsKeyboardNow());
  return active_ == c;
}

bool TForm::WantsKeyboardNow() const { return active_ && active_->WantsKeyboard(); }

TWinControl* TForm::FindNextControl(TWinControl* cur, bool forward, bool checkTabStop) const {
  std::vector<TWinControl*> list;
  TabOrderList(list);
  int n = static_cast<int>(list.size());
  if (n == 0) return nullptr;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == cur) start = i;
  if (start < 0) start = forward ? n - 1 : 0;
  for (int i = 1; i <= n; ++i) {
    int idx = ((start + (forward ? i : -i)) % n + n) % n;
    TWinControl* c = list[idx];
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
  if (window_) window_->RequestFocus();
}

void TForm::SetModalResult(int r) {
  modalResult_ = r;
  if (r != mrNone && OnModalResult) OnModalResult(this, r);
}

// ---- painting

cairo_surface_t* TForm::Surface() {
  int w = std::max(1, Width()), h = std::max(1, Height());
  if (surface_ &&
      (cairo_image_surface_get_width(surface_) != w || cairo_image_surface_get_height(surface_) != h)) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  if (!surface_) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    damage_ = ClientRect();
  }
  return surface_;
}

void TForm::AddDamage(const TRect& r) { damage_ = damage_.Union(r.Intersect(ClientRect())); }

void TForm::ProcessDirty() {
  std::uint64_t e = gDirtyEpoch.load(std::memory_order_acquire);
  if (e == seenEpoch_) return;
  seenEpoch_ = e;
  std::vector<TControl*> stack{this};
  while (!stack.empty()) {
    TControl* c = stack.back();
    stack.pop_back();
    if (c->dirty_.exchange(false, std::memory_order_acq_rel)) {
      try {
        c->Reread();
      } catch (const std::exception& ex) {
        ReportError(this, ex.what());
      }
      c->Invalidate();
    }
    if (c->IsWindowed())
      for (TControl* k : static_cast<TWinControl*>(c)->children_) stack.push_back(k);
  }
}

void TForm::PaintControl(TControl* c, int ox, int oy, const TRect& clip) {
  TRect r = Bounds(ox, oy, c->width_, c->height_).Intersect(clip);
  if (r.IsEmpty()) return;
  c->Canvas.Bind(surface_, ox, oy, r);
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
    for (TControl* k : static_cast<TWinControl*>(c)->children_)
      if (k->visible_) PaintControl(k, ox + k->left_, oy + k->top_, r);
}

TRect TForm::PaintPending() {
  Surface();
  TRect r = damage_.Intersect(ClientRect());
  damage_ = {};
  if (r.IsEmpty()) return {};
  PaintControl(this, 0, 0, r);
  cairo_surface_flush(surface_);
  return r;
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
    for (auto it = w->children_.rbegin(); it != w->children_.rend(); ++it) {
      TControl* c = *it;
      if (c->visible_ && c->enabled_ &&
          Bounds(ox + c->left_, oy + c->top_, c->width_, c->height_).Contains(x, y)) {
        found = c;
        break;
      }
    }
    if (!found) return hit;
    hit = found;
    ox += found->left_;
    oy += found->top_;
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
  TControl* target = capture_ ? capture_ : ControlAt(x, y);
  bool dbl = lastPressValid_ && lastPressButton_ == b && lastPressControl_ == target &&
             static_cast<std::uint32_t>(timeMs - lastPressTime_) <= 500 && std::abs(x - lastPressX_) <= 4 &&
             std::abs(y - lastPressY_) <= 4;
  if (dbl) {
    lastPressValid_ = false;  // a third press starts over
  } else {
    lastPressValid_ = true;
    lastPressControl_ = target;
    lastPressButton_ = b;
    lastPressTime_ = timeMs;
    lastPressX_ = x;
    lastPressY_ = y;
  }
  buttonsDown_ |= ButtonBit(b);
  mods_ = (mods & kModifierMask) | buttonsDown_;
  TShiftState shift = mods_ | (dbl ? static_cast<TShiftState>(ssDouble) : 0u);
  ShiftScope scope(shift);
  try {
    if (b == TMouseButton::mbLeft && target->IsWindowed()) {
      auto* w = static_cast<TWinControl*>(target);
      if (w->FocusOnClick() && w->CanFocus()) {
        focusingByMouse_ = true;
        bool moved = FocusControl(w);
        focusingByMouse_ = false;
        if (!moved) {
          buttonsDown_ &= ~ButtonBit(b);
          return;
        }
      }
    }
    capture_ = target;
    if (b == TMouseButton::mbLeft) {
      pressTarget_ = target;
      clickArmed_ = !dbl;
    }
    TPoint p = LocalOf(target, x, y);
    if (dbl && b == TMouseButton::mbLeft) {
      target->DblClick();
      if (capture_ != target) return;  // the handler removed the control
    }
    target->MouseDown(b, shift, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputMouseUp(TMouseButton b, int x, int y, TShiftState mods) {
  if (InputBlocked()) {
    capture_ = nullptr;
    buttonsDown_ = 0;
    clickArmed_ = false;
    return;
  }
  TControl* target = capture_ ? capture_ : ControlAt(x, y);
  buttonsDown_ &= ~ButtonBit(b);
  mods_ = (mods & kModifierMask) | buttonsDown_;
  ShiftScope scope(mods_);
  bool click = b == TMouseButton::mbLeft && clickArmed_ && pressTarget_ == target && target->ClickEvents();
  if (b == TMouseButton::mbLeft) {
    clickArmed_ = false;
    pressTarget_ = nullptr;
  }
  if (buttonsDown_ == 0) capture_ = nullptr;
  try {
    TPoint p = LocalOf(target, x, y);
    bool alive = true;
    if (click && target->ClientRect().Contains(p.X, p.Y)) {
      // Watch for the click handler freeing the control: its removal clears pressTarget_.
      pressTarget_ = target;
      target->Click();
      alive = pressTarget_ == target;
      pressTarget_ = nullptr;
    }
    if (alive) target->MouseUp(b, mods_, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputMouseMove(int x, int y, TShiftState mods) {
  if (InputBlocked()) return;
  mods_ = (mods & kModifierMask) | buttonsDown_;
  TControl* target = capture_ ? capture_ : ControlAt(x, y);
  ShiftScope scope(mods_);
  try {
    TPoint p = LocalOf(target, x, y);
    target->MouseMove(mods_, p.X, p.Y);
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

void TForm::InputWheel(int delta, int x, int y, TShiftState mods) {
  if (InputBlocked()) return;
  TShiftState shift = (mods & kModifierMask) | buttonsDown_;
  ShiftScope scope(shift);
  try {
    TPoint screen = ClientToScreen({x, y});
    for (TControl* c = ControlAt(x, y); c; c = c->Parent())
      if (c->DoMouseWheel(shift, delta, screen)) return;
    if (active_ && active_->DoMouseWheel(shift, delta, screen)) return;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
  }
}

bool TForm::DialogKey(std::uint16_t key, TShiftState mods) {
  if (active_ && active_->WantsKey(key)) return false;
  if (key == vk::Tab && !(mods & (ssCtrl | ssAlt))) {
    SelectNext(active_, !(mods & ssShift), true);
    return true;
  }
  if (key == vk::Return || key == vk::Escape) {
    std::vector<TWinControl*> list;
    TabOrderList(list);
    for (TWinControl* c : list) {
      if (!c->CanFocus()) continue;
      if ((key == vk::Return && c->IsDefaultButton()) || (key == vk::Escape && c->IsCancelButton())) {
        c->Click();
        return true;
      }
    }
  }
  return false;
}

bool TForm::InputKeyDown(std::uint16_t key, char32_t ch, TShiftState mods) {
  if (InputBlocked()) return topDialog_ ? topDialog_->InputKeyDown(key, ch, mods) : false;
  mods_ = (mods & kModifierMask) | buttonsDown_;
  ShiftScope scope(mods_);
  bool consumed = false;
  try {
    TWinControl* target = active_ ? active_ : this;
    std::uint16_t k = key;
    // With key preview the form's own handler sees the key before the focused control.
    bool formSaw = false;
    if (KeyPreview && target != this) {
      KeyDown(k, mods_);
      formSaw = true;
    }
    if (k != 0) {
      target = active_ ? active_ : this;
      if (target != this || !formSaw) target->KeyDown(k, mods_);
    }
    bool swallowed = k == 0;
    if (!swallowed && DialogKeys && DialogKey(k, mods_)) swallowed = true;
    keyDownSwallowed_ = swallowed;
    consumed = swallowed;
    if (!swallowed && ch != 0) {
      // The character follows its key down, through the same preview.
      char32_t c = ch;
      target = active_ ? active_ : this;
      if (KeyPreview && target != this) KeyPress(c);
      if (c != 0) target->KeyPress(c);
      if (c == 0) consumed = true;
    }
    TWinControl* now = active_ ? active_ : this;
    if (now != this && now->WantsKeyboard()) consumed = true;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
    consumed = true;
  }
  return consumed;
}

bool TForm::InputKeyUp(std::uint16_t key, TShiftState mods) {
  if (InputBlocked()) return topDialog_ ? topDialog_->InputKeyUp(key, mods) : false;
  mods_ = (mods & kModifierMask) | buttonsDown_;
  ShiftScope scope(mods_);
  bool consumed = false;
  try {
    TWinControl* target = active_ ? active_ : this;
    std::uint16_t k = key;
    if (KeyPreview && target != this) KeyUp(k, mods_);
    if (k != 0) target->KeyUp(k, mods_);
    consumed = k == 0 || keyDownSwallowed_;
    TWinControl* now = active_ ? active_ : this;
    if (now != this && now->WantsKeyboard()) consumed = true;
  } catch (const std::exception& e) {
    ReportError(this, e.what());
    consumed = true;
  }
  keyDownSwallowed_ = false;
  return consumed;
}

void TForm::InputFocusLost() {
  if (TControl* c = capture_) {
    capture_ = nullptr;
    try {
      c->MouseCaptureLost();
    } catch (const std::exception& e) {
      ReportError(this, e.what());
    }
  }
  capture_ = nullptr;
  buttonsDown_ = 0;
  clickArmed_ = false;
  pressTarget_ = nullptr;
  mods_ = 0;
}

}  // namespace ui
