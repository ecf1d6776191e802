// The plug-in as a host sees it: a private copy of Grumlet.so loaded with dlopen and driven
// through its descriptor only.
#include <chrono>
#include <cmath>
#include <functional>
#include <random>

#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;

namespace {

using PluginInterfaceTest = LoadedPluginTest;

bool AllFinite(const std::vector<float>& v) {
  for (float x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace

TEST_F(PluginInterfaceTest, DescriptorFields) {
  auto entry = lib.Load();
  ASSERT_NE(entry, nullptr);
  Instance in(entry);
  ASSERT_NE(in.e, nullptr);
  EXPECT_EQ(in.e->magic, 0x56737450);
  EXPECT_EQ(in.e->flags, 0x131);
  EXPECT_EQ(in.e->uniqueID, 0x51423431);  // 'QB41'
  EXPECT_EQ(in.e->numInputs, 0);
  EXPECT_EQ(in.e->numOutputs, 2);
  EXPECT_EQ(in.e->numPrograms, 0);
  EXPECT_EQ(in.e->numParams, HostParameterCount);
  EXPECT_EQ(in.e->version, 1);
  EXPECT_EQ(in.e->processDoubleReplacing, nullptr);
  EXPECT_NE(in.e->processReplacing, nullptr);
  EXPECT_EQ(in.Dispatch(op::GetPlugCategory), 2);
  EXPECT_EQ(in.Dispatch(op::GetVstVersion), 2400);
}

TEST_F(PluginInterfaceTest, ExportsOnlyTheEntryPoint) {
  auto entry = lib.Load();
  ASSERT_NE(entry, nullptr);
  void* alias = dlsym(lib.Handle(), "main");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(dlsym(lib.Handle(), "ModulePath"), nullptr);
  EXPECT_EQ(dlsym(lib.Handle(), "_ZN12XSynthesizer10AllocateVoicesEv"), nullptr);
  Instance in(reinterpret_cast<grumlet::vst::PluginEntryProc>(alias));
  ASSERT_NE(in.e, nullptr);
  Instance second(entry);
  ASSERT_NE(second.e, nullptr);
  EXPECT_NE(in.e, second.e);
}

TEST_F(PluginInterfaceTest, HostRefusingTheVersionGetsNoInstance) {
  auto entry = lib.Load();
  Host().version = 0;
  EXPECT_EQ(entry(&HostCallback), nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
  Host().version = 2400;
  Instance in(entry);
  EXPECT_NE(in.e, nullptr);
}

TEST_F(PluginInterfaceTest, IdentificationStrings) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  EXPECT_EQ(in.Text(op::GetEffectName), "Grumlet");
  EXPECT_EQ(in.Dispatch(op::GetEffectName, 0, 0, std::vector<char>(64).data()), 1);
  EXPECT_EQ(in.Text(op::GetVendorString), "Quillbrook");
  EXPECT_EQ(in.Text(op::GetProductString), "Grumlet");
  EXPECT_EQ(in.Text(op::GetProgramName), "Single Mode");
  EXPECT_EQ(in.Dispatch(op::GetVendorVersion), 101);
  struct {
    const char* text;
    intptr_t answer;
  } canDo[] = {{"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstTimeInfo", 1},
               {"sendVstEvents", -1},   {"sendVstMidiEvent", -1},   {"offline", -1},
               {"bypass", -1},          {"midiProgramNames", 0},    {"", 0}};
  for (auto c : canDo) {
    EXPECT_EQ(in.Dispatch(op::CanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
  }
}

TEST_F(PluginInterfaceTest, ParametersOutsideTheListAndSections) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  EXPECT_EQ(in.Text(op::GetParamName, 0), "Extended");
  EXPECT_EQ(in.Text(op::GetParamName, 1), "*Osc1");
  EXPECT_EQ(in.Text(op::GetParamName, -1), "?");
  EXPECT_EQ(in.Text(op::GetParamName, 100000), "?");
  EXPECT_EQ(in.Text(op::GetParamDisplay, 0), "");
  EXPECT_EQ(in.Text(op::GetParamLabel, 3), "");
  // Only the declared parameters can be automated.
  struct {
    int32_t index;
    intptr_t answer;
  } automatable[] = {{-1, 0},     {0, 1},        {HostParameterCount - 1, 1}, {HostParameterCount, 0},
                     {100000, 0}, {INT32_MIN, 0}};
  for (auto a : automatable) EXPECT_EQ(in.Dispatch(op::CanBeAutomated, a.index), a.answer) << a.index;
  // Outside the list and a section header: nothing to read, nothing changes.
  for (float v : {0.0f, 0.75f, 1.0f, -5.0f, NAN, INFINITY}) {
    for (int32_t i : {-1, 1, HostParameterCount}) {
      in.e->setParameter(in.e, i, v);
      EXPECT_EQ(in.e->getParameter(in.e, i), 0.0f);
    }
  }
  // "Extended" reads the switch as the host's values (clamped, NaN ignored) leave it.
  const struct {
    float set;
    float read;
  } extended[] = {{0.75f, 1.0f}, {-5.0f, 0.0f}, {INFINITY, 1.0f}, {NAN, 1.0f}, {0.5f, 0.0f}, {NAN, 0.0f}};
  for (const auto& k : extended) {
    in.e->setParameter(in.e, 0, k.set);
    EXPECT_EQ(in.e->getParameter(in.e, 0), k.read) << k.set;
    EXPECT_EQ(in.Text(op::GetParamDisplay, 0), "") << k.set;  // its text stays empty
  }
}

TEST_F(PluginInterfaceTest, AutomationOffInTheSettingsGivesOneParameter) {
  WriteFile(lib.Dir() + "Grumlet.ini", "[editor]\nautomation=0\n");
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  EXPECT_EQ(in.e->numParams, 1);
  EXPECT_EQ(in.Text(op::GetParamName, 0), "?");
  // The one parameter left does nothing: the host may not automate it.
  EXPECT_EQ(in.Dispatch(op::CanBeAutomated, 0), 0);
}

TEST_F(PluginInterfaceTest, DamagedSettingsFileKeepsDefaults) {
  static const char damaged[] = "\xff\xfe[Editor\nAutomation=True\n\0\0garbage=";
  WriteFile(lib.Dir() + "Grumlet.ini", std::string(damaged, sizeof(damaged) - 1));
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  EXPECT_EQ(in.e->numParams, HostParameterCount);
}

// A default patch beside the plug-in that exists but cannot be read (here far larger than any
// patch, which stops root as well): the instance is still made, with the built-in sound, and the
// user is told which file it was.
TEST_F(PluginInterfaceTest, UnreadableDefaultPatchLeavesTheBuiltInSound) {
  const std::string file = lib.Dir() + "Grumlet.qb";
  WriteFile(file, "[Voice]\nVolume=0\n");
  std::filesystem::resize_file(file, 64u << 20);
  auto entry = lib.Load();
  testing::internal::CaptureStderr();
  Instance in(entry);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(in.e, nullptr);
  EXPECT_NE(err.find(file), std::string::npos) << err;
  EXPECT_NE(err.find(lib.Dir() + "Grumlet.so"), std::string::npos) << err;
  in.Start();
  in.Midi({{0x90, 60, 100}});
  std::vector<float> l, r;
  in.Render(l, r, 4096);
  float peak = 0.0f;
  for (float x : l) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f);
}

TEST_F(PluginInterfaceTest, DefaultChunkNamesTheDefaultPatch) {
  const auto entry = lib.Load();
  Instance in(entry);
  ASSERT_NE(in.e, nullptr);
  auto c = in.Chunk();
  ASSERT_GT(c.size(), 272u);
  EXPECT_EQ(PatchTextValue(PatchCopyOf(c), "Engine", "Version"), "1.0.0");
  EXPECT_EQ(c[0], 0);
  int32_t maxVoice;
  std::memcpy(&maxVoice, c.data() + 4, 4);
  EXPECT_EQ(maxVoice, 15);
  const std::string path = lib.Dir() + "Grumlet.qb";
  ASSERT_EQ(c[8], path.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.data() + 9), c[8]), path);
  // Restored where the default file is missing too (a fresh installation): the patch is as it
  // was, nothing to save, and the state saved again is the same.
  Instance again(entry);
  ASSERT_NE(again.e, nullptr);
  EXPECT_EQ(again.SetChunk(c), 1);
  EXPECT_EQ(again.Chunk(), c);
}

TEST_F(PluginInterfaceTest, ChunkRestoreRoundTrips) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start();
  const std::string patch = lib.Dir() + "other.qb";
  WriteFile(patch, "[Voice]\nVolume=0.5\n");
  // Paths that exist but cannot be read as a patch (for root as well): a folder, and a file far
  // larger than any patch.
  const std::string folder = lib.Dir() + "folder.qb";
  std::filesystem::create_directory(folder);
  const std::string huge = lib.Dir() + "huge.qb";
  WriteFile(huge, "[Voice]\n");
  std::filesystem::resize_file(huge, 64u << 20);
  const std::string missing = lib.Dir() + "missing.qb";
  struct Case {
    uint8_t channel;
    int32_t maxVoice;
    std::string path;
    uint8_t expectChannel;
    int32_t expectVoice;
    std::string expectPath;  // a path that cannot be read leaves the one before
    bool reported;           // a missing or unreadable file is reported
  } cases[] = {
      {1, 7, patch, 1, 7, patch, false},
      {15, 0, missing, 15, 0, missing, true},
      {2, 100, "", 2, 15, "", false},
      {0, -1, patch, 0, -1, patch, false},
      {3, INT32_MIN, patch, 3, -1, patch, false},
      // Only 16 channels exist: a larger byte is taken modulo 16.
      {200, 15, patch, 8, 15, patch, false},
      {16, 15, patch, 0, 15, patch, false},
      {255, 15, patch, 15, 15, patch, false},
      {4, 5, folder, 4, 5, patch, true},
      {5, 6, huge, 5, 6, patch, true},
      {6, 7, missing, 6, 7, missing, true},
      {7, 8, folder, 7, 8, missing, true},
  };
  for (const auto& k : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(in.SetChunk(MakeChunk(k.channel, k.maxVoice, k.path)), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(k.path) != std::string::npos && !k.path.empty(), k.reported) << k.path << "\n" << err;
    auto c = in.Chunk();
    ASSERT_GT(c.size(), 264u);
    EXPECT_EQ(c[0], k.expectChannel) << int(k.channel);
    int32_t v;
    std::memcpy(&v, c.data() + 4, 4);
    EXPECT_EQ(v, k.expectVoice) << k.maxVoice;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.data() + 9), c[8]), k.expectPath) << k.path;
  }
  // The instance stays audible on the channel it shows: a note on channel 9 (byte 200 modulo
  // 16) sounds.
  in.SetChunk(MakeChunk(200, 15, patch));
  std::vector<float> l, r;
  in.Midi({{0x98, 60, 100}});
  in.Render(l, r, 4096);
  float peak = 0.0f;
  for (float x : l) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f);
}

