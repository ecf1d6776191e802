// A tiny host for the tests: loads a private copy of Grumlet.so (so each test has its own folder
// for "Grumlet.ini" and "Grumlet.qb", and its own process-wide state), answers the host callback,
// and drives the descriptor as hosts do.
#pragma once

#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst/Vst2Abi.h"

namespace testhost {

namespace vst = grumlet::vst;

// What the host callback answers and what it saw.
struct HostState {
  std::mutex lock;
  intptr_t version = 2400;
  bool giveTime = true;
  vst::VstTimeInfo time{};
  std::vector<std::pair<int32_t, float>> automated;
  int wantMidi = 0;
  // Time-information requests: a rendered block makes one, a refused (muted) block none.
  std::atomic<uint64_t> timeCalls{0};
};
inline HostState& Host() {
  static HostState h;
  return h;
}

inline intptr_t HostCallback(vst::AEffect*, int32_t opcode, int32_t index, intptr_t value, void*, float opt) {
  HostState& h = Host();
  switch (opcode) {
    case vst::HostOpcode::Version:
      return h.version;
    case vst::HostOpcode::Automate: {
      std::lock_guard<std::mutex> g(h.lock);
      h.automated.emplace_back(index, opt);
      return 0;
    }
    case vst::HostOpcode::WantMidi:
      h.wantMidi += value != 0;
      return 1;
    case vst::HostOpcode::GetTime:
      h.timeCalls.fetch_add(1);
      return h.giveTime ? reinterpret_cast<intptr_t>(&h.time) : 0;
    default:
      return 0;
  }
}

// Every copy of the plug-in a test program loads seeds its random generator alike (start phases,
// noise), so that two renders differ only by what a test changed between them. Set once, before
// any test runs, for the whole program: a test that set and cleared it would leave the tests
// after it in the same process with time-seeded copies.
inline const bool FixedRandomSeed = ::setenv("GRUMLET_RANDOM_SEED", "20261214", 1) == 0;

inline std::string MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "grumlet-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  EXPECT_NE(p, nullptr);
  return tmpl + "/";
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An event list as hosts hand it over, pointing at the events (which must outlive it).
template <class Event>
std::vector<char> EventListOf(std::vector<Event>& events) {
  std::vector<char> list(sizeof(vst::VstEvents) + events.size() * sizeof(void*));
  auto* l = reinterpret_cast<vst::VstEvents*>(list.data());
  l->numEvents = int32_t(events.size());
  for (size_t i = 0; i < events.size(); ++i) l->events[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);
  return list;
}

// Hands the events to the plug-in as one list (ProcessEvents); answers what the plug-in answers.
template <class Event>
intptr_t SendEvents(vst::AEffect* e, std::vector<Event>& events) {
  std::vector<char> list = EventListOf(events);
  return e->dispatcher(e, vst::PluginOpcode::ProcessEvents, 0, 0, list.data(), 0.0f);
}

// A MIDI event of the message's bytes (the first four) at a sample offset.
inline vst::VstMidiEvent MidiEvent(const std::vector<uint8_t>& message, int32_t frame = 0) {
  vst::VstMidiEvent ev{};
  ev.type = vst::EventType::Midi;
  ev.byteSize = sizeof(vst::VstMidiEvent);
  ev.deltaFrames = frame;
  for (size_t k = 0; k < message.size() && k < 4; ++k) ev.midiData[k] = message[k];
  return ev;
}

// One MIDI message (status, data 1, data 2) as a list of its own.
inline intptr_t SendMidi(vst::AEffect* e, uint8_t status, uint8_t d1, uint8_t d2) {
  std::vector<vst::VstMidiEvent> ev{MidiEvent({status, d1, d2})};
  return SendEvents(e, ev);
}

// A private copy of the plug-in in its own folder.
class PluginLibrary {
 public:
  PluginLibrary() : m_dir(MakeTempDir()) {}
  ~PluginLibrary() {
    if (m_handle) dlclose(m_handle);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& Dir() const { return m_dir; }
  // Loads the copy; files meant to lie beside it are written before.
  vst::PluginEntryProc Load() {
    const std::string so = (std::filesystem::path(m_dir) / "Grumlet.so").string();
    std::filesystem::copy_file(std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so", so,
                               std::filesystem::copy_options::overwrite_existing);
    m_handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m_handle, nullptr) << dlerror();
    if (!m_handle) return nullptr;
    return reinterpret_cast<vst::PluginEntryProc>(dlsym(m_handle, "VSTPluginMain"));
  }
  void* Handle() const { return m_handle; }

