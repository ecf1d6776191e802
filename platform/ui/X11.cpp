// X11 back end (see X11.h).
#include "platform/ui/X11.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/XcbEvent.h"

namespace ui {

namespace {

constexpr std::uint32_t kEventMask =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE;

// Maps an X modifier state to the form's shift state; Mod1 is read as Alt, and Lock, NumLock and
// the other modifier bits are dropped, so a state of Shift|Control|Mod2 gives ssShift|ssCtrl.
TShiftState ModsOf(std::uint16_t state) {
  TShiftState s = 0;
  if (state & XCB_MOD_MASK_SHIFT) s |= ssShift;
  if (state & XCB_MOD_MASK_CONTROL) s |= ssCtrl;
  if (state & XCB_MOD_MASK_1) s |= ssAlt;
  return s;
}

}  // namespace

// Splits a keysym into a virtual key and a character, either of which may stay 0; the caller drops
// the event only when both are 0. Checks go in order: the fixed table first, then keypad digits,
// then function keys, then printable characters.
void TranslateKeysym(std::uint32_t ks, std::uint16_t& key, char32_t& ch) {
  key = 0;
  ch = 0;
  struct Map {
    std::uint32_t ks;
    std::uint16_t key;
    char32_t ch;
  };
  static const Map kMap[] = {
      {0xff08, vk::Back, 8},        {0xff09, vk::Tab, 9},       {0xfe20, vk::Tab, 9},
      {0xff0d, vk::Return, 13},     {0xff8d, vk::Return, 13},   {0xff1b, vk::Escape, 27},
      {0xffff, vk::Delete, 0},      {0xff9f, vk::Delete, 0},    {0xff50, vk::Home, 0},
      {0xff51, vk::Left, 0},        {0xff52, vk::Up, 0},        {0xff53, vk::Right, 0},
      {0xff54, vk::Down, 0},        {0xff55, vk::Prior, 0},     {0xff56, vk::Next, 0},
      {0xff57, vk::End, 0},         {0xff63, vk::Insert, 0},    {0xff95, vk::Home, 0},
      {0xff96, vk::Left, 0},        {0xff97, vk::Up, 0},        {0xff98, vk::Right, 0},
      {0xff99, vk::Down, 0},        {0xff9a, vk::Prior, 0},     {0xff9b, vk::Next, 0},
      {0xff9c, vk::End, 0},         {0xff9e, vk::Insert, 0},    {0xffe1, vk::Shift, 0},
      {0xffe2, vk::Shift, 0},       {0xffe3, vk::Control, 0},   {0xffe4, vk::Control, 0},
      {0xffe9, vk::Menu, 0},        {0xffea, vk::Menu, 0},      {0xff13, vk::Pause, 0},
      {0xffaa, vk::Multiply, U'*'}, {0xffab, vk::Add, U'+'},    {0xffad, vk::Subtract, U'-'},
      {0xffae, vk::Decimal, U'.'},  {0xffaf, vk::Divide, U'/'}, {0xff7f, vk::NumLock, 0},
  };
  // Linear search; the first matching entry wins, so a keysym listed twice would only ever get its
  // first mapping.
  for (const Map& m : kMap)
    if (m.ks == ks) {
      key = m.key;
      ch = m.ch;
      return;
    }
  if (ks >= 0xffb0 && ks <= 0xffb9) {  // keypad digits
    // Keypad digits rely on vk::Numpad0..Numpad9 being consecutive, so 0xffb3 gives Numpad0+3 and
    // the character '3'.
    key = static_cast<std::uint16_t>(vk::Numpad0 + (ks - 0xffb0));
    ch = U'0' + (ks - 0xffb0);
    return;
  }
  if (ks >= 0xffbe && ks <= 0xffd5) {  // F1..F24
    // Function keys give a key and no character, relying on vk::F1..F24 being consecutive.
    key = static_cast<std::uint16_t>(vk::F1 + (ks - 0xffbe));
    return;
  }
  char32_t c = 0;
  // Latin-1 keysyms equal their code point; keysyms whose top byte is 0x01 carry a Unicode code
  // point in the low 24 bits, so 0x01000439 gives c = 0x439. Anything else leaves c at 0 and the
  // event yields nothing.
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff))
    c = ks;
  else if ((ks & 0xff000000) == 0x01000000)
    c = ks & 0x00ffffff;
  if (c == 0) return;
  ch = c;
  // Lower-case letters map to the upper-case virtual key (0x61 'a' gives key 0x41 and ch 'a');
  // other printable characters that have no virtual key of their own get 0xFF, so the key event
  // still fires with its character.
  if (c >= 'a' && c <= 'z')
    key = static_cast<std::uint16_t>(c - 32);
  else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    key = static_cast<std::uint16_t>(c);
  else if (c == ' ')
    key = vk::Space;
  else
    key = 0xFF;
}

