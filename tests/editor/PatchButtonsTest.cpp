// The patch buttons and the randomizer, driven by synthetic clicks on the headless editor with
// scripted dialog answers: Init, Load and Save with every road through the question and the
// file dialogs, failed reads and writes, the randomizer view with typed ranges, and the host's
// chunk request with names the program made up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "editor/EditorUnit.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Random.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Headless.h"
#include "plugin/MultiUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"
#include "tests/support/ScopedEnv.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

namespace fs = std::filesystem;
using Kind = ui::DialogScript::Kind;
using Answer = ui::DialogScript::Answer;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Answer Yes() { return Answer{true, std::nullopt, 0}; }
Answer No() { return Answer{false, std::nullopt, 0}; }
Answer Pick(const std::optional<std::string>& path) { return Answer{false, path, 0}; }

// A patch file whose first oscillator has the given level, with the given randomizer lines
// (none: no "Randomizer" section).
void WritePatch(const std::string& path, float level, const std::vector<std::string>& ranges = {}) {
  auto p = std::make_unique<XPatch>();
  InitPatch(p.get(), true);
  p->SubOscLevel.v[0] = level;
  p->Randomizer = ranges;
  SavePatch(p.get(), path);
}

class PatchButtonsTest : public SynthEditorTest {
 protected:
  void SetUp() override {
    testhost::ResetHost();
    dir = testhost::MakeTempDir();
    savedDir = ModuleDir;
    ModuleDir = dir;
    xdg.emplace("XDG_DATA_HOME", dir + "data");
    script = ui::DialogScript{};
    ui::Dialogs::SetScript(&script);
  }
  void TearDown() override {
    ui::Dialogs::SetScript(nullptr);
    display.reset();
    if (synth)
      synth->getAeffect()->dispatcher(synth->getAeffect(), grumlet::vst::PluginOpcode::Close, 0, 0, nullptr,
                                      0.0f);
    synth = nullptr;
    ModuleDir = savedDir;
    xdg.reset();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
    EditorSettings.Randomizer = false;
  }

  // A synthesizer with its editor shown headless; the settings beside it switch the randomizer.
  void Make(bool randomizer = false) {
    testhost::WriteFile(dir + "Grumlet.ini",
                        randomizer ? "[Editor]\nRandomizer=1\n" : "[Editor]\nRandomizer=0\n");
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    display = std::make_unique<ui::HeadlessDisplay>();
    display->Show(*form);
    display->Idle();
    ClearPings();
  }

  XPatch& P() { return synth->Patch(); }
  XMulti& M() { return *synth->Multi; }
  template <class C>
  C* Control(const std::string& id) {
    for (auto& list : form->PageControls)
      for (ui::TComponent* e : list) {
        auto* c = dynamic_cast<C*>(e);
        if (c && c->ParamID == id) return c;
      }
    ADD_FAILURE() << "no control " << id;
    return nullptr;
  }
  void Click(ui::TControl* c, ui::TShiftState mods = 0, ui::TMouseButton b = ui::TMouseButton::mbLeft) {
    ASSERT_NE(c, nullptr);
    const ui::TPoint p = c->ClientToForm({c->Width() / 2, c->Height() / 2});
    display->Click(*form, p.X, p.Y, b, mods);
  }
  size_t Pings() {
    std::lock_guard<std::mutex> g(testhost::Host().lock);
    return testhost::Host().automated.size();
  }
  void ClearPings() {
    std::lock_guard<std::mutex> g(testhost::Host().lock);
    testhost::Host().automated.clear();
  }
  // A loaded, then edited patch: level 0.9 in the patch, `file` on disk still holds 0.5.
  void EditedPatch(const std::string& file) {
    WritePatch(file, 0.5f);
    P().PatchFile = file;
    M().Modified = false;
    form->SaveAs = false;
    form->AssignPatch(&P());
    Control<XParamSlider>("Osc1.Level")->UpdateValue(0.9f);
    ASSERT_TRUE(M().Modified.load());
    form->Captioner();
    ClearPings();
  }
  float FileLevel(const std::string& path) {
    TLoadedPatch loaded;
    ReadPatchFile(path, loaded);
    return loaded.Params.SubOscLevel.v[0];
  }
  std::string Label() { return form->PatchLabel->Caption(); }

  ui::DialogScript script;
  std::unique_ptr<ui::HeadlessDisplay> display;
  std::string dir, savedDir;
  std::optional<testenv::ScopedEnv> xdg;
};

