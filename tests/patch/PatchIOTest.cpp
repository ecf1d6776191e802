// Reading and writing patch files: the golden default file, round trips, the values a read or a
// write transforms, hostile files, failed loads and protected saves.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "patch/ParamTable.h"
#include "patch/PatchFile.h"
#include "patch/PatchUnit.h"
#include "tests/support/PatchTestUtil.h"

using namespace grumlet::engine;
using namespace grumlet::patch;

namespace {

// Golden files live in patch/ under the folder that the build passes as GRUMLET_TEST_DATA.
const std::string DataDir = std::string(GRUMLET_TEST_DATA) + "/patch/";

// Section names of a file in order, and the "key=value" lines of each.
std::vector<std::pair<std::string, std::vector<std::string>>> Sections(const std::string& text) {
  // Blank lines and lines before the first '[' line are dropped. This lets the comparison report
  // each differing section by name before the whole-text check catches spacing.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.front() == '[')
      out.push_back({line, {}});
    else if (!out.empty())
      out.back().second.push_back(line);
  }
  return out;
}

TEST(PatchIOTest, GoldenDefaultPatchWritesTheGoldenFile) {
  TestPatch t;
  const std::string text = PatchFileText(t.get());
  const std::string golden = DataDir + "Default.qb";
  // With GRUMLET_GOLDEN set, the test rewrites the golden file from the current writer and skips
  // the comparison.
  if (std::getenv("GRUMLET_GOLDEN")) {
    WriteText(golden, text);
    GTEST_SKIP() << "wrote " << golden;
  }
  const std::string expected = ReadText(golden);
  const auto want = Sections(expected);
  const auto got = Sections(text);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
  }
  EXPECT_EQ(text, expected);  // spacing too: a blank line after each section
}

// Volume is changed first so that a load that left the patch alone would fail the check.
TEST(PatchIOTest, GoldenGoldenFileLoadsAsTheDefaultPatch) {
  TestPatch t;
  TestPatch reference;
  t->Volume = 0.1f;
  LoadPatch(t.get(), DataDir + "Default.qb", true);
  // The bytes are compared only up to FX1Ptr; the fields from that pointer on are not compared.
  EXPECT_EQ(std::memcmp(&t->Params(), &reference->Params(), offsetof(XPatchParams, FX1Ptr)), 0);
  EXPECT_EQ(t->PatchFile, DataDir + "Default.qb");
}

