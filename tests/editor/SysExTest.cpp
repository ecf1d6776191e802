// SysEx parameter messages (standard SysEx events) on a synthesizer made in-process with its
// editor: the values and derived fields they set, hostile messages and records, and messages that
// arrive while the voices are being rebuilt.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "patch/ModRouting.h"
#include "tests/support/HandlerRoads.h"

namespace {

using namespace handlertest;
using namespace grumlet::engine;
using namespace grumlet::toolkit;
using namespace grumlet::editor;
using namespace grumlet::patch;
namespace op = grumlet::vst::PluginOpcode;
namespace vst = grumlet::vst;

using SysExTest = HandlersTest;

TEST_F(SysExTest, SysExMessages) {
  const int32_t level = Index("Osc1.Level");
  struct Case {
    const char* what;
    std::vector<uint8_t> msg;
    float level;  // Osc1.Level afterwards
  } cases[] = {
      {"number form, S", Message(0, Number(level), 'S', Bits(0.5f)), 0.5f},
      {"without F7 (12 bytes)", Message(0, Number(level), 'S', Bits(0.75f), false), 0.5f},
      {"other channel", Message(1, Number(level), 'S', Bits(0.75f)), 0.5f},
      {"name form, other case", Message(0, Name("osc1.LEVEL"), 'S', Bits(0.125f)), 0.125f},
      {"name form, I", Message(0, Name("Osc1.Level"), 'I', 1), 1.0f},
      {"I beyond the range", Message(0, Name("Osc1.Level"), 'I', 1000), 8.0f},
      {"I -1 (all bits)", Message(0, Number(level), 'I', 0xFFFFFFFFu), -1.0f},
      {"type F", Message(0, Number(level), 'F', Bits(0.25f)), -1.0f},
      {"unknown name", Message(0, Name("Osc1.Levels"), 'S', Bits(0.25f)), -1.0f},
      {"NaN", Message(0, Number(level), 'S', 0x7FC00000u), -1.0f},
      {"+inf", Message(0, Number(level), 'S', 0x7F800000u), 8.0f},
      {"-huge", Message(0, Number(level), 'S', Bits(-3e38f)), -8.0f},
      {"number beyond the list", Message(0, Number(HostParameterCount), 'S', Bits(0.25f)), -8.0f},
  };
  for (const Case& c : cases) {
    SysEx({c.msg});
    EXPECT_EQ(P().SubOscLevel[0], c.level) << c.what;
  }

  // Every type byte: only "I" and "S" carry a value.
  SysEx({Message(0, Number(level), 'S', Bits(0.5f))});
  for (int t = 0; t < 256; ++t) {
    SysEx({Message(0, Number(level), char(t), Bits(0.75f))});
    const float want = t == 'S' ? 0.75f : t == 'I' ? 8.0f : 0.5f;
    EXPECT_EQ(P().SubOscLevel[0], want) << t;
    SysEx({Message(0, Number(level), 'S', Bits(0.5f))});
  }
  // Every prefix of a name-form message: only those that hold the whole value block apply.
  const std::vector<uint8_t> full = Message(0, Name("Osc1.Level"), 'S', Bits(0.25f));
  for (size_t n = 0; n <= full.size(); ++n) {
    SysEx({Message(0, Number(level), 'S', Bits(0.5f))});
    SysEx({std::vector<uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(n))});
    EXPECT_EQ(P().SubOscLevel[0], n >= full.size() - 1 ? 0.25f : 0.5f) << n;
  }

  // Entry 0 switches the extended range.
  // Entry 0 switches the extended range; the host reads and sees the switch as it stands.
  SysEx({Message(0, Number(0), 'I', 1)});
  EXPECT_TRUE(editor->ExtRange.load());
  EXPECT_EQ(editor->GetParam(0), 1.0f);
  SysEx({Message(0, Name("extended"), 'I', 0)});
  EXPECT_FALSE(editor->ExtRange.load());
  EXPECT_EQ(editor->GetParam(0), 0.0f);
  // A header: nothing happens, whatever the value (the whole parameter record stays as it was).
  for (const uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
    std::vector<unsigned char> before(sizeof(XPatchParams));
    std::memcpy(before.data(), &P().Params(), before.size());
    SysEx({Message(0, Number(Index("*Osc2")), 'I', value)});
    SysEx({Message(0, Name("*Osc2"), 'S', Bits(0.0f))});
    EXPECT_EQ(std::memcmp(before.data(), &P().Params(), before.size()), 0) << value;
  }

