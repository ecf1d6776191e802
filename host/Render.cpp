#include "host/Render.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include "host/MidiFile.h"
#include "host/PluginLoader.h"

namespace grumlet::host {

using namespace grumlet::vst;

namespace {

// Events go to the plug-in in lists of at most this many; a block holding more gets several
// lists, in order, before it is processed.
constexpr int MaxEventsPerList = 1024;

struct EventList {
  int32_t numEvents;
  intptr_t reserved;
  VstEvent* events[MaxEventsPerList];
};
static_assert(offsetof(EventList, events) == offsetof(VstEvents, events));

class SoundFile {
 public:
  ~SoundFile() {
    if (m_file) sf_close(m_file);
  }
  bool Open(const std::string& path, int rate, bool pcm24, std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    m_file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (m_file == nullptr) {
      error = "cannot write \"" + path + "\": " + sf_strerror(nullptr);
      return false;
    }
    if (pcm24) sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
  }
  bool Write(const float* interleaved, sf_count_t frames) {
    return sf_writef_float(m_file, interleaved, frames) == frames;
  }
  bool Close() {
    const int rc = sf_close(m_file);
    m_file = nullptr;
    return rc == 0;
  }

 private:
  SNDFILE* m_file = nullptr;
};

}  // namespace

int RunRender(const RenderOptions& o, std::ostream& out, std::ostream& err) {
  MidiSong song;
  std::string error;
  if (!LoadMidiFile(o.midi, song, error, o.tempo)) {
    err << "error: " << error << "\n";
    return 1;
  }
  const double seconds = song.lengthSeconds + o.tail;
  if (!(seconds <= MaxRenderSeconds)) {
    err << "error: \"" << o.midi << "\" would render " << seconds << " s, more than the limit of "
        << MaxRenderSeconds << " s\n";
    return 1;
  }
  const int64_t totalFrames = static_cast<int64_t>(std::ceil(seconds * o.sampleRate));

  auto plugin = PluginInstance::Load(o.plugin, error);
  if (!plugin) {
    err << "error: " << error << "\n";
    return 1;
  }
  AEffect* fx = plugin->Effect();
  if (fx->numOutputs < 1 || fx->numOutputs > 64 || fx->numInputs < 0 || fx->numInputs > 64) {
    err << "error: the plug-in announces " << fx->numInputs << " inputs and " << fx->numOutputs
        << " outputs; 0..64 inputs and 1..64 outputs can be rendered\n";
    return 1;
  }
  const bool replacing = fx->processReplacing != nullptr && (fx->flags & EffectFlags::CanReplacing);
  if (!replacing && fx->process == nullptr) {
    err << "error: the plug-in has no process function\n";
    return 1;
  }

  HostState& state = plugin->State();
  state.sampleRate = o.sampleRate;
  state.blockSize = o.blockSize;
  state.tempo = song.TempoAt(0);
  plugin->Dispatch(PluginOpcode::Open);
  plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(o.sampleRate));
  plugin->Dispatch(PluginOpcode::SetBlockSize, 0, o.blockSize);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  plugin->Dispatch(PluginOpcode::StartProcess);

  SoundFile wav;
  if (!wav.Open(o.output, static_cast<int>(std::lround(o.sampleRate)), o.pcm24, error)) {
    err << "error: " << error << "\n";
    return 1;
  }

  const size_t block = static_cast<size_t>(o.blockSize);
  std::vector<std::vector<float>> inBufs(static_cast<size_t>(fx->numInputs), std::vector<float>(block));
  std::vector<std::vector<float>> outBufs(static_cast<size_t>(fx->numOutputs), std::vector<float>(block));
  std::vector<float*> ins, outs;
  for (auto& b : inBufs) ins.push_back(b.data());
  for (auto& b : outBufs) outs.push_back(b.data());
  std::vector<float> interleaved(2 * block);
  std::vector<VstMidiEvent> midi(song.messages.size());
  auto list = std::make_unique<EventList>();

  double peak = 0;
  int64_t nonFinite = 0;
  int64_t overFull = 0;  // samples above full scale, as written
  const float gain = static_cast<float>(std::pow(10.0, o.gainDb / 20.0));
  size_t next = 0;  // next MIDI message to deliver
  std::chrono::steady_clock::duration pluginTime{};
  state.playing = true;

