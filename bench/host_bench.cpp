// Whole-plug-in benchmark through grumlet-host's loader: Grumlet.so and other VST 2.x
// synthesizers from Debian's archive play the same held notes at 44.1 kHz, and the thread CPU
// time spent inside their process and event calls is measured (the median block, so the bursts
// of other work on a shared machine do not count). Prints, per workload, nanoseconds per
// voice-sample, the share of one core needed at 44.1 kHz, and the CPU time per second of audio.
// Grumlet also plays a heavy patch (all four oscillators with 16 partials, 2x oversampling, both
// delays on), written by the bench to a temporary file and loaded through a chunk that names it,
// as a host restores a project.
// The keyboard table plays sixteen neighbouring notes from several starting keys (blocks of 256),
// since the cost of a voice can depend on its pitch, and prints each range, the mean and the
// worst range.
//   host_bench [Grumlet.so]                          the tables
//   host_bench --one PLUGIN VOICES SECONDS [heavy] [FIRST-NOTE] [block=FRAMES]
//                                                    one workload without timing (for callgrind);
//                                                    prints a digest of the output's bits
//   host_bench --compare BEFORE.so AFTER.so          Grumlet's rows for two builds, taken turn
//                                                    about in one run (a before/after table)
//   host_bench --matrix ROUNDS SECONDS A.so [B.so ...] [voices=1,2,..] [firsts=24,48,..]
//                                                    1, 2, 3, 5 and 16 voices held from MIDI 24,
//                                                    48, 72, 84 and 100 up, default and heavy,
//                                                    every build turn about (the order rotated
//                                                    each round), blocks of 512; one line per
//                                                    run: round, build, voices, patch, first
//                                                    note, % of one core
//   host_bench --describe PLUGIN                     the program name and every parameter's
//                                                    value as the plug-in comes up
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/PluginLoader.h"
#include "patch/PatchUnit.h"
#include "plugin/SynthUnit.h"

using namespace grumlet;
using namespace grumlet::vst;
using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;

namespace {

constexpr double Rate = 44100;
constexpr int Block = 512;
// The keyboard table's block and starting keys.
constexpr int KeyboardBlock = 256;
constexpr int KeyboardRanges[] = {24, 48, 72, 84};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The held notes: a spread of keys from C2 up in fifths and fourths, or, from a first note,
// that note and the ones above it.
std::vector<uint8_t> Notes(int voices, int first = -1) {
  std::vector<uint8_t> n;
  for (int v = 0; v < voices && v < 128; ++v) {
    n.push_back(static_cast<uint8_t>(first < 0 ? 36 + (v * 7) % 48 + v / 7 : std::min(first + v, 127)));
  }
  return n;
}

struct Result {
  bool ok = false;
  double pluginSeconds = 0;
  double audioSeconds = 0;
  float peak = 0;
  uint64_t digest = 14695981039346656037ull;  // FNV-1a over every output sample's bits
};

// The heavy workload as a patch file: the built-in default patch with all four oscillators at
// 16 partials, 2x oversampling and both delays on (main into aux). Returns the file name, or an
// empty string when no temporary file could be written.
std::string WriteHeavyPatch() {
  auto p = std::make_unique<XPatch>();
  InitPatch(p.get(), true);
  p->SubOscSuperSaws = {{16, 16, 16, 16}};
  p->Oversample = 1;
  p->DelayWet = p->AuxDelayWet = 0.3f;
  p->DelayFeedbackL = p->DelayFeedbackR = 0.5f;
  p->AuxDelayFeedbackL = p->AuxDelayFeedbackR = 0.4f;
  p->DelayTimeR = 0.3337f;
  p->AuxDelayTimeL = 0.41f;
  p->DelayRouting = 1.0f;
  char name[] = "/tmp/grumlet-heavy-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  const std::string text = PatchFileText(p.get());
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(name);
    return {};
  }
  return name;
}

