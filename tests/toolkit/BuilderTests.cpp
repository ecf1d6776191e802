// The page builder: identifiers, section numbers, layers, the cursor and the binding.
#include <utility>
#include <vector>

#include "tests/support/ToolkitFixture.h"

using namespace toolkit_test;
using namespace grumlet::toolkit;

namespace {

using Names = std::vector<std::string>;

// Checks the toolkit's page builder through the host-parameter list it fills. Each test builds a
// small page over the fake model with the fixture's Make, then compares the list's identifiers, in
// registration order, with what the captions and layers should give. The tests also read section
// numbers, lane indexes, field offsets, how far the cursor Y advances, visibility after a layer
// switch, and the randomizer's range fields and twins. ParamNames reduces the list to its names so
// that a whole order compares in one expectation; every expected list here starts with "Extended".
Names ParamNames(const HostParamList& ed) {
  Names n;
  for (const auto& p : ed.Params) n.push_back(p.first);
  return n;
}

// Adds nothing to EditorTest, whose TearDown deletes the form each test built.
class BuilderTests : public EditorTest {};

}  // namespace

TEST_F(BuilderTests, IdentifiersFromCaptions) {
  // Each row: the section caption, the control caption, the two identifiers expected.
  struct Row {
    std::string section, control, sectionId, controlId;
  };
  // The rows trace the identifier rule as the expectations show it: blanks, tabs, '#', '-', '/',
  // '.' and the two non-ASCII bytes vanish, '_' stays, and a caption left empty gives "*" or a
  // bare "." prefix.
  const std::vector<Row> rows = {
      {"Osc #1", "Level", "*Osc1", "Osc1.Level"},
      {"  Filter #2  ", "Semi-tone / x", "*Filter2", "Filter2.Semitonex"},
      {"#", "#", "*", "."},
      {"Env\t4", "A_b.c", "*Env4", "Env4.A_bc"},
      {"Mod\xC3\xA9 1", "Amount", "*Mod1", "Mod1.Amount"},
  };
  Make([&](TInterfaceForm& f, FakeRecord& p) {
    for (const Row& r : rows) {
      f.AddSection(r.section);
      f.AddSlider(&p.Level[0], r.control, 0, 1, NoExtRange, NoExtRange, "");
    }
  });
  // Each row registers a section and then a slider, so the identifiers interleave after entry 0.
  Names expected = {"Extended"};
  for (const Row& r : rows) {
    expected.push_back(r.sectionId);
    expected.push_back(r.controlId);
  }
  EXPECT_EQ(ParamNames(params), expected);
  // The header keeps its name without the "*" and shows the caption behind one blank.
  auto* s = dynamic_cast<XSection*>(form->LastSection);
  // LastSection is the last row's section, and its name is its identifier without the "*".
  EXPECT_EQ(s->SectionName, "Mod1");
  // Index 0 is "Extended" and 1 is "*Osc1", so index 2 is the first slider.
  auto* first = dynamic_cast<XParamSlider*>(params.Params[2].second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ParamID, "Osc1.Level");
}

