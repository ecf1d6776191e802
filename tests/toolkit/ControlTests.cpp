// The parameter controls without the host: curves, the items mini-language, value-field parsing
// and formatting, the change path's order, undo and the randomizer ranges.
#include <cmath>
#include <set>
#include <stdexcept>

#include "tests/support/ToolkitFixture.h"
#include "platform/rtl/Random.h"
#include "platform/ui/Display.h"

using namespace toolkit_test;
using namespace grumlet::toolkit;

TEST(ControlTestsCurves, MiddleOfTheTrackAndInverse) {
  struct Row {
    SliderCurve curve;
    double middle;  // value fraction at the middle of the track
  };
  for (const Row& r :
       {Row{SliderCurve::Lin, 0.5}, Row{SliderCurve::Exp1, 0.3798855}, Row{SliderCurve::Exp10, 0.0693102},
        Row{SliderCurve::Log1, 0.6201145}, Row{SliderCurve::Sin1, 0.7071068}}) {
    SCOPED_TRACE(static_cast<int>(r.curve));
    EXPECT_NEAR(CurveSliderToValue(r.curve, 0.5), r.middle, 1e-6);
    EXPECT_NEAR(CurveValueToSlider(r.curve, r.middle), 0.5, 1e-6);
    for (double x : {0.0, 1.0}) {
      EXPECT_NEAR(CurveSliderToValue(r.curve, x), x, 1e-12);
      EXPECT_NEAR(CurveValueToSlider(r.curve, x), x, 1e-12);
    }
  }
  for (int c = static_cast<int>(SliderCurve::Exp1); c <= static_cast<int>(SliderCurve::Sin1); ++c)
    for (double x = 0.05; x < 1; x += 0.1)
      EXPECT_NEAR(CurveValueToSlider(SliderCurve(c), CurveSliderToValue(SliderCurve(c), x)), x, 1e-9) << c;
}

TEST(ControlTestsComboItems, MiniLanguage) {
  using Items = std::vector<std::pair<std::string, uint32_t>>;
  auto parse = [](const std::string& v, bool hashed, bool minus, bool sort = false) {
    Items out;
    for (const TComboItem& i : ParseComboItems(v, hashed, minus, sort)) out.emplace_back(i.Text, i.Value);
    return out;
  };
  EXPECT_EQ(parse("A#5\nB\n_skip\nC#+2\nD#@+1\nE", true, false),
            (Items{{"A", 5}, {"B", 6}, {"C", 2}, {"D", 6}, {"E", 7}}));
  EXPECT_EQ(parse("None#0\nLFO1#1\n_Reserved#2\nVelocity#3", true, false),
            (Items{{"None", 0}, {"LFO1", 1}, {"Velocity", 3}}));
  EXPECT_EQ(parse("Off\nOn", true, false), (Items{{"Off", 0}, {"On", 1}}));
  EXPECT_EQ(parse("Off\nOn", false, false), (Items{{"Off", 0}, {"On", 1}}));
  EXPECT_EQ(parse("-Extra\nPlain", true, false), (Items{{"Extra", 0}, {"Plain", 1}}));
  EXPECT_EQ(parse("-Extra\nPlain", true, true), (Items{{"Plain", 1}}));
  EXPECT_EQ(parse("-\nx#", true, true), (Items{{"-", 0}, {"x", 1}}));
  // "@" alone moves the base to the line before; "+" then counts from it.
  EXPECT_EQ(parse("a\nb#@\nc#+3", true, false), (Items{{"a", 0}, {"b", 1}, {"c", 3}}));
  // Unhashed lists take every line as it stands.
  EXPECT_EQ(parse("x#3\n_y", false, false), (Items{{"x#3", 0}, {"_y", 1}}));
  // Sorting (hashed lists only) is stable and ignores ASCII case; values stay with their texts.
  EXPECT_EQ(parse("b#1\nA#2\na#3", true, false, true), (Items{{"A", 2}, {"a", 3}, {"b", 1}}));
  EXPECT_EQ(parse("b\na", false, false, true), (Items{{"b", 0}, {"a", 1}}));
  EXPECT_THROW(parse("x#1z", true, false), std::invalid_argument);
}

