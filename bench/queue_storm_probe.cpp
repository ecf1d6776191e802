// The audio thread under a storm of parameter changes: N "mover" threads (12 by default) call
// setParameter with random parameters and values as fast as they can, with no pause, while one
// audio thread renders blocks of 128 frames paced at 44.1 kHz (block k is due k * 128 / 44100 s
// after the start) holding a four-note chord, sent as note-ons with the first block. What counts
// is the audio thread's CPU time (CLOCK_THREAD_CPUTIME_ID) around each block's calls: so the time
// it spends preempted by the movers on a busy machine does not count, and what it does for the
// changes that reached it (taking them from the queue, updating the sounding voices) does.
//
// Prints, per run, the blocks rendered (and how many finished after the next block was due), the
// median, 99th percentile and worst block CPU, the setParameter calls the movers made while the
// audio thread ran, and the parameter changes the plug-in reports it could not apply (the count
// in its report of lost changes, which it writes to stderr when suspended; 0 when it reports none).
//
// With several plug-in files the builds take turns: each round runs every file once, the order
// rotated each round, and each run loads its file afresh and creates a new instance, as a host
// does when it opens a project. Movers with the same number in the same round make the same
// random changes in every build. The summary gives, per file, the median over the rounds of the
// runs' medians and of their 99th percentiles and the worst block of all, and for each file after
// the first the ratios of its median and 99th percentile to the first file's, paired round by
// round (the median of the rounds' ratios, with their range), so a change of load on a shared
// machine falls on both alike.
//
// The movers write every parameter named "Section.Name" except those that change which voices
// sound or how much each costs to render: the Patch section (the voice count ends the chord, the
// play-note parameter plays notes), the amplitude envelope (it can end a voice), the oversampling
// and the oscillators' partial counts. What is left moves the sound, not the amount of work.
//
// Usage: queue_storm_probe [--movers=N] [--seconds=S] [--rounds=R] A.so [B.so ...]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/PluginLoader.h"