TEST_F(BuilderTests, LayersSectionNumbersAndMerge) {
  XSection *a = nullptr, *hs = nullptr, *empty = nullptr;
  XParamSlider *h1 = nullptr, *p1 = nullptr, *h2 = nullptr, *p2 = nullptr, *afterEmpty = nullptr;
  // The two Y readings bracket the primary slider and its hidden twin.
  int yAfterPair = 0, yBefore = 0;
  Make([&](TInterfaceForm& f, FakeRecord& p) {
    a = f.AddSection("Osc 1");
    h1 = f.AddHiddenSlider(&p.Level[0], "Hid", 0, 1, NoExtRange, NoExtRange, "");
    yBefore = f.Y;
    p1 = f.AddPrimarySlider(&p.Level[1], "Prim", 0, 1, NoExtRange, NoExtRange, "");
    f.AddHiddenSlider(&p.Level[2], "Twin", 0, 1, NoExtRange, NoExtRange, "");
    yAfterPair = f.Y;
    hs = f.AddHiddenSection("Extra");
    h2 = f.AddHiddenSlider(&p.Level[3], "Deep", 0, 1, NoExtRange, NoExtRange, "");
    p2 = f.AddSlider(&p.Mix[0], "Plain", 0, 1, NoExtRange, NoExtRange, "");
    // The merge moves this block's hidden registrations behind its primary ones. The blank section
    // after it registers nothing, so "Lone" gets an identifier with no section part.
    f.MergeHiddenParams();
    empty = f.AddSection("   ");
    afterEmpty = f.AddSlider(&p.Mix[1], "Lone", 0, 1, NoExtRange, NoExtRange, "");
  });
  // Hidden registrations follow the block's primary ones once merged; the primary control
  // after a hidden section still takes the last primary section's name.
  EXPECT_EQ(ParamNames(params), (Names{"Extended", "*Osc1", "Osc1.Prim", "Osc1.Plain", "Osc1.Hid",
                                       "Osc1.Twin", "*Extra", "Extra.Deep", ".Lone"}));
  // The merge inside the builder and the one Make runs afterwards both leave the hidden list
  // empty.
  EXPECT_TRUE(params.HiddenParams.empty());
  EXPECT_EQ(a->SectionID, 1);
  EXPECT_EQ(hs->SectionID, 2);
  EXPECT_EQ(empty->SectionID, 0);  // no registration, no number
  EXPECT_EQ(h1->SectionID, 1);     // hidden, no hidden header yet: the primary one's number
  EXPECT_EQ(p1->SectionID, 1);
  EXPECT_EQ(h2->SectionID, 2);
  EXPECT_EQ(p2->SectionID, 1);
  EXPECT_EQ(afterEmpty->SectionID, 1);
  EXPECT_TRUE(h1->Hidden);
  EXPECT_FALSE(h1->GetVisible());
  EXPECT_TRUE(p1->GetVisible());
  // A primary slider and its hidden twin take one slider's height.
  EXPECT_EQ(yAfterPair - yBefore, 31);
  // Lanes: the second lane of a vector is ii 2.
  EXPECT_EQ(p1->ii, 2);
  // ii is the lane index plus one, so Level[3] gives 4. Param is the byte offset of the field, so
  // Level[1] is Level plus one 4-byte float.
  EXPECT_EQ(h2->ii, 4);
  EXPECT_EQ(p1->Param, static_cast<int32_t>(offsetof(FakeRecord, Level) + 4));

  // The layer switch and back restores every active entry's visibility.
  form->ShowHiddenParams(TVisibility::AltHidden);
  EXPECT_TRUE(h1->GetVisible());
  EXPECT_FALSE(p1->GetVisible());
  EXPECT_TRUE(hs->Visible());
  EXPECT_TRUE(p2->GetVisible());  // in neither list
  form->ShowPrimaryParams();
  EXPECT_FALSE(h1->GetVisible());
  EXPECT_TRUE(p1->GetVisible());
  EXPECT_FALSE(hs->Visible());
}

