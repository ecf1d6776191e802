// Grumlet.so's patch buttons on an X server, in a host window driven through X with xdotool:
// Init, a Save through the dialog (a typed name, the default extension added, the question
// before replacing a file), a Load through the dialog, and the chunk the host then gets names
// the file. Skips where there is no X server or no xdotool.
#include <gtest/gtest.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "host/EditorHost.h"
#include "tests/support/XTestSupport.h"
#include "patch/PatchUnit.h"
#include "platform/ui/Headless.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "toolkit/Widgets.h"

namespace {

using namespace grumlet::host;
using namespace grumlet::engine;
using namespace grumlet::patch;
namespace vst = grumlet::vst;
namespace fs = std::filesystem;

const std::string BinaryDir = GRUMLET_BINARY_DIR;

// Centres of the patch label and buttons in the editor window (the tab strip included).
constexpr int InitX = 390, InitY = 473, SaveX = 545, SaveY = 473, LoadX = 545, LoadY = 453;
// The patch label's rectangle, and the centres of the buttons of the question before Init and
// Load (Yes, No, Cancel in its 320 x 128 box).
constexpr int LabelX = 314, LabelY = 445, LabelW = 151, LabelH = 16;
constexpr int YesX = 72, NoX = 160, CancelX = 248;

using xtest::DisplayReachable;
using xtest::Xdotool;

// The id of the first window whose name is exactly `name`, or an empty text.
std::string FindWindow(const std::string& name) {
  std::string out;
  if (FILE* p = popen(("xdotool search --name '^" + name + "$' 2>/dev/null").c_str(), "r")) {
    char buf[64];
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The WM_TRANSIENT_FOR window of a window, or 0.
uint32_t TransientFor(uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  uint32_t owner = 0;
  if (c && !xcb_connection_has_error(c)) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (r && xcb_get_property_value_length(r) >= 4)
      owner = *static_cast<uint32_t*>(xcb_get_property_value(r));
    std::free(r);
  }
  if (c) xcb_disconnect(c);
  return owner;
}

std::string FocusedWindow() {
  std::string out;
  if (FILE* p = popen("xdotool getwindowfocus 2>/dev/null", "r")) {
    char buf[64];
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

float FileLevel(const std::string& path) {
  TLoadedPatch loaded;
  ReadPatchFile(path, loaded);
  return loaded.Params.SubOscLevel.v[0];
}

// Where two PNG files differ: empty when every pixel is the same, else the count of differing
// pixels and the box around them.
std::string PngDifference(const std::string& a, const std::string& b) {
  cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
  std::string out;
  const int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
  if (cairo_surface_status(x) || cairo_surface_status(y) || w != cairo_image_surface_get_width(y) ||
      h != cairo_image_surface_get_height(y)) {
    out = "unreadable or of different sizes";
  } else {
    int count = 0, left = w, top = h, right = -1, bottom = -1;
    for (int row = 0; row < h; ++row) {
      const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(x) +
                                                        row * cairo_image_surface_get_stride(x));
      const auto* q = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(y) +
                                                        row * cairo_image_surface_get_stride(y));
      for (int col = 0; col < w; ++col)
        if ((p[col] ^ q[col]) & 0xFFFFFF) {
          ++count;
          left = std::min(left, col), right = std::max(right, col);
          top = std::min(top, row), bottom = std::max(bottom, row);
        }
    }
    if (count)
      out = std::to_string(count) + " pixels differ in (" + std::to_string(left) + "," + std::to_string(top) +
            ")-(" + std::to_string(right) + "," + std::to_string(bottom) + ")";
  }
  cairo_surface_destroy(x);
  cairo_surface_destroy(y);
  return out;
}

// The width and height of the X server's first screen, or zeros without a server.
std::pair<int, int> ScreenSize() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::pair<int, int> size{0, 0};
  if (c && !xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    size = {screen->width_in_pixels, screen->height_in_pixels};
  }
  if (c) xcb_disconnect(c);
  return size;
}

struct PatchDialogWindowTest : ::testing::Test {
  testhost::PluginLibrary lib;
  std::unique_ptr<PluginInstance> plugin;
  std::unique_ptr<EditorSession> session;
  std::string dir;
  std::optional<testenv::ScopedEnv> xdg;
  std::pair<int, int> at;  // where the editor's window stands

