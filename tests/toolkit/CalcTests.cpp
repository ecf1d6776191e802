// The value calculator: arithmetic with precedence and brackets, memory, decimals, the display's
// layout, the keyboard and the mouse, the result sent to the field, the window kept inside the
// work area and dragged by its body. Driven through the headless display, as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Display.h"
#include "platform/ui/Headless.h"
#include "toolkit/CalcUnit.h"

using namespace ui;
using namespace grumlet::toolkit;

namespace {

struct CalcTestsCalculatorDialog : ::testing::Test {
  HeadlessDisplay display;
  TForm editor{nullptr};
  TEdit* field = new TEdit(&editor);
  TEdit* other = new TEdit(&editor);
  std::vector<float> applied;

  void SetUp() override {
    editor.SetClientSize(624, 557);
    field->SetParent(&editor);
    field->SetBounds(300, 200, 64, 14);
    field->SetText("0");
    other->SetParent(&editor);
    other->SetBounds(300, 240, 64, 14);
    display.Show(editor, 100, 100);
    other->SetFocus();
  }
  void TearDown() override {
    // A calculator still up is cancelled, as closing the editor does: it is then freed.
    for (int i = 0; i < 4 && Up(); ++i) {
      display.TopForm()->SetModalResult(mrCancel);
      display.Idle();
    }
    display.Hide(editor);
  }
  TCalculator* Open(const std::string& text, char key = 0, int precision = 0) {
    field->SetText(text);
    return TCalculator::Execute(field, nullptr, key, precision, [this](float v) { applied.push_back(v); });
  }
  bool Up() const { return display.Forms().size() > 1; }
  // Types the characters into the calculator one key at a time; stops when it closed.
  void Type(TCalculator* c, const std::string& keys) {
    for (char ch : keys) {
      if (!Up()) return;
      display.KeyDown(*c, 0xFF, static_cast<char32_t>(ch));
      display.KeyUp(*c, 0xFF);
    }
  }
};

// ---------------------------------------------------------------- arithmetic and display

struct Case {
  const char* start;  // the field's text
  const char* keys;
  const char* display;
  const char* status;
};

TEST_F(CalcTestsCalculatorDialog, WorkedExamplesShowTheirResults) {
  const Case cases[] = {
      // precedence, brackets, left association
      {"0", "2+3*4=", "14.", ""},
      {"0", "(2+3)*4=", "20.", ""},
      {"0", "10-4-3=", "3.", ""},
      {"0", "8/4/2=", "1.", ""},
      {"0", "2*(3+(4-1))=", "12.", ""},
      {"0", "2*(3+4", "+ 4.", "("},  // pending operator shown before the entry
      {"0", "2*[3+4}=", "14.", ""},  // other bracket characters
      {"0", "2*(3+4=", "14.", ""},   // "=" closes open brackets
      {"6", "+1=", "7.", ""},        // the field's value is the first operand
      // unary keys act at once on the shown value
      {"0", "9k", "3.", ""},
      {"0", "9pk", "Invalid argument", ""},
      {"0", "0x", "Division by zero", ""},
      {"0", "4x", "0.25", ""},
      {"0", "50%", "0.5", ""},
      {"0", "200+10%=", "200.1", ""},
      {"0", "5/0=", "Division by zero", ""},
      {"0", "5/(2-2)=", "Division by zero", ""},
      // typing
      {"0", "007", "7.", ""},
      {"0", ".", "0.", ""},
      {"0", ".5p", "-0.5", ""},
      {"0", "1..5,2", "1.52", ""},  // a second separator is ignored; "," is the separator
      {"0", "12345678901234567", "1234567890123456.", ""},
      {"0", "12\b", "1.", ""},
      {"0", "1+2\b", "+ 1.", ""},  // backspace to an empty entry shows the value again
      {"0", "3\b\b", "0.", ""},    // on an empty entry it clears everything
      {"0", "5+2=p", "-7.", ""},
      // memory: store, clear, recall, add, subtract, register choice
      {"0", "5mcr", "5.", "M"},
      {"0", "5mbcr", "0.", ""},
      {"0", "2m3dcr", "5.", "M"},
      {"0", "2m3ocr", "-1.", "M"},
      {"0", "5s3mcr", "5.", "M"},  // register 3 stays the current one
      {"0", "5s3mcs0r", "0.", "M"},
      {"0", "s", "0.", "?"},
      // decimals of the display
      {"0", "f21/3=", "0.33", ""},
      {"0", "f01/3+0=", "0.", ""},
      {"0", "f2.125+0=", "0.12", ""},  // ties to even
      {"0", "2/3+0=", "0.6666667", ""},
      // exponent layout
      {"0", ".00001+0=", "1. -5", ""},
      {"0", "1000000*1000000000=", "1.  15", ""},
      {"0", "123456789012345+0=", "123456789012345.", ""},
      {"0", "7777777777777777*7777777777777777*", "* 6.04938271604938  31", ""},
      // the starting text: trimmed, else 0
      {" 2.5 ", "*2=", "5.", ""},
      {"$FF", "+1=", "1.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " | " + c.keys);
    TCalculator* calc = Open(c.start);
    ASSERT_NE(calc, nullptr);
    Type(calc, c.keys);
    ASSERT_TRUE(Up());
    EXPECT_EQ(calc->DisplayLabel->Caption(), c.display);
    EXPECT_EQ(calc->StatusLabel->Caption(), c.status);
    display.Key(*calc, vk::Escape);
    display.Key(*calc, vk::Escape);
    ASSERT_FALSE(Up());
  }
}

TEST_F(CalcTestsCalculatorDialog, AFullStackRefusesFurtherOperators) {
  TCalculator* calc = Open("0");
  for (int i = 0; i < TCalculator::kStackSize; ++i) Type(calc, "1+(");
  EXPECT_EQ(calc->SP, TCalculator::kStackSize);
  std::string ops = calc->OpStack;
  Type(calc, "1+");  // the 17th pending operand: refused, the 1 stays the operand in hand
  EXPECT_EQ(calc->SP, TCalculator::kStackSize);
  EXPECT_EQ(calc->OpStack, ops);
  Type(calc, "(*");
  EXPECT_EQ(calc->OpStack, ops);
  // Nothing pending was lost: sixteen ones and the last one.
  Type(calc, "=");
  EXPECT_EQ(calc->DisplayLabel->Caption(), "17.");
  EXPECT_EQ(calc->SP, 0);
}

TEST_F(CalcTestsCalculatorDialog, OverflowClearsLikeTheOtherErrors) {
  TCalculator* calc = Open("1e300");
  Type(calc, "*");
  calc->Stack[0] = 1e300;
  Type(calc, "=");
  EXPECT_EQ(calc->DisplayLabel->Caption(), "Overflow");
  EXPECT_TRUE(calc->OpStack.empty());
  EXPECT_EQ(calc->Stack[0], 0.0);
}

// ---------------------------------------------------------------- results sent to the field

TEST_F(CalcTestsCalculatorDialog, OkWritesTheRoundedResultIntoTheField) {
  struct R {
    const char* start;
    const char* keys;  // ends with the key that closes: "=" with nothing pending, or Enter
    bool enter;
    const char* text;
    float value;
  };
  const R rs[] = {
      {"0", "f21/3=", true, "0.33", 0.33f},  // the first Enter evaluates, the second closes
      {"0.123456789", "=", false, "0.1234568", 0.1234568f},
      {"-3", "=", false, "-3", -3.0f},
      {"12", "*2==", false, "24", 24.0f},  // a second "=" after an evaluation closes
      {"0", "123456789*1000000000=", true, "1.2345679E17", 1.2345679e17f},
      {"0", "1*1000000000=*1000000000=*1000000000=*1000000000=*1000000000=", true, "3.4028235E38",
       3.4028235e38f},  // beyond the Single range: the largest Single
  };
  for (const R& r : rs) {
    SCOPED_TRACE(r.keys);
    applied.clear();
    TCalculator* calc = Open(r.start);
    Type(calc, r.keys);
    if (r.enter) {
      display.Key(*calc, vk::Return);
      if (Up()) display.Key(*calc, vk::Return);
    }
    ASSERT_FALSE(Up());
    EXPECT_EQ(field->Text(), r.text);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], r.value);
    // The field has the focus with its whole text selected.
    EXPECT_EQ(editor.ActiveControl(), field);
    EXPECT_EQ(field->SelLength(), field->TextLength());
    other->SetFocus();
  }
}

