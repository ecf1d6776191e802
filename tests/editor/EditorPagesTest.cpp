// The editor's pages made in-process with a synthesizer and shown by the headless back end: the
// layout of every page at the positions worked out from the grid, PNGs of each page and of the
// hidden layer (written to the build tree for a look), pixel probes, the tabs switching pages and
// layers, and the settings that change the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditorUnit.h"
#include "patch/ModRouting.h"
#include "platform/rtl/Files.h"
#include "platform/ui/Headless.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/SynthEditorFixture.h"
#include "tests/support/ScopedEnv.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

using testhost::HostCallback;
namespace op = grumlet::vst::PluginOpcode;

// The tab strip above the pages.
constexpr int StripHeight = 19;

const std::string PngDir = std::string(GRUMLET_BINARY_DIR) + "/editor-pages/";

// The geometry of a registered entry (header or control) in its page's coordinates.
struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  int Bottom() const { return top + height; }
};

Box BoxOf(ui::TComponent* entry) {
  if (auto* s = dynamic_cast<XParamSlider*>(entry))
    return {s->Text->Left(), s->GetTop(), s->Width, s->Height};
  // A combo's 16-pixel widget fills the control's foot (below its caption row, or a two-pixel gap).
  if (auto* c = dynamic_cast<XParamCombo*>(entry))
    return {c->Combo->Left(), c->Combo->Top() + 16 - c->Height, c->Width, c->Height};
  if (auto* w = dynamic_cast<ui::TControl*>(entry)) return {w->Left(), w->Top(), w->Width(), w->Height()};
  return {};
}

std::string NameOf(ui::TComponent* entry) {
  if (auto* s = dynamic_cast<XSection*>(entry)) return "*" + s->SectionName;
  if (auto* s = dynamic_cast<XParamSlider*>(entry)) return s->ParamID;
  if (auto* c = dynamic_cast<XParamCombo*>(entry)) return c->ParamID;
  if (auto* b = dynamic_cast<XParamButton*>(entry)) return b->ParamID;
  return {};
}

class EditorPagesTest : public SynthEditorTest {
 protected:
  static void SetUpTestSuite() {
    SynthEditorTest::SetUpTestSuite();
    std::filesystem::create_directories(PngDir);
  }
  void SetUp() override { testhost::ResetHost(); }
  void TearDown() override {
    display.reset();
    if (synth) synth->getAeffect()->dispatcher(synth->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
    synth = nullptr;
    if (changedDir) ModuleDir = savedDir;
    changedDir = false;
    if (!tempDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempDir, ec);
      tempDir.clear();
    }
    // Settings are process-wide and an absent key keeps the last value: put the defaults back.
    EditorSettings.BottomButtons = false;
    EditorSettings.WindowColor = 0x00202020;
    EditorSettings.SectionColor = 0x0012EA40;
    EditorSettings.LegacyParams = false;
    EditorSettings.Randomizer = false;
  }

  // A synthesizer (reading settings from `ini` when given) with its editor shown headless.
  void Make(const std::string& ini = {}) {
    if (!ini.empty()) {
      const std::string dir = tempDir = testhost::MakeTempDir();
      testhost::WriteFile(dir + "Grumlet.ini", ini);
      savedDir = ModuleDir;
      changedDir = true;
      ModuleDir = dir;
    }
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    ASSERT_NE(form, nullptr);
    display = std::make_unique<ui::HeadlessDisplay>();
    display->Show(*form);
    display->Idle();
  }

  ui::TComponent* Find(const std::string& name) {
    for (auto& list : form->PageControls)
      for (ui::TComponent* e : list)
        if (NameOf(e) == name) return e;
    ADD_FAILURE() << "no control " << name;
    return nullptr;
  }
  Box BoxNamed(const std::string& name) {
    ui::TComponent* e = Find(name);
    return e ? BoxOf(e) : Box{};
  }
  ui::TColor Pixel(int x, int y) { return display->Pixel(*form, x, y); }
  // Clicks the tab of a page.
  void ClickTab(TPage p) { display->Click(*form, 4 + 155 * p + 75, 2 + 8); }
  void Png(const std::string& name) { EXPECT_TRUE(display->SavePng(*form, PngDir + name + ".png")); }

  std::unique_ptr<ui::HeadlessDisplay> display;
  std::string savedDir, tempDir;
  bool changedDir = false;
};

