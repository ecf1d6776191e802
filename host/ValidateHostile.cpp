// The checks of hostile hosts and files: rates down to 1 Hz, calls made from inside the
// plug-in's callbacks, states from two threads, long event lists, FIFOs and huge files beside
// the plug-in, and a project save with no writable folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>

#include "host/ValidateKit.h"

namespace grumlet::host::validate {

// ---- hostile hosts -----------------------------------------------------------------------------

namespace {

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

}  // namespace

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

namespace {

// One run of CheckReentrant: everything the thread that plays it reads, the plug-in's callbacks
// included, owned by that thread (see Within). The session is the last member, so its instance
// is closed while what its callbacks read is still there.
struct Reentry {
  Reentry(int request, std::vector<uint8_t> state) : kind(request), saved(std::move(state)) {
    ev.type = EventType::Midi;
    ev.byteSize = sizeof ev;
    ev.midiData[0] = 0x90;
    ev.midiData[1] = 72;
    ev.midiData[2] = 90;
    list.events[0] = reinterpret_cast<VstEvent*>(&ev);
    scratchOut[0] = scratch.data();
    scratchOut[1] = scratch.data() + 128;
  }
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;

  const int kind;                    // the request made from inside the callbacks (reentryCalls)
  const std::vector<uint8_t> saved;  // the state a fresh instance gives, restored by "setChunk"
  VstMidiEvent ev{};
  struct {
    int32_t n = 1;
    intptr_t reserved = 0;
    VstEvent* events[2] = {};
  } list;
  std::vector<float> scratch = std::vector<float>(2 * 128);
  float* scratchOut[64] = {};
  const std::vector<Midi> song = NoteSong(44100, 0.2);
  std::atomic<int> callbacks{0};
  OutputStats st;
  Session s;
};

struct ReentryCall {
  const char* name;
  void (*call)(Reentry& r, AEffect* fx);
};

const ReentryCall reentryCalls[] = {
    {"processEvents",
     [](Reentry& r, AEffect* fx) { fx->dispatcher(fx, PluginOpcode::ProcessEvents, 0, 0, &r.list, 0.0f); }},
    {"processReplacing",
     [](Reentry& r, AEffect* fx) {
       if (fx->processReplacing && fx->numOutputs <= 2 && fx->numInputs == 0)
         fx->processReplacing(fx, r.scratchOut, r.scratchOut, 64);
     }},
    {"setParameter",
     [](Reentry&, AEffect* fx) {
       if (fx->numParams > 0) fx->setParameter(fx, 0, 0.5f);
     }},
    {"getParameter",
     [](Reentry&, AEffect* fx) {
       if (fx->numParams > 0) (void)fx->getParameter(fx, 0);
     }},
    {"parameter text",
     [](Reentry&, AEffect* fx) {
       char buf[512] = {};
       if (fx->numParams > 0) fx->dispatcher(fx, PluginOpcode::GetParamDisplay, 0, 0, buf, 0.0f);
     }},
    {"getChunk",
     [](Reentry&, AEffect* fx) {
       void* data = nullptr;
       fx->dispatcher(fx, PluginOpcode::GetChunk, 0, 0, &data, 0.0f);
     }},
    {"setChunk",
     [](Reentry& r, AEffect* fx) {
       if (r.saved.empty()) return;
       std::vector<uint8_t> copy = r.saved;
       fx->dispatcher(fx, PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data(), 0.0f);
     }},
    {"setSampleRate",
     [](Reentry&, AEffect* fx) { fx->dispatcher(fx, PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f); }},
    {"setBlockSize",
     [](Reentry&, AEffect* fx) { fx->dispatcher(fx, PluginOpcode::SetBlockSize, 0, 128, nullptr, 0.0f); }},
};

}  // namespace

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
  std::string d;
  int64_t bad = 0;
  for (int kind = 0; kind < static_cast<int>(std::size(reentryCalls)); ++kind) {
    const auto run = std::make_shared<Reentry>(kind, saved);
    Session& s = run->s;
    std::string error;
    if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
    // The callbacks come from calls into the session, which the run owns.
    s.Plugin().State().reenter = [r = run.get()](AEffect* fx, int32_t opcode) {
      if (opcode == HostOpcode::Version) return;
      ++r->callbacks;
      reentryCalls[r->kind].call(*r, fx);
    };
    const bool done = Within(c, run, [](Reentry& r) {
      Session& s = r.s;
      size_t next = 0;
      RenderFor(s, 44100 / 4, r.song, next, r.st);
      if (s.Fx()->numParams > 0) s.Fx()->setParameter(s.Fx(), 0, 0.25f);
      void* data = nullptr;
      s.Plugin().Dispatch(PluginOpcode::GetChunk, 0, 0, &data);
      s.Suspend();
      s.Resume();
      RenderFor(s, 44100 / 8, r.song, next, r.st);
      s.Plugin().State().reenter = nullptr;  // the instance is closed without calls from inside
    });
    const char* name = reentryCalls[kind].name;
    if (!done)
      return Fail(Format("hung: %s from inside a callback of the plug-in (%d callbacks before)", name,
                         run->callbacks.load()));
    s.Stop();
    bad += run->st.nonFinite;
    d += Format("%s%s (%d callbacks)", d.empty() ? "" : ", ", name, run->callbacks.load());
  }
  d = "requests made from inside the plug-in's callbacks returned: " + d;
  if (bad > 0) return Fail(d + Format("; %lld samples not finite", static_cast<long long>(bad)));
  return Pass(d + "; output finite");
}