TEST_F(CalcTestsCalculatorDialog, KeyAndPrecisionArguments) {
  TCalculator* calc = TCalculator::Execute(field, nullptr, '*', 3, {});
  field->SetText("x");  // the field was "0" when it opened
  Type(calc, "5");
  EXPECT_EQ(calc->DisplayLabel->Caption(), "* 5.");
  display.Key(*calc, vk::Escape);
  display.Key(*calc, vk::Escape);
  EXPECT_EQ(field->Text(), "x");

  field->SetText("7");
  calc = TCalculator::Execute(field, nullptr, '/', 3, {});
  EXPECT_EQ(calc->DisplayLabel->Caption(), "/ 7.");
  Type(calc, "3=");
  EXPECT_EQ(calc->DisplayLabel->Caption(), "2.333");
  display.Key(*calc, vk::Return);
  EXPECT_EQ(field->Text(), "2.333");  // no apply handler: the text alone
}

TEST_F(CalcTestsCalculatorDialog, TheEditorIsBlockedWhileUpAndCancelLeavesTheField) {
  int clicks = 0;
  auto* b = new TBitBtn(&editor);
  b->SetParent(&editor);
  b->SetBounds(10, 10, 75, 16);
  b->OnClick = [&](TControl*) { ++clicks; };
  TCalculator* calc = Open("42");
  EXPECT_TRUE(editor.InputBlocked());
  display.ClickControl(*b);
  EXPECT_EQ(clicks, 0);
  // Keys the host forwards to the editor reach the calculator.
  display.KeyDown(editor, '5', '5');
  display.KeyUp(editor, '5');
  EXPECT_EQ(calc->DisplayLabel->Caption(), "5.");
  display.Key(editor, vk::Escape);  // clears the entry
  EXPECT_TRUE(Up());
  EXPECT_EQ(calc->DisplayLabel->Caption(), "0.");
  display.Key(editor, vk::Escape);  // closes
  EXPECT_FALSE(Up());
  EXPECT_FALSE(editor.InputBlocked());
  EXPECT_EQ(field->Text(), "42");
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(editor.ActiveControl(), field);
  display.ClickControl(*b);
  EXPECT_EQ(clicks, 1);
}

