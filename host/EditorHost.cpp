// The editor command (see EditorHost.h).
#include "host/EditorHost.h"
#include "host/CommandLine.h"
#include "host/Params.h"

#include <cairo.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/rtl/NumberText.h"
#include "platform/ui/XcbEvent.h"

namespace grumlet::host {

using namespace grumlet::vst;

namespace {

// Modifier bits of forwarded keys: shift, alternate, control (the Ctrl key on Linux and Windows).
constexpr int32_t ModShift = 1, ModAlt = 2, ModControl = 8;

// Virtual keys of the VST 2.x key interface, in its numbering.
enum VstVirtualKey : int32_t {
  // Each later name takes the next value, so a name's value depends on its position: inserting or
  // reordering a name shifts every name after it.
  VkBack = 1,
  VkTab,
  VkClear,
  VkReturn,
  VkPause,
  VkEscape,
  VkSpace,
  VkNext,
  VkEnd,
  VkHome,
  VkLeft,
  VkUp,
  VkRight,
  VkDown,
  VkPageUp,
  VkPageDown,
  VkSelect,
  VkPrint,
  VkEnter,
  VkSnapshot,
  VkInsert,
  VkDelete,
  VkHelp,
  // The ten keypad digits take VkNumpad0 through VkNumpad0 + 9, and KeyForKeysym reaches them by
  // offset, which is why VkMultiply starts ten further on.
  VkNumpad0,
  VkMultiply = VkNumpad0 + 10,
  VkAdd,
  VkSeparator,
  VkSubtract,
  VkDecimal,
  VkDivide,
  // The twelve function keys take VkF1 through VkF1 + 11, also filled by offset in KeyForKeysym,
  // so VkNumLock follows twelve places later.
  VkF1,
  VkNumLock = VkF1 + 12,
  VkScroll,
  VkShift,
  VkControl,
  VkAlt,
  VkEquals
};

// One keysym with the virtual key it is forwarded as; several keysyms may share one virtual key.
struct NamedKey {
  uint32_t keysym;
  int32_t virt;
};
// KeyForKeysym searches this front to back and the first match wins. Keysyms not listed fall
// through to the range and character checks there.
constexpr NamedKey NamedKeys[] = {
    {0xff08, VkBack},      {0xff09, VkTab},      {0xfe20, VkTab},      {0xff0b, VkClear},
    {0xff0d, VkReturn},    {0xff13, VkPause},    {0xff1b, VkEscape},   {0x0020, VkSpace},
    {0xff57, VkEnd},       {0xff50, VkHome},     {0xff51, VkLeft},     {0xff52, VkUp},
    {0xff53, VkRight},     {0xff54, VkDown},     {0xff55, VkPageUp},   {0xff56, VkPageDown},
    {0xff60, VkSelect},    {0xff61, VkPrint},    {0xff8d, VkEnter},    {0xff63, VkInsert},
    {0xffff, VkDelete},    {0xff6a, VkHelp},     {0xffaa, VkMultiply}, {0xffab, VkAdd},
    {0xffac, VkSeparator}, {0xffad, VkSubtract}, {0xffae, VkDecimal},  {0xffaf, VkDivide},
    {0xff7f, VkNumLock},   {0xff14, VkScroll},   {0xffe1, VkShift},    {0xffe2, VkShift},
    {0xffe3, VkControl},   {0xffe4, VkControl},  {0xffe9, VkAlt},      {0xffea, VkAlt},
    {0xff95, VkHome},      {0xff96, VkLeft},     {0xff97, VkUp},       {0xff98, VkRight},
    {0xff99, VkDown},      {0xff9a, VkPageUp},   {0xff9b, VkPageDown}, {0xff9c, VkEnd},
    {0xff9e, VkInsert},    {0xff9f, VkDelete},
};

// An inclusive range test that Step uses to decide whether Num Lock swaps the keysym column. It
// also covers the keysyms of the keypad digit range in KeyForKeysym.
bool IsKeypad(uint32_t keysym) { return keysym >= 0xff80 && keysym <= 0xffbd; }

}  // namespace

// Modifiers are set before the lookup, so a key answered false still has its modifier bits; Step
// drops such keys. The lookup tries, in order: the named table, the keypad digits, the function
// keys, the Latin-1 characters, then the keysyms that carry a code point.
bool KeyForKeysym(uint32_t keysym, uint16_t xState, ForwardedKey& key) {
  // Reset first, so a reused ForwardedKey keeps no character or virtual key from an earlier key.
  key = {};
  if (xState & XCB_MOD_MASK_SHIFT) key.modifiers |= ModShift;
  // The X modifier masks combine: Shift with Control held gives 1 | 8 = 9.
  if (xState & XCB_MOD_MASK_1) key.modifiers |= ModAlt;
  if (xState & XCB_MOD_MASK_CONTROL) key.modifiers |= ModControl;
  for (const NamedKey& n : NamedKeys)
    if (n.keysym == keysym) {
      key.virt = n.virt;
      // Space is the one named key that also carries a character, so a plug-in gets both VkSpace
      // and ' '.
      if (keysym == 0x20) key.character = ' ';
      return true;
    }
  if (keysym >= 0xffb0 && keysym <= 0xffb9) {
    // Keypad digits map by offset: a keysym 3 above 0xffb0 gives VkNumpad0 + 3.
    key.virt = VkNumpad0 + static_cast<int32_t>(keysym - 0xffb0);
    return true;
  }
  if (keysym >= 0xffbe && keysym <= 0xffc9) {  // F1..F12
    // Example: 0xffbe + 4 gives VkF1 + 4, the fifth function key.
    key.virt = VkF1 + static_cast<int32_t>(keysym - 0xffbe);
    return true;
  }
  // Characters: Latin-1 keysyms are their code points, the others carry theirs in the low bits.
  if ((keysym >= 0x21 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    // These are forwarded as their own code with no virtual key. The keysym 0x20 never reaches
    // here, as the table has already answered it.
    key.character = static_cast<int32_t>(keysym);
    return true;
  }
  // Keysyms with 0x01 in the top byte hold a code point in the low 24 bits, and values above
  // 0x10ffff are refused. Example: 0x010020ac gives character 0x20ac.
  if ((keysym & 0xff000000u) == 0x01000000u && (keysym & 0x00ffffffu) <= 0x10ffff) {
    key.character = static_cast<int32_t>(keysym & 0x00ffffffu);
    return true;
  }
  // Any other keysym, with neither an entry nor a character, is not forwarded.
  return false;
}

// Holds the X connection and the screen data read once in Open. As a member, it is destroyed after
// the body of ~EditorSession has run, so the connection closes only after the window has been
// destroyed.
struct EditorSession::X {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  // The root visual's description, found in Open. It stays null when no allowed depth lists it,
  // and Grab then refuses.
  xcb_visualtype_t* visual = nullptr;
  xcb_key_symbols_t* syms = nullptr;
  xcb_atom_t wmProtocols = 0, wmDelete = 0;
  // Taken from the pixmap format of the root depth. It stays 0 when no format matches, which Grab
  // also refuses.
  int bitsPerPixel = 0;

  // The key symbol table was made on this connection, so it is freed before the disconnect.
  ~X() {
    if (syms) xcb_key_symbols_free(syms);
    if (conn) xcb_disconnect(conn);
  }

  // A blocking round trip that gives XCB_ATOM_NONE when the reply fails. The 0 argument means the
  // atom is created if it does not exist yet.
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  // Reads a rectangle of a window as 0xRRGGBB pixels, row by row.
  bool Grab(xcb_window_t w, int x, int y, int width, int height, std::vector<uint32_t>& out,
            std::string& error) {
    // Only true-colour images sent least significant byte first, at 16, 24 or 32 bits per pixel,
    // are decoded. The loop below builds each pixel from its low byte up and splits the channels
    // by the visual's masks.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        xcb_get_setup(conn)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        (bitsPerPixel != 32 && bitsPerPixel != 24 && bitsPerPixel != 16)) {
      error = "screenshots need a true-colour screen";
      return false;
    }
    xcb_generic_error_t* e = nullptr;
    // The plane mask ~0u asks for every plane. A rectangle the server cannot read fails with an
    // error, which is freed unused.
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        conn,
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        &e);
    if (!r) {
      std::free(e);
      error = "the window's contents could not be read (is it on the screen?)";
      return false;
    }
    const uint8_t* data = xcb_get_image_data(r);
    // At 24 bits this gives 3 bytes per pixel, even though each row is rounded up to the pad.
    const int bytes = bitsPerPixel / 8;
    // Scan lines are padded to the server's scanline pad (32 bits on every server we meet).
    const int pad = xcb_get_setup(conn)->bitmap_format_scanline_pad;
    // Example: width 401 at 24 bits with a pad of 32 gives (9624 + 31) / 32 = 301 units, times 32
    // / 8 = 1204 bytes per row.
    const int stride = ((width * bitsPerPixel + pad - 1) / pad) * pad / 8;
    // Checked before the loop reads stride * height bytes; the int64_t keeps the product from
    // overflowing int.
    if (static_cast<int64_t>(stride) * height > xcb_get_image_data_length(r)) {
      std::free(r);
      error = "the server sent a short image";
      return false;
    }
    // Scales a channel to 0..255 by its mask. A mask of 0xf800 gives shift 11 and max 31, so a raw
    // 31 becomes 255 and 16 becomes 131. A zero mask returns early because __builtin_ctz of 0 is
    // undefined.
    auto channel = [](uint32_t px, uint32_t mask) -> uint32_t {
      if (mask == 0) return 0;
      int shift = __builtin_ctz(mask);
      uint32_t max = mask >> shift;
      return ((px & mask) >> shift) * 255u / max;
    };
    out.assign(static_cast<size_t>(width) * height, 0);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        const uint8_t* p = data + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * bytes;
        uint32_t px = 0;
        // The bytes are put together least significant first, matching the byte order checked
        // above.
        for (int b = 0; b < bytes; ++b) px |= static_cast<uint32_t>(p[b]) << (8 * b);
        out[static_cast<size_t>(row) * width + col] = channel(px, visual->red_mask) << 16 |
                                                      channel(px, visual->green_mask) << 8 |
                                                      channel(px, visual->blue_mask);
      }
    std::free(r);
    return true;
  }
};