namespace {

// What CheckThreadedState's threads read, owned by them (see Within).
struct ThreadedStateRun {
  uint32_t seed = 1;
  unsigned setters = 2;
  std::vector<uint8_t> saved;
  std::atomic<bool> stop{false};
  std::atomic<long> taken{0}, torn{0}, sets{0};
  OutputStats st;  // the audio thread's
  Session s;
};

}  // namespace

// Chunk and parameter requests from two threads at once while a third renders: the chunks the
// two take are whole (each equal to the saved state, which a third thread restores again and
// again), and the parameters set from two threads leave finite output.
CheckResult CheckThreadedState(const Context& c) {
  const auto run = std::make_shared<ThreadedStateRun>();
  Session& s = run->s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 128, error)) return Fail(error);
  run->seed = c.o.seed;
  run->saved = GetChunk(s.Plugin());
  // These two are joined only when nothing hung; each holds the run, as a call given up on does.
  std::thread audio([run] {
    Session& s = run->s;
    const std::vector<Midi> song = NoteSong(44100, 0.3);
    size_t next = 0;
    while (!run->stop.load()) {
      if (s.Position() > static_cast<int64_t>(0.6 * 44100))
        next = 0, s.Block(128, {}, next, true);
      else
        s.Block(128, song, next, true);
      run->st.Add(s, 128);
    }
  });
  std::thread restorer([run] {
    while (!run->stop.load() && !run->saved.empty()) {
      std::vector<uint8_t> copy = run->saved;
      run->s.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // the readers get their turns
    }
  });
  const auto leave = [&] {
    run->stop = true;
    audio.detach();
    restorer.detach();
  };
  const bool done = Within(c, run, [](ThreadedStateRun& r) {
    auto reader = [&r](uint32_t seed) {
      std::mt19937 rng(seed);
      std::uniform_real_distribution<float> uni(0.0f, 1.0f);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
      while (std::chrono::steady_clock::now() < end) {
        if (!r.saved.empty()) {
          void* data = nullptr;
          const intptr_t size = r.s.Plugin().Dispatch(PluginOpcode::GetChunk, 0, 0, &data);
          if (size > 0 && data != nullptr) {
            // Copied in pieces, as a host that writes its project as it goes.
            std::vector<uint8_t> copy(static_cast<size_t>(size));
            for (size_t i = 0; i < copy.size(); ++i) {
              copy[i] = static_cast<volatile uint8_t*>(data)[i];
              if (i % 16 == 0) std::this_thread::yield();
            }
            ++r.taken;
            if (copy != r.saved) ++r.torn;
          }
        }
      }
      (void)uni;
    };
    std::thread r1(reader, r.seed), r2(reader, r.seed + 1);
    r1.join();
    r2.join();
  });
  if (!done) {
    leave();
    return Fail("hung: chunk requests from two threads");
  }
  // Then parameters from more threads than there are cores, each going through every parameter
  // again and again, while the state is still being restored and another thread changes the
  // sample rate: a parameter's handler must never touch what a restore or a rate change rebuilds.
  run->setters = std::max(2u, std::thread::hardware_concurrency()) + 2;
  const bool done2 = Within(c, run, [](ThreadedStateRun& r) {
    AEffect* fx = r.s.Fx();
    std::atomic<bool> settersDone{false};
    std::thread rates([&] {
      const float each[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f};
      for (int k = 0; !settersDone.load(); ++k) {
        r.s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, each[k % 4]);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      r.s.Plugin().Dispatch(PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f);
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
        ++r.sets;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < r.setters; ++t) pool.emplace_back(setter, r.seed + 2 + t, t * 7919u);
    for (std::thread& t : pool) t.join();
    settersDone = true;
    rates.join();
  });
  if (!done2) {
    leave();
    return Fail("hung: parameter calls from many threads");
  }
  run->stop = true;
  restorer.join();
  audio.join();
  s.Stop();
  std::string d = Format(
      "%ld chunks taken from two threads while a third restored the state, %ld torn; "
      "%ld parameter values set from %u threads while others restored the state, changed the rate "
      "and rendered",
      run->taken.load(), run->torn.load(), run->sets.load(), run->setters);
  if (run->saved.empty()) d += " (the plug-in gives no chunk)";
  if (run->torn.load() > 0) return Fail(d);
  if (run->st.nonFinite > 0)
    return Fail(d + Format(", %lld samples not finite", static_cast<long long>(run->st.nonFinite)));
  return Pass(d + ", output finite");
}

