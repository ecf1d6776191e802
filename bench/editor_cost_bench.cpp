// What an open editor costs. Measured in one process with the synthesizer built in:
//  - one block of the default patch (512 frames at 44.1 kHz, a four-note chord held): the unit;
//  - one full repaint of a page into the form's image (headless, every page in turn), and with an
//    X server one full repaint shown (painted and blitted to the window by the idle call);
//  - with an X server, the editor thread's CPU time while the editor is open and idle (idle
//    calls 30 times a second, as hosts make them), per second;
//  - the audio path with the editor closed and open, side by side, taken turn about: blocks
//    rendered on an audio thread (with a parameter automated every block, so the open editor has
//    controls to repaint) while, when open, an editor thread makes its idle calls.
// The costs are printed in milliseconds and as ratios against one block.
// Usage: editor_cost_bench   (the X parts need DISPLAY; scripts/bench.sh runs it under Xvfb)
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "editor/EditorUnit.h"
#include "platform/ui/Headless.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

namespace op = grumlet::vst::PluginOpcode;
using Clock = std::chrono::steady_clock;

intptr_t Host(grumlet::vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == grumlet::vst::HostOpcode::Version ? 2400 : 0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr int Block = 512;

struct Synth {
  XSynthesizer* synth = new XSynthesizer(&Host);
  grumlet::vst::AEffect* fx = synth->getAeffect();
  std::vector<float> l = std::vector<float>(Block), r = std::vector<float>(Block);
  float* outs[2] = {l.data(), r.data()};
  int automated = 0;

  Synth() {
    fx->dispatcher(fx, op::SetSampleRate, 0, 0, nullptr, 44100.0f);
    fx->dispatcher(fx, op::SetBlockSize, 0, Block, nullptr, 0.0f);
    fx->dispatcher(fx, op::MainsChanged, 0, 1, nullptr, 0.0f);
    grumlet::vst::VstMidiEvent ev[4]{};
    struct {
      int32_t n;
      intptr_t reserved;
      grumlet::vst::VstEvent* e[4];
    } list{4, 0, {}};
    const uint8_t notes[4] = {48, 55, 60, 64};
    for (int i = 0; i < 4; ++i) {
      ev[i].type = grumlet::vst::EventType::Midi;
      ev[i].byteSize = sizeof ev[i];
      ev[i].midiData[0] = 0x90;
      ev[i].midiData[1] = notes[i];
      ev[i].midiData[2] = 100;
      list.e[i] = reinterpret_cast<grumlet::vst::VstEvent*>(&ev[i]);
    }
    fx->dispatcher(fx, op::ProcessEvents, 0, 0, &list, 0.0f);
    for (int i = 0; i < 40; ++i) Render(false);  // the chord's attack is over
  }
  ~Synth() { fx->dispatcher(fx, op::Close, 0, 0, nullptr, 0.0f); }
  // One block; with `automate`, a host's automation of one parameter first.
  void Render(bool automate) {
    if (automate) fx->setParameter(fx, 79, 0.4f + 0.1f * float(automated++ % 3));
    fx->processReplacing(fx, nullptr, outs, Block);
  }
  double BlockMs(int n, bool automate) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      const auto a = Clock::now();
      Render(automate);
      t.push_back(Ms(Clock::now() - a));
    }
    return Median(t);
  }
  TEditorForm* Form() { return dynamic_cast<XEditor*>(synth->getEditor())->Form(); }
};

// A top-level window of ours, as a host makes for the editor.
struct HostWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t w = 0;
  bool Open() {
    c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 624, 557, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
  }
  ~HostWindow() {
    if (c) xcb_disconnect(c);
  }
};

}  // namespace