// Probes by opening and at once closing a connection, with the same retry as Connect: up to five
// tries, waiting 20, 40, 60 and 80 ms between them (200 ms at most). An unset or empty DISPLAY
// fails at once without trying.
bool X11Available() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    if (ok) return true;
  }
  return false;
}

// ---------------------------------------------------------------- the display

class X11Display : public Display {
 public:
  // One per X window this display created. The display owns it through m_wins, and d and form are
  // non-owning back pointers. editor tells the embedded editor window from dialogs; alive turns
  // false once the server has destroyed the window, and from then on no requests are sent for it.
  struct Win : NativeWindow {
    X11Display* d = nullptr;
    TForm* form = nullptr;
    xcb_window_t id = 0;
    cairo_surface_t* xsurf = nullptr;
    bool editor = false, alive = true;
    TPoint origin{};  // screen position for top-level windows
    // Editor windows ask the server for their position, since the host may move them; dialogs
    // return the cached origin.
    TPoint ScreenOrigin() const override { return d->OriginOf(*this); }
    void KeyboardWanted(bool want) override { d->KeyboardWanted(*this, want); }
    // The form asks for the keyboard itself (a click with the Shortcuts setting): taken as for a
    // field, and given back the same way.
    void RequestFocus() override { d->KeyboardWanted(*this, true); }
  };

  X11Display() = default;
  ~X11Display() override { Shutdown(); }