 private:
  std::string m_dir;
  void* m_handle = nullptr;
};

// One instance made through the entry point.
class Instance {
 public:
  explicit Instance(vst::PluginEntryProc entry) : e(entry ? entry(&HostCallback) : nullptr) {}
  ~Instance() { Close(); }
  void Close() {
    if (e) e->dispatcher(e, vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
    e = nullptr;
  }
  intptr_t Dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  }
  std::string Text(int32_t op, int32_t index = 0) {
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    buf[255] = 0;
    Dispatch(op, index, 0, buf);
    return buf;
  }
  void Start(float rate = 44100.0f, int32_t block = 512) {
    Dispatch(vst::PluginOpcode::SetSampleRate, 0, 0, nullptr, rate);
    Dispatch(vst::PluginOpcode::SetBlockSize, 0, block);
    Dispatch(vst::PluginOpcode::MainsChanged, 0, 1);
  }
  // Sends MIDI messages (status, data 1, data 2 each) as one event list.
  intptr_t Midi(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<vst::VstMidiEvent> ev;
    for (const auto& m : messages) ev.push_back(MidiEvent(m));
    return SendEvents(e, ev);
  }
  void Render(std::vector<float>& left, std::vector<float>& right, int32_t frames, bool replacing = true) {
    left.assign(size_t(std::max(frames, 1)), 0.0f);
    right.assign(size_t(std::max(frames, 1)), 0.0f);
    float* out[2] = {left.data(), right.data()};
    (replacing ? e->processReplacing : e->process)(e, nullptr, out, frames);
  }
  std::vector<uint8_t> Chunk() {
    void* data = nullptr;
    const intptr_t n = Dispatch(vst::PluginOpcode::GetChunk, 0, 0, &data);
    if (n <= 0 || !data) return {};
    const auto* b = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(b, b + n);
  }
  intptr_t SetChunk(std::vector<uint8_t> data) {
    return Dispatch(vst::PluginOpcode::SetChunk, 0, intptr_t(data.size()), data.data());
  }

  vst::AEffect* e;
};

// A 264-byte chunk for channel, last voice and path.
inline std::vector<uint8_t> MakeChunk(uint8_t channel, int32_t maxVoice, const std::string& path) {
  std::vector<uint8_t> c(264, 0);
  c[0] = channel;
  std::memcpy(c.data() + 4, &maxVoice, 4);
  c[8] = uint8_t(path.size());
  std::memcpy(c.data() + 9, path.data(), std::min<size_t>(path.size(), 255));
  return c;
}

// The chunk's copy of the patch: "QBPT", the length (little-endian) and the text.
inline std::vector<uint8_t> WithPatchCopy(std::vector<uint8_t> chunk, const std::string& text) {
  const uint32_t n = uint32_t(text.size());
  const uint8_t header[8] = {
      'Q', 'B', 'P', 'T', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  chunk.insert(chunk.end(), header, header + 8);
  chunk.insert(chunk.end(), text.begin(), text.end());
  return chunk;
}

// The patch text a chunk carries after its 264 fixed bytes; empty when it carries none.
inline std::string PatchCopyOf(const std::vector<uint8_t>& chunk) {
  if (chunk.size() < 272 || std::memcmp(chunk.data() + 264, "QBPT", 4) != 0) return {};
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(chunk[268 + size_t(i)]) << (8 * i);
  if (n != chunk.size() - 272) return {};
  return std::string(reinterpret_cast<const char*>(chunk.data() + 272), n);
}

// The value of `key` in a patch text's section `section`, as text; empty when absent.
inline std::string PatchTextValue(const std::string& text, const std::string& section,
                                  const std::string& key) {
  const size_t at = text.find("[" + section + "]\n");
  if (at == std::string::npos) return {};
  const size_t end = text.find("\n[", at + 1);
  const size_t k = text.find("\n" + key + "=", at);
  if (k == std::string::npos || k > end) return {};
  const size_t v = k + key.size() + 2;
  return text.substr(v, text.find('\n', v) - v);
}

// A well-behaved host: VST 2.4, time info with a valid tempo of 120 beats per minute.
inline void ResetHost() {
  Host().version = 2400;
  Host().giveTime = true;
  Host().time = {};
  Host().time.tempo = 120.0;
  Host().time.flags = grumlet::vst::TimeInfoFlags::TempoValid;
}

// A test that loads its own copy of Grumlet.so and talks to it as such a host.
class LoadedPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHost(); }
  PluginLibrary lib;
};

}  // namespace testhost