  void SetUp() override {
    if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
    if (!xtest::XdotoolInstalled()) GTEST_SKIP() << "xdotool not installed";
    dir = lib.Dir();
    xdg.emplace("XDG_DATA_HOME", dir + "data");
    const std::string so = dir + "Grumlet.so";
    fs::copy_file(BinaryDir + "/Grumlet.so", so, fs::copy_options::overwrite_existing);
    std::string error;
    plugin = PluginInstance::Load(so, error);
    ASSERT_TRUE(plugin) << error;
    plugin->Dispatch(vst::PluginOpcode::Open);
    // The editor's window wholly on the screen: where it fits, at (600, 200) or left and up of it.
    vst::ERect* rect = nullptr;
    plugin->Dispatch(vst::PluginOpcode::EditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    const auto [screenW, screenH] = ScreenSize();
    if (w > screenW || h > screenH)
      GTEST_SKIP() << "the editor (" << w << " x " << h
                   << ") needs a screen at least that large; this one is " << screenW << " x " << screenH;
    at = {std::min(600, screenW - w), std::min(200, screenH - h)};
    session = EditorSession::Open(*plugin, at.first, at.second, error);
    ASSERT_TRUE(session) << error;
    session->Raise();
    Pump(300);
  }
  void TearDown() override {
    session.reset();
    plugin.reset();
    xdg.reset();
  }
  void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      session->Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool PumpUntil(const std::function<bool()>& done, int ms = 8000) {
    return xtest::PumpUntil(*session, done, ms);
  }
  void ClickEditor(int x, int y, int button = 1) {
    session->Raise();
    const std::string w = std::to_string(session->WindowId());
    ASSERT_TRUE(Xdotool("mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y) +
                        " click " + std::to_string(button)));
    Pump(150);
  }
  // Waits for a dialog window of ours and answers the id. The dialog stays above the host's
  // window and has the keyboard wherever the pointer is.
  std::string AwaitWindow(const std::string& name) {
    std::string id;
    PumpUntil([&] { return !(id = FindWindow(name)).empty(); });
    if (id.empty()) return id;
    Xdotool("mousemove 1 1");
    EXPECT_TRUE(PumpUntil([&] { return FocusedWindow() == id; }, 3000))
        << name << " does not have the keyboard: " << FocusedWindow();
    const uint32_t window = uint32_t(std::stoul(id));
    const uint32_t owner = TransientFor(window);
    if (name == "Confirm" && owner != session->WindowId()) {
      // The question before replacing a file stands over the save dialog.
      EXPECT_EQ(owner, uint32_t(std::stoul(FindWindow("Save Patch"))));
    } else {
      EXPECT_EQ(owner, session->WindowId()) << name << " is not transient for the host's window";
    }
    Pump(100);
    return id;
  }
  void AwaitGone(const std::string& name) {
    EXPECT_TRUE(PumpUntil([&] { return FindWindow(name).empty(); })) << name << " is still up";
  }
  // Types into the focused window: the name field of a file dialog takes the keys.
  void TypeName(const std::string& text) {
    ASSERT_TRUE(Xdotool("key --delay 15 End " + RepeatKey("BackSpace", 30)));
    Pump(100);
    ASSERT_TRUE(Xdotool("type --delay 20 '" + text + "'"));
    Pump(150);
    ASSERT_TRUE(Xdotool("key Return"));
    Pump(200);
  }
  static std::string RepeatKey(const std::string& key, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += key + " ";
    return s;
  }
  // The editor's window as it is now against a freshly opened editor of a second instance that
  // holds the same patch (restored from this one's chunk): the same pixels. Both pictures are
  // written to the build tree for a look.
  void ExpectFreshPicture(const std::string& name) {
    const std::string shots = BinaryDir + "/editor-pages/";
    fs::create_directories(shots);
    void* data = nullptr;
    const intptr_t n = plugin->Dispatch(vst::PluginOpcode::GetChunk, 0, 0, &data);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    std::string error;
    const std::string shown = shots + name + ".png", fresh = shots + name + "-fresh.png";
    // Both windows are given some idles to paint; a busy machine may need more, so a picture that
    // differs is taken again (both, with more idles) a few times before the difference counts.
    std::string difference;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      session->Raise();
      Pump(400 * attempt);  // the label follows the save that the chunk request made
      ASSERT_TRUE(session->Screenshot(shown, error)) << error;
      {
        auto other = PluginInstance::Load(dir + "Grumlet.so", error);
        ASSERT_TRUE(other) << error;
        other->Dispatch(vst::PluginOpcode::Open);
        other->Dispatch(vst::PluginOpcode::SetChunk, 0, n, chunk.data());
        auto view = EditorSession::Open(*other, at.first, at.second, error);
        ASSERT_TRUE(view) << error;
        view->Raise();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400 * attempt);
        while (std::chrono::steady_clock::now() < until) {
          view->Step();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(view->Screenshot(fresh, error)) << error;
      }
      difference = PngDifference(shown, fresh);
      if (difference.empty()) break;
    }
    EXPECT_EQ(difference, "") << name;
    session->Raise();
    Pump(200);
  }
  std::string ChunkPath() {
    void* data = nullptr;
    const intptr_t n = plugin->Dispatch(vst::PluginOpcode::GetChunk, 0, 0, &data);
    if (n <= 264 || !data) return "<no chunk>";
    const auto* c = static_cast<const uint8_t*>(data);
    return std::string(reinterpret_cast<const char*>(c + 9), c[8]);
  }
};

// Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW), once. The
// connection stays until the server has taken the request: an X server that sees a client hang
// up drops what it has not read of it yet (Xvfb loses about one in twenty events sent just
// before the hang-up), and a window manager never hangs up after a close request.
void CloseLikeAWindowManager(uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return;
  }
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  std::free(xcb_request_check(c, sent));
  xcb_disconnect(c);
}

