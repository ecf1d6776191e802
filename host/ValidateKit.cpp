#include "host/ValidateKit.h"

#include <atomic>
#include <future>
#include <thread>

namespace grumlet::host::validate {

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

// The end of a parameter message of the "QB" format: the value word seven bits at a time (least
// significant first), then F7. Written at `m`; returns the length (6).
int EndParamSysEx(uint32_t value, uint8_t* m) {
  for (int k = 0; k < 5; ++k) m[k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7F);
  m[5] = 0xF7;
  return 6;
}

// Renders `frames` frames in blocks from the current position with `song`, adding to `st`.
void RenderFor(Session& s, int64_t frames, const std::vector<Midi>& song, size_t& next, OutputStats& st) {
  const int64_t end = s.Position() + frames;
  while (s.Position() < end) {
    s.Block(s.BlockSize(), song, next, true);
    st.Add(s, s.BlockSize());
  }
}

std::chrono::steady_clock::time_point CheckDeadline(double timeout) {
  const double margin = std::max(0.1 * timeout, std::min(0.5 * timeout, 1.0));
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(timeout - margin));
}

namespace {
std::atomic<bool> callsLeftRunning{false};
}  // namespace

bool RunUntil(std::chrono::steady_clock::time_point deadline, std::function<void()> run) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  // The thread owns `run` (and what it holds) and lets go of it before it says it is done, so a
  // caller that has waited it out holds the only share of the state again.
  std::thread t([run = std::move(run), finished = std::move(finished)]() mutable {
    run();
    run = nullptr;
    finished.set_value();
  });
  if (done.wait_until(deadline) != std::future_status::ready) {
    callsLeftRunning = true;
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// Reads one of the parameter texts into a buffer far larger than hosts give, filled with a marker
// first, and says whether the plug-in ended it with a 0 inside. `written` (when given) grows to
// the number of bytes the request wrote, counted to the last byte it changed.
bool ReadText(PluginInstance& p, int32_t opcode, int32_t index, std::string& text, size_t* written) {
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

}  // namespace grumlet::host::validate

namespace grumlet::host {

bool ValidateLeftCallsRunning() { return validate::callsLeftRunning.load(); }

}  // namespace grumlet::host