  // A combo takes only values its items carry; a button any value (on unless 0).
  SysEx({Message(0, Name("Filter1.Type"), 'I', 4)});
  EXPECT_EQ(P().FilterType[0], 4u);
  EXPECT_EQ(P().FilterPole2[0], 6.0f);
  SysEx({Message(0, Name("Filter1.Type"), 'I', 9)});
  EXPECT_EQ(P().FilterType[0], 4u);
  SysEx({Message(0, Name("Filter1.Type"), 'S', Bits(0.5f))});  // item 0
  EXPECT_EQ(P().FilterType[0], 0u);
  SysEx({Message(0, Name("ModMatrix1.Destination"), 'I', 55)});  // reserved: no item
  EXPECT_EQ(P().ModDest[0][0], 0);
  SysEx({Message(0, Name("Voice.Oversample"), 'I', 7)});
  EXPECT_EQ(P().Oversample, 1u);
  SysEx({Message(0, Name("Voice.Oversample"), 'S', Bits(0.5f))});  // truncated: 0, off
  EXPECT_EQ(P().Oversample, 0u);
  // Guarded handlers run inside the event delivery: the polyphony, clipped to the slider.
  SysEx({Message(0, Name("Patch.Polyphony"), 'I', 20)});
  EXPECT_EQ(P().MaxVoice, 15);
  SysEx({Message(0, Name("Patch.Polyphony"), 'I', 3)});
  EXPECT_EQ(P().MaxVoice, 2);
  EXPECT_EQ(synth->SynthWork->ActiveVoices, 3);
  // Still heard with no voices: the count can be brought back by the same road.
  SysEx({Message(0, Name("Patch.Polyphony"), 'I', 0)});
  EXPECT_EQ(P().MaxVoice, -1);
  SysEx({Message(0, Name("Patch.Polyphony"), 'I', 8)});
  EXPECT_EQ(P().MaxVoice, 7);
  // The receive channel follows a change made by SysEx.
  SysEx({Message(0, Name("Patch.MIDIChannel"), 'I', 2), Message(0, Number(level), 'S', Bits(0.25f)),
         Message(2, Number(level), 'S', Bits(0.375f))});
  EXPECT_EQ(P().SubOscLevel[0], 0.375f);
  // The host is told of the change at its next call that may wait.
  {
    std::lock_guard<std::mutex> g(testhost::Host().lock);
    testhost::Host().automated.clear();
  }
  SysEx({Message(2, Number(level), 'S', Bits(0.5f))});
  Dispatch(op::EditIdle);
  std::lock_guard<std::mutex> g(testhost::Host().lock);
  EXPECT_FALSE(testhost::Host().automated.empty());
}

// Every destination number of the parameter table (and the pitch) has its item ("Name#number")
// in both matrices' destination lists, so the editor can pick it and a SysEx message can set it;
// a destination without one would still play from a patch file. The reserved numbers have none
// that a message could reach (their items are kept for the list's order).
TEST_F(SysExTest, EveryDestinationNumberHasItsItem) {
  const struct {
    const char* name;
    const QInteger& field;
  } matrices[] = {{"ModMatrix1.Destination", P().ModDest[0]},
                  {"MIDIModMatrix1.Destination", P().MidiModDest[0]}};
  for (const auto& m : matrices) {
    auto* combo = dynamic_cast<XParamCombo*>(editor->Params[size_t(Index(m.name))].second);
    ASSERT_NE(combo, nullptr) << m.name;
    int items = 0;
    for (int32_t d = 1; d < ModDestCount; ++d) {
      const bool reserved = d >= ModDestReservedFirst && d <= ModDestReservedLast;
      if (reserved || d == ModDestVoidNumber) continue;
      ++items;
      EXPECT_GE(combo->Combo->IndexOfValue(uint32_t(d)), 0) << m.name << ": no item for destination " << d;
      SysEx({Message(0, Name(m.name), 'I', uint32_t(d))});
      EXPECT_EQ(m.field[0], d) << m.name << ": SysEx refused destination " << d;
    }
    EXPECT_GE(items, 66) << m.name;
  }
}