TEST(ControlTestsMaskFormat, Decimals) {
  EXPECT_EQ(FormatMaskValue("####0.#######", 0.5), "0.5");
  EXPECT_EQ(FormatMaskValue("####0.###", 0.12345), "0.123");
  EXPECT_EQ(FormatMaskValue("####0.###", 2.0005), "2.001");
  EXPECT_EQ(FormatMaskValue("####0.#####", -0.0), "0");
  EXPECT_EQ(FormatMaskValue("#", 12.5), "13");
}

namespace {

class ControlTests : public EditorTest {
 protected:
  void Build() {
    Make([this](TInterfaceForm& f, FakeRecord& patch) {
      f.AddSection("Osc 1");
      slider = f.AddSlider(&patch.Level[0], "Level", 0, 10, -10, 30, "");
      intSlider = f.AddSingleIntegerSlider(&patch.Semitone[0], "Semi", -24, 24, NoExtRange, NoExtRange, "");
      curved = f.AddSlider(&patch.Detune[0], "Detune", 0, 100, NoExtRange, NoExtRange, "");
      curved->Curve = SliderCurve::Exp1;
      combo = f.AddCombo(&patch.Mode, "Mode", "a\nb\nc\nd\ne\nf", false, "", 0, nullptr, false, false);
      button = f.AddButton(&patch.Word, "Over");
    });
    p = &model.Record;
  }
  // A 0..10 slider, a five-item combo and a button, with the randomizer view's range fields.
  void BuildWithRanges() {
    model.Look.Randomizer = true;
    Make([this](TInterfaceForm& f, FakeRecord& patch) {
      UseTwinPageBoxes(f);
      f.AddSection("Osc 1");
      slider = f.AddSlider(&patch.Level[0], "Level", 0, 10, NoExtRange, NoExtRange, "");
      combo = f.AddCombo(&patch.Mode, "Mode", "a\nb\nc\nd\ne", false, "", 0, nullptr, false, false);
      button = f.AddButton(&patch.Word, "Over");
    });
    p = &model.Record;
  }
  XParamSlider *slider = nullptr, *intSlider = nullptr, *curved = nullptr;
  XParamCombo* combo = nullptr;
  XParamCombo* tall = nullptr;
  XParamButton* button = nullptr;
  FakeRecord* p = nullptr;
};

}  // namespace

TEST_F(ControlTests, ValueFieldParsing) {
  Build();
  XEdit* single = slider->Edit;    // -10..30
  XEdit* whole = intSlider->Edit;  // -24..24, SingleInteger
  struct Row {
    XEdit* edit;
    std::string text;
    float value;
  };
  for (const Row& r : {Row{single, ".5", 0.5f}, Row{single, "-.5", -0.5f}, Row{single, "", 0.0f},
                       Row{single, "  7.25 ", 7.25f}, Row{single, "-", 0.0f}, Row{single, "99", 30.0f},
                       Row{single, "-99", -10.0f}, Row{whole, "12.7", 13.0f}, Row{whole, "12.5", 12.0f},
                       Row{whole, "13.5", 14.0f}, Row{whole, "$1F.9", 24.0f}, Row{whole, "$10", 16.0f},
                       Row{whole, "-", 0.0f}}) {
    SCOPED_TRACE(r.text);
    r.edit->SetText(r.text);
    EXPECT_EQ(r.edit->GetValue(false), r.value);
  }
  whole->SetText("$1F.9");
  EXPECT_EQ(whole->GetValue(true), 31.0f);
  single->SetText("1e1");  // the run-time library's conversion takes an exponent
  EXPECT_EQ(single->GetValue(false), 10.0f);
  for (const std::string bad : {"1.2.3", "abc", "$", "$-1", "nan", "inf", "--1", "1,5"}) {
    SCOPED_TRACE(bad);
    single->SetText(bad);
    EXPECT_THROW(single->GetValue(false), std::invalid_argument);
  }
  // "-" alone is not a number in a field of a pure integer kind.
  XEdit edit(nullptr);
  edit.Kind = TParamKind::IntegerInteger;
  edit.SetText("-");
  EXPECT_THROW(edit.GetValue(true), std::invalid_argument);
}