TEST_F(PatchButtonsTest, InitResetsTheNamedPatch) {
  const struct {
    std::string from, to;
  } cases[] = {{"", "Init.qb"}, {"/somewhere/Sounds/Pad.qb", "/somewhere/Sounds/Init.qb"}};
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.from);
    Make();
    P().PatchFile = k.from;
    P().SubOscLevel.v[0] = 0.9f;
    P().Randomizer = {"Osc1.Level=0.1/0.2"};
    Click(form->InitButton);
    EXPECT_TRUE(script.Log.empty()) << "an unmodified patch asks nothing";
    EXPECT_EQ(P().PatchFile, k.to);
    EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.25f);
    EXPECT_FLOAT_EQ(Control<XParamSlider>("Osc1.Level")->Value, 0.25f);
    EXPECT_TRUE(P().Randomizer.Get().empty());
    EXPECT_TRUE(M().Modified.load());
    EXPECT_TRUE(form->SaveAs);
    EXPECT_TRUE(M().MadeUpName.load());
    EXPECT_GT(Pings(), 0u);
    EXPECT_EQ(Label(), "*Init.qb");
    EXPECT_FALSE(fs::exists(k.to));
    // The next plain Save asks for a name, offering the made-up one.
    script.Answers.push_back(Pick(std::nullopt));
    Click(form->SaveButton);
    ASSERT_EQ(script.Log.size(), 1u);
    EXPECT_EQ(script.Log[0].kind, Kind::SaveFile);
    EXPECT_EQ(script.Log[0].text, "Save Patch");
    EXPECT_EQ(script.Log[0].file.FileName, k.to);
    EXPECT_EQ(script.Log[0].file.DefaultExt, "qb");
    EXPECT_TRUE(script.Log[0].file.OverwritePrompt);
    EXPECT_TRUE(M().Modified.load()) << "a cancelled dialog changes nothing";
    EXPECT_EQ(P().PatchFile, k.to);
  });
}

TEST_F(PatchButtonsTest, QuestionBeforeLosingChanges) {
  const struct {
    const char* name;
    bool saveAs;
    std::vector<Answer> answers;
    float padAfter;     // the level in Pad.qb afterwards
    bool reset;         // Init went on
    bool otherWritten;  // Other.qb written through the dialog
  } cases[] = {
      {"No", false, {No()}, 0.5f, true, false},
      {"Yes, saved to its file", false, {Yes()}, 0.9f, true, false},
      {"Yes, dialog cancelled", true, {Yes(), Pick(std::nullopt)}, 0.5f, false, false},
      {"Yes, another file chosen", true, {Yes(), Pick("Other.qb")}, 0.5f, true, true},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    Make();
    const std::string pad = dir + "Pad.qb", other = dir + "Other.qb";
    EditedPatch(pad);
    form->SaveAs = k.saveAs;
    for (Answer a : k.answers) {
      if (a.path) a.path = dir + *a.path;
      script.Answers.push_back(a);
    }
    Click(form->InitButton);
    ASSERT_GE(script.Log.size(), 1u);
    EXPECT_EQ(script.Log[0].kind, Kind::Question);
    EXPECT_EQ(script.Log[0].text, "Do you want to save patch Pad.qb?");
    EXPECT_FLOAT_EQ(FileLevel(pad), k.padAfter);
    EXPECT_EQ(fs::exists(other), k.otherWritten);
    if (k.otherWritten) {
      EXPECT_FLOAT_EQ(FileLevel(other), 0.9f);
    }
    if (k.reset) {
      EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.25f);
      EXPECT_EQ(P().PatchFile, dir + "Init.qb");
    } else {
      EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.9f);
      EXPECT_EQ(P().PatchFile, pad);
      EXPECT_TRUE(M().Modified.load());
    }
  });
}

TEST_F(PatchButtonsTest, ClosingTheEditorCancelsOpenDialogs) {
  // Real dialog windows on the headless display: the continuation of a dialog answered after
  // the editor closed does nothing.
  ui::Dialogs::SetScript(nullptr);
  Make();
  const std::string pad = dir + "Pad.qb";
  EditedPatch(pad);
  Click(form->InitButton);
  ui::TForm* question = display->TopForm();
  ASSERT_NE(question, form);
  synth->getAeffect()->dispatcher(synth->getAeffect(), grumlet::vst::PluginOpcode::EditClose, 0, 0, nullptr,
                                  0.0f);
  question->SetModalResult(ui::mrNo);
  display->Idle();
  EXPECT_EQ(display->TopForm(), form);
  EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.9f);
  EXPECT_EQ(P().PatchFile, pad);
  EXPECT_TRUE(M().Modified.load());

  // A save dialog confirmed after the close writes nothing.
  form->SetVisible(true);
  form->SaveAs = true;
  Click(form->SaveButton);
  auto* save = dynamic_cast<ui::TFileDialogForm*>(display->TopForm());
  ASSERT_NE(save, nullptr);
  save->NameEdit->SetText(dir + "Late");
  synth->getAeffect()->dispatcher(synth->getAeffect(), grumlet::vst::PluginOpcode::EditClose, 0, 0, nullptr,
                                  0.0f);
  save->Accept();
  display->Idle();
  EXPECT_EQ(display->TopForm(), form);
  EXPECT_FALSE(fs::exists(dir + "Late.qb"));
  EXPECT_EQ(P().PatchFile, pad);
}