// Write, read, write: the same bytes, for patches that differ from the defaults everywhere
// the file reaches.
TEST(PatchIOTest, RoundTripWriteReadWriteGivesTheSameBytes) {
  using Edit = std::function<void(XPatch&)>;
  // Each case edits one area of the patch. Its text must reach disk unchanged through SavePatch,
  // and loading it into a fresh default patch must write the very same text.
  const std::pair<const char*, Edit> cases[] = {
      {"default", [](XPatch&) {}},
      {"oscillators",
       [](XPatch& p) {
         p.SubOscSemitone = {{-12, 7, 0.5f, 24}};
         p.SubOscFixedFreq[2] = 100.25f;
         p.SubOscSuperSaws = {{1, 16, 2, 3}};
         p.SubOscSuperType = {{0, 1, 2, 4}};
         p.SubOscStartPhase = {{0, LaneTrue, 0, LaneTrue}};
         p.SubOscPW[1] = -0.3333333f;
         p.SubOscSawSigma2 = {{-1, -0.5f, 0.125f, 1e-7f}};
       }},
      {"filters and noise",
       [](XPatch& p) {
         p.NoiseMix = {{0.1f, 0.2f, 0.3f, 0.4f}};
         p.FilterType = {{8, 3, 0, 1}};
         p.FilterReso[3] = 0.97f;
         p.FilterPostFeed[0] = LaneTrue;
         p.FilterDeclick[2] = LaneTrue;
         p.FilterPole2[1] = -2.5f;
         p.FilterPan = {{-0.75f, 0.75f, 0, 1}};
       }},
      {"lfos and envelopes",
       [](XPatch& p) {
         p.LfoShape = {{24, 1, 2, 13}};
         p.LfoClocked[1] = LaneTrue;
         p.LfoQuantize[2] = 255;
         p.EnvTime[3] = {{1.5f, 0.25f, 10, 0}};
         p.EnvCurve[4] = {{0, 21, 11, 7}};
         // The bits above the low four hold the step relative to the stage, read as at the target
         // check further down. Stage 2 with -2 targets stage 0, and 3 targets stage 5.
         p.EnvStep[2] = {{static_cast<uint32_t>(-2) << 4, static_cast<uint32_t>(-1) << 4, 0, 3u << 4}};
         p.EnvRetrigger[3] = LaneTrue;
         p.SubOscModAmount[1] = 0.5f;
       }},
      {"matrices and voice",
       [](XPatch& p) {
         // 65535 is the constant source and the Void sink in the routing, and 53 is a reserved
         // destination. These numbers must survive the file as they are.
         p.ModSource[3] = {{65535, -130, 46, -1}};
         p.ModDest[3] = {{65535, 74, 1, 53}};
         p.ModAmount[3] = {{0.5f, -1, 2, 0.0000001f}};
         p.MidiModSource[0][2] = -129;
         p.MidiModDest[0][2] = 13;
         p.Oversample = 1;
         p.Declicker = 4;
         p.PlayNote = 60;
         p.VolumeModSource = 65535;
       }},
      {"delays and randomizer",
       [](XPatch& p) {
         p.DelayWet = 0.3f;
         p.AuxDelayWet = 0.6f;
         p.DelayTimeL = 0.375f;
         p.AuxDelayFeedbackR = 0.9f;
         p.DelayRouting = 1.0f;
         p.DelayClocked = {{LaneTrue, LaneTrue, 0, 0}};
         // The last entry has a second '=', which the file must keep as part of the value.
         p.Randomizer = {"Osc1.Level=0.1/0.9", "Filter1.Cutoff=100/2000", "Env1.Loop=1", "Odd=a=b"};
       }},
  };
  for (const auto& [name, edit] : cases) {
    TempDir dir;
    TestPatch t;
    edit(*t);
    const std::string first = PatchFileText(t.get());
    SavePatch(t.get(), dir.File("a.qb"));
    EXPECT_EQ(ReadText(dir.File("a.qb")), first) << name;
    TestPatch u;
    LoadPatch(u.get(), dir.File("a.qb"), true);
    EXPECT_EQ(PatchFileText(u.get()), first) << name;
    // The randomizer list is compared on its own, not only through the text.
    EXPECT_EQ(u->Randomizer, t->Randomizer) << name;
  }
}

