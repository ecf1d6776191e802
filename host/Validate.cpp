#include "host/Validate.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "host/AudioThreadProbe.h"
#include "host/EditorHost.h"
#include "host/PluginLoader.h"

namespace grumlet::host {

using namespace grumlet::vst;

namespace {

// ---- results -----------------------------------------------------------------------------------

enum class Verdict { Pass, Fail, Skip };

struct CheckResult {
  Verdict verdict = Verdict::Fail;
  std::string detail;
};

CheckResult Pass(std::string d) { return {Verdict::Pass, std::move(d)}; }
CheckResult Fail(std::string d) { return {Verdict::Fail, std::move(d)}; }
CheckResult Skip(std::string d) { return {Verdict::Skip, std::move(d)}; }

template <typename... A>
std::string Format(const char* fmt, A... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Output at or below this magnitude counts as silence (-80 dBFS).
constexpr float SilenceLevel = 1e-4f;
// The output must stay below SilenceLevel this long to count as having fallen silent.
constexpr double QuietSpan = 0.25;
// Output beyond this magnitude (+24 dBFS) is a runaway: an unstable filter, not a loud patch.
constexpr float OutputBound = 16.0f;
// Nothing a plug-in sends may go beyond +18 dBFS, whatever its settings.
constexpr float CeilingBound = 8.0f;

// ---- one plug-in instance driven as a host drives it -------------------------------------------

struct Midi {
  int64_t frame;
  uint8_t bytes[3];
};

class Session {
 public:
  // Loads and opens an instance at `rate` and `block` and resumes it (unless told not to).
  bool Start(const std::string& path, double rate, int block, std::string& error, bool resume = true) {
    m_plugin = PluginInstance::Load(path, error);
    if (!m_plugin) return false;
    AEffect* fx = m_plugin->Effect();
    if (fx->numOutputs < 1 || fx->numOutputs > 64 || fx->numInputs < 0 || fx->numInputs > 64) {
      error = Format("the plug-in announces %d inputs and %d outputs", fx->numInputs, fx->numOutputs);
      return false;
    }
    m_replacing = fx->processReplacing != nullptr && (fx->flags & EffectFlags::CanReplacing);
    if (!m_replacing && fx->process == nullptr) {
      error = "the plug-in has no process function";
      return false;
    }
    m_rate = rate;
    m_block = block;
    HostState& s = m_plugin->State();
    s.sampleRate = rate;
    s.blockSize = block;
    s.playing = true;
    m_plugin->Dispatch(PluginOpcode::Open);
    m_plugin->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    m_plugin->Dispatch(PluginOpcode::SetBlockSize, 0, block);
    m_ins.assign(static_cast<size_t>(fx->numInputs), std::vector<float>(static_cast<size_t>(block)));
    m_outs.assign(static_cast<size_t>(fx->numOutputs), std::vector<float>(static_cast<size_t>(block)));
    for (auto& b : m_ins) m_inPtrs.push_back(b.data());
    for (auto& b : m_outs) m_outPtrs.push_back(b.data());
    if (resume) Resume();
    return true;
  }

  void Resume() {
    m_plugin->Dispatch(PluginOpcode::MainsChanged, 0, 1);
    m_plugin->Dispatch(PluginOpcode::StartProcess);
  }
  void Suspend() {
    m_plugin->Dispatch(PluginOpcode::StopProcess);
    m_plugin->Dispatch(PluginOpcode::MainsChanged, 0, 0);
  }
  void Stop() {
    if (!m_plugin) return;
    Suspend();
    m_plugin->Close();
    m_plugin.reset();
  }

  PluginInstance& Plugin() { return *m_plugin; }
  AEffect* Fx() { return m_plugin->Effect(); }
  bool IsSynth() {
    return (Fx()->flags & EffectFlags::IsSynth) ||
           m_plugin->Dispatch(PluginOpcode::GetPlugCategory) == PlugCategory::Synth;
  }
  int Outputs() const { return static_cast<int>(m_outs.size()); }
  const float* Out(int channel) const { return m_outs[static_cast<size_t>(channel)].data(); }
  double Rate() const { return m_rate; }
  int BlockSize() const { return m_block; }
  int64_t Position() const { return m_pos; }
  double PluginSeconds() const { return std::chrono::duration<double>(m_pluginTime).count(); }

  // Plays `frames` (at most the block size) frames: the MIDI messages of `song` that fall in them,
  // at their offsets, then the process call. Effects get a quiet sine on every input while
  // `inputOn`.
  void Block(int frames, const std::vector<Midi>& song, size_t& next, bool inputOn) {
    AEffect* fx = Fx();
    HostState& s = m_plugin->State();
    s.samplePos = static_cast<double>(m_pos);
    for (size_t c = 0; c < m_ins.size(); ++c)
      for (int i = 0; i < frames; ++i)
        m_ins[c][static_cast<size_t>(i)] =
            inputOn
                ? 0.25f *
                      static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(m_pos + i) / m_rate))
                : 0.0f;
    int n = 0;
    while (next < song.size() && song[next].frame < m_pos + frames && n < MaxEvents) {
      VstMidiEvent& e = m_events[static_cast<size_t>(n)];
      e = VstMidiEvent{};
      e.type = EventType::Midi;
      e.byteSize = sizeof(VstMidiEvent);
      e.deltaFrames = static_cast<int32_t>(std::max<int64_t>(0, song[next].frame - m_pos));
      std::memcpy(e.midiData, song[next].bytes, 3);
      m_list.events[n] = reinterpret_cast<VstEvent*>(&e);
      ++n;
      ++next;
    }
    m_list.numEvents = n;
    m_list.reserved = 0;
    const auto t0 = std::chrono::steady_clock::now();
    {
      AudioCallScope audio;
      if (n > 0) fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, &m_list, 0.0f);
      if (m_replacing) {
        fx->processReplacing(fx, m_inPtrs.data(), m_outPtrs.data(), frames);
      } else {
        for (auto& b : m_outs) std::fill(b.begin(), b.end(), 0.0f);
        fx->process(fx, m_inPtrs.data(), m_outPtrs.data(), frames);
      }
    }
    m_pluginTime += std::chrono::steady_clock::now() - t0;
    m_pos += frames;
  }

 private:
  static constexpr int MaxEvents = 256;
  struct EventList {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[MaxEvents];
  };

  std::unique_ptr<PluginInstance> m_plugin;
  bool m_replacing = true;
  double m_rate = 44100;
  int m_block = 512;
  int64_t m_pos = 0;
  std::vector<std::vector<float>> m_ins, m_outs;
  std::vector<float*> m_inPtrs, m_outPtrs;
  VstMidiEvent m_events[MaxEvents]{};
  EventList m_list{};
  std::chrono::steady_clock::duration m_pluginTime{};
};

// What a stretch of output held.
struct OutputStats {
  int64_t frames = 0;
  int64_t nonFinite = 0;
  int64_t subnormal = 0;
  float peak = 0;
  int64_t lastLoud = -1;  // last frame above SilenceLevel

  void Add(const Session& s, int frames) {
    for (int c = 0; c < s.Outputs(); ++c) {
      const float* o = s.Out(c);
      for (int i = 0; i < frames; ++i) {
        const float x = o[i];
        if (!std::isfinite(x)) {
          ++nonFinite;
          continue;
        }
        if (std::fpclassify(x) == FP_SUBNORMAL) ++subnormal;
        const float a = std::fabs(x);
        peak = std::max(peak, a);
        if (a > SilenceLevel) lastLoud = std::max(lastLoud, this->frames + i);
      }
    }
    this->frames += frames;
  }
};

