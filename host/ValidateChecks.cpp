// The plain checks: loading, opening and closing, instances, rendering at every rate and block
// size, bounded output, parameters (also while another thread renders), state, real time on
// the audio thread, calls from other threads, the host's call orders, and the editor.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <random>
#include <thread>

#include "host/EditorHost.h"
#include "host/ValidateKit.h"

namespace grumlet::host::validate {

namespace {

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

}  // namespace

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

}  // namespace grumlet::host::validate