// A PNG of a screen area as the server shows it (the dialogs are windows of their own).
void ScreenPng(int x, int y, int w, int h, const std::string& path) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  w = std::min(w, int(screen->width_in_pixels) - x);
  h = std::min(h, int(screen->height_in_pixels) - y);
  xcb_get_image_reply_t* r =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y),
                                        uint16_t(w), uint16_t(h), ~0u),
                          nullptr);
  if (r && r->depth == 24 && xcb_get_image_data_length(r) >= w * h * 4) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < h; ++row)
      std::memcpy(d + row * stride, xcb_get_image_data(r) + row * w * 4, size_t(w) * 4);
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
  }
  std::free(r);
  xcb_disconnect(c);
}

TEST_F(PatchDialogWindowTest, InitSaveAndLoadThroughTheDialogs) {
  const std::string shots = BinaryDir + "/editor-pages/";
  fs::create_directories(shots);
  const float changed = 0.9f;
  // Osc1.Level (host parameter 14) changed by the host: the patch is modified.
  plugin->Effect()->setParameter(plugin->Effect(), 14, changed);
  ASSERT_FLOAT_EQ(plugin->Effect()->getParameter(plugin->Effect(), 14), changed);

  // Init asks first; "No" resets the patch without saving it.
  ClickEditor(InitX, InitY);
  const std::string question = AwaitWindow("Confirm");
  ASSERT_FALSE(question.empty()) << "no question before Init";
  ScreenPng(0, 0, 1400, 900, shots + "dialog-question.png");
  ASSERT_TRUE(Xdotool("mousemove --window " + question + " " + std::to_string(NoX) + " 104 click 1"));
  AwaitGone("Confirm");
  EXPECT_TRUE(PumpUntil([&] { return plugin->Effect()->getParameter(plugin->Effect(), 14) == 0.25f; }))
      << "Init did not reset the level";

  // Save after Init asks for a name; the default extension is added.
  ClickEditor(SaveX, SaveY);
  std::string save = AwaitWindow("Save Patch");
  ASSERT_FALSE(save.empty()) << "no save dialog";
  ScreenPng(0, 0, 1400, 900, shots + "dialog-save.png");
  TypeName("MySound");
  AwaitGone("Save Patch");
  const std::string mine = dir + "MySound.qb";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(mine); })) << "nothing saved as " << mine;
  EXPECT_FLOAT_EQ(FileLevel(mine), 0.25f);
  Pump(300);
  ExpectFreshPicture("editor-after-init");

  // Changed again, and saved over the same name through the dialog (right button): the
  // question before replacing the file, answered Yes.
  plugin->Effect()->setParameter(plugin->Effect(), 14, changed);
  ClickEditor(SaveX, SaveY, 3);
  save = AwaitWindow("Save Patch");
  ASSERT_FALSE(save.empty()) << "the right button did not open the save dialog";
  TypeName("MySound");
  const std::string replace = AwaitWindow("Confirm");
  ASSERT_FALSE(replace.empty()) << "no question before replacing " << mine;
  ScreenPng(0, 0, 1400, 900, shots + "dialog-replace.png");
  ASSERT_TRUE(Xdotool("mousemove --window " + replace + " 116 104 click 1"));
  AwaitGone("Save Patch");
  EXPECT_TRUE(PumpUntil([&] { return FileLevel(mine) == changed; })) << "the file was not replaced";

  // Load through the dialog.
  {
    auto other = std::make_unique<XPatch>();
    InitPatch(other.get(), true);
    other->SubOscLevel.v[0] = 0.625f;
    SavePatch(other.get(), dir + "Other.qb");
  }
  ClickEditor(LoadX, LoadY);
  const std::string load = AwaitWindow("Load Patch");
  ASSERT_FALSE(load.empty()) << "no open dialog";
  ScreenPng(0, 0, 1400, 900, shots + "dialog-load.png");
  TypeName("Other.qb");
  AwaitGone("Load Patch");
  EXPECT_TRUE(PumpUntil([&] { return plugin->Effect()->getParameter(plugin->Effect(), 14) == 0.625f; }))
      << "the chosen file was not loaded";
  Pump(300);
  ExpectFreshPicture("editor-after-load");

  // The host's chunk names the loaded file.
  EXPECT_EQ(ChunkPath(), dir + "Other.qb");
}