  for (int64_t pos = 0; pos < totalFrames; pos += o.blockSize) {
    const int32_t frames = static_cast<int32_t>(std::min<int64_t>(o.blockSize, totalFrames - pos));
    state.samplePos = static_cast<double>(pos);
    state.tempo = song.TempoAt(static_cast<double>(pos) / o.sampleRate);

    // This block's events, each at its own sample offset.
    list->numEvents = 0;
    list->reserved = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (next < song.messages.size()) {
      const MidiMessage& m = song.messages[next];
      const int64_t frame = std::llround(m.seconds * o.sampleRate);
      if (frame >= pos + frames) break;
      VstMidiEvent& e = midi[next];
      e = VstMidiEvent{};
      e.type = EventType::Midi;
      e.byteSize = sizeof(VstMidiEvent);
      e.deltaFrames = static_cast<int32_t>(std::max<int64_t>(0, frame - pos));
      for (int i = 0; i < m.size; ++i) e.midiData[i] = m.bytes[i];
      list->events[list->numEvents++] = reinterpret_cast<VstEvent*>(&e);
      ++next;
      if (list->numEvents == MaxEventsPerList) {
        plugin->Dispatch(PluginOpcode::ProcessEvents, 0, 0, list.get());
        list->numEvents = 0;
      }
    }
    if (list->numEvents > 0) plugin->Dispatch(PluginOpcode::ProcessEvents, 0, 0, list.get());

    if (replacing) {
      fx->processReplacing(fx, ins.data(), outs.data(), frames);
    } else {
      for (auto& b : outBufs) std::fill(b.begin(), b.end(), 0.0f);
      fx->process(fx, ins.data(), outs.data(), frames);
    }
    pluginTime += std::chrono::steady_clock::now() - t0;

    const float* left = outs[0];
    const float* right = outs.size() > 1 ? outs[1] : outs[0];
    for (int32_t i = 0; i < frames; ++i) {
      float l = left[i], r = right[i];
      if (!std::isfinite(l) || !std::isfinite(r)) {
        ++nonFinite;
        if (!std::isfinite(l)) l = 0;
        if (!std::isfinite(r)) r = 0;
      }
      l *= gain;
      r *= gain;
      overFull += (std::fabs(l) > 1.0f) + (std::fabs(r) > 1.0f);
      peak = std::max({peak, static_cast<double>(std::fabs(l)), static_cast<double>(std::fabs(r))});
      interleaved[2 * static_cast<size_t>(i)] = l;
      interleaved[2 * static_cast<size_t>(i) + 1] = r;
    }
    if (!wav.Write(interleaved.data(), frames)) {
      err << "error: writing \"" << o.output << "\" failed\n";
      return 1;
    }
  }

  state.playing = false;
  plugin->Dispatch(PluginOpcode::StopProcess);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  plugin->Close();
  plugin.reset();  // unloads the library
  if (!wav.Close()) {
    err << "error: finishing \"" << o.output << "\" failed\n";
    return 1;
  }

  const double audioSeconds = static_cast<double>(totalFrames) / o.sampleRate;
  const double wallSeconds = std::chrono::duration<double>(pluginTime).count();
  char line[256];
  std::snprintf(line, sizeof line, "rendered %.3f s (%lld frames at %.0f Hz, %zu MIDI events) to %s\n",
                audioSeconds, static_cast<long long>(totalFrames), o.sampleRate, song.messages.size(),
                o.output.c_str());
  out << line;
  if (wallSeconds > 0)
    std::snprintf(line, sizeof line, "plug-in time %.3f s, real-time factor %.1f\n", wallSeconds,
                  audioSeconds / wallSeconds);
  else
    std::snprintf(line, sizeof line, "plug-in time 0 s\n");
  out << line;
  const double peakDb = peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
  if (peak > 0)
    std::snprintf(line, sizeof line, "peak %.6f (%.2f dBFS)", peak, peakDb);
  else
    std::snprintf(line, sizeof line, "peak 0 (silence)");
  out << line;
  if (o.gainDb != 0) {
    std::snprintf(line, sizeof line, " after a gain of %+.1f dB", o.gainDb);
    out << line;
  }
  out << "\n";
  if (overFull > 0) {
    // A 24-bit file cannot hold what lies above full scale: those samples were clipped. A float
    // file keeps them, but most players and any conversion to PCM clip them too.
    const double lower = std::ceil(peakDb * 10.0) / 10.0 + 0.1;
    std::snprintf(
        line, sizeof line, "%s: %lld samples above full scale %s; --gain %.1f keeps them below\n",
        o.pcm24 ? "warning" : "note", static_cast<long long>(overFull),
        o.pcm24 ? "were clipped in the 24-bit file" : "(kept in the float file, clipped by PCM copies)",
        o.gainDb - lower);
    out << line;
  }
  if (nonFinite > 0) out << "warning: " << nonFinite << " frames held NaN or infinity (written as 0)\n";
  return 0;
}

}  // namespace grumlet::host