TEST_F(EditorPagesTest, BuiltWithTheSynthesizerAndBound) {
  Make();
  EXPECT_EQ(editor->Rectangle.right, 624);
  EXPECT_EQ(editor->Rectangle.bottom, 557);
  EXPECT_EQ(form->Width(), 624);
  EXPECT_EQ(form->Height(), 557);
  EXPECT_EQ(editor->Params.size(), size_t(HostParameterCount));
  // Every registered control is bound to the live patch already; the audition slider too.
  size_t controls = 0;
  for (auto& list : form->PageControls) {
    for (ui::TComponent* e : list) {
      XPatch* bound = nullptr;
      if (auto* s = dynamic_cast<XParamSlider*>(e))
        bound = PatchOf(s);
      else if (auto* c = dynamic_cast<XParamCombo*>(e))
        bound = PatchOf(c);
      else if (auto* b = dynamic_cast<XParamButton*>(e))
        bound = PatchOf(b);
      else
        continue;
      EXPECT_EQ(bound, &synth->Patch()) << NameOf(e);
      ++controls;
    }
  }
  EXPECT_GT(controls, 300u);
  ASSERT_NE(form->RandomizatorSlider, nullptr);
  EXPECT_EQ(PatchOf(form->RandomizatorSlider), &synth->Patch());
  // The first page is shown, its tab down.
  EXPECT_EQ(form->Page, OscPage);
  EXPECT_TRUE(form->PageButtons[OscPage]->Down);
  EXPECT_TRUE(form->Pages[OscPage]->Visible());
  for (int p = 1; p < PageCount; ++p) EXPECT_FALSE(form->Pages[p]->Visible()) << p;
  // Registered: headers and parameter controls only, 444 of them plus the unnamed patch label.
  size_t registered = 0;
  for (auto& list : form->PageControls) registered += list.size();
  EXPECT_EQ(registered, size_t(HostParameterCount));
}

TEST_F(EditorPagesTest, LayoutOfEveryPage) {
  Make();
  const struct {
    const char* name;
    int left, top, width;
  } cases[] = {
      // Oscillators / Sound: headers 75 wide with their button in the same row.
      {"*Osc1", 4, 4, 75},
      {"Osc1.FreeRun", 80, 4, 75},
      {"*Osc4", 469, 4, 75},
      {"Osc4.FreeRun", 545, 4, 75},
      {"Osc1.Semitone", 4, 20, 151},
      {"Osc1.FixedFreq", 4, 51, 151},
      {"Osc1.Detune", 4, 51, 151},
      {"Osc1.Balance12", 4, 392, 151},
      {"*Patch", 4, 426, 151},
      {"Patch.PlayNote", 4, 504, 151},
      {"*Voice", 159, 426, 75},
      {"Voice.Oversample", 235, 426, 75},
      {"Voice.AmpAmount", 159, 504, 151},
      // Filters / LFOs.
      {"*Filter2", 159, 4, 75},
      {"Filter2.PostFeed", 235, 4, 75},
      {"Filter2.Declick", 235, 4, 75},
      {"Filter1.Type", 4, 20, 151},
      {"Filter1.Level", 4, 255, 151},
      {"*LFO1", 4, 302, 75},
      {"LFO1.Clocked", 80, 302, 75},
      {"LFO4.Quantize", 469, 504, 151},
      // Envelopes: blocks of two columns, two bands.
      {"*Env2", 314, 4, 151},
      {"Env2.FreeLFO2", 469, 4, 75},
      {"Env2.Legato", 545, 4, 75},
      {"Env1.Step0", 16, 177, 139},
      {"Env1.Curve4", 159, 249, 151},
      {"*Env3", 4, 272, 151},
      {"*Env4Amp", 314, 272, 151},
      // Modulation / Delay.
      {"*ModMatrix6", 159, 91, 151},
      {"*MIDIModMatrix6", 159, 91, 151},
      {"ModMatrix16.Amount", 469, 317, 151},
      {"*Delay1", 4, 364, 230},
      {"Delay1.Clocked", 235, 364, 75},
      {"Delay1.FeedbackL", 159, 380, 151},
      {"*Delay2", 314, 364, 151},
      {"Delay2.Serial", 469, 364, 75},
      {"Delay2.Clocked", 545, 364, 75},
      {"Delay2.Mix", 469, 504, 151},
  };
  for (const auto& c : cases) {
    const Box b = BoxNamed(c.name);
    EXPECT_EQ(b.left, c.left) << c.name;
    EXPECT_EQ(b.top, c.top) << c.name;
    EXPECT_EQ(b.width, c.width) << c.name;
  }
  // Every page ends at the same line.
  for (int p = 0; p < PageCount; ++p) {
    int bottom = 0;
    for (ui::TComponent* e : form->PageControls[p]) bottom = std::max(bottom, BoxOf(e).Bottom());
    EXPECT_EQ(bottom, 535) << "page " << p;
  }
  // The plain parts: patch label, buttons, build label.
  EXPECT_EQ(form->PatchLabel->Left(), 314);
  EXPECT_EQ(form->PatchLabel->Top(), 426);
  const struct {
    XButton* button;
    int left, top;
    const char* caption;
  } buttons[] = {{form->InitButton, 314, 446, "Init"},
                 {form->LoadButton, 469, 426, "Load"},
                 {form->SaveButton, 469, 446, "Save"}};
  for (const auto& b : buttons) {
    EXPECT_EQ(b.button->Left(), b.left) << b.caption;
    EXPECT_EQ(b.button->Top(), b.top) << b.caption;
    EXPECT_EQ(b.button->Width(), 151) << b.caption;
    EXPECT_EQ(b.button->Caption(), b.caption);
    EXPECT_TRUE(b.button->Down) << b.caption;
  }
  EXPECT_EQ(form->BuildLabel->Left(), 472);
  EXPECT_EQ(form->BuildLabel->Top(), 286);
  EXPECT_EQ(form->BuildLabel->Caption(), "Build 25.12.2014/1");
  EXPECT_EQ(form->TitleLabels[0]->Caption(), "Grumlet v1/32");
  EXPECT_EQ(form->TitleLabels[0]->Top(), 468);
  EXPECT_FALSE(form->TitleLabels[2]->Caption().empty());
  EXPECT_FALSE(form->TitleLabels[3]->Caption().empty());
  // Each filter column's hidden "Pole1Init" is the one its type handler refreshes.
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(form->FilterPole1InitSlider[i], Find("Filter" + std::to_string(i) + ".Pole1Init")) << i;
}

