// Audio that never stops for another thread: a held chord while more threads than cores write
// parameters back (dropouts) or another thread sends SysEx storms (sysex-storm).
#include <array>
#include <atomic>
#include <bit>
#include <thread>

#include "host/ValidateKit.h"

namespace grumlet::host::validate {

// ---- audio that never stops for another thread ------------------------------------------------

namespace {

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

// A held chord played on one thread as a host's audio thread plays, while other threads work:
// everything these threads read, owned by them (see Within). Before() runs on the audio thread
// before the chord; Other(k) on each of `threads` other threads until `stop`.
struct ChordRun {
  ChordRun() = default;
  ChordRun(const ChordRun&) = delete;
  ChordRun& operator=(const ChordRun&) = delete;
  virtual ~ChordRun() = default;
  virtual void Before() {}
  virtual void Other(unsigned k) = 0;

  double seconds = 3.0;
  unsigned threads = 1;
  std::atomic<bool> stop{false};
  bool countable = false;  // whether the plug-in asks for time information in every block
  BlockTally t;
  Session s;
};

// Plays a ChordRun until the check's deadline: whether the plug-in asks for time information in
// every block (`countable`), then Before(), then the chord held `seconds` in paced blocks sorted
// into `t`; 0.1 s after the chord starts, the other threads run until the chord ends. The session
// is stopped at the end. False when something hung: the other threads are told to stop, and the
// run stays with the threads still inside it (a call into the session may never return).
bool PlayHeldChordWhile(const Context& c, std::shared_ptr<ChordRun> run) {
  const bool done = Within(c, run, [](ChordRun& r) {
    Session& s = r.s;
    r.countable = AsksTimeEveryBlock(s);
    r.Before();
    const std::vector<Midi> song =
        HeldChord(s.Rate(), s.Position(), s.Position() + static_cast<int64_t>((r.seconds + 1) * PacedRate));
    size_t next = 0;
    // The chord sounds before the other threads start.
    const int64_t start = s.Position() + static_cast<int64_t>(0.1 * PacedRate);
    while (s.Position() < start) TallyBlock(s, song, next, r.t);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < r.threads; ++k) pool.emplace_back([&r, k] { r.Other(k); });
    PacedPlay(s, r.seconds, song, next, r.t);
    r.stop = true;
    for (std::thread& m : pool) m.join();
  });
  if (!done) {
    run->stop = true;
    return false;
  }
  run->s.Stop();
  return true;
}

// The chord played while more threads than cores write back each parameter's own value; the
// parameters that end the notes when written are found first and left out.
struct DropoutRun final : ChordRun {
  std::vector<int> moved;
  std::string restarting;
  int left = 0;
  std::atomic<long> sets{0};
  BlockTally alone;

  void Before() override {
    // The pre-pass: the chord struck again, two blocks, the parameter's own value written, three
    // blocks; one of those all zeros after sounding blocks means the write ended the notes.
    AEffect* fx = s.Fx();
    for (int i = 0; i < fx->numParams; ++i) {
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
  }

  void Other(unsigned k) override {
    if (moved.empty()) return;
    AEffect* fx = s.Fx();
    for (size_t j = k * 7919u; !stop.load(); ++j) {
      const int i = moved[j % moved.size()];
      fx->setParameter(fx, i, fx->getParameter(fx, i));
      sets.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
};

}  // namespace

// A chord held in blocks of 128 frames paced at 44.1 kHz while more threads than there are cores
// move every parameter, each writing back the value it reads: the sound must not change, so no
// block may be refused nor fall to all zeros. Parameters that restart the voices when written
// even with their own value (a voice count that sets every voice up again) are found first, one
// by one on this thread, and left out. The same chord played alone first tells whether the
// plug-in's sound falls to all zeros by itself; all-zero blocks are judged only when it does not.
CheckResult CheckDropouts(const Context& c) {
  const auto run = std::make_shared<DropoutRun>();
  Session& s = run->s;
  std::string error;
  if (!s.Start(c.o.plugin, PacedRate, PacedBlock, error)) return Fail(error);
  const int n = s.Fx()->numParams;
  run->threads = std::max(2u, std::thread::hardware_concurrency()) + 2;
  // Every block on one thread, as a host's audio thread plays them.
  if (!PlayHeldChordWhile(c, run))
    return Fail(Format("hung: a held chord played while %u threads moved parameters", run->threads));
  const DropoutRun& r = *run;
  std::string d = Format(
      "a chord held %.1f s while %u threads wrote back each parameter's own value %ld times (%zu of %d "
      "parameters; %d left out that end the notes when written%s%s): ",
      r.seconds, r.threads, r.sets.load(), r.moved.size(), n, r.left, r.left > 0 ? ": " : "",
      r.restarting.c_str());
  const bool ok = DescribeTally(r.t, r.countable, r.alone.sounded ? r.alone.zero : -1, d);
  return ok ? Pass(d) : Fail(d);
}

namespace {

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

// The chord played while another thread sends SysEx storms. Everything a list uses is made
// before the storm.
struct StormRun final : ChordRun {
  static constexpr int Longest = 256;
  std::atomic<long> lists{0}, messages{0};

  void Other(unsigned) override {
    AEffect* fx = s.Fx();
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
  }
};

}  // namespace

// SysEx storms from another thread, as a controller's editor sends them: event lists of 16 and of
// 256 parameter messages every few milliseconds (a voice count that sets every voice up again,
// and a delay's wet level) while the audio thread plays a held chord in blocks of 128 frames paced
// at 44.1 kHz. No block may be refused, the output stays finite, nothing hangs. Plug-ins that do
// not know the messages ignore them. The voice count ends the notes, by design, so all-zero
// blocks are not judged here; the longest render call is told, not judged.
CheckResult CheckSysExStorm(const Context& c) {
  const auto run = std::make_shared<StormRun>();
  std::string error;
  if (!run->s.Start(c.o.plugin, PacedRate, PacedBlock, error)) return Fail(error);
  if (!PlayHeldChordWhile(c, run))
    return Fail("hung: a held chord played while another thread sent SysEx storms");
  // What the storm could cost is a stall of the audio thread; that shows only in the longest
  // render call, a figure on a shared machine, so it is printed and not judged.
  std::string d = Format(
      "a chord held %.1f s while another thread sent %ld event lists of 16 and %d SysEx messages (%ld in "
      "all: voice count and delay wet level by name); judged: no refused block, finite output, no hang "
      "(a stall shows in the longest render call only): ",
      run->seconds, run->lists.load(), StormRun::Longest, run->messages.load());
  const bool ok = DescribeTally(run->t, run->countable, -1, d);
  return ok ? Pass(d) : Fail(d);
}

}  // namespace grumlet::host::validate