// The question before Init and Load as a real window on the headless display, answered by its
// buttons, its keys and by closing it: Yes saves and goes on, No goes on, and Cancel, Escape and
// closing the box leave patch, file name, modified mark and files alone and open no file dialog.
TEST_F(PatchButtonsTest, QuestionYesNoCancel) {
  enum Outcome { Nothing, WentOn, SavedAndWentOn };
  struct TAnswer {
    const char* how;
    const char* button;  // clicked; null: the key
    uint16_t key;
    Outcome outcome;
  };
  const TAnswer answers[] = {
      {"Escape", nullptr, ui::vk::Escape, Nothing},  {"the Cancel button", "Cancel", 0, Nothing},
      {"the box closed", nullptr, 0, Nothing},       {"the No button", "&No", 0, WentOn},
      {"the Yes button", "&Yes", 0, SavedAndWentOn}, {"Enter", nullptr, ui::vk::Return, SavedAndWentOn},
  };
  struct TRow {
    bool load;
    TAnswer a;
  };
  std::vector<TRow> rows;
  for (const bool load : {false, true})
    for (const TAnswer& a : answers) rows.push_back({load, a});
  ForEachRow(rows, [&](const TRow& row) {
    const bool load = row.load;
    const TAnswer& a = row.a;
    SCOPED_TRACE(std::string(load ? "Load, " : "Init, ") + a.how);
    ui::Dialogs::SetScript(nullptr);
    Make();
    const std::string pad = dir + "Pad.qb";
    EditedPatch(pad);
    Click(load ? form->LoadButton : form->InitButton);
    ui::TForm* question = display->TopForm();
    ASSERT_NE(question, form);
    EXPECT_EQ(question->Caption(), "Confirm");
    std::vector<std::string> captions;
    ui::TBitBtn* button = nullptr;
    for (ui::TControl* c : question->Controls())
      if (auto* b = dynamic_cast<ui::TBitBtn*>(c)) {
        captions.push_back(b->Caption());
        if (a.button && b->Caption() == a.button) button = b;
      }
    EXPECT_EQ(captions, (std::vector<std::string>{"&Yes", "&No", "Cancel"}));
    if (a.button) {
      ASSERT_NE(button, nullptr);
      display->ClickControl(*button);
    } else if (a.key) {
      display->Key(*question, a.key);
    } else {
      question->SetModalResult(ui::mrCancel);  // what the window's close button does
      display->Idle();
    }
    EXPECT_EQ(display->Forms().size(), load && a.outcome != Nothing ? 2u : 1u);
    // Load goes on to its file dialog: cancelled here, so the patch stays as it was.
    auto* open = dynamic_cast<ui::TFileDialogForm*>(display->TopForm());
    EXPECT_EQ(open != nullptr, load && a.outcome != Nothing);
    if (open) {
      EXPECT_EQ(open->Caption(), "Load Patch");
      open->SetModalResult(ui::mrCancel);
      display->Idle();
    }
    EXPECT_EQ(display->TopForm(), form);
    EXPECT_FLOAT_EQ(FileLevel(pad), a.outcome == SavedAndWentOn ? 0.9f : 0.5f);
    if (!load && a.outcome != Nothing) {
      EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.25f);
      EXPECT_EQ(P().PatchFile, dir + "Init.qb");
      EXPECT_EQ(Label(), "*Init.qb");
    } else {
      EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.9f);
      EXPECT_FLOAT_EQ(Control<XParamSlider>("Osc1.Level")->Value, 0.9f);
      EXPECT_EQ(P().PatchFile, pad);
      EXPECT_EQ(M().Modified.load(), a.outcome != SavedAndWentOn);
      EXPECT_EQ(Label(), a.outcome == SavedAndWentOn ? "Pad.qb" : "*Pad.qb");
      EXPECT_FALSE(form->SaveAs);
    }
    if (a.outcome == Nothing) {
      EXPECT_EQ(Pings(), 0u);
    }
  });
}

// With a script in place of the window: an answer of Cancel, and no answer at all, change nothing
// either.
TEST_F(PatchButtonsTest, QuestionScriptedCancelOrNoAnswerChangesNothing) {
  ForEachRow({true, false}, [&](bool answered) {
    SCOPED_TRACE(answered ? "Cancel" : "no answer");
    Make();
    const std::string pad = dir + "Pad.qb";
    EditedPatch(pad);
    if (answered) script.Answers.push_back(Answer{true, std::nullopt, 0, true});
    Click(form->LoadButton);
    ASSERT_EQ(script.Log.size(), 1u);
    EXPECT_EQ(script.Log[0].kind, Kind::Question);
    EXPECT_EQ(P().PatchFile, pad);
    EXPECT_TRUE(M().Modified.load());
    EXPECT_FLOAT_EQ(FileLevel(pad), 0.5f);
  });
}