// The sign and hexadecimal keys toggle a prefix and place the caret behind it.
TEST_F(ControlTests, SignAndHexKeys) {
  Build();
  XEdit* single = slider->Edit;  // Min -10: "-" allowed
  XEdit* whole = intSlider->Edit;
  struct Row {
    XEdit* edit;
    std::string before;
    char32_t key;
    std::string after;
    int caret;
  };
  for (const Row& r :
       {Row{single, "4", '-', "-4", 1}, Row{single, "-4", '-', "4", 0}, Row{whole, "255", '$', "$255", 1},
        Row{whole, "$255", '$', "255", 0}, Row{whole, "$-5", '-', "$5", 1}, Row{whole, "$5", '-', "-$5", 2},
        Row{whole, "7", '*', "$7", 1}}) {
    SCOPED_TRACE(r.before);
    r.edit->SetText(r.before);
    r.edit->SetSelStart(0);
    char32_t k = r.key;
    r.edit->KeyPress(k);
    EXPECT_EQ(r.edit->Text(), r.after);
    EXPECT_EQ(r.edit->SelStart(), r.caret);
  }
  whole->SetText("$255");
  EXPECT_EQ(whole->GetValue(true), 597.0f);
  // Keys outside the field's set do nothing; "-" needs a negative minimum.
  curved->Edit->SetText("5");
  char32_t minus = '-';
  curved->Edit->KeyPress(minus);
  EXPECT_EQ(curved->Edit->Text(), "5");
  char32_t letter = 'x';
  single->SetText("1");
  single->SetSelStart(1);
  single->KeyPress(letter);
  EXPECT_EQ(single->Text(), "1");
}

TEST_F(ControlTests, LeavingTheValueFieldStoresWithOneUndo) {
  Build();
  slider->UpdateValue(1.0f);
  slider->UndoList.clear();
  slider->Edit->SetText("4.5");
  slider->Edit->DoExit();
  EXPECT_EQ(p->Level[0], 4.5f);
  EXPECT_EQ(slider->UndoList.size(), 1u);
  // Unchanged text: nothing stored, no undo entry.
  slider->Edit->DoExit();
  EXPECT_EQ(slider->UndoList.size(), 1u);
  // A text that does not parse brings the value back and reports.
  slider->Edit->SetText("1.2.3");
  EXPECT_THROW(slider->Edit->DoExit(), std::invalid_argument);
  EXPECT_EQ(slider->Edit->Text(), "4.5");
  EXPECT_EQ(p->Level[0], 4.5f);
  slider->Undo();
  EXPECT_EQ(p->Level[0], 1.0f);
  EXPECT_TRUE(slider->UndoList.empty());
}

TEST_F(ControlTests, ChangePathOrder) {
  Build();
  std::vector<std::string> seen;
  model.Modified = false;
  slider->OnValueChange = [&](XParamSlider* s, float& v) {
    seen.push_back("change modified=" + std::to_string(model.Modified.load()) + " stored=" +
                   std::to_string(p->Level[0] == 3.0f) + " value=" + std::to_string(s->Value == 3.0f));
    v = 3.0f;  // the hook may change the value
  };
  slider->OnSetParam = [&](XParamSlider* s) {
    seen.push_back("set stored=" + std::to_string(p->Level[0] == 3.0f) +
                   " value=" + std::to_string(s->Value == 3.0f));
    s->Value = 99;  // SetParam gives the value back
  };
  slider->UpdateValue(2.0f);
  EXPECT_EQ(seen, (std::vector<std::string>{"change modified=1 stored=0 value=0", "set stored=1 value=1"}));
  EXPECT_EQ(slider->Value, 3.0f);
  EXPECT_EQ(slider->Slider->Value, 3.0f);
  // Integer kinds round half to even before the hooks.
  intSlider->UpdateValue(2.5f);
  EXPECT_EQ(p->Semitone[0], 2.0f);
  intSlider->UpdateValue(3.5f);
  EXPECT_EQ(p->Semitone[0], 4.0f);
}

