#include "host/Render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <ostream>
#include <vector>

#include "host/MidiFile.h"
#include "host/OutputFile.h"
#include "host/Params.h"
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
  // Writes into `fd`, which stays open.
  bool Open(const OutputFile& to, int rate, bool pcm24, std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    errno = 0;
    m_file = sf_open_fd(to.Fd(), SFM_WRITE, &info, SF_FALSE);
    if (m_file == nullptr) {
      error = "cannot write \"" + to.Name() + "\": " + Reason(nullptr);
      return false;
    }
    if (pcm24) sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it holds the time of writing, and the same render must give the same file.
    sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
  }
  bool Write(const float* interleaved, sf_count_t frames, std::string& error) {
    errno = 0;
    if (sf_writef_float(m_file, interleaved, frames) == frames) return true;
    error = Reason(m_file);
    return false;
  }
  bool Close(std::string& error) {
    errno = 0;
    const int rc = sf_close(m_file);
    m_file = nullptr;
    if (rc == 0) return true;
    error = Reason(nullptr);
    return false;
  }

 private:
  // libsndfile reports "system error" for a failed write; the system's own reason is in errno.
  static std::string Reason(SNDFILE* f) { return errno != 0 ? SystemReason(errno) : sf_strerror(f); }
  SNDFILE* m_file = nullptr;
};

// Ctrl+C, a closed terminal or a kill end the render between two blocks, so the temporary file
// is removed; a second signal ends the process at once.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnStopSignal(int signal) { interrupted = signal; }

class StopSignals {
 public:
  StopSignals() {
    interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(m_signals); ++i) sigaction(m_signals[i], &sa, &m_old[i]);
    // Past the file size limit a write fails (and is reported) instead of killing the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_oldXfsz);
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(m_signals); ++i) sigaction(m_signals[i], &m_old[i], nullptr);
    sigaction(SIGXFSZ, &m_oldXfsz, nullptr);
  }

 private:
  static constexpr int m_signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_old[std::size(m_signals)]{};
  struct sigaction m_oldXfsz {};
};

// A progress line on a terminal, once a render has taken more than two seconds; redrawn four
// times a second in place and cleared at the end.
class Progress {
 public:
  explicit Progress(double totalSeconds)
      : m_total(totalSeconds),
        m_enabled(::isatty(STDERR_FILENO) == 1),
        m_start(Clock::now()),
        m_next(m_start) {}
  void Show(double seconds) {
    if (!m_enabled) return;
    const Clock::time_point now = Clock::now();
    if (now < m_next || now - m_start < std::chrono::seconds(2)) return;
    m_next = now + std::chrono::milliseconds(250);
    std::fprintf(stderr, "\rrendering %.1f of %.1f s (%.0f %%)", seconds, m_total, 100.0 * seconds / m_total);
    std::fflush(stderr);
    m_shown = true;
  }
  void Clear() {
    if (m_shown) std::fprintf(stderr, "\r\033[K");
    m_shown = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  double m_total;
  bool m_enabled;
  bool m_shown = false;
  Clock::time_point m_start, m_next;
};

// Notes, controllers, pitch bend, pressure and programs: the messages that carry a channel.
bool IsChannelMessage(const MidiMessage& m) { return m.size > 0 && m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0; }

// The channel a channel message of the file is sent on: its own, the one `--channel` names, or -1
// when it is left out.
int SentChannel(const MidiMessage& m, const RenderOptions& o) {
  const int channel = m.bytes[0] & 0x0F;
  if (o.channel == RenderOptions::AsInFile) return channel;
  return o.channel == RenderOptions::AllChannels || o.channel == channel ? o.channelTo : -1;
}

// A plug-in that receives one MIDI channel is silent for notes on any other, and a host cannot
// know which one it listens to: where notes go out on a channel other than the first, or some
// are left out, say how many went where. A file without any note (a type 1 file's tempo track
// alone, a controller file) is rendered, with a warning: an instrument plays nothing then.
void ReportChannels(const MidiSong& song, const RenderOptions& o, std::ostream& err) {
  int64_t sent[16] = {}, left[16] = {};
  for (const MidiMessage& m : song.messages) {
    if (!IsChannelMessage(m) || (m.bytes[0] & 0xF0) != 0x90 || m.size != 3 || m.bytes[2] == 0) continue;
    const int to = SentChannel(m, o);
    ++(to >= 0 ? sent[to] : left[m.bytes[0] & 0x0F]);
  }
  auto list = [](const int64_t(&counts)[16], bool withFirst) {
    std::string text;
    for (int c = 0; c < 16; ++c) {
      if (counts[c] == 0 && !(c == 0 && withFirst)) continue;
      char item[48];
      std::snprintf(item, sizeof item, "%s%d: %lld", text.empty() ? "" : ", ", c + 1,
                    static_cast<long long>(counts[c]));
      text += item;
    }
    return text;
  };
  if (std::any_of(sent + 1, sent + 16, [](int64_t n) { return n > 0; })) {
    err << "note: notes sent on each MIDI channel: " << list(sent, true) << "\n";
    if (o.channel == RenderOptions::AsInFile)
      err << "note: an instrument that receives one MIDI channel plays only its notes; --channel=N[:M] "
             "sends channel N's on channel M (default 1), --channel=all[:M] every channel's\n";
  }
  if (std::any_of(left, left + 16, [](int64_t n) { return n > 0; }))
    err << "note: notes left out (on other MIDI channels): " << list(left, false) << "\n";
  if (std::all_of(sent, sent + 16, [](int64_t n) { return n == 0; }) &&
      std::all_of(left, left + 16, [](int64_t n) { return n == 0; }))
    err << "warning: \"" << o.midi
        << "\" holds no notes (no Note On with a velocity above 0): no note is played\n";
}

}  // namespace

