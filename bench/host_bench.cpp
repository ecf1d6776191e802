// Whole-plug-in benchmark through grumlet-host's loader: Grumlet.so and other VST 2.x
// synthesizers from Debian's archive play the same held notes at 44.1 kHz in blocks of 512, and
// the time spent inside their process and event calls is measured. Prints, per workload,
// nanoseconds per voice-sample, the share of one core needed at 44.1 kHz, and the CPU time per
// second of audio. Grumlet also plays a heavy patch (all four oscillators with 16 partials, 2x
// oversampling, both delays on), written by the bench to a temporary file and loaded through a
// chunk that names it, as a host restores a project.
//   host_bench [Grumlet.so]                          the table
//   host_bench --one PLUGIN VOICES SECONDS [heavy]   one workload without timing (for callgrind);
//                                                    prints a digest of the output's bits
//   host_bench --compare BEFORE.so AFTER.so          Grumlet's rows for two builds, taken turn
//                                                    about in one run (a before/after table)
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

namespace {

constexpr double Rate = 44100;
constexpr int Block = 512;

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
  std::vector<uint8_t> c(ChunkSize, 0);
  const int32_t maxVoice = 15;
  std::memcpy(c.data() + 4, &maxVoice, 4);
  c[8] = static_cast<uint8_t>(std::min<size_t>(file.size(), ChunkPathMax));
  std::memcpy(c.data() + 9, file.data(), c[8]);
  return c;
}

// Holds `voices` notes (a spread of keys from C2 up in fifths and fourths) struck in the first
// block, renders `warmup` seconds untimed and `seconds` timed. A chunk, when given, is set before
// the plug-in is resumed.
Result Play(const std::string& path, int voices, double seconds, double warmup = 0.2,
            const std::vector<uint8_t>* chunk = nullptr) {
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
  std::vector<std::vector<float>> ins(static_cast<size_t>(std::max(fx->numInputs, 0)), std::vector<float>(Block));
  std::vector<std::vector<float>> outs(static_cast<size_t>(std::max(fx->numOutputs, 1)), std::vector<float>(Block));
  std::vector<float*> ip, op;
  for (auto& b : ins) ip.push_back(b.data());
  for (auto& b : outs) op.push_back(b.data());

  std::vector<VstMidiEvent> notes(static_cast<size_t>(voices));
  struct {
    int32_t n;
    intptr_t reserved;
    VstEvent* events[128];
  } list{};
  for (int v = 0; v < voices && v < 128; ++v) {
    VstMidiEvent& e = notes[static_cast<size_t>(v)];
    e = VstMidiEvent{};
    e.type = EventType::Midi;
    e.byteSize = sizeof e;
    e.midiData[0] = 0x90;
    e.midiData[1] = static_cast<uint8_t>(36 + (v * 7) % 48 + v / 7);
    e.midiData[2] = 100;
    list.events[list.n++] = reinterpret_cast<VstEvent*>(&e);
  }
  p->Dispatch(PluginOpcode::ProcessEvents, 0, 0, &list);
  const bool replacing = fx->processReplacing && (fx->flags & EffectFlags::CanReplacing);
  auto block = [&] {
    if (replacing) fx->processReplacing(fx, ip.data(), op.data(), Block);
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
  const long warm = static_cast<long>(warmup * Rate / Block), timed = static_cast<long>(seconds * Rate / Block);
  for (long b = 0; b < warm; ++b) block();
  // The machine is shared: the median block times the number of blocks stands for the
  // plug-in, the bursts of other work do not.
  std::vector<double> times;
  for (long b = 0; b < timed; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    block();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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
  const Result r = Play(path, voices, seconds, 0.2, chunk);
  if (!r.ok) {
    std::printf("%-34s %-44s (failed to load)\n", name, patch);
    return;
  }
  const double ns = r.pluginSeconds * 1e9 / (r.audioSeconds * Rate * voices);
  const double core = r.pluginSeconds / r.audioSeconds * 100.0;
  std::printf("%-34s %-44s %3d %10.1f %9.2f %% %9.1f ms %8.1f dBFS\n", name, patch, voices, ns, core,
              r.pluginSeconds / r.audioSeconds * 1000.0, r.peak > 0 ? 20 * std::log10(r.peak) : -999.0);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--one") == 0) {
    std::string heavy;
    std::vector<uint8_t> chunk;
    if (argc == 6 && std::strcmp(argv[5], "heavy") == 0) {
      heavy = WriteHeavyPatch();
      if (heavy.empty()) return 1;
      chunk = PatchChunk(heavy);
    }
    const Result r = Play(argv[2], std::atoi(argv[3]), std::atof(argv[4]), 0.0, heavy.empty() ? nullptr : &chunk);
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
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
    grumletRows({{"Grumlet (before)", argv[2]}, {"Grumlet (after)", argv[3]}});
    if (!heavy.empty()) ::unlink(heavy.c_str());
    return 0;
  }
  grumletRows({{"Grumlet", argc > 1 ? argv[1] : "build/Grumlet.so"}});
  if (!heavy.empty()) ::unlink(heavy.c_str());
  Row("ZynAddSubFX 3.0.6 (zynaddsubfx-vst)", "its default: one ADDsynth voice, no effects", "/usr/lib/vst/ZynAddSubFX.so", 1, s);
  Row("ZynAddSubFX 3.0.6 (zynaddsubfx-vst)", "its default: one ADDsynth voice, no effects", "/usr/lib/vst/ZynAddSubFX.so", 16, s);
  Row("Kars (dpf-plugins-vst)", "default: Karplus-Strong string, sustain off", "/usr/lib/vst/Kars-vst.so", 1, s);
  Row("Kars (dpf-plugins-vst)", "default: Karplus-Strong string, sustain off", "/usr/lib/vst/Kars-vst.so", 16, s);
  Row("Nekobi (dpf-plugins-vst)", "default: monophonic 303-style saw + filter", "/usr/lib/vst/Nekobi-vst.so", 1, s);
  return 0;
}