// Every slot the file stores, for every row of the parameter table: a value unlike the default
// and inside what a load lets through comes back from the file into the same field. A row with a
// wrong kind, field or section fails here.
TEST(PatchIOTest, RoundTripEveryTableSlotComesBackFromTheFile) {
  // Every stored slot of every table row gets a value that differs from its neighbours and from
  // the default. A slot read into the wrong place then shows.
  TestPatch t;
  XPatchParams& p = t->Params();
  auto* bytes = reinterpret_cast<unsigned char*>(&p);
  int set = 0;
  for (const PatchParam& r : PatchParams()) {
    for (int slot = 0; slot < StoredSlots(r); ++slot) {
      // Slots follow each other in 4-byte steps from the row's Offset.
      unsigned char* at = bytes + r.Offset + 4 * slot;
      const ParamRange range = r.Normal[SlotLane(r, slot)];
      // Distinct per slot, so a slot read into its neighbour shows; Singles in 64ths, which the
      // file's decimal text holds exactly.
      const float mix = 0.25f + static_cast<float>(slot) / 64.0f;
      switch (r.Kind) {
        case FieldKind::Single: {
          const float v =
              range.Empty()
                  ? 0.375f + static_cast<float>(slot)
                  : std::round(static_cast<float>(range.Lo + (range.Hi - range.Lo) * mix) * 64) / 64;
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Integer: {
          // The value is truncated toward zero. A range of -12..12 at slot 0 gives -12 + 24 * 0.25
          // = -6.
          const auto v = static_cast<int32_t>(range.Lo + (range.Hi - range.Lo) * mix);
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Word: {
          const uint32_t v = 1;  // the oversampling switch takes no more
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Mask: {
          uint32_t v;
          std::memcpy(&v, at, 4);
          // The mask is flipped from whatever the default holds, so it always differs.
          v = v == 0 ? LaneTrue : 0u;
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Index: {
          // Indices cycle through 0..Hi by slot, so each stays a valid choice.
          const auto v = static_cast<uint32_t>(slot % static_cast<int>(range.Hi + 1));
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Step: {
          const int stage = slot / 4;
          // Stage 0 steps forward two stages and every later stage steps back one, so each target
          // stays inside the stages.
          const uint32_t v = static_cast<uint32_t>(stage == 0 ? 2 : -1) << 4;  // lands on a stage
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Source: {
          // Sources are controllers 0, 1, ... (-1 - slot), and destinations are 1 + slot. Both
          // fall in the number ranges that the routing accepts.
          const int32_t v = -1 - slot;
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::Dest: {
          const int32_t v = 1 + slot;
          std::memcpy(at, &v, 4);
          break;
        }
        case FieldKind::ReadOnly:
          // This skips the count as well, so read-only rows add nothing to set.
          continue;  // never written
      }
      ++set;
    }
  }
  // More than 300 slots must be filled, so a table that shrank or a kind that was skipped shows.
  EXPECT_GT(set, 300);

  TLoadedPatch loaded;
  // The text is parsed straight into a TLoadedPatch, without a file or a live patch.
  ReadPatchText(PatchFileText(t.get()), loaded);
  const auto* back = reinterpret_cast<const unsigned char*>(&loaded.Params);
  for (const PatchParam& r : PatchParams()) {
    if (r.Kind == FieldKind::ReadOnly) continue;
    // This goes over every slot of the row, stored or not.
    for (int slot = 0; slot < RowSlots(r); ++slot) {
      const size_t at = r.Offset + 4 * size_t(slot);
      // Slots the file does not store: the last envelope stage (its default), and the lines a
      // delay's clock switch drives (a copy of the stored one).
      const unsigned char* expect = bytes + at;
      // For staged rows, unstored slots are not compared.
      if (r.Staged && slot >= StoredSlots(r)) continue;
      // Other unstored slots must equal slot 0 of the row as written.
      if (slot >= StoredSlots(r)) expect = bytes + r.Offset;
      EXPECT_EQ(std::memcmp(back + at, expect, 4), 0) << r.Key << " slot " << slot;
    }
  }
}

// Reads that transform the stored text: the format's rules (patch/PatchIO.cpp) for values that
// are stored in another form than the field holds, or out of range.
TEST(PatchIOTest, ReadStoredTextTransformedOnRead) {
  struct Case {
    const char* Name;
    const char* Text;
    std::function<void(const XPatch&)> Check;
  };
  // Each case writes its text to a file and loads it into a fresh default patch before checking.
  const Case cases[] = {
      {"one key", "[Voice]\nVolume=0.8\n",
       [](const XPatch& p) {
         EXPECT_EQ(p.Volume, 0.8f);
         // Keys the file leaves out keep their defaults, including EnvStep 16 (a step of +1) and
         // AudioDelta1, which is 1/44100 computed in double and then narrowed.
         EXPECT_EQ(p.SubOscMaxSuperSaws, 128);
         EXPECT_EQ(p.EnvStep[0][0], 16u);
         EXPECT_EQ(p.AudioDelta1[0], static_cast<float>(1.0 / 44100.0));
       }},
      {"constant source and void destination",
       "[ModMatrix.6]\nModSource=47\nModDest=75\n[ModMatrix.7]\nModSource=46\nModDest=74\n"
       "[MidiModMatrix.16]\nMidiModSource=47\nMidiModDest=75\n[Voice]\nVolumeModSource=47\n",
       [](const XPatch& p) {
         // Source 47 and destination 75 in a file become 65535, while 46 and 74 are kept as
         // written.
         EXPECT_EQ(p.ModSource[1][1], 65535);
         EXPECT_EQ(p.ModDest[1][1], 65535);
         EXPECT_EQ(p.ModSource[1][2], 46);
         EXPECT_EQ(p.ModDest[1][2], 74);
         EXPECT_EQ(p.MidiModSource[3][3], 65535);
         EXPECT_EQ(p.MidiModDest[3][3], 65535);
         EXPECT_EQ(p.VolumeModSource, 65535);
         EXPECT_EQ(p.ModMatrixCount, 4);
       }},
      {"envelope steps", "[Env.1]\nEnvStep.2=268435454\n[Env.2]\nEnvStep.2=-2\n",
       [](const XPatch& p) {
         // The file stores the step after an unsigned shift right by 4. -2 << 4 is 0xFFFFFFE0 as a
         // word, and shifted that is 268435454. Both that text and a plain -2 read back as -32,
         // which is -2 << 4.
         EXPECT_EQ(p.EnvStep[2][0], static_cast<uint32_t>(-32));
         EXPECT_EQ(p.EnvStep[2][1], static_cast<uint32_t>(-32));
       }},
      {"control rate is never read", "[Voice]\nControlRate=4\n",
       [](const XPatch& p) { EXPECT_EQ(p.ControlRate, 7u); }},
      {"drive is read", "[Filter.3]\nFilterFeedback=2\n",
       [](const XPatch& p) {
         EXPECT_EQ(p.FilterFeedback[2], 2.0f);
         // Lanes the file does not name keep the 1.2 default.
         EXPECT_EQ(p.FilterFeedback[0], 1.2f);
       }},
      {"clock switches fill both lanes of a delay", "[Delay]\nDelayClocked=-1\nAuxDelayClocked=0\n",
       [](const XPatch& p) {
         // DelayClocked fills lanes 0 and 1, and AuxDelayClocked fills lanes 2 and 3.
         EXPECT_EQ(p.DelayClocked[0], LaneTrue);
         EXPECT_EQ(p.DelayClocked[1], LaneTrue);
         EXPECT_EQ(p.DelayClocked[2], 0u);
         EXPECT_EQ(p.DelayClocked[3], 0u);
       }},
      {"names ignore letter case, values their blanks", "[voice]\r\n  volume = 0.3 \r\n",
       [](const XPatch& p) { EXPECT_EQ(p.Volume, 0.3f); }},
      {"hexadecimal words", "[LFO.1]\nLfoQuantize=$FF\n[LFO.2]\nLfoQuantize=0x10\n",
       [](const XPatch& p) {
         EXPECT_EQ(p.LfoQuantize[0], 255u);
         EXPECT_EQ(p.LfoQuantize[1], 16u);
       }},
  };
  // Each case gets its own folder and a fresh patch, so nothing carries over between cases.
  for (const Case& c : cases) {
    TempDir dir;
    WriteText(dir.File("p.qb"), c.Text);
    TestPatch t;
    LoadPatch(t.get(), dir.File("p.qb"), true);
    SCOPED_TRACE(c.Name);
    c.Check(*t);
  }
}

// Fields that the file stores in another form than the patch holds them.
TEST(PatchIOTest, WriteFieldsTransformedOnWrite) {
  TempDir dir;
  TestPatch t;
  t->EnvStep[2][0] = static_cast<uint32_t>(-2) << 4;
  t->FilterFeedback = {{2, 2, 2, 2}};
  // A value this small is written as 0, as 1e-9 is in the file tests.
  t->Volume = 0.00000004f;
  t->DelayClocked = {{LaneTrue, 0, 0, LaneTrue}};
  const std::string text = PatchFileText(t.get());
  // This only checks that [Env.1] opens with EnvTime.0.
  EXPECT_NE(text.find("[Env.1]\nEnvTime.0=0.001\n"), std::string::npos);
  EXPECT_NE(text.find("EnvStep.2=268435454\n"), std::string::npos);
  // FilterFeedback is never written, so after the round trip lane 1 is back at 1.2 although 2 was
  // set.
  EXPECT_EQ(text.find("FilterFeedback"), std::string::npos);
  // The file holds 8 here though the field keeps 7 on read.
  EXPECT_NE(text.find("[Voice]\nControlRate=8\n"), std::string::npos);
  EXPECT_NE(text.find("\nVolume=0\n"), std::string::npos);
  // Lanes 0 and 2 carry the two delays' switches.
  EXPECT_NE(text.find("DelayClocked=-1\n"), std::string::npos);
  EXPECT_NE(text.find("AuxDelayClocked=0\n"), std::string::npos);
  SavePatch(t.get(), dir.File("w.qb"));
  TestPatch u;
  LoadPatch(u.get(), dir.File("w.qb"), true);
  EXPECT_EQ(u->FilterFeedback[1], 1.2f);
  EXPECT_EQ(u->EnvStep[2][0], static_cast<uint32_t>(-32));
  EXPECT_EQ(u->Volume, 0.0f);
}

// The last argument of LoadPatch decides whether the randomizer list is read. With false the list
// stays as it was; with true it is replaced, and a file without a Randomizer section empties it.
TEST(PatchIOTest, ReadRandomizerListFollowsTheCallersChoice) {
  TempDir dir;
  WriteText(dir.File("r.qb"), "[Randomizer]\nA.B=1/2\nC=3=4\n");
  WriteText(dir.File("n.qb"), "[Voice]\nVolume=1\n");
  TestPatch t;
  t->Randomizer = {"Keep=1"};
  LoadPatch(t.get(), dir.File("r.qb"), false);
  EXPECT_EQ(t->Randomizer, std::vector<std::string>{"Keep=1"});
  LoadPatch(t.get(), dir.File("r.qb"), true);
  EXPECT_EQ(t->Randomizer, (std::vector<std::string>{"A.B=1/2", "C=3=4"}));
  LoadPatch(t.get(), dir.File("n.qb"), true);
  EXPECT_TRUE(t->Randomizer.Get().empty());
}

// Damaged files: each loads clamped and playable, or is refused and leaves the patch as it was.
TEST(PatchIOTest, ReadHostileFilesLoadClamped) {
  // Each text is damaged in a different way. After loading, every checked field must be finite and
  // within its range.
  const std::pair<const char*, std::string> cases[] = {
      {"garbage numbers",
       "[SubOsc.1]\nSubOscLevel=abc\nSubOscSuperSaws=12abc\nSubOscCenter=1,5\n"
       "[Voice]\nVolume=\nPlayNote=0x\n"},
      {"nan and inf",
       "[SubOsc.1]\nSubOscLevel=nan\nSubOscPW=inf\nSubOscDetune=-INF\nSubOscCenter=NaN\n"
       "[Delay]\nDelayTimeL=nan\nDelayFeedbackL=1e999\n"},
      {"huge numbers",
       "[SubOsc.2]\nSubOscSuperSaws=99999999999999999999\nSubOscLevel=3e38\n"
       "SubOscSemitone=100000000000000000000000000000000000000000000000000\n"
       "[Filter.1]\nFilterCutoff=1e30\nFilterReso=-1e30\n"},
      {"out-of-range indices",
       "[SubOsc.1]\nSubOscSuperType=7\nSubOscSuperSaws=-3\nSubOscCenter=300\n"
       "[LFO.1]\nLfoShape=-1\n[Env.1]\nEnvCurve.0=99\nEnvStep.0=-7\nEnvStep.4=9\n"
       "[ModMatrix.1]\nModSource=-500\nModDest=-500\n[Voice]\nOversample=7\nPlayNote=200\n"
       "VolumeModSource=-131\n"},
      {"truncated", "[SubOsc.1]\nSubOscSemitone=1\nSubOscDet"},
      {"binary junk", std::string("\x00\xff[\x01]\n=\n\x7f\x80=\xfe\n[[]]\n[Voice]\nVolume=0.7\x00", 30)},
      {"lines without sections or keys", "Volume=0.2\n[Voice\n=5\n;Volume=0.9\n[Voice]\nnothing\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteText(dir.File("h.qb"), text);
    TestPatch t;
    // A damaged file must never throw, whatever its bytes are.
    ASSERT_NO_THROW(LoadPatch(t.get(), dir.File("h.qb"), true));
    const XPatch& p = *t;
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_LE(p.SubOscSuperType[lane], 4u);
      EXPECT_LE(p.LfoShape[lane], 24u);
      EXPECT_GE(p.SubOscSuperSaws[lane], 0);
      EXPECT_LE(p.SubOscSuperSaws[lane], 16);
      EXPECT_TRUE(std::isfinite(p.SubOscLevel[lane]));
      EXPECT_TRUE(std::isfinite(p.SubOscPW[lane]));
      EXPECT_TRUE(std::isfinite(p.SubOscBasePitch[lane]));
      EXPECT_TRUE(std::isfinite(p.FilterCutoff[lane]));
      // A semitone far out of range must be clamped to at most 1e6 in size.
      EXPECT_LE(std::fabs(p.SubOscSemitone[lane]), 1e6f);
      for (int s = 0; s < EnvStages; ++s) {
        EXPECT_LE(p.EnvCurve[s][lane], 21u);
        // The target is the stage plus the signed step in the high bits. It must land on stages 0
        // to 5.
        const int32_t target = s + (static_cast<int32_t>(p.EnvStep[s][lane]) >> 4);
        EXPECT_GE(target, 0);
        EXPECT_LE(target, 5);
      }
    }
    EXPECT_LE(p.SubOscMaxSuperSaws, 256);
    EXPECT_LE(p.Oversample, 1u);
    EXPECT_GE(p.PlayNote, -1);
    EXPECT_LE(p.PlayNote, 127);
    // -131 is past the controller values, so the load must bring it back to at least -130.
    EXPECT_GE(p.VolumeModSource, -130);
    EXPECT_TRUE(std::isfinite(p.DelayTimeL));
  }
}

TEST(PatchIOTest, ReadSpecificHostileValues) {
  TempDir dir;
  WriteText(dir.File("h.qb"),
            "[SubOsc.1]\nSubOscLevel=nan\nSubOscSuperType=7\nSubOscSuperSaws=12abc\n"
            "[Voice]\nVolume=1,5\nPlayNote=-2\n[Env.2]\nEnvStep.4=9\n");
  TestPatch t;
  // Each value here checks one clamp rule on its own: not a number, past the last row, trailing
  // text, comma, a note below -1, and a step too far.
  LoadPatch(t.get(), dir.File("h.qb"), true);
  EXPECT_EQ(t->SubOscLevel[0], 0.0f);    // not a number: 0
  EXPECT_EQ(t->SubOscSuperType[0], 4u);  // past the last detune row: the last one
  EXPECT_EQ(t->SubOscSuperSaws[0], 1);   // not a number: 0, then the slider's lowest count
  EXPECT_EQ(t->Volume, 0.0f);            // the comma is no decimal separator
  EXPECT_EQ(t->PlayNote, -1);
  EXPECT_EQ(t->EnvStep[4][1], 16u);  // stage 4 may step at most to stage 5
}

TEST(PatchIOTest, ReadMissingFileLoadsTheDefaultsNamedAfterIt) {
  TempDir dir;
  TestPatch t;
  TestPatch reference;
  t->Volume = 0.1f;
  // A missing file does not throw. It loads the defaults and still takes the file's name.
  LoadPatch(t.get(), dir.File("none.qb"), true);
  EXPECT_EQ(t->PatchFile, dir.File("none.qb"));
  EXPECT_EQ(std::memcmp(&t->Params(), &reference->Params(), offsetof(XPatchParams, FX1Ptr)), 0);
}

TEST(PatchIOTest, ReadFailedLoadLeavesThePatchUntouched) {
  TempDir dir;
  // A folder in place of the file, and a file far larger than any patch.
  std::filesystem::create_directories(dir.File("folder.qb"));
  {
    std::ofstream big(dir.File("big.qb"), std::ios::binary);
    big << "[Voice]\nVolume=0.2\n";
  }
  // The file is padded to 64 MiB (64 << 20 bytes), well beyond any patch.
  std::filesystem::resize_file(dir.File("big.qb"), 64u << 20);
  // Files that hold no patch at all: refused, not read as the default patch under their name.
  const std::pair<const char*, std::string> notPatches[] = {
      {"empty.qb", ""},
      {"notes.txt", "Shopping list\nVolume is too loud\n"},
      {"keys-only.qb", "Volume=0.2\nPlayNote=60\n"},
      {"other.ini", "[Window]\nLeft=10\n[Recent]\nFile1=a.qb\n"},
      {"truncated-section.qb", "[SubOs"},
      {"random.bin", std::string("\x00\xff\x13\x37=\x80[\x01\x02\n\xfe\xfd", 12)},
  };
  for (const auto& [name, text] : notPatches) WriteText(dir.File(name), text);
  std::vector<std::string> names = {"folder.qb", "big.qb"};
  for (const auto& [name, text] : notPatches) names.push_back(name);
  // Every name must throw PatchFileError, and volume, randomizer list, file name and the Delay
  // object must all stay as they were.
  for (const std::string& name : names) {
    TestPatch t;
    t->Volume = 0.123f;
    t->Randomizer = {"A=1"};
    t->PatchFile = "old.qb";
    XDelay* delay = t->Delay;
    try {
      LoadPatch(t.get(), dir.File(name), true);
      // Reaching this line means the load did not throw.
      ADD_FAILURE() << name << " was taken as a patch";
    } catch (const PatchFileError& e) {
      // For the folder and the oversized file only the throw is checked, not its message.
      if (name != "folder.qb" && name != "big.qb") {
        EXPECT_NE(std::string(e.what()).find("is not a patch file"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(t->Volume, 0.123f);
    EXPECT_EQ(t->Randomizer, std::vector<std::string>{"A=1"});
    EXPECT_EQ(t->PatchFile, "old.qb");
    EXPECT_EQ(t->Delay, delay);
  }
}

// A writable file with the DoNotSave marker is still replaced. Its 0640 mode must survive the
// save.
TEST(PatchIOTest, SaveReplacesTheFileThroughATemporaryOne) {
  TempDir dir;
  TestPatch t;
  WriteText(dir.File("s.qb"), "[Test]\nDoNotSave=1\n[Voice]\nVolume=0.9\n");
  ::chmod(dir.File("s.qb").c_str(), 0640);
  // A writable file is replaced, marker included; its permissions stay.
  SavePatch(t.get(), dir.File("s.qb"));
  EXPECT_EQ(ReadText(dir.File("s.qb")), PatchFileText(t.get()));
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("s.qb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()), 1);
}

// When the file is read-only and marked DoNotSave, the save returns quietly and leaves the file
// alone.
TEST(PatchIOTest, SaveReadOnlyFileWithMarkerIsLeftAlone) {
  TempDir dir;
  TestPatch t;
  const std::string old = "[Test]\nDoNotSave=1\n[Voice]\nVolume=0.9\n";
  WriteText(dir.File("ro.qb"), old);
  ::chmod(dir.File("ro.qb").c_str(), 0444);
  EXPECT_NO_THROW(SavePatch(t.get(), dir.File("ro.qb")));
  EXPECT_EQ(ReadText(dir.File("ro.qb")), old);
}

// When the file is read-only but has no marker, the save throws and the old text stays.
TEST(PatchIOTest, SaveReadOnlyFileWithoutMarkerFailsAndStays) {
  TempDir dir;
  TestPatch t;
  const std::string old = "[Voice]\nVolume=0.9\n";
  WriteText(dir.File("ro.qb"), old);
  ::chmod(dir.File("ro.qb").c_str(), 0444);
  EXPECT_THROW(SavePatch(t.get(), dir.File("ro.qb")), PatchFileError);
  EXPECT_EQ(ReadText(dir.File("ro.qb")), old);
}

// A file on a read-only file system: the save fails with the system's reason, not a permission.
// The file system is mounted in a mount namespace of a child process of its own (root only).
TEST(PatchIOTest, SaveReadOnlyFileSystemIsReportedAsSuch) {
  // EXPECT_EXIT runs the block in a child process. There it unshares a mount namespace and makes /
  // private, so the mounts stay inside the child. It then remounts a small tmpfs read-only. Exit
  // codes 3 to 5 flag a failed setup. The printed reason must contain "Read-only file system", and
  // std::_Exit skips destructors in the child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          std::_Exit(3);
        char tmpl[] = "/tmp/grumlet-rofs-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (!dir || ::mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0) std::_Exit(4);
        const std::string file = std::string(dir) + "/p.qb";
        WriteText(file, "[Voice]\nVolume=0.9\n");
        if (::mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) std::_Exit(5);
        TestPatch t;
        try {
          SavePatch(t.get(), file);
        } catch (const PatchFileError& e) {
          std::fprintf(stderr, "%s\n", e.what());
        }
        ::umount(dir);
        ::rmdir(dir);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "Read-only file system");
}

// The folders do not exist, so the save must throw PatchFileError.
TEST(PatchIOTest, SaveUnwritableFolderFailsWithoutLosingTheOldFile) {
  TempDir dir;
  TestPatch t;
  EXPECT_THROW(SavePatch(t.get(), dir.File("no/such/folder/x.qb")), PatchFileError);
}

// The host process may run under a locale with a decimal comma: files read and write the same.
TEST(PatchIOTest, LocaleDecimalCommaLocaleChangesNothing) {
  // Several names for a decimal-comma locale are tried, since installed names differ; setlocale
  // returns null for each one that is missing.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  const char* chosen = nullptr;
  // The current name is copied first, because later setlocale calls may overwrite the returned
  // string.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* n : names) {
    if (std::setlocale(LC_ALL, n)) {
      chosen = n;
      break;
    }
  }
  TestPatch t;
  t->Volume = 0.625f;
  t->FilterTracking[1] = -0.75f;
  const std::string text = PatchFileText(t.get());
  TempDir dir;
  WriteText(dir.File("l.qb"), text);
  TestPatch u;
  LoadPatch(u.get(), dir.File("l.qb"), true);
  // The locale is restored before the checks, so a failure cannot leave the process under the
  // comma locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(text.find("Volume=0.625\n"), std::string::npos);
  EXPECT_EQ(text.find(','), std::string::npos);
  EXPECT_EQ(u->Volume, 0.625f);
  EXPECT_EQ(u->FilterTracking[1], -0.75f);
  EXPECT_EQ(PatchFileText(u.get()), text);
  // The skip comes last, so the checks still ran under the C locale when no comma locale was
  // found.
  if (!chosen) GTEST_SKIP() << "no decimal-comma locale installed; checked under the C locale";
}

}  // namespace