// Each step records how far one builder call moves the cursor Y.
TEST_F(BuilderTests, HeightsBindingAndUnboundButtons) {
  std::vector<int> steps;
  XParamButton* loose = nullptr;
  XParamCombo* c = nullptr;
  Make([&](TInterfaceForm& f, FakeRecord& p) {
    auto step = [&](auto fn) {
      const int y = f.Y;
      fn();
      steps.push_back(f.Y - y);
    };
    step([&] { f.AddSection("Voice"); });
    step([&] { f.AddLabel("text"); });
    step([&] { f.AddButton(&p.Word, "Over"); });
    step([&] { loose = f.AddButton(nullptr, "Loose"); });
    step([&] { f.AddButton(&p.Mode, "Tall", 40, 25); });
    step([&] { f.AddSlider(&p.Volume, "Volume", 0, 1, NoExtRange, NoExtRange, ""); });
    step([&] { c = f.AddCombo(&p.Mode, "Mode", "A\nB", false, "", 0, nullptr, false, false); });
    step([&] { f.AddCombo(&p.Mode, "Bare", "A\nB", true, "", 100, nullptr, false, false); });
  });
  // Here a section advances 16 and a label 14. Buttons advance 16 whether bound or not, but 25
  // when given 40, 25. A slider and a combo each advance 31, and the combo built with true and 100
  // advances 18.
  EXPECT_EQ(steps, (std::vector<int>{16, 14, 16, 16, 25, 31, 31, 18}));
  // A button with no field gets Param -1 and no identifier, so "Voice.Loose" is absent from the
  // names.
  EXPECT_EQ(loose->Param, -1);
  EXPECT_EQ(loose->ii, 4);
  EXPECT_TRUE(loose->ParamID.empty());
  EXPECT_EQ(ParamNames(params), (Names{"Extended", "*Voice", "Voice.Over", "Voice.Tall", "Voice.Volume",
                                       "Voice.Mode", "Voice.Bare"}));
  EXPECT_EQ(c->Model, &model);
  EXPECT_EQ(c->Param, static_cast<int32_t>(offsetof(FakeRecord, Mode)));
}

// With the randomizer on, each control gets a range caption "caption min..max", and sections and
// buttons get twins in the slave box.
TEST_F(BuilderTests, RandomizerTwinsAndRangeCaptions) {
  model.Look.Randomizer = true;
  XParamSlider *s = nullptr, *tiny = nullptr;
  XParamCombo* c = nullptr;
  XSection* sec = nullptr;
  XParamButton* b = nullptr;
  Make([&](TInterfaceForm& f, FakeRecord& p) {
    UseTwinPageBoxes(f);
    sec = f.AddSection("Osc 1");
    s = f.AddSlider(&p.Level[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
    tiny = f.AddSlider(&p.Mix[0], "Mix", 1e-6, 2, -5, NoExtRange, "");
    c = f.AddCombo(&p.Mode, "Type", "0\n1\n2\n3\n4\n5\n6\n7\n8", false, "", 0, nullptr, false, false);
    b = f.AddButton(&p.Word, "Over");
  });
  // These ASSERTs stop the test before the lines below dereference null twins or fields.
  ASSERT_NE(sec->SlaveSection, nullptr);
  ASSERT_NE(b->SlaveButton, nullptr);
  ASSERT_NE(s->RandomText, nullptr);
  EXPECT_EQ(s->RandomText->Caption(), "Level 0..1");
  EXPECT_EQ(c->RandomText->Caption(), "Type 0..8");
  // The minimum of 1e-6 is shown and stored as 0. The extended minimum of -5 is kept, and with no
  // extended maximum the high field's extended maximum is the slider's 2.
  EXPECT_EQ(tiny->RandomText->Caption(), "Mix 0..2");
  EXPECT_EQ(tiny->LowEdit->Min, 0.0);
  EXPECT_EQ(tiny->LowEdit->ExtMin, -5.0);
  EXPECT_EQ(tiny->HighEdit->ExtMax, 2.0);
  EXPECT_TRUE(tiny->HighEdit->High);
  // The high field sits 76 to the right of the slider's left, 2 past the low field's 74 width.
  EXPECT_EQ(s->LowEdit->Width(), 74);
  EXPECT_EQ(s->HighEdit->Left(), s->Slider->Left() + 76);
}

// Without the setting nothing of the randomizer exists, and the host list is the same.
TEST_F(BuilderTests, NoRandomizerNoTwins) {
  model.Look.Randomizer = false;
  XParamSlider* s = nullptr;
  Make([&](TInterfaceForm& f, FakeRecord& p) {
    UseTwinPageBoxes(f);
    f.AddSection("Osc 1");
    s = f.AddSlider(&p.Level[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
  });
  EXPECT_EQ(s->LowEdit, nullptr);
  EXPECT_EQ(s->HighEdit, nullptr);
  EXPECT_EQ(s->RandomText, nullptr);
  // The host list holds the same names as with the randomizer on.
  EXPECT_EQ(ParamNames(params), (Names{"Extended", "*Osc1", "Osc1.Level"}));
}