// A state shorter than the fixed part, or longer without the patch copy's marker after it, is not
// this plug-in's: it is refused whole with a report, and channel, voices, the patch and the
// extended range stay as they were.
TEST_F(PluginInterfaceTest, StateOfAnotherFormatChangesNothing) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start();
  const std::string file = lib.Dir() + "a.qb";
  WriteFile(file, "[Voice]\nVolume=0.375\n");
  in.SetChunk(MakeChunk(4, 3, file));
  const auto before = in.Chunk();
  ASSERT_GT(before.size(), 264u);
  // Another program's state of 1,221 bytes: a channel, a voice count, a path length and an
  // "Extended" byte where this plug-in keeps them.
  std::vector<uint8_t> other(1221);
  std::mt19937 rng(1221);
  for (auto& b : other) b = uint8_t(rng());
  other[0] = 9;
  other[1] = 1;
  other[4] = 1;
  other[5] = other[6] = other[7] = 0;
  other[8] = 20;
  const auto withTail = [](const std::string& tail) {
    std::vector<uint8_t> c = MakeChunk(9, 1, "");
    c[1] = 1;
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
  };
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"1 byte", std::vector<uint8_t>(1, 0x5A)},
      {"263 bytes", std::vector<uint8_t>(263, 0x5A)},
      {"another program's 1,221 bytes", other},
      {"filler bytes", std::vector<uint8_t>(100000, 0x5A)},
      {"one byte more", withTail("Q")},
      {"the marker cut", withTail("QBP")},
      {"another marker", withTail(std::string("QBPX\x05\0\0\0hello", 13))},
      {"the marker in lower case", withTail(std::string("qbpt\x05\0\0\0hello", 13))},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(in.SetChunk(data), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Different synthesizer data format!"), std::string::npos) << err;
    EXPECT_NE(err.find(lib.Dir() + "Grumlet.so"), std::string::npos);
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
    EXPECT_EQ(in.e->getParameter(in.e, 0), 0.0f);
    EXPECT_EQ(in.Chunk(), before);
  }
  EXPECT_EQ(in.Dispatch(op::SetChunk, 0, 264, nullptr), 1);
  EXPECT_EQ(in.Chunk(), before);
}