  // Must succeed before any other member is used, since most of them dereference m_conn and
  // m_screen without checking.
  bool Connect() {
    // A server that just lost its last client resets and refuses connections for a moment
    // (Xvfb without -noreset): try a few times before giving up.
    for (int attempt = 0; attempt < 5 && !m_conn; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
      m_conn = xcb_connect(nullptr, nullptr);
      if (m_conn && xcb_connection_has_error(m_conn)) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
      }
      // xcb_connect(nullptr, ...) reads DISPLAY, so without it a retry cannot succeed.
      if (!std::getenv("DISPLAY")) break;
    }
    if (!m_conn) return false;
    // Only the first screen is used, and the visual type of its root visual is looked up because
    // cairo needs it to create window surfaces. Without it Connect returns false even though the
    // connection is open; Shutdown still closes it.
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    for (auto d = xcb_screen_allowed_depths_iterator(m_screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == m_screen->root_visual) m_visual = v.data;
    m_syms = xcb_key_symbols_alloc(m_conn);
    const char* names[] = {"WM_PROTOCOLS",        "WM_DELETE_WINDOW",
                           "CLIPBOARD",           "TARGETS",
                           "UTF8_STRING",         "_NET_WM_NAME",
                           "_MOTIF_WM_HINTS",     "_NET_WORKAREA",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
                           "GRUMLET_SELECTION"};
    xcb_intern_atom_cookie_t ck[11];
    // All eleven requests are sent before any reply is read, so the atoms cost one round trip
    // instead of eleven. names[] and out[] must stay in the same order and at the same count.
    for (int i = 0; i < 11; ++i) ck[i] = xcb_intern_atom(m_conn, 0, std::strlen(names[i]), names[i]);
    xcb_atom_t* out[] = {&m_wmProtocols, &m_wmDelete,         &m_clipboard,  &m_targets,
                         &m_utf8,        &m_netWmName,        &m_motifHints, &m_workArea,
                         &m_windowType,  &m_windowTypeDialog, &m_selProp};
    for (int i = 0; i < 11; ++i) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(m_conn, ck[i], nullptr);
      *out[i] = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
      std::free(r);
    }
    return m_visual != nullptr;
  }

  // Safe to call more than once: the destructor calls it again after Close, and every step checks
  // for what is already gone.
  void Shutdown() {
    // Dialogs still up are cancelled, so their continuations run and their forms are freed.
    for (int round = 0; round < 8; ++round) {
      std::vector<TForm*> dialogs;
      for (auto& w : m_wins)
        if (!w->editor) dialogs.push_back(w->form);
      if (dialogs.empty() && !HasPosted()) break;
      for (TForm* f : dialogs) f->SetModalResult(mrCancel);
      RunPosted();
      // Iterates over a copy, because HideForm destroys the Win and erases it from m_wins.
      for (auto& w : std::vector<Win*>(RawWins()))
        if (!w->editor) HideForm(*w->form);  // frames that ignored the cancel
    }
    while (!m_wins.empty()) DestroyWin(*m_wins.back());
    if (Clipboard::Provider() == this) Clipboard::SetProvider(nullptr);
    if (m_syms) xcb_key_symbols_free(m_syms);
    m_syms = nullptr;
    // cairo keeps its state of a connection (screens, caches) in a process-wide list keyed by the
    // connection's address until the device is finished: without this, a later connection that
    // happens to get the same address would find the stale state of this one.
    if (m_device) {
      cairo_device_finish(m_device);
      cairo_device_destroy(m_device);
      m_device = nullptr;
    }
    if (m_conn) xcb_disconnect(m_conn);
    m_conn = nullptr;
  }

  // A snapshot of non-owning pointers, so that callers can destroy windows while going through it.
  std::vector<Win*> RawWins() {
    std::vector<Win*> v;
    for (auto& w : m_wins) v.push_back(w.get());
    return v;
  }

  xcb_connection_t* Conn() const { return m_conn; }

  // Creates the X window, its cairo surface and its title and WM properties, then attaches the
  // form. The returned pointer stays valid until DestroyWin.
  Win* CreateWin(TForm& form, xcb_window_t parent, int x, int y, bool editor) {
    auto w = std::make_unique<Win>();
    w->d = this;
    w->form = &form;
    w->editor = editor;
    w->id = xcb_generate_id(m_conn);
    w->origin = {x, y};
    // Values must follow the bit order of the mask: BACK_PIXEL comes before EVENT_MASK.
    std::uint32_t values[] = {m_screen->white_pixel, kEventMask};
    // Width and height are clamped to at least 1 because X rejects zero-sized windows; a form of
    // width 0 gets a 1-pixel window.
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w->id, parent, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(std::max(1, form.Width())),
                      static_cast<std::uint16_t>(std::max(1, form.Height())), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    w->xsurf = cairo_xcb_surface_create(m_conn, w->id, m_visual, std::max(1, form.Width()),
                                        std::max(1, form.Height()));
    // The cairo device of the first surface is kept so that Shutdown can finish it; every surface
    // here shares the same connection.
    if (!m_device) m_device = cairo_device_reference(cairo_surface_get_device(w->xsurf));
    std::string title = form.Caption().empty() ? "Grumlet" : form.Caption();
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        title.size(), title.data());
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, m_netWmName, m_utf8, 8, title.size(),
                        title.data());
    // Announcing WM_DELETE_WINDOW makes the window manager's close button send a ClientMessage,
    // which Handle turns into a cancel, instead of killing the connection.
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, m_wmProtocols, XCB_ATOM_ATOM, 32, 1,
                        &m_wmDelete);
    // A fixed size, and the position we ask for.
    std::uint32_t hints[18] = {};
    // In the standard WM_NORMAL_HINTS layout, fields 3-4 are the size, 5-6 the minimum and 7-8 the
    // maximum; setting all three to the form's size keeps the window from being resized.
    hints[0] = 1 | 2 | 8 | 16 | 32;  // USPosition, USSize, PPosition... PMinSize, PMaxSize
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(form.Width());
    hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(form.Height());
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    Win* raw = w.get();
    m_wins.push_back(std::move(w));
    // Attached only after the Win is in m_wins, so the form's window pointer always refers to a
    // listed Win.
    form.Attach(this, raw);
    return raw;
  }

  // The top-level window that holds w: the highest ancestor that a window manager manages (it
  // carries WM_STATE), else the highest one below the root.
  xcb_window_t TopLevelOf(xcb_window_t w) {
    // WM_STATE is interned on first use and cached; if interning gave NONE, only the parent walk
    // is used.
    if (!m_wmState) {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, 8, "WM_STATE"), nullptr);
      m_wmState = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
      std::free(r);
    }
    // Example: our child C inside the host's window H, inside a frame F just below the root. The
    // walk checks C, H and F in turn. If only H carries WM_STATE, managed = H and top = F, and H
    // is returned.
    xcb_window_t top = w, managed = 0;
    for (int depth = 0; depth < 64; ++depth) {
      if (m_wmState) {
        // A length of 0 fetches no data; the reply's type alone tells whether the property exists.
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, w, m_wmState, XCB_ATOM_ANY, 0, 0), nullptr);
        if (p && p->type != XCB_ATOM_NONE) managed = w;
        std::free(p);
      }
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, w), nullptr);
      if (!t) break;
      const xcb_window_t parent = t->parent, root = t->root;
      std::free(t);
      if (!parent || parent == root) break;
      // Each step moves up by one; a later managed match overwrites an earlier one, so the highest
      // managed ancestor wins. The 64-step cap bounds the walk.
      w = top = parent;
    }
    return managed ? managed : top;
  }

  // A dialog takes the keyboard once it is on the screen, and gives it back when it goes.
  void DialogMapped(Win& w) {
    // Only dialogs that the server still has; the editor takes the keyboard through KeyboardWanted
    // instead.
    if (w.editor || !w.alive) return;
    xcb_window_t previous = 0;
    if (xcb_get_input_focus_reply_t* f =
            xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)) {
      previous = f->focus;
      std::free(f);
    }
    // The previous focus is remembered even when the query failed (0), so DialogGone can still
    // restore something.
    m_focusReturn.emplace_back(w.id, previous);
    // Uses the timestamp of the last user event rather than CurrentTime, so the request is tied to
    // the input that opened the dialog.
    xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_PARENT, w.id, m_lastTime);
    xcb_flush(m_conn);
  }
  // Restores the focus recorded for this dialog, but only if the dialog still has it; if the user
  // already moved the focus elsewhere, that choice is left alone. The record is removed either
  // way.
  void DialogGone(Win& w) {
    for (auto it = m_focusReturn.begin(); it != m_focusReturn.end(); ++it) {
      if (it->first != w.id) continue;
      const xcb_window_t back = it->second;
      m_focusReturn.erase(it);
      xcb_get_input_focus_reply_t* f =
          xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr);
      const bool had = f && f->focus == w.id;
      std::free(f);
      if (!had) return;
      // PointerRoot and None are ids 1 and 0; a window that is gone meanwhile only earns an
      // error event, which the pump ignores.
      xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT,
                          back > 1 ? back : static_cast<xcb_window_t>(XCB_INPUT_FOCUS_POINTER_ROOT),
                          XCB_CURRENT_TIME);
      return;
    }
  }

  // Frees the Win: after this call w is dangling, so callers must not touch it, and loops over
  // m_wins must stop or iterate a copy.
  void DestroyWin(Win& w) {
    // Runs first because it compares the server's focus against w.id, which is only valid while
    // the window exists.
    if (!w.editor && w.alive && m_conn) DialogGone(w);
    // Detaches before the surface goes, so the form stops using this window.
    w.form->Detach();
    if (w.xsurf) {
      cairo_surface_finish(w.xsurf);
      cairo_surface_destroy(w.xsurf);
    }
    // A window the server already destroyed (alive false) is not destroyed again.
    if (w.alive && m_conn) xcb_destroy_window(m_conn, w.id);
    // Clears the non-owning focus pointer before the Win is freed by the erase below.
    if (m_focusWin == &w) m_focusWin = nullptr;
    for (auto it = m_wins.begin(); it != m_wins.end(); ++it)
      if (it->get() == &w) {
        m_wins.erase(it);
        break;
      }
    if (m_conn) xcb_flush(m_conn);
  }

  // Linear search over this display's windows; events for windows it did not create return null
  // and are ignored.
  Win* Find(xcb_window_t id) {
    for (auto& w : m_wins)
      if (w->id == id) return w.get();
    return nullptr;
  }

  // Returns the first editor window; OpenEditor creates one per display.
  Win* EditorWin() {
    for (auto& w : m_wins)
      if (w->editor) return w.get();
    return nullptr;
  }

  // ---- editor window

  bool OpenEditor(TForm& form, xcb_window_t parent) {
    // Remembered so that GiveFocusBack can return the keyboard to the host; 0 means standalone.
    m_parent = parent;
    // Created on the root and reparented: hosts look for their child after the reparent.
    Win* w = CreateWin(form, m_screen->root, 0, 0, true);
    if (parent) {
      xcb_reparent_window(m_conn, w->id, parent, 0, 0);
    } else {
      // WM_CLASS holds two NUL-terminated strings, instance then class: 16 bytes in all. It is set
      // only for a standalone window.
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 16,
                          "grumlet\0Grumlet\0");
    }
    xcb_map_window(m_conn, w->id);
    // From here on clipboard requests go through this display; Shutdown removes it only if it is
    // still the provider.
    Clipboard::SetProvider(this);
    xcb_flush(m_conn);
    // The flush makes any connection failure visible here, so a dead connection fails the open.
    return !xcb_connection_has_error(m_conn);
  }

  // ---- Display

  TPoint OriginOf(const Win& w) {
    // Falls back to the cached origin for dialogs, on a lost connection, and when the query fails.
    if (!w.editor || !m_conn || !w.alive) return w.origin;
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        m_conn, xcb_translate_coordinates(m_conn, w.id, m_screen->root, 0, 0), nullptr);
    TPoint p = w.origin;
    if (r) p = {r->dst_x, r->dst_y};
    std::free(r);
    return p;
  }

  TPoint PointerPos() override {
    TPoint p{};
    if (xcb_query_pointer_reply_t* r =
            xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_screen->root), nullptr)) {
      // Root coordinates, so this is a screen position; on failure it stays {0, 0}.
      p = {r->root_x, r->root_y};
      std::free(r);
    }
    return p;
  }

  bool WarpPointer(TPoint s) override {
    xcb_warp_pointer(m_conn, XCB_NONE, m_screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(s.X),
                     static_cast<std::int16_t>(s.Y));
    // A server or compositor may ignore the request: report whether the pointer really moved.
    return PointerPos() == s;
  }

  // Height of the primary monitor's CRTC, falling back to the whole screen when RandR has no
  // primary output or any reply fails. With two monitors stacked as 1080 over 1440, the screen is
  // 2520 high and the result is 1080 when the first is primary.
  int ScreenHeight() override {
    int h = m_screen->height_in_pixels;
    xcb_randr_get_output_primary_reply_t* pr = xcb_randr_get_output_primary_reply(
        m_conn, xcb_randr_get_output_primary(m_conn, m_screen->root), nullptr);
    if (pr && pr->output) {
      xcb_randr_get_output_info_reply_t* oi = xcb_randr_get_output_info_reply(
          m_conn, xcb_randr_get_output_info(m_conn, pr->output, XCB_CURRENT_TIME), nullptr);
      if (oi && oi->crtc) {
        xcb_randr_get_crtc_info_reply_t* ci = xcb_randr_get_crtc_info_reply(
            m_conn, xcb_randr_get_crtc_info(m_conn, oi->crtc, XCB_CURRENT_TIME), nullptr);
        if (ci && ci->height > 0) h = ci->height;
        std::free(ci);
      }
      std::free(oi);
    }
    std::free(pr);
    return h;
  }

  // _NET_WORKAREA holds x, y, width and height per desktop; only the first four values are read.
  // 16 bytes means those four 32-bit values are there. Without them the whole screen is returned.
  TRect WorkArea() override {
    TRect r{0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels};
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, m_screen->root, m_workArea, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (p && p->format == 32 && xcb_get_property_value_length(p) >= 16) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(p));
      // Bounds is given a position and a size, not two corners.
      r = Bounds(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                 static_cast<int>(v[3]));
    }
    std::free(p);
    return r;
  }

  // Every dialog is a new top-level window at the form's position, typed as a dialog. It takes the
  // keyboard later, when its MapNotify arrives.
  bool ShowForm(TForm& form, TForm* owner) override {
    if (!m_conn) return false;
    Win* w = CreateWin(form, m_screen->root, form.Left(), form.Top(), false);
    // A null owner, or one with no window, leaves the dialog without a transient-for hint.
    Win* ow = owner ? static_cast<Win*>(owner->Window()) : nullptr;
    if (ow) {
      // Transient for the host's top-level window, not for our child inside it: window managers
      // keep a dialog above the window it belongs to only when that is a top-level one.
      const xcb_window_t top = TopLevelOf(ow->id);
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                          32, 1, &top);
    }
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, m_windowType, XCB_ATOM_ATOM, 32, 1,
                        &m_windowTypeDialog);
    if (form.BorderStyle == TBorderStyle::bsNone) {
      std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // decorations flag set, no decorations
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w->id, m_motifHints, m_motifHints, 32, 5, motif);
    }
    xcb_map_window(m_conn, w->id);
    form.SetVisible(true);
    xcb_flush(m_conn);
    return true;
  }

  // The cached origin is updated even when the window is gone, so OriginOf stays consistent with
  // the request. The base class is called afterwards in every case.
  void MoveForm(TForm& form, TPoint screen) override {
    for (auto& w : m_wins)
      if (w->form == &form && !w->editor) {
        w->origin = screen;
        std::uint32_t xy[] = {static_cast<std::uint32_t>(screen.X), static_cast<std::uint32_t>(screen.Y)};
        if (w->alive && m_conn) {
          xcb_configure_window(m_conn, w->id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
          xcb_flush(m_conn);
        }
      }
    Display::MoveForm(form, screen);
  }

  // Returns right after DestroyWin, since that call erases from m_wins and invalidates the loop's
  // iterator.
  void HideForm(TForm& form) override {
    for (auto& w : m_wins)
      if (w->form == &form && !w->editor) {
        form.SetVisible(false);
        DestroyWin(*w);
        return;
      }
  }

  // ---- keyboard focus

  void KeyboardWanted(Win& w, bool want) {
    // Only the live editor window asks for the keyboard this way; repeated requests in the same
    // direction do nothing.
    if (!w.editor || !w.alive || !m_conn) return;
    if (want && m_focusWin != &w) {
      xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_PARENT, w.id, m_lastTime);
      m_focusWin = &w;
    } else if (!want && m_focusWin == &w) {
      GiveFocusBack();
    }
    xcb_flush(m_conn);
  }

  // The keyboard goes to the host's parent window, or to PointerRoot when the editor is
  // standalone.
  void GiveFocusBack() {
    if (!m_focusWin) return;
    m_focusWin = nullptr;
    xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT,
                        m_parent ? m_parent : static_cast<xcb_window_t>(XCB_INPUT_FOCUS_POINTER_ROOT),
                        m_lastTime);
  }

  // ---- clipboard

  void ClaimClipboard() override {
    Win* e = EditorWin();
    if (!e || !e->alive) return;
    // Ownership is assumed to hold once requested; it is dropped when a SelectionClear arrives.
    xcb_set_selection_owner(m_conn, e->id, m_clipboard, m_lastTime);
    m_ownsClipboard = true;
  }

  bool ReadClipboard(std::string& out) override {
    Win* e = EditorWin();
    // Returns false while this client owns the clipboard, so the server is never asked to convert
    // a selection we would have to serve ourselves while blocked here.
    if (!e || !e->alive || m_ownsClipboard || !m_conn) return false;
    xcb_convert_selection(m_conn, e->id, m_clipboard, m_utf8, m_selProp, m_lastTime);
    xcb_flush(m_conn);
    // A bounded wait for the owner's answer; other events are kept for the next pump.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      xcb_generic_event_t* ev = xcb_poll_for_event(m_conn);
      if (!ev) {
        pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      if (XcbEventKind(ev) == XCB_SELECTION_NOTIFY) {
        auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        bool ok = sn->property != XCB_ATOM_NONE;
        std::free(ev);
        if (!ok) return false;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 1, e->id, m_selProp, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        if (!r) return false;
        out.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return true;
      }
      // Events that arrive during the wait keep their order in m_held; Pump hands them out before
      // reading new ones.
      m_held.push_back(ev);
    }
    return false;
  }

  // Answers every request; anything it cannot serve is answered with property NONE, which tells
  // the requestor it was refused.
  void ServeSelection(xcb_selection_request_event_t* rq) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = rq->time;
    n.requestor = rq->requestor;
    n.selection = rq->selection;
    n.target = rq->target;
    n.property = XCB_ATOM_NONE;
    // A requestor that gives no property gets the data in a property named after the target.
    xcb_atom_t prop = rq->property ? rq->property : rq->target;
    if (rq->selection == m_clipboard && m_ownsClipboard) {
      if (rq->target == m_targets) {
        xcb_atom_t t[] = {m_targets, m_utf8, XCB_ATOM_STRING};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, rq->requestor, prop, XCB_ATOM_ATOM, 32, 3, t);
        n.property = prop;
      } else if (rq->target == m_utf8 || rq->target == XCB_ATOM_STRING) {
        // UTF8_STRING and STRING both get the same bytes, with the type set to whatever was asked
        // for.
        std::string text = Clipboard::LocalText();
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, rq->requestor, prop, rq->target, 8, text.size(),
                            text.data());
        n.property = prop;
      }
    }
    xcb_send_event(m_conn, 0, rq->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  // ---- the pump

  void Pump() {
    // The per-idle cycle: a pending clipboard claim, then every held and new event, then repaint
    // and copy for each window, then one flush.
    if (!m_conn) return;
    if (Clipboard::TakeClaimRequest()) ClaimClipboard();
    for (;;) {
      xcb_generic_event_t* ev;
      // Events deferred by ReadClipboard come first, so their order is kept.
      if (!m_held.empty()) {
        ev = m_held.front();
        m_held.pop_front();
      } else {
        ev = xcb_poll_for_event(m_conn);
      }
      if (!ev) break;
      Handle(ev);
      std::free(ev);
      RunPosted();  // continuations run after the event that caused them
    }
    RunPosted();
    // Every window is processed and painted on each call; Blit returns early when nothing was
    // painted.
    for (Win* w : RawWins()) {
      w->form->ProcessDirty();
      w->form->PaintPending();
      Blit(*w, w->form->TakePainted());
    }
    xcb_flush(m_conn);
  }

  // Copies parts of the form's image to its window. Each part is its own source, copied as it is
  // (the image is opaque): blended from the whole image, cairo sends all of it to the server for
  // every copy however small the part (1.4 MB for the editor, some twenty times the cost of a
  // slider's copy).
  void Blit(Win& w, const TDamage& parts) {
    // Dead windows are skipped, because a surface on a destroyed window would only produce errors.
    if (parts.Empty() || !w.alive || !w.xsurf) return;
    cairo_surface_t* image = w.form->Surface();
    const TRect whole{0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    cairo_t* cr = cairo_create(w.xsurf);
    // SOURCE replaces the window's pixels instead of blending, which is correct because the image
    // is opaque.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    for (const TRect& part : parts) {
      // Parts are clipped to the image first; a part entirely outside it is dropped.
      const TRect r = part.Intersect(whole);
      if (r.IsEmpty()) continue;
      cairo_surface_t* source =
          cairo_surface_create_for_rectangle(image, r.Left, r.Top, r.Width(), r.Height());
      cairo_set_source_surface(cr, source, r.Left, r.Top);
      cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
      cairo_fill(cr);
      cairo_surface_destroy(source);
    }
    cairo_destroy(cr);
    // Pushes cairo's queued drawing onto the connection; Pump's final flush sends it.
    cairo_surface_flush(w.xsurf);
  }

  void Handle(xcb_generic_event_t* ev) {
    switch (XcbEventKind(ev)) {
      // Kind 0 is an X error reply.
      case 0:
        break;  // an error: a request on a window that is gone, nothing to do
      case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        if (Win* w = Find(e->window)) DialogMapped(*w);
        break;
      }
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
        if (Win* w = Find(e->window)) {
          // The exposed part, and whatever was painted and not yet shown.
          w->form->PaintPending();
          TDamage parts = w->form->TakePainted();
          // Exposure is given as position and size, so the rectangle is built with Bounds.
          parts.Add(Bounds(e->x, e->y, e->width, e->height));
          Blit(*w, parts);
        }
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        Win* w = Find(e->event);
        if (!w) break;
        // Remembered so that focus and selection requests can carry the time of the last user
        // input.
        m_lastTime = e->time;
        bool press = XcbEventKind(ev) == XCB_BUTTON_PRESS;
        TShiftState mods = ModsOf(e->state);
        // Buttons 4 and 5 are the wheel: 4 gives +120 and 5 gives -120, on press only, so each
        // notch counts once and its release is dropped.
        if (e->detail == 4 || e->detail == 5) {
          if (press) w->form->InputWheel(e->detail == 4 ? 120 : -120, e->event_x, e->event_y, mods);
          break;
        }
        TMouseButton b = e->detail == 1   ? TMouseButton::mbLeft
                         : e->detail == 3 ? TMouseButton::mbRight
                         : e->detail == 2 ? TMouseButton::mbMiddle
                                          : TMouseButton::mbLeft;
        // Buttons above 3 (besides the wheel) are dropped here, so the mbLeft fallback above is
        // never delivered.
        if (e->detail > 3) break;
        if (press)
          w->form->InputMouseDown(b, e->event_x, e->event_y, mods, e->time);
        else
          w->form->InputMouseUp(b, e->event_x, e->event_y, mods);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        if (Win* w = Find(e->event)) {
          m_lastTime = e->time;
          w->form->InputMouseMove(e->event_x, e->event_y, ModsOf(e->state));
        }
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
        Win* w = Find(e->event);
        if (!w) break;
        m_lastTime = e->time;
        bool shift = e->state & XCB_MOD_MASK_SHIFT;
        // Column 1 holds the shifted keysym; when a key has none, column 0 is used, so Shift+F1
        // still gives F1.
        xcb_keysym_t ks = xcb_key_symbols_get_keysym(m_syms, e->detail, shift ? 1 : 0);
        if (!ks) ks = xcb_key_symbols_get_keysym(m_syms, e->detail, 0);
        std::uint16_t key;
        char32_t ch;
        TranslateKeysym(ks, key, ch);
        if (!key && !ch) break;
        TShiftState mods = ModsOf(e->state);
        if (XcbEventKind(ev) == XCB_KEY_PRESS) {
          w->form->InputKeyDown(key, KeyCharacter(key, ch, mods), mods);
        } else {
          w->form->InputKeyUp(key, mods);
          // Enter and Escape end the typing: the host gets its keyboard back.
          if (w->editor && (key == vk::Return || key == vk::Escape)) GiveFocusBack();
        }
        break;
      }
      case XCB_FOCUS_OUT: {
        auto* e = reinterpret_cast<xcb_focus_out_event_t*>(ev);
        Win* w = Find(e->event);
        // Only a real loss counts: the focus moving into a child (Inferior) or the pseudo events
        // of the window under the pointer (Pointer, PointerRoot, None: the focus was taken from
        // "pointer root" by us) leave it with us.
        const bool lost = e->detail == XCB_NOTIFY_DETAIL_ANCESTOR || e->detail == XCB_NOTIFY_DETAIL_VIRTUAL ||
                          e->detail == XCB_NOTIFY_DETAIL_NONLINEAR ||
                          e->detail == XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL;
        // Grab and ungrab focus changes (other modes) are ignored.
        if (w && e->mode == XCB_NOTIFY_MODE_NORMAL && lost) {
          if (m_focusWin == w) m_focusWin = nullptr;
          w->form->InputFocusLost();
        }
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
        Win* w = Find(e->window);
        // Tracks where the host put the editor; reparenting to the root counts as standalone (0).
        if (w && w->editor) m_parent = e->parent == m_screen->root ? 0 : e->parent;
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        Win* w = Find(e->window);
        // Keeps a dialog's cached origin current when the window manager or the user moves it.
        if (w && !w->editor) w->origin = {e->x, e->y};
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        // The host destroyed its window (and ours with it) before closing the editor.
        auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
        if (Win* w = Find(e->window)) {
          // The Win is kept but marked dead, so later calls skip X requests on it until it is
          // destroyed.
          w->alive = false;
          if (m_focusWin == w) m_focusWin = nullptr;
        }
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        Win* w = Find(e->window);
        // The window manager's close button cancels the dialog, as Escape would; the editor
        // ignores the message.
        if (w && !w->editor && e->type == m_wmProtocols && e->data.data32[0] == m_wmDelete)
          w->form->SetModalResult(mrCancel);
        break;
      }
      case XCB_SELECTION_REQUEST:
        ServeSelection(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR:
        // Another client took the clipboard, so requests are no longer served and ReadClipboard
        // asks the new owner.
        m_ownsClipboard = false;
        break;
      default:
        break;
    }
  }

  // Makes a synchronous round trip: the reply is null when the server no longer has the window.
  bool WindowAlive(xcb_window_t id) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, id), nullptr);
    bool ok = r != nullptr;
    std::free(r);
    return ok;
  }

 private:
  xcb_connection_t* m_conn = nullptr;
  xcb_screen_t* m_screen = nullptr;
  xcb_visualtype_t* m_visual = nullptr;
  xcb_key_symbols_t* m_syms = nullptr;
  cairo_device_t* m_device = nullptr;
  xcb_atom_t m_wmProtocols = 0, m_wmDelete = 0, m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_netWmName = 0,
             m_motifHints = 0, m_workArea = 0, m_windowType = 0, m_windowTypeDialog = 0, m_selProp = 0;
  // Owns every Win; the order of creation decides which editor EditorWin finds first.
  std::vector<std::unique_ptr<Win>> m_wins;
  // Owns the events it holds; each is freed by Pump after handling, or by DropHeld.
  std::deque<xcb_generic_event_t*> m_held;
  xcb_window_t m_parent = 0;
  // Starts at CurrentTime, so requests made before any user input use the server's current time.
  xcb_timestamp_t m_lastTime = XCB_CURRENT_TIME;
  // The editor window that took the keyboard through KeyboardWanted; non-owning, and cleared on
  // loss, destruction or give-back.
  Win* m_focusWin = nullptr;
  bool m_ownsClipboard = false;
  xcb_atom_t m_wmState = 0;
  // Dialogs that took the keyboard, and the window that had it before.
  std::vector<std::pair<xcb_window_t, xcb_window_t>> m_focusReturn;

 public:
  // Frees the deferred events without handling them.
  void DropHeld() {
    for (auto* e : m_held) std::free(e);
    m_held.clear();
  }
  // Queries each window once, so that Shutdown does not send requests for windows the host already
  // destroyed without any DestroyNotify being handled.
  void CheckAlive() {
    for (auto& w : m_wins)
      if (w->alive && !WindowAlive(w->id)) w->alive = false;
  }
};

