// libFuzzer target for what a host hands the plug-in shell: host chunks and MIDI event lists,
// interleaved with renders, rebuild locks and sample-rate changes. The first byte picks the
// kind of input; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/DspTables.h"
#include "plugin/SynthUnit.h"

namespace {

bool TablesBuilt = [] {
  BuildStartupTables();
  return true;
}();

void Render(XSynthesizer& s, int32_t frames) {
  static float l[256], r[256];
  float* out[2] = {l, r};
  s.processReplacing(nullptr, out, frames);
}

void FuzzChunk(XSynthesizer& s, const uint8_t* data, size_t size) {
  std::vector<uint8_t> chunk(data, data + size);
  // Odd sizes are rejected; the same bytes padded to the real size exercise the fields.
  s.setChunk(chunk.data(), int32_t(chunk.size()), false);
  chunk.resize(ChunkSize, 0);
  s.setChunk(chunk.data(), ChunkSize, false);
  void* back = nullptr;
  s.getChunk(&back, false);
  uint8_t note[4] = {uint8_t(0x90 | (chunk[0] & 15)), 60, 100, 0};
  s.Multi->ProcessEvent(note);
  Render(s, 64);
}

void FuzzEvents(XSynthesizer& s, const uint8_t* data, size_t size) {
  std::vector<grumlet::vst::VstMidiEvent> events;
  size_t i = 0;
  while (i + 4 <= size) {
    const uint8_t* m = data + i;
    i += 4;
    // A spare byte of 0xFF ends a list and does something between lists.
    if (m[3] == 0xFF) {
      std::vector<grumlet::vst::VstEvent*> ptrs;
      for (auto& e : events) ptrs.push_back(reinterpret_cast<grumlet::vst::VstEvent*>(&e));
      std::vector<char> list(sizeof(grumlet::vst::VstEvents) + ptrs.size() * sizeof(void*));
      auto* l = reinterpret_cast<grumlet::vst::VstEvents*>(list.data());
      l->numEvents = int32_t(ptrs.size());
      if (!ptrs.empty()) {
        std::memcpy(list.data() + offsetof(grumlet::vst::VstEvents, events), ptrs.data(), ptrs.size() * sizeof(void*));
      }
      switch (m[0] & 3) {
        case 0: s.processEvents(l); break;
        case 1:
          // Events that arrive during a rebuild wait in the queue.
          s.BeginProcessUpdate();
          s.processEvents(l);
          s.EndProcessUpdate();
          break;
        case 2: s.processEvents(l); s.setSampleRate(float(8000 + 1000 * (m[1] & 63))); break;
        case 3: s.processEvents(l); s.Patch().Declicker = m[1]; break;
      }
      Render(s, 1 + (m[2] & 127));
      events.clear();
      continue;
    }
    grumlet::vst::VstMidiEvent e{};
    e.type = (m[3] & 0x80) ? grumlet::vst::EventType::SysEx : grumlet::vst::EventType::Midi;
    e.byteSize = sizeof e;
    std::memcpy(e.midiData, m, 3);
    events.push_back(e);
  }
  Render(s, 128);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto* s = new XSynthesizer(nullptr);
  if (data[0] & 1) {
    FuzzChunk(*s, data + 1, size - 1);
  } else {
    FuzzEvents(*s, data + 1, size - 1);
  }
  delete s;
  return 0;
}
