// A reopened project and the patch file its state names: the file is written by the project's
// saves only while it is the patch's file (missing, holding the same patch, or holding what this
// instance last wrote there); anything else there is left as it is, the patch goes to an
// automatic file, and the user is told once.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CapturingSink.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/ScopedEnv.h"
#include "patch/PatchUnit.h"
#include "plugin/MsgBoxUnit.h"
#include "plugin/SynthUnit.h"

using namespace testhost;
using namespace grumlet::engine;
using namespace grumlet::plugin;
namespace op = grumlet::vst::PluginOpcode;
namespace fs = std::filesystem;

namespace {

class NamedFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildStartupTables(); }
  void SetUp() override {
    ResetHost();
    dir = MakeTempDir();
    fs::create_directories(dir + "sounds");
    fs::create_directories(dir + "plugin");
    file = dir + "sounds/lead.qb";
    data = dir + "data/Grumlet";
    xdg.emplace("XDG_DATA_HOME", dir + "data");
    savedModuleDir = ModuleDir;
    ModuleDir = dir + "plugin/";
    SetMessageSink(&sink);
  }
  void TearDown() override {
    for (XSynthesizer* s : made) s->getAeffect()->dispatcher(s->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
    SetMessageSink(nullptr);
    ModuleDir = savedModuleDir;
    xdg.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  XSynthesizer& Make() {
    made.push_back(new XSynthesizer(&HostCallback));
    return *made.back();
  }
  // The host's state request and restore, through the dispatcher as a host makes them.
  static std::vector<uint8_t> Request(XSynthesizer& s) {
    void* c = nullptr;
    const intptr_t n = s.getAeffect()->dispatcher(s.getAeffect(), op::GetChunk, 0, 0, &c, 0.0f);
    EXPECT_GT(n, 264);
    if (n <= 264 || !c) return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(c), static_cast<uint8_t*>(c) + n);
  }
  static void Restore(XSynthesizer& s, std::vector<uint8_t> state) {
    ASSERT_EQ(s.getAeffect()->dispatcher(s.getAeffect(), op::SetChunk, 0, intptr_t(state.size()),
                                         state.data(), 0.0f),
              1);
  }
  static void Edit(XSynthesizer& s, float volume) {
    s.Patch().Params().Volume = volume;
    s.Multi->Modified = true;
  }
  static std::string Named(const std::vector<uint8_t>& c) {
    return c.size() < 264 ? std::string() : std::string(reinterpret_cast<const char*>(c.data() + 9), c[8]);
  }
  // A patch's text as a save writes it, with the volume given.
  std::string PatchText(float volume) {
    XSynthesizer& s = Make();
    s.Patch().Params().Volume = volume;
    return grumlet::patch::PatchFileText(&s.Patch());
  }
  // The state of a project whose patch (held in its copy) names `path`.
  static std::vector<uint8_t> State(const std::string& path, const std::string& copy) {
    return WithPatchCopy(MakeChunk(0, 15, path), copy);
  }
  std::set<std::string> Automatic() {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(data, ec)) files.insert(f.path().string());
    return files;
  }
  // The reports that name `path`.
  static size_t Naming(const std::vector<std::string>& told, const std::string& path) {
    size_t n = 0;
    for (const std::string& m : told) n += m.find(path) != std::string::npos;
    return n;
  }

  CapturingSink sink;
  std::string dir, file, data, savedModuleDir;
  std::optional<testenv::ScopedEnv> xdg;
  std::vector<XSynthesizer*> made;
};

// What can sit at a named file: its bytes, or a folder (no bytes).
struct TFileState {
  bool folder = false;
  std::string bytes;
};
TFileState Snapshot(const std::string& path) {
  if (fs::is_directory(path)) return {true, {}};
  return {false, ReadFileText(path)};
}
bool operator==(const TFileState& a, const TFileState& b) {
  return a.folder == b.folder && a.bytes == b.bytes;
}

}  // namespace

