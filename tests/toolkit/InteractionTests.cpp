// The editor driven as a user drives it: mouse and keys through the headless back end into a small
// form built with the page builder over an in-process synthesizer. Slider drags (absolute, fine,
// extended, vertical with and without pointer warping), typing into value fields, the drop-down
// list, the right-button gestures with undo, Tab, and a host write during a drag. Every edit must
// also reach the host as an automation call.
#include <bit>
#include <cmath>

#include "tests/support/ToolkitFixture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Display.h"
#include "platform/ui/Headless.h"
#include "toolkit/CalcUnit.h"

using namespace toolkit_test;
using namespace grumlet::toolkit;
using ui::TMouseButton;
using ui::TShiftState;
namespace vk = ui::vk;

namespace {

class InteractionTests : public EditorTest {
 protected:
  void Build() {
    Make([this](TInterfaceForm& f, FakeRecord& patch) {
      f.X = 10;
      f.Y = 10;
      f.AddSection("Osc 1");
      unit = f.AddSlider(&patch.Level[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
      ext = f.AddSlider(&patch.Mix[0], "Mix", 0, 10, -10, 30, "");
      semi = f.AddSingleIntegerSlider(&patch.Semitone[0], "Semi", 0, 24, NoExtRange, NoExtRange, "");
      combo = f.AddCombo(&patch.Mode, "Mode", "a\nb\nc\nd", false, "", 0, nullptr, false, false);
      f.X = 200;
      f.Y = 10;
      other = f.AddSlider(&patch.Width[0], "PW", -1, 1, NoExtRange, NoExtRange, "");
      button = f.AddButton(&patch.Word, "Over");
    });
    p = &model.Record;
    display.Show(*form);
    display.Idle();
  }
  void TearDown() override {
    if (form) display.Hide(*form);  // the form goes with the synthesizer, before the display
    EditorTest::TearDown();
  }
  // Form coordinates of a control's client point.
  ui::TPoint At(ui::TControl* c, int x, int y) { return c->ClientToForm({x, y}); }
  void Press(ui::TControl* c, int x, int y, TShiftState mods = 0, TMouseButton b = TMouseButton::mbLeft) {
    const ui::TPoint q = At(c, x, y);
    display.MouseDown(*form, q.X, q.Y, b, mods);
  }
  void Move(ui::TControl* c, int x, int y, TShiftState mods = 0) {
    const ui::TPoint q = At(c, x, y);
    display.MouseMove(*form, q.X, q.Y, mods);
  }
  void Release(ui::TControl* c, int x, int y, TShiftState mods = 0, TMouseButton b = TMouseButton::mbLeft) {
    const ui::TPoint q = At(c, x, y);
    display.MouseUp(*form, q.X, q.Y, b, mods);
  }
  void Click(ui::TControl* c, int x, int y, TShiftState mods = 0, TMouseButton b = TMouseButton::mbLeft) {
    Press(c, x, y, mods, b);
    Release(c, x, y, mods, b);
  }
  // Clicks into a value field, selects its text and types.
  void TypeInto(XEdit* e, const std::string& text) {
    display.Advance(1000);  // a click, not the second half of a double click (the calculator)
    Click(e, 2, 7);
    display.Key(*form, 'A', ui::ssCtrl);
    display.Type(*form, text);
  }
  int HostIndex(ui::TComponent* c) {
    for (size_t i = 0; i < params.Params.size(); ++i)
      if (params.Params[i].second == c) return static_cast<int>(i);
    return -1;
  }

  ui::HeadlessDisplay display;
  XParamSlider *unit = nullptr, *ext = nullptr, *semi = nullptr, *other = nullptr;
  XParamCombo* combo = nullptr;
  XParamButton* button = nullptr;
  FakeRecord* p = nullptr;
};

}  // namespace

TEST_F(InteractionTests, SliderDragAbsoluteFineAndExtended) {
  Build();
  unit->UpdateValue(0.2f);
  unit->UndoList.clear();
  const int calls = model.Edits.load();
  // The press itself moves the value to the pointer, after recording the value it had.
  Press(unit->Slider, 75, 8);
  EXPECT_EQ(p->Level[0], static_cast<float>(75.0 / 151.0));
  EXPECT_EQ(unit->OldValue, 0.2f);
  EXPECT_GT(model.Edits.load(), calls) << "the host was not told of the edit";
  struct Step {
    int x;
    float value;
  };
  for (const Step& s :
       {Step{151, 1.0f}, Step{400, 1.0f}, Step{-30, 0.0f}, Step{30, static_cast<float>(30.0 / 151.0)}}) {
    Move(unit->Slider, s.x, 8);
    EXPECT_EQ(p->Level[0], s.value) << s.x;
  }
  Release(unit->Slider, 30, 8);
  EXPECT_EQ(unit->UndoList, (std::vector<uint32_t>{std::bit_cast<uint32_t>(0.2f)}));  // one entry per drag
  // A drag that ends where it began leaves no entry.
  Press(unit->Slider, 30, 8);
  Move(unit->Slider, 100, 8);
  Move(unit->Slider, 30, 8);
  Release(unit->Slider, 30, 8);
  EXPECT_EQ(unit->UndoList.size(), 1u);

  // Fine with Ctrl: no jump at the press, a whole track's width moves 1 % of the span.
  const float start = p->Level[0];
  Press(unit->Slider, 120, 8, ui::ssCtrl);
  EXPECT_EQ(p->Level[0], start);
  Move(unit->Slider, 120 - 151, 8, ui::ssCtrl);
  EXPECT_NEAR(p->Level[0], start - 0.01f, 1e-6);
  // Ctrl let go during the drag: absolute again at the next move.
  Move(unit->Slider, 75, 8);
  EXPECT_EQ(p->Level[0], static_cast<float>(75.0 / 151.0));
  Release(unit->Slider, 75, 8);

  // Alt maps the track over the extended range; the thumb stays pinned at the track's end.
  Press(ext->Slider, 75, 8, ui::ssAlt);
  EXPECT_EQ(p->Mix[0], static_cast<float>(-10 + 75.0 / 151.0 * 40));
  Move(ext->Slider, 151, 8, ui::ssAlt);
  EXPECT_EQ(p->Mix[0], 30.0f);
  EXPECT_EQ(ext->Slider->ThumbLeft(), 151 - 7);
  Release(ext->Slider, 151, 8, ui::ssAlt);
  EXPECT_EQ(ext->Edit->Text(), "30");
}

// Leaving the band around the slider switches to the full screen height. The pointer is moved to
// the row of the current value (no jump); where the server refuses that, or with TouchScreen, the
// value follows the pointer's row at once.
TEST_F(InteractionTests, SliderVerticalModeWithAndWithoutPointerWarp) {
  Build();
  const int h = ui::Screen::kHeadlessHeight;
  struct Case {
    const char* what;
    bool warp, touch;
  };
  for (const Case& c :
       {Case{"warp", true, false}, Case{"refused", false, false}, Case{"touch screen", true, true}}) {
    SCOPED_TRACE(c.what);
    display.AllowWarp = c.warp;
    model.Look.TouchScreen = c.touch;
    Press(unit->Slider, 75, 8);
    const float before = p->Level[0];
    Move(unit->Slider, 75, 8 + 40);  // 40 pixels below the 16-pixel slider
    EXPECT_TRUE(unit->Slider->Vertical);
    const ui::TPoint pointer = display.PointerPos();
    const int eventRow = At(unit->Slider, 75, 48).Y;
    if (c.warp && !c.touch) {
      const int row = static_cast<int>((h - 1) * (1 - before));
      EXPECT_EQ(pointer.Y, row);
      EXPECT_NEAR(p->Level[0], before, 1.0 / (h - 1));
    } else {
      EXPECT_EQ(pointer.Y, eventRow) << "the pointer was moved";
      EXPECT_EQ(p->Level[0], static_cast<float>(1 - static_cast<double>(eventRow) / (h - 1)));
    }
    // Top row: the range's top; bottom row: its bottom; back inside the band: still vertical.
    display.MouseMove(*form, 85, 0);
    EXPECT_EQ(p->Level[0], 1.0f);
    display.MouseMove(*form, 85, h - 1);
    EXPECT_EQ(p->Level[0], 0.0f);
    Move(unit->Slider, 75, 8);
    EXPECT_TRUE(unit->Slider->Vertical);
    EXPECT_EQ(p->Level[0], static_cast<float>(1 - static_cast<double>(At(unit->Slider, 75, 8).Y) / (h - 1)));
    Release(unit->Slider, 75, 8);
  }
}

TEST_F(InteractionTests, TypedValuesWithEnter) {
  Build();
  ui::DialogScript script;  // the conversion error's message box
  ui::Dialogs::SetScript(&script);
  unit->UpdateValue(0.5f);
  ext->UpdateValue(1.0f);
  semi->UpdateValue(3.0f);
  for (auto* s : {unit, ext, semi}) s->UndoList.clear();
  struct Row {
    XParamSlider* slider;
    std::string typed;
    std::string shown;  // the field after Enter
    float stored;
  };
  const Row rows[] = {
      {ext, "99", "30", 30.0f},      // clamped to the extended range
      {ext, "-5.5", "-5.5", -5.5f},  // the extended range reaches below the track
      {ext, ".75", "0.75", 0.75f},   // a point typed over the selected text that held the only one
      {ext, "0/", "0", 0.0f},        // "/" on a field reading 0 changes nothing
      {ext, "-20", "-10", -10.0f},  {ext, "1.2x3", "1.23", 1.23f},  // letters refused
      {ext, "4/", "0.25", 0.25f},   // "/" takes the reciprocal and leaves the field
      {unit, "-0.5", "0.5", 0.5f},  // "-" refused where the minimum is not negative
      {unit, "7", "1", 1.0f},       {unit, "0.1.2", "0.12", 0.12f},  // a second point refused
      {semi, "-1.3", "13", 13.0f},  // whole numbers: neither sign nor point here
      {semi, "abc", "", 0.0f},      // hexadecimal letters reach the text, and parse only after "$"
      {semi, "$14", "20", 20.0f},   // "$" toggles the prefix: $14 is 20
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    const int calls = model.Edits.load();
    const float before = r.slider->Value;
    const size_t undo = r.slider->UndoList.size();
    TypeInto(r.slider->Edit, r.typed);
    if (r.typed != "abc")
      display.Key(*form, vk::Return);
    else
      display.Key(*form, vk::Tab);  // a text that does not parse is reported; the old value comes back
    EXPECT_EQ(r.slider->Edit->Text(),
              r.typed == "abc" ? FormatMaskValue(r.slider->Edit->Mask, before) : r.shown);
    if (r.typed == "abc") {
      EXPECT_EQ(r.slider->Value, before);
      continue;
    }
    EXPECT_EQ(r.slider->Value, r.stored);
    EXPECT_EQ(r.slider->UndoList.size(), undo + (before != r.stored ? 1 : 0));
    if (before != r.stored) {
      EXPECT_GT(model.Edits.load(), calls);
    }
    EXPECT_EQ(r.slider->Edit->SelLength(), r.slider->Edit->TextLength()) << "Enter selects the whole text";
  }
  EXPECT_EQ(p->Mix[0], 0.25f);
  EXPECT_EQ(p->Semitone[0], 20.0f);
  ui::Dialogs::SetScript(nullptr);
  ASSERT_EQ(script.Log.size(), 1u);
  EXPECT_EQ(script.Log[0].text, "'abc' is not a valid floating point value");
  // Pasting (Shift+Insert) keeps only what the field takes.
  ui::Clipboard::SetText("12abc");
  TypeInto(ext->Edit, "");
  display.Key(*form, vk::Insert, ui::ssShift);
  EXPECT_EQ(ext->Edit->Text(), "12");
}

TEST_F(InteractionTests, DropDownChosenEscapedAndLeft) {
  Build();
  combo->UpdateValue(1);
  combo->UndoList.clear();
  XListBox* list = combo->Combo->ListBox;
  const int row = list->RowHeight();
  auto open = [&] {
    display.Advance(1000);  // not the second half of a double click (that is undo)
    Click(combo->Combo, 20, 8);
    ASSERT_TRUE(list->Visible());
    ASSERT_EQ(form->ActiveControl(), list);
    EXPECT_EQ(list->ItemIndex(), combo->Combo->ComboIndex);
    EXPECT_TRUE(display.KeyboardHeld(*form));
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    uint32_t value;
    ui::TWinControl* focused;
  };
  const Case cases[] = {
      {"click on an item", [&] { Click(list, 20, 2 + 3 * row + row / 2); }, 3, nullptr},
      {"arrow and Enter",
       [&] {
         display.Key(*form, vk::Up);
         display.Key(*form, vk::Return);
       },
       2, nullptr},
      {"Escape",
       [&] {
         display.Key(*form, vk::Down);
         display.Key(*form, vk::Escape);
       },
       2, nullptr},
      {"Ctrl+wheel then Escape: the wheel never chooses",
       [&] {
         const ui::TPoint q = At(list, 20, 2 + row / 2);
         display.Wheel(*form, q.X, q.Y, -120, ui::ssCtrl);
         EXPECT_EQ(list->ItemIndex(), 3);
         display.Wheel(*form, q.X, q.Y, -120, ui::ssCtrl);
         EXPECT_EQ(list->ItemIndex(), 3);  // the last item stays
         display.Key(*form, vk::Escape);
       },
       2, nullptr},
      {"click on a value field elsewhere",
       [&] {
         display.Key(*form, vk::Down);
         Click(other->Edit, 40, 7);
       },
       2, other->Edit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    const int calls = model.Edits.load();
    c.act();
    EXPECT_FALSE(list->Visible());
    EXPECT_EQ(p->Mode, c.value);
    EXPECT_EQ(combo->Combo->TextValue, std::string(1, static_cast<char>('a' + c.value)));
    EXPECT_EQ(form->ActiveControl(), c.focused);
    EXPECT_EQ(display.KeyboardHeld(*form), c.focused != nullptr);
    if (c.value != 2 || std::string(c.what) == "arrow and Enter") {
      EXPECT_GT(model.Edits.load(), calls);
    }
  }
  // The click that closed the list reached the field: its caret sits where it was clicked.
  EXPECT_EQ(other->Edit->SelLength(), 0);
  EXPECT_EQ(combo->UndoList, (std::vector<uint32_t>{1, 3}));
  // Pressing the combo again closes the list without choosing.
  open();
  display.Advance(1000);
  Click(combo->Combo, 20, 8);
  EXPECT_FALSE(list->Visible());
  EXPECT_EQ(p->Mode, 2u);
}

// The four right-button gestures on the caption and on the slider, undo by Ctrl+right button and
// by a double click on the caption; the combo's default and undo likewise.
TEST_F(InteractionTests, RightButtonGesturesAndUndo) {
  Build();
  ext->Default = 2.0f;
  ext->UpdateValue(7.0f);
  ext->UndoList.clear();
  struct Row {
    ui::TControl* where;
    TShiftState mods;
    float value;
  };
  const Row rows[] = {
      {ext->Text, 0, 2.0f},                           // default
      {ext->Slider, ui::ssShift, 0.0f},               // the track's minimum
      {ext->Text, ui::ssAlt, 5.0f},                   // the middle
      {ext->Slider, ui::ssShift | ui::ssAlt, 10.0f},  // the maximum
      {ext->Slider, 0, 2.0f},
  };
  for (const Row& r : rows) {
    const int calls = model.Edits.load();
    Click(r.where, 30, 5, r.mods, TMouseButton::mbRight);
    EXPECT_EQ(p->Mix[0], r.value) << r.mods;
    EXPECT_GT(model.Edits.load(), calls);
    EXPECT_EQ(ext->Slider->LastValue, ext->Slider->Value);  // a fine drag goes on from here
  }
  // Undo walks back one step each: Ctrl with the right button, or a double click on the caption.
  for (float back : {10.0f, 5.0f, 0.0f, 2.0f, 7.0f}) {
    if (back == 5.0f || back == 2.0f) {
      const ui::TPoint q = At(ext->Text, 20, 5);
      display.DoubleClick(*form, q.X, q.Y);
    } else {
      Click(ext->Slider, 30, 5, ui::ssCtrl, TMouseButton::mbRight);
    }
    EXPECT_EQ(p->Mix[0], back);
  }
  Click(ext->Text, 30, 5, ui::ssCtrl, TMouseButton::mbRight);  // nothing left to undo
  EXPECT_EQ(p->Mix[0], 7.0f);

  combo->Default = 3;
  combo->UpdateValue(1);
  combo->UndoList.clear();
  Click(combo->Combo, 20, 8, 0, TMouseButton::mbRight);
  EXPECT_EQ(p->Mode, 3u);
  EXPECT_FALSE(combo->Combo->ListBox->Visible());
  const ui::TPoint q = At(combo->Text, 20, 5);
  display.DoubleClick(*form, q.X, q.Y);
  EXPECT_EQ(p->Mode, 1u);
  EXPECT_EQ(combo->Combo->TextValue, "b");
}

// A parameter button toggles with a left click, with a right click, and twice for a double click
// (the second half at its release); each toggle is an edit the host hears of.
TEST_F(InteractionTests, ParameterButtonClicks) {
  Build();
  button->UpdateValue(false);
  struct Row {
    const char* what;
    std::function<void()> act;
    uint32_t word;
    int toggles;
  };
  const Row rows[] = {
      {"left",
       [&] {
         display.Advance(1000);
         Click(button, 10, 8);
       },
       0xFFFFFFFFu, 1},
      {"right",
       [&] {
         display.Advance(1000);
         Click(button, 10, 8, 0, TMouseButton::mbRight);
       },
       0u, 1},
      {"double",
       [&] {
         display.Advance(1000);
         const ui::TPoint q = At(button, 10, 8);
         display.DoubleClick(*form, q.X, q.Y);
       },
       0u, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int toggles = 0;
    button->OnValueChange = [&](XParamButton* b, bool&) {
      ++toggles;
      EXPECT_EQ(b->Alter, std::string(r.what) == "right");
    };
    const int calls = model.Edits.load();
    r.act();
    EXPECT_EQ(toggles, r.toggles);
    EXPECT_EQ(p->Word, r.word);
    EXPECT_GE(model.Edits.load() - calls, r.toggles);
    EXPECT_FALSE(button->Alter || button->Shifter);
  }
}

TEST_F(InteractionTests, TabMovesBetweenFieldsAndLeavesThem) {
  Build();
  unit->UpdateValue(0.5f);
  TypeInto(unit->Edit, "0.75");
  const XEdit* order[] = {ext->Edit, semi->Edit, other->Edit, unit->Edit};  // the hidden list is skipped
  for (const XEdit* e : order) {
    EXPECT_TRUE(display.Key(*form, vk::Tab));
    EXPECT_EQ(form->ActiveControl(), e);
  }
  EXPECT_EQ(p->Level[0], 0.75f);          // leaving by Tab stored the typed value
  EXPECT_EQ(unit->Edit->Text(), "0.75");  // no Tab character reached a field
  display.Key(*form, vk::Tab, ui::ssShift);
  EXPECT_EQ(form->ActiveControl(), other->Edit);
  EXPECT_EQ(other->Edit->SelLength(), other->Edit->TextLength());  // focus by key selects all
  // LegacyTab: the form leaves Tab alone, and no field takes it as a character either.
  model.Look.LegacyTab = true;
  display.Key(*form, vk::Tab);
  EXPECT_EQ(form->ActiveControl(), other->Edit);
  EXPECT_EQ(other->Edit->Text(), FormatMaskValue(other->Edit->Mask, other->Value));
}

// A host write while the user drags: the drag owns the control until the release, the host's
// value waits (the host reads back the drag's value meanwhile), and wins at the release.
TEST_F(InteractionTests, HostWriteDuringADragWinsAtTheRelease) {
  Build();
  const int index = HostIndex(unit);
  ASSERT_GT(index, 0);
  unit->UpdateValue(0.2f);
  unit->UndoList.clear();
  Press(unit->Slider, 75, 8);
  Set(index, 0.9f);
  display.Idle();
  EXPECT_EQ(p->Level[0], static_cast<float>(75.0 / 151.0));
  EXPECT_EQ(Get(index), static_cast<float>(75.0 / 151.0));
  Move(unit->Slider, 100, 8);
  EXPECT_EQ(p->Level[0], static_cast<float>(100.0 / 151.0));
  Release(unit->Slider, 100, 8);
  EXPECT_EQ(p->Level[0], 0.9f);
  EXPECT_EQ(unit->Value, 0.9f);
  EXPECT_EQ(unit->Slider->Value, 0.9f);
  EXPECT_EQ(unit->Slider->LastValue, 0.9f);
  EXPECT_EQ(unit->UndoList, (std::vector<uint32_t>{std::bit_cast<uint32_t>(0.2f)}));
  // Without a host write the drag's value stays; a host write outside a drag is stored at once.
  Press(unit->Slider, 30, 8);
  Release(unit->Slider, 30, 8);
  EXPECT_EQ(p->Level[0], static_cast<float>(30.0 / 151.0));
  Set(index, 0.4f);
  EXPECT_EQ(p->Level[0], 0.4f);
  display.Idle();
  EXPECT_EQ(unit->Value, 0.4f);
  // With EditAutomation a host value is written into the field, but not over the user's typing.
  model.HostEditAutomation = true;
  Set(index, 0.5f);
  display.Idle();
  EXPECT_EQ(unit->Edit->Text(), "0.5");
  TypeInto(unit->Edit, "0.3");
  Set(index, 0.8f);
  display.Idle();
  EXPECT_EQ(unit->Edit->Text(), "0.3");
  EXPECT_EQ(p->Level[0], 0.8f);
  display.Key(*form, vk::Return);
  EXPECT_EQ(p->Level[0], 0.3f);
  model.HostEditAutomation = false;
  // A drag cut off without a release (the window lost the pointer) ends as a release does.
  Press(unit->Slider, 75, 8);
  Set(index, 0.6f);
  form->InputFocusLost();
  EXPECT_FALSE(unit->Slider->Down);
  EXPECT_EQ(p->Level[0], 0.6f);
}

// With the Shortcuts setting a click on a widget or on the page hands the keyboard to the form;
// without it nothing moves the focus.
TEST_F(InteractionTests, ShortcutsFocusRule) {
  Build();
  for (bool on : {false, true}) {
    model.Look.Shortcuts = on;
    const int before = display.FocusRequests(*form);
    Click(unit->Text, 10, 5);
    Click(semi->Slider, 10, 5, 0, TMouseButton::mbRight);
    EXPECT_EQ(display.FocusRequests(*form) - before, on ? 2 : 0) << on;
  }
  // A click on a page's empty surface gives the page the focus (and the form the keyboard).
  auto* page = new XScrollBox(form);
  page->SetParent(form->PagesPanel);
  page->SetBounds(400, 300, 100, 100);
  for (bool on : {false, true}) {
    model.Look.Shortcuts = on;
    unit->Edit->SetFocus();
    display.Advance(1000);
    Click(page, 50, 50);
    EXPECT_EQ(form->ActiveControl() == page, on) << on;
    EXPECT_EQ(display.KeyboardHeld(*form), true) << on;  // the field kept it, or the form took it
  }
}

// The value calculator opened from the fields: by a double click (a single click with
// TouchScreen) or Ctrl+C; its result leaves a value field as if typed (clamped, one undo entry,
// stored, the host told) and is checked by a range field's own rules.
TEST_F(InteractionTests, CalculatorFromTheFields) {
  Build();
  auto calculator = [&]() -> ui::TForm* { return display.Forms().size() > 1 ? display.TopForm() : nullptr; };
  auto type = [&](const std::string& keys) {
    for (char ch : keys) {
      ui::TForm* calc = calculator();
      if (!calc) {
        ADD_FAILURE() << "the calculator closed before " << ch;
        return;
      }
      display.KeyDown(*calc, 0xFF, static_cast<char32_t>(ch));
      if (ui::TForm* still = calculator()) display.KeyUp(*still, 0xFF);  // it frees itself on closing
    }
  };
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* keys;
    float stored;
  };
  const Case cases[] = {
      {"double click",
       [&] {
         display.Advance(1000);
         const ui::TPoint q = At(ext->Edit, 10, 7);
         display.DoubleClick(*form, q.X, q.Y);
       },
       "*40==", 30.0f},  // 60, clamped to the extended range
      {"Ctrl+C",
       [&] {
         TypeInto(ext->Edit, "");
         display.Key(*form, 'C', ui::ssCtrl);
       },
       "-35.5==", -5.5f},
  };
  ext->UpdateValue(1.5f);
  ext->UndoList.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float before = ext->Value;
    c.open();
    ASSERT_NE(calculator(), nullptr) << "no calculator";
    EXPECT_TRUE(form->InputBlocked());
    const int calls = model.Edits.load();
    type(c.keys);
    EXPECT_EQ(calculator(), nullptr);
    EXPECT_EQ(p->Mix[0], c.stored);
    EXPECT_EQ(ext->Edit->Text(), FormatMaskValue(ext->Edit->Mask, c.stored));
    EXPECT_EQ(ext->UndoList.back(), std::bit_cast<uint32_t>(before));
    EXPECT_GT(model.Edits.load(), calls);
    EXPECT_EQ(form->ActiveControl(), ext->Edit);
    EXPECT_FALSE(form->InputBlocked());
  }
  EXPECT_EQ(ext->UndoList.size(), 2u);
  // The calculator paints in the editor's colours of the moment.
  model.Look.WindowColor = 0x00102030;
  model.Look.EditColor = 0x000000FF;
  TypeInto(ext->Edit, "");
  display.Key(*form, 'C', ui::ssCtrl);
  ASSERT_NE(calculator(), nullptr);
  EXPECT_EQ(calculator()->Color(), 0x00102030u);
  EXPECT_EQ(CalcColors.EditColor, 0x000000FFu);
  calculator()->SetModalResult(ui::mrCancel);
  display.Idle();
  EXPECT_EQ(calculator(), nullptr);
}

TEST_F(InteractionTests, TouchScreenOpensTheCalculatorWithOneClick) {
  model.Look.TouchScreen = true;  // read when the fields are made
  Build();
  ext->UpdateValue(3.0f);
  display.Advance(1000);
  Click(ext->Edit, 10, 7);
  ASSERT_EQ(display.Forms().size(), 2u);
  for (char ch : std::string("/2==")) {
    display.KeyDown(*display.TopForm(), 0xFF, static_cast<char32_t>(ch));
    display.KeyUp(*display.TopForm(), 0xFF);
  }
  EXPECT_EQ(display.Forms().size(), 1u);
  EXPECT_EQ(p->Mix[0], 1.5f);
}

TEST_F(InteractionTests, RangeFieldKeys) {
  Build();
  auto* low = XRandomEdit::CreateEdit(form, form->PagesPanel, 400, 10);
  auto* high = XRandomEdit::CreateEdit(form, form->PagesPanel, 400, 30);
  for (XRandomEdit* e : {low, high}) {
    e->Kind = TParamKind::SingleInteger;
    e->Min = e->ExtMin = -4;
    e->Max = e->ExtMax = 12;
    e->ParentForm = form;
  }
  high->High = true;
  // Ctrl+Tab and Ctrl+Enter write the parameter's own bound and move on to the next field.
  low->SetFocus();
  display.Key(*form, vk::Tab, ui::ssCtrl);
  EXPECT_EQ(low->Text(), "-4");
  EXPECT_EQ(form->ActiveControl(), high);
  display.Key(*form, vk::Return, ui::ssCtrl);
  EXPECT_EQ(high->Text(), "12");
  EXPECT_NE(form->ActiveControl(), high);
  // The calculator's result follows the field's rules: whole, clamped.
  high->SetText("5");
  display.Advance(1000);
  const ui::TPoint q = high->ClientToForm({10, 7});
  display.DoubleClick(*form, q.X, q.Y);
  ASSERT_GT(display.Forms().size(), 1u);
  for (char ch : std::string("*9.1==")) {
    display.KeyDown(*display.TopForm(), 0xFF, static_cast<char32_t>(ch));
    display.KeyUp(*display.TopForm(), 0xFF);
  }
  EXPECT_EQ(display.Forms().size(), 1u);
  EXPECT_EQ(high->Text(), "12");
  high->SetText("9");
  high->SetFocus();
  display.Key(*form, 'C', ui::ssCtrl);
  ASSERT_GT(display.Forms().size(), 1u);
  for (char ch : std::string("/2==")) {
    display.KeyDown(*display.TopForm(), 0xFF, static_cast<char32_t>(ch));
    display.KeyUp(*display.TopForm(), 0xFF);
  }
  EXPECT_EQ(high->Text(), "4");  // 4.5 to even
  // A paste keeps what the field takes; "/" and "*" are typing commands, not text.
  ui::Clipboard::SetText("-1*2/x");
  high->SelectAll();
  display.Key(*form, vk::Insert, ui::ssShift);
  EXPECT_EQ(high->Text(), "-12");
}