// The patch label keeps the modified mark, the start of the name and its extension in view when
// the name is too long for it, and draws a name that fits as it always did. The label is
// compared pixel by pixel with a plain label of the same look showing the expected text, and a
// shortened caption leaves the label's edge columns free of ink.
TEST_F(PatchButtonsTest, LongNamesKeepTheMarkAndTheirStart) {
  const struct {
    std::string file;  // in dir; the patch is modified
    const char* shown;
  } cases[] = {
      {"Warm Analog Strings Layer.qb", "*Warm Analo\xE2\x80\xA6s Layer.qb"},
      {"data/Grumlet/Patch-20261214-121338.qb", "*Patch-2026\xE2\x80\xA6-121338.qb"},
      {"Pad.qb", "*Pad.qb"},
      {"Grumlet.qb", "*Grumlet.qb"},
  };
  Make();
  XSection* label = form->PatchLabel;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    P().PatchFile = dir + k.file;
    M().Modified = true;
    form->Captioner();
    display->Idle();
    const std::string name = k.file.substr(k.file.rfind('/') + 1);
    EXPECT_EQ(Label(), "*" + name) << "the caption keeps the whole name";
    std::string png = name;
    for (char& c : png)
      if (c == ' ') c = '-';
    const std::string shots = std::string(GRUMLET_BINARY_DIR) + "/tests/png/";
    fs::create_directories(shots);
    display->SavePng(*form, shots + "editor-label-" + png + ".png");

    ui::TForm sheet(nullptr);
    sheet.SetClientSize(label->Width(), label->Height());
    auto* plain = new XSection(&sheet);
    plain->SetParent(&sheet);
    plain->SetBounds(0, 0, label->Width(), label->Height());
    plain->SetColor(label->Color());
    plain->SetFont(label->Font());
    plain->Alignment = label->Alignment;
    plain->SetCaption(k.shown);
    display->Show(sheet, 0, 800);
    display->Idle();
    const ui::TPoint at = label->ClientToForm({0, 0});
    int differ = 0;
    bool edgeInk = false;
    for (int y = 0; y < label->Height(); ++y)
      for (int x = 0; x < label->Width(); ++x) {
        const ui::TColor c = display->Pixel(*form, at.X + x, at.Y + y);
        differ += c != display->Pixel(sheet, x, y);
        if ((x == 0 || x == label->Width() - 1) && c != label->Color()) edgeInk = true;
      }
    display->Hide(sheet);
    EXPECT_EQ(differ, 0) << "the label does not show " << k.shown;
    EXPECT_FALSE(edgeInk) << "the caption reaches the label's edges";
  }
}

TEST_F(PatchButtonsTest, LoadWithAndWithoutAlt) {
  const struct {
    const char* name;
    const char* file;
    ui::TShiftState mods;
    bool byLabel;
    std::vector<std::string> ranges;
  } cases[] = {
      {"file ranges replace", "A.qb", 0, false, {"Osc1.Level=0.1/0.2"}},
      {"Alt keeps the ranges", "A.qb", ui::ssAlt, false, {"Osc1.Detune=0/0.5"}},
      {"no section, no ranges", "B.qb", 0, false, {}},
      {"the label loads too", "A.qb", 0, true, {"Osc1.Level=0.1/0.2"}},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    Make(true);
    WritePatch(dir + "A.qb", 0.75f, {"Osc1.Level=0.1/0.2"});
    WritePatch(dir + "B.qb", 0.75f);
    P().Randomizer = {"Osc1.Detune=0/0.5"};
    P().PatchFile = dir + "Before.qb";
    form->SaveAs = true;
    script.Answers.push_back(Pick(dir + k.file));
    Click(k.byLabel ? static_cast<ui::TControl*>(form->PatchLabel) : form->LoadButton, k.mods);
    ASSERT_EQ(script.Log.size(), 1u) << int(script.Log[0].kind) << script.Log[0].text;
    const auto& asked = script.Log[0];
    EXPECT_EQ(asked.kind, Kind::OpenFile);
    EXPECT_EQ(asked.text, "Load Patch");
    EXPECT_EQ(asked.file.FileName, dir + "Before.qb");
    ASSERT_EQ(asked.file.Filters.size(), 3u);
    EXPECT_EQ(asked.file.Filters[0].Extensions, std::vector<std::string>{"qb"});
    EXPECT_EQ(asked.file.Filters[1].Extensions, std::vector<std::string>{"grx"});
    EXPECT_TRUE(asked.file.Filters[2].Extensions.empty());
    EXPECT_EQ(P().PatchFile, dir + k.file);
    EXPECT_EQ(P().Randomizer, k.ranges);
    EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.75f);
    EXPECT_FLOAT_EQ(Control<XParamSlider>("Osc1.Level")->Value, 0.75f);
    EXPECT_FALSE(M().Modified.load());
    EXPECT_FALSE(form->SaveAs);
    EXPECT_GT(Pings(), 0u);
    EXPECT_EQ(Label(), k.file);
    // The ranges reach the fields of the randomizer view.
    auto* level = Control<XParamSlider>("Osc1.Level");
    const bool fileRanges = k.ranges.size() == 1 && k.ranges[0].rfind("Osc1.Level", 0) == 0;
    EXPECT_EQ(level->LowEdit->Text(), fileRanges ? "0.1" : "");
    EXPECT_EQ(level->HighEdit->Text(), fileRanges ? "0.2" : "");
  });
}

TEST_F(PatchButtonsTest, QuickSaveAsksNothingAndTellsTheHostNothing) {
  Make();
  const std::string pad = dir + "Pad.qb";
  EditedPatch(pad);
  EXPECT_EQ(Label(), "*Pad.qb");
  Click(form->SaveButton);
  EXPECT_TRUE(script.Log.empty());
  EXPECT_EQ(Pings(), 0u);
  EXPECT_FLOAT_EQ(FileLevel(pad), 0.9f);
  EXPECT_FALSE(M().Modified.load());
  EXPECT_EQ(Label(), "Pad.qb");
  // An unchanged patch is written again, still without a dialog.
  fs::remove(pad);
  Click(form->SaveButton);
  EXPECT_TRUE(script.Log.empty());
  EXPECT_FLOAT_EQ(FileLevel(pad), 0.9f);
}

