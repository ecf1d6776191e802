// What the open editor costs its thread while the host automates one parameter, for one build or
// two side by side. Each plug-in file is loaded as a host loads it; per run its editor is opened
// in a window of the host's, an audio thread renders blocks in real time (512 frames at 44.1 kHz)
// and sets the parameter at the automation rate, and the editor thread makes 30 idle calls a
// second. Only the editor thread's CPU time counts (CLOCK_THREAD_CPUTIME_ID) inside the host's
// steps (the idle call), per second and per idle call; the whole thread's, its sleeps between the
// steps included, is printed beside it. With two files the builds take turns (the order swapped each round)
// and the ratio is the median of each round's ratio, so a change of load on a shared machine falls on both
// alike. Usage: editor_automation_probe [--rounds=N] [--seconds=S] [--param=I] [--rate=HZ] A.so [B.so]
//        (needs an X server: run it under xvfb-run)
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/EditorHost.h"
#include "host/PluginLoader.h"

namespace {

using grumlet::host::EditorSession;
using grumlet::host::PluginInstance;
namespace op = grumlet::vst::PluginOpcode;
using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Options {
  int rounds = 6;
  double seconds = 3;
  int param = 79;  // Voice.AmpVolume, on the first page
  double rate = 20;
  std::vector<std::string> plugins;
};

struct Run {
  double cpuPerSecond = 0;     // editor thread inside the idle calls, ms of CPU per second
  double cpuPerIdle = 0;       // the same, ms per idle call
  double threadPerSecond = 0;  // editor thread, its sleeps between idle calls included
  int idles = 0, changes = 0;
};

constexpr int Block = 512;
constexpr double Rate = 44100;

Run Measure(PluginInstance& plugin, const Options& o) {
  Run run;
  std::string error;
  auto session = EditorSession::Open(plugin, 0, 0, error);
  if (!session) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    std::exit(1);
  }
  grumlet::vst::AEffect* fx = plugin.Effect();
  // The first picture painted and shown before the measured stretch.
  for (int i = 0; i < 15; ++i) {
    session->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread audio([&] {
    std::vector<float> l(Block), r(Block);
    float* outs[2] = {l.data(), r.data()};
    const auto blockTime = std::chrono::duration<double>(Block / Rate);
    const auto changeTime = std::chrono::duration<double>(1.0 / o.rate);
    auto nextBlock = Clock::now();
    auto nextChange = nextBlock;
    int n = 0;
    while (!done.load()) {
      if (Clock::now() >= nextChange) {
        // Three values in turn: every change moves the control.
        fx->setParameter(fx, o.param, 0.3f + 0.2f * float(n++ % 3));
        changes.fetch_add(1);
        nextChange += std::chrono::duration_cast<Clock::duration>(changeTime);
      }
      fx->processReplacing(fx, nullptr, outs, Block);
      nextBlock += std::chrono::duration_cast<Clock::duration>(blockTime);
      std::this_thread::sleep_until(nextBlock);
    }
  });
  // The editor thread's time inside the host's step (the plug-in's idle call, and the host's look
  // at its own window's events), not the host's sleeping between steps.
  double cpu = 0, threadCpu = ThreadCpuMs();
  const auto start = Clock::now();
  auto next = start;
  while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
    const double before = ThreadCpuMs();
    session->Step();
    cpu += ThreadCpuMs() - before;
    ++run.idles;
    next += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next);
  }
  threadCpu = ThreadCpuMs() - threadCpu;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  audio.join();
  session.reset();
  run.cpuPerSecond = cpu / wall;
  run.threadPerSecond = threadCpu / wall;
  run.cpuPerIdle = run.idles ? cpu / run.idles : 0;
  run.changes = changes.load();
  return run;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return std::strncmp(a, key, n) == 0 ? a + n : nullptr;
    };
    if (const char* v = value("--rounds="))
      o.rounds = std::atoi(v);
    else if (const char* v = value("--seconds="))
      o.seconds = std::atof(v);
    else if (const char* v = value("--param="))
      o.param = std::atoi(v);
    else if (const char* v = value("--rate="))
      o.rate = std::atof(v);
    else if (a[0] == '-')
      return false;
    else
      o.plugins.push_back(a);
  }
  return !o.plugins.empty() && o.plugins.size() <= 2 && o.rounds > 0 && o.seconds > 0 && o.rate > 0 &&
         o.rate <= 1000;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: editor_automation_probe [--rounds=N] [--seconds=S] [--param=I] [--rate=HZ] A.so "
                 "[B.so]\n");
    return 2;
  }
  std::vector<std::unique_ptr<PluginInstance>> plugins;
  for (const std::string& path : o.plugins) {
    std::string error;
    auto p = PluginInstance::Load(path, error);
    if (!p) {
      std::fprintf(stderr, "error: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    p->Dispatch(op::Open);
    p->Dispatch(op::SetSampleRate, 0, 0, nullptr, float(Rate));
    p->Dispatch(op::SetBlockSize, 0, Block);
    p->Dispatch(op::MainsChanged, 0, 1);
    if (o.param < 0 || o.param >= p->Effect()->numParams) {
      std::fprintf(stderr, "error: %s has no parameter %d\n", path.c_str(), o.param);
      return 1;
    }
    plugins.push_back(std::move(p));
  }
  char name[64] = {};
  plugins[0]->Dispatch(op::GetParamName, o.param, 0, name);
  std::printf("parameter %d (%s) automated at %.0f Hz, %.1f s a run, %d rounds; editor thread CPU\n", o.param,
              name, o.rate, o.seconds, o.rounds);
  const size_t n = plugins.size();
  std::vector<std::vector<Run>> runs(n);
  for (int round = 0; round < o.rounds; ++round)
    for (size_t k = 0; k < n; ++k) {
      const size_t which = round % 2 ? n - 1 - k : k;
      const Run r = Measure(*plugins[which], o);
      runs[which].push_back(r);
      std::printf(
          "round %d  %s  %8.3f ms/s  %7.4f ms per idle  (%d idle calls, %d changes; whole thread %.3f "
          "ms/s)\n",
          round + 1, which == 0 ? "A" : "B", r.cpuPerSecond, r.cpuPerIdle, r.idles, r.changes,
          r.threadPerSecond);
      std::fflush(stdout);
    }
  for (size_t k = 0; k < n; ++k) {
    std::vector<double> perSecond, perIdle, thread;
    for (const Run& r : runs[k]) {
      perSecond.push_back(r.cpuPerSecond);
      perIdle.push_back(r.cpuPerIdle);
      thread.push_back(r.threadPerSecond);
    }
    std::printf("%s  median %8.3f ms/s  %7.4f ms per idle  (whole thread %.3f ms/s)  %s\n",
                k == 0 ? "A" : "B", Median(perSecond), Median(perIdle), Median(thread), o.plugins[k].c_str());
  }
  if (n == 2) {
    std::vector<double> ratios;
    for (int round = 0; round < o.rounds; ++round)
      if (runs[1][round].cpuPerSecond > 0)
        ratios.push_back(runs[0][round].cpuPerSecond / runs[1][round].cpuPerSecond);
    std::printf("A/B  median of the rounds' ratios %.3f (lowest %.3f, highest %.3f)\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  for (auto& p : plugins) {
    p->Dispatch(op::MainsChanged, 0, 0);
    p->Close();
  }
  return 0;
}