TEST_F(ControlTests, CurveMapsThePositionNotTheStoredValue) {
  Build();
  curved->Slider->Down = true;
  curved->Slider->MouseMove(0, 75, 8);  // 75/151 of the track
  curved->Slider->Down = false;
  const double x = 75.0 / 151.0;
  EXPECT_NEAR(p->Detune[0], 100 * CurveSliderToValue(SliderCurve::Exp1, x), 1e-3);
  EXPECT_NEAR(curved->SliderToValue(false, 50.0f), 37.98855f, 1e-4);
  EXPECT_NEAR(curved->ValueToSlider(false, 37.98855f), 50.0f, 1e-3);
  EXPECT_EQ(curved->ValueToSlider(false, 150.0f), 150.0f);  // beyond the range: unmapped
}

TEST_F(ControlTests, GesturesAndUndo) {
  Build();
  slider->Default = 2.0f;
  slider->UpdateValue(5.0f);
  slider->UndoList.clear();
  struct Row {
    ui::TShiftState shift;
    float value;
  };
  for (const Row& r : {Row{0, 2.0f}, Row{0, 2.0f}, Row{ui::ssShift, 0.0f}, Row{ui::ssAlt, 5.0f},
                       Row{ui::ssShift | ui::ssAlt, 10.0f}}) {
    slider->SliderMouseDown(slider->Slider, ui::TMouseButton::mbRight, r.shift, 0, 0);
    EXPECT_EQ(p->Level[0], r.value) << r.shift;
  }
  // Two defaults in a row: one entry; every other step: one each.
  EXPECT_EQ(slider->UndoList.size(), 4u);
  for (float back : {5.0f, 0.0f, 2.0f, 5.0f}) {
    slider->SliderMouseDown(slider->Slider, ui::TMouseButton::mbRight, ui::ssCtrl, 0, 0);
    EXPECT_EQ(p->Level[0], back);
  }
  slider->Undo();  // empty: nothing
  EXPECT_EQ(p->Level[0], 5.0f);

  // Combo: an unknown stored value shows item 0 in red; the default pushes the value read (0).
  p->Mode = 7;
  combo->GetParam();
  EXPECT_EQ(combo->Value, 0u);
  EXPECT_EQ(combo->Combo->Color(), ui::clRed);
  combo->Default = 3;
  combo->ComboDefault(combo->Combo, ui::TMouseButton::mbRight, 0, 0, 0);
  combo->ComboDefault(combo->Combo, ui::TMouseButton::mbRight, 0, 0, 0);
  EXPECT_EQ(p->Mode, 3u);
  EXPECT_EQ(combo->UndoList, std::vector<uint32_t>{0});
  combo->ComboUndo();
  EXPECT_EQ(p->Mode, 0u);
  EXPECT_EQ(combo->Combo->TextValue, "a");
  // A value no item carries keeps it in the field and shows item 0.
  combo->UpdateValue(9);
  EXPECT_EQ(p->Mode, 9u);
  EXPECT_EQ(combo->Combo->TextValue, "a");
  // Choosing from the list: undo only when the value changes.
  combo->UpdateValue(2);
  combo->UndoList.clear();
  combo->Combo->ListBox->SetItemIndex(2);
  combo->Combo->ListBox->Combo = combo->Combo;
  combo->Combo->ListBox->Choose();
  EXPECT_TRUE(combo->UndoList.empty());
  combo->Combo->ListBox->SetItemIndex(4);
  combo->Combo->ListBox->Choose();
  EXPECT_EQ(p->Mode, 4u);
  EXPECT_EQ(combo->UndoList, std::vector<uint32_t>{2});
}

TEST_F(ControlTests, ButtonWordsAndInversion) {
  Build();
  p->Word = 5;
  button->GetParam();
  EXPECT_TRUE(button->Down);
  button->Click();  // off
  EXPECT_EQ(p->Word, 0u);
  button->Click();  // on
  EXPECT_EQ(p->Word, 0xFFFFFFFFu);
  button->DefaultFalse = 0xFFFFFFFF;
  button->DefaultTrue = 0;
  button->UpdateValue(true);
  EXPECT_EQ(p->Word, 0u);
  button->UpdateValue(false);
  EXPECT_EQ(p->Word, 0xFFFFFFFFu);
}