TEST_F(EditorPagesTest, ComboListsAndBindings) {
  Make();
  auto* source = dynamic_cast<XParamCombo*>(Find("ModMatrix6.Source"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Combo->Items.size(), 177u);
  EXPECT_EQ(source->ii, 2);
  EXPECT_EQ(source->jj, 2);
  EXPECT_EQ(source->PatchWorkPtr, std::ptrdiff_t(offsetof(XPatchWork, ModSourcePtr) + 5 * sizeof(float*)));
  EXPECT_EQ(source->Param, std::int32_t(offsetof(XPatchParams, ModSource) + sizeof(QInteger) + 4));
  auto* midi = dynamic_cast<XParamCombo*>(Find("MIDIModMatrix6.Source"));
  ASSERT_NE(midi, nullptr);
  EXPECT_EQ(midi->PatchWorkPtr, std::ptrdiff_t(offsetof(XPatchWork, MidiModSourcePtr) + 5 * sizeof(float*)));
  auto* dest = dynamic_cast<XParamCombo*>(Find("ModMatrix6.Destination"));
  ASSERT_NE(dest, nullptr);
  // One item for each number below ModDestCount but the reserved ones: None, each destination
  // (SysExTest.EveryDestinationNumberHasItsItem) and the Void (as 65535, in place of 75).
  namespace patch = grumlet::patch;
  const int reserved = patch::ModDestReservedLast - patch::ModDestReservedFirst + 1;
  EXPECT_EQ(dest->Combo->Items.size(), size_t(patch::ModDestCount - reserved));
  EXPECT_EQ(dest->PatchWorkPtr, -1);
  // Lists and a few item values: (parameter, items, an item's position, its text, its value).
  const struct {
    const char* name;
    size_t count;
    size_t pos;
    const char* text;
    uint32_t value;
  } lists[] = {{"Voice.AmpSource", 177, 28, "Velocity", 29},
               {"Voice.AmpSource", 177, 46, "Constant", 65535},
               {"Voice.AmpSource", 177, 48, "CC1 ModWheel", 49},
               {"Voice.AmpSource", 177, 176, "Aftertouch/Pressure", 177},
               {"ModMatrix1.Destination", 68, 53, "Osc1SawShape", 61},
               {"ModMatrix1.Destination", 68, 67, "Void", 65535},
               {"Filter3.Type", 9, 6, "BandStop2 (Notch2)", 6},
               {"Osc2.SuperType", 4, 3, "Type 4", 3},
               {"Patch.MIDIChannel", 16, 15, "16", 15},
               {"Voice.Declicker", 5, 4, "Always", 4},
               {"LFO2.Shape", 25, 24, "Tanh", 24},
               {"LFO2.Shape", 25, 4, "Log1", 4},
               {"Env4Amp.Curve2", 22, 11, "Exp1", 11},
               {"Env3.Step4", 6, 5, "Stop/End", 5}};
  for (const auto& l : lists) {
    auto* c = dynamic_cast<XParamCombo*>(Find(l.name));
    ASSERT_NE(c, nullptr) << l.name;
    ASSERT_EQ(c->Combo->Items.size(), l.count) << l.name;
    EXPECT_EQ(c->Combo->Items[l.pos].Text, l.text) << l.name;
    EXPECT_EQ(c->Combo->Items[l.pos].Value, l.value) << l.name;
  }
  // Envelope combos carry their stage and envelope.
  auto* curve = dynamic_cast<XParamCombo*>(Find("Env3.Curve2"));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->ii, 2);
  EXPECT_EQ(curve->jj, 3);
  auto* step = dynamic_cast<XParamCombo*>(Find("Env3.Step4"));
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->Tag, 4);
  EXPECT_EQ(step->ii, 3);
  ASSERT_NE(step->Text, nullptr);
  EXPECT_EQ(step->Text->Caption(), "4");
  EXPECT_EQ(step->Text->Left(), 4);
}