// Grumlet's chunk naming a patch file: channel, highest voice, path length and path.
std::vector<uint8_t> PatchChunk(const std::string& file) {
  std::vector<uint8_t> c(ChunkFixedSize, 0);
  const int32_t maxVoice = 15;
  std::memcpy(c.data() + 4, &maxVoice, 4);
  c[8] = static_cast<uint8_t>(std::min<size_t>(file.size(), ChunkPathMax));
  std::memcpy(c.data() + 9, file.data(), c[8]);
  return c;
}

// Holds `notes` struck in the first block, renders `warmup` seconds untimed and `seconds` timed
// in blocks of `block`. A chunk, when given, is set before the plug-in is resumed.
Result Play(const std::string& path, const std::vector<uint8_t>& keys, double seconds, double warmup = 0.2,
            const std::vector<uint8_t>* chunk = nullptr, int blockFrames = Block) {
  const int Block = blockFrames;
  Result r;
  std::string error;
  auto p = host::PluginInstance::Load(path, error);
  if (!p) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return r;
  }
  AEffect* fx = p->Effect();
  p->State().sampleRate = Rate;
  p->State().blockSize = Block;
  p->State().playing = true;
  p->Dispatch(PluginOpcode::Open);
  p->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(Rate));
  p->Dispatch(PluginOpcode::SetBlockSize, 0, Block);
  if (chunk) {
    std::vector<uint8_t> c = *chunk;
    p->Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(c.size()), c.data());
  }
  p->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  p->Dispatch(PluginOpcode::StartProcess);
  std::vector<std::vector<float>> ins(static_cast<size_t>(std::max(fx->numInputs, 0)),
                                      std::vector<float>(Block));
  std::vector<std::vector<float>> outs(static_cast<size_t>(std::max(fx->numOutputs, 1)),
                                       std::vector<float>(Block));
  std::vector<float*> ip, op;
  for (auto& b : ins) ip.push_back(b.data());
  for (auto& b : outs) op.push_back(b.data());

  std::vector<VstMidiEvent> notes(keys.size());
  struct {
    int32_t n;
    intptr_t reserved;
    VstEvent* events[128];
  } list{};
  for (size_t v = 0; v < keys.size() && v < 128; ++v) {
    VstMidiEvent& e = notes[v];
    e = VstMidiEvent{};
    e.type = EventType::Midi;
    e.byteSize = sizeof e;
    e.midiData[0] = 0x90;
    e.midiData[1] = keys[v];
    e.midiData[2] = 100;
    list.events[list.n++] = reinterpret_cast<VstEvent*>(&e);
  }
  p->Dispatch(PluginOpcode::ProcessEvents, 0, 0, &list);
  const bool replacing = fx->processReplacing && (fx->flags & EffectFlags::CanReplacing);
  auto block = [&] {
    if (replacing)
      fx->processReplacing(fx, ip.data(), op.data(), Block);
    else {
      for (auto& b : outs) std::fill(b.begin(), b.end(), 0.0f);
      fx->process(fx, ip.data(), op.data(), Block);
    }
    for (auto& b : outs)
      for (float x : b) {
        r.peak = std::max(r.peak, std::fabs(x));
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        r.digest = (r.digest ^ bits) * 1099511628211ull;
      }
    p->State().samplePos += Block;
  };
  const long warm = static_cast<long>(warmup * Rate / Block),
             timed = static_cast<long>(seconds * Rate / Block);
  for (long b = 0; b < warm; ++b) block();
  // The machine is shared: the median block times the number of blocks stands for the
  // plug-in, the bursts of other work do not.
  std::vector<double> times;
  for (long b = 0; b < timed; ++b) {
    const double t0 = ThreadSeconds();
    block();
    times.push_back(ThreadSeconds() - t0);
  }
  p->Dispatch(PluginOpcode::StopProcess);
  p->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  p->Close();
  r.ok = true;
  if (!times.empty()) {
    std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
    r.pluginSeconds = times[times.size() / 2] * double(timed);
  }
  r.audioSeconds = static_cast<double>(timed * Block) / Rate;
  return r;
}