// The host parameter named `name`, or -1.
int32_t ParamIndex(Instance& in, const std::string& name) {
  for (int32_t i = 0; i < in.e->numParams; ++i)
    if (in.Text(op::GetParamName, i) == name) return i;
  return -1;
}

// "Extended" (host parameter 0) reads as it stands and travels with the state, so a value in the
// extended range comes back whether the host restores the state alone or then writes back every
// parameter value it recorded, in whatever order.
TEST_F(PluginInterfaceTest, ExtendedRangeTravelsWithTheState) {
  const auto entry = lib.Load();
  Instance in(entry);
  ASSERT_NE(in.e, nullptr);
  in.Start();
  const std::string file = lib.Dir() + "song.qb";
  WriteFile(file, "[Voice]\nVolume=0.5\n");
  ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, file)), 1);
  const int32_t level = ParamIndex(in, "Osc1.Level");  // slider 0..1, extended -8..8
  ASSERT_GT(level, 0);
  in.e->setParameter(in.e, 0, 1.0f);
  EXPECT_EQ(in.e->getParameter(in.e, 0), 1.0f);
  EXPECT_EQ(in.Text(op::GetParamDisplay, 0), "");
  in.e->setParameter(in.e, level, 0.75f);
  ASSERT_EQ(in.Text(op::GetParamDisplay, level), "4");
  // What a host records: every parameter's value, then the state.
  std::vector<float> recorded(size_t(in.e->numParams));
  for (int32_t i = 0; i < in.e->numParams; ++i) recorded[size_t(i)] = in.e->getParameter(in.e, i);
  EXPECT_EQ(recorded[0], 1.0f);
  const std::vector<uint8_t> state = in.Chunk();
  ASSERT_GT(state.size(), 264u);
  EXPECT_EQ(state[1], 1);

  enum Replay { None, InOrder, Reversed, LevelOnly };
  const std::pair<const char*, Replay> cases[] = {
      {"the state alone", None},
      {"every recorded value in order", InOrder},
      {"every recorded value, last first", Reversed},
      {"the level alone (an automation lane)", LevelOnly},
  };
  for (const auto& [name, replay] : cases) {
    SCOPED_TRACE(name);
    Instance again(entry);
    ASSERT_NE(again.e, nullptr);
    again.Start();
    ASSERT_EQ(again.e->getParameter(again.e, 0), 0.0f);
    ASSERT_EQ(again.SetChunk(state), 1);
    const int32_t n = again.e->numParams;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = replay == Reversed ? n - 1 - k : k;
      if (replay == InOrder || replay == Reversed || (replay == LevelOnly && i == level))
        again.e->setParameter(again.e, i, recorded[size_t(i)]);
    }
    EXPECT_EQ(again.e->getParameter(again.e, 0), 1.0f);
    EXPECT_EQ(again.Text(op::GetParamDisplay, 0), "");
    EXPECT_EQ(again.Text(op::GetParamDisplay, level), "4");
    EXPECT_EQ(again.e->getParameter(again.e, level), 0.75f);
    EXPECT_EQ(again.Chunk()[1], 1);
  }
  // Switched off, the state says so and the level maps onto the slider's range again.
  in.e->setParameter(in.e, 0, 0.0f);
  EXPECT_EQ(in.e->getParameter(in.e, 0), 0.0f);
  EXPECT_EQ(in.Text(op::GetParamDisplay, 0), "");
  EXPECT_EQ(in.Chunk()[1], 0);
  in.e->setParameter(in.e, level, 0.75f);
  EXPECT_EQ(in.Text(op::GetParamDisplay, level), "0.75");
}