TEST_F(PatchButtonsTest, HostChangeMarksThePatchLabel) {
  Make();
  WritePatch(dir + "Pad.qb", 0.5f);
  P().PatchFile = dir + "Pad.qb";
  form->AssignPatch(&P());
  display->Idle();
  ASSERT_EQ(Label(), "Pad.qb");
  synth->setParameter(14, 0.9f);  // Osc1.Level through the host's road
  display->Idle();
  EXPECT_TRUE(M().Modified.load());
  EXPECT_EQ(Label(), "*Pad.qb");
  EXPECT_EQ(Pings(), 0u) << "the host is not told of its own change";
}

TEST_F(PatchButtonsTest, SaveThroughTheDialog) {
  const struct {
    const char* name;
    ui::TMouseButton button;
    ui::TShiftState mods;
    bool saveAs;
  } cases[] = {
      {"right button", ui::TMouseButton::mbRight, 0, false},
      {"Alt", ui::TMouseButton::mbLeft, ui::ssAlt, false},
      {"after Init or a randomize", ui::TMouseButton::mbLeft, 0, true},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    Make();
    const std::string pad = dir + "Pad.qb", other = dir + "Other.qb";
    EditedPatch(pad);
    form->SaveAs = k.saveAs;
    script.Answers.push_back(Pick(other));
    Click(form->SaveButton, k.mods, k.button);
    ASSERT_EQ(script.Log.size(), 1u) << script.Log.back().text;
    EXPECT_EQ(script.Log[0].kind, Kind::SaveFile);
    EXPECT_EQ(script.Log[0].file.FileName, pad);
    EXPECT_FLOAT_EQ(FileLevel(other), 0.9f);
    EXPECT_FLOAT_EQ(FileLevel(pad), 0.5f);
    EXPECT_EQ(P().PatchFile, other);
    EXPECT_FALSE(M().Modified.load());
    EXPECT_FALSE(form->SaveAs);
    EXPECT_GT(Pings(), 0u);
    EXPECT_EQ(Label(), "Other.qb");
  });
}

// Twins in one folder: the Latin-1 Kl<E4>nge.qb, the patch's file, and a file named Kl\xE4nge.qb
// with the escape's own characters, which is how the dialogs show the Latin-1 name. Save As and
// Load through the real dialogs: the literal name typed writes or opens the literal file and
// leaves the Latin-1 one alone; the field left as the dialog filled it stands for the Latin-1
// file.
TEST_F(PatchButtonsTest, TypedNameInTheFileDialogsIsTakenAsTyped) {
  const struct {
    const char* name;
    bool load;
    bool typed;
  } cases[] = {
      {"Save As, the literal name typed", false, true},
      {"Save As, the field unchanged", false, false},
      {"Load, the literal name typed", true, true},
      {"Load, the field unchanged", true, false},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    ui::Dialogs::SetScript(nullptr);
    Make();
    const std::string latin1 = dir + "Kl\xE4nge.qb", literal = dir + "Kl\\xE4nge.qb";
    WritePatch(literal, 0.25f);
    EditedPatch(latin1);  // 0.5 in the file, 0.9 in the patch
    if (k.load) {
      M().Modified = false;  // nothing to ask before loading
      form->Captioner();
    } else {
      form->SaveAs = true;
    }
    Click(k.load ? form->LoadButton : form->SaveButton);
    auto* fd = dynamic_cast<ui::TFileDialogForm*>(display->TopForm());
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->NameEdit->Text(), "Kl\\xE4nge.qb");
    if (k.typed) display->Type(*fd, "Kl\\xE4nge.qb");
    EXPECT_EQ(fd->NameEdit->Text(), "Kl\\xE4nge.qb");
    display->Key(*fd, ui::vk::Return);
    if (!k.load) {
      // Both files exist: the question comes, and Yes replaces.
      ui::TForm* question = display->TopForm();
      ASSERT_NE(question, fd);
      ui::TBitBtn* yes = nullptr;
      for (ui::TControl* c : question->Controls())
        if (auto* b = dynamic_cast<ui::TBitBtn*>(c); b && b->Caption() == "&Yes") yes = b;
      ASSERT_NE(yes, nullptr);
      display->ClickControl(*yes);
    }
    EXPECT_EQ(display->TopForm(), form);
    const std::string chosen = k.typed ? literal : latin1;
    EXPECT_EQ(P().PatchFile, chosen);
    EXPECT_FALSE(M().Modified.load());
    if (k.load) {
      EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], k.typed ? 0.25f : 0.5f);
    } else {
      EXPECT_FLOAT_EQ(FileLevel(chosen), 0.9f);
      EXPECT_FLOAT_EQ(FileLevel(k.typed ? latin1 : literal), k.typed ? 0.5f : 0.25f)
          << "the other file untouched";
    }
  });
}

