// X11 back end under a real server (Xvfb in CI): embedding into a host window, event pumping,
// a click injected through X, keys forwarded by the host, the painted window, repeated opens, a
// parent destroyed before close. Skipped where no X server is reachable.
#include <gtest/gtest.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/VstEditor.h"
#include "platform/ui/X11.h"
#include "platform/ui/XcbEvent.h"

namespace ui {
namespace {

// Holds one connection for the whole test program, so that the server never sees its last
// client leave between tests (Xvfb resets then and refuses connections for a moment).
struct KeepServer {
  xcb_connection_t* c = nullptr;
  KeepServer() {
    if (X11Available()) c = xcb_connect(nullptr, nullptr);
  }
  ~KeepServer() {
    if (c) xcb_disconnect(c);
  }
};
KeepServer& Keep() {
  static KeepServer k;
  return k;
}

// Plays the host: its own connection and the window it hands to effEditOpen.
struct Host {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t parent = xcb_generate_id(c);
  Host() {
    std::uint32_t v[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 20, 20, 700, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, v);
    xcb_map_window(c, parent);
    xcb_flush(c);
  }
  ~Host() { xcb_disconnect(c); }
  std::vector<xcb_window_t> Children() {
    std::vector<xcb_window_t> out;
    if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr)) {
      auto* k = xcb_query_tree_children(r);
      out.assign(k, k + xcb_query_tree_children_length(r));
      std::free(r);
    }
    return out;
  }
  void Button(xcb_window_t w, bool press, int x, int y) {
    xcb_button_press_event_t e{};
    e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    e.detail = 1;
    e.time = 1000 + (press ? 0 : 5);
    e.root = screen->root;
    e.event = w;
    e.event_x = static_cast<std::int16_t>(x);
    e.event_y = static_cast<std::int16_t>(y);
    e.same_screen = 1;
    xcb_send_event(c, 0, w, press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
  }
  // A child of the root window with this place and size (a dialog of ours), or 0.
  xcb_window_t WindowAt(int x, int y, int width, int height) {
    xcb_window_t found = 0;
    if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
      auto* k = xcb_query_tree_children(r);
      for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
        if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, k[i]), nullptr)) {
          if (g->x == x && g->y == y && g->width == width && g->height == height) found = k[i];
          std::free(g);
        }
      std::free(r);
    }
    return found;
  }
  // The host hears of what happens to a window's children (SubstructureNotify on it).
  void WatchChildren(xcb_window_t w) {
    std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, mask);
    // A round trip: the server has taken the mask before anything else happens.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The colour of a window pixel as the server holds it, $00BBGGRR.
  TColor Pixel(xcb_window_t w, int x, int y) {
    auto* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
    if (!r) return 0xFFFFFFFF;
    std::uint32_t px = *reinterpret_cast<std::uint32_t*>(xcb_get_image_data(r));
    std::free(r);
    return RGB((px >> 16) & 255, (px >> 8) & 255, px & 255);
  }
};

// The window's pixels as the server holds them against the form's own image: the count of
// pixels that differ (-1 when the window cannot be read).
int DifferingPixels(xcb_connection_t* c, xcb_window_t w, TForm& form) {
  cairo_surface_t* img = form.Surface();
  const int width = cairo_image_surface_get_width(img), height = cairo_image_surface_get_height(img);
  auto* r = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0u),
      nullptr);
  if (!r) return -1;
  int differ = -1;
  if (r->depth == 24 && xcb_get_image_data_length(r) >= width * height * 4) {
    differ = 0;
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r));
    const unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x)
        if ((px[y * width + x] ^ row[x]) & 0xFFFFFF) ++differ;
    }
  }
  std::free(r);
  return differ;
}

