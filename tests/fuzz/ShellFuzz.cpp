// libFuzzer target for what a host and the files beside the plug-in hand the plug-in shell:
// host chunks and MIDI event lists, interleaved with renders, rebuild locks and sample-rate
// changes over the whole accepted range (1 Hz to 1 MHz), patch texts and settings-file texts,
// each followed by notes played at a fuzzed rate. The first byte picks the kind of input (bit 0
// set: a chunk; else bits 0..1 = 0: events, 2: a patch text, and with bit 2 set a settings text);
// the rest is the data. Every rendered sample must be finite and bounded: a runaway filter or
// delay is a finding like a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DspTables.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/IniFile.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

namespace {

bool TablesBuilt = [] {
  BuildStartupTables();
  return true;
}();

// Output beyond this is no sound but a runaway. Patches may ask for huge gains (the sanitizer
// leaves values up to 1e6), so the bound for a fuzzed patch is wide; the built-in sound at any
// rate and any settings stays far below the tight one.
constexpr float TightBound = 64.0f;
constexpr float PatchBound = 1.0e20f;
float Bound = TightBound;

void Render(XSynthesizer& s, int32_t frames) {
  static float l[256], r[256];
  float* out[2] = {l, r};
  s.processReplacing(nullptr, out, frames);
  for (int32_t i = 0; i < frames; ++i) {
    for (float x : {l[i], r[i]}) {
      if (!std::isfinite(x) || std::fabs(x) > Bound) {
        std::fprintf(stderr, "output sample %d is %g (rate %g, bound %g)\n", int(i), double(x),
                     double(s.getSampleRate()), double(Bound));
        std::abort();
      }
    }
  }
}

// Two bytes to a rate from 1 Hz to 1 MHz, spread evenly over the octaves; small whole rates
// (the ones most likely to break a coefficient) when the first byte is 0.
float RateFrom(uint8_t a, uint8_t b) {
  if (a == 0) return float(1 + b);
  const double x = double((unsigned(a) << 8) | b) / 65535.0;
  return float(std::min(1.0e6, std::exp(x * std::log(1.0e6))));
}

// A chord struck, held, released, rendered at `rate`.
void PlayChord(XSynthesizer& s, float rate) {
  s.setSampleRate(rate);
  s.setBlockSize(256);
  const uint8_t ch = s.Multi->MultiChannel & 15;
  for (uint8_t note : {36, 60, 67, 76, 96}) {
    const uint8_t on[4] = {uint8_t(0x90 | ch), note, 110, 0};
    s.Multi->ProcessEvent(on);
  }
  for (int b = 0; b < 12; ++b) Render(s, 256);
  for (uint8_t note : {36, 60, 67, 76, 96}) {
    const uint8_t off[4] = {uint8_t(0x80 | ch), note, 0, 0};
    s.Multi->ProcessEvent(off);
  }
  for (int b = 0; b < 4; ++b) Render(s, 256);
}

// A patch text taken over as a chunk restore would, then played.
void FuzzPatch(XSynthesizer& s, const uint8_t* data, size_t size) {
  if (size < 2) return;
  const float rate = RateFrom(data[0], data[1]);
  auto loaded = std::make_unique<TLoadedPatch>();
  ReadPatchText(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), *loaded);
  if (s.BeginProcessUpdate()) {
    TakeOverPatch(&s.Patch(), *loaded, std::string(), true);
    s.AllocateVoices();
    s.EndProcessUpdate();
  }
  Bound = PatchBound;
  PlayChord(s, rate);
}

void FuzzChunk(XSynthesizer& s, const uint8_t* data, size_t size) {
  std::vector<uint8_t> chunk(data, data + size);
  // Short chunks are rejected; longer ones carry a copy of the patch after the fixed part. The
  // same bytes are also given as the fixed part alone, and as the fixed part followed by a copy
  // whose marker and length are right (its text is whatever follows).
  s.setChunk(chunk.data(), int32_t(chunk.size()), false);
  std::vector<uint8_t> fixed = chunk;
  fixed.resize(ChunkFixedSize, 0);
  s.setChunk(fixed.data(), ChunkFixedSize, false);
  if (chunk.size() > size_t(ChunkFixedSize)) {
    const uint32_t n = uint32_t(chunk.size() - ChunkFixedSize);
    std::vector<uint8_t> framed = fixed;
    const uint8_t header[ChunkPatchHeader] = {
        'Q', 'B', 'P', 'T', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    framed.insert(framed.end(), header, header + ChunkPatchHeader);
    framed.insert(framed.end(), chunk.begin() + ChunkFixedSize, chunk.end());
    s.setChunk(framed.data(), int32_t(framed.size()), false);
  }
  // A restore may leave the patch modified, and the state request would then save it to the path
  // the fuzzed chunk names, anywhere: the fuzzer writes no files.
  s.Multi->Modified.store(false);
  void* back = nullptr;
  s.getChunk(&back, false);
  uint8_t note[4] = {uint8_t(0x90 | (fixed[0] & 15)), 60, 100, 0};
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
        std::memcpy(list.data() + offsetof(grumlet::vst::VstEvents, events), ptrs.data(),
                    ptrs.size() * sizeof(void*));
      }
      switch (m[0] & 3) {
        case 0:
          s.processEvents(l);
          break;
        case 1:
          // Events that arrive during a rebuild wait in the queue.
          s.BeginProcessUpdate();
          s.processEvents(l);
          s.EndProcessUpdate();
          break;
        case 2:
          s.processEvents(l);
          s.setSampleRate(RateFrom(m[1], uint8_t(m[1] * 37)));
          break;
        case 3:
          s.processEvents(l);
          s.Patch().Declicker = m[1];
          break;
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
  // Every input starts from the process-wide reference rates a fresh process has.
  RealSampleBase.store(44100.0f);
  OversampleBase.store(44100.0f);
  Bound = TightBound;
  const bool settings = (data[0] & 7) == 6;
  float settingsRate = 44100.0f;
  if (settings && size >= 3) {
    // The settings file's text, read as instance creation reads it.
    settingsRate = RateFrom(data[1], data[2]);
    grumlet::rtl::TMemIniFile ini;
    ini.SetText(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
    TInstanceSettings instance;
    ReadEngineSettings(ini);
    ReadEditorSettings(instance, ini);
  }
  auto* s = new XSynthesizer(nullptr);
  if (settings) {
    PlayChord(*s, settingsRate);
  } else if (data[0] & 1) {
    FuzzChunk(*s, data + 1, size - 1);
  } else if (data[0] & 2) {
    FuzzPatch(*s, data + 1, size - 1);
  } else {
    FuzzEvents(*s, data + 1, size - 1);
  }
  delete s;
  return 0;
}