TEST_F(PatchButtonsTest, FailedLoadOrSaveLeavesTheInstanceAndTheOldFile) {
  const struct {
    const char* name;
    bool load;
    bool quick;
    std::string target;  // in dir
  } cases[] = {
      {"load of a huge file", true, false, "Huge.qb"},
      {"load of a file gone meanwhile", true, false, "Gone.qb"},
      // Files that hold no patch: refused, not taken as the default patch under their name.
      {"load of a text file", true, false, "Notes.txt"},
      {"load of an empty file", true, false, "Empty.qb"},
      {"load of random bytes", true, false, "Noise.bin"},
      {"save into a missing folder", false, false, "missing/Other.qb"},
      {"quick save over a read-only file", false, true, ""},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    Make();
    const std::string pad = dir + "Pad.qb";
    EditedPatch(pad);
    std::error_code ec;
    { std::ofstream huge(dir + "Huge.qb"); }
    fs::resize_file(dir + "Huge.qb", 17u << 20);  // beyond what a patch file may be
    testhost::WriteFile(dir + "Notes.txt", "Remember the milk.\nVolume=0\n");
    testhost::WriteFile(dir + "Empty.qb", "");
    testhost::WriteFile(dir + "Noise.bin", std::string("\x8f\x00\x13=\xff[\x02\n\x7f", 9));
    if (k.quick) fs::permissions(pad, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadText(pad);
    if (k.load) script.Answers.push_back(No());
    if (!k.quick) script.Answers.push_back(Pick(dir + k.target));
    Click(k.load ? form->LoadButton : form->SaveButton, 0,
          k.quick ? ui::TMouseButton::mbLeft : ui::TMouseButton::mbRight);
    ASSERT_FALSE(script.Log.empty());
    EXPECT_EQ(script.Log.back().kind, Kind::Message);
    EXPECT_NE(script.Log.back().text.find(k.quick ? pad : dir + k.target), std::string::npos)
        << script.Log.back().text;
    EXPECT_EQ(ReadText(pad), before);
    EXPECT_EQ(P().PatchFile, pad);
    EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.9f);
    EXPECT_TRUE(M().Modified.load());
    EXPECT_EQ(Label(), "*Pad.qb");
    fs::permissions(pad, fs::perms::owner_all, ec);
  });
}

TEST_F(PatchButtonsTest, RandomizerRangesTypedDrawnAndSaved) {
  Make(true);
  P().PatchFile = dir + "Pad.qb";
  M().Modified = false;
  XScrollBox* view = form->Pages[OscPage]->SlaveBox;
  ASSERT_NE(view, nullptr);
  Click(form->InitButton, ui::ssAlt);
  EXPECT_TRUE(form->RandomizePage);
  EXPECT_TRUE(view->Visible());
  EXPECT_EQ(form->PatchLabel->Parent(), view);
  EXPECT_EQ(form->SaveButton->Parent(), view);
  EXPECT_TRUE(script.Log.empty());

  auto* level = Control<XParamSlider>("Osc1.Level");
  auto* superType = Control<XParamCombo>("Osc1.SuperType");
  auto* freeRun = Control<XParamButton>("Osc1.FreeRun");
  const struct {
    XRandomEdit* field;
    const char* typed;
    const char* kept;
  } fields[] = {
      {level->LowEdit, "0.2", "0.2"},
      {level->HighEdit, "100", "8"},  // beyond the extended range -8..8
      {superType->LowEdit, "1", "1"},
      {superType->HighEdit, "2", "2"},
  };
  for (const auto& f : fields) {
    Click(f.field);
    display->Key(*form, ui::vk::End);
    for (int i = 0; i < 8; ++i) display->Key(*form, ui::vk::Back, 0, 8);
    display->Type(*form, f.typed);
    display->Key(*form, ui::vk::Tab);
  }
  display->Idle();
  for (const auto& f : fields) EXPECT_EQ(f.field->Text(), f.kept) << f.typed;
  Click(freeRun->SlaveButton);
  EXPECT_TRUE(freeRun->SlaveButton->Down);
  const std::string pngDir = std::string(GRUMLET_BINARY_DIR) + "/editor-pages/";
  fs::create_directories(pngDir);
  EXPECT_TRUE(display->SavePng(*form, pngDir + "randomizer-view.png"));

  // The whole range: the level lands between its bounds, the combo on item 1 or 2.
  form->RandomizatorSlider->UpdateValue(1.0f);
  for (int draw = 0; draw < 8; ++draw) {
    Click(form->PatchLabel->SlaveSection);  // "Randomize": draw, and stay on the view
    EXPECT_TRUE(form->RandomizePage);
    EXPECT_GE(P().SubOscLevel.v[0], 0.2f);
    EXPECT_LE(P().SubOscLevel.v[0], 8.0f);
    const int item = superType->Combo->IndexOfValue(P().SubOscSuperType.v[0]);
    EXPECT_TRUE(item == 1 || item == 2) << item;
  }
  EXPECT_TRUE(M().Modified.load());
  EXPECT_TRUE(form->SaveAs);
  const std::vector<std::string> expected = {"Osc1.FreeRun=1", "Osc1.SuperType=1/2", "Osc1.Level=0.2/8"};
  EXPECT_EQ(P().Randomizer, expected);

  // With no amount every slider takes its low end.
  form->RandomizatorSlider->UpdateValue(0.0f);
  Click(form->InitButton);  // on the view Init draws as well
  EXPECT_FLOAT_EQ(P().SubOscLevel.v[0], 0.2f);

  // Saved with the patch (SaveAs: through the dialog), the ranges in their own section.
  script.Answers.push_back(Pick(dir + "Random.qb"));
  Click(form->SaveButton);
  const std::string text = ReadText(dir + "Random.qb");
  const size_t section = text.find("[Randomizer]");
  ASSERT_NE(section, std::string::npos);
  EXPECT_NE(text.find("Osc1.Level=0.2/8", section), std::string::npos);
  EXPECT_NE(text.find("Osc1.FreeRun=1", section), std::string::npos);

  // Emptied fields drop the range when the view is left with Alt.
  level->LowEdit->SetText("");
  level->HighEdit->SetText("");
  Click(form->PatchLabel->SlaveSection, ui::ssAlt);
  EXPECT_FALSE(form->RandomizePage);
  EXPECT_EQ(form->PatchLabel->Parent(), form->Pages[OscPage]);
  EXPECT_EQ(form->LoadButton->Parent(), form->Pages[OscPage]);
  EXPECT_EQ(P().Randomizer, (std::vector<std::string>{"Osc1.FreeRun=1", "Osc1.SuperType=1/2"}));
  EXPECT_TRUE(M().Modified.load());
  EXPECT_FALSE(form->SaveAs) << "storing the ranges only leaves the next save a quick one";
}