void Row(const char* name, const char* patch, const std::string& path, int voices, double seconds,
         const std::vector<uint8_t>* chunk = nullptr) {
  if (::access(path.c_str(), R_OK) != 0) {
    std::printf("%-34s %-44s (not installed)\n", name, patch);
    return;
  }
  const Result r = Play(path, Notes(voices), seconds, 0.2, chunk);
  if (!r.ok) {
    std::printf("%-34s %-44s (failed to load)\n", name, patch);
    return;
  }
  const double ns = r.pluginSeconds * 1e9 / (r.audioSeconds * Rate * voices);
  const double core = r.pluginSeconds / r.audioSeconds * 100.0;
  std::printf("%-34s %-44s %3d %10.1f %9.2f %% %9.1f ms %8.1f dBFS\n", name, patch, voices, ns, core,
              r.pluginSeconds / r.audioSeconds * 1000.0, r.peak > 0 ? 20 * std::log10(r.peak) : -999.0);
}

// The keyboard table: one row per build or plug-in, the share of one core for 16 voices in each
// range, their mean and the worst range. Each cell is the median of `rounds` runs; with several
// builds the runs are taken turn about, so a drift of the machine's speed touches all alike.
struct Player {
  std::string name;
  std::string path;
  const std::vector<uint8_t>* chunk;
};

std::vector<std::vector<double>> KeyboardCells(const std::vector<Player>& players, int rounds,
                                               double seconds) {
  constexpr int voices = 16;
  std::vector<std::vector<double>> cells(players.size());
  for (int first : KeyboardRanges) {
    std::vector<std::vector<double>> runs(players.size());
    for (int k = 0; k < rounds; ++k) {
      for (size_t i = 0; i < players.size(); ++i) {
        if (::access(players[i].path.c_str(), R_OK) != 0) continue;
        const Result r =
            Play(players[i].path, Notes(voices, first), seconds, 0.2, players[i].chunk, KeyboardBlock);
        if (r.ok) runs[i].push_back(r.pluginSeconds / r.audioSeconds * 100.0);
      }
    }
    for (size_t i = 0; i < players.size(); ++i) {
      auto& v = runs[i];
      if (v.empty()) {
        cells[i].push_back(-1);
        continue;
      }
      std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
      cells[i].push_back(v[v.size() / 2]);
    }
  }
  return cells;
}

void KeyboardHeader(const char* title) {
  std::printf("\n%s: %% of one core, 16 voices held from the first note up, 44.1 kHz, blocks of %d\n", title,
              KeyboardBlock);
  std::printf("%-44s", "");
  for (int first : KeyboardRanges) std::printf(" %7s%-3d", "from ", first);
  std::printf(" %9s %9s\n", "mean", "worst");
}

struct Summary {
  double mean = 0, worst = 0;
};

Summary KeyboardRow(const std::string& name, const std::vector<double>& cells) {
  Summary s;
  std::printf("%-44s", name.c_str());
  for (double c : cells) {
    if (c < 0) {
      std::printf(" %10s", "-");
      continue;
    }
    std::printf(" %8.2f %%", c);
    s.mean += c / double(cells.size());
    s.worst = std::max(s.worst, c);
  }
  if (!cells.empty() && std::all_of(cells.begin(), cells.end(), [](double c) { return c >= 0; })) {
    std::printf(" %7.2f %% %7.2f %%", s.mean, s.worst);
  }
  std::printf("\n");
  return s;
}

void KeyboardRatioRow(const std::vector<double>& before, const std::vector<double>& after, Summary b,
                      Summary a) {
  std::printf("%-44s", "  ratio after / before");
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] > 0 && after[i] >= 0)
      std::printf(" %10.2f", after[i] / before[i]);
    else
      std::printf(" %10s", "-");
  }
  if (b.mean > 0 && b.worst > 0) std::printf(" %9.2f %9.2f", a.mean / b.mean, a.worst / b.worst);
  std::printf("\n");
}