// Byte 1 of the state is the switch: 1 is on, any other value off (older states hold 0 there, or
// whatever another build left).
TEST_F(PluginInterfaceTest, OnlyByteOneValueOneSwitchesExtendedOn) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  for (int value : {1, 0, 2, 0x80, 0xFF, 1}) {
    SCOPED_TRACE(value);
    in.e->setParameter(in.e, 0, value == 1 ? 0.0f : 1.0f);  // the opposite of what the state says
    std::vector<uint8_t> c = MakeChunk(2, 5, "");
    c[1] = uint8_t(value);
    ASSERT_EQ(in.SetChunk(c), 1);
    EXPECT_EQ(in.e->getParameter(in.e, 0), value == 1 ? 1.0f : 0.0f);
    EXPECT_EQ(in.Chunk()[1], value == 1 ? 1 : 0);
  }
}

// Paths in the reports of a restore are shown with control bytes and broken UTF-8 escaped: the
// message stays readable, one line per path, and carries nothing a terminal would obey.
TEST_F(PluginInterfaceTest, PathsInReportsAreEscaped) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  const std::string raw = "x\ny\x1B[2J\xFF\xC3(.qb";
  const std::string shown = "x\\x0Ay\\x1B[2J\\xFF\\xC3(.qb";
  const std::string noPatch = lib.Dir() + "no-patch-" + raw;
  WriteFile(noPatch, "hello\n");
  const std::pair<std::string, std::string> cases[] = {
      {lib.Dir() + "missing-" + raw, lib.Dir() + "missing-" + shown},
      {noPatch, lib.Dir() + "no-patch-" + shown},
  };
  for (const auto& [path, inReport] : cases) {
    SCOPED_TRACE(inReport);
    testing::internal::CaptureStderr();
    ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, path)), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(inReport), std::string::npos) << err;
    for (unsigned char c : err) {
      EXPECT_TRUE((c >= 0x20 && c != 0x7F && c < 0x80) || c == '\n') << int(c);
    }
  }
}