TEST_F(CalcTestsCalculatorDialog, ClosedFromOutsideLikeAnEditorThatCloses) {
  TCalculator* calc = Open("3");
  Type(calc, "+4");
  calc->SetModalResult(mrCancel);  // what closing the editor does to dialogs still up
  display.Idle();
  EXPECT_FALSE(Up());
  EXPECT_EQ(field->Text(), "3");
  EXPECT_TRUE(applied.empty());
}

TEST(CalcTests, ExecuteWithoutADisplayChangesNothing) {
  TForm form(nullptr);
  auto* e = new TEdit(&form);
  e->SetParent(&form);
  e->SetText("5");
  int calls = 0;
  EXPECT_EQ(TCalculator::Execute(e, nullptr, 0, 0, [&](float) { ++calls; }), nullptr);
  EXPECT_EQ(e->Text(), "5");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(TCalculator::Execute(nullptr, nullptr, 0, 0, {}), nullptr);
}

TEST_F(CalcTestsCalculatorDialog, ALongNumberIsShownWholeInASmallerFont) {
  TCalculator* calc = Open("-7777777777777777");
  Type(calc, "*");
  const std::string longText = "* -7.77777777777778  15";
  EXPECT_EQ(calc->DisplayLabel->Caption(), longText);
  EXPECT_LE(TextWidthOf(calc->DisplayLabel->Font(), longText), calc->DisplayLabel->Width());
  Type(calc, "2");
  EXPECT_EQ(calc->DisplayLabel->Font().Height, -15);
}

