// libFuzzer target for what a host and the files beside the plug-in hand the plug-in shell:
// host chunks and MIDI event lists, interleaved with renders, rebuild locks and sample-rate
// changes over the whole accepted range (1 Hz to 1 MHz), patch texts and settings-file texts,
// each followed by notes played at a fuzzed rate. The first byte picks the kind of input (bit 0
// set: a chunk; else bits 0..1 = 0: events, 2: a patch text, and with bit 2 set a settings text);
// the rest is the data; a patch text with bit 3 set plays with the delays at the extremes the
// controls allow (the shortest times, in series, no feedback) and must die away once its voices
// are gone. Every rendered sample must be finite and within the output ceiling (+/-8.0): a
// runaway filter or delay is a finding like a crash.
#include <algorithm>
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

#include "engine/DelayUnit.h"
#include "engine/DspTables.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/IniFile.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;

namespace {

bool TablesBuilt = [] {
  BuildStartupTables();
  return true;
}();

// Nothing leaves the plug-in beyond its output ceiling, whatever the patch asks for.
constexpr float Bound = 8.0f;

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

// The largest magnitude of the delays' taps (the damping state is left out: with damping 1 it
// holds its value, and without feedback it reaches nothing).
float DelayState(const XSynthesizer& s) {
  const XDelayWork& w = *s.Multi->Patch().Delay->DelayWork;
  float m = 0.0f;
  for (int lane = 0; lane < 4; ++lane) m = std::max(m, std::fabs(w.z1[lane]));
  return m;
}

// The shortest delay times (0, or under one sample), both delays in series at full wet level and
// without feedback, the taps' DC blocker held still (its settling would feed the second delay
// for as long as the patch's coefficient makes it): once the voices are gone and more than a
// line's length of silence has gone through, the taps have died away (a tap that read less than
// a sample back rang on).
void PlayExtremeDelays(XSynthesizer& s, float rate, bool subSample) {
  rate = std::min(rate, 48000.0f);
  if (s.BeginProcessUpdate()) {
    XPatch& p = s.Patch();
    const float time = subSample ? 0.5f / rate : 0.0f;
    p.DelayTimeL = p.DelayTimeR = p.AuxDelayTimeL = p.AuxDelayTimeR = time;
    p.DelayWet = p.AuxDelayWet = p.DelayInput = p.AuxDelayInput = 1.0f;
    p.DelayMix = p.AuxDelayMix = p.DelayRouting = 1.0f;
    p.DelayFeedbackL = p.DelayFeedbackR = p.AuxDelayFeedbackL = p.AuxDelayFeedbackR = 0.0f;
    p.FXDCFilter = 0.0f;
    UpdateDCFilters(&p);
    UpdateDelay(&p, false);
    s.EndProcessUpdate();
  }
  PlayChord(s, rate);
  const float loud = DelayState(s);
  for (XPatchWork* w : s.Patch().PatchWorks)
    if (w) w->EnvStage[3] = StageFree;
  for (int64_t done = 0; done < int64_t(1.1 * double(rate)) + 512; done += 256) Render(s, 256);
  const float left = DelayState(s);
  if (!(left <= 1e-4f * std::max(1.0f, loud))) {
    std::fprintf(stderr, "delay state %g after a second of silence (%g at the release, rate %g)\n",
                 double(left), double(loud), double(rate));
    std::abort();
  }
}

// A patch text taken over as a chunk restore would, then played.
void FuzzPatch(XSynthesizer& s, const uint8_t* data, size_t size, bool extremeDelays) {
  if (size < 2) return;
  const float rate = RateFrom(data[0], data[1]);
  auto loaded = std::make_unique<TLoadedPatch>();
  ReadPatchText(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), *loaded);
  if (s.BeginProcessUpdate()) {
    TakeOverPatch(&s.Patch(), *loaded, std::string(), true);
    s.AllocateVoices();
    s.EndProcessUpdate();
  }
  if (extremeDelays)
    PlayExtremeDelays(s, rate, (data[1] & 1) != 0);
  else
    PlayChord(s, rate);
}

void FuzzChunk(XSynthesizer& s, const uint8_t* data, size_t size) {
  std::vector<uint8_t> chunk(data, data + size);
  // Short chunks, and longer ones without the copy's marker after the fixed part, are refused. The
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
    FuzzPatch(*s, data + 1, size - 1, (data[0] & 8) != 0);
  } else {
    FuzzEvents(*s, data + 1, size - 1);
  }
  delete s;
  return 0;
}