TEST_F(ControlTests, RandomizerRanges) {
  BuildWithRanges();
  model.RandomLines = {"Osc1.Level= 2 / 5 ", "osc1.mode=3", "Osc1.Over=7"};
  slider->SetRandom();
  combo->SetRandom();
  button->SetRandom();
  EXPECT_EQ(slider->LowEdit->Text(), "2");
  EXPECT_EQ(slider->HighEdit->Text(), "5");
  EXPECT_EQ(combo->LowEdit->Text(), "");
  EXPECT_EQ(combo->HighEdit->Text(), "3");
  EXPECT_TRUE(button->SlaveButton->Down);

  // Drawing from the lower part of the range with Randomizator 0.5.
  model.Strength = 0.5f;
  slider->LowEdit->SetText("2");
  slider->HighEdit->SetText("4");
  for (int i = 0; i < 50; ++i) {
    slider->Randomize(false);
    EXPECT_GE(p->Level[0], 2.0f);
    EXPECT_LE(p->Level[0], 3.0f + 1e-6f);
  }
  EXPECT_EQ(model.RandomLines[0], "Osc1.Level=2/4");
  // Empty fields: the line goes and nothing changes.
  slider->LowEdit->SetText("");
  slider->HighEdit->SetText(" ");
  const float before = p->Level[0];
  slider->Randomize(false);
  EXPECT_EQ(p->Level[0], before);
  EXPECT_EQ(model.RandomLines.size(), 2u);
  // A combo bound that is not a number counts as the item count: positions 2..5, where 5 changes nothing.
  combo->LowEdit->SetText("x");
  combo->HighEdit->SetText("2");
  for (int i = 0; i < 40; ++i) {
    p->Mode = 0;
    combo->Randomize(false);
    EXPECT_TRUE(p->Mode == 0 || (p->Mode >= 2 && p->Mode <= 4)) << p->Mode;  // 5: unchanged
  }
  button->Randomize(true);
  EXPECT_EQ(model.RandomLines.back(), "Osc1.Over=1");
  // Ctrl+Tab (or Ctrl+Enter) in a range field writes the parameter's own bound.
  std::uint16_t tab = ui::vk::Tab;
  slider->HighEdit->SetText("3");
  slider->HighEdit->KeyDown(tab, ui::ssCtrl);
  EXPECT_EQ(slider->HighEdit->Text(), "10");
  std::uint16_t enter = ui::vk::Return;
  slider->LowEdit->KeyDown(enter, ui::ssCtrl);
  EXPECT_EQ(slider->LowEdit->Text(), "0");
  // A range field left with a text that does not parse is emptied and reports.
  slider->LowEdit->SetText("1.2.3");
  EXPECT_THROW(slider->LowEdit->DoExit(), std::invalid_argument);
  EXPECT_EQ(slider->LowEdit->Text(), "");
}

// What a draw takes: an empty bound of a combo counts as position 1; a negative Randomizator
// draws above the current value, by its share of the span, and wraps past the top to the bottom.
TEST_F(ControlTests, RandomizerDrawBounds) {
  BuildWithRanges();
  const struct {
    const char *low, *high;
    uint32_t first, last;  // the positions drawn
  } ranges[] = {{"", "3", 1, 3}, {"2", "", 1, 2}, {" ", "1", 1, 1}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::string(r.low) + "/" + r.high);
    combo->LowEdit->SetText(r.low);
    combo->HighEdit->SetText(r.high);
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
      p->Mode = 4;  // outside every range drawn from
      combo->Randomize(false);
      seen.insert(p->Mode);
    }
    std::set<uint32_t> want;
    for (uint32_t k = r.first; k <= r.last; ++k) want.insert(k);
    EXPECT_EQ(seen, want);
  }
  // A 0..10 slider at 9, Randomizator -0.25, range 0..10: 9..10, or past 10 wrapped to 0..1.5.
  model.Strength = -0.25f;
  slider->LowEdit->SetText("0");
  slider->HighEdit->SetText("10");
  bool above = false, wrapped = false;
  for (int i = 0; i < 300; ++i) {
    slider->UpdateValue(9.0f);
    slider->Randomize(false);
    const float v = p->Level[0];
    const bool high = v >= 9.0f && v <= 10.0f + 1e-5f, low = v >= 0.0f && v <= 1.5f + 1e-5f;
    EXPECT_TRUE(high || low) << v;
    above = above || (high && v > 9.05f);
    wrapped = wrapped || (low && v > 0.05f);
  }
  EXPECT_TRUE(above);
  EXPECT_TRUE(wrapped);
}