TEST_F(EditorPagesTest, PagesDrawnAndProbed) {
  Make();
  const ui::TColor window = 0x00202020, font = 0x0012EA40, section = 0x0012EA40, frame = 0x00909090,
                   slider = 0x00FF4040;
  const char* names[] = {"osc", "filter", "env", "mod"};
  for (int p = 0; p < PageCount; ++p) {
    if (p != form->Page) ClickTab(static_cast<TPage>(p));  // (a click on the tab shown flips the layer)
    ASSERT_EQ(form->Page, p);
    ASSERT_EQ(form->HiddenPage, TVisibility::Primary);
    Png(std::string("page-") + names[p]);
    // The pressed tab is filled with the font colour, the others show the window colour inside
    // their frame.
    for (int t = 0; t < PageCount; ++t) {
      EXPECT_EQ(Pixel(4 + 155 * t + 3, 2 + 3), t == p ? font : window) << "page " << p << " tab " << t;
      EXPECT_EQ(Pixel(4 + 155 * t, 10), t == p ? font : frame) << "page " << p << " tab " << t;
    }
    // Between two columns the window shows; the first header's right end is the section colour.
    EXPECT_EQ(Pixel(157, StripHeight + 200), window) << p;
    EXPECT_EQ(Pixel(p < EnvPage ? 4 + 72 : 4 + 145, StripHeight + 4 + 8), section) << p;
  }
  ClickTab(OscPage);
  // Slider thumbs where their values put them: Osc1.Level 0.25 of 151 pixels, Osc2.Balance12 at
  // its right end (the pill stops inside the track).
  const int levelY = StripHeight + 361 + 15 + 8;
  EXPECT_EQ(Pixel(4 + 37, levelY), slider);
  EXPECT_EQ(Pixel(4 + 100, levelY), window);
  EXPECT_EQ(Pixel(159 + 147, StripHeight + 392 + 15 + 8), slider);
  EXPECT_EQ(Pixel(159 + 60, StripHeight + 392 + 15 + 8), window);
}

