// The editor command: grumlet-host opens the fixture's editor in a window of its own as a host
// does, drives effEditIdle, a click injected through X (xdotool) reaches the button, keys sent to
// the host's window are forwarded through effEditKeyDown into the edit field, and a screenshot of
// the window shows the painted form. The X tests skip where there is no X server or no xdotool.
#include <cairo.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "host/EditorHost.h"
#include "tests/support/XTestSupport.h"
#include "platform/vst/Vst2Abi.h"

namespace grumlet::host {
namespace {

using namespace grumlet::vst;

const std::string BinaryDir = GRUMLET_BINARY_DIR;
const std::string FixtureEditor = BinaryDir + "/tests/fixture_editor.so";
const std::string FixtureNoEditor = BinaryDir + "/tests/fixture_plugin.so";

// The fixture form's colours as 0xRRGGBB.
constexpr int64_t FormRgb = 0x204080;
constexpr int64_t StripRgb = 0xFFC000;

using xtest::DisplayReachable;
using xtest::Png;
using xtest::Xdotool;
using xtest::XdotoolInstalled;

std::string TempPng(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid()) + ".png"))
      .string();
}

struct EditorHostTestsWindow : ::testing::Test {
  std::unique_ptr<PluginInstance> plugin;
  std::unique_ptr<EditorSession> session;

  void SetUp() override {
    if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
    std::string error;
    plugin = PluginInstance::Load(FixtureEditor, error);
    ASSERT_TRUE(plugin) << error;
    plugin->Dispatch(PluginOpcode::Open);
    plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  }
  void TearDown() override {
    session.reset();
    plugin.reset();
  }

  void OpenAt(int x, int y) {
    std::string error;
    session = EditorSession::Open(*plugin, x, y, error);
    ASSERT_TRUE(session) << error;
    session->Raise();
  }
  // Drives the host's idle loop until done() holds or a generous time has passed.
  bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    return xtest::PumpUntil(*session, done, ms);
  }
  float Param(int32_t i) { return plugin->Effect()->getParameter(plugin->Effect(), i); }
  std::string ProgramName() {
    char name[64] = {};
    plugin->Dispatch(PluginOpcode::GetProgramName, 0, 0, name);
    return name;
  }
  bool ClickUntil(int x, int y, const std::function<bool()>& arrived) {
    return xtest::ClickUntil(*session, x, y, arrived);
  }
};

TEST_F(EditorHostTestsWindow, ClickKeysAndScreenshotThroughTheHostWindow) {
  if (!XdotoolInstalled()) GTEST_SKIP() << "xdotool not installed";
  // Away from the windows other test programs on the same server use near the top left.
  OpenAt(900, 600);
  EXPECT_EQ(session->Width(), 320);
  EXPECT_EQ(session->Height(), 200);
  ASSERT_TRUE(PumpUntil([&] { return session->Pixel(300, 180) == FormRgb; }))
      << "the form was not painted into the host's window: " << std::hex << session->Pixel(300, 180);

  // The button's centre is at (250, 30).
  ASSERT_TRUE(ClickUntil(250, 30, [&] { return Param(0) > 0.0f; })) << "the click did not reach the button";
  EXPECT_FLOAT_EQ(Param(0), 0.01f);

  // A click into the edit field gives it the focus; the keys then arrive in the host's window
  // (sent to it directly) and are forwarded to the plug-in.
  ASSERT_TRUE(ClickUntil(100, 130, [&] { return Param(1) == 1.0f; }))
      << "the click did not focus the edit field";
  const std::string w = std::to_string(session->WindowId());
  ASSERT_TRUE(Xdotool("key --window " + w + " h i BackSpace o"));
  EXPECT_TRUE(PumpUntil([&] { return ProgramName() == "ho"; })) << ProgramName();
  EXPECT_EQ(session->KeysForwarded(), 4);
  EXPECT_EQ(session->KeysUsed(), 4);

  // The screenshot: the form colour, the strip behind the button, the button face, and the
  // label's white text on the form.
  for (int i = 0; i < 5; ++i) {
    session->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string path = TempPng("grumlet-editor");
  std::string error;
  session->Raise();
  ASSERT_TRUE(session->Screenshot(path, error)) << error;
  Png png(path);
  std::remove(path.c_str());
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 200);
  EXPECT_EQ(png.At(300, 180), FormRgb);
  EXPECT_EQ(png.At(10, 10), StripRgb);
  EXPECT_NE(png.At(205, 20), StripRgb) << "the button is painted over the strip";
  // "Clicks: 1" in white: its light pixels lie in the label's box and nowhere beside it.
  auto light = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (png.At(x, y) & 0xC0C0C0) == 0xC0C0C0;
    return n;
  };
  EXPECT_GT(light(16, 80, 80, 96), 20) << "the label's text";
  EXPECT_EQ(light(100, 80, 300, 110), 0);
}