void PumpUntil(X11Editor& ed, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    ed.Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Pumps the editor until the host's connection receives an event that match accepts.
bool AwaitEvent(X11Editor& ed, Host& host, const std::function<bool(xcb_generic_event_t*)>& match) {
  bool seen = false;
  PumpUntil(ed, [&] {
    while (!seen)
      if (xcb_generic_event_t* ev = xcb_poll_for_event(host.c)) {
        seen = match(ev);
        std::free(ev);
      } else {
        break;
      }
    return seen;
  });
  return seen;
}

void PumpFor(X11Editor& ed, int ms) {
  for (int i = 0; i < ms / 5; ++i) {
    ed.Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct X11TestsWindow : ::testing::Test {
  TForm form{nullptr};
  TPaintBox* box = new TPaintBox(&form);
  TEdit* edit = new TEdit(&form);
  int clicks = 0;
  void SetUp() override {
    if (!X11Available()) GTEST_SKIP() << "no X server (DISPLAY)";
    Keep();
    form.SetClientSize(624, 557);
    form.SetColor(0x202020);
    box->SetParent(&form);
    box->SetBounds(10, 10, 40, 20);
    box->OnPaint = [](TControl* c) {
      c->Canvas.Brush.Color = clRed;
      c->Canvas.FillRect(c->ClientRect());
    };
    box->OnClick = [this](TControl*) { ++clicks; };
    edit->SetParent(&form);
    edit->SetBounds(10, 50, 100, 21);
  }
};

TEST_F(X11TestsWindow, OpensIntoTheHostWindowPaintsAndTakesInput) {
  Host host;
  X11Editor ed(form);
  ASSERT_TRUE(ed.Open(host.parent));
  std::uint32_t id = ed.WindowId();
  ASSERT_NE(id, 0u);
  PumpUntil(ed, [&] {
    auto k = host.Children();
    return std::find(k.begin(), k.end(), id) != k.end() && host.Pixel(id, 20, 15) == clRed;
  });
  auto kids = host.Children();
  EXPECT_NE(std::find(kids.begin(), kids.end(), id), kids.end()) << "reparented into the host window";
  EXPECT_EQ(host.Pixel(id, 20, 15), clRed);
  EXPECT_EQ(host.Pixel(id, 300, 300), 0x202020u);

  host.Button(id, true, 20, 15);
  host.Button(id, false, 20, 15);
  PumpUntil(ed, [&] { return clicks == 1; });
  EXPECT_EQ(clicks, 1);

  edit->SetFocus();
  EXPECT_TRUE(ed.KeyDown({'4', 0, 0}));
  EXPECT_TRUE(ed.KeyUp({'4', 0, 0}));
  EXPECT_TRUE(ed.KeyDown({'2', 0, 0}));
  EXPECT_EQ(edit->Text(), "42");

  // Screen services of a real server.
  EXPECT_GT(Screen::Height(box), 0);
  EXPECT_FALSE(Screen::WorkArea(box).IsEmpty());
  if (Screen::WarpPointer(box, {100, 120})) {
    EXPECT_EQ(Screen::PointerPos(box), (TPoint{100, 120}));
  }
  EXPECT_EQ(box->ClientToScreen({0, 0}), (TPoint{20 + 10, 20 + 10}));

  ed.Close();
  EXPECT_FALSE(ed.IsOpen());
  EXPECT_EQ(form.ControlCount(), 2);  // closing keeps the widget tree
}

TEST_F(X11TestsWindow, SecondOpenNullParentAndParentDestroyedFirst) {
  X11Editor ed(form);
  {
    Host host;
    ASSERT_TRUE(ed.Open(host.parent));
    std::uint32_t first = ed.WindowId();
    ASSERT_TRUE(ed.Open(host.parent));  // a second open replaces the first
    EXPECT_NE(ed.WindowId(), 0u);
    PumpUntil(ed, [&] { return host.Children().size() == 1; });
    EXPECT_EQ(host.Children().size(), 1u);
    (void)first;
    // The host destroys its window before closing the editor.
    xcb_destroy_window(host.c, host.parent);
    xcb_flush(host.c);
    for (int i = 0; i < 5; ++i) ed.Idle();
    ed.Close();
  }
  ASSERT_TRUE(ed.Open(0));  // no parent: a window of its own
  PumpFor(ed, 200);
  ed.Close();
  ed.Close();  // closing twice is harmless
}

TEST_F(X11TestsWindow, DialogWindowBlocksTheEditorAndCancelsOnClose) {
  Host host;
  X11Editor ed(form);
  ASSERT_TRUE(ed.Open(host.parent));
  int result = -1;
  Dialogs::Ask(box, "Replace?", false, [&](bool y) { result = y ? 1 : 0; });
  EXPECT_TRUE(form.InputBlocked());
  host.Button(ed.WindowId(), true, 20, 15);
  host.Button(ed.WindowId(), false, 20, 15);
  PumpFor(ed, 200);
  EXPECT_EQ(clicks, 0);
  // Closing the editor with the question up answers it as cancelled.
  ed.Close();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(form.InputBlocked());
}

// A dialog closes over the editor while its result changes the form outside the dialog's
// rectangle (a patch loaded through the file dialog): the window shows the whole new picture,
// not only what the dialog uncovered.
TEST_F(X11TestsWindow, ClosingADialogShowsWhatItsResultPainted) {
  Host host;
  X11Editor ed(form);
  ASSERT_TRUE(ed.Open(host.parent));
  const xcb_window_t id = ed.WindowId();
  PumpUntil(ed, [&] { return DifferingPixels(host.c, id, form) == 0; });
  ASSERT_EQ(DifferingPixels(host.c, id, form), 0);
  // Over the editor's middle, away from the red box.
  auto frame = std::make_unique<TForm>(nullptr);
  frame->SetBounds(200, 200, 205, 165);
  frame->SetColor(clBlue);
  // A click anywhere on it closes it, as the dialog's own button does.
  auto* closer = new TPaintBox(frame.get());
  closer->SetParent(frame.get());
  closer->SetBounds(0, 0, 205, 165);
  closer->OnPaint = [](TControl* c) {
    c->Canvas.Brush.Color = clBlue;
    c->Canvas.FillRect(c->ClientRect());
  };
  TForm* raw = frame.get();
  closer->OnClick = [raw](TControl*) { raw->SetModalResult(mrOk); };
  bool done = false;
  Dialogs::ShowModal(box, std::move(frame), [&](TForm&, int) {
    box->OnPaint = [](TControl* c) {
      c->Canvas.Brush.Color = clGreen;
      c->Canvas.FillRect(c->ClientRect());
    };
    box->Invalidate();
    form.SetColor(0x404040);
    // A round trip, as the result's work makes one: the server's answer to the dialog's going
    // (the uncovered part of the editor) is then waiting in the same pump.
    (void)Screen::PointerPos(box);
    done = true;
  });
  PumpUntil(ed, [&] { return host.Pixel(host.screen->root, 300, 300) == clBlue; });
  ASSERT_EQ(host.Pixel(host.screen->root, 300, 300), clBlue) << "the dialog is not over the editor";
  const xcb_window_t dialog = host.WindowAt(200, 200, 205, 165);
  ASSERT_NE(dialog, 0u);
  host.Button(dialog, true, 50, 50);
  host.Button(dialog, false, 50, 50);
  PumpUntil(ed, [&] { return done && DifferingPixels(host.c, id, form) == 0; });
  EXPECT_TRUE(done);
  EXPECT_EQ(host.Pixel(id, 20, 15), clGreen);
  EXPECT_EQ(DifferingPixels(host.c, id, form), 0) << "pixels the window does not show from the form's image";
  ed.Close();
}

// A borderless window of ours moves where it is asked to (a calculator dragged by its body).
TEST_F(X11TestsWindow, DialogWindowMoves) {
  Host host;
  X11Editor ed(form);
  ASSERT_TRUE(ed.Open(host.parent));
  // The window is found and followed through the server's own events, whatever the load.
  host.WatchChildren(host.screen->root);
  auto frame = std::make_unique<TForm>(nullptr);
  frame->SetBounds(300, 200, 205, 265);
  TForm* raw = frame.get();
  int result = -1;
  Dialogs::ShowModal(box, std::move(frame), [&](TForm&, int r) { result = r; });
  ASSERT_NE(raw->GetDisplay(), nullptr);
  xcb_window_t w = 0;
  ASSERT_TRUE(AwaitEvent(ed, host, [&](xcb_generic_event_t* ev) {
    if (XcbEventKind(ev) != XCB_CREATE_NOTIFY) return false;
    auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
    if (e->x != 300 || e->y != 200 || e->width != 205 || e->height != 265) return false;
    w = e->window;
    return true;
  })) << "no window made for the frame";
  raw->GetDisplay()->MoveForm(*raw, {340, 230});
  EXPECT_EQ((TPoint{raw->Left(), raw->Top()}), (TPoint{340, 230}));
  EXPECT_EQ(raw->ClientToScreen({0, 0}), (TPoint{340, 230}));
  EXPECT_TRUE(AwaitEvent(ed, host, [&](xcb_generic_event_t* ev) {
    if (XcbEventKind(ev) != XCB_CONFIGURE_NOTIFY) return false;
    auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
    return e->window == w && e->x == 340 && e->y == 230;
  })) << "the window did not move";
  EXPECT_EQ(host.WindowAt(340, 230, 205, 265), w);
  ed.Close();
  EXPECT_EQ(result, mrCancel);
}

TEST_F(X11TestsWindow, ClipboardServedWhileOpen) {
  Host host;
  X11Editor ed(form);
  ASSERT_TRUE(ed.Open(host.parent));
  Clipboard::SetText("0.33");
  ed.Idle();
  EXPECT_EQ(Clipboard::GetText(), "0.33");  // we own it: answered locally
  ed.Close();
  EXPECT_EQ(Clipboard::GetText(), "0.33");
}

// The adapter behind the kit's editor calls, driven through the dispatcher as a host does.
struct X11TestsVstEditorOverX11 : ::testing::Test {
  grumlet::vst::AudioEffectX effect{nullptr, 0, 0};
  TForm* form = nullptr;
  TEdit* edit = nullptr;
  ui::VstEditor* editor = nullptr;
  void SetUp() override {
    if (!X11Available()) GTEST_SKIP() << "no X server (DISPLAY)";
    Keep();
    auto f = std::make_unique<TForm>(nullptr);
    f->SetClientSize(624, 557);
    edit = new TEdit(f.get());
    edit->SetParent(f.get());
    edit->SetBounds(10, 50, 100, 21);
    form = f.get();
    editor = new ui::VstEditor(&effect, std::move(f));
    effect.setEditor(editor);
  }
  intptr_t Call(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
    return effect.dispatcher(op, index, value, ptr, opt);
  }
  void* Parent(xcb_window_t w) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w)); }
  void Idle(int times = 5) {
    for (int i = 0; i < times; ++i) {
      Call(grumlet::vst::PluginOpcode::EditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(X11TestsVstEditorOverX11, RectOpenKeysAndCloseThroughTheDispatcher) {
  using namespace grumlet::vst;
  EXPECT_TRUE(effect.getAeffect()->flags & EffectFlags::HasEditor);
  ERect* rect = nullptr;
  ASSERT_EQ(Call(PluginOpcode::EditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->bottom, 557);
  EXPECT_EQ(rect->right, 624);

  // Keys before the editor is open are not ours.
  edit->SetFocus();
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, '1'), 0);

  Host host;
  ASSERT_EQ(Call(PluginOpcode::EditOpen, 0, 0, Parent(host.parent)), 1);
  EXPECT_EQ(editor->getSystemWindow(), Parent(host.parent));
  std::uint32_t id = editor->Window().WindowId();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.Children().empty() && std::chrono::steady_clock::now() < until) Idle(1);
  ASSERT_EQ(host.Children().size(), 1u);
  EXPECT_EQ(host.Children()[0], id);

  // A focused edit uses the keys; without a control that wants them, they go back to the host.
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, '4'), 1);
  EXPECT_EQ(Call(PluginOpcode::EditKeyUp, '4'), 1);
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, 0, 1 /* back */), 1);
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, '2', 0, nullptr, 1.0f /* shift */), 1);
  EXPECT_EQ(edit->Text(), "2");
  form->FocusControl(nullptr);
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, 'x'), 0);

  // A second open replaces the first window; a null parent gives a window of our own.
  ASSERT_EQ(Call(PluginOpcode::EditOpen, 0, 0, Parent(host.parent)), 1);
  Idle();
  EXPECT_EQ(host.Children().size(), 1u);
  ASSERT_EQ(Call(PluginOpcode::EditOpen, 0, 0, nullptr), 1);
  Idle();
  EXPECT_TRUE(host.Children().empty());
  Call(PluginOpcode::EditClose);
  EXPECT_FALSE(editor->Window().IsOpen());
  EXPECT_EQ(editor->getSystemWindow(), nullptr);
  EXPECT_EQ(Call(PluginOpcode::EditKeyDown, '1'), 0);
  EXPECT_EQ(form->ControlCount(), 1) << "closing keeps the widget tree";
  EXPECT_EQ(edit->Text(), "2");

  // The host destroys its window before closing the editor.
  {
    Host other;
    ASSERT_EQ(Call(PluginOpcode::EditOpen, 0, 0, Parent(other.parent)), 1);
    Idle();
    xcb_destroy_window(other.c, other.parent);
    xcb_flush(other.c);
  }
  Idle();
  Call(PluginOpcode::EditClose);
  Call(PluginOpcode::EditClose);
  EXPECT_FALSE(editor->Window().IsOpen());
}