TEST_F(EditorPagesTest, TabsSwitchPagesAndLayers) {
  Make();
  ClickTab(FilterPage);
  EXPECT_EQ(form->Page, FilterPage);
  EXPECT_EQ(form->PageBox, form->Pages[FilterPage]);
  EXPECT_TRUE(form->Pages[FilterPage]->Visible());
  EXPECT_FALSE(form->Pages[OscPage]->Visible());
  EXPECT_TRUE(form->PageButtons[FilterPage]->Down);
  EXPECT_FALSE(form->PageButtons[OscPage]->Down);
  EXPECT_EQ(form->HiddenPage, TVisibility::Primary);

  // Filter 1's "Resonance" (0 of 0..1, thumb at the left) shares its place with the hidden
  // "Env1Mod" (0 of -1..1, thumb in the middle).
  const int x = 4 + 75, y = StripHeight + 69 + 15 + 8;
  const ui::TColor slider = 0x00FF4040, window = 0x00202020;
  auto* reso = dynamic_cast<XParamSlider*>(Find("Filter1.Resonance"));
  auto* env = dynamic_cast<XParamSlider*>(Find("Filter1.Env1Mod"));
  ASSERT_TRUE(reso && env);
  EXPECT_TRUE(reso->GetVisible());
  EXPECT_FALSE(env->GetVisible());
  EXPECT_EQ(Pixel(x, y), window);

  ClickTab(FilterPage);  // the tab shown: the hidden layer of every page
  EXPECT_EQ(form->Page, FilterPage);
  EXPECT_EQ(form->HiddenPage, TVisibility::Hidden);
  EXPECT_FALSE(reso->GetVisible());
  EXPECT_TRUE(env->GetVisible());
  EXPECT_EQ(Pixel(x, y), slider);
  for (XPageButton* tab : form->PageButtons) EXPECT_TRUE(tab->HiddenDown);
  Png("page-filter-hidden");

  ClickTab(OscPage);  // another tab keeps the layer
  EXPECT_EQ(form->HiddenPage, TVisibility::Hidden);
  auto* fixed = dynamic_cast<XParamSlider*>(Find("Osc1.FixedFreq"));
  auto* detune = dynamic_cast<XParamSlider*>(Find("Osc1.Detune"));
  ASSERT_TRUE(fixed && detune);
  EXPECT_TRUE(fixed->GetVisible());
  EXPECT_FALSE(detune->GetVisible());
  Png("page-osc-hidden");
  for (TPage p : {EnvPage, ModPage}) {
    ClickTab(p);
    Png(std::string("page-") + (p == EnvPage ? "env" : "mod") + "-hidden");
  }

  ClickTab(ModPage);  // and back
  EXPECT_EQ(form->HiddenPage, TVisibility::Primary);
  for (XPageButton* tab : form->PageButtons) EXPECT_FALSE(tab->HiddenDown);
  EXPECT_TRUE(detune->GetVisible());
  EXPECT_FALSE(fixed->GetVisible());
}

TEST_F(EditorPagesTest, PatchLabelShowsTheFileAndItsMark) {
  Make();
  XPatch& patch = synth->Patch();
  patch.PatchFile = "/tmp/sounds/Bass.qb";
  form->AssignPatch(form->ActivePatch);
  EXPECT_EQ(form->PatchLabel->Caption(), "Bass.qb");
  // Whatever the label held, it names the patch's file, marked while the patch is modified.
  const struct {
    bool modified;
    const char* before;
    const char* after;
  } cases[] = {{true, "Bass.qb", "*Bass.qb"},
               {true, "*Bass.qb", "*Bass.qb"},
               {false, "*Bass", "Bass.qb"},
               {false, "Bass", "Bass.qb"},
               {true, " Lead", "*Bass.qb"}};
  for (const auto& c : cases) {
    synth->Multi->Modified = c.modified;
    form->PatchLabel->SetCaption(c.before);
    form->Captioner();
    EXPECT_EQ(form->PatchLabel->Caption(), c.after) << c.before;
  }
}

// A patch file whose name cairo cannot draw as it is (not UTF-8, as one Latin-1 byte from an old
// archive or another machine; a Unicode noncharacter): the label shows it with its escapes and
// the modified mark, exactly as it shows a name written with the escapes' own characters, and
// every other text of the page is drawn as before, after a full repaint too.
TEST_F(EditorPagesTest, PatchLabelShowsANameCairoRefusesEscaped) {
  Make();
  synth->Multi->Modified = true;
  // The whole form's pixels with `file` as the patch's file, after the label took it and a full
  // repaint.
  const auto drawn = [&](const std::string& file) {
    synth->Patch().PatchFile = file;
    form->Captioner();
    display->Idle();
    form->Invalidate();
    display->Idle();
    std::vector<ui::TColor> px;
    for (int y = 0; y < form->ClientHeight(); ++y)
      for (int x = 0; x < form->ClientWidth(); ++x) px.push_back(ui::PixelAt(form->Surface(), x, y));
    return px;
  };
  const struct {
    const char* what;
    std::string name, shown;
  } cases[] = {
      {"Latin-1", "Kl\xE4nge.qb", "Kl\\xE4nge.qb"},
      {"U+FFFE", "non\xEF\xBF\xBE.qb", "non\\xEF\\xBF\\xBE.qb"},
      {"U+FDD0", "fdd\xEF\xB7\x90.qb", "fdd\\xEF\\xB7\\x90.qb"},
      {"U+1FFFE", "P\xF0\x9F\xBF\xBE.qb", "P\\xF0\\x9F\\xBF\\xBE.qb"},
      {"U+10FFFF", "max\xF4\x8F\xBF\xBF.qb", "max\\xF4\\x8F\\xBF\\xBF.qb"},
  };
  const std::vector<ui::TColor> markOnly = drawn("/tmp/sounds/");
  for (TPage page : {OscPage, FilterPage}) {
    ClickTab(page);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::vector<ui::TColor> look = drawn("/tmp/sounds/" + c.shown);
      EXPECT_EQ(form->PatchLabel->Caption(), "*" + c.shown);
      if (page == OscPage) {
        EXPECT_TRUE(look != markOnly) << "the label draws the name";
      }
      const std::vector<ui::TColor> odd = drawn("/tmp/sounds/" + c.name);
      EXPECT_EQ(form->PatchLabel->Caption(), "*" + c.name);  // the name as the patch holds it
      if (c.name == cases[0].name) Png("patch-label-latin1-" + std::to_string(page));
      EXPECT_TRUE(odd == look) << "page " << page << ": the label shows *" << c.shown
                               << " and the rest is drawn";
    }
  }
}