TEST_F(PatchButtonsTest, RangesFromAFileStayInsideTheExtendedRange) {
  // Osc1.Level: normal range 0..1, extended -8..8.
  const struct {
    const char* line;
    const char* low;
    const char* high;
    float atLeast, atMost;
  } cases[] = {
      {"Osc1.Level=-100/1e30", "-8", "8", -8.0f, 8.0f},
      {"Osc1.Level=9/12", "8", "8", 8.0f, 8.0f},
      {"Osc1.Level=nan/inf", "nan", "inf", 0.0f, 1.0f},  // not numbers: the normal range's ends
      {"Osc1.Level=/0.5", "", "0.5", 0.0f, 0.5f},
  };
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.line);
    Make(true);
    WritePatch(dir + "Odd.qb", 0.25f, {k.line});
    script.Answers.push_back(Pick(dir + "Odd.qb"));
    Click(form->LoadButton);
    auto* level = Control<XParamSlider>("Osc1.Level");
    EXPECT_EQ(level->LowEdit->Text(), k.low);
    EXPECT_EQ(level->HighEdit->Text(), k.high);
    P().Randomizator = 1.0f;
    for (int draw = 0; draw < 16; ++draw) {
      form->RandomizePatch(false);
      const float v = P().SubOscLevel.v[0];
      EXPECT_TRUE(v >= k.atLeast && v <= k.atMost + 1e-6f) << v;
    }
  });
}

TEST_F(PatchButtonsTest, RandomizerSettingOffChangesNothing) {
  ForEachRow({ui::TShiftState(ui::ssAlt), ui::TShiftState(ui::ssCtrl), ui::TShiftState(ui::ssShift),
              ui::TShiftState(ui::ssCtrl | ui::ssShift)},
             [&](ui::TShiftState mods) {
               SCOPED_TRACE(mods);
               Make(false);
               P().Randomizer = {"Osc1.Level=0.2/0.4"};
               auto before = std::make_unique<XPatchParams>(P().Params());
               Click(form->InitButton, mods);
               EXPECT_EQ(std::memcmp(before.get(), &P().Params(), sizeof(XPatchParams)), 0);
               EXPECT_FALSE(M().Modified.load());
               EXPECT_FALSE(form->RandomizePage);
               EXPECT_TRUE(script.Log.empty());
               EXPECT_EQ(P().Randomizer, std::vector<std::string>{"Osc1.Level=0.2/0.4"});
             });
}

TEST_F(PatchButtonsTest, RandomizerSettingOnCtrlOrShiftDrawsOnThePage) {
  ForEachRow({ui::TShiftState(ui::ssCtrl), ui::TShiftState(ui::ssShift)}, [&](ui::TShiftState mods) {
    SCOPED_TRACE(mods);
    Make(true);
    P().Randomizer = {"Osc1.Level=0.5/0.75"};
    P().Randomizator = 1.0f;
    form->AssignPatch(&P());
    Click(form->InitButton, mods);
    EXPECT_FALSE(form->RandomizePage);
    EXPECT_TRUE(script.Log.empty());
    EXPECT_GE(P().SubOscLevel.v[0], 0.5f);
    EXPECT_LE(P().SubOscLevel.v[0], 0.75f);
    EXPECT_TRUE(M().Modified.load());
    EXPECT_TRUE(form->SaveAs);
  });
}

TEST_F(PatchButtonsTest, SameSeedSameDraws) {
  Make(true);
  P().Randomizer = {"Osc1.Level=0/1", "Osc2.Detune=-1/1", "Osc1.SuperType=0/3", "Osc1.FreeRun=1"};
  P().Randomizator = 1.0f;
  form->AssignPatch(&P());
  auto draw = [&](uint32_t seed) {
    grumlet::rtl::SetRandomSeed(seed);
    form->RandomizePatch(false);
    return std::make_unique<XPatchParams>(P().Params());
  };
  auto a = draw(77), b = draw(78), c = draw(77);
  EXPECT_EQ(std::memcmp(a.get(), c.get(), sizeof(XPatchParams)), 0);
  EXPECT_NE(std::memcmp(a.get(), b.get(), sizeof(XPatchParams)), 0);
}