// Order matters: connect, read the screen data, size and create the window, set its properties,
// map it and wait for the server, open the editor, then read its size again. An early return drops
// the session, and its destructor destroys any window made; EditClose is sent only once EditOpen
// has succeeded.
std::unique_ptr<EditorSession> EditorSession::Open(PluginInstance& plugin, int x, int y, std::string& error) {
  // Checked before any X connection is made.
  if (!(plugin.Effect()->flags & EffectFlags::HasEditor)) {
    error = "the plug-in has no editor";
    return nullptr;
  }
  std::unique_ptr<EditorSession> s(new EditorSession());
  s->m_plugin = &plugin;
  s->m_x = std::make_unique<X>();
  X& xs = *s->m_x;
  // A server that just lost its last client resets and refuses connections for a moment (Xvfb
  // without -noreset): try a few times before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The waits grow to 20, 40, 60 and 80 ms before the second to fifth tries.
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    xs.conn = xcb_connect(nullptr, nullptr);
    // xcb_connect hands back a connection object even when it fails, so the error must be checked
    // and that object disconnected.
    if (xs.conn && !xcb_connection_has_error(xs.conn)) break;
    if (xs.conn) xcb_disconnect(xs.conn);
    xs.conn = nullptr;
    const char* display = std::getenv("DISPLAY");
    // With DISPLAY unset or empty, no retry is made.
    if (!display || !*display) break;
  }
  if (!xs.conn) {
    error = "no X server (is DISPLAY set?)";
    return nullptr;
  }
  // Only the first screen is used.
  xs.screen = xcb_setup_roots_iterator(xcb_get_setup(xs.conn)).data;
  // The visual is the one whose id matches the root visual, searched across every allowed depth.
  for (auto d = xcb_screen_allowed_depths_iterator(xs.screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == xs.screen->root_visual) xs.visual = v.data;
  for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(xs.conn)); f.rem; xcb_format_next(&f))
    if (f.data->depth == xs.screen->root_depth) xs.bitsPerPixel = f.data->bits_per_pixel;
  xs.syms = xcb_key_symbols_alloc(xs.conn);
  xs.wmProtocols = xs.Atom("WM_PROTOCOLS");
  xs.wmDelete = xs.Atom("WM_DELETE_WINDOW");

  // The rectangle first, as hosts size their window before opening the editor.
  ERect* rect = nullptr;
  // The plug-in sets rect to point at an ERect of its own; it stays null when the plug-in gives
  // none.
  plugin.Dispatch(PluginOpcode::EditGetRect, 0, 0, &rect);
  int w = rect ? rect->right - rect->left : 0;
  int h = rect ? rect->bottom - rect->top : 0;
  // A width or height outside 1..8192 is treated as unknown.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
    // Some plug-ins know their size only once open: start small and follow the answer below.
    w = 400;
    h = 300;
  }
  s->m_width = w;
  s->m_height = h;
  s->m_window = xcb_generate_id(xs.conn);
  // The values follow the order of the mask bits, back pixel first and event mask second.
  // Structure notify brings the destroy notification that Step watches for.
  uint32_t values[] = {xs.screen->black_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(xs.conn, XCB_COPY_FROM_PARENT, s->m_window, xs.screen->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, xs.screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  std::string title = "grumlet-host";
  char name[64] = {};
  // name is zero-filled, so a plug-in that writes nothing or answers 0 leaves the plain title.
  if (plugin.Dispatch(PluginOpcode::GetEffectName, 0, 0, name) && name[0]) title += std::string(": ") + name;
  xcb_change_property(xs.conn, XCB_PROP_MODE_REPLACE, s->m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  // Lists WM_DELETE_WINDOW, so a window manager's close request arrives as the client message that
  // Step turns into m_closed.
  xcb_change_property(xs.conn, XCB_PROP_MODE_REPLACE, s->m_window, xs.wmProtocols, XCB_ATOM_ATOM, 32, 1,
                      &xs.wmDelete);
  // The process id: scripts (and tests sharing a server) find this host's window by it.
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(xs.conn, XCB_PROP_MODE_REPLACE, s->m_window, xs.Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // WM_NORMAL_HINTS is 18 32-bit words: flags, then x, y, width and height, with the rest left at
  // 0.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2;  // the position and size are the user's: a window manager keeps them
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = static_cast<uint32_t>(w);
  hints[4] = static_cast<uint32_t>(h);
  xcb_change_property(xs.conn, XCB_PROP_MODE_REPLACE, s->m_window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(xs.conn, s->m_window);
  xcb_flush(xs.conn);
  // The window must exist on the server before the plug-in (on its own connection) reparents
  // into it: a round trip makes sure our requests were processed.
  std::free(xcb_get_input_focus_reply(xs.conn, xcb_get_input_focus(xs.conn), nullptr));

  // The window id travels in the pointer argument, and an answer of 0 counts as a refusal.
  if (plugin.Dispatch(PluginOpcode::EditOpen, 0, 0,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(s->m_window))) == 0) {
    error = "the plug-in did not open its editor";
    return nullptr;  // the window goes with the session; no close for an editor never opened
  }
  s->m_editorOpen = true;
  // Asked again because the editor may learn its size only once open. The window is resized only
  // when the new size is valid and differs from the one in use.
  rect = nullptr;
  plugin.Dispatch(PluginOpcode::EditGetRect, 0, 0, &rect);
  if (rect && rect->right - rect->left > 0 && rect->bottom - rect->top > 0 &&
      rect->right - rect->left <= 8192 && rect->bottom - rect->top <= 8192 &&
      (rect->right - rect->left != w || rect->bottom - rect->top != h)) {
    s->m_width = rect->right - rect->left;
    s->m_height = rect->bottom - rect->top;
    uint32_t size[] = {static_cast<uint32_t>(s->m_width), static_cast<uint32_t>(s->m_height)};
    xcb_configure_window(xs.conn, s->m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(xs.conn);
  }
  return s;
}

// EditClose comes first, while the window holding the editor still exists. The window is destroyed
// here only if DestroyHostWindow has not done it already.
EditorSession::~EditorSession() {
  if (m_editorOpen) m_plugin->Dispatch(PluginOpcode::EditClose);
  if (m_x && m_x->conn && m_window && !m_windowDestroyed) {
    xcb_destroy_window(m_x->conn, m_window);
    xcb_flush(m_x->conn);
  }
}

// Drains every queued event without blocking, then sends one EditIdle unless the window was
// closed. A broken connection also counts as closed.
bool EditorSession::Step() {
  X& xs = *m_x;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(xs.conn)) {
    switch (ui::XcbEventKind(ev)) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        const bool shift = k->state & XCB_MOD_MASK_SHIFT;
        // Column 0 of the keyboard mapping holds the unshifted keysym.
        xcb_keysym_t ks = xcb_key_symbols_get_keysym(xs.syms, k->detail, 0);
        // Keypad keys give their digits with Num Lock on (and Shift off); other keys their
        // shifted symbol with Shift.
        int col = shift ? 1 : 0;
        // With XCB_MOD_MASK_2 set and a keypad keysym in column 1, Shift inverts the choice, so
        // Shift on the keypad gives column 0.
        if (IsKeypad(xcb_key_symbols_get_keysym(xs.syms, k->detail, 1)) && (k->state & XCB_MOD_MASK_2))
          col = shift ? 0 : 1;
        if (col == 1) {
          xcb_keysym_t shifted = xcb_key_symbols_get_keysym(xs.syms, k->detail, 1);
          // A column-1 keysym of 0 keeps the unshifted one.
          if (shifted) ks = shifted;
        }
        ForwardedKey key;
        // break leaves only the switch, so the event is still freed below.
        if (!KeyForKeysym(ks, k->state, key)) break;
        const bool down = ui::XcbEventKind(ev) == XCB_KEY_PRESS;
        // The character goes in index, the virtual key in value and the modifier bits in opt as a
        // float.
        const intptr_t used =
            m_plugin->Dispatch(down ? PluginOpcode::EditKeyDown : PluginOpcode::EditKeyUp, key.character,
                               key.virt, nullptr, static_cast<float>(key.modifiers));
        // Only presses are counted; releases are forwarded but not tallied.
        if (down) {
          ++m_keysForwarded;
          if (used) ++m_keysUsed;
        }
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
        // Only a WM_PROTOCOLS message that names WM_DELETE_WINDOW closes the session; the window
        // is left for the destructor.
        if (m->type == xs.wmProtocols && m->data.data32[0] == xs.wmDelete) m_closed = true;
        break;
      }
      case XCB_DESTROY_NOTIFY:
        // Seen after DestroyHostWindow or when something else destroys the window.
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == m_window) m_closed = true;
        break;
      default:
        break;
    }
    // Each event from xcb_poll_for_event is the caller's to free.
    std::free(ev);
  }
  if (xcb_connection_has_error(xs.conn)) m_closed = true;
  if (!m_closed) m_plugin->Dispatch(PluginOpcode::EditIdle);
  return !m_closed;
}