// With scripted dialogs (the editor's tests) the calculator is asked for like any modal window:
// an OK hands back the starting value, rounded; a cancel changes nothing.
TEST_F(CalcTestsCalculatorDialog, ScriptedAnswersOkOrCancel) {
  DialogScript script;
  DialogScript::Answer ok;
  ok.modalResult = mrOk;
  script.Answers.push_back(ok);
  Dialogs::SetScript(&script);
  Open("2.718281828");
  display.Idle();
  Open("5");  // no answer left: cancelled
  display.Idle();
  Dialogs::SetScript(nullptr);
  ASSERT_EQ(script.Log.size(), 2u);
  EXPECT_EQ(script.Log[0].kind, DialogScript::Kind::Modal);
  EXPECT_EQ(script.Log[0].text, "Calculator");
  EXPECT_EQ(applied, (std::vector<float>{2.7182818f}));
  EXPECT_EQ(field->Text(), "5");
  EXPECT_FALSE(editor.InputBlocked());
}

// ---------------------------------------------------------------- keyboard

TEST_F(CalcTestsCalculatorDialog, KeyDownTable) {
  struct K {
    const char* keys;  // typed first
    std::uint16_t key;
    TShiftState shift;
    const char* display;  // afterwards, "" when the calculator closed
    int result;           // mrOk, mrCancel, or mrNone while it stays up
  };
  const K ks[] = {
      {"2+3", vk::Return, 0, "5.", mrNone},
      {"2+3", vk::Return, ssShift, "5.", mrNone},
      {"7", vk::Return, 0, "", mrOk},
      {"7", 'X', ssAlt, "", mrOk},
      {"2+3", 'X', ssAlt, "5.", mrNone},
      {"2+3", vk::Escape, 0, "0.", mrNone},
      {"7", vk::Escape, 0, "0.", mrNone},
      {"", vk::Escape, 0, "", mrCancel},
      {"2+3", vk::Delete, 0, "0.", mrNone},
      {"2+3", 'Y', ssCtrl, "0.", mrNone},
      {"2+3", 'Y', ssCtrl | ssShift, "+ 3.", mrNone},  // modifiers compared exactly
      {"2+3", 'X', ssAlt | ssCtrl, "+ 3.", mrNone},
  };
  for (const K& k : ks) {
    SCOPED_TRACE(std::string(k.keys) + " key " + std::to_string(k.key) + " shift " + std::to_string(k.shift));
    applied.clear();
    field->SetText("1");
    TCalculator* calc = Open("1");
    Type(calc, k.keys);
    display.KeyDown(*calc, k.key, 0, k.shift);
    display.KeyUp(*calc, k.key, k.shift);
    if (k.result == mrNone) {
      ASSERT_TRUE(Up());
      EXPECT_EQ(calc->DisplayLabel->Caption(), k.display);
      display.Key(*calc, vk::Escape);
      display.Key(*calc, vk::Escape);
    } else {
      EXPECT_FALSE(Up());
      EXPECT_EQ(applied.size(), k.result == mrOk ? 1u : 0u);
    }
    ASSERT_FALSE(Up());
  }
}

