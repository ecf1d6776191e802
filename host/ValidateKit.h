// The validator's kit: a check's result, one plug-in instance driven as a host drives it, what a
// stretch of output held, and the songs and helpers that more than one family of checks uses.
// The checks are in ValidateChecks.cpp (load, render, parameters, state, real time, the
// editor), ValidateHostile.cpp (hostile hosts and files) and ValidateDropouts.cpp (audio that
// never stops for another thread); Validate.cpp runs them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/AudioThreadProbe.h"
#include "host/PluginLoader.h"
#include "host/Validate.h"

namespace grumlet::host::validate {

using namespace grumlet::vst;

// ---- results -----------------------------------------------------------------------------------

enum class Verdict { Pass, Fail, Skip };

struct CheckResult {
  Verdict verdict = Verdict::Fail;
  std::string detail;
};

inline CheckResult Pass(std::string d) { return {Verdict::Pass, std::move(d)}; }
inline CheckResult Fail(std::string d) { return {Verdict::Fail, std::move(d)}; }
inline CheckResult Skip(std::string d) { return {Verdict::Skip, std::move(d)}; }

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
std::vector<Midi> NoteSong(double rate, double hold);

// Plays NoteSong and then renders until the output has stayed silent for QuietSpan, or until
// `tailLimit` seconds after the release. Returns the stats of the whole render; `release` is the
// frame of the note-offs.
OutputStats PlayNotes(Session& s, double hold, double tailLimit, int64_t& release, float& peakHeld);

std::string Db(float peak);

std::vector<uint8_t> GetChunk(PluginInstance& p);

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The end of a parameter message of the "QB" format: the value word seven bits at a time (least
// significant first), then F7. Written at `m`; returns the length (6).
int EndParamSysEx(uint32_t value, uint8_t* m);

// Renders `frames` frames in blocks from the current position with `song`, adding to `st`.
void RenderFor(Session& s, int64_t frames, const std::vector<Midi>& song, size_t& next, OutputStats& st);

// Reads one of the parameter texts into a buffer far larger than hosts give, filled with a marker
// first, and says whether the plug-in ended it with a 0 inside. `written` (when given) grows to
// the number of bytes the request wrote, counted to the last byte it changed.
bool ReadText(PluginInstance& p, int32_t opcode, int32_t index, std::string& text, size_t* written = nullptr);

struct Context {
  ValidateOptions o;
  // When the running check must have its verdict: set by the battery as each check starts (see
  // CheckDeadline). Every call a check waits for on a thread of its own is given until then.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The deadline of a check that starts now and may take `timeout` seconds (--timeout): a margin
// before the battery stops it (a tenth of the time; a second at least, half of it at most), so
// that a check that gives up on a call says which call hung rather than being stopped unheard.
std::chrono::steady_clock::time_point CheckDeadline(double timeout);

// Runs `run` on a thread of its own until `deadline`: false when it has not returned by then. The
// thread is then left behind and `run` with it (see Within).
bool RunUntil(std::chrono::steady_clock::time_point deadline, std::function<void()> run);

// Runs `f(*state)` on a thread of its own until the check's deadline: false when it has not
// returned by then. The thread is then left behind, perhaps still inside the plug-in, and may go
// on long after the check has returned (or, with --no-fork, while the next checks run), so it owns
// what it reads: `f` captures nothing, and the thread holds `state` until `f` returns. A plug-in
// instance in the state is therefore closed only once no call is left inside it. Threads that `f`
// starts may read the state through `f`'s reference if `f` joins them before it returns; threads
// the check starts elsewhere hold a share of the state themselves.
template <typename T>
bool Within(const Context& c, std::shared_ptr<T> state, std::type_identity_t<void (*)(T&)> f) {
  return RunUntil(c.deadline, [state = std::move(state), f] { f(*state); });
}

// The checks, by family.
CheckResult CheckLoad(const Context& c);
CheckResult CheckOpenClose(const Context& c);
CheckResult CheckInstances(const Context& c);
CheckResult CheckRender(const Context& c, double rate, int block);
CheckResult CheckBoundedOutput(const Context& c);
CheckResult CheckParameters(const Context& c);
CheckResult CheckParametersWhileRendering(const Context& c);
CheckResult CheckState(const Context& c);
CheckResult CheckRealtime(const Context& c);
CheckResult CheckOtherThread(const Context& c);
CheckResult CheckHostOrder(const Context& c);
CheckResult CheckEditor(const Context& c);

CheckResult CheckLowRates(const Context& c);
CheckResult CheckReentrant(const Context& c);
CheckResult CheckThreadedState(const Context& c);
CheckResult CheckLongEventLists(const Context& c);
CheckResult CheckHostileFiles(const Context& c);
CheckResult CheckFailedSave(const Context& c);

CheckResult CheckDropouts(const Context& c);
CheckResult CheckSysExStorm(const Context& c);

}  // namespace grumlet::host::validate