// Deadlines advance by fixed ticks from the start, so a slow Step does not shift the schedule.
// After an overrun the next deadline is reset to now instead of catching up in a burst. The time
// check follows Step, so at least one Step runs.
void EditorSession::Run(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto tick = std::chrono::milliseconds(33);  // about 30 idle calls a second, as hosts do
  const auto start = Clock::now();
  auto next = start;
  while (Step()) {
    // A value of 0 or below means no time limit.
    if (seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(seconds)) break;
    next += tick;
    const auto now = Clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

// Sets the flag only after the round trip, so the destructor and ChildWindows skip a window
// already gone. The next Step sees the destroy notification and reports the window closed.
void EditorSession::DestroyHostWindow() {
  if (m_windowDestroyed) return;
  xcb_destroy_window(m_x->conn, m_window);
  // Processed on the server before the plug-in's next call.
  std::free(xcb_get_input_focus_reply(m_x->conn, xcb_get_input_focus(m_x->conn), nullptr));
  m_windowDestroyed = true;
}

int EditorSession::ChildWindows() {
  if (m_windowDestroyed) return -1;
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(m_x->conn, xcb_query_tree(m_x->conn, m_window), nullptr);
  // A failed query also gives -1.
  if (!r) return -1;
  const int n = xcb_query_tree_children_length(r);
  std::free(r);
  return n;
}

void EditorSession::Raise() {
  uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(m_x->conn, m_window, XCB_CONFIG_WINDOW_STACK_MODE, above);
  xcb_flush(m_x->conn);
}

// The file is made here, so a creation failure returns before any grab; the other overload writes
// and commits it.
bool EditorSession::Screenshot(const std::string& path, std::string& error) {
  OutputFile file;
  return file.Create(path, error) && Screenshot(file, error);
}

// Grabs the whole window, copies it into a cairo image and streams the PNG through file,
// committing only after a complete write.
bool EditorSession::Screenshot(OutputFile& file, std::string& error) {
  std::vector<uint32_t> px;
  if (!m_x->Grab(m_window, 0, 0, m_width, m_height, px, error)) return false;
  // RGB24 keeps each pixel as a 32-bit value with the top byte unused, the same 0xRRGGBB layout
  // Grab gives, so rows copy unchanged.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m_width, m_height);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    error = "no memory for the screenshot";
    return false;
  }
  // Flushed before the pixel data is touched directly, and marked dirty after, as cairo needs
  // around direct access.
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // Copied row by row because cairo's stride may be wider than width * 4.
  for (int row = 0; row < m_height; ++row)
    std::memcpy(data + static_cast<size_t>(row) * stride, px.data() + static_cast<size_t>(row) * m_width,
                static_cast<size_t>(m_width) * 4);
  cairo_surface_mark_dirty(img);
  // Through the output file, so a failed write says the system's reason, not cairo's "error while
  // writing to output stream".
  struct Sink {
    OutputFile& file;
    std::string error;
  } sink{file, {}};
  // The lambda captures nothing, so it converts to the plain function pointer cairo takes; the
  // sink comes back as closure.
  const cairo_status_t st = cairo_surface_write_to_png_stream(
      img,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* to = static_cast<Sink*>(closure);
        return to->file.Write(data, length, to->error) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
      },
      &sink);
  cairo_surface_destroy(img);
  // A write error kept by the sink takes precedence over cairo's status.
  if (!sink.error.empty()) {
    error = sink.error;
    return false;
  }
  if (st != CAIRO_STATUS_SUCCESS) {
    error = "cannot write \"" + file.Name() + "\": " + cairo_status_to_string(st);
    return false;
  }
  return file.Commit(error);
}