// The project's state carries the patch: a restore takes the patch from the copy, whatever became
// of the file it names, keeps that file as the patch's file and writes nothing; a file that is
// gone is written by the next state request (the patch is modified). (A file that holds something
// else is left alone: tests/plugin/NamedFileTest.cpp.)
TEST_F(PluginInterfaceTest, ChunkCarriesThePatchItRestores) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start();
  const std::string file = lib.Dir() + "song.qb";
  const std::string other = lib.Dir() + "other.qb";
  WriteFile(file, "[Voice]\nVolume=0.25\n[Randomizer]\nOsc1.Level=0.1/0.9\n");
  WriteFile(other, "[Voice]\nVolume=0.5\n");
  ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, file)), 1);
  const std::vector<uint8_t> saved = in.Chunk();
  const std::string copy = PatchCopyOf(saved);
  ASSERT_EQ(PatchTextValue(copy, "Voice", "Volume"), "0.25");
  ASSERT_EQ(PatchTextValue(copy, "Randomizer", "Osc1.Level"), "0.1/0.9");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    std::function<void()> change;  // what became of the named file since the project was saved
    bool written;                  // the next state request writes the file
  } cases[] = {
      {"the file is gone", [&] { std::filesystem::remove(file); }, true},
      {"the file holds the copy", [&] { WriteFile(file, copy); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, other)), 1);
    k.change();
    const bool existed = std::filesystem::exists(file);
    const std::string before = ReadFileText(file);
    if (existed) std::filesystem::last_write_time(file, old);
    testing::internal::CaptureStderr();
    ASSERT_EQ(in.SetChunk(saved), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::filesystem::exists(file), existed) << "nothing is written at restore";
    EXPECT_EQ(ReadFileText(file), before);
    const std::vector<uint8_t> again = in.Chunk();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data() + 9), again[8]), file);
    EXPECT_EQ(PatchCopyOf(again), copy);
    EXPECT_EQ(ReadFileText(file), copy);
    if (!k.written) {
      EXPECT_EQ(std::filesystem::last_write_time(file), old);
    }
  }
  // A project whose path could not be stored (length 0) still restores its sound.
  ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, other)), 1);
  const std::string data = lib.Dir() + "data";
  std::vector<uint8_t> unnamed;
  {
    const testenv::ScopedEnv xdg("XDG_DATA_HOME", data);
    ASSERT_EQ(in.SetChunk(WithPatchCopy(MakeChunk(0, 15, ""), copy)), 1);
    unnamed = in.Chunk();
  }
  EXPECT_EQ(PatchCopyOf(unnamed), copy);
  const std::string automatic(reinterpret_cast<const char*>(unnamed.data() + 9), unnamed[8]);
  EXPECT_EQ(automatic.rfind(data + "/Grumlet/", 0), 0u) << automatic;
  EXPECT_EQ(ReadFileText(automatic), copy);
}