TEST_F(ControlTests, PasteKeepsWhatTheFieldTakes) {
  Build();
  struct Row {
    XEdit* edit;
    std::string clip, after;
  };
  for (const Row& r : {Row{slider->Edit, "12abc", "12"}, Row{slider->Edit, "-1.5/2*", "-1.52"},
                       Row{intSlider->Edit, "$1F.g*", "$1F"}, Row{curved->Edit, "-7", "7"}}) {
    SCOPED_TRACE(r.clip);
    ui::Clipboard::SetText(r.clip);
    r.edit->SetText("");
    r.edit->PasteFromClipboard();
    EXPECT_EQ(r.edit->Text(), r.after);
  }
}

TEST_F(ControlTests, DropDownPlacementAndWheel) {
  Make([this](TInterfaceForm& f, FakeRecord& patch) {
    f.AddSection("Osc 1");
    f.Y = 500;
    combo = f.AddCombo(&patch.Mode, "Mode", "a\nb\nc\nd\ne\nf", false, "", 0, nullptr, false, false);
    f.Y = 10;
    std::string many;
    for (int i = 0; i < 60; ++i) many += "item" + std::to_string(i) + "\n";
    tall = f.AddCombo(&patch.Note, "Many", many, false, "", 0, nullptr, false, false);
  });
  XListBox* list = combo->Combo->ListBox;
  const int parentHeight = form->PagesPanel->Height();
  combo->Combo->DropDown();
  EXPECT_TRUE(list->Visible());
  // It would run off the bottom: moved up to end at the parent's bottom edge.
  EXPECT_EQ(list->Top() + list->Height(), parentHeight);
  EXPECT_EQ(list->Height(), list->RowHeight() * 6 + 4);
  EXPECT_EQ(list->ItemIndex(), combo->Combo->ComboIndex);
  combo->Combo->DropDown();  // a second press closes without choosing
  EXPECT_FALSE(list->Visible());
  // Taller than the parent: from the top edge with the parent's height.
  tall->Combo->DropDown();
  EXPECT_EQ(tall->Combo->ListBox->Top(), 0);
  EXPECT_EQ(tall->Combo->ListBox->Height(), parentHeight);
  // Ctrl+wheel moves the selection inside the list and chooses nothing.
  XListBox* l = tall->Combo->ListBox;
  l->SetItemIndex(59);
  l->DoMouseWheel(ui::ssCtrl, -120, {});
  EXPECT_EQ(l->ItemIndex(), 59);
  l->SetItemIndex(-1);
  l->DoMouseWheel(ui::ssCtrl, 120, {});
  EXPECT_EQ(l->ItemIndex(), 0);
  l->DoMouseWheel(ui::ssCtrl, -120, {});
  EXPECT_EQ(l->ItemIndex(), 1);
  EXPECT_EQ(tall->Value, 0u);
  // Escape closes without choosing; Enter chooses and closes.
  std::uint16_t esc = ui::vk::Escape;
  l->KeyUp(esc, 0);
  EXPECT_FALSE(l->Visible());
  tall->Combo->DropDown();
  l->SetItemIndex(3);
  std::uint16_t enter = ui::vk::Return;
  l->KeyUp(enter, 0);
  EXPECT_FALSE(l->Visible());
  EXPECT_EQ(model.Record.Note, 3);
}