// The question before Init and Load answered by Escape, by its Cancel button and by closing its
// window: nothing changes (the window shows the same picture, the level stays, no file dialog
// opens). Then Yes: the patch is saved to its file and Init goes on.
TEST_F(PatchDialogWindowTest, CancelledQuestionChangesNothing) {
  const std::string shots = BinaryDir + "/editor-pages/";
  fs::create_directories(shots);
  vst::AEffect* e = plugin->Effect();
  e->setParameter(e, 14, 0.9f);  // Osc1.Level: the patch is modified
  Pump(300);
  std::string error;
  const std::string before = shots + "question-before.png";
  ASSERT_TRUE(session->Screenshot(before, error)) << error;
  const struct {
    const char* how;
    bool load;
    std::function<void(const std::string&)> answer;
  } roads[] = {
      {"Escape", false, [](const std::string&) { ASSERT_TRUE(Xdotool("key Escape")); }},
      {"Escape before Load", true, [](const std::string&) { ASSERT_TRUE(Xdotool("key Escape")); }},
      {"the Cancel button", true,
       [](const std::string& q) {
         ASSERT_TRUE(Xdotool("mousemove --window " + q + " " + std::to_string(CancelX) + " 104 click 1"));
       }},
      {"the window closed", false,
       [](const std::string& q) { CloseLikeAWindowManager(uint32_t(std::stoul(q))); }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.how);
    ClickEditor(r.load ? LoadX : InitX, r.load ? LoadY : InitY);
    const std::string question = AwaitWindow("Confirm");
    ASSERT_FALSE(question.empty()) << "no question";
    if (&r == &roads[0]) ScreenPng(0, 0, 1400, 900, shots + "dialog-question-cancel.png");
    r.answer(question);
    AwaitGone("Confirm");
    Pump(500);
    EXPECT_TRUE(FindWindow("Load Patch").empty()) << "the file dialog opened";
    EXPECT_TRUE(FindWindow("Save Patch").empty());
    EXPECT_FLOAT_EQ(e->getParameter(e, 14), 0.9f);
    const std::string after = shots + "question-after.png";
    ASSERT_TRUE(session->Screenshot(after, error)) << error;
    EXPECT_EQ(PngDifference(before, after), "") << "the editor changed";
  }
  EXPECT_FALSE(fs::exists(dir + "Grumlet.qb")) << "a file was written";
  // The patch is still modified: the host's state request saves it under an automatic name.
  const std::string file = ChunkPath();
  EXPECT_EQ(file.rfind(dir + "data/Grumlet/Patch-", 0), 0u) << file;

  // Changed again; Yes saves it (to that file) and Init goes on.
  e->setParameter(e, 14, 0.8f);
  Pump(200);
  ClickEditor(InitX, InitY);
  const std::string question = AwaitWindow("Confirm");
  ASSERT_FALSE(question.empty());
  ASSERT_TRUE(Xdotool("mousemove --window " + question + " " + std::to_string(YesX) + " 104 click 1"));
  AwaitGone("Confirm");
  EXPECT_TRUE(PumpUntil([&] { return e->getParameter(e, 14) == 0.25f; })) << "Init did not go on";
  EXPECT_FLOAT_EQ(FileLevel(file), 0.8f);
}