// A damaged copy is ignored with a report; the fixed part and the named file apply as they do for
// a chunk without a copy.
TEST_F(PluginInterfaceTest, DamagedPatchCopyIsIgnored) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start();
  const std::string file = lib.Dir() + "named.qb";
  WriteFile(file, "[Voice]\nVolume=0.375\n");
  const std::string good = "[Voice]\nVolume=0.625\n";
  const std::vector<uint8_t> fixed = MakeChunk(3, 7, file);
  auto withHeader = [&](const char* marker, uint32_t length, const std::string& text) {
    std::vector<uint8_t> c = fixed;
    c.insert(c.end(), marker, marker + 4);
    for (int i = 0; i < 4; ++i) c.push_back(uint8_t(length >> (8 * i)));
    c.insert(c.end(), text.begin(), text.end());
    return c;
  };
  const std::vector<uint8_t> markerAlone = [&] {
    auto c = fixed;
    c.insert(c.end(), {'Q', 'B', 'P', 'T', 5, 0});
    return c;
  }();
  const std::string tooLarge((256u << 10) + 1, '\n');
  const struct {
    const char* name;
    std::vector<uint8_t> chunk;
    const char* problem;  // what the report says of the copy
  } cases[] = {
      {"the marker and half a length", markerAlone, "(it ends inside its length)"},
      {"a length past the end", withHeader("QBPT", uint32_t(good.size() + 1), good),
       "(its length does not match)"},
      {"a length short of the end", withHeader("QBPT", uint32_t(good.size() - 1), good),
       "(its length does not match)"},
      {"a copy over 256 KiB", withHeader("QBPT", uint32_t(tooLarge.size()), tooLarge),
       "(it is too large: 262145 bytes, the limit is 262144)"},
      {"a length over 256 KiB", withHeader("QBPT", 0xFFFFFFFFu, good),
       "(it is too large: 4294967295 bytes, the limit is 262144)"},
      {"a text that is no patch", withHeader("QBPT", 11, "hello world"), "(it holds no patch)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(in.SetChunk(MakeChunk(0, 15, "")), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(in.SetChunk(k.chunk), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("The patch stored with the project is damaged ") + k.problem),
              std::string::npos)
        << err;
    const std::vector<uint8_t> c = in.Chunk();
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data() + 9), c[8]), file);
    EXPECT_EQ(PatchTextValue(PatchCopyOf(c), "Voice", "Volume"), "0.375");
  }
  // The same header with the right length restores the copy (the named file holds another patch:
  // the next state request saves the copy's to an automatic file).
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", lib.Dir() + "data");
  ASSERT_EQ(in.SetChunk(withHeader("QBPT", uint32_t(good.size()), good)), 1);
  EXPECT_EQ(PatchTextValue(PatchCopyOf(in.Chunk()), "Voice", "Volume"), "0.625");
}