// Random and hostile messages: lengths 0..64, every type byte, NaN and huge patterns, names
// without their 0 byte. Every value stays inside its control's range and the output is finite.
TEST_F(SysExTest, HostileSysExKeepsValuesInRange) {
  std::mt19937 rng(11);
  std::vector<std::string> names;
  for (auto& p : editor->Params) names.push_back(p.first);
  Note(0x90, 48, 100);
  Note(0x90, 67, 100);
  const uint32_t patterns[] = {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x7F7FFFFFu,
                               0xFF7FFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x00000001u};
  int sent = 0;
  for (int round = 0; round < 120; ++round) {
    std::vector<std::vector<uint8_t>> batch;
    for (int k = 0; k < 40; ++k, ++sent) {
      std::vector<uint8_t> m;
      switch (rng() % 5) {
        case 0: {  // noise of length 0..64
          m.resize(rng() % 65);
          for (auto& b : m) b = uint8_t(rng());
          if (m.size() > 3 && rng() % 2) m[1] = 'Q', m[2] = 'B', m[3] = 0;
          break;
        }
        case 1:  // a real parameter, any type byte, any pattern
        case 2: {
          const int n = int(rng() % names.size());
          const uint32_t v = rng() % 3 ? patterns[rng() % 10] : uint32_t(rng());
          m = Message(0, Number(n), char(rng() % 256), v);
          if (rng() % 3 == 0) m[size_t(6)] = rng() % 2 ? 'I' : 'S';
          break;
        }
        case 3: {  // by name, with a sane type and a wild value
          const std::string& name = names[rng() % names.size()];
          m = Message(0, Name(name), rng() % 2 ? 'I' : 'S',
                      rng() % 2 ? patterns[rng() % 10] : uint32_t(rng()));
          break;
        }
        default: {  // a name without its 0 byte, or cut anywhere
          const std::string& name = names[rng() % names.size()];
          m = {0xF0, 'Q', 'B', 0};
          m.insert(m.end(), name.begin(), name.end());
          if (rng() % 2) {
            m.push_back('S');
            for (int b = 0; b < 6; ++b) m.push_back(0x7F);
          }
          m.resize(std::min<size_t>(m.size(), rng() % 70));
          break;
        }
      }
      batch.push_back(m);
    }
    // An empty dump and a missing pointer are ignored too.
    batch.push_back({});
    SysEx(batch);
    ASSERT_TRUE(Render()) << "round " << round;
  }
  EXPECT_EQ(sent, 4800);
  // Every control's value inside its range (the value field's, the extended one).
  int checked = 0;
  for (auto& p : editor->Params) {
    if (auto* s = dynamic_cast<XParamSlider*>(p.second)) {
      const float v = s->PatchValue();
      EXPECT_FALSE(std::isnan(v)) << p.first;
      EXPECT_GE(v, float(s->Edit->Min)) << p.first;
      EXPECT_LE(v, float(s->Edit->Max)) << p.first;
      ++checked;
    } else if (auto* c = dynamic_cast<XParamCombo*>(p.second)) {
      EXPECT_GE(c->Combo->IndexOfValue(c->PatchValue()), 0) << p.first;
      ++checked;
    }
  }
  EXPECT_GT(checked, 350);
  EXPECT_GE(P().MaxVoice, -1);
  EXPECT_LE(P().MaxVoice, 15);
  EXPECT_TRUE(Render(20));
}

// A record too short for a SysEx event but marked as one (a MIDI-sized record) is ignored: its
// dump fields would lie past its end (the sanitizer build sees any read there).
TEST_F(SysExTest, ShortRecordMarkedSysExIsIgnored) {
  auto* ev = new vst::VstMidiEvent{};
  ev->type = vst::EventType::SysEx;
  ev->byteSize = sizeof(vst::VstMidiEvent) - 8;
  struct {
    int32_t n;
    intptr_t reserved;
    vst::VstEvent* e[2];
  } list{1, 0, {reinterpret_cast<vst::VstEvent*>(ev), nullptr}};
  Dispatch(op::ProcessEvents, 0, 0, &list);
  delete ev;
  EXPECT_TRUE(Render());
}