// A project reopened after the file it names changed: the copy plays, the file is never written,
// the next two state requests save the patch to one automatic file of the instance, which a later
// restore naming the same file takes again, and the user is told once, naming the file. Files the
// program named itself (the default patch beside the plug-in, an automatic file) go to an
// automatic file without a message, as they always did (a new one at each restore).
TEST_F(NamedFileTest, ChangedFileIsLeftAloneAndThePatchSavedElsewhere) {
  const std::string copy = PatchText(0.25f);
  const std::string other = PatchText(0.75f);
  ASSERT_NE(copy.find("Volume=0.25"), std::string::npos);
  const std::string defaultPatch = dir + "plugin/Grumlet.qb";
  const std::string foreignAutomatic = dir + "elsewhere/Grumlet/Patch-20240101-120000.qb";
  fs::create_directories(dir + "elsewhere/Grumlet");
  const struct {
    const char* name;
    const std::string& path;
    std::function<void(const std::string&)> make;  // what sits at the file when the project opens
    bool usersFile;  // told, and its automatic file taken again by a later restore
  } cases[] = {
      {"another patch", file, [&](const std::string& f) { WriteFile(f, other); }, true},
      {"a text file with no patch section", file,
       [](const std::string& f) { WriteFile(f, "some notes, not a patch.\n\n"); }, true},
      {"a file over the reading limit", file,
       [&](const std::string& f) {
         std::string big = copy;
         while (big.size() <= (256u << 10)) big += "; a comment line, to make the file larger\n";
         WriteFile(f, big);
       },
       true},
      {"a folder", file, [](const std::string& f) { fs::create_directory(f); }, true},
      {"the default patch beside the plug-in, another patch", defaultPatch,
       [&](const std::string& f) { WriteFile(f, other); }, false},
      {"an automatic file of another instance, another patch", foreignAutomatic,
       [&](const std::string& f) { WriteFile(f, other); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::error_code ec;
    fs::remove_all(k.path, ec);
    fs::remove_all(dir + "data", ec);
    k.make(k.path);
    const TFileState before = Snapshot(k.path);
    const std::vector<uint8_t> state = State(k.path, copy);

    XSynthesizer& s = Make();
    sink.Take();
    Restore(s, state);
    // Until the next request the patch shows the file's name, modified.
    EXPECT_EQ(s.Patch().PatchFile, k.path);
    EXPECT_TRUE(s.Multi->Modified.load());
    EXPECT_EQ(s.Patch().Volume, 0.25f) << "the copy plays";

    const std::vector<uint8_t> first = Request(s);
    const std::vector<uint8_t> second = Request(s);
    const std::string automatic = Named(first);
    EXPECT_EQ(automatic.rfind(data + "/Patch-", 0), 0u) << automatic;
    EXPECT_EQ(Named(second), automatic);
    EXPECT_EQ(Automatic(), std::set<std::string>{automatic});
    EXPECT_EQ(ReadFileText(automatic), copy);
    EXPECT_EQ(PatchCopyOf(second), copy);
    EXPECT_TRUE(Snapshot(k.path) == before) << "the named file is left as it was";

    // The same state again (a host's undo, the project opened again in this instance): the
    // automatic file made for that file is taken again, and nothing is told twice.
    if (k.usersFile) {
      Restore(s, state);
      Edit(s, 0.5f);
      EXPECT_EQ(Named(Request(s)), automatic);
      EXPECT_EQ(Automatic(), std::set<std::string>{automatic});
      EXPECT_TRUE(Snapshot(k.path) == before);
    }

    const std::vector<std::string> told = sink.Take();
    std::string all;
    for (const std::string& m : told) all += m + "\n";
    if (k.usersFile) {
      EXPECT_EQ(told.size(), 1u) << all;
      EXPECT_EQ(Naming(told, k.path), 1u) << all;
      EXPECT_NE(all.find("changed since the project was saved"), std::string::npos) << all;
      EXPECT_NE(all.find(data + "/"), std::string::npos) << "where the patch goes: " << all;
    } else {
      EXPECT_TRUE(told.empty()) << all;
    }
  }
}

// The named file stays the patch's file, without a message and without an automatic file: when it
// is missing (the next request writes it there); when it holds the same patch in other bytes (line
// ends, keys left out) after a load that changed nothing (then nothing is written at all); and
// when it holds what this instance's request wrote there last (a host's undo of an edit: the file
// follows the state, as a project save always did).
TEST_F(NamedFileTest, TheFileStaysThePatchsWhereItHoldsThePatch) {
  const std::string copy = PatchText(0.25f);
  // Each part starts without automatic files (a part that failed leaves none to the next).
  auto noAutomaticFiles = [&] {
    std::error_code ec;
    fs::remove_all(dir + "data", ec);
  };
  {
    SCOPED_TRACE("missing");
    noAutomaticFiles();
    XSynthesizer& s = Make();
    sink.Take();
    Restore(s, State(file, copy));
    EXPECT_TRUE(s.Multi->Modified.load());
    EXPECT_EQ(Named(Request(s)), file);
    EXPECT_EQ(ReadFileText(file), copy);
    EXPECT_TRUE(Automatic().empty());
    EXPECT_TRUE(sink.Take().empty());
  }
  std::string crlf;
  for (char ch : copy) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const std::pair<const char*, std::string> sameSound[] = {
      {"the same patch with CRLF line ends", crlf},
      {"the same patch with keys left out", "[Voice]\r\nVolume=0.25\r\n"},
  };
  for (const auto& [name, text] : sameSound) {
    SCOPED_TRACE(name);
    noAutomaticFiles();
    WriteFile(file, text);
    // The file loaded as the editor's Load does, never changed, and the project saved.
    XSynthesizer& loader = Make();
    grumlet::patch::LoadPatch(&loader.Patch(), file, true);
    loader.Multi->MadeUpName = false;
    loader.Multi->Modified = false;
    const std::vector<uint8_t> saved = Request(loader);
    EXPECT_EQ(Named(saved), file);
    EXPECT_EQ(PatchCopyOf(saved), copy);
    // The project opened again.
    XSynthesizer& s = Make();
    sink.Take();
    Restore(s, saved);
    EXPECT_FALSE(s.Multi->Modified.load());
    EXPECT_EQ(Named(Request(s)), file);
    EXPECT_EQ(Named(Request(s)), file);
    EXPECT_EQ(ReadFileText(file), text) << "nothing to write";
    EXPECT_TRUE(Automatic().empty());
    EXPECT_TRUE(sink.Take().empty());
  }
  {
    SCOPED_TRACE("the host's undo of an edit");
    noAutomaticFiles();
    WriteFile(file, copy);
    const std::vector<uint8_t> first = State(file, copy);
    XSynthesizer& s = Make();
    sink.Take();
    Restore(s, first);
    EXPECT_EQ(Named(Request(s)), file);
    Edit(s, 0.5f);
    EXPECT_EQ(Named(Request(s)), file);
    EXPECT_NE(ReadFileText(file).find("Volume=0.5\n"), std::string::npos);
    Restore(s, first);
    EXPECT_EQ(s.Patch().PatchFile, file);
    EXPECT_TRUE(s.Multi->Modified.load());
    EXPECT_EQ(Named(Request(s)), file);
    EXPECT_EQ(ReadFileText(file), copy) << "the file follows the undone state";
    EXPECT_TRUE(Automatic().empty());
    EXPECT_TRUE(sink.Take().empty());
  }
}