// Reads one pixel with a 1 x 1 grab. Coordinates outside the window and a failed grab both give
// -1, and the grab's message is dropped.
int64_t EditorSession::Pixel(int x, int y) {
  std::vector<uint32_t> px;
  std::string error;
  if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_x->Grab(m_window, x, y, 1, 1, px, error))
    return -1;
  return px[0];
}

// Order: refuse an output that is the plug-in, load it, make the screenshot file, start the
// plug-in, run the editor, then print the parameters and stop the plug-in. The session lives in
// its own block, so the editor closes before the parameters print and before MainsChanged 0.
int RunEditor(const EditorOptions& o, std::ostream& out, std::ostream& err) {
  // The picture never takes the place of what it shows.
  if (!o.screenshot.empty()) {
    if (const std::string refused = OutputIsAnInput(o.screenshot, {{o.plugin, "plug-in"}});
        !refused.empty()) {
      err << "error: " << refused << "\n";
      return 1;
    }
  }
  std::string error;
  auto plugin = PluginInstance::Load(o.plugin, error);
  if (!plugin) {
    err << "error: " << error << "\n";
    return 1;
  }
  // The screenshot's file is made first: a folder that is missing is told before the window opens.
  OutputFile shot;
  if (!o.screenshot.empty() && !shot.Create(o.screenshot, error)) {
    err << "error: " << error << "\n";
    return 1;
  }
  HostState& st = plugin->State();
  // Open, then the sample rate and block size from the host state, then MainsChanged 1.
  plugin->Dispatch(PluginOpcode::Open);
  plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(st.sampleRate));
  plugin->Dispatch(PluginOpcode::SetBlockSize, 0, st.blockSize);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  int status = 0;
  {
    // The window is placed at (0, 0).
    auto session = EditorSession::Open(*plugin, 0, 0, error);
    if (!session) {
      err << "error: " << error << "\n";
      status = 1;
    } else {
      session->Run(o.seconds);
      if (!o.screenshot.empty()) {
        // On top, so nothing covers what is read back; what the plug-in paints in answer (on its
        // own connection) needs a few idle calls and a moment to reach the server.
        session->Raise();
        // Stops early if the window closes; the screenshot is still tried after that.
        for (int i = 0; i < 3 && session->Step(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!session->Screenshot(shot, error)) {
          err << "error: " << error << "\n";
          status = 1;
        }
      }
      // Printed even when the screenshot failed, in which case status stays 1.
      out << "editor " << session->Width() << " x " << session->Height() << ", " << session->KeysForwarded()
          << " keys forwarded (" << session->KeysUsed() << " used), " << st.automateCalls
          << " automation calls\n";
    }
  }
  if (o.printParams) PrintParams(*plugin, out);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  plugin->Close();
  return status;
}

int EditorCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static const CommandHelp help{
      "editor",
      "usage: grumlet-host editor PLUGIN.so [--seconds=N] [--screenshot=OUT.png] [--print-params]\n"
      "Opens a plug-in's editor in a window of its own.\n"
      "  --seconds=N        close the editor after N seconds (default: when the window is closed)\n"
      "  --screenshot=FILE  write the window as a PNG file before closing the editor (a file that\n"
      "                     cannot be made is told before the window opens)\n"
      "  --print-params     print every parameter (index, name, value, display) after the close\n"
      "  -h, --help         this text\n"};
  CommandLine line;
  // Help and command-line mistakes are answered inside ReadCommandLine; a status of 0 or more
  // returns at once, and -1 goes on. Exactly one operand, PLUGIN.so, is required.
  if (const int status = ReadCommandLine(
          argc, argv, {{"seconds", 0, true}, {"screenshot", 0, true}, {"print-params", 0, false}}, help,
          {"PLUGIN.so"}, 1, line, out, err);
      status >= 0)
    return status;
  EditorOptions o;
  o.plugin = line.operands[0];
  // Options come in the order given, so an option given twice takes its last value.
  for (const auto& [name, value] : line.options) {
    if (name == "seconds") {
      double v;
      // !(v > 0) also refuses NaN; the upper limit is 24 * 3600 = 86400 seconds.
      if (!rtl::TryParseFloat(value, v) || !(v > 0) || v > 24 * 3600.0) {
        err << "error: --seconds wants a number above 0 and at most 86400\n";
        return 2;
      }
      o.seconds = v;
    } else if (name == "print-params") {
      o.printParams = true;
    } else if (name == "screenshot") {
      o.screenshot = value;
    }
  }
  return RunEditor(o, out, err);
}

}  // namespace grumlet::host