TEST_F(PatchButtonsTest, ChunkRequestNeverWritesMadeUpNames) {
  const struct {
    const char* name;
    bool defaultPatch;  // Grumlet.qb beside the plug-in, loaded at creation
    bool init;
  } cases[] = {{"the default patch", true, false}, {"the name of Init", false, true}};
  ForEachRow(cases, [&](const auto& k) {
    SCOPED_TRACE(k.name);
    if (k.defaultPatch) WritePatch(dir + "Grumlet.qb", 0.5f);
    Make();
    EXPECT_EQ(P().PatchFile, dir + "Grumlet.qb");
    if (k.init) Click(form->InitButton);
    const std::string madeUp = P().PatchFile;
    const std::string before = ReadText(madeUp);
    Control<XParamSlider>("Osc1.Level")->UpdateValue(0.9f);
    void* data = nullptr;
    ASSERT_GT(synth->getChunk(&data, false), ChunkFixedSize);
    const auto* c = static_cast<const uint8_t*>(data);
    const std::string named(reinterpret_cast<const char*>(c + 9), c[8]);
    EXPECT_EQ(named.rfind(dir + "data/Grumlet/", 0), 0u) << named;
    EXPECT_FLOAT_EQ(FileLevel(named), 0.9f);
    EXPECT_EQ(P().PatchFile, named);
    EXPECT_EQ(ReadText(madeUp), before) << "the made-up file is not written";
    EXPECT_FALSE(M().Modified.load());
    // A name the user chose is written by the next request.
    script.Answers.push_back(Pick(dir + "Mine.qb"));
    Click(form->SaveButton, 0, ui::TMouseButton::mbRight);
    Control<XParamSlider>("Osc1.Level")->UpdateValue(0.3f);
    ASSERT_GT(synth->getChunk(&data, false), ChunkFixedSize);
    EXPECT_FLOAT_EQ(FileLevel(dir + "Mine.qb"), 0.3f);
    EXPECT_EQ(P().PatchFile, dir + "Mine.qb");
  });
}

// A restored state whose named file now holds another patch: the label shows the file's name
// with the modified mark, and the host's state request would save to an automatic file; the
// editor's Save, the user's own act, writes the named file, which is then the patch's file again:
// the next state request writes it after an edit, and no automatic file is made.
TEST_F(PatchButtonsTest, SaveWritesTheFileARestoreLeftAlone) {
  Make();
  const std::string lead = dir + "lead.qb";
  P().SubOscLevel.v[0] = 0.9f;
  const std::string copy = PatchFileText(&P());
  WritePatch(lead, 0.5f);
  std::vector<uint8_t> state = testhost::WithPatchCopy(testhost::MakeChunk(0, 15, lead), copy);
  testing::internal::CaptureStderr();
  ASSERT_EQ(synth->setChunk(state.data(), int32_t(state.size()), false), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(lead), std::string::npos);
  display->Idle();
  EXPECT_EQ(Label(), "*lead.qb");
  EXPECT_FLOAT_EQ(FileLevel(lead), 0.5f);

  Click(form->SaveButton);
  EXPECT_TRUE(script.Log.empty());
  EXPECT_FLOAT_EQ(FileLevel(lead), 0.9f);
  EXPECT_EQ(Label(), "lead.qb");
  Control<XParamSlider>("Osc1.Level")->UpdateValue(0.3f);
  void* data = nullptr;
  ASSERT_GT(synth->getChunk(&data, false), ChunkFixedSize);
  const auto* c = static_cast<const uint8_t*>(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 9), c[8]), lead);
  EXPECT_FLOAT_EQ(FileLevel(lead), 0.3f);
  EXPECT_FALSE(fs::exists(dir + "data/Grumlet"));
}

// The host's undo after the editor's Save: the file holds what this instance wrote, so it stays
// the patch's file and the next state request writes the older patch back, with no message.
TEST_F(PatchButtonsTest, UndoAfterSaveFollowsTheFile) {
  Make();
  const std::string lead = dir + "lead.qb";
  P().SubOscLevel.v[0] = 0.5f;
  const std::string text = PatchFileText(&P());
  std::ofstream(lead, std::ios::binary) << text;
  std::vector<uint8_t> older = testhost::WithPatchCopy(testhost::MakeChunk(0, 15, lead), text);
  testing::internal::CaptureStderr();
  ASSERT_EQ(synth->setChunk(older.data(), int32_t(older.size()), false), 1);
  display->Idle();
  Control<XParamSlider>("Osc1.Level")->UpdateValue(0.9f);
  Click(form->SaveButton);
  EXPECT_FLOAT_EQ(FileLevel(lead), 0.9f);

  ASSERT_EQ(synth->setChunk(older.data(), int32_t(older.size()), false), 1);
  void* data = nullptr;
  ASSERT_GT(synth->getChunk(&data, false), ChunkFixedSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto* c = static_cast<const uint8_t*>(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 9), c[8]), lead);
  EXPECT_FLOAT_EQ(FileLevel(lead), 0.5f);
  EXPECT_FALSE(fs::exists(dir + "data/Grumlet"));
}

}  // namespace