TEST_F(PluginInterfaceTest, RandomChunksGiveDefinedState) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  in.Start();
  std::mt19937 rng(12345);
  std::vector<float> l, r;
  for (int i = 0; i < 300; ++i) {
    // The fixed part alone, and with random bytes after it.
    std::vector<uint8_t> c(264 + (i % 2 ? rng() % 600 : 0));
    for (auto& b : c) b = uint8_t(rng());
    EXPECT_EQ(in.SetChunk(c), 1);
    auto back = in.Chunk();
    ASSERT_GT(back.size(), 264u);
    int32_t v;
    std::memcpy(&v, back.data() + 4, 4);
    EXPECT_GE(v, -1);
    EXPECT_LE(v, 15);
    EXPECT_LE(back[8], 255);
    in.Midi({{uint8_t(0x90 | (c[0] & 15)), 60, 100}});
    in.Render(l, r, 64);
    EXPECT_TRUE(AllFinite(l) && AllFinite(r));
  }
}

TEST_F(PluginInterfaceTest, PathLongerThanAChunkHoldsIsNotCut) {
  // A folder name long enough that the default patch path passes 255 bytes.
  const std::string deep = lib.Dir() + std::string(240, 'd') + "/";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(std::string(GRUMLET_BINARY_DIR) + "/Grumlet.so", deep + "Grumlet.so");
  void* h = dlopen((deep + "Grumlet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  {
    Instance in(reinterpret_cast<grumlet::vst::PluginEntryProc>(dlsym(h, "VSTPluginMain")));
    ASSERT_NE(in.e, nullptr);
    // Reported at the first state request only: hosts ask for the state at every save.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      auto c = in.Chunk();
      ASSERT_GT(c.size(), 264u);
      EXPECT_EQ(c[8], 0);
      EXPECT_FALSE(PatchCopyOf(c).empty());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t first = err.find("longer than 255");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("longer than 255", first + 1), std::string::npos) << err;
  }
  dlclose(h);
}

TEST_F(PluginInterfaceTest, BadHostCallsHaveDefinedResults) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  std::vector<float> l, r;
  // Before any rate, block size or resume.
  in.Render(l, r, 256);
  EXPECT_TRUE(AllFinite(l) && AllFinite(r));
  in.Midi({{0x90, 60, 100}});
  for (float rate : {0.0f, -44100.0f, NAN, INFINITY, 1.0e9f, 1.0f, 192000.0f}) {
    in.Dispatch(op::SetSampleRate, 0, 0, nullptr, rate);
    in.Render(l, r, 64);
    EXPECT_TRUE(AllFinite(l) && AllFinite(r)) << rate;
  }
  for (intptr_t block : {intptr_t(0), intptr_t(1), intptr_t(8192), intptr_t(-1), intptr_t(1) << 40}) {
    in.Dispatch(op::SetBlockSize, 0, block);
  }
  in.Dispatch(op::MainsChanged, 0, 1);
  for (int32_t frames : {1, 8192, 0, -5}) {
    in.Render(l, r, frames);
    EXPECT_TRUE(AllFinite(l) && AllFinite(r)) << frames;
    in.Render(l, r, frames, false);
  }
  // Null buffers, null channel pointers, null event lists, null events, foreign event kinds.
  in.e->processReplacing(in.e, nullptr, nullptr, 64);
  float* half[2] = {l.data(), nullptr};
  in.e->processReplacing(in.e, nullptr, half, 64);
  in.e->process(in.e, nullptr, half, 64);
  EXPECT_EQ(in.Dispatch(op::ProcessEvents, 0, 0, nullptr), 0);
  struct {
    int32_t numEvents;
    intptr_t reserved;
    void* events[3];
  } list{3, 0, {nullptr, nullptr, nullptr}};
  grumlet::vst::VstMidiSysexEvent sysex{};
  sysex.type = grumlet::vst::EventType::SysEx;
  sysex.dumpBytes = 1000000;  // lies about its size; not read
  list.events[1] = &sysex;
  EXPECT_EQ(in.Dispatch(op::ProcessEvents, 0, 0, &list), 1);
  // Malformed MIDI: data bytes above 127, unknown status bytes, running status without status.
  in.Midi({{0x90, 200, 100},
           {0x90, 60, 255},
           {0xF4, 1, 2},
           {0x3C, 0x40},
           {0xFF},
           {0xF0, 0x7E},
           {0xB0, 0xFF, 0xFF}});
  in.Render(l, r, 128);
  EXPECT_TRUE(AllFinite(l) && AllFinite(r));
  // Editor requests without a window.
  grumlet::vst::ERect* rect = nullptr;
  in.Dispatch(op::EditGetRect, 0, 0, &rect);
  in.Dispatch(op::EditIdle);
  in.Dispatch(op::EditClose);
  EXPECT_EQ(in.Dispatch(9999), 0);
}