namespace {

using grumlet::host::HostState;
using grumlet::host::PluginInstance;
using namespace grumlet::vst;

constexpr double Rate = 44100;
constexpr int Block = 128;
constexpr double BlockSeconds = Block / Rate;
constexpr uint8_t Chord[] = {57, 60, 64, 67};  // A3 C4 E4 G4
constexpr int ChordNotes = int(sizeof Chord);

struct Options {
  int movers = 12;
  double seconds = 4;
  int rounds = 6;
  std::vector<std::string> plugins;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return std::strncmp(a, key, n) == 0 ? a + n : nullptr;
    };
    if (const char* v = value("--movers="))
      o.movers = std::atoi(v);
    else if (const char* v = value("--seconds="))
      o.seconds = std::atof(v);
    else if (const char* v = value("--rounds="))
      o.rounds = std::atoi(v);
    else if (a[0] == '-')
      return false;
    else
      o.plugins.push_back(a);
  }
  return !o.plugins.empty() && o.plugins.size() <= 26 && o.movers >= 0 && o.movers <= 256 && o.seconds > 0 &&
         o.seconds <= 600 && o.rounds >= 1 && o.rounds <= 1000;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void SleepUntil(double when) {
  timespec t{};
  t.tv_sec = time_t(when);
  t.tv_nsec = long((when - double(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

double LoadAverage() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The nearest-rank percentile of sorted values (q in [0, 1]).
double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Movable(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return false;  // not a parameter of a section
  const std::string section = name.substr(0, dot), what = name.substr(dot + 1);
  return section != "Patch" && section != "Env4Amp" && name != "Voice.Oversample" && what != "SuperSaws";
}

// xorshift64*: each mover's own sequence, the same in every build.
uint64_t NextRandom(uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s * 0x2545F4914F6CDD1Dull;
}

// Runs `calls` with the process's stderr going to a temporary file, then writes what was written
// there on to stderr unchanged and returns it.
std::string CaptureStderr(const std::function<void()>& calls) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  const int saved = file ? dup(STDERR_FILENO) : -1;
  if (saved < 0) {
    if (file) std::fclose(file);
    calls();
    return {};
  }
  dup2(fileno(file), STDERR_FILENO);
  calls();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  std::fputs(text.c_str(), stderr);
  return text;
}

// The count at the start of the line of the plug-in's report of changes it could not apply.
long long LostInReport(const std::string& text) {
  const size_t at = text.find(" parameter changes could not be applied");
  if (at == std::string::npos) return 0;
  const size_t line = text.rfind('\n', at);
  return std::atoll(text.c_str() + (line == std::string::npos ? 0 : line + 1));
}

struct RunResult {
  int64_t blocks = 0, late = 0;
  double median = 0, p99 = 0, worst = 0;  // block CPU, seconds
  uint64_t sets = 0;                      // setParameter calls made while the audio thread ran
  double setSeconds = 0;                  // how long the movers ran
  long long lost = 0;
};

struct alignas(64) MoverCount {
  std::atomic<uint64_t> sets{0};
};

bool RunOnce(const std::string& path, const Options& o, int round, RunResult& r, std::string& error) {
  auto plugin = PluginInstance::Load(path, error);
  if (!plugin) return false;
  AEffect* fx = plugin->Effect();
  if (fx->numOutputs < 2 || fx->processReplacing == nullptr || fx->setParameter == nullptr) {
    error = path + " has no stereo processReplacing or no setParameter";
    return false;
  }
  HostState& state = plugin->State();
  state.sampleRate = Rate;
  state.blockSize = Block;
  state.playing = true;
  plugin->Dispatch(PluginOpcode::Open);
  plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, float(Rate));
  plugin->Dispatch(PluginOpcode::SetBlockSize, 0, Block);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  plugin->Dispatch(PluginOpcode::StartProcess);

  std::vector<int32_t> params;
  for (int32_t i = 0; i < fx->numParams; ++i) {
    char name[64] = {};
    plugin->Dispatch(PluginOpcode::GetParamName, i, 0, name);
    name[sizeof name - 1] = 0;
    if (Movable(name)) params.push_back(i);
  }
  if (params.empty()) {
    error = path + " has no parameter named Section.Name for the movers";
    return false;
  }

  std::atomic<bool> go{false}, stop{false};
  std::unique_ptr<MoverCount[]> counts(new MoverCount[size_t(std::max(o.movers, 1))]);
  std::vector<std::thread> movers;
  for (int m = 0; m < o.movers; ++m) {
    movers.emplace_back([&, m] {
      uint64_t seed = 0x9E3779B97F4A7C15ull * uint64_t(round * 1000 + m + 1);
      const uint64_t n = params.size();
      while (!go.load(std::memory_order_acquire)) SleepUntil(Now() + 1e-3);
      uint64_t sets = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const uint64_t x = NextRandom(seed);
        const int32_t index = params[size_t((x >> 32) % n)];
        const float value = float(x & 0xFFFFFF) / float(0xFFFFFF);
        fx->setParameter(fx, index, value);
        ++sets;
      }
      counts[size_t(m)].sets.store(sets, std::memory_order_relaxed);
    });
  }

  const int64_t blocks = std::max<int64_t>(1, int64_t(o.seconds / BlockSeconds));
  std::vector<double> cpu;
  cpu.reserve(size_t(blocks));
  int64_t late = 0;
  double moversStart = 0, moversEnd = 0;
  std::thread audio([&] {
    std::vector<float> left(Block), right(Block);
    float* outs[2] = {left.data(), right.data()};
    VstMidiEvent notes[ChordNotes]{};
    std::vector<char> listBytes(sizeof(VstEvents) + sizeof(VstEvent*) * ChordNotes);
    auto* list = reinterpret_cast<VstEvents*>(listBytes.data());
    list->numEvents = ChordNotes;
    for (int i = 0; i < ChordNotes; ++i) {
      notes[i].type = EventType::Midi;
      notes[i].byteSize = sizeof(VstMidiEvent);
      notes[i].midiData[0] = char(0x90);
      notes[i].midiData[1] = char(Chord[i]);
      notes[i].midiData[2] = 100;
      list->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    }
    moversStart = Now();
    go.store(true, std::memory_order_release);
    const double start = moversStart + 0.005;
    for (int64_t k = 0; k < blocks; ++k) {
      const double due = start + double(k) * BlockSeconds;
      SleepUntil(due);
      state.samplePos = double(k) * Block;
      const double c0 = ThreadCpu();
      if (k == 0) fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, list, 0.0f);
      fx->processReplacing(fx, nullptr, outs, Block);
      const double c1 = ThreadCpu();
      cpu.push_back(c1 - c0);
      if (Now() > due + BlockSeconds) ++late;
    }
    stop.store(true, std::memory_order_relaxed);
    moversEnd = Now();
  });
  audio.join();
  for (auto& t : movers) t.join();

  r = RunResult{};
  for (int m = 0; m < o.movers; ++m) r.sets += counts[size_t(m)].sets.load(std::memory_order_relaxed);
  r.setSeconds = moversEnd - moversStart;
  r.blocks = int64_t(cpu.size());
  r.late = late;
  std::sort(cpu.begin(), cpu.end());
  r.median = Percentile(cpu, 0.5);
  r.p99 = Percentile(cpu, 0.99);
  r.worst = cpu.empty() ? 0 : cpu.back();
  // The plug-in reports what it lost when it is suspended (a call that may wait).
  const std::string report = CaptureStderr([&] {
    plugin->Dispatch(PluginOpcode::StopProcess);
    plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
    plugin->Close();
  });
  r.lost = LostInReport(report);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: queue_storm_probe [--movers=N] [--seconds=S] [--rounds=R] A.so [B.so ...]\n");
    return 2;
  }
  const size_t files = o.plugins.size();
  std::printf(
      "%d movers (setParameter, no pause), one audio thread: blocks of %d at %.0f Hz, %.1f s a run, "
      "%d round%s; load %.2f\n",
      o.movers, Block, Rate, o.seconds, o.rounds, o.rounds == 1 ? "" : "s", LoadAverage());
  for (size_t i = 0; i < files; ++i) std::printf("  %c = %s\n", char('A' + i), o.plugins[i].c_str());
  std::fflush(stdout);

  std::vector<std::vector<RunResult>> runs(files, std::vector<RunResult>(size_t(o.rounds)));
  for (int round = 0; round < o.rounds; ++round) {
    for (size_t j = 0; j < files; ++j) {
      const size_t f = (size_t(round) + j) % files;
      RunResult& r = runs[f][size_t(round)];
      std::string error;
      if (!RunOnce(o.plugins[f], o, round, r, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
      }
      std::printf(
          "round %d %c: blocks %lld (late %lld), block CPU median %.3f ms, p99 %.3f ms, worst %.3f ms; "
          "sets %llu (%.2f M/s), lost %lld\n",
          round + 1, char('A' + f), (long long)r.blocks, (long long)r.late, r.median * 1e3, r.p99 * 1e3,
          r.worst * 1e3, (unsigned long long)r.sets,
          r.setSeconds > 0 ? double(r.sets) / r.setSeconds / 1e6 : 0.0, r.lost);
      std::fflush(stdout);
    }
  }

  std::printf("summary over %d round%s (load %.2f):\n", o.rounds, o.rounds == 1 ? "" : "s", LoadAverage());
  for (size_t f = 0; f < files; ++f) {
    std::vector<double> medians, p99s, sets;
    double worst = 0;
    long long lost = 0;
    for (const RunResult& r : runs[f]) {
      medians.push_back(r.median);
      p99s.push_back(r.p99);
      sets.push_back(double(r.sets));
      worst = std::max(worst, r.worst);
      lost += r.lost;
    }
    std::printf(
        "  %c: block CPU median %.3f ms, p99 %.3f ms, worst %.3f ms; sets a run %.0f (median), lost %lld\n",
        char('A' + f), Median(medians) * 1e3, Median(p99s) * 1e3, worst * 1e3, Median(sets), lost);
  }
  for (size_t f = 1; f < files; ++f) {
    std::vector<double> medianRatios, p99Ratios;
    for (int round = 0; round < o.rounds; ++round) {
      const RunResult &a = runs[0][size_t(round)], &b = runs[f][size_t(round)];
      if (a.median > 0) medianRatios.push_back(b.median / a.median);
      if (a.p99 > 0) p99Ratios.push_back(b.p99 / a.p99);
    }
    if (medianRatios.empty() || p99Ratios.empty()) continue;
    const auto [mLow, mHigh] = std::minmax_element(medianRatios.begin(), medianRatios.end());
    const auto [pLow, pHigh] = std::minmax_element(p99Ratios.begin(), p99Ratios.end());
    std::printf("  %c/A paired by round: median %.2f (%.2f to %.2f), p99 %.2f (%.2f to %.2f)\n",
                char('A' + f), Median(medianRatios), *mLow, *mHigh, Median(p99Ratios), *pLow, *pHigh);
  }
  return 0;
}
