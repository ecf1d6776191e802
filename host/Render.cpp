#include "host/Render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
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

std::string SystemReason(int code) { return std::strerror(code); }

// Where a render goes. A regular file (or a new name) is written as a temporary file in the
// target's folder and renamed over the target once it is complete and on disk: a full disk, an
// error or an interruption leaves the target as it was and no partial file beside it. Anything
// else that exists under the name (a device such as /dev/null, a FIFO) is written directly.
class OutputFile {
 public:
  ~OutputFile() { Discard(); }

  bool Create(const std::string& name, std::string& error) {
    m_name = name;
    // A symbolic link keeps pointing at the file it names: the file it resolves to is replaced.
    m_target = name;
    if (char* resolved = ::realpath(name.c_str(), nullptr)) {
      m_target = resolved;
      std::free(resolved);
    }
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error = "cannot write \"" + name + "\": " + SystemReason(EISDIR);
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
      if (m_fd < 0) {
        error = "cannot write \"" + name + "\": " + SystemReason(errno);
        return false;
      }
      return true;
    }
    const size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    std::string pattern = folder + "." + base + ".partial-XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
      error = "cannot write \"" + name + "\": " + SystemReason(errno);
      return false;
    }
    m_temp = pattern;
    // The finished file gets the target's permissions, or those a new file would get.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    return true;
  }

  int Fd() const { return m_fd; }
  // The path of the file being written, for messages; the target's name when written directly.
  const std::string& Name() const { return m_name; }

  // Brings the file to disk and gives it the target's name.
  bool Commit(std::string& error) {
    const int fd = m_fd;
    m_fd = -1;
    if (m_temp.empty()) {
      if (::close(fd) != 0) {
        error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
        return false;
      }
      return true;
    }
    if (::fsync(fd) != 0) {
      error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
      ::close(fd);
      return false;
    }
    if (::close(fd) != 0) {
      error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
      return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
      error = "cannot write \"" + m_name + "\": " + SystemReason(errno);
      return false;
    }
    m_temp.clear();
    return true;
  }

  // Removes the temporary file (a direct target is left as far as it was written).
  void Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
  }

 private:
  std::string m_name, m_target, m_temp;
  int m_fd = -1;
};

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

// True when `a` and `b` name the same file (after symbolic links; hard links included).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int RunRender(const RenderOptions& o, std::ostream& out, std::ostream& err) {
  for (const auto& [input, what] : {std::pair{o.midi, "MIDI file"}, std::pair{o.plugin, "plug-in"}}) {
    if (SameFile(o.output, input)) {
      err << "error: the output \"" << o.output << "\" is the " << what << " \"" << input
          << "\"; name another file\n";
      return 1;
    }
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
  plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
  plugin->Dispatch(PluginOpcode::StartProcess);

  StopSignals stopSignals;
  OutputFile file;
  SoundFile wav;
  if (!file.Create(o.output, error) ||
      !wav.Open(file, static_cast<int>(std::lround(o.sampleRate)), o.pcm24, error)) {
    err << "error: " << error << "\n";
    return 1;
  }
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
      } else {
        VstMidiEvent& e = midi[next];
        e = VstMidiEvent{};
        e.type = EventType::Midi;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = delta;
        for (int i = 0; i < m.size; ++i) e.midiData[i] = m.bytes[i];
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