namespace {

// What CheckLongEventLists's threads read, owned by them (see Within).
struct LongListsRun {
  static constexpr int Count = 20000;
  LongListsRun() : events(Count), storage(sizeof(VstEvents) + Count * sizeof(VstEvent*)) {
    list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = Count;
    for (int i = 0; i < Count; ++i) {
      VstMidiEvent& e = events[static_cast<size_t>(i)];
      e = VstMidiEvent{};
      e.type = EventType::Midi;
      e.byteSize = sizeof e;
      e.deltaFrames = 0;
      const uint8_t note = static_cast<uint8_t>(60 + (i & 1) * 7);
      if (i < 2)
        e.midiData[0] = 0x90, e.midiData[1] = note, e.midiData[2] = 100;
      else if (i >= Count - 2)
        e.midiData[0] = 0x80, e.midiData[1] = note;
      else
        e.midiData[0] = 0xB0, e.midiData[1] = 1, e.midiData[2] = static_cast<uint8_t>(i & 0x7F);
      list->events[i] = reinterpret_cast<VstEvent*>(&e);
    }
  }
  LongListsRun(const LongListsRun&) = delete;
  LongListsRun& operator=(const LongListsRun&) = delete;

  double tailLimit = 10;
  std::vector<uint8_t> saved;
  std::vector<VstMidiEvent> events;
  std::vector<char> storage;
  VstEvents* list = nullptr;
  bool restores = false;  // this round, another thread restores the state again and again
  std::atomic<bool> stop{false};
  bool silent = false;
  OutputStats st;
  Session s;
};

}  // namespace

// Event lists far longer than any block's (20,000 events: controllers between a note's start and
// end), alone and while another thread restores the state again and again (a plug-in may hold
// events back during such a rebuild): the notes must end.
CheckResult CheckLongEventLists(const Context& c) {
  const auto run = std::make_shared<LongListsRun>();
  Session& s = run->s;
  std::string error;
  if (!s.Start(c.o.plugin, 44100, 256, error)) return Fail(error);
  run->tailLimit = c.o.tailLimit;
  run->saved = GetChunk(s.Plugin());
  const int count = LongListsRun::Count;
  std::string d;
  for (int round = 0; round < 2; ++round) {
    run->restores = round == 1;
    run->stop = false;
    const bool done = Within(c, run, [](LongListsRun& r) {
      std::thread restorer;
      if (r.restores && !r.saved.empty())
        restorer = std::thread([&r] {
          while (!r.stop.load()) {
            std::vector<uint8_t> copy = r.saved;
            r.s.Plugin().Dispatch(PluginOpcode::SetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
          }
        });
      for (int k = 0; k < 20; ++k) {
        {
          AudioCallScope audio;
          r.s.Fx()->dispatcher(r.s.Fx(), PluginOpcode::ProcessEvents, 0, 0, r.list, 0.0f);
        }
        std::vector<Midi> none;
        size_t next = 0;
        r.s.Block(256, none, next, false);
        r.st.Add(r.s, 256);
      }
      r.stop = true;
      if (restorer.joinable()) restorer.join();
      r.silent = FallsSilent(r.s, r.tailLimit, r.st);
    });
    if (!done) {
      run->stop = true;  // the restores end; the thread that hung joins them if it ever returns
      return Fail(
          Format("hung: event lists of %d events%s", count, round == 1 ? " during state restores" : ""));
    }
    d += Format("%s20 lists of %d events%s: %s", round == 0 ? "" : "; ", count,
                round == 1 ? " during state restores" : "",
                run->silent ? "the notes ended" : "a note still sounds");
    if (!run->silent) {
      s.Stop();
      return Fail(d);
    }
  }
  s.Stop();
  if (run->st.nonFinite > 0)
    return Fail(d + Format(", %lld samples not finite", static_cast<long long>(run->st.nonFinite)));
  return Pass(d + ", output finite");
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
    // What the thread that makes the instance reads and writes is its own (see Within).
    struct Making {
      std::string link;
      std::string error;
      bool made = false;
      Session s;
    };
    const auto making = std::make_shared<Making>();
    making->link = link;
    Session& s = making->s;
    const auto t0 = std::chrono::steady_clock::now();
    if (!Within(c, making, [](Making& m) { m.made = m.s.Start(m.link, 44100, 256, m.error); }))
      return Fail(Format("hung: made with %s named %s.ini, .cfg, .conf, .xml, .json, .qb beside it", what,
                         stem.c_str()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!making->made) return Fail(Format("with %s beside it: ", what) + making->error);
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

}  // namespace grumlet::host::validate