int main() {
  BuildStartupTables();
  InstallSynthEditor();
  Synth s;
  for (int i = 0; i < 200; ++i) s.Render(false);
  const double block = s.BlockMs(2000, false);
  std::printf("one block (512 frames, 44.1 kHz, default patch, 4 notes)     %9.4f ms\n", block);

  {
    // Full repaints into the form's image, every page in turn.
    TEditorForm* form = s.Form();
    ui::HeadlessDisplay display;
    display.Show(*form);
    display.Idle();
    std::vector<double> t;
    for (int round = 0; round < 10; ++round)
      for (int p = 0; p < PageCount; ++p) {
        form->ActivatePage(static_cast<TPage>(p));
        display.Idle();
        const auto a = Clock::now();
        form->PaintAll();
        form->PaintPending();
        t.push_back(Ms(Clock::now() - a));
      }
    display.Hide(*form);
    form->ActivatePage(OscPage);
    const double repaint = Median(t);
    std::printf("one full repaint of a page (headless image)                  %9.3f ms  = %7.1f blocks\n",
                repaint, repaint / block);
  }

  const char* display = std::getenv("DISPLAY");
  HostWindow host;
  if (!display || !*display || !host.Open()) {
    std::printf("(no X server: the open editor's costs are not measured; run under xvfb-run)\n");
    return 0;
  }
  grumlet::vst::AEffect* fx = s.fx;
  auto open = [&] {
    fx->dispatcher(fx, op::EditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(host.w)), 0.0f);
    for (int i = 0; i < 5; ++i) fx->dispatcher(fx, op::EditIdle, 0, 0, nullptr, 0.0f);
  };
  auto close = [&] { fx->dispatcher(fx, op::EditClose, 0, 0, nullptr, 0.0f); };
  {
    open();
    // A full repaint shown: everything painted again and blitted by the idle call.
    std::vector<double> t;
    for (int i = 0; i < 40; ++i) {
      const auto a = Clock::now();
      s.Form()->PaintAll();
      fx->dispatcher(fx, op::EditIdle, 0, 0, nullptr, 0.0f);
      xcb_flush(host.c);
      t.push_back(Ms(Clock::now() - a));
    }
    const double shown = Median(t);
    std::printf("one full repaint shown (painted and blitted to the X window)  %9.3f ms  = %7.1f blocks\n",
                shown, shown / block);
    // Idle: 30 idle calls a second for 3 s, nothing changing.
    const double seconds = 3;
    const double cpu0 = ThreadCpuMs();
    const auto start = Clock::now();
    auto next = start;
    int calls = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      fx->dispatcher(fx, op::EditIdle, 0, 0, nullptr, 0.0f);
      ++calls;
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(next);
    }
    const double cpu = (ThreadCpuMs() - cpu0) / seconds;
    std::printf(
        "editor thread idle, editor open (%d idle calls/s)            %9.4f ms CPU/s = %7.2f blocks/s "
        "(%.3f%% of one core)\n",
        int(calls / seconds), cpu, cpu / block, cpu / 10);
    close();
  }
  {
    // The audio path, editor closed and open, turn about in short rounds, so a change of load on
    // a shared machine falls on both alike; the ratio is the median of each pair's ratio.
    std::vector<double> closed, opened, ratios;
    for (int round = 0; round < 24; ++round) {
      const bool isOpen = round % 2 == 1;
      std::atomic<bool> done{false};
      std::thread editor;
      if (isOpen) {
        open();
        editor = std::thread([&] {
          while (!done) {
            fx->dispatcher(fx, op::EditIdle, 0, 0, nullptr, 0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
          }
        });
      }
      double median = 0;
      std::thread audio([&] { median = s.BlockMs(400, true); });
      audio.join();
      done = true;
      if (editor.joinable()) editor.join();
      if (isOpen) close();
      (isOpen ? opened : closed).push_back(median);
      if (isOpen && closed.back() > 0) ratios.push_back(median / closed.back());
    }
    const double c = Median(closed), o = Median(opened);
    std::printf("audio path, one block with automation: editor closed          %9.4f ms\n", c);
    std::printf(
        "audio path, one block with automation: editor open            %9.4f ms  (open/closed %.3f)\n", o,
        Median(ratios));
  }
  return 0;
}