int RunRender(const RenderOptions& o, std::ostream& out, std::ostream& err) {
  if (const std::string refused = OutputIsAnInput(
          o.output, {{o.midi, "MIDI file"}, {o.plugin, "plug-in"}, {o.chunkIn, "state file"}});
      !refused.empty()) {
    err << "error: " << refused << "\n";
    return 1;
  }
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
  if (!o.chunkIn.empty() && !RestoreChunk(*plugin, o.plugin, o.chunkIn, error)) {
    err << "error: " << error << "\n";
    return 1;
  }
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  plugin->Dispatch(PluginOpcode::StartProcess);

  StopSignals stopSignals;
  OutputFile file;
  SoundFile wav;
  if (!file.Create(o.output, error, "a WAV file") ||
      !wav.Open(file, static_cast<int>(std::lround(o.sampleRate)), o.pcm24, error)) {
    err << "error: " << error << "\n";
    return 1;
  }
  ReportChannels(song, o, err);
  Progress progress(totalFrames / o.sampleRate);

  const size_t block = static_cast<size_t>(o.blockSize);
  std::vector<std::vector<float>> inBufs(static_cast<size_t>(fx->numInputs), std::vector<float>(block));
  std::vector<std::vector<float>> outBufs(static_cast<size_t>(fx->numOutputs), std::vector<float>(block));
  std::vector<float*> ins, outs;
  for (auto& b : inBufs) ins.push_back(b.data());
  for (auto& b : outBufs) outs.push_back(b.data());
  std::vector<float> interleaved(2 * block);
  std::vector<VstMidiEvent> midi(song.messages.size());
  std::vector<VstMidiSysexEvent> sysex(song.messages.size());
  auto list = std::make_unique<EventList>();

  double peak = 0;
  int64_t nonFinite = 0;
  int64_t overFull = 0;  // samples above full scale, as written
  const float gain = static_cast<float>(std::pow(10.0, o.gainDb / 20.0));
  size_t next = 0;  // next MIDI message to deliver
  std::chrono::steady_clock::duration pluginTime{};
  state.playing = true;

  for (int64_t pos = 0; pos < totalFrames; pos += o.blockSize) {
    if (interrupted) {
      progress.Clear();
      err << "interrupted: \"" << o.output << "\" was not written\n";
      return 128 + interrupted;
    }
    progress.Show(static_cast<double>(pos) / o.sampleRate);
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
      const int32_t delta = static_cast<int32_t>(std::max<int64_t>(0, frame - pos));
      if (m.size == 0) {
        VstMidiSysexEvent& e = sysex[next];
        e = VstMidiSysexEvent{};
        e.type = EventType::SysEx;
        e.byteSize = sizeof(VstMidiSysexEvent) - 8;  // what follows the type and size fields
        e.deltaFrames = delta;
        e.dumpBytes = static_cast<int32_t>(m.sysex.size());
        e.sysexDump = const_cast<uint8_t*>(m.sysex.data());
        list->events[list->numEvents++] = reinterpret_cast<VstEvent*>(&e);
      } else if (!IsChannelMessage(m) || SentChannel(m, o) >= 0) {
        VstMidiEvent& e = midi[next];
        e = VstMidiEvent{};
        e.type = EventType::Midi;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = delta;
        for (int i = 0; i < m.size; ++i) e.midiData[i] = m.bytes[i];
        if (IsChannelMessage(m))
          e.midiData[0] = static_cast<uint8_t>((m.bytes[0] & 0xF0) | SentChannel(m, o));
        list->events[list->numEvents++] = reinterpret_cast<VstEvent*>(&e);
      }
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
    if (!wav.Write(interleaved.data(), frames, error)) {
      progress.Clear();
      err << "error: writing \"" << o.output << "\" failed: " << error << "\n";
      return 1;
    }
  }
  progress.Clear();

  state.playing = false;
  plugin->Dispatch(PluginOpcode::StopProcess);
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  plugin->Close();
  plugin.reset();  // unloads the library
  if (!wav.Close(error)) {
    err << "error: writing \"" << o.output << "\" failed: " << error << "\n";
    return 1;
  }
  if (!file.Commit(error)) {
    err << "error: " << error << "\n";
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