TEST_F(CalcTestsCalculatorDialog, ClipboardCopiesTheDisplayAndPastesANumber) {
  TCalculator* calc = Open("0");
  Type(calc, "2+3");
  display.KeyDown(*calc, 'C', 0, ssCtrl);
  display.KeyUp(*calc, 'C', ssCtrl);
  EXPECT_EQ(Clipboard::GetText(), "+ 3.");
  display.Key(*calc, vk::Insert, ssCtrl);
  EXPECT_EQ(Clipboard::GetText(), "+ 3.");
  Clipboard::SetText(" 2.5e-5 ");
  display.Key(*calc, 'V', ssCtrl);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "+ 2.5 -5");
  Clipboard::SetText("1e20");
  display.Key(*calc, vk::Insert, ssShift);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "+ 1.  20");
  Clipboard::SetText("abc");
  display.Key(*calc, 'V', ssCtrl);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "+ 0.");
}

TEST_F(CalcTestsCalculatorDialog, TypedKeysShowTheirKeyPressedUntilReleased) {
  TCalculator* calc = Open("0");
  using K = calc::TLabel* TCalculator::*;
  const std::pair<char32_t, K> ps[] = {
      {'+', &TCalculator::AddButton},         {'k', &TCalculator::RootButton},
      {'x', &TCalculator::ReverseButton},     {'p', &TCalculator::SignButton},
      {'[', &TCalculator::LeftBracketButton}, {'}', &TCalculator::RightBracketButton},
      {',', &TCalculator::CommaButton},       {'m', &TCalculator::StoButton},
      {'r', &TCalculator::RclButton},         {'b', &TCalculator::ClmButton},
      {'d', &TCalculator::StoAddButton},      {'o', &TCalculator::StoSubButton},
      {'%', &TCalculator::PercentButton},     {'c', &TCalculator::ClearButton},
  };
  auto check = [&](char32_t ch, calc::TLabel* key) {
    SCOPED_TRACE(static_cast<char>(ch));
    display.KeyDown(*calc, 0xFF, ch);
    EXPECT_EQ(calc->DownButton, key);
    EXPECT_EQ(key->Color(), CalcColors.EditColor);
    EXPECT_EQ(key->Font().Color, CalcColors.WindowColor);
    display.KeyUp(*calc, 0xFF);
    EXPECT_EQ(calc->DownButton, nullptr);
    EXPECT_EQ(key->Color(), CalcColors.WindowColor);
    EXPECT_EQ(key->Font().Color, CalcColors.FontColor);
  };
  check('7', calc->DigitButton[7]);
  for (auto& [ch, key] : ps) check(ch, calc->*key);
  // Backspace highlights the back key on an entry and the clear key on an empty one.
  Type(calc, "12");
  display.KeyDown(*calc, vk::Back, 8);
  EXPECT_EQ(calc->DownButton, calc->BackButton);
  display.KeyUp(*calc, vk::Back);
  Type(calc, "\b");
  display.KeyDown(*calc, vk::Back, 8);
  EXPECT_EQ(calc->DownButton, calc->ClearButton);
  display.KeyUp(*calc, vk::Back);
  // A key that means nothing is left to the host.
  EXPECT_FALSE(display.KeyDown(*calc, 'Q', 'q'));
  display.KeyUp(*calc, 'Q');
  EXPECT_TRUE(display.KeyDown(*calc, '5', '5'));
  display.KeyUp(*calc, '5');
}

TEST_F(CalcTestsCalculatorDialog, DecimalsCommandWaitsForADigitAndAnythingElseCancelsIt) {
  TCalculator* calc = Open("0");
  Type(calc, "f");
  EXPECT_EQ(calc->StatusLabel->Caption(), "?");
  Type(calc, "+");  // not a digit: only cancels the waiting command
  EXPECT_EQ(calc->StatusLabel->Caption(), "");
  EXPECT_TRUE(calc->OpStack.empty());
  EXPECT_EQ(calc->Fix, 7);
  Type(calc, "f3");
  EXPECT_EQ(calc->Fix, 3);
  Type(calc, "2/3+0=");
  EXPECT_EQ(calc->DisplayLabel->Caption(), "0.667");
}