TEST_F(X11TestsVstEditorOverX11, CallsPostedFromOtherThreadsRunAtIdleOverTheEditor) {
  using namespace grumlet::vst;
  EXPECT_FALSE(editor->Window().Post([] {})) << "closed: the caller reports elsewhere";
  Host host;
  ASSERT_EQ(Call(PluginOpcode::EditOpen, 0, 0, Parent(host.parent)), 1);
  TForm* seen = nullptr;
  bool posted = false;
  std::thread other([&] { posted = editor->Window().Post([&] { seen = CurrentEditor(); }); });
  other.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(seen, nullptr) << "not before the idle call";
  Idle(1);
  EXPECT_EQ(seen, form);
  // Still waiting at the close: run then, with the window gone (a report goes to stderr).
  bool hadDisplay = true;
  ASSERT_TRUE(editor->Window().Post([&] { hadDisplay = form->GetDisplay() != nullptr; }));
  Call(PluginOpcode::EditClose);
  EXPECT_FALSE(hadDisplay);
}

TEST(X11Tests, KeysymsTranslate) {
  struct Case {
    std::uint32_t ks;
    std::uint16_t key;
    char32_t ch;
  };
  const Case cases[] = {{'a', 'A', U'a'},          {'A', 'A', U'A'},        {'5', '5', U'5'},
                        {0xff0d, vk::Return, 13},  {0xfe20, vk::Tab, 9},    {0xff51, vk::Left, 0},
                        {0xffb3, 0x63, U'3'},      {0xffbe, vk::F1, 0},     {0xe9, 0xFF, 0xe9},
                        {0x10020ac, 0xFF, 0x20ac}, {0xffe3, vk::Control, 0}};
  for (const Case& c : cases) {
    std::uint16_t k;
    char32_t ch;
    TranslateKeysym(c.ks, k, ch);
    EXPECT_EQ(k, c.key) << std::hex << c.ks;
    EXPECT_EQ(ch, c.ch) << std::hex << c.ks;
  }
}

}  // namespace
}  // namespace ui
