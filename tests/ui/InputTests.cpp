// Mouse and key routing: click and double-click synthesis, capture, wheel, key order, swallowing,
// control characters, key-state answers, VST key translation, focus and tab order.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Headless.h"
#include "platform/ui/StdCtrls.h"

namespace ui {
namespace {

// A paint box that writes every event it gets into a shared log.
struct Recorder : TPaintBox {
  // Reference to a log the fixture owns, so the log must outlive every Recorder writing into it;
  // the two Recorders in the mouse fixture share one log, which keeps the order of events across
  // controls.
  std::vector<std::string>& log;
  std::string name;
  Recorder(TComponent* owner, std::vector<std::string>& l, std::string n)
      : TPaintBox(owner), log(l), name(std::move(n)) {}
  // Maps the button to one letter for the log; anything that is neither left nor right is written
  // as "M".
  static const char* B(TMouseButton b) {
    return b == TMouseButton::mbLeft ? "L" : b == TMouseButton::mbRight ? "R" : "M";
  }
  // Coordinates are relative to the control: a press at form point 20,15 on a, placed at 10,10,
  // logs "10,5". " dbl" shows that the press carries ssDouble.
  void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
    log.push_back(name + " down " + B(b) + (s & ssDouble ? " dbl" : "") + " " + std::to_string(x) + "," +
                  std::to_string(y));
  }
  void MouseUp(TMouseButton b, TShiftState, int x, int y) override {
    log.push_back(name + " up " + B(b) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseMove(TShiftState s, int x, int y) override {
    // " L" marks a move made with the left button held, which shows whether a drag is captured.
    log.push_back(name + " move " + std::to_string(x) + "," + std::to_string(y) + (s & ssLeft ? " L" : ""));
  }
  void Click() override { log.push_back(name + " click"); }
  void DblClick() override { log.push_back(name + " dblclick"); }
  // Returning true reports the wheel as handled by this control.
  bool DoMouseWheel(TShiftState, int d, TPoint) override {
    log.push_back(name + " wheel " + std::to_string(d));
    return true;
  }
};

// Builds a 200x100 form with a at x 10..50 and b at x 100..140, both on y 10..30, so form points
// can be aimed at either one. The form owns both Recorders, so deleting it in TearDown frees them.
struct InputTestsMouseInput : ::testing::Test {
  HeadlessDisplay display;
  TForm* form = new TForm(nullptr);
  std::vector<std::string> log;
  Recorder* a;
  Recorder* b;
  void SetUp() override {
    form->SetClientSize(200, 100);
    a = new Recorder(form, log, "a");
    a->SetParent(form);
    a->SetBounds(10, 10, 40, 20);
    b = new Recorder(form, log, "b");
    b->SetParent(form);
    b->SetBounds(100, 10, 40, 20);
    display.Show(*form);
  }
  // Hides before deleting, so the display no longer holds the form when it is freed.
  void TearDown() override {
    display.Hide(*form);
    delete form;
  }
  using V = std::vector<std::string>;
};

// The expected order puts "click" between the first press and its release, and "dblclick" before
// the second press, which carries the dbl flag.
TEST_F(InputTestsMouseInput, ClickThenDoubleClickWithinTimeAndDistance) {
  display.Click(*form, 20, 15);
  display.Click(*form, 23, 18);  // 3 px away, 20 ms later
  EXPECT_EQ(log,
            (V{"a down L 10,5", "a click", "a up L 10,5", "a dblclick", "a down L dbl 13,8", "a up L 13,8"}));
  log.clear();
  display.Click(*form, 23, 18);  // a third press starts over
  EXPECT_EQ(log, (V{"a down L 13,8", "a click", "a up L 13,8"}));
}

TEST_F(InputTestsMouseInput, NoDoubleClickWhenTooLateOrTooFar) {
  display.Click(*form, 20, 15);
  display.Advance(500);  // 510 ms between the presses
  display.Click(*form, 20, 15);
  display.Click(*form, 25, 15);  // 5 px away
  // No entry from any of the three clicks may carry "dbl" or "dblclick".
  for (auto& e : log) EXPECT_EQ(e.find("dbl"), std::string::npos) << e;
  // Exactly 500 ms apart still counts (the press-to-press interval includes the release step).
  log.clear();
  // The long pause keeps the next press from pairing with the clicks above.
  display.Advance(1000);
  display.Click(*form, 20, 15);
  display.Advance(480);
  display.Click(*form, 20, 15);
  // Index 3 follows the first click's three entries: down, click, up.
  EXPECT_EQ(log[3], "a dblclick");
}

TEST_F(InputTestsMouseInput, CaptureKeepsEventsWithThePressedControl) {
  // Once a is pressed it keeps every move and the release, even over b or outside the form.
  // Positions stay relative to a: 110-10 = 100 and 95-10 = 85.
  display.MouseDown(*form, 20, 15);
  display.MouseMove(*form, 110, 15);  // over b
  display.MouseMove(*form, 5, 95);
  display.MouseUp(*form, 110, 15);  // released over b: a gets it, and no click
  EXPECT_EQ(log, (V{"a down L 10,5", "a move 100,5 L", "a move -5,85 L", "a up L 100,5"}));
  log.clear();
  display.MouseMove(*form, 110, 15);  // no button: no capture
  // Without a held button the move goes to b, relative to b: 110-100 = 10.
  EXPECT_EQ(log, (V{"b move 10,5"}));
}

TEST_F(InputTestsMouseInput, RightClickHasNoClickAndWheelGoesUnderThePointer) {
  // The right button logs down and up but no click. The wheel goes to the control under the
  // pointer: x 110 is b and x 20 is a.
  display.Click(*form, 20, 15, TMouseButton::mbRight);
  display.Wheel(*form, 110, 15, -120);
  display.Wheel(*form, 20, 15, 120);
  EXPECT_EQ(log, (V{"a down R 10,5", "a up R 10,5", "b wheel -120", "a wheel 120"}));
}

TEST_F(InputTestsMouseInput, ModifierStateOfTheEventAnswersKeyStateQueries) {
  std::vector<bool> ctrl;
  // Inside the handler, IsKeyDown answers from the event's modifier state and not from any real
  // keyboard.
  TShiftState seen = 0;
  a->OnMouseDown = nullptr;
  // p spans 10..30 by 50..70, so the press at 15,55 lands on p and not on a.
  auto* p = new TPaintBox(form);
  p->SetParent(form);
  p->SetBounds(10, 50, 20, 20);
  p->OnMouseDown = [&](TControl*, TMouseButton, TShiftState s, int, int) {
    seen = s;
    ctrl.push_back(IsKeyDown(vk::Control));
    ctrl.push_back(IsKeyDown(vk::Shift));
  };
  display.MouseDown(*form, 15, 55, TMouseButton::mbLeft, ssCtrl);
  // The mask keeps the three bits under test; a left press adds ssLeft to the Ctrl the test
  // passed.
  EXPECT_EQ(seen & (ssCtrl | ssShift | ssLeft), ssCtrl | ssLeft);
  EXPECT_EQ(ctrl, (std::vector<bool>{true, false}));
  EXPECT_FALSE(IsKeyDown(vk::Control));  // outside an event nothing is held
  // Releases the press so that no capture is left on p.
  display.MouseUp(*form, 15, 55);
}

TEST_F(InputTestsMouseInput, DisabledAndHiddenControlsLetThePressThrough) {
  // ControlAt skips disabled and hidden controls, so the form itself is the hit at both points.
  a->SetEnabled(false);
  b->Hide();
  EXPECT_EQ(form->ControlAt(20, 15), form);
  EXPECT_EQ(form->ControlAt(110, 15), form);
}

TEST_F(InputTestsMouseInput, ClickHandlerMayFreeItsControl) {
  auto* p = new TPaintBox(form);
  p->SetParent(form);
  p->SetBounds(10, 50, 20, 20);
  // The handler deletes its own control during the click. The test expects the rest of the click
  // to finish without it, and the form to be the hit afterwards.
  p->OnClick = [&](TControl* c) { delete c; };
  display.Click(*form, 15, 55);
  EXPECT_EQ(form->ControlAt(15, 55), form);
}

// ---------------------------------------------------------------- keys

struct KeyEdit : TEdit {
  // KeyDown and KeyUp log the key code, KeyPress logs the character as a number, and each then
  // calls TEdit so that editing still happens.
  std::vector<std::string>& log;
  KeyEdit(TComponent* o, std::vector<std::string>& l) : TEdit(o), log(l) {}
  // k is a reference, so the form's preview handler can set it to 0 before this runs.
  void KeyDown(std::uint16_t& k, TShiftState s) override {
    log.push_back("edit down " + std::to_string(k));
    TEdit::KeyDown(k, s);
  }
  void KeyPress(char32_t& c) override {
    log.push_back("edit char " + std::to_string(static_cast<int>(c)));
    TEdit::KeyPress(c);
  }
  void KeyUp(std::uint16_t& k, TShiftState s) override {
    log.push_back("edit up " + std::to_string(k));
    TEdit::KeyUp(k, s);
  }
};

struct InputTestsKeyInput : ::testing::Test {
  HeadlessDisplay display;
  // form is declared before edit because edit's initializer takes &form as its owner.
  TForm form{nullptr};
  std::vector<std::string> log;
  KeyEdit* edit = new KeyEdit(&form, log);
  void SetUp() override {
    edit->SetParent(&form);
    // With KeyPreview set, each form handler sees a key before the focused edit does, as the
    // expected logs show.
    form.KeyPreview = true;
    form.OnKeyDown = [&](TControl*, std::uint16_t& k, TShiftState) {
      log.push_back("form down " + std::to_string(k));
    };
    form.OnKeyPress = [&](TControl*, char32_t& c) {
      log.push_back("form char " + std::to_string(static_cast<int>(c)));
    };
    form.OnKeyUp = [&](TControl*, std::uint16_t& k, TShiftState) {
      log.push_back("form up " + std::to_string(k));
    };
    display.Show(form);
    // Focus is given after Show, so the edit is the form's active control for every key.
    edit->SetFocus();
  }
  void TearDown() override { display.Hide(form); }
  using V = std::vector<std::string>;
};

TEST_F(InputTestsKeyInput, DownCharacterUpWithThePreviewFirst) {
  // Key returns true when the key was used. Plain 'A' yields the character 97, 'a', and the
  // preview entry comes before the edit at each of the three steps.
  EXPECT_TRUE(display.Key(form, 'A'));
  EXPECT_EQ(log,
            (V{"form down 65", "edit down 65", "form char 97", "edit char 97", "form up 65", "edit up 65"}));
  EXPECT_EQ(edit->Text(), "a");
}

TEST_F(InputTestsKeyInput, CtrlLetterGivesTheControlCharacter) {
  edit->SetText("abc");
  edit->SetSelStart(3);
  display.Key(form, 'A', ssCtrl);
  // log[2] is the first character entry, after the two key-down entries. Ctrl+A yields character
  // 1.
  EXPECT_EQ(log[2], "form char 1");
  EXPECT_EQ(edit->SelLength(), 3);  // Ctrl+A selects everything
  // Ctrl with a letter gives the letter's position in the alphabet, so Z gives 26. Ctrl with a
  // digit and Alt with a letter give no character, and Shift+Tab still gives 9.
  EXPECT_EQ(KeyCharacter('Z', 'z', ssCtrl), 26u);
  EXPECT_EQ(KeyCharacter('1', '1', ssCtrl), 0u);
  EXPECT_EQ(KeyCharacter('A', 'a', ssAlt), 0u);
  EXPECT_EQ(KeyCharacter(vk::Tab, 0, ssShift), 9u);
}

TEST_F(InputTestsKeyInput, FormSwallowsAKeyDownAndItsCharacter) {
  form.OnKeyDown = [&](TControl*, std::uint16_t& k, TShiftState) {
    log.push_back("form down " + std::to_string(k));
    // Setting k to 0 stops the key-down from reaching the edit and also drops its character, but
    // the key-up still reaches both.
    if (k == 'X') k = 0;
  };
  EXPECT_TRUE(display.Key(form, 'X'));
  EXPECT_EQ(log, (V{"form down 88", "form up 88", "edit up 88"}));
  EXPECT_EQ(edit->Text(), "");
}

TEST_F(InputTestsKeyInput, FormSwallowsACharacter) {
  form.OnKeyPress = [&](TControl*, char32_t& c) {
    // This handler does not log. Clearing the character stops it from reaching the edit, so only
    // the down and up entries remain.
    if (c == 9) c = 0;
  };
  display.Key(form, vk::Tab);
  EXPECT_EQ(log, (V{"form down 9", "edit down 9", "form up 9", "edit up 9"}));
}

TEST(InputTests, KeysNotConsumedWithoutAFieldOrAHandler) {
  HeadlessDisplay display;
  TForm form(nullptr);
  display.Show(form);
  // With no focused field and no form handler, Key returns false so that the key stays with the
  // host.
  EXPECT_FALSE(display.Key(form, vk::Space));  // the host keeps its own shortcuts
  display.Hide(form);
}

TEST(InputTests, KeysVstKeysTranslate) {
  struct Case {
    // in holds a character, a virtual code and modifier bits, in the order the failure messages
    // print them.
    VstKey in;
    std::uint16_t key;
    char32_t ch;
    TShiftState shift;
  };
  const Case cases[] = {
      {{'a', 0, 0}, 'A', U'a', 0},        {{'a', 0, 8}, 'A', 1, ssCtrl},    // Ctrl+A
      {{'c', 0, 4}, 'C', 3, ssCtrl},                                        // "command" counts as Ctrl
      {{0, 2, 1}, vk::Tab, 9, ssShift},                                     // Shift+Tab
      {{0, 4, 0}, vk::Return, 13, 0},     {{0, 19, 0}, vk::Return, 13, 0},  // keypad Enter
      {{0, 6, 0}, vk::Escape, 27, 0},     {{0, 7, 0}, vk::Space, U' ', 0},
      {{0, 11, 0}, vk::Left, 0, 0},       {{0, 16, 0}, vk::Next, 0, 0},  // page down
      {{0, 22, 0}, vk::Delete, 0, 0},     {{0, 24, 0}, vk::Numpad0, U'0', 0},
      {{0, 38, 0}, vk::Decimal, U'.', 0}, {{0, 40, 0}, vk::F1, 0, 0},
      {{0, 55, 0}, vk::Control, 0, 0},    {{'.', 0, 0}, 0xFF, U'.', 0},
  };
  for (const Case& c : cases) {
    // Left unset here; they are read only after ASSERT_TRUE confirms that the translation filled
    // them.
    std::uint16_t k;
    char32_t ch;
    TShiftState s;
    // ASSERT ends the test at the first input that fails to translate, so no later check reads
    // unset values.
    ASSERT_TRUE(TranslateVstKey(c.in, k, ch, s)) << c.in.character << "/" << c.in.virt;
    EXPECT_EQ(k, c.key) << c.in.character << "/" << c.in.virt;
    EXPECT_EQ(ch, c.ch) << c.in.character << "/" << c.in.virt;
    EXPECT_EQ(s, c.shift) << c.in.character << "/" << c.in.virt;
  }
  std::uint16_t k;
  char32_t ch;
  TShiftState s;
  // Neither an all-zero key nor a negative character with a virtual code of 999 translates.
  EXPECT_FALSE(TranslateVstKey({0, 0, 0}, k, ch, s));
  EXPECT_FALSE(TranslateVstKey({-5, 999, 0}, k, ch, s));
}

// ---------------------------------------------------------------- focus

struct InputTestsFocusMoves : ::testing::Test {
  // Three fields are stacked 30 px apart at x 10..110, holding "v0" to "v2", with a button at x
  // 150. The button is created first but parented last, and the tab order in these tests puts it
  // after the fields. DialogKeys makes Tab, Return and Escape move the focus or press buttons.
  HeadlessDisplay display;
  TForm form{nullptr};
  TEdit* e[3];
  TBitBtn* button = new TBitBtn(&form);
  std::vector<std::string> log;
  void SetUp() override {
    form.DialogKeys = true;
    form.SetClientSize(300, 200);
    for (int i = 0; i < 3; ++i) {
      e[i] = new TEdit(&form);
      e[i]->SetParent(&form);
      e[i]->SetBounds(10, 10 + 30 * i, 100, 21);
      std::string text = "v";
      text += static_cast<char>('0' + i);
      e[i]->SetText(text);
      // Each lambda copies i, so every field logs its own index.
      e[i]->OnEnter = [this, i](TControl*) { log.push_back("enter " + std::to_string(i)); };
      e[i]->OnExit = [this, i](TControl*) { log.push_back("exit " + std::to_string(i)); };
    }
    button->SetParent(&form);
    button->SetBounds(150, 10, 75, 25);
    display.Show(form);
  }
  void TearDown() override { display.Hide(form); }
};

// Shift+Tab from e[0] wraps back to the button. The button has no enter or exit handler, so the
// log ends with "exit 0".
TEST_F(InputTestsFocusMoves, TabMovesInTabOrderAndWraps) {
  e[0]->SetFocus();
  display.Key(form, vk::Tab);
  EXPECT_EQ(form.ActiveControl(), e[1]);
  display.Key(form, vk::Tab);
  display.Key(form, vk::Tab);
  EXPECT_EQ(form.ActiveControl(), button);
  display.Key(form, vk::Tab);
  EXPECT_EQ(form.ActiveControl(), e[0]);
  display.Key(form, vk::Tab, ssShift);
  EXPECT_EQ(form.ActiveControl(), button);
  EXPECT_EQ(log, (std::vector<std::string>{"enter 0", "exit 0", "enter 1", "exit 1", "enter 2", "exit 2",
                                           "enter 0", "exit 0"}));
  EXPECT_EQ(e[0]->Text(), "v0");  // no Tab character reached a field
}

TEST_F(InputTestsFocusMoves, TabOrderStopsAndVisibility) {
  // Moving e[2] to place 0 pushes e[0] to place 1. FindNextControl from nullptr returns the first
  // control in tab order.
  e[2]->SetTabOrder(0);
  EXPECT_EQ(e[2]->TabOrder(), 0);
  EXPECT_EQ(e[0]->TabOrder(), 1);
  EXPECT_EQ(form.FindNextControl(nullptr, true, true), e[2]);
  EXPECT_EQ(form.FindNextControl(e[2], true, true), e[0]);
  // With the third argument true, TabStop is honoured and e[0] is skipped; with false, e[0] is
  // returned.
  e[0]->TabStop = false;
  EXPECT_EQ(form.FindNextControl(e[2], true, true), e[1]);
  EXPECT_EQ(form.FindNextControl(e[2], true, false), e[0]);
  e[1]->Hide();
  button->SetEnabled(false);
  // With e[0] not a tab stop, e[1] hidden and the button disabled, nothing other than e[2] is
  // left, and the result is nullptr rather than e[2] itself.
  EXPECT_EQ(form.FindNextControl(e[2], true, true), nullptr);
}

TEST_F(InputTestsFocusMoves, SelectAllOnKeyboardFocusButCaretOnClick) {
  e[0]->SetFocus();
  // Focusing by code selects all of "v0", two characters.
  EXPECT_EQ(e[0]->SelLength(), 2);
  // x 108, y 50 falls inside e[1] (x 10..110, y 40..61), so the click focuses it and puts the
  // caret at the end of "v1" without selecting.
  display.Click(form, 108, 50);  // right end of the second field
  EXPECT_EQ(form.ActiveControl(), e[1]);
  EXPECT_EQ(e[1]->SelLength(), 0);
  EXPECT_EQ(e[1]->CaretPos(), 2);
}

TEST_F(InputTestsFocusMoves, FailingExitKeepsTheFocusAndReportsTheError) {
  DialogScript script;
  Dialogs::SetScript(&script);
  // The exit handler throws, so neither Tab nor a click can move the focus away from e[0]. Each
  // throw is shown as one dialog, which gives two log entries.
  e[0]->OnExit = [](TControl*) { throw std::runtime_error("'x' is not a valid floating point value"); };
  e[0]->SetFocus();
  display.Key(form, vk::Tab);
  EXPECT_EQ(form.ActiveControl(), e[0]);
  display.Click(form, 20, 50);
  EXPECT_EQ(form.ActiveControl(), e[0]);
  // The script is detached before the ASSERT, so a failing check does not leave Dialogs pointing
  // at a destroyed local.
  Dialogs::SetScript(nullptr);
  ASSERT_EQ(script.Log.size(), 2u);
  EXPECT_EQ(script.Log[0].text, "'x' is not a valid floating point value");
}

TEST_F(InputTestsFocusMoves, DefaultAndCancelButtons) {
  int clicks = 0;
  button->Default = true;
  button->OnClick = [&](TControl*) { ++clicks; };
  e[0]->SetFocus();
  // Return presses the Default button even while a field has the focus. Escape does nothing until
  // Cancel is set, and no key changes the field's text.
  display.Key(form, vk::Return);
  EXPECT_EQ(clicks, 1);
  display.Key(form, vk::Escape);
  EXPECT_EQ(clicks, 1);
  button->Cancel = true;
  display.Key(form, vk::Escape);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(e[0]->Text(), "v0");
}

TEST_F(InputTestsFocusMoves, RemovedControlLeavesNoDanglingFocus) {
  e[1]->SetFocus();
  // Deleting the focused control clears ActiveControl; hiding it does the same, and a hidden
  // control cannot take the focus.
  delete e[1];
  EXPECT_EQ(form.ActiveControl(), nullptr);
  e[0]->SetFocus();
  e[0]->Hide();
  EXPECT_EQ(form.ActiveControl(), nullptr);
  EXPECT_FALSE(e[0]->CanFocus());
}

// A list that hides itself when it loses the focus (a drop-down list): a click on a field closes
// it and reaches the field; the keyboard is held while a field or the list is active.
TEST_F(InputTestsFocusMoves, ControlHidingItselfOnExitLetsTheClickThrough) {
  // The list spans 150..250 by 60..140, clear of e[1], so the click at 108,50 reaches only e[1].
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  list->SetBounds(150, 60, 100, 80);
  list->OnExit = [&](TControl*) { list->Hide(); };
  int downs = 0, clicks = 0;
  e[1]->OnMouseDown = [&](TControl*, TMouseButton, TShiftState, int, int) { ++downs; };
  e[1]->OnClick = [&](TControl*) { ++clicks; };
  struct Case {
    const char* what;
    std::function<void()> leave;
    TWinControl* focused;
  };
  const Case cases[] = {
      {"click on a field", [&] { display.Click(form, 108, 50); }, e[1]},
      {"keyboard move", [&] { e[2]->SetFocus(); }, e[2]},
  };
  // Each pass shows the list, focuses it, then leaves it in one way. The list's exit handler hides
  // it, and the keyboard stays held across the change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list->Show();
    list->SetFocus();
    ASSERT_EQ(form.ActiveControl(), list);
    EXPECT_TRUE(display.KeyboardHeld(form));
    c.leave();
    EXPECT_FALSE(list->Visible());
    EXPECT_EQ(form.ActiveControl(), c.focused);
    EXPECT_TRUE(display.KeyboardHeld(form));
  }
  // Only the "click on a field" case presses e[1], so it sees exactly one press and one click.
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(e[1]->CaretPos(), 2);  // the press placed the caret

  // An exit handler that moves the focus itself still wins over the move it interrupted.
  e[0]->OnExit = [&](TControl*) { e[2]->SetFocus(); };
  e[0]->SetFocus();
  display.Click(form, 108, 50);
  EXPECT_EQ(form.ActiveControl(), e[2]);

  // A list that closes by itself with nothing else taking over gives the keyboard back; a click
  // into the active field after Enter gave it back takes it again.
  list->Show();
  list->SetFocus();
  list->Hide();
  EXPECT_EQ(form.ActiveControl(), nullptr);
  EXPECT_FALSE(display.KeyboardHeld(form));
  e[1]->SetFocus();
  // The test expects Return on a focused field to release the keyboard, and a later click into
  // that field to hold it again.
  display.Key(form, vk::Return);
  EXPECT_FALSE(display.KeyboardHeld(form));
  display.Click(form, 20, 50);
  EXPECT_EQ(form.ActiveControl(), e[1]);
  EXPECT_TRUE(display.KeyboardHeld(form));
}

// A form that was never shown has no window, and SetFocus on it must neither throw nor do
// anything.
TEST(InputTests, FocusHiddenSetFocusOnAHiddenFormDoesNothing) {
  TForm form(nullptr);
  EXPECT_FALSE(form.Visible());
  form.SetFocus();  // no window, no error
  SUCCEED();
}

}  // namespace
}  // namespace ui