// ---------------------------------------------------------------- mouse

TEST_F(CalcTestsCalculatorDialog, MouseKeysEvaluateAndOkClosesAtTheRelease) {
  TCalculator* calc = Open("0");
  for (calc::TLabel* k :
       {calc->DigitButton[2], calc->AddButton, calc->DigitButton[3], calc->MulButton, calc->DigitButton[4]})
    display.ClickControl(*k);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "* 4.");
  // Keys react to the left button only.
  display.ClickControl(*calc->DigitButton[9], TMouseButton::mbRight);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "* 4.");
  // A press on OK with something pending evaluates; the release closes.
  TPoint ok = calc->OKButton->ClientToForm({10, 10});
  display.MouseDown(*calc, ok.X, ok.Y);
  ASSERT_TRUE(Up());
  EXPECT_EQ(calc->DisplayLabel->Caption(), "14.");
  EXPECT_EQ(calc->OKButton->Color(), CalcColors.EditColor);
  display.MouseUp(*calc, ok.X, ok.Y);
  EXPECT_FALSE(Up());
  EXPECT_EQ(field->Text(), "14");
}

TEST_F(CalcTestsCalculatorDialog, RightPressOnOkEvaluatesAndCancelClearsBeforeItCloses) {
  TCalculator* calc = Open("0");
  Type(calc, "6/4");
  TPoint ok = calc->OKButton->ClientToForm({10, 10});
  display.Click(*calc, ok.X, ok.Y, TMouseButton::mbRight);
  ASSERT_TRUE(Up());
  EXPECT_EQ(calc->DisplayLabel->Caption(), "1.5");
  Type(calc, "+1");
  display.ClickControl(*calc->CancelButton);  // pending: clears
  ASSERT_TRUE(Up());
  EXPECT_EQ(calc->DisplayLabel->Caption(), "0.");
  display.Advance(1000);                      // not a double click
  display.ClickControl(*calc->CancelButton);  // nothing pending: closes
  EXPECT_FALSE(Up());
  EXPECT_TRUE(applied.empty());
}

// ---------------------------------------------------------------- placement and dragging

TEST_F(CalcTestsCalculatorDialog, PlacedBesideTheFieldAndKeptInsideTheWorkArea) {
  const TRect wa = Screen::HeadlessWorkArea();  // 1920 x 1040
  struct Place {
    int editorX, editorY;
    TPoint expected;
  };
  const Place ps[] = {
      {100, 100, {100 + 300 + 63, 100 + 200 - 1}},  // top-left on the field's top-right corner
      {1400, 100, {wa.Right - 205, 299}},           // right edge
      {100, 700, {463, wa.Bottom - 265}},           // bottom edge
      {1500, 900, {wa.Right - 205, wa.Bottom - 265}},
      {-400, -250, {0, 0}},  // an editor partly off the screen
  };
  for (const Place& p : ps) {
    SCOPED_TRACE(std::to_string(p.editorX) + "," + std::to_string(p.editorY));
    display.Show(editor, p.editorX, p.editorY);
    TCalculator* calc = Open("0");
    EXPECT_EQ((TPoint{calc->Left(), calc->Top()}), p.expected);
    EXPECT_EQ(calc->ClientToScreen({0, 0}), p.expected);
    display.Key(*calc, vk::Escape);
  }
}