// The close request of the question's window, sent once, closes it every time: twenty rounds of
// Init's question closed by the window manager's close button (nothing changes), each opened
// straight after the one before it went.
TEST_F(PatchDialogWindowTest, CloseRequestSentOnceClosesTheQuestion) {
  vst::AEffect* e = plugin->Effect();
  e->setParameter(e, 14, 0.9f);  // Osc1.Level: the patch is modified, so Init asks
  Pump(300);
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClickEditor(InitX, InitY);
    std::string question;
    ASSERT_TRUE(PumpUntil([&] { return !(question = FindWindow("Confirm")).empty(); })) << "no question";
    CloseLikeAWindowManager(uint32_t(std::stoul(question)));
    ASSERT_TRUE(PumpUntil([] { return FindWindow("Confirm").empty(); })) << "the close request was lost";
    EXPECT_FLOAT_EQ(e->getParameter(e, 14), 0.9f);
  }
  EXPECT_TRUE(FindWindow("Load Patch").empty());
}

// A long patch name in the label under X: the mark, the name's start and its extension, drawn
// as the headless back end draws a plain label showing that text.
TEST_F(PatchDialogWindowTest, LongNameInTheLabel) {
  const std::string shots = BinaryDir + "/editor-pages/";
  fs::create_directories(shots);
  {
    auto p = std::make_unique<XPatch>();
    InitPatch(p.get(), true);
    SavePatch(p.get(), dir + "Warm Analog Strings Layer.qb");
  }
  ClickEditor(LoadX, LoadY);
  ASSERT_FALSE(AwaitWindow("Load Patch").empty());
  TypeName("Warm Analog Strings Layer.qb");
  AwaitGone("Load Patch");
  vst::AEffect* e = plugin->Effect();
  e->setParameter(e, 14, 0.9f);
  Pump(400);
  std::string error;
  const std::string shot = shots + "editor-long-name.png";
  ASSERT_TRUE(session->Screenshot(shot, error)) << error;
  const xtest::Png png(shot);
  ASSERT_GE(png.width, LabelX + LabelW);

  // The expected label: the editor's look (section colour, bold face) with the shortened text.
  ui::HeadlessDisplay display;
  ui::TForm sheet(nullptr);
  sheet.SetClientSize(LabelW, LabelH);
  auto* plain = new grumlet::toolkit::XSection(&sheet);
  plain->SetParent(&sheet);
  plain->SetBounds(0, 0, LabelW, LabelH);
  plain->Alignment = ui::TAlignment::taCenter;
  plain->SetColor(ui::TColor(((png.At(LabelX, LabelY) & 0xFF) << 16) | (png.At(LabelX, LabelY) & 0xFF00) |
                             (png.At(LabelX, LabelY) >> 16)));
  plain->SetCaption("*Warm Analo\xE2\x80\xA6s Layer.qb");
  display.Show(sheet);
  display.Idle();
  int differ = 0;
  for (int y = 0; y < LabelH; ++y)
    for (int x = 0; x < LabelW; ++x) {
      const ui::TColor c = display.Pixel(sheet, x, y);
      const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      differ += rgb != png.At(LabelX + x, LabelY + y);
    }
  display.Hide(sheet);
  EXPECT_EQ(differ, 0) << "the label in " << shot << " does not show the shortened name";
}

}  // namespace