// A project save that moves a modified patch to an automatic file: the label names that file at
// the editor's next pass, so the next quick Save writes the file the label shows.
TEST_F(EditorPagesTest, PatchLabelFollowsTheProjectSave) {
  Make();
  const std::string data = testhost::MakeTempDir();
  {
    const testenv::ScopedEnv xdg("XDG_DATA_HOME", data);
    synth->Patch().PatchFile = "";
    form->AssignPatch(form->ActivePatch);
    synth->Multi->Modified = true;
    form->Captioner();
    EXPECT_EQ(form->PatchLabel->Caption(), "*");
    std::thread([this] {
      void* chunk = nullptr;
      synth->getChunk(&chunk, false);
    }).join();
  }
  display->Idle();
  const std::string file = synth->Patch().PatchFile;
  EXPECT_EQ(file.rfind(data + "Grumlet/Patch-", 0), 0u) << file;
  EXPECT_EQ(form->PatchLabel->Caption(), grumlet::rtl::ExtractFileName(file));
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}

// The host's thread restores and saves the project while the editor thread shows the label and
// the ranges and stores ranges of its own: the patch's file name and its randomizer list cross
// between the threads under their locks (the ThreadSanitizer stage runs this test).
TEST_F(EditorPagesTest, FileNameAndRangesCrossThreadsSafely) {
  Make("[Editor]\nRandomizer=1\n");
  auto* level = dynamic_cast<XParamSlider*>(Find("Osc1.Level"));
  auto* level2 = dynamic_cast<XParamSlider*>(Find("Osc2.Level"));
  ASSERT_TRUE(level && level2 && level2->LowEdit && level2->HighEdit);
  const std::string dir = testhost::MakeTempDir();
  const testenv::ScopedEnv xdg("XDG_DATA_HOME", dir);
  auto chunk = [](const std::string& path, const std::string& ranges) {
    std::vector<uint8_t> c = testhost::MakeChunk(0, 15, path);
    return testhost::WithPatchCopy(c, "[Voice]\nVolume=0.5\n[Randomizer]\n" + ranges);
  };
  const std::vector<uint8_t> chunks[2] = {
      chunk(dir + "a.qb", "Osc1.Level=0.1/0.9\n"),
      chunk(dir + "a far longer name than the other one, so its text moves.qb",
            "Osc1.Level=0.2/0.8\nOsc3.Level=0/1\nOsc4.Level=0.5/0.6\n")};
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < 100; ++i) {
      std::vector<uint8_t> c = chunks[i % 2];
      synth->setChunk(c.data(), int32_t(c.size()), false);
      void* back = nullptr;
      synth->getChunk(&back, false);
    }
    done = true;
  });
  int passes = 0;
  while (!done.load() || passes < 10) {
    form->Captioner();
    level->SetRandom();
    level2->LowEdit->SetText(std::to_string(passes % 7));
    level2->HighEdit->SetText("1");
    level2->Randomize(true);
    ++passes;
  }
  host.join();
  form->Captioner();
  const std::string file = synth->Patch().PatchFile;
  EXPECT_EQ(form->PatchLabel->Caption().find(grumlet::rtl::ExtractFileName(file)) != std::string::npos, true)
      << form->PatchLabel->Caption() << " / " << file;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A chunk restore replaces the patch on the host's thread: the editor reads the new ranges and the