TEST_F(CalcTestsCalculatorDialog, DraggedByItsBodyAndNotByItsKeys) {
  TCalculator* calc = Open("0");
  TPoint start{calc->Left(), calc->Top()};
  // The display: the body.
  display.MouseDown(*calc, 50, 15);
  display.MouseMove(*calc, 150, 65);
  EXPECT_EQ((TPoint{calc->Left(), calc->Top()}), (TPoint{start.X + 100, start.Y + 50}));
  EXPECT_EQ(calc->ClientToScreen({0, 0}), (TPoint{start.X + 100, start.Y + 50}));
  // Coordinates of the next event are relative to the moved window.
  display.MouseMove(*calc, 40, 5);
  EXPECT_EQ((TPoint{calc->Left(), calc->Top()}), (TPoint{start.X + 90, start.Y + 40}));
  display.MouseUp(*calc, 40, 5);
  // The gap between two keys is body too; dragging stops at the work area's edge.
  display.MouseDown(*calc, 42, 100);
  display.MouseMove(*calc, 42 + 5000, 100 + 5000);
  const TRect wa = Screen::HeadlessWorkArea();
  EXPECT_EQ((TPoint{calc->Left(), calc->Top()}), (TPoint{wa.Right - 205, wa.Bottom - 265}));
  display.MouseUp(*calc, 42, 100);
  TPoint here{calc->Left(), calc->Top()};
  // A key, or a held modifier, does not drag.
  TPoint key = calc->DigitButton[5]->ClientToForm({5, 5});
  display.MouseDown(*calc, key.X, key.Y);
  display.MouseMove(*calc, key.X - 300, key.Y - 300);
  display.MouseUp(*calc, key.X - 300, key.Y - 300);
  display.MouseDown(*calc, 50, 15, TMouseButton::mbLeft, ssCtrl);
  display.MouseMove(*calc, 50 - 300, 15 - 300, ssCtrl);
  display.MouseUp(*calc, 50 - 300, 15 - 300, TMouseButton::mbLeft, ssCtrl);
  EXPECT_EQ((TPoint{calc->Left(), calc->Top()}), here);
  EXPECT_EQ(calc->DisplayLabel->Caption(), "5.");
}

// ---------------------------------------------------------------- painting

TEST_F(CalcTestsCalculatorDialog, PaintsItsFrameKeysAndSymbolGlyphs) {
  TCalculator* calc = Open("3.25");
  Type(calc, "s1");
  calc->Regs[4] = 1;
  Type(calc, "*(");
  display.KeyDown(*calc, 0xFF, '7');  // held: the key shows pressed
  std::string png = std::string(GRUMLET_BINARY_DIR) + "/calculator.png";
  ASSERT_TRUE(display.SavePng(*calc, png));
  auto px = [&](int x, int y) { return display.Pixel(*calc, x, y); };
  EXPECT_EQ(px(0, 0), CalcColors.WindowColor);  // the two-pixel frame
  EXPECT_EQ(px(1, 1), CalcColors.FrameColor);
  EXPECT_EQ(px(204, 264), CalcColors.WindowColor);
  EXPECT_EQ(px(3, 3), CalcColors.WindowColor);  // the background
  EXPECT_EQ(px(6, 6), CalcColors.FrameColor);   // the display's outline
  EXPECT_EQ(px(6 + 192, 6 + 28), CalcColors.FrameColor);
  EXPECT_EQ(px(86, 42), CalcColors.FrameColor);  // a key's outline
  TPoint seven = calc->DigitButton[7]->ClientToForm({2, 2});
  EXPECT_EQ(px(seven.X, seven.Y), CalcColors.EditColor);  // pressed
  // The radical sign and the arrow are drawn: their keys hold caption-coloured pixels.
  for (calc::TLabel* k : {calc->RootButton, calc->BackButton}) {
    int lit = 0;
    for (int y = 2; y < 23; ++y)
      for (int x = 2; x < 31; ++x) {
        TPoint p = k->ClientToForm({x, y});
        if (px(p.X, p.Y) != CalcColors.WindowColor) ++lit;
      }
    EXPECT_GT(lit, 10);
  }
  EXPECT_EQ(calc->DisplayLabel->Caption(), "( 7.");
  EXPECT_EQ(calc->StatusLabel->Caption(), "(M");
  display.KeyUp(*calc, 0xFF);
}

}  // namespace