// A chord struck near the start and a second, staggered one a little later, all released at
// `hold` seconds; one of them struck twice (a retrigger of a held note).
std::vector<Midi> NoteSong(double rate, double hold) {
  std::vector<Midi> song;
  auto at = [rate](double seconds) { return static_cast<int64_t>(std::llround(seconds * rate)); };
  const uint8_t chord[] = {48, 55, 60, 64, 67, 72};
  int k = 0;
  for (uint8_t n : chord) song.push_back({at(0.003 + 0.011 * k++), {0x90, n, 100}});
  song.push_back({at(hold * 0.4), {0x90, 60, 80}});  // the same key again while it sounds
  song.push_back({at(hold * 0.5), {0x91, 79, 90}});  // another channel
  for (uint8_t n : chord) song.push_back({at(hold), {0x80, n, 64}});
  song.push_back({at(hold), {0x80, 60, 0}});
  song.push_back({at(hold), {0x81, 79, 0}});
  std::stable_sort(song.begin(), song.end(), [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
  return song;
}

// Plays NoteSong and then renders until the output has stayed silent for QuietSpan, or until
// `tailLimit` seconds after the release. Returns the stats of the whole render; `release` is the
// frame of the note-offs.
OutputStats PlayNotes(Session& s, double hold, double tailLimit, int64_t& release, float& peakHeld) {
  const std::vector<Midi> song = NoteSong(s.Rate(), hold);
  release = song.back().frame;
  size_t next = 0;
  OutputStats st;
  OutputStats held;
  const int64_t end = release + static_cast<int64_t>(std::ceil(tailLimit * s.Rate()));
  const int64_t quiet = static_cast<int64_t>(QuietSpan * s.Rate());
  while (s.Position() < end) {
    const int64_t start = s.Position();
    const int frames = s.BlockSize();
    s.Block(frames, song, next, start < release);
    st.Add(s, frames);
    if (start < release) held.Add(s, frames);
    const int64_t silentSince = std::max(st.lastLoud + 1, release);
    if (start >= release && s.Position() - silentSince >= quiet) break;
  }
  peakHeld = held.peak;
  return st;
}

std::string Db(float peak) {
  if (peak <= 0) return "silence";
  return Format("%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
}

// ---- the checks --------------------------------------------------------------------------------

struct Context {
  ValidateOptions o;
};

CheckResult CheckLoad(const Context& c) {
  std::string error;
  auto p = PluginInstance::Load(c.o.plugin, error);
  if (!p) return Fail(error);
  AEffect* fx = p->Effect();
  p->Dispatch(PluginOpcode::Open);
  char name[256] = {}, vendor[256] = {}, product[256] = {};
  p->Dispatch(PluginOpcode::GetEffectName, 0, 0, name);
  p->Dispatch(PluginOpcode::GetVendorString, 0, 0, vendor);
  p->Dispatch(PluginOpcode::GetProductString, 0, 0, product);
  name[255] = vendor[255] = product[255] = 0;
  const intptr_t category = p->Dispatch(PluginOpcode::GetPlugCategory);
  const intptr_t version = p->Dispatch(PluginOpcode::GetVstVersion);
  const intptr_t midi = p->Dispatch(PluginOpcode::CanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"));
  const bool synth = (fx->flags & EffectFlags::IsSynth) != 0;
  std::string d = Format(
      "\"%s\" by \"%s\", id %08x, %d in / %d out, %d parameters, %d programs, flags 0x%x%s%s, "
      "category %d, VST %d, MIDI in %s",
      name, vendor, static_cast<unsigned>(fx->uniqueID), fx->numInputs, fx->numOutputs, fx->numParams,
      fx->numPrograms, static_cast<unsigned>(fx->flags), synth ? " (synth)" : "",
      (fx->flags & EffectFlags::ProgramChunks) ? " (chunks)" : "", static_cast<int>(category),
      static_cast<int>(version), midi > 0 ? "yes" : (midi < 0 ? "no" : "unknown"));
  if (fx->numOutputs < 1 || fx->numOutputs > 64 || fx->numInputs < 0 || fx->numInputs > 64)
    return Fail(d + "; unusable channel counts");
  if (fx->numParams < 0 || fx->numPrograms < 0) return Fail(d + "; negative counts");
  if (fx->processReplacing == nullptr && fx->process == nullptr) return Fail(d + "; no process function");
  p->Close();
  return Pass(d);
}

// Whole instances made and closed again and again: with the library unloaded in between, and
// with another instance keeping it loaded (as hosts keep it).
CheckResult CheckOpenClose(const Context& c) {
  std::string error;
  const int cycles = 12;
  for (int i = 0; i < cycles; ++i) {
    Session s;
    if (!s.Start(c.o.plugin, 44100, 256, error)) return Fail(Format("cycle %d: ", i) + error);
    std::vector<Midi> none;
    size_t next = 0;
    for (int b = 0; b < 4; ++b) s.Block(256, none, next, false);
    s.Stop();
  }
  Session keeper;
  if (!keeper.Start(c.o.plugin, 48000, 128, error)) return Fail("keeper: " + error);
  for (int i = 0; i < cycles; ++i) {
    std::string e;
    auto p = PluginInstance::Load(c.o.plugin, e);
    if (!p) return Fail(Format("cycle %d beside another instance: ", i) + e);
    p->Dispatch(PluginOpcode::Open);
    if (i % 2 == 0) {  // half of them closed without ever being resumed, as a scanner does
      p->Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f);
      p->Dispatch(PluginOpcode::MainsChanged, 0, 1);
      p->Dispatch(PluginOpcode::MainsChanged, 0, 0);
    }
    p->Close();
  }
  std::vector<Midi> none;
  size_t next = 0;
  keeper.Block(128, none, next, false);
  keeper.Stop();
  return Pass(Format("%d create/close cycles alone and %d beside a live instance", cycles, cycles));
}

// Several instances alive at once, at different rates, played interleaved and closed in another
// order than they were made.
CheckResult CheckInstances(const Context& c) {
  const int count = 4;
  const double rates[count] = {44100, 48000, 96000, 44100};
  std::vector<std::unique_ptr<Session>> ss;
  for (int i = 0; i < count; ++i) {
    ss.push_back(std::make_unique<Session>());
    std::string error;
    if (!ss.back()->Start(c.o.plugin, rates[i], 256, error)) return Fail(Format("instance %d: ", i) + error);
  }
  std::vector<std::vector<Midi>> songs;
  std::vector<size_t> next(count, 0);
  std::vector<OutputStats> st(count);
  for (int i = 0; i < count; ++i) songs.push_back(NoteSong(rates[i], 0.3));
  for (int b = 0; b < 200; ++b)
    for (int i = 0; i < count; ++i) {
      ss[static_cast<size_t>(i)]->Block(256, songs[static_cast<size_t>(i)], next[static_cast<size_t>(i)],
                                        b < 40);
      st[static_cast<size_t>(i)].Add(*ss[static_cast<size_t>(i)], 256);
    }
  int64_t bad = 0;
  float peak = 0;
  for (auto& x : st) bad += x.nonFinite, peak = std::max(peak, x.peak);
  for (int i : {2, 0, 3, 1}) ss[static_cast<size_t>(i)]->Stop();
  const std::string d = Format("%d instances at once, peak %s", count, Db(peak).c_str());
  if (bad > 0) return Fail(d + Format(", %lld samples not finite", static_cast<long long>(bad)));
  return Pass(d + ", all output finite");
}

CheckResult CheckRender(const Context& c, double rate, int block) {
  Session s;
  std::string error;
  if (!s.Start(c.o.plugin, rate, block, error)) return Fail(error);
  const bool synth = s.IsSynth();
  int64_t release = 0;
  float peakHeld = 0;
  const AudioThreadCounts before = AudioThreadTotals();
  const OutputStats st = PlayNotes(s, 0.5, c.o.tailLimit, release, peakHeld);
  const AudioThreadCounts after = AudioThreadTotals();
  const double audio = static_cast<double>(s.Position()) / rate;
  const double rtf = s.PluginSeconds() > 0 ? audio / s.PluginSeconds() : 0;
  const int64_t quietFrom = std::max(st.lastLoud + 1, release);
  const bool silent = s.Position() - quietFrom >= static_cast<int64_t>(QuietSpan * rate);
  const double silentAfter = static_cast<double>(quietFrom - release) / rate;
  s.Stop();

  std::string d = Format("peak %s while held", Db(peakHeld).c_str());
  bool ok = true;
  if (st.nonFinite > 0)
    ok = false, d += Format(", %lld samples NaN or infinite", static_cast<long long>(st.nonFinite));
  else
    d += ", finite";
  if (st.subnormal > 0)
    ok = false, d += Format(", %lld denormal samples", static_cast<long long>(st.subnormal));
  else
    d += ", no denormals";
  if (st.peak > OutputBound)
    ok = false, d += Format(", peak %s beyond the bound of %s", Db(st.peak).c_str(), Db(OutputBound).c_str());
  if (silent)
    d += Format(", silent %.2f s after release", silentAfter);
  else
    ok = false,
    d += Format(", still sounding %.1f s after release (limit %.1f s)", c.o.tailLimit, c.o.tailLimit);
  if (synth && peakHeld <= SilenceLevel) ok = false, d += ", no sound while notes were held";
  d += Format(", real-time factor %.1f", rtf);
  if (after.allocations != before.allocations || after.locks != before.locks)
    d += Format(" (audio thread: %llu allocations, %llu locks)",
                static_cast<unsigned long long>(after.allocations - before.allocations),
                static_cast<unsigned long long>(after.locks - before.locks));
  return ok ? Pass(d) : Fail(d);
}

// Reads one of the parameter texts into a buffer far larger than hosts give, filled with a marker
// first, and says whether the plug-in ended it with a 0 inside. `written` (when given) grows to
// the number of bytes the request wrote, counted to the last byte it changed.
bool ReadText(PluginInstance& p, int32_t opcode, int32_t index, std::string& text,
              size_t* written = nullptr) {
  char buf[512];
  std::memset(buf, 0x7F, sizeof buf);
  p.Dispatch(opcode, index, 0, buf);
  if (written != nullptr) {
    size_t n = sizeof buf;
    while (n > 0 && buf[n - 1] == 0x7F) --n;
    *written = std::max(*written, n);
  }
  const void* end = std::memchr(buf, 0, sizeof buf);
  if (end == nullptr) return false;
  text.assign(buf, static_cast<size_t>(static_cast<const char*>(end) - buf));
  return true;
}

// Long renders with the delays at the extremes their controls allow (parameters found by name:
// "delay" and "time", "feedback", "wet" or "serial"): both times at their minimum, in series,
// full wet levels, no feedback; then both at their maximum with the most feedback. Every sample
// stays finite and within +18 dBFS, and without feedback the output falls silent after the
// release as the notes do (a delay that reads less than a sample back can ring for ever).
CheckResult CheckBoundedOutput(const Context& c) {
  struct Setting {
    const char* what;
    float time, feedback;
    bool mustEnd;
  };
  const Setting settings[] = {{"shortest delays in series", 0.0f, 0.0f, true},
                              {"longest delays in series with the most feedback", 1.0f, 1.0f, false}};
  std::string d;
  bool ok = true;
  for (const Setting& set : settings) {
    Session s;
    std::string error;
    if (!s.Start(c.o.plugin, 44100, 512, error)) return Fail(error);
    AEffect* fx = s.Fx();
    int matched = 0;
    for (int i = 0; i < fx->numParams; ++i) {
      std::string name;
      if (!ReadText(s.Plugin(), PluginOpcode::GetParamName, i, name)) continue;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      if (name.find("delay") == std::string::npos) continue;
      float v = -1.0f;
      if (name.find("time") != std::string::npos) v = set.time;
      if (name.find("feedback") != std::string::npos) v = set.feedback;
      if (name.find("wet") != std::string::npos || name.find("serial") != std::string::npos) v = 1.0f;
      if (v < 0.0f) continue;
      fx->setParameter(fx, i, v);
      ++matched;
    }
    int64_t release = 0;
    float peakHeld = 0;
    const double tail = set.mustEnd ? c.o.tailLimit : 2.0;
    const OutputStats st = PlayNotes(s, 2.0, tail, release, peakHeld);
    const int64_t quietFrom = std::max(st.lastLoud + 1, release);
    const bool silent = s.Position() - quietFrom >= static_cast<int64_t>(QuietSpan * s.Rate());
    s.Stop();
    d += Format("%s%s (%d parameters): peak %s", d.empty() ? "" : "; ", set.what, matched,
                Db(st.peak).c_str());
    if (st.nonFinite > 0)
      ok = false, d += Format(", %lld samples NaN or infinite", static_cast<long long>(st.nonFinite));
    if (st.peak > CeilingBound) ok = false, d += Format(", beyond %s", Db(CeilingBound).c_str());
    if (set.mustEnd && !silent) ok = false, d += Format(", still sounding %.1f s after release", tail);
  }
  return ok ? Pass(d) : Fail(d);
}

CheckResult CheckParameters(const Context& c) {
  Session s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 64, error)) return Fail(error);
  AEffect* fx = s.Fx();
  const int n = fx->numParams;
  if (n == 0) {
    s.Stop();
    return Pass("no parameters");
  }
  size_t longest = 0;
  size_t written[3] = {0, 0, 0};
  int unnamed = 0;
  std::string problems;
  auto readAll = [&](int i) {
    static const int32_t ops[] = {PluginOpcode::GetParamName, PluginOpcode::GetParamDisplay,
                                  PluginOpcode::GetParamLabel};
    static const char* what[] = {"name", "display", "label"};
    for (int k = 0; k < 3; ++k) {
      std::string t;
      if (!ReadText(s.Plugin(), ops[k], i, t, &written[k])) {
        if (problems.size() < 200)
          problems += Format("; parameter %d: %s not terminated in 512 bytes", i, what[k]);
        continue;
      }
      longest = std::max(longest, t.size());
      if (k == 0 && t.empty()) ++unnamed;
    }
  };
  for (int i = 0; i < n; ++i) readAll(i);

  std::mt19937 rng(c.o.seed);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  struct Set {
    int index;
    float value;
  };
  std::vector<Set> sets;
  for (int i = 0; i < n; ++i) {
    sets.push_back({i, 0.0f});
    sets.push_back({i, 1.0f});
    sets.push_back({i, uni(rng)});
    sets.push_back({i, uni(rng)});
  }
  std::shuffle(sets.begin(), sets.end(), rng);
  const std::vector<Midi> song = NoteSong(44100, 1e9);  // held throughout
  size_t next = 0;
  OutputStats st;
  while (s.Position() < 4096) {  // the notes sound before the first value changes
    s.Block(64, song, next, true);
    st.Add(s, 64);
  }
  int badRead = 0, sameBack = 0, count = 0, unstable = 0;
  std::vector<char> live(static_cast<size_t>(n), 0);
  std::vector<float> first(static_cast<size_t>(n), NAN);
  std::string unstableWhich;
  for (size_t k = 0; k < sets.size(); ++k) {
    fx->setParameter(fx, sets[k].index, sets[k].value);
    const float back = fx->getParameter(fx, sets[k].index);
    if (!std::isfinite(back) || back < -1e-6f || back > 1.0f + 1e-6f) ++badRead;
    if (std::fabs(back - sets[k].value) <= 0.01f) ++sameBack;
    // A parameter is live once it reads back different values for different settings. A live
    // one must keep a value it gave back (a stepped parameter rounds to its step, and the step's
    // value then stays).
    const size_t i = static_cast<size_t>(sets[k].index);
    if (std::isnan(first[i]))
      first[i] = back;
    else if (std::fabs(first[i] - back) > 1e-6f)
      live[i] = 1;
    if (live[i] && std::isfinite(back)) {
      fx->setParameter(fx, sets[k].index, back);
      const float again = fx->getParameter(fx, sets[k].index);
      if (std::fabs(again - back) > 1e-4f) {
        if (++unstable <= 3) unstableWhich += Format(" %d (%g gave back %g)", sets[k].index, back, again);
      }
    }
    ++count;
    readAll(sets[k].index);
    if (k % 8 == 7 || k + 1 == sets.size()) {
      s.Block(64, song, next, true);
      st.Add(s, 64);
    }
  }
  s.Stop();
  std::string d = Format(
      "%d parameters: texts readable, longest %zu characters; the requests write at most "
      "%zu (name), %zu (display), %zu (label) bytes",
      n, longest, written[0], written[1], written[2]);
  // The old VST 2.x documents give these requests 8 bytes; hosts in use give far more.
  if (std::max({written[0], written[1], written[2]}) > 8) d += " (more than the 8 of the old documents)";
  if (unnamed > 0) d += Format(", %d without a name", unnamed);
  d += Format("; %d values set (0, 1, random) in random order while playing, %d read back within 0.01", count,
              sameBack);
  const long liveCount = std::count(live.begin(), live.end(), 1);
  d += Format("; %ld live", liveCount);
  bool ok = problems.empty();
  if (unstable > 0)
    ok = false, d += Format(", %d values read back from live parameters not kept when set again:", unstable) +
                     unstableWhich;
  if (badRead > 0) ok = false, d += Format(", %d reads outside 0..1", badRead);
  if (st.nonFinite > 0)
    ok = false, d += Format(", %lld output samples not finite", static_cast<long long>(st.nonFinite));
  else
    d += ", output finite";
  d += problems;
  return ok ? Pass(d) : Fail(d);
}

// Parameters set from this thread while another thread renders, as a host's automation lane or
// its generic editor does.
CheckResult CheckParametersWhileRendering(const Context& c) {
  Session s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
  AEffect* fx = s.Fx();
  const int n = fx->numParams;
  if (n == 0) {
    s.Stop();
    return Pass("no parameters");
  }
  std::atomic<bool> done{false};
  OutputStats st;
  std::thread audio([&] {
    // Notes struck and released again and again for 1.5 s of audio.
    std::vector<Midi> song;
    for (int k = 0; k < 6; ++k) {
      const auto base = static_cast<int64_t>(k * 0.25 * 44100);
      for (uint8_t note : {50, 57, 62, 69}) {
        song.push_back({base + 10, {0x90, note, 100}});
        song.push_back({base + 8000, {0x80, note, 0}});
      }
    }
    std::stable_sort(song.begin(), song.end(),
                     [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
    size_t next = 0;
    while (s.Position() < static_cast<int64_t>(1.5 * 44100)) {
      s.Block(128, song, next, true);
      st.Add(s, 128);
    }
    done = true;
  });
  std::mt19937 rng(c.o.seed + 1);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  long sets = 0;
  std::string text;
  while (!done) {
    const int i = pick(rng);
    const int k = kind(rng);
    fx->setParameter(fx, i, k == 0 ? 0.0f : k == 1 ? 1.0f : uni(rng));
    (void)fx->getParameter(fx, i);
    ReadText(s.Plugin(), PluginOpcode::GetParamDisplay, i, text);
    ++sets;
  }
  audio.join();
  s.Stop();
  const std::string d = Format("%ld values set while another thread rendered %.1f s", sets, 1.5);
  if (st.nonFinite > 0)
    return Fail(d + Format(", %lld output samples not finite", static_cast<long long>(st.nonFinite)));
  return Pass(d + ", output finite");
}

std::vector<uint8_t> GetChunk(PluginInstance& p) {
  void* data = nullptr;
  const intptr_t size = p.Dispatch(PluginOpcode::GetChunk, 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  const auto* b = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(b, b + size);
}

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return Format("sizes %zu and %zu", a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return Format("first difference at byte %zu of %zu", i, a.size());
  return {};
}

CheckResult CheckState(const Context& c) {
  std::string error;
  Session a;
  if (!a.Start(c.o.plugin, 44100, 512, error)) return Fail(error);
  AEffect* fx = a.Fx();
  std::mt19937 rng(c.o.seed + 2);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  if (!(fx->flags & EffectFlags::ProgramChunks)) {
    // Hosts save such a plug-in's state as its parameter values.
    std::vector<float> saved;
    for (int i = 0; i < fx->numParams; ++i) fx->setParameter(fx, i, uni(rng));
    for (int i = 0; i < fx->numParams; ++i) saved.push_back(fx->getParameter(fx, i));
    Session b;
    if (!b.Start(c.o.plugin, 44100, 512, error)) return Fail("second instance: " + error);
    int same = 0;
    for (int i = 0; i < fx->numParams; ++i) b.Fx()->setParameter(b.Fx(), i, saved[static_cast<size_t>(i)]);
    for (int i = 0; i < fx->numParams; ++i)
      if (std::fabs(b.Fx()->getParameter(b.Fx(), i) - saved[static_cast<size_t>(i)]) <= 1e-6f) ++same;
    const int n = fx->numParams;
    b.Stop();
    a.Stop();
    return Skip(Format("no chunk flag; as parameter values, %d of %d restored equal", same, n));
  }
  std::string d, notes;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {  // a changed state: random parameter values, each set again as read back
      for (int i = 0; i < fx->numParams; ++i) {
        fx->setParameter(fx, i, uni(rng));
        fx->setParameter(fx, i, fx->getParameter(fx, i));
      }
    }
    const std::vector<uint8_t> first = GetChunk(a.Plugin());
    if (first.empty()) return Fail(Format("round %d: the plug-in gave no chunk", round + 1));
    Session b;
    if (!b.Start(c.o.plugin, 44100, 512, error, false)) return Fail("fresh instance: " + error);
    std::vector<uint8_t> copy = first;  // the host's own copy, as from its project file
    b.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
    b.Resume();
    // A few blocks first: some plug-ins take a restored state over in their next process call.
    std::vector<Midi> none;
    size_t next = 0;
    for (int k = 0; k < 4; ++k) b.Block(512, none, next, false);
    const std::vector<uint8_t> second = GetChunk(b.Plugin());
    int paramDiff = 0;
    std::string which;
    for (int i = 0; i < fx->numParams; ++i) {
      const float va = fx->getParameter(fx, i), vb = b.Fx()->getParameter(b.Fx(), i);
      if (std::fabs(va - vb) > 1e-4f) {
        if (++paramDiff <= 3) which += Format(" %d (%g, restored %g)", i, va, vb);
      }
    }
    b.Stop();
    const std::string diff = FirstDifference(first, second);
    if (!diff.empty()) {
      a.Stop();
      return Fail(
          Format("round %d (%s): chunk saved, restored into a fresh instance and saved again differs: ",
                 round + 1, round == 0 ? "initial state" : "random parameters") +
          diff);
    }
    // The values were set as read back (a stepped parameter at its step's value), so the
    // restored instance must read the same.
    if (paramDiff > 0) {
      a.Stop();
      return Fail(
          Format("round %d: after the restore, %d parameters read differently:", round + 1, paramDiff) +
          which);
    }
    d += Format("%s%zu bytes", round == 0 ? "" : " and ", first.size());
  }
  a.Stop();
  return Pass("chunks of " + d +
              " (initial and random state) saved, restored into a fresh instance and saved again: "
              "byte-equal, parameters equal" +
              notes);
}

// The end of a parameter message of the "QB" format: the value word seven bits at a time (least
// significant first), then F7. Written at `m`; returns the length (6).
int EndParamSysEx(uint32_t value, uint8_t* m) {
  for (int k = 0; k < 5; ++k) m[k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7F);
  m[5] = 0xF7;
  return 6;
}

// One SysEx message of the kind a controller sends while a song plays: the parameter message of
// the "QB" format (number form; type 'I' or 'S', any value, sometimes any type byte), or bytes of
// any kind, 0 to 64 of them. Written into `m` (room for 64 bytes); returns the length.
int RandomSysEx(std::mt19937& rng, int params, uint8_t* m) {
  if (rng() % 3 == 0) {
    const int n = static_cast<int>(rng() % 65);
    for (int i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(rng());
    if (n > 0) m[0] = 0xF0;
    return n;
  }
  const int p = params > 0 ? static_cast<int>(rng() % static_cast<unsigned>(params)) : 0;
  const uint32_t v = rng() % 2
                         ? std::bit_cast<uint32_t>(std::uniform_real_distribution<float>(-2.0f, 20.0f)(rng))
                         : static_cast<uint32_t>(rng());
  const uint8_t type = rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : (rng() % 2 ? 'S' : 'I');
  const uint8_t head[] = {
      0xF0, 'Q', 'B', 0, static_cast<uint8_t>((p >> 7) & 0x7F), static_cast<uint8_t>(p & 0x7F), type};
  std::memcpy(m, head, sizeof head);
  return 7 + EndParamSysEx(v, m + 7);
}

// Allocations and locks inside the audio calls, over block sizes and with parameter changes and
// suspend/resume between blocks (work the plug-in may defer to its next block). Meanwhile a second
// thread changes parameters and sends SysEx messages (its event deliveries are audio calls too).
CheckResult CheckRealtime(const Context& c) {
  const AudioThreadCounts start = AudioThreadTotals();
  long calls = 0;
  std::atomic<long> otherSets{0}, otherSysEx{0};
  for (int block : c.o.blocks) {
    Session s;
    std::string error;
    if (!s.Start(c.o.plugin, 44100, block, error)) return Fail(error);
    AEffect* fx = s.Fx();
    std::mt19937 rng(c.o.seed + 3);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    const std::vector<Midi> song = NoteSong(44100, 0.4);
    size_t next = 0;
    const int64_t end = static_cast<int64_t>(0.8 * 44100);
    std::atomic<bool> done{false};
    std::thread other([&, seed = c.o.seed + 4] {
      std::mt19937 r(seed);
      std::uniform_real_distribution<float> u(0.0f, 1.0f);
      // Everything the deliveries use is made here, outside the audio calls.
      uint8_t dumps[4][64];
      VstMidiSysexEvent events[4];
      struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[4];
      } list{};
      while (!done.load()) {
        if (fx->numParams > 0) {
          fx->setParameter(fx, static_cast<int>(r() % static_cast<unsigned>(fx->numParams)), u(r));
          otherSets.fetch_add(1);
        }
        const int n = 1 + static_cast<int>(r() % 4);
        for (int k = 0; k < n; ++k) {
          events[k] = VstMidiSysexEvent{};
          events[k].type = EventType::SysEx;
          events[k].byteSize = static_cast<int32_t>(sizeof(VstMidiSysexEvent) - 8);
          events[k].dumpBytes = RandomSysEx(r, fx->numParams, dumps[k]);
          events[k].sysexDump = dumps[k];
          list.events[k] = reinterpret_cast<VstEvent*>(&events[k]);
        }
        list.numEvents = n;
        {
          AudioCallScope audio;
          fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, &list, 0.0f);
        }
        otherSysEx.fetch_add(n);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    int b = 0;
    while (s.Position() < end) {
      s.Block(block, song, next, true);
      ++calls;
      if (fx->numParams > 0 && ++b % 50 == 0)
        fx->setParameter(fx, static_cast<int>(rng() % static_cast<unsigned>(fx->numParams)), uni(rng));
      if (b == 300) s.Suspend(), s.Resume();
    }
    done = true;
    other.join();
    s.Stop();
  }
  const AudioThreadCounts end = AudioThreadTotals();
  const auto allocs = end.allocations - start.allocations, frees = end.frees - start.frees;
  const auto locks = end.locks - start.locks, tries = end.tryLocks - start.tryLocks;
  std::string d;
  if (AllocationCountingAvailable())
    d = Format("%llu allocations, %llu frees", static_cast<unsigned long long>(allocs),
               static_cast<unsigned long long>(frees));
  else
    d = "allocations not counted (the allocator is replaced: a sanitizer build or valgrind)";
  std::string sizes;
  for (int b : c.o.blocks) sizes += (sizes.empty() ? "" : ", ") + std::to_string(b);
  d += Format(", %llu lock waits (%llu try-locks) in %ld blocks of ", static_cast<unsigned long long>(locks),
              static_cast<unsigned long long>(tries), calls) +
       sizes + " frames";
  d += Format(", with %ld parameter changes and %ld SysEx messages from a second thread", otherSets.load(),
              otherSysEx.load());
  return (allocs == 0 && frees == 0 && locks == 0) ? Pass(d) : Fail(d);
}

// The instance is made and resumed on this thread and played on others: one for a stretch, then
// a new thread for each block (hosts move their audio work between threads).
CheckResult CheckOtherThread(const Context& c) {
  Session s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 256, error)) return Fail(error);
  const bool synth = s.IsSynth();
  const std::vector<Midi> song = NoteSong(44100, 0.5);
  size_t next = 0;
  OutputStats st;
  float peak = 0;
  std::thread t([&] {
    for (int b = 0; b < 60; ++b) {
      s.Block(256, song, next, true);
      st.Add(s, 256);
    }
  });
  t.join();
  peak = st.peak;
  for (int b = 0; b < 60; ++b) {
    std::thread u([&] {
      s.Block(256, song, next, true);
      st.Add(s, 256);
    });
    u.join();
  }
  s.Stop();
  std::string d = Format(
      "made on one thread, played on another for 60 blocks and on a new thread for each of 60 more: "
      "peak %s",
      Db(peak).c_str());
  if (st.nonFinite > 0)
    return Fail(d + Format(", %lld samples not finite", static_cast<long long>(st.nonFinite)));
  if (synth && peak <= SilenceLevel) return Fail(d + ", no sound");
  return Pass(d + ", finite");
}

// Call orders that real hosts use and that a plug-in must survive: queries and a close without
// ever being resumed (scanners), events and process before the first resume, a rate and block
// size changed between suspend and resume and while resumed, blocks of 0 frames, an event list
// with events beyond the block, notes held across suspend/resume.
CheckResult CheckHostOrder(const Context& c) {
  std::string steps;
  auto step = [&](const char* name) { steps += steps.empty() ? name : std::string(", ") + name; };
  std::string error;
  {
    auto p = PluginInstance::Load(c.o.plugin, error);
    if (!p) return Fail(error);
    char buf[256];
    p->Dispatch(PluginOpcode::GetVstVersion);
    p->Dispatch(PluginOpcode::GetEffectName, 0, 0, buf);
    p->Dispatch(PluginOpcode::CanDo, 0, 0, const_cast<char*>("receiveVstEvents"));
    p->Close();  // closed before it was ever opened
    step("closed unopened");
  }
  Session s;
  if (!s.Start(c.o.plugin, 44100, 512, error, false)) return Fail(error);
  AEffect* fx = s.Fx();
  OutputStats st;
  std::vector<Midi> song = {{5, {0x90, 64, 100}}, {600, {0x90, 67, 100}}};
  size_t next = 0;
  s.Block(512, song, next, true);  // before any resume
  st.Add(s, 512);
  step("processed before resume");
  s.Resume();
  for (int b = 0; b < 4; ++b) s.Block(512, song, next, true), st.Add(s, 512);
  s.Suspend();
  s.Plugin().State().sampleRate = 96000;
  s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 96000.0f);
  s.Plugin().Dispatch(PluginOpcode::SetBlockSize, 0, 256);
  s.Resume();
  for (int b = 0; b < 4; ++b) s.Block(256, song, next, true), st.Add(s, 256);
  step("rate and block size changed while suspended, notes held");
  s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 48000.0f);
  s.Plugin().Dispatch(PluginOpcode::SetBlockSize, 0, 512);
  for (int b = 0; b < 4; ++b) s.Block(512, song, next, true), st.Add(s, 512);
  step("changed while resumed");
  {
    AudioCallScope audio;
    float* none[64] = {};
    if (fx->processReplacing && (fx->flags & EffectFlags::CanReplacing))
      fx->processReplacing(fx, none, none, 0);
  }
  step("0 frames");
  std::vector<Midi> late = {{s.Position() + 100000, {0x80, 64, 0}}};  // far beyond this block
  // Delivered now, with its delta beyond the block, as a careless host may.
  {
    VstMidiEvent e{};
    e.type = EventType::Midi;
    e.byteSize = sizeof e;
    e.deltaFrames = 100000;
    e.midiData[0] = 0x80;
    e.midiData[1] = 67;
    struct {
      int32_t n;
      intptr_t r;
      VstEvent* ev[2];
    } list{1, 0, {reinterpret_cast<VstEvent*>(&e), nullptr}};
    s.Plugin().Dispatch(PluginOpcode::ProcessEvents, 0, 0, &list);
  }
  for (int b = 0; b < 4; ++b) s.Block(512, late, next, true), st.Add(s, 512);
  step("event beyond the block");
  s.Stop();
  const std::string d = steps;
  if (st.nonFinite > 0)
    return Fail(d + Format("; %lld samples not finite", static_cast<long long>(st.nonFinite)));
  return Pass(d + "; output finite");
}

// The editor opened and closed as hosts do it, while another thread renders and automates
// parameters: without a display (the open may fail, nothing else may), then in windows of ours on
// the X server: opened, idled and closed several times, opened twice without a close, and closed
// after the host's window was destroyed. Skipped for plug-ins without an editor; the part that
// needs an X server is skipped without one.
CheckResult CheckEditor(const Context& c) {
  Session s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
  if (!(s.Fx()->flags & EffectFlags::HasEditor)) {
    s.Stop();
    return Skip("the plug-in has no editor");
  }
  AEffect* fx = s.Fx();
  std::atomic<bool> done{false};
  OutputStats st;
  std::thread audio([&] {
    std::vector<Midi> song;
    for (int k = 0; k < 4; ++k)
      for (uint8_t note : {48, 55, 60, 67}) song.push_back({k * 20000 + 10, {0x90, note, 100}});
    std::stable_sort(song.begin(), song.end(),
                     [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
    size_t next = 0;
    int block = 0;
    while (!done) {
      // Automation as a host plays it back: the editor must follow it while open.
      if (fx->numParams > 0)
        fx->setParameter(fx, (block * 7) % fx->numParams, static_cast<float>(block % 11) / 10.0f);
      s.Block(128, song, next, true);
      st.Add(s, 128);
      ++block;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  auto finish = [&](CheckResult r) {
    done = true;
    audio.join();
    s.Stop();
    if (r.verdict != Verdict::Fail && st.nonFinite > 0)
      return Fail(r.detail +
                  Format("; %lld output samples not finite", static_cast<long long>(st.nonFinite)));
    return r;
  };
  PluginInstance& p = s.Plugin();
  ERect* rect = nullptr;
  p.Dispatch(PluginOpcode::EditGetRect, 0, 0, &rect);
  std::string d =
      rect ? Format("rectangle %d x %d", rect->right - rect->left, rect->bottom - rect->top) : "no rectangle";

  // No display: a host on a machine without one, or a scanner, may still ask.
  {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    int opened = 0;
    const int cycles = 3;
    for (int i = 0; i < cycles; ++i) {
      void* parent = i == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(0x2a00001 + i));
      if (p.Dispatch(PluginOpcode::EditOpen, 0, 0, parent)) ++opened;
      p.Dispatch(PluginOpcode::EditIdle);
      p.Dispatch(PluginOpcode::EditKeyDown, 'a', 0, nullptr, 0.0f);
      p.Dispatch(PluginOpcode::EditClose);
      p.Dispatch(PluginOpcode::EditIdle);  // idle after the close, as some hosts still send
    }
    if (display) ::setenv("DISPLAY", saved.c_str(), 1);
    d += Format("; %d opens without a display (%d answered open)", cycles, opened);
  }

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return finish(Pass(d + "; no X server (DISPLAY unset): the windowed part skipped"));
  // The host's own connection stays open throughout, as a host's does: a server that loses its
  // last client resets (Xvfb), which no real host lets happen between two editor opens.
  xcb_connection_t* hostConn = xcb_connect(nullptr, nullptr);
  struct Disconnect {
    xcb_connection_t* c;
    ~Disconnect() {
      if (c) xcb_disconnect(c);
    }
  } hostConnGuard{hostConn};
  auto idle = [](EditorSession& e, int n) {
    for (int i = 0; i < n && e.Step(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const int cycles = 4;
  for (int i = 0; i < cycles; ++i) {
    auto e = EditorSession::Open(p, 20 * i, 20 * i, error);
    if (!e) {
      if (i == 0 && error.rfind("no X server", 0) == 0)
        return finish(Pass(d + "; " + error + ": the windowed part skipped"));
      return finish(Fail(d + Format("; open %d in a window: ", i + 1) + error));
    }
    idle(*e, 6);
    if (e->ChildWindows() < 1)
      return finish(Fail(d + Format("; open %d: the host's window holds no window of the editor", i + 1)));
    if (i == 1) {
      // A second open without a close, into another window.
      auto again = EditorSession::Open(p, 300, 40, error);
      if (!again) return finish(Fail(d + "; a second open without a close: " + error));
      idle(*again, 6);
      if (again->ChildWindows() < 1)
        return finish(Fail(d + "; a second open without a close: its window holds nothing"));
      // The second session closes the editor when it goes; the first one's close then comes
      // to an editor already closed.
    }
    if (i == 2) {
      e->DestroyHostWindow();
      for (int k = 0; k < 3; ++k) p.Dispatch(PluginOpcode::EditIdle);
    }
  }
  d += Format(
      "; %d opens in a window (child window found, idle calls, automation while open), one opened twice "
      "without a close, one closed after its host window was destroyed",
      cycles);
  return finish(Pass(d));
}

// ---- hostile hosts -----------------------------------------------------------------------------

// Renders `frames` frames in blocks from the current position with `song`, adding to `st`.
void RenderFor(Session& s, int64_t frames, const std::vector<Midi>& song, size_t& next, OutputStats& st) {
  const int64_t end = s.Position() + frames;
  while (s.Position() < end) {
    s.Block(s.BlockSize(), song, next, true);
    st.Add(s, s.BlockSize());
  }
}

// Plays after the last note-off until the output has stayed silent for QuietSpan, at most
// `limit` seconds. True when it fell silent.
bool FallsSilent(Session& s, double limit, OutputStats& st) {
  std::vector<Midi> none;
  size_t next = 0;
  const int64_t start = s.Position();
  const int64_t quiet = std::max<int64_t>(1, static_cast<int64_t>(QuietSpan * s.Rate()));
  int64_t lastLoud = start;
  while (s.Position() - start < static_cast<int64_t>(limit * s.Rate()) + quiet) {
    s.Block(s.BlockSize(), none, next, false);
    OutputStats b;
    b.Add(s, s.BlockSize());
    if (b.lastLoud >= 0) lastLoud = s.Position();
    st.nonFinite += b.nonFinite;
    st.peak = std::max(st.peak, b.peak);
    if (s.Position() - lastLoud >= quiet) return true;
  }
  return false;
}

// Runs `f` on a thread of its own and gives it `seconds`: false when it has not returned by then
// (the thread is left behind; the check's process ends soon after).
bool Within(double seconds, std::function<void()> f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([f = std::move(f), done] {
    f();
    done->store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!done->load()) {
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// Rates far below the usual ones, down to 1 Hz, which a plug-in may be given: notes held and
// released; the output must stay finite and bounded.
CheckResult CheckLowRates(const Context& c) {
  const double rates[] = {1, 2, 5, 20, 100, 400, 1000, 8000};
  std::string d;
  bool ok = true;
  for (double rate : rates) {
    Session s;
    std::string error;
    if (!s.Start(c.o.plugin, rate, 64, error)) return Fail(Format("%.0f Hz: ", rate) + error);
    std::vector<Midi> song = {{0, {0x90, 48, 120}},  {0, {0x90, 60, 100}},  {0, {0x90, 67, 100}},
                              {0, {0x90, 76, 127}},  {3000, {0x80, 48, 0}}, {3000, {0x80, 60, 0}},
                              {3000, {0x80, 67, 0}}, {3000, {0x80, 76, 0}}};
    size_t next = 0;
    OutputStats st;
    RenderFor(s, 4096, song, next, st);
    s.Stop();
    std::string r = Format("%s%.0f Hz: peak %s", d.empty() ? "" : "; ", rate, Db(st.peak).c_str());
    if (st.nonFinite > 0)
      ok = false, r += Format(", %lld samples not finite", static_cast<long long>(st.nonFinite));
    if (st.peak > OutputBound) ok = false, r += " (beyond the bound)";
    d += r;
  }
  return ok ? Pass(d) : Fail(d);
}

// The host calls back into the plug-in from inside each callback the plug-in makes (the time
// information of a render, a change report, a request for MIDI): every kind of request, one kind
// per run, while notes play. Nothing may hang, the output stays finite.
CheckResult CheckReentrant(const Context& c) {
  std::vector<uint8_t> saved;
  {
    Session s;
    std::string error;
    if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
    saved = GetChunk(s.Plugin());
    s.Stop();
  }
  struct Inner {
    const char* name;
    std::function<void(AEffect*)> call;
  };
  VstMidiEvent ev{};
  ev.type = EventType::Midi;
  ev.byteSize = sizeof ev;
  ev.midiData[0] = 0x90;
  ev.midiData[1] = 72;
  ev.midiData[2] = 90;
  struct {
    int32_t n;
    intptr_t reserved;
    VstEvent* events[2];
  } list{1, 0, {reinterpret_cast<VstEvent*>(&ev), nullptr}};
  std::vector<float> scratch(2 * 128);
  float* scratchOut[64] = {scratch.data(), scratch.data() + 128};
  const Inner inner[] = {
      {"processEvents",
       [&](AEffect* fx) { fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, &list, 0.0f); }},
      {"processReplacing",
       [&](AEffect* fx) {
         if (fx->processReplacing && fx->numOutputs <= 2 && fx->numInputs == 0)
           fx->processReplacing(fx, scratchOut, scratchOut, 64);
       }},
      {"setParameter",
       [](AEffect* fx) {
         if (fx->numParams > 0) fx->setParameter(fx, 0, 0.5f);
       }},
      {"getParameter",
       [](AEffect* fx) {
         if (fx->numParams > 0) (void)fx->getParameter(fx, 0);
       }},
      {"parameter text",
       [](AEffect* fx) {
         char buf[512] = {};
         if (fx->numParams > 0) fx->dispatcher(fx, PluginOpcode::GetParamDisplay, 0, 0, buf, 0.0f);
       }},
      {"getChunk",
       [](AEffect* fx) {
         void* data = nullptr;
         fx->dispatcher(fx, PluginOpcode::GetChunk, 0, 0, &data, 0.0f);
       }},
      {"setChunk",
       [&](AEffect* fx) {
         if (saved.empty()) return;
         std::vector<uint8_t> copy = saved;
         fx->dispatcher(fx, PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data(), 0.0f);
       }},
      {"setSampleRate",
       [](AEffect* fx) { fx->dispatcher(fx, PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f); }},
      {"setBlockSize",
       [](AEffect* fx) { fx->dispatcher(fx, PluginOpcode::SetBlockSize, 0, 128, nullptr, 0.0f); }},
  };
  std::string d;
  int64_t bad = 0;
  for (const Inner& in : inner) {
    // Left alive if it hangs: closing an instance that another thread is still inside would crash.
    auto session = std::make_unique<Session>();
    Session& s = *session;
    std::string error;
    if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
    auto callbacks = std::make_shared<std::atomic<int>>(0);
    s.Plugin().State().reenter = [&in, callbacks](AEffect* fx, int32_t opcode) {
      if (opcode == HostOpcode::Version) return;
      ++*callbacks;
      in.call(fx);
    };
    const std::vector<Midi> song = NoteSong(44100, 0.2);
    OutputStats st;
    const bool done = Within(20, [&] {
      size_t next = 0;
      RenderFor(s, 44100 / 4, song, next, st);
      if (s.Fx()->numParams > 0) s.Fx()->setParameter(s.Fx(), 0, 0.25f);
      void* data = nullptr;
      s.Plugin().Dispatch(PluginOpcode::GetChunk, 0, 0, &data);
      s.Suspend();
      s.Resume();
      RenderFor(s, 44100 / 8, song, next, st);
    });
    if (!done) {
      (void)session.release();
      return Fail(Format("hung: %s from inside a callback of the plug-in (%d callbacks before)", in.name,
                         callbacks->load()));
    }
    s.Plugin().State().reenter = nullptr;
    s.Stop();
    bad += st.nonFinite;
    d += Format("%s%s (%d callbacks)", d.empty() ? "" : ", ", in.name, callbacks->load());
  }
  d = "requests made from inside the plug-in's callbacks returned: " + d;
  if (bad > 0) return Fail(d + Format("; %lld samples not finite", static_cast<long long>(bad)));
  return Pass(d + "; output finite");
}

// Chunk and parameter requests from two threads at once while a third renders: the chunks the
// two take are whole (each equal to the saved state, which a third thread restores again and
// again), and the parameters set from two threads leave finite output.
CheckResult CheckThreadedState(const Context& c) {
  auto session = std::make_unique<Session>();  // left alive if a call hangs
  Session& s = *session;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
  AEffect* fx = s.Fx();
  const std::vector<uint8_t> saved = GetChunk(s.Plugin());
  std::atomic<bool> stop{false};
  OutputStats st;
  std::thread audio([&] {
    const std::vector<Midi> song = NoteSong(44100, 0.3);
    size_t next = 0;
    while (!stop.load()) {
      if (s.Position() > static_cast<int64_t>(0.6 * 44100))
        next = 0, s.Block(128, {}, next, true);
      else
        s.Block(128, song, next, true);
      st.Add(s, 128);
    }
  });
  std::atomic<long> taken{0}, torn{0}, sets{0};
  auto reader = [&](uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < end) {
      if (!saved.empty()) {
        void* data = nullptr;
        const intptr_t size = s.Plugin().Dispatch(PluginOpcode::GetChunk, 0, 0, &data);
        if (size > 0 && data != nullptr) {
          // Copied in pieces, as a host that writes its project as it goes.
          std::vector<uint8_t> copy(static_cast<size_t>(size));
          for (size_t i = 0; i < copy.size(); ++i) {
            copy[i] = static_cast<volatile uint8_t*>(data)[i];
            if (i % 16 == 0) std::this_thread::yield();
          }
          ++taken;
          if (copy != saved) ++torn;
        }
      }
    }
    (void)uni;
  };
  std::thread restorer([&] {
    while (!stop.load() && !saved.empty()) {
      std::vector<uint8_t> copy = saved;
      s.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // the readers get their turns
    }
  });
  const bool done = Within(60, [&] {
    std::thread r1(reader, c.o.seed), r2(reader, c.o.seed + 1);
    r1.join();
    r2.join();
  });
  if (!done) {
    stop = true;
    audio.detach();
    restorer.detach();
    (void)session.release();
    return Fail("hung: chunk requests from two threads");
  }
  // Then parameters from more threads than there are cores, each going through every parameter
  // again and again, while the state is still being restored and another thread changes the
  // sample rate: a parameter's handler must never touch what a restore or a rate change rebuilds.
  const unsigned setters = std::max(2u, std::thread::hardware_concurrency()) + 2;
  const bool done2 = Within(60, [&] {
    std::atomic<bool> settersDone{false};
    std::thread rates([&] {
      const float each[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f};
      for (int k = 0; !settersDone.load(); ++k) {
        s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, each[k % 4]);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f);
    });
    auto setter = [&](uint32_t seed, unsigned offset) {
      std::mt19937 rng(seed);
      std::uniform_real_distribution<float> uni(0.0f, 1.0f);
      const int n = fx->numParams;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
      for (int k = 0; n > 0 && (k < 3 * n || std::chrono::steady_clock::now() < end); ++k) {
        const int i = static_cast<int>((static_cast<unsigned>(k) + offset) % static_cast<unsigned>(n));
        fx->setParameter(fx, i, uni(rng));
        (void)fx->getParameter(fx, i);
        ++sets;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < setters; ++t) pool.emplace_back(setter, c.o.seed + 2 + t, t * 7919u);
    for (std::thread& t : pool) t.join();
    settersDone = true;
    rates.join();
  });
  stop = true;
  if (!done2) {
    audio.detach();
    restorer.detach();
    (void)session.release();
    return Fail("hung: parameter calls from many threads");
  }
  restorer.join();
  audio.join();
  s.Stop();
  std::string d = Format(
      "%ld chunks taken from two threads while a third restored the state, %ld torn; "
      "%ld parameter values set from %u threads while others restored the state, changed the rate "
      "and rendered",
      taken.load(), torn.load(), sets.load(), setters);
  if (saved.empty()) d += " (the plug-in gives no chunk)";
  if (torn.load() > 0) return Fail(d);
  if (st.nonFinite > 0)
    return Fail(d + Format(", %lld samples not finite", static_cast<long long>(st.nonFinite)));
  return Pass(d + ", output finite");
}

// Event lists far longer than any block's (20,000 events: controllers between a note's start and
// end), alone and while another thread restores the state again and again (a plug-in may hold
// events back during such a rebuild): the notes must end.
CheckResult CheckLongEventLists(const Context& c) {
  auto session = std::make_unique<Session>();  // left alive if a call hangs
  Session& s = *session;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 256, error)) return Fail(error);
  const std::vector<uint8_t> saved = GetChunk(s.Plugin());
  const int count = 20000;
  std::vector<VstMidiEvent> events(static_cast<size_t>(count));
  std::vector<char> storage(sizeof(VstEvents) + static_cast<size_t>(count) * sizeof(VstEvent*));
  auto* list = reinterpret_cast<VstEvents*>(storage.data());
  list->numEvents = count;
  for (int i = 0; i < count; ++i) {
    VstMidiEvent& e = events[static_cast<size_t>(i)];
    e = VstMidiEvent{};
    e.type = EventType::Midi;
    e.byteSize = sizeof e;
    e.deltaFrames = 0;
    const uint8_t note = static_cast<uint8_t>(60 + (i & 1) * 7);
    if (i < 2)
      e.midiData[0] = 0x90, e.midiData[1] = note, e.midiData[2] = 100;
    else if (i >= count - 2)
      e.midiData[0] = 0x80, e.midiData[1] = note;
    else
      e.midiData[0] = 0xB0, e.midiData[1] = 1, e.midiData[2] = static_cast<uint8_t>(i & 0x7F);
    list->events[i] = reinterpret_cast<VstEvent*>(&e);
  }
  std::string d;
  OutputStats st;
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> stop{false};
    std::thread restorer;
    if (round == 1 && !saved.empty())
      restorer = std::thread([&] {
        while (!stop.load()) {
          std::vector<uint8_t> copy = saved;
          s.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
        }
      });
    bool silent = false;
    const bool done = Within(60, [&] {
      for (int k = 0; k < 20; ++k) {
        {
          AudioCallScope audio;
          s.Fx()->dispatcher(s.Fx(), PluginOpcode::ProcessEvents, 0, 0, list, 0.0f);
        }
        std::vector<Midi> none;
        size_t next = 0;
        s.Block(256, none, next, false);
        st.Add(s, 256);
      }
      stop = true;
      if (restorer.joinable()) restorer.join();
      silent = FallsSilent(s, c.o.tailLimit, st);
    });
    if (!done) {
      stop = true;
      if (restorer.joinable()) restorer.detach();
      (void)session.release();
      return Fail(
          Format("hung: event lists of %d events%s", count, round == 1 ? " during state restores" : ""));
    }
    d += Format("%s20 lists of %d events%s: %s", round == 0 ? "" : "; ", count,
                round == 1 ? " during state restores" : "",
                silent ? "the notes ended" : "a note still sounds");
    if (!silent) {
      s.Stop();
      return Fail(d);
    }
  }
  s.Stop();
  if (st.nonFinite > 0)
    return Fail(d + Format(", %lld samples not finite", static_cast<long long>(st.nonFinite)));
  return Pass(d + ", output finite");
}

// ---- audio that never stops for another thread ------------------------------------------------

// Blocks of a held chord sorted as they come: rendered or refused, sounding or all zeros. A
// plug-in that asks for time information in every block it renders asks nothing in a block it
// refuses (and leaves as silence), so the blocks without a request on the audio thread are the
// refused ones, counted exactly, once a warm-up has found a request in every block.
struct BlockTally {
  long blocks = 0;
  long unasked = 0;  // blocks without a time-information request on the audio thread
  long zero = 0;     // all-zero blocks after the first block that sounded
  bool sounded = false;
  double worst = 0;  // the longest render call (its events and the process call), seconds
  OutputStats st;
};

// The held-chord checks play as a host's audio thread does: blocks of 128 frames at 44.1 kHz.
constexpr int PacedBlock = 128;
constexpr double PacedRate = 44100;

bool AllZero(const Session& s) {
  for (int c = 0; c < s.Outputs(); ++c)
    for (int i = 0; i < s.BlockSize(); ++i)
      if (s.Out(c)[i] != 0.0f) return false;
  return true;
}

// Plays one block of `song` and sorts it into `t`; true when the block was all zeros.
bool TallyBlock(Session& s, const std::vector<Midi>& song, size_t& next, BlockTally& t) {
  const uint64_t asked = TimeRequestsOnThisThread();
  const auto t0 = std::chrono::steady_clock::now();
  s.Block(s.BlockSize(), song, next, true);
  t.worst = std::max(t.worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  ++t.blocks;
  if (TimeRequestsOnThisThread() == asked) ++t.unasked;
  const bool zero = AllZero(s);
  if (zero && t.sounded) ++t.zero;
  if (!zero) t.sounded = true;
  t.st.Add(s, s.BlockSize());
  return zero;
}

// The chord struck at `from` and again every half second until `until`, each strike a note-off
// and a frame later its note-on: a plug-in whose notes die away by themselves sounds again, the
// chord is never let go, and strikes never pile up voices.
std::vector<Midi> HeldChord(double rate, int64_t from, int64_t until) {
  static const uint8_t notes[] = {48, 55, 60, 64, 67};
  std::vector<Midi> song;
  const auto step = static_cast<int64_t>(0.5 * rate);
  for (int64_t at = from; at == from || at < until; at += step) {
    for (uint8_t n : notes) song.push_back({at, {0x80, n, 64}});
    for (uint8_t n : notes) song.push_back({at + 1, {0x90, n, 100}});
  }
  return song;
}

// Plays `seconds` of `song` (its frames count from the session's start) paced as a host's audio
// thread plays: each block when it is due, and when late, at once but never in a burst.
void PacedPlay(Session& s, double seconds, const std::vector<Midi>& song, size_t& next, BlockTally& t) {
  const int64_t end = s.Position() + static_cast<int64_t>(seconds * s.Rate());
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s.BlockSize() / s.Rate()));
  auto due = std::chrono::steady_clock::now();
  while (s.Position() < end) {
    std::this_thread::sleep_until(due);
    TallyBlock(s, song, next, t);
    due = std::max(due + period, std::chrono::steady_clock::now());
  }
}

// A quarter of a second of a freshly struck chord, single-threaded: whether the plug-in asks for
// time information in every block (refusals are counted only then).
bool AsksTimeEveryBlock(Session& s) {
  BlockTally warm;
  const std::vector<Midi> song = HeldChord(s.Rate(), s.Position(), s.Position());
  size_t next = 0;
  const int64_t end = s.Position() + static_cast<int64_t>(0.25 * s.Rate());
  while (s.Position() < end) TallyBlock(s, song, next, warm);
  return warm.unasked == 0;
}

// What a tally says: refusals (when countable), all-zero blocks (judged when `alone`, the
// all-zero blocks of the same chord played with no other thread at work, is 0; not looked at when
// it is negative), the longest render call. True when nothing in it fails.
bool DescribeTally(const BlockTally& t, bool countable, long alone, std::string& d) {
  d += Format("%ld blocks", t.blocks);
  if (countable)
    d += Format(", %ld refused (no time-information request)", t.unasked);
  else
    d += ", refusals not counted (the plug-in does not ask for time information in every block)";
  const bool zeros = alone == 0 && t.sounded;
  if (zeros)
    d += Format(", %ld all-zero", t.zero);
  else if (alone > 0)
    d += Format(", %ld all-zero (not judged: the chord played alone gave %ld)", t.zero, alone);
  else if (alone == 0)
    d += ", none sounded (all-zero blocks not judged)";
  if (t.st.nonFinite > 0)
    d += Format(", %lld samples not finite", static_cast<long long>(t.st.nonFinite));
  else
    d += ", output finite";
  d += Format("; the longest render call took %.2f ms (a block lasts %.2f ms; for information only)",
              1e3 * t.worst, 1e3 * PacedBlock / PacedRate);
  return (!countable || t.unasked == 0) && (!zeros || t.zero == 0) && t.st.nonFinite == 0;
}

// On one thread, as a host's audio thread plays, within `timeout`: whether the plug-in asks for
// time information in every block (`countable`), then `before`, then a chord held `seconds` in
// paced blocks sorted into `t`; 0.1 s after the chord starts, `threads` other threads run
// `other(k, stop)` until the chord ends. The session is stopped at the end. False when something
// hung: the threads are left running and the session alive (a call into it may never return).
bool PlayHeldChordWhile(std::unique_ptr<Session>& session, double timeout, double seconds, unsigned threads,
                        const std::function<void()>& before,
                        const std::function<void(unsigned, const std::atomic<bool>&)>& other, bool& countable,
                        BlockTally& t) {
  Session& s = *session;
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const bool done = Within(timeout, [&] {
    countable = AsksTimeEveryBlock(s);
    before();
    const std::vector<Midi> song =
        HeldChord(s.Rate(), s.Position(), s.Position() + static_cast<int64_t>((seconds + 1) * PacedRate));
    size_t next = 0;
    // The chord sounds before the other threads start.
    const int64_t start = s.Position() + static_cast<int64_t>(0.1 * PacedRate);
    while (s.Position() < start) TallyBlock(s, song, next, t);
    for (unsigned k = 0; k < threads; ++k) pool.emplace_back([other, k, &stop] { other(k, stop); });
    PacedPlay(s, seconds, song, next, t);
    stop = true;
    for (std::thread& m : pool) m.join();
  });
  if (!done) {
    stop = true;
    for (std::thread& m : pool)
      if (m.joinable()) m.detach();
    (void)session.release();
    return false;
  }
  s.Stop();
  return true;
}

// A chord held in blocks of 128 frames paced at 44.1 kHz while more threads than there are cores
// move every parameter, each writing back the value it reads: the sound must not change, so no
// block may be refused nor fall to all zeros. Parameters that restart the voices when written
// even with their own value (a voice count that sets every voice up again) are found first, one
// by one on this thread, and left out. The same chord played alone first tells whether the
// plug-in's sound falls to all zeros by itself; all-zero blocks are judged only when it does not.
CheckResult CheckDropouts(const Context& c) {
  auto session = std::make_unique<Session>();  // left alive if a call hangs
  Session& s = *session;
  std::string error;
  if (!s.Start(c.o.plugin, PacedRate, PacedBlock, error)) return Fail(error);
  AEffect* fx = s.Fx();
  const int n = fx->numParams;
  const unsigned movers = std::max(2u, std::thread::hardware_concurrency()) + 2;
  const double seconds = 3.0;
  bool countable = false;
  std::vector<int> moved;
  std::string restarting;
  int left = 0;
  std::atomic<long> sets{0};
  BlockTally alone, t;
  const auto prepass = [&] {
    // The pre-pass: the chord struck again, two blocks, the parameter's own value written, three
    // blocks; one of those all zeros after sounding blocks means the write ended the notes.
    for (int i = 0; i < n; ++i) {
      const std::vector<Midi> song = HeldChord(s.Rate(), s.Position(), s.Position());
      size_t next = 0;
      BlockTally before, after;
      for (int k = 0; k < 2; ++k) TallyBlock(s, song, next, before);
      fx->setParameter(fx, i, fx->getParameter(fx, i));
      bool silenced = false;
      for (int k = 0; k < 3; ++k) silenced = TallyBlock(s, song, next, after) || silenced;
      if (before.sounded && silenced) {
        std::string name;
        ReadText(s.Plugin(), PluginOpcode::GetParamName, i, name);
        if (++left <= 4) restarting += Format("%s%d (%s)", left == 1 ? "" : ", ", i, name.c_str());
      } else {
        moved.push_back(i);
      }
    }
    if (left > 4) restarting += ", ...";
    const std::vector<Midi> song =
        HeldChord(s.Rate(), s.Position(), s.Position() + static_cast<int64_t>((seconds + 1) * PacedRate));
    size_t next = 0;
    const int64_t end = s.Position() + static_cast<int64_t>((seconds + 0.1) * PacedRate);
    while (s.Position() < end) TallyBlock(s, song, next, alone);
  };
  const auto mover = [&](unsigned k, const std::atomic<bool>& stop) {
    if (moved.empty()) return;
    for (size_t j = k * 7919u; !stop.load(); ++j) {
      const int i = moved[j % moved.size()];
      fx->setParameter(fx, i, fx->getParameter(fx, i));
      sets.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  };
  // Every block on one thread, as a host's audio thread plays them.
  if (!PlayHeldChordWhile(session, 0.9 * c.o.timeout, seconds, movers, prepass, mover, countable, t))
    return Fail(Format("hung: a held chord played while %u threads moved parameters", movers));
  std::string d = Format(
      "a chord held %.1f s while %u threads wrote back each parameter's own value %ld times (%zu of %d "
      "parameters; %d left out that end the notes when written%s%s): ",
      seconds, movers, sets.load(), moved.size(), n, left, left > 0 ? ": " : "", restarting.c_str());
  const bool ok = DescribeTally(t, countable, alone.sounded ? alone.zero : -1, d);
  return ok ? Pass(d) : Fail(d);
}

// One parameter message of the "QB" form that names its parameter: F0 'Q' 'B', the channel, the
// identifier and its 0, the type ('I' or 'S'), the value word seven bits at a time (least
// significant first), F7. Written into `m` (room for 64 bytes); returns the length.
int NamedParamSysEx(const char* id, uint8_t type, uint32_t value, uint8_t* m) {
  int n = 0;
  for (uint8_t b : {uint8_t{0xF0}, uint8_t{'Q'}, uint8_t{'B'}, uint8_t{0}}) m[n++] = b;
  for (const char* p = id; *p != 0 && n < 48; ++p) m[n++] = static_cast<uint8_t>(*p);
  m[n++] = 0;
  m[n++] = type;
  return n + EndParamSysEx(value, m + n);
}

// SysEx storms from another thread, as a controller's editor sends them: event lists of 16 and of
// 256 parameter messages every few milliseconds (a voice count that sets every voice up again,
// and a delay's wet level) while the audio thread plays a held chord in blocks of 128 frames paced
// at 44.1 kHz. No block may be refused, the output stays finite, nothing hangs. Plug-ins that do
// not know the messages ignore them. The voice count ends the notes, by design, so all-zero
// blocks are not judged here; the longest render call is told, not judged.
CheckResult CheckSysExStorm(const Context& c) {
  auto session = std::make_unique<Session>();  // left alive if a call hangs
  Session& s = *session;
  std::string error;
  if (!s.Start(c.o.plugin, PacedRate, PacedBlock, error)) return Fail(error);
  AEffect* fx = s.Fx();
  const double seconds = 3.0;
  constexpr int Longest = 256;
  bool countable = false;
  std::atomic<long> lists{0}, messages{0};
  BlockTally t;
  const auto storm = [&](unsigned, const std::atomic<bool>& stop) {
    // Everything a list uses is made here, before the storm.
    std::vector<std::array<uint8_t, 64>> dumps(Longest);
    std::vector<VstMidiSysexEvent> events(Longest);
    std::vector<char> storage(sizeof(VstEvents) + Longest * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    for (long k = 0; !stop.load(); ++k) {
      const int n = k % 2 == 0 ? 16 : Longest;
      for (int j = 0; j < n; ++j) {
        VstMidiSysexEvent& e = events[static_cast<size_t>(j)];
        uint8_t* m = dumps[static_cast<size_t>(j)].data();
        e = VstMidiSysexEvent{};
        e.type = EventType::SysEx;
        e.byteSize = static_cast<int32_t>(sizeof(VstMidiSysexEvent) - 8);
        e.deltaFrames = j % 128;
        const long v = k + j;
        e.dumpBytes = j % 2 == 0
                          ? NamedParamSysEx("Patch.Polyphony", 'I', static_cast<uint32_t>(1 + v % 16), m)
                          : NamedParamSysEx("Delay1.Wet", 'S',
                                            std::bit_cast<uint32_t>(static_cast<float>(v % 101) / 100.0f), m);
        e.sysexDump = m;
        list->events[j] = reinterpret_cast<VstEvent*>(&e);
      }
      list->numEvents = n;
      fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, list, 0.0f);
      lists.fetch_add(1);
      messages.fetch_add(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  };
  if (!PlayHeldChordWhile(
          session, 0.9 * c.o.timeout, seconds, 1, [] {}, storm, countable, t))
    return Fail("hung: a held chord played while another thread sent SysEx storms");
  // What the storm could cost is a stall of the audio thread; that shows only in the longest
  // render call, a figure on a shared machine, so it is printed and not judged.
  std::string d = Format(
      "a chord held %.1f s while another thread sent %ld event lists of 16 and %d SysEx messages (%ld in "
      "all: voice count and delay wet level by name); judged: no refused block, finite output, no hang "
      "(a stall shows in the longest render call only): ",
      seconds, lists.load(), Longest, messages.load());
  const bool ok = DescribeTally(t, countable, -1, d);
  return ok ? Pass(d) : Fail(d);
}

// Files beside the plug-in named as its own settings or data files might be: FIFOs (which a
// careless open waits on for ever) and huge files. The plug-in is loaded from a folder of ours
// through a symbolic link and must be made at once and play.
CheckResult CheckHostileFiles(const Context& c) {
  char tmpl[] = "/tmp/grumlet-validate-files-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Fail("cannot make a folder");
  const std::string dir = std::string(tmpl) + "/";
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ::unlink((dir + e->d_name).c_str());
        ::closedir(d);
      }
      ::rmdir(dir.c_str());
    }
  } cleanup{dir};
  // Plain POSIX calls and string work here: paths made inside the C++ runtime's library and
  // freed by the host's interposed allocator look mismatched to valgrind.
  std::string real = c.o.plugin;
  if (char* r = ::realpath(c.o.plugin.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  const std::string file = real.substr(real.rfind('/') + 1);
  const std::string stem = file.substr(0, file.rfind('.'));
  const std::string link = dir + file;
  if (::symlink(real.c_str(), link.c_str()) != 0) return Fail("cannot link the plug-in into " + dir);
  const char* exts[] = {".ini", ".cfg", ".conf", ".xml", ".json", ".qb"};
  std::string d;
  for (int kind = 0; kind < 2; ++kind) {
    for (const char* ext : exts) {
      const std::string f = dir + stem + ext;
      ::unlink(f.c_str());
      if (kind == 0) {
        if (::mkfifo(f.c_str(), 0600) != 0) return Fail("cannot make a FIFO in " + dir);
      } else {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, "[x]\n", 4) != 4 || ::ftruncate(fd, off_t{64} << 20) != 0) {
          if (fd >= 0) ::close(fd);
          return Fail("cannot write " + f);
        }
        ::close(fd);
      }
    }
    const char* what = kind == 0 ? "FIFOs" : "files of 64 MB";
    Session s;
    std::string error;
    bool made = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (!Within(20, [&] { made = s.Start(link, 44100, 256, error); }))
      return Fail(Format("hung: made with %s named %s.ini, .cfg, .conf, .xml, .json, .qb beside it", what,
                         stem.c_str()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!made) return Fail(Format("with %s beside it: ", what) + error);
    const bool synth = s.IsSynth();
    const std::vector<Midi> song = NoteSong(44100, 0.2);
    size_t next = 0;
    OutputStats st;
    RenderFor(s, 44100 / 2, song, next, st);
    s.Stop();
    d += Format("%swith %s beside it: made in %.2f s, peak %s", d.empty() ? "" : "; ", what, seconds,
                Db(st.peak).c_str());
    if (st.nonFinite > 0) return Fail(d + ", output not finite");
    if (synth && st.peak <= SilenceLevel) return Fail(d + ", no sound");
  }
  return Pass(d);
}

// A project save where nothing of the user's can be written: HOME and XDG_DATA_HOME name a path
// below a plain file. The state is changed (parameters, notes), then asked for twice; each
// request must answer with a state, and that state restored into a fresh instance must save
// the same again (a plug-in that saves its data to files and names them in its state must not
// name a file it could not write).
CheckResult CheckFailedSave(const Context& c) {
  char tmpl[] = "/tmp/grumlet-validate-save-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return Fail("cannot make a file");
  ::close(fd);
  const std::string blocked = std::string(tmpl) + "/data";
  struct Env {
    std::string name;
    bool had;
    std::string old;
    Env(const char* n, const std::string& value)
        : name(n), had(std::getenv(n) != nullptr), old(had ? std::getenv(n) : "") {
      ::setenv(n, value.c_str(), 1);
    }
    ~Env() { had ? ::setenv(name.c_str(), old.c_str(), 1) : ::unsetenv(name.c_str()); }
  } home("HOME", blocked), data("XDG_DATA_HOME", blocked);
  struct Unlink {
    std::string f;
    ~Unlink() { ::unlink(f.c_str()); }
  } cleanup{tmpl};
  Session a;
  std::string error;
  if (!a.Start(c.o.plugin, 44100, 256, error)) return Fail(error);
  AEffect* fx = a.Fx();
  std::mt19937 rng(c.o.seed + 5);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (int i = 0; i < fx->numParams; ++i) fx->setParameter(fx, i, uni(rng));
  const std::vector<Midi> song = NoteSong(44100, 0.1);
  size_t next = 0;
  OutputStats st;
  RenderFor(a, 44100 / 4, song, next, st);
  const std::vector<uint8_t> first = GetChunk(a.Plugin());
  const std::vector<uint8_t> again = GetChunk(a.Plugin());
  const bool chunks = (fx->flags & EffectFlags::ProgramChunks) != 0;
  a.Stop();
  if (!chunks || (first.empty() && again.empty())) return Pass("no state as a chunk: nothing to save");
  if (first.empty() || again.empty())
    return Fail("a state request gave no state while no file could be written");
  Session b;
  if (!b.Start(c.o.plugin, 44100, 256, error, false)) return Fail("fresh instance: " + error);
  std::vector<uint8_t> copy = again;
  b.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
  b.Resume();
  const std::vector<uint8_t> restored = GetChunk(b.Plugin());
  b.Stop();
  const std::string diff = FirstDifference(again, restored);
  if (!diff.empty())
    return Fail("with no writable folder, the state restored and saved again differs: " + diff);
  return Pass(
      Format("with no writable folder: two state requests answered (%zu bytes), the state restored and saved "
             "again is byte-equal",
             again.size()));
}

// ---- running the checks ------------------------------------------------------------------------

struct Check {
  std::string group;  // the name --only selects
  std::string name;   // as printed
  std::function<CheckResult()> run;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGKILL:
      return "SIGKILL";
    default:
      return "a signal";
  }
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

CheckResult RunGuarded(const Check& check) {
  try {
    return check.run();
  } catch (const std::exception& e) {
    return Fail(std::string("exception: ") + e.what());
  } catch (...) {
    return Fail("unknown exception");
  }
}

// Runs one check in a child process: its verdict comes back through a pipe; a crash, a hang past
// the time limit or an exit without a verdict is a failure.
CheckResult RunIsolated(const Check& check, double timeout) {
  int fds[2];
  if (::pipe(fds) != 0) return Fail("cannot create a pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail("cannot fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(2, 1);  // what the plug-in prints must not mix with the report
    const CheckResult r = RunGuarded(check);
    WriteAll(fds[1], std::string(1, "PFS"[static_cast<int>(r.verdict)]) + r.detail);
    ::close(fds[1]);
    ::_exit(0);  // no exit handlers: the plug-in's would run in a copy of the process
  }
  ::close(fds[1]);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return Fail(Format("no result within %.0f s (hung), stopped", timeout));
  if (WIFSIGNALED(status))
    return Fail(
        Format("crashed (%s)%s", SignalName(WTERMSIG(status)), reply.empty() ? "" : " after reporting"));
  if (reply.empty()) return Fail(Format("ended (exit status %d) without a result", WEXITSTATUS(status)));
  CheckResult r;
  r.verdict = reply[0] == 'P' ? Verdict::Pass : reply[0] == 'S' ? Verdict::Skip : Verdict::Fail;
  r.detail = reply.substr(1);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    r = Fail(r.detail + Format("; then exited with status %d", WEXITSTATUS(status)));
  return r;
}

}  // namespace

const std::vector<std::string>& ValidateCheckNames() {
  static const std::vector<std::string> names = {
      "load",           "open-close",  "instances",    "render",      "parameters",    "parameters-threaded",
      "state",          "realtime",    "other-thread", "host-order",  "low-rates",     "reentrant",
      "threaded-state", "long-events", "dropouts",     "sysex-storm", "hostile-files", "failed-save",
      "bounded-output", "editor"};
  return names;
}

int RunValidate(const ValidateOptions& options, std::ostream& out, std::ostream& err) {
  for (const std::string& name : options.only)
    if (std::find(ValidateCheckNames().begin(), ValidateCheckNames().end(), name) ==
        ValidateCheckNames().end()) {
      err << "error: no check named \"" << name << "\"\n";
      return 2;
    }
  // A plug-in file that is not there fails every check alike: said once.
  if (struct stat st{}; ::stat(options.plugin.c_str(), &st) != 0) {
    err << "error: cannot open plug-in \"" << options.plugin << "\": " << std::strerror(errno) << "\n";
    return 1;
  }
  auto ctx = std::make_shared<Context>();
  ctx->o = options;
  const Context& c = *ctx;
  std::vector<Check> checks;
  checks.push_back({"load", "load", [&c] { return CheckLoad(c); }});
  checks.push_back({"open-close", "open-close", [&c] { return CheckOpenClose(c); }});
  checks.push_back({"instances", "instances", [&c] { return CheckInstances(c); }});
  for (double rate : options.rates)
    for (int block : options.blocks)
      checks.push_back({"render", Format("render %.0f Hz x %d", rate, block),
                        [&c, rate, block] { return CheckRender(c, rate, block); }});
  checks.push_back({"parameters", "parameters", [&c] { return CheckParameters(c); }});
  checks.push_back(
      {"parameters-threaded", "parameters-threaded", [&c] { return CheckParametersWhileRendering(c); }});
  checks.push_back({"state", "state", [&c] { return CheckState(c); }});
  checks.push_back({"realtime", "realtime", [&c] { return CheckRealtime(c); }});
  checks.push_back({"other-thread", "other-thread", [&c] { return CheckOtherThread(c); }});
  checks.push_back({"host-order", "host-order", [&c] { return CheckHostOrder(c); }});
  checks.push_back({"low-rates", "low-rates", [&c] { return CheckLowRates(c); }});
  checks.push_back({"reentrant", "reentrant", [&c] { return CheckReentrant(c); }});
  checks.push_back({"threaded-state", "threaded-state", [&c] { return CheckThreadedState(c); }});
  checks.push_back({"long-events", "long-events", [&c] { return CheckLongEventLists(c); }});
  checks.push_back({"dropouts", "dropouts", [&c] { return CheckDropouts(c); }});
  checks.push_back({"sysex-storm", "sysex-storm", [&c] { return CheckSysExStorm(c); }});
  checks.push_back({"hostile-files", "hostile-files", [&c] { return CheckHostileFiles(c); }});
  checks.push_back({"failed-save", "failed-save", [&c] { return CheckFailedSave(c); }});
  checks.push_back({"bounded-output", "bounded-output", [&c] { return CheckBoundedOutput(c); }});
  checks.push_back({"editor", "editor", [&c] { return CheckEditor(c); }});

  // A plug-in that saves its state into the user's data folder does so into a folder of ours.
  char tmpl[] = "/tmp/grumlet-validate-XXXXXX";
  const char* data = ::mkdtemp(tmpl);
  if (data != nullptr) ::setenv("XDG_DATA_HOME", data, 1);

  out << "validating " << options.plugin << "\n" << std::flush;
  int passed = 0, failed = 0, skipped = 0;
  bool loaded = true;
  for (const Check& check : checks) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), check.group) == options.only.end())
      continue;
    CheckResult r;
    if (!loaded)
      r = Fail("not run: the plug-in does not load");
    else
      r = options.isolate ? RunIsolated(check, options.timeout) : RunGuarded(check);
    if (check.group == "load" && r.verdict == Verdict::Fail) loaded = false;
    const char* tag = r.verdict == Verdict::Pass ? "PASS" : r.verdict == Verdict::Fail ? "FAIL" : "SKIP";
    (r.verdict == Verdict::Pass ? passed : r.verdict == Verdict::Fail ? failed : skipped)++;
    out << tag << "  " << check.name << ": " << r.detail << "\n" << std::flush;
  }
  if (data != nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    if (ec) err << "warning: could not remove " << data << ": " << ec.message() << "\n";
  }
  out << "validate: " << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace grumlet::host