// Grumlet's workloads over the keyboard, for one build or two (turn about).
void GrumletKeyboard(const std::vector<std::pair<std::string, std::string>>& builds,
                     const std::vector<uint8_t>* heavy) {
  constexpr int rounds = 3;
  constexpr double seconds = 1.5;
  for (int w = 0; w < 2; ++w) {
    if (w == 1 && !heavy) break;
    std::vector<Player> players;
    for (const auto& [name, path] : builds) players.push_back({name, path, w == 1 ? heavy : nullptr});
    KeyboardHeader(w == 0 ? "Grumlet, default patch"
                          : "Grumlet, heavy: 4 osc x 16 partials, 2x, both delays");
    const auto cells = KeyboardCells(players, rounds, seconds);
    std::vector<Summary> sums;
    for (size_t i = 0; i < players.size(); ++i) sums.push_back(KeyboardRow(players[i].name, cells[i]));
    if (players.size() == 2) KeyboardRatioRow(cells[0], cells[1], sums[0], sums[1]);
  }
}

// Prints the plug-in's program name and every parameter's name and shown value, as it comes up.
int Describe(const std::string& path) {
  std::string error;
  auto p = host::PluginInstance::Load(path, error);
  if (!p) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  p->Dispatch(PluginOpcode::Open);
  p->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(Rate));
  p->Dispatch(PluginOpcode::SetBlockSize, 0, Block);
  auto text = [&](int32_t op, int32_t index) {
    char buf[256] = {};
    p->Dispatch(op, index, 0, buf);
    buf[sizeof buf - 1] = 0;
    return std::string(buf);
  };
  std::printf("program: %s\n", text(PluginOpcode::GetProgramName, 0).c_str());
  for (int32_t i = 0; i < p->Effect()->numParams; ++i) {
    std::printf("%4d %-24s %s %s\n", i, text(PluginOpcode::GetParamName, i).c_str(),
                text(PluginOpcode::GetParamDisplay, i).c_str(), text(PluginOpcode::GetParamLabel, i).c_str());
  }
  p->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--describe") == 0) return Describe(argv[2]);
  if (argc >= 5 && argc <= 8 && std::strcmp(argv[1], "--one") == 0) {
    std::string heavy;
    std::vector<uint8_t> chunk;
    int first = -1;
    int block = Block;
    for (int a = 5; a < argc; ++a) {
      if (std::strncmp(argv[a], "block=", 6) == 0) {
        block = std::clamp(std::atoi(argv[a] + 6), 1, 8192);
      } else if (std::strcmp(argv[a], "heavy") == 0) {
        heavy = WriteHeavyPatch();
        if (heavy.empty()) return 1;
        chunk = PatchChunk(heavy);
      } else {
        first = std::atoi(argv[a]);
      }
    }
    const Result r = Play(argv[2], Notes(std::atoi(argv[3]), first), std::atof(argv[4]), 0.0,
                          heavy.empty() ? nullptr : &chunk, block);
    if (!heavy.empty()) ::unlink(heavy.c_str());
    std::printf("digest %016llx\n", static_cast<unsigned long long>(r.digest));
    return r.ok ? 0 : 1;
  }
  std::printf("%-34s %-44s %3s %10s %11s %12s %13s\n", "plug-in (44.1 kHz, blocks of 512)", "patch", "v",
              "ns/v-smp", "core", "CPU per s", "peak");
  const double s = 3.0;
  const std::string heavy = WriteHeavyPatch();
  const std::vector<uint8_t> chunk = PatchChunk(heavy);
  auto grumletRows = [&](const std::vector<std::pair<const char*, std::string>>& builds) {
    for (const auto& [name, path] : builds) Row(name, "default patch (Grumlet.qb or built-in)", path, 1, s);
    for (const auto& [name, path] : builds) Row(name, "default patch (Grumlet.qb or built-in)", path, 16, s);
    if (heavy.empty()) return;
    for (const auto& [name, path] : builds)
      Row(name, "heavy: 4 osc x 16 partials, 2x, both delays", path, 16, s, &chunk);
  };
  if (argc >= 5 && std::strcmp(argv[1], "--matrix") == 0) {
    const int rounds = std::max(1, std::atoi(argv[2]));
    const double seconds = std::atof(argv[3]);
    std::vector<std::string> builds;
    std::vector<int> counts = {1, 2, 3, 5, 16}, firsts = {24, 48, 72, 84, 100};
    auto numbers = [](const char* text) {
      std::vector<int> n;
      for (const char* c = text; *c;) {
        n.push_back(std::atoi(c));
        while (*c && *c != ',') ++c;
        if (*c == ',') ++c;
      }
      return n;
    };
    for (int a = 4; a < argc; ++a) {
      if (std::strncmp(argv[a], "voices=", 7) == 0) {
        counts = numbers(argv[a] + 7);
      } else if (std::strncmp(argv[a], "firsts=", 7) == 0) {
        firsts = numbers(argv[a] + 7);
      } else {
        builds.push_back(argv[a]);
      }
    }
    const std::string heavy = WriteHeavyPatch();
    if (heavy.empty()) return 1;
    const std::vector<uint8_t> chunk = PatchChunk(heavy);
    for (int k = 0; k < rounds; ++k) {
      for (int w = 0; w < 2; ++w) {
        for (int v : counts) {
          for (int first : firsts) {
            for (size_t b = 0; b < builds.size(); ++b) {
              const size_t i = (b + size_t(k)) % builds.size();
              const Result r = Play(builds[i], Notes(v, first), seconds, 0.05, w ? &chunk : nullptr);
              std::printf("%d %zu %d %s %d %.5f\n", k, i, v, w ? "heavy" : "default", first,
                          r.ok ? r.pluginSeconds / r.audioSeconds * 100.0 : -1.0);
            }
          }
        }
      }
      std::fflush(stdout);
    }
    ::unlink(heavy.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
    grumletRows({{"Grumlet (before)", argv[2]}, {"Grumlet (after)", argv[3]}});
    GrumletKeyboard({{"Grumlet (before)", argv[2]}, {"Grumlet (after)", argv[3]}},
                    heavy.empty() ? nullptr : &chunk);
    if (!heavy.empty()) ::unlink(heavy.c_str());
    return 0;
  }
  const std::string self = argc > 1 ? argv[1] : "build/Grumlet.so";
  grumletRows({{"Grumlet", self}});
  Row("amsynth 1.13 (amsynth)", "its default: 2 osc, filter, no effects", "/usr/lib/vst/amsynth_vst.so", 1,
      s);
  Row("amsynth 1.13 (amsynth)", "its default: 2 osc, filter, no effects", "/usr/lib/vst/amsynth_vst.so", 16,
      s);
  Row("ZynAddSubFX 3.0.6 (zynaddsubfx-vst)", "its default: one ADDsynth voice, no effects",
      "/usr/lib/vst/ZynAddSubFX.so", 1, s);
  Row("ZynAddSubFX 3.0.6 (zynaddsubfx-vst)", "its default: one ADDsynth voice, no effects",
      "/usr/lib/vst/ZynAddSubFX.so", 16, s);
  Row("Kars (dpf-plugins-vst)", "default: Karplus-Strong string, sustain off", "/usr/lib/vst/Kars-vst.so", 1,
      s);
  Row("Kars (dpf-plugins-vst)", "default: Karplus-Strong string, sustain off", "/usr/lib/vst/Kars-vst.so", 16,
      s);
  Row("Nekobi (dpf-plugins-vst)", "default: monophonic 303-style saw + filter", "/usr/lib/vst/Nekobi-vst.so",
      1, s);

  GrumletKeyboard({{"Grumlet", self}}, heavy.empty() ? nullptr : &chunk);
  KeyboardHeader("Peers, each its default sound");
  const std::vector<Player> peers = {{"amsynth 1.13", "/usr/lib/vst/amsynth_vst.so", nullptr},
                                     {"ZynAddSubFX 3.0.6", "/usr/lib/vst/ZynAddSubFX.so", nullptr}};
  const auto cells = KeyboardCells(peers, 3, 1.5);
  for (size_t i = 0; i < peers.size(); ++i) KeyboardRow(peers[i].name, cells[i]);
  if (!heavy.empty()) ::unlink(heavy.c_str());
  return 0;
}