// A patch whose only output is a tempo-clocked echo (0.125 bars, no dry signal): the echo of a
// note comes 0.125 bars after it, 0.25 s at 120 beats per minute and 0.5 s at 60. The host first
// gives 60 beats per minute, then the condition of the row while the note plays.
TEST_F(PluginInterfaceTest, TempoFallsBackToTheLastValid) {
  auto entry = lib.Load();
  const std::string patch = lib.Dir() + "echo.qb";
  WriteFile(patch,
            "[Delay]\nDelayWet=1\nDelayDry=0\nDelayTimeL=0.125\nDelayTimeR=0.125\n"
            "DelayFeedbackL=0\nDelayFeedbackR=0\nDelayClocked=1\n");
  struct Case {
    const char* name;
    void (*host)();
    int echoAt;  // samples after the note start
  } cases[] = {
      {"tempo 60", [] {}, 22050},
      {"tempo 120", [] { Host().time.tempo = 120.0; }, 11025},
      {"no time information", [] { Host().giveTime = false; }, 22050},
      {"tempo not a number", [] { Host().time.tempo = NAN; }, 22050},
      {"tempo flag cleared",
       [] {
         Host().time.flags = 0;
         Host().time.tempo = 240.0;
       },
       22050},
      {"huge tempo held at 1e6", [] { Host().time.tempo = 1e300; }, 1},
  };
  for (const auto& c : cases) {
    ResetHost();
    Host().time.tempo = 60.0;
    Instance in(entry);
    ASSERT_NE(in.e, nullptr);
    in.Start();
    in.SetChunk(MakeChunk(0, 15, patch));
    std::vector<float> l, r;
    in.Render(l, r, 512);
    c.host();
    in.Midi({{0x90, 69, 127}});
    int onset = -1;
    for (int block = 0; block < 60 && onset < 0; ++block) {
      if (block == 4) in.Midi({{0x80, 69, 0}});
      in.Render(l, r, 512);
      for (int i = 0; i < 512 && onset < 0; ++i) {
        if (std::fabs(l[size_t(i)]) > 1e-3f) onset = block * 512 + i;
      }
    }
    EXPECT_GE(onset, c.echoAt) << c.name;
    EXPECT_LT(onset, c.echoAt + 400) << c.name;
  }
}

TEST_F(PluginInterfaceTest, ResumeAsksForMidi) {
  Instance in(lib.Load());
  ASSERT_NE(in.e, nullptr);
  const int before = Host().wantMidi;
  in.Dispatch(op::MainsChanged, 0, 1);
  EXPECT_EQ(Host().wantMidi, before + 1);
}