// A dump in name form without its 0 byte (a host may send 256 MB of them) is looked at no further
// than one byte past the longest identifier: the page after those bytes cannot be read.
TEST_F(SysExTest, NameWithoutItsEndIsReadNoFurtherThanTheLongestIdentifier) {
  size_t longest = 0;
  for (const auto& p : editor->Params) longest = std::max(longest, p.first.size());
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t readable = 4 + longest + 1;
  ASSERT_LE(readable, page);
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(mem);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  uint8_t* m = base + page - readable;
  m[0] = 0xF0, m[1] = 'Q', m[2] = 'B', m[3] = 0;
  std::fill(m + 4, m + readable, uint8_t('A'));
  std::vector<vst::VstMidiSysexEvent> ev(1);
  ev[0].type = vst::EventType::SysEx;
  ev[0].byteSize = sizeof(vst::VstMidiSysexEvent) - 8;
  ev[0].dumpBytes = 1 << 28;
  ev[0].sysexDump = m;
  testhost::SendEvents(e, ev);
  munmap(mem, 2 * page);
  EXPECT_TRUE(Render());
}

// A message that arrives while the voices are being rebuilt waits, with the MIDI messages, and
// takes effect at the next block; many of them all arrive, in order.
TEST_F(SysExTest, SysExWaitsThroughTheMute) {
  const int32_t level = Index("Osc2.Level");
  ASSERT_TRUE(synth->BeginProcessUpdate());
  SysEx({Message(0, Number(level), 'S', Bits(0.5f))});
  EXPECT_EQ(P().SubOscLevel[1], 0.25f);
  std::vector<std::vector<uint8_t>> many;
  for (int k = 0; k < 200; ++k) many.push_back(Message(0, Name("Osc3.Level"), 'S', Bits(float(k) / 256.0f)));
  SysEx(many);
  SysEx({Message(0, Name("Patch.Polyphony"), 'I', 5)});
  synth->EndProcessUpdate();
  EXPECT_EQ(P().SubOscLevel[1], 0.25f);
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().SubOscLevel[1], 0.5f);
  EXPECT_EQ(P().SubOscLevel[2], 199.0f / 256.0f);
  EXPECT_EQ(P().MaxVoice, 4);
  EXPECT_EQ(synth->SynthWork->ActiveVoices, 5);

  // More messages than the waiting list holds: those for one parameter merge (the newest value
  // stays, a message for another parameter stays too) and nothing is lost.
  ASSERT_TRUE(synth->BeginProcessUpdate());
  std::vector<std::vector<uint8_t>> flood{Message(0, Name("Osc1.Level"), 'S', Bits(0.375f))};
  for (int k = 0; k < 299; ++k) flood.push_back(Message(0, Name("Osc4.Level"), 'S', Bits(float(k) / 512.0f)));
  SysEx(flood);
  synth->EndProcessUpdate();
  ASSERT_TRUE(Render());
  EXPECT_EQ(P().SubOscLevel[0], 0.375f);
  EXPECT_EQ(P().SubOscLevel[3], 298.0f / 512.0f);
  Dispatch(op::EditIdle);
  EXPECT_TRUE(sink.messages.empty());
  // Messages for 300 different parameters: the first 224 wait (the rest of the list's room is
  // kept for actions), the newest 76 are dropped, counted and reported once, later, as values
  // that were not set.
  ASSERT_TRUE(synth->BeginProcessUpdate());
  std::vector<std::vector<uint8_t>> distinct;
  for (int k = 0; k < 300; ++k) distinct.push_back(Message(0, Number(100 + k), 'I', 0));
  distinct.back() = Message(0, Number(399), 'S', Bits(0.0f));
  SysEx(distinct);
  synth->EndProcessUpdate();
  EXPECT_TRUE(sink.messages.empty());
  ASSERT_TRUE(Render());
  Dispatch(op::EditIdle);
  Dispatch(op::EditIdle);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_NE(sink.messages[0].find("76 SysEx parameter messages were dropped"), std::string::npos)
      << sink.messages[0];
}

}  // namespace
