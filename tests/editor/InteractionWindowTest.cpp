// The editor of Grumlet.so on an X server, used as a user uses it: the host command
// "grumlet-host editor --print-params" runs in its own process while xdotool drags a slider,
// types a value with Enter, chooses from a drop-down list, sets a default with the right button
// and undoes with a double click. The parameters the host prints afterwards show every edit, and
// the host counts the automation calls that told it of them. A second test sets a parameter from
// another thread while the editor is open and idling; one idle after it stops, the window shows
// the last value. Positions come from an in-process twin of the editor (the same layout).
// Skips where there is no X server or no xdotool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "editor/EditorUnit.h"
#include "host/EditorHost.h"
#include "tests/support/XTestSupport.h"
#include "host/Params.h"
#include "tests/support/PluginFixture.h"
#include "plugin/SynthUnit.h"

extern char** environ;

namespace {

using namespace grumlet::host;
using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;
namespace vst = grumlet::vst;

const std::string BinaryDir = GRUMLET_BINARY_DIR;
constexpr int64_t SliderRgb = 0x4040FF;
constexpr int64_t WindowRgb = 0x202020;

using xtest::DisplayReachable;

std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The editor laid out in this process, for the positions of its controls (window coordinates).
class Twin {
 public:
  Twin() {
    BuildStartupTables();
    InstallSynthEditor();
    m_synth = new XSynthesizer(&testhost::HostCallback);
    m_editor = dynamic_cast<XEditor*>(m_synth->getEditor());
  }
  ~Twin() {
    vst::AEffect* e = m_synth->getAeffect();
    e->dispatcher(e, vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
  }
  ui::TComponent* Control(const std::string& name) {
    const int32_t i = m_editor->IndexOfParam(name);
    return i < 0 ? nullptr : m_editor->Params[static_cast<size_t>(i)].second;
  }
  XParamSlider* Slider(const std::string& name) { return dynamic_cast<XParamSlider*>(Control(name)); }
  XParamCombo* Combo(const std::string& name) { return dynamic_cast<XParamCombo*>(Control(name)); }
  int32_t Index(const std::string& name) { return m_editor->IndexOfParam(name); }

 private:
  XSynthesizer* m_synth = nullptr;
  XEditor* m_editor = nullptr;
};

std::string At(ui::TControl* c, int x, int y) {
  const ui::TPoint p = c->ClientToForm({x, y});
  return std::to_string(p.X) + " " + std::to_string(p.Y);
}

// "index name value display" lines of --print-params, by name.
std::map<std::string, std::pair<std::string, std::string>> ParamsOf(const std::string& out) {
  std::map<std::string, std::pair<std::string, std::string>> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string cell;
    std::istringstream ls(line);
    while (std::getline(ls, cell, '\t')) f.push_back(cell);
    if (f.size() >= 3) m[f[1]] = {f[2], f.size() > 3 ? f[3] : ""};
  }
  return m;
}

TEST(InteractionWindowTest, GesturesUnderXReachTheParametersAndTheHost) {
  if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
  if (!xtest::XdotoolInstalled()) GTEST_SKIP() << "xdotool not installed";
  testhost::PluginLibrary lib;
  const std::string so = lib.Dir() + "Grumlet.so";
  std::filesystem::copy_file(BinaryDir + "/Grumlet.so", so,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string outFile = lib.Dir() + "out.txt";

  Twin twin;
  XParamSlider* level = twin.Slider("Osc1.Level");
  XParamSlider* pw = twin.Slider("Osc1.PulseWidth");
  XParamSlider* range1 = twin.Slider("Osc1.OscRange");
  XParamSlider* range2 = twin.Slider("Osc2.OscRange");
  XParamCombo* type = twin.Combo("Osc1.SuperType");
  ASSERT_TRUE(level && pw && range1 && range2 && type);
  ASSERT_GE(type->Combo->Items.size(), 2u);
  type->Combo->DropDown();  // where the list opens
  XListBox* list = type->Combo->ListBox;
  const std::string firstItem = At(list, 20, 2 + list->RowHeight() / 2);
  list->Hide();

  // The host in its own process, as a user starts it.
  const std::string host = BinaryDir + "/grumlet-host";
  std::filesystem::create_directories(BinaryDir + "/editor-pages");
  std::vector<std::string> args = {host,
                                   "editor",
                                   so,
                                   "--seconds",
                                   "12",
                                   "--print-params",
                                   "--screenshot",
                                   BinaryDir + "/editor-pages/interaction.png"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  std::string window;
  for (int i = 0; i < 50 && window.empty(); ++i) {
    Sleep(100);
    window = Output("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
  }
  ASSERT_FALSE(window.empty()) << "the host's window did not appear";
  Sleep(500);
  auto xdo = [&](const std::string& a) {
    EXPECT_EQ(std::system(("xdotool " + a + " >/dev/null 2>&1").c_str()), 0) << a;
    Sleep(250);  // a few of the host's idle calls
  };
  const std::string w = " --window " + window + " ";
  xdo("windowraise " + window);
  // A drag on Osc1.Level from 10 to 120 pixels of its track.
  xdo("mousemove" + w + At(level->Slider, 10, 8) + " mousedown 1");
  xdo("mousemove" + w + At(level->Slider, 60, 8));
  xdo("mousemove" + w + At(level->Slider, 120, 8) + " mouseup 1");
  // A value typed into Osc1.PulseWidth, Enter.
  auto focused = [&] {
    std::string f = Output("xdotool getwindowfocus 2>/dev/null");
    while (!f.empty() && (f.back() == '\n' || f.back() == ' ')) f.pop_back();
    return f;
  };
  xdo("mousemove" + w + At(pw->Edit, 30, 7) + " click 1");
  EXPECT_NE(focused(), window) << "the field did not take the keyboard";
  xdo("key ctrl+a");
  xdo("type 0.5");
  xdo("key Return");
  EXPECT_EQ(focused(), window) << "Enter did not give the keyboard back to the host";
  // The first item of Osc1.SuperType's list.
  xdo("mousemove" + w + At(type->Combo, 30, 8) + " click 1");
  EXPECT_NE(focused(), window) << "the open list did not take the keyboard";
  xdo("mousemove" + w + firstItem + " click 1");
  EXPECT_EQ(focused(), window) << "the closed list did not give the keyboard back";
  // Right button: Osc1.OscRange to its default; Osc2.OscRange to its default, then Shift: the
  // minimum, then a double click on its caption undoes that.
  xdo("mousemove" + w + At(range1->Slider, 20, 8) + " click 3");
  xdo("mousemove" + w + At(range2->Slider, 20, 8) + " click 3");
  xdo("mousemove" + w + At(range2->Slider, 20, 8) + " keydown shift click 3 keyup shift");
  Sleep(600);
  xdo("mousemove" + w + At(range2->Text, 20, 7) + " click --repeat 2 --delay 80 1");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(outFile);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(BinaryDir + "/editor-pages/interaction.txt") << out;
  auto params = ParamsOf(out);
  ASSERT_GT(params.size(), 400u) << out;
  struct Expect {
    const char* name;
    std::string display;
  };
  const std::string top = FormatMaskValue(range1->Edit->Mask, static_cast<float>(range1->Slider->Max));
  for (const Expect& e :
       {Expect{"Osc1.Level", FormatMaskValue(level->Edit->Mask, static_cast<float>(120.0 / 151.0))},
        Expect{"Osc1.PulseWidth", "0.5"}, Expect{"Osc1.SuperType", type->Combo->Items[0].Text},
        Expect{"Osc1.OscRange", top}, Expect{"Osc2.OscRange", top}}) {
    EXPECT_EQ(params[e.name].second, e.display) << e.name << "\n" << out;
  }
  // The host was told of the edits: one automation call each at least (a drag sends one per move).
  const size_t at = out.find(" automation calls");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t from = out.rfind(' ', at - 1) + 1;
  EXPECT_GE(std::stoi(out.substr(from, at - from)), 8) << out;
}

// Another thread sets a parameter in a loop while the editor is open and idling (under the
// sanitizers: no report); after it stops, one idle shows the last value.
TEST(InteractionWindowTest, HostThreadSettingAParameterWhileTheEditorIdles) {
  if (!DisplayReachable()) GTEST_SKIP() << "no X server (DISPLAY)";
  testhost::PluginLibrary lib;
  const std::string so = lib.Dir() + "Grumlet.so";
  std::filesystem::copy_file(BinaryDir + "/Grumlet.so", so,
                             std::filesystem::copy_options::overwrite_existing);
  std::string error;
  auto plugin = PluginInstance::Load(so, error);
  ASSERT_TRUE(plugin) << error;
  plugin->Dispatch(vst::PluginOpcode::Open);
  auto session = EditorSession::Open(*plugin, 40, 40, error);
  ASSERT_TRUE(session) << error;
  session->Raise();

  Twin twin;
  XParamSlider* level = twin.Slider("Osc1.Level");
  ASSERT_TRUE(level);
  const int32_t index = twin.Index("Osc1.Level");
  const ui::TPoint right = level->Slider->ClientToForm({level->Slider->Width() - 4, 8});
  const ui::TPoint left = level->Slider->ClientToForm({3, 8});

  vst::AEffect* e = plugin->Effect();
  std::atomic<bool> stop{false};
  std::atomic<int> sets{0};
  std::thread host([&] {
    float v = 0;
    while (!stop.load()) {
      v = v >= 0.9f ? 0.0f : v + 0.1f;
      e->setParameter(e, index, v);
      (void)e->getParameter(e, index);
      ++sets;
    }
    e->setParameter(e, index, 1.0f);  // the last value: the thumb at the right end
  });
  // The two overlap for a count of idles and of host values, however slowly the machine runs
  // them; a minute bounds a hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int idles = 0;
  while ((idles < 500 || sets.load() < 3000) && std::chrono::steady_clock::now() < guard) {
    session->Step();
    ++idles;
    Sleep(5);
  }
  stop = true;
  host.join();
  EXPECT_GE(idles, 500);
  EXPECT_GE(sets.load(), 3000);
  EXPECT_EQ(e->getParameter(e, index), 1.0f);
  // One idle shows the last value: what it painted is waited for on the server, with no idle
  // after it (a generous bound against a hang).
  session->Step();
  const auto painted = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((session->Pixel(right.X, right.Y) != SliderRgb || session->Pixel(left.X, left.Y) != WindowRgb) &&
         std::chrono::steady_clock::now() < painted)
    Sleep(10);
  EXPECT_EQ(session->Pixel(right.X, right.Y), SliderRgb);
  EXPECT_EQ(session->Pixel(left.X, left.Y), WindowRgb);
  char display[64] = {};
  e->dispatcher(e, vst::PluginOpcode::GetParamDisplay, index, 0, display, 0.0f);
  EXPECT_STREQ(display, "1");
  session.reset();
  plugin.reset();
}

}  // namespace