namespace {

// A SysEx parameter message in the name form carrying a Single value.
std::vector<uint8_t> SysExSingle(const std::string& name, float value) {
  std::vector<uint8_t> m{0xF0, 'Q', 'B', 0};
  m.insert(m.end(), name.begin(), name.end());
  m.push_back(0);
  m.push_back('S');
  uint32_t v;
  std::memcpy(&v, &value, 4);
  for (int k = 0; k < 5; ++k) m.push_back(static_cast<uint8_t>((v >> (7 * k)) & 0x7F));
  m.push_back(0xF7);
  return m;
}

// The roads that bring values in without a dialog of the patch buttons: after each, the window
// shows what a freshly opened editor shows for the same patch.
TEST_F(PatchDialogWindowTest, EveryRoadShowsWhatAFreshEditorShows) {
  vst::AEffect* e = plugin->Effect();
  auto index = [&](const std::string& name) {
    for (int32_t i = 0; i < e->numParams; ++i) {
      char buf[64] = {};
      plugin->Dispatch(vst::PluginOpcode::GetParamName, i, 0, buf);
      if (name == buf) return i;
    }
    ADD_FAILURE() << "no parameter " << name;
    return 0;
  };
  const int32_t level = index("Osc1.Level"), semitone = index("Osc2.Semitone");
  {
    auto p = std::make_unique<XPatch>();
    InitPatch(p.get(), true);
    p->SubOscLevel.v[0] = 0.625f;
    p->SubOscSemitone.v[1] = 7.0f;
    SavePatch(p.get(), dir + "Restored.qb");
  }
  // A chunk restore while the editor is open, the host replaying a value after it.
  std::vector<uint8_t> chunk = testhost::MakeChunk(0, 15, dir + "Restored.qb");
  plugin->Dispatch(vst::PluginOpcode::SetChunk, 0, intptr_t(chunk.size()), chunk.data());
  e->setParameter(e, level, e->getParameter(e, level));
  Pump(300);
  ExpectFreshPicture("editor-after-chunk");

  // Automation while the editor is closed, then a reopen.
  session.reset();
  e->setParameter(e, level, 0.8f);
  e->setParameter(e, semitone, 0.25f);
  std::string error;
  session = EditorSession::Open(*plugin, at.first, at.second, error);
  ASSERT_TRUE(session) << error;
  Pump(300);
  ExpectFreshPicture("editor-after-reopen");

  // A SysEx value.
  {
    const std::vector<uint8_t> m = SysExSingle("Osc1.Level", 0.5f);
    std::vector<vst::VstMidiSysexEvent> ev(1);
    ev[0].type = vst::EventType::SysEx;
    ev[0].byteSize = sizeof(vst::VstMidiSysexEvent) - 8;
    ev[0].dumpBytes = int32_t(m.size());
    ev[0].sysexDump = const_cast<uint8_t*>(m.data());
    testhost::SendEvents(e, ev);
  }
  EXPECT_TRUE(PumpUntil([&] { return e->getParameter(e, level) == 0.5f; }))
      << "the SysEx value was not taken";
  Pump(300);
  ExpectFreshPicture("editor-after-sysex");

  // The calculator on Osc1.Level's value field: a value and "=".
  session->Raise();
  const std::string w = std::to_string(session->WindowId());
  ASSERT_TRUE(Xdotool("mousemove --window " + w + " 110 387 click --repeat 2 --delay 80 1"));
  const std::string calc = AwaitWindow("Calculator");
  ASSERT_FALSE(calc.empty()) << "no calculator";
  ASSERT_TRUE(Xdotool("type --delay 20 '0.375='"));
  AwaitGone("Calculator");
  EXPECT_TRUE(PumpUntil([&] { return e->getParameter(e, level) == 0.375f; }))
      << "the calculator's value was not taken";
  // The field keeps the focus (its text selected) until another page is chosen; then back.
  ClickEditor(235, 10);
  ClickEditor(80, 10);
  Pump(300);
  ExpectFreshPicture("editor-after-calculator");

  // Host automation while the editor is open, 20 changes a second on parameters of the shown page
  // and of a page not shown, each idle copying only the parts it painted; at the end each
  // parameter returns to where it started (a value field keeps its text under automation).
  const int32_t automated[] = {level, semitone, index("Voice.AmpVolume"), index("Filter1.Cutoff")};
  float start[4];
  for (int k = 0; k < 4; ++k) start[k] = e->getParameter(e, automated[k]);
  for (int step = 0; step < 44; ++step) {
    const int k = step % 4;
    e->setParameter(e, automated[k], step < 40 ? float((step * 37) % 100) / 100.0f : start[k]);
    Pump(50);
  }
  ExpectFreshPicture("editor-after-automation");
}

}  // namespace
