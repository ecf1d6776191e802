// What several voice-count changes between two blocks cost the audio thread: a 16-note chord
// sounds while, before each 128-frame block, the audio thread sets Patch.Polyphony K times
// (alternately 0.9 and 1.0 of its range) and renders the block. Prints, for each K given, the
// median and the 90th percentile of the time the K calls and the block take together, and the
// ratio of each median to that of the first K, all from one run (the Ks take turns block by block,
// so a busy machine slows them alike).
//
// Usage: voice_count_probe [--blocks=N] PLUGIN.so [K ...]   (the Ks default to 1 2 8)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/PluginLoader.h"

using grumlet::host::PluginInstance;
using namespace grumlet::vst;

namespace {

constexpr int Block = 128;

void SendNotes(PluginInstance& plugin, int first, int count) {
  std::vector<VstMidiEvent> ev(static_cast<size_t>(count));
  std::vector<char> list(sizeof(VstEvents) + size_t(count) * sizeof(void*));
  auto* l = reinterpret_cast<VstEvents*>(list.data());
  l->numEvents = count;
  for (int i = 0; i < count; ++i) {
    ev[size_t(i)] = {};
    ev[size_t(i)].type = EventType::Midi;
    ev[size_t(i)].byteSize = sizeof(VstMidiEvent);
    ev[size_t(i)].midiData[0] = char(0x90);
    ev[size_t(i)].midiData[1] = char(first + i);
    ev[size_t(i)].midiData[2] = 100;
    l->events[i] = reinterpret_cast<VstEvent*>(&ev[size_t(i)]);
  }
  plugin.Dispatch(PluginOpcode::ProcessEvents, 0, 0, l);
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 2000;
  std::string path;
  std::vector<int> ks;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--blocks=", 0) == 0) {
      blocks = std::max(1, std::atoi(a.c_str() + 9));
    } else if (path.empty()) {
      path = a;
    } else {
      ks.push_back(std::max(0, std::atoi(a.c_str())));
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: voice_count_probe [--blocks=N] PLUGIN.so [K ...]\n");
    return 2;
  }
  if (ks.empty()) ks = {1, 2, 8};
  std::string error;
  auto plugin = PluginInstance::Load(path, error);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  AEffect* fx = plugin->Effect();
  const int voices = plugin->FindParam("Patch.Polyphony");
  if (voices < 0) {
    std::fprintf(stderr, "no parameter Patch.Polyphony\n");
    return 1;
  }
  plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f);
  plugin->Dispatch(PluginOpcode::SetBlockSize, 0, Block);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  std::vector<float> l(Block), r(Block);
  float* out[2] = {l.data(), r.data()};
  fx->setParameter(fx, voices, 1.0f);
  fx->processReplacing(fx, nullptr, out, Block);
  std::vector<std::vector<double>> times(ks.size());
  for (int b = 0; b < blocks; ++b) {
    const size_t which = size_t(b) % ks.size();
    // The chord sounds again every 64 blocks (a voice count change ends what sounds).
    if (b % 64 == 0) SendNotes(*plugin, 48, 16);
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < ks[which]; ++k) fx->setParameter(fx, voices, k % 2 ? 1.0f : 0.9f);
    fx->processReplacing(fx, nullptr, out, Block);
    times[which].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  double first = 0.0;
  for (size_t i = 0; i < ks.size(); ++i) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2], p90 = t[t.size() * 9 / 10];
    if (i == 0) first = median;
    std::printf("K=%d  median %.3f ms  p90 %.3f ms  ratio %.2f\n", ks[i], median, p90, median / first);
  }
  return 0;
}