// ---------------------------------------------------------------- the editor

X11Editor::X11Editor(TForm& form) : m_form(form) {}

X11Editor::~X11Editor() { Close(); }

// Any earlier display is closed first, so a second open starts clean. If connecting or opening
// fails, d is destroyed here (its destructor shuts it down) and false is returned with no display
// kept.
bool X11Editor::Open(std::uintptr_t parent) {
  EditorScope scope(&m_form);
  Close();
  auto d = std::make_unique<X11Display>();
  if (!d->Connect()) return false;
  if (!d->OpenEditor(m_form, static_cast<xcb_window_t>(parent))) return false;
  m_display = std::move(d);
  m_form.SetVisible(true);
  // Paints the whole form and pumps once, so the first frame is on screen before Open returns.
  m_form.PaintAll();
  Idle();
  return true;
}

void X11Editor::Close() {
  if (!m_display) return;
  EditorScope scope(&m_form);
  // The parent may have been destroyed before this close: find out before touching our window.
  m_display->CheckAlive();
  // Frees events deferred for windows that are about to go, so no stale event is handled later.
  m_display->DropHeld();
  m_display->Shutdown();
  m_display.reset();
  m_form.SetVisible(false);
}

void X11Editor::Idle() {
  EditorScope scope(&m_form);
  if (m_display) m_display->Pump();
}

// Keys that the host delivers rather than the X server. A key that TranslateVstKey cannot map
// returns false at once; otherwise the form's result is returned, after a pump so that the effect
// is painted at once.
static bool RouteKey(TForm& form, X11Display* d, const VstKey& key, bool down) {
  std::uint16_t vkey;
  char32_t ch;
  TShiftState mods;
  if (!TranslateVstKey(key, vkey, ch, mods)) return false;
  EditorScope scope(&form);
  bool r = down ? form.InputKeyDown(vkey, ch, mods) : form.InputKeyUp(vkey, mods);
  if (d) d->Pump();
  return r;
}

bool X11Editor::KeyDown(const VstKey& key) { return RouteKey(m_form, m_display.get(), key, true); }
bool X11Editor::KeyUp(const VstKey& key) { return RouteKey(m_form, m_display.get(), key, false); }

// 0 when no display is open or the form has no window.
std::uint32_t X11Editor::WindowId() const {
  if (!m_display) return 0;
  auto* w = static_cast<X11Display::Win*>(m_form.Window());
  return w ? w->id : 0;
}

}  // namespace ui