// Randomizator slider, so leaving the randomizer view (which stores the fields' ranges) and the
// next project save keep the restored patch's ranges instead of wiping them or writing the
// previous patch's.
TEST_F(EditorPagesTest, ChunkRestoreRereadsTheRanges) {
  Make("[Editor]\nRandomizer=1\n");
  // 22 sliders whose extended range holds 0..1, each with the range "0/1".
  std::vector<std::string> ids;
  for (auto& list : form->PageControls)
    for (ui::TComponent* e : list)
      if (auto* slider = dynamic_cast<XParamSlider*>(e);
          slider && ids.size() < 22 && slider->LowEdit &&
          std::min(slider->Slider->ExtMin, slider->Slider->ExtMax) <= 0 &&
          std::max(slider->Slider->ExtMin, slider->Slider->ExtMax) >= 1)
        ids.push_back(slider->ParamID);
  ASSERT_EQ(ids.size(), 22u);
  auto ranges = [](const std::vector<std::string>& names, const std::string& range) {
    std::string text;
    for (const std::string& n : names) text += n + "=" + range + "\n";
    return text;
  };
  auto rangesOf = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("[Randomizer]\n");
    if (at == std::string::npos) return std::string();
    const size_t from = at + 13;
    return text.substr(from, text.find("\n\n", from) + 1 - from);
  };
  const std::string dir = tempDir;
  const std::string fileA = dir + "A.qb", fileB = dir + "B.qb";
  const std::vector<std::string> idsB(ids.begin(), ids.begin() + 3);
  testhost::WriteFile(fileA, "[Voice]\nRandomizator=0.5\n[Randomizer]\n" + ranges(ids, "0/1"));
  testhost::WriteFile(fileB, "[Voice]\nRandomizator=-0.25\n[Randomizer]\n" + ranges(idsB, "1/0"));
  auto restore = [&](const std::string& file) {
    std::vector<uint8_t> c = testhost::MakeChunk(0, 15, file);
    std::thread([&] { synth->setChunk(c.data(), int32_t(c.size()), false); }).join();
    editor->idle();
    display->Idle();
  };
  auto leaveViewAndSave = [&] {
    form->RandomizePatch(true);
    void* chunk = nullptr;
    synth->getChunk(&chunk, false);
  };
  // A file with 22 ranges keeps them.
  restore(fileA);
  EXPECT_FLOAT_EQ(form->RandomizatorSlider->Value, 0.5f);
  leaveViewAndSave();
  EXPECT_EQ(rangesOf(fileA), ranges(ids, "0/1"));
  // A restored over A: B's file keeps B's ranges.
  restore(fileB);
  EXPECT_FLOAT_EQ(form->RandomizatorSlider->Value, -0.25f);
  leaveViewAndSave();
  EXPECT_EQ(rangesOf(fileB), ranges(idsB, "1/0"));
  EXPECT_EQ(rangesOf(fileA), ranges(ids, "0/1"));
}

TEST_F(EditorPagesTest, PatchReplacedIsReadIntoTheControls) {
  Make();
  auto* level = dynamic_cast<XParamSlider*>(Find("Osc1.Level"));
  ASSERT_NE(level, nullptr);
  EXPECT_FLOAT_EQ(level->Value, 0.25f);
  // A patch that arrives by another road (a chunk restore, on the host's thread): the controls and
  // the label read it at the editor thread's next pass.
  std::thread([this] {
    synth->Patch().SubOscLevel[0] = 0.75f;
    synth->Patch().PatchFile = "/x/New.qb";
    editor->PatchReplaced();
  }).join();
  display->Idle();
  EXPECT_FLOAT_EQ(level->Value, 0.75f);
  EXPECT_EQ(form->PatchLabel->Caption(), "New.qb");
  synth->Multi->Modified = true;
  editor->Captioner();
  display->Idle();
  EXPECT_EQ(form->PatchLabel->Caption(), "*New.qb");
}

TEST_F(EditorPagesTest, BottomButtonsAndColoursFromTheSettings) {
  Make("[Editor]\nBottomButtons=1\nWindowColor=$00103050\nSectionColor=$000000C0\n");
  const ui::TColor window = 0x00103050, section = 0x000000C0, font = 0x0012EA40;
  Png("settings-bottom-buttons");
  // The tab strip (20 high) sits at the bottom; the pages start at the top.
  EXPECT_EQ(form->PagePanel->Top(), 557 - 20);
  EXPECT_EQ(form->PagePanel->Height(), 20);
  EXPECT_EQ(Pixel(4 + 3, 557 - 20 + 2 + 3), font);
  EXPECT_EQ(Pixel(4 + 72, 4 + 8), section);
  EXPECT_EQ(Pixel(157, 200), window);
}

