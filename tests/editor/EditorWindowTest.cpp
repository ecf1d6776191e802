// Grumlet.so's editor on an X server, opened as a host opens it: by the host command with a
// screenshot, and in a host window driven through X (a click on a tab switches pages, a click on
// the tab shown switches the layer). Skips where there is no X server (or no xdotool).
#include <cairo.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/EditorHost.h"
#include "tests/support/XTestSupport.h"
#include "tests/support/PluginFixture.h"

namespace {

using namespace grumlet::host;
namespace vst = grumlet::vst;

const std::string BinaryDir = GRUMLET_BINARY_DIR;

// Colours as the screen shows them, 0xRRGGBB.
constexpr uint32_t WindowRgb = 0x202020;
constexpr uint32_t FontRgb = 0x40EA12;     // the pressed tab's face
constexpr uint32_t SectionRgb = 0x40EA12;  // section headers
constexpr uint32_t SliderRgb = 0x4040FF;   // slider thumbs
constexpr int Strip = 19;

using xtest::DisplayReachable;
using xtest::Png;
using xtest::Xdotool;

// A private copy of the plug-in, without settings or default patch beside it.
struct PluginCopy {
  testhost::PluginLibrary lib;
  std::string Path() {
    const std::string so = lib.Dir() + "Grumlet.so";
    std::filesystem::copy_file(BinaryDir + "/Grumlet.so", so,
                               std::filesystem::copy_options::overwrite_existing);
    return so;
  }
};

TEST(EditorWindowTest, HostCommandShowsTheFirstPage) {
  if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
  PluginCopy copy;
  const std::string png = copy.lib.Dir() + "editor.png";
  const std::string cmd =
      BinaryDir + "/grumlet-host editor " + copy.Path() + " --seconds 1 --screenshot " + png;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Png shot(png);
  ASSERT_EQ(shot.width, 624);
  ASSERT_EQ(shot.height, 557);
  std::filesystem::create_directories(BinaryDir + "/editor-pages");
  std::filesystem::copy_file(png, BinaryDir + "/editor-pages/host-editor.png",
                             std::filesystem::copy_options::overwrite_existing);
  // Other programs' windows may cover part of ours on a shared server: count, do not insist.
  size_t window = 0;
  for (uint32_t p : shot.px) window += p == WindowRgb;
  EXPECT_GT(window, shot.px.size() / 3);
  EXPECT_EQ(shot.At(4 + 3, 5), FontRgb);
  EXPECT_EQ(shot.At(4 + 72, Strip + 12), SectionRgb);
  EXPECT_EQ(shot.At(4 + 37, Strip + 361 + 15 + 8), SliderRgb);  // Osc1.Level at 0.25
}

struct EditorWindowTestDriven : ::testing::Test {
  PluginCopy copy;
  std::unique_ptr<PluginInstance> plugin;
  std::unique_ptr<EditorSession> session;

  void SetUp() override {
    if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
    if (!xtest::XdotoolInstalled()) GTEST_SKIP() << "xdotool not installed";
    std::string error;
    plugin = PluginInstance::Load(copy.Path(), error);
    ASSERT_TRUE(plugin) << error;
    plugin->Dispatch(vst::PluginOpcode::Open);
    session = EditorSession::Open(*plugin, 700, 300, error);
    ASSERT_TRUE(session) << error;
    session->Raise();
  }
  void TearDown() override {
    session.reset();
    plugin.reset();
  }
  bool PumpUntil(const std::function<bool()>& done, int ms = 8000) {
    return xtest::PumpUntil(*session, done, ms);
  }
  bool ClickUntil(int x, int y, const std::function<bool()>& arrived) {
    return xtest::ClickUntil(*session, x, y, arrived);
  }
};

TEST_F(EditorWindowTestDriven, TabClicksSwitchPagesAndLayers) {
  ASSERT_TRUE(PumpUntil([&] { return session->Pixel(4 + 3, 5) == int64_t(FontRgb); }))
      << "the first tab is not drawn pressed: " << std::hex << session->Pixel(4 + 3, 5);
  // The Filters / LFOs tab.
  ASSERT_TRUE(ClickUntil(159 + 75, 10, [&] { return session->Pixel(159 + 3, 5) == int64_t(FontRgb); }));
  EXPECT_EQ(session->Pixel(4 + 3, 5), int64_t(WindowRgb));
  // Filter 1: "Resonance" (thumb at the left) over the hidden "Env1Mod" (thumb in the middle).
  const int x = 4 + 75, y = Strip + 69 + 15 + 8;
  EXPECT_EQ(session->Pixel(x, y), int64_t(WindowRgb));
  ASSERT_TRUE(ClickUntil(159 + 75, 10, [&] { return session->Pixel(x, y) == int64_t(SliderRgb); }))
      << "the click on the tab shown did not show the hidden layer";
  ASSERT_TRUE(ClickUntil(159 + 75, 10, [&] { return session->Pixel(x, y) == int64_t(WindowRgb); }))
      << "the second click did not bring the primary layer back";
}

}  // namespace