TEST_F(EditorHostTestsWindow, ReopenAfterCloseKeepsTheFormState) {
  OpenAt(900, 600);
  ASSERT_TRUE(PumpUntil([&] { return session->Pixel(300, 180) == FormRgb; }));
  session.reset();  // effEditClose
  // Keys while closed are not the editor's.
  EXPECT_EQ(plugin->Dispatch(PluginOpcode::EditKeyDown, 'a', 0, nullptr, 0.0f), 0);
  OpenAt(900, 600);
  EXPECT_TRUE(PumpUntil([&] { return session->Pixel(300, 180) == FormRgb; }));
  // Host windows that close under the editor: the session notices and stops.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_generic_error_t* e = xcb_request_check(c, xcb_destroy_window_checked(c, session->WindowId()));
  EXPECT_EQ(e, nullptr) << (e ? e->error_code : 0);
  std::free(e);
  xcb_disconnect(c);
  EXPECT_TRUE(PumpUntil([&] { return !session->Step(); }));
}

TEST(EditorHostTests, CommandLineWritesAScreenshot) {
  if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
  const std::string path = TempPng("grumlet-editor-cli");
  const std::string cmd =
      BinaryDir + "/grumlet-host editor " + FixtureEditor + " --seconds 0.5 --screenshot " + path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Png png(path);
  std::remove(path.c_str());
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 200);
  // Other programs' windows may cover part of ours on a shared server: most of it is the form.
  size_t form = 0;
  for (uint32_t p : png.px) form += p == FormRgb;
  EXPECT_GT(form, png.px.size() / 2);
}

TEST(EditorHostTests, RefusesAPluginWithoutAnEditorAndBadArguments) {
  std::ostringstream out, err;
  EditorOptions o;
  o.plugin = FixtureNoEditor;
  o.seconds = 0.1;
  EXPECT_EQ(RunEditor(o, out, err), 1);
  EXPECT_NE(err.str().find("no editor"), std::string::npos) << err.str();

  const char* bad[][4] = {{"grumlet-host", "editor", nullptr, nullptr},
                          {"grumlet-host", "editor", "x.so", "--seconds"},
                          {"grumlet-host", "editor", "x.so", "--frames"}};
  for (auto& args : bad) {
    int argc = 0;
    while (argc < 4 && args[argc]) ++argc;
    std::ostringstream o2, e2;
    EXPECT_EQ(EditorCommand(argc, const_cast<char**>(args), o2, e2), 2) << argc;
  }
  const char* neg[] = {"grumlet-host", "editor", "x.so", "--seconds", "-1"};
  std::ostringstream o3, e3;
  EXPECT_EQ(EditorCommand(5, const_cast<char**>(neg), o3, e3), 2);
}

TEST(EditorHostTests, KeysymsBecomeForwardedKeys) {
  struct Case {
    uint32_t keysym;
    uint16_t state;
    bool known;
    int32_t character, virt, modifiers;
  };
  const Case cases[] = {
      {'a', 0, true, 'a', 0, 0},      {'A', 1, true, 'A', 0, 1},          {' ', 0, true, ' ', 7, 0},
      {0xff0d, 0, true, 0, 4, 0},     {0xff1b, 0, true, 0, 6, 0},         {0xff08, 4, true, 0, 1, 8},
      {0xff51, 8, true, 0, 11, 2},    {0xffb3, 0, true, 0, 27, 0},        {0xffbe, 0, true, 0, 40, 0},
      {0xffc9, 0, true, 0, 51, 0},    {0xff8d, 0, true, 0, 19, 0},        {0xffe1, 1, true, 0, 54, 1},
      {0xe9, 0, true, 0xe9, 0, 0},    {0x10020ac, 0, true, 0x20ac, 0, 0}, {0xfe03, 0, false, 0, 0, 0},
      {0x1ffffff, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ForwardedKey k;
    EXPECT_EQ(KeyForKeysym(c.keysym, c.state, k), c.known) << std::hex << c.keysym;
    if (!c.known) continue;
    EXPECT_EQ(k.character, c.character) << std::hex << c.keysym;
    EXPECT_EQ(k.virt, c.virt) << std::hex << c.keysym;
    EXPECT_EQ(k.modifiers, c.modifiers) << std::hex << c.keysym;
  }
}

}  // namespace
}  // namespace grumlet::host