TEST_F(EditorPagesTest, RandomizerViewTwins) {
  ForEachRow({false, true}, [&](bool on) {
    SCOPED_TRACE(on);
    Make(on ? "[Editor]\nRandomizer=1\n" : "[Editor]\nRandomizer=0\n");
    EXPECT_EQ(editor->Params.size(), size_t(HostParameterCount));
    ASSERT_NE(form->RandomizatorSlider, nullptr);  // exists either way
    auto* osc1 = dynamic_cast<XSection*>(Find("*Osc1"));
    auto* freeRun = dynamic_cast<XParamButton*>(Find("Osc1.FreeRun"));
    auto* step = dynamic_cast<XParamCombo*>(Find("Env2.Step3"));
    auto* patchTwin = form->PatchLabel->SlaveSection;
    ASSERT_TRUE(osc1 && freeRun && step);
    if (!on) {
      EXPECT_EQ(osc1->SlaveSection, nullptr);
      EXPECT_EQ(freeRun->SlaveButton, nullptr);
      EXPECT_EQ(step->RandomText, nullptr);
      EXPECT_EQ(patchTwin, nullptr);
    } else {
      // Twins take their masters' final bounds on the randomizer view.
      ASSERT_NE(osc1->SlaveSection, nullptr);
      EXPECT_EQ(osc1->SlaveSection->BoundsRect().Right, 4 + 75);
      ASSERT_NE(freeRun->SlaveButton, nullptr);
      EXPECT_EQ(freeRun->SlaveButton->Left(), 80);
      EXPECT_EQ(freeRun->SlaveButton->Parent(), form->Pages[OscPage]->SlaveBox);
      ASSERT_NE(step->RandomText, nullptr);
      EXPECT_EQ(step->RandomText->Caption(), "3");
      EXPECT_EQ(step->RandomText->Left(), 314);
      EXPECT_EQ(step->RandomText->Parent(), form->Pages[EnvPage]->SlaveBox);
      // The "Randomize" label sits level with Init.
      ASSERT_NE(patchTwin, nullptr);
      EXPECT_EQ(patchTwin->Caption(), "Randomize");
      EXPECT_EQ(patchTwin->Top(), form->InitButton->Top());
      EXPECT_EQ(form->RandomizatorSlider->Slider->Parent(), form->Pages[OscPage]->SlaveBox);
      // The range twins show their control's layer from the first entry, and follow a layer
      // switched on either view.
      auto* detune = dynamic_cast<XParamSlider*>(Find("Osc1.Detune"));
      auto* fixed = dynamic_cast<XParamSlider*>(Find("Osc1.FixedFreq"));
      auto* voiceSource = dynamic_cast<XParamCombo*>(Find("Voice.AmpSource"));
      ASSERT_TRUE(detune && fixed && voiceSource);
      auto shows = [](XParam* c) {
        const bool text = c->RandomText->Visible();
        EXPECT_EQ(c->LowEdit->Visible(), text);
        EXPECT_EQ(c->HighEdit->Visible(), text);
        return text;
      };
      form->ShowRandomizePage(true);
      EXPECT_TRUE(shows(detune));
      EXPECT_TRUE(shows(voiceSource));
      EXPECT_FALSE(shows(fixed));
      ClickTab(OscPage);  // the tab shown: the hidden layer
      EXPECT_FALSE(shows(detune));
      EXPECT_TRUE(shows(fixed));
      form->ShowRandomizePage(false);
      ClickTab(OscPage);  // back to the primary layer on the pages
      form->ShowRandomizePage(true);
      EXPECT_TRUE(shows(detune));
      EXPECT_FALSE(shows(fixed));
    }
  });
}

// Reopening shows what the controls hold, with the file name and (deviation kept on purpose) the
// modified mark while the patch is modified.
TEST_F(EditorPagesTest, ReopenRefreshesLabelAndValueFields) {
  Make();
  EXPECT_EQ(editor->Open(nullptr), 1);
  EXPECT_TRUE(editor->Initialized);
  synth->Patch().PatchFile = "/a/b/Pad.qb";
  synth->Multi->Modified = true;
  auto* level = dynamic_cast<XParamSlider*>(Find("Osc1.Level"));
  ASSERT_NE(level, nullptr);
  level->Edit->SetText("garbage");
  EXPECT_EQ(editor->Open(nullptr), 1);
  EXPECT_EQ(form->PatchLabel->Caption(), "*Pad.qb");
  EXPECT_EQ(level->Edit->Text(), "0.25");
  synth->Multi->Modified = false;
  EXPECT_EQ(editor->Open(nullptr), 1);
  EXPECT_EQ(form->PatchLabel->Caption(), "Pad.qb");
}

}  // namespace
