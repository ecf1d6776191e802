// The value calculator (see CalcUnit.h).
#include "toolkit/CalcUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/rtl/NumberText.h"
#include "platform/rtl/Rounding.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Display.h"

namespace grumlet::toolkit {

using namespace ui;

// Paint, ShowDown, ShowUp and the constructor read these colours at the moment they run. Fonts and
// the form colour set in the constructor keep the values of that moment, while key faces follow
// the current values on their next press or release.
TCalcColors CalcColors;

namespace {

// The root and back keys show a radical sign and a left arrow. Both glyphs are in the embedded
// faces, which every font name (the "Symbol" of these two keys too) maps to.
const char* const kRootCaption = "\xE2\x88\x9A";  // U+221A
const char* const kBackCaption = "\xE2\x86\x90";  // U+2190

// Typed numbers in Lcd, the display text and LayOut all use this character. KeyPress maps both ','
// and '.' to it.
constexpr char kSep = '.';  // the decimal separator of the process-wide number format

// Every text-to-number conversion goes through here. Each caller substitutes 0.0 when the text
// does not read as a number.
bool ReadNumber(std::string_view text, double& v) { return grumlet::rtl::TryParseFloat(text, v); }

// General number layout of a decimal mantissa (digits, the first before the point) and its
// exponent: fixed-point while the number has at most `precision` integer digits and is not
// below 0.0001, else "d.dddE[-]x". Trailing zeros go, a point appears only when needed.
std::string LayOut(bool negative, std::string digits, int exp, int precision) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // A mantissa of zeros only is trimmed to "0" and printed without a sign, so a negative zero
  // shows as "0".
  if (digits == "0") return "0";
  std::string s = negative ? "-" : "";
  // With digits "12345" and precision 15: exp 20 gives "1.2345E20", and exp -5 gives "1.2345E-5".
  if (exp >= precision || exp < -4) {
    s += digits[0];
    if (digits.size() > 1) s += kSep + digits.substr(1);
    s += 'E';
    if (exp < 0) s += '-';
    s += std::to_string(std::abs(exp));
    return s;
  }
  // Here exp is -1 to -4. For digits "25" with exp -3: "0", the point, -exp-1 = 2 zeros, then the
  // digits, giving "0.0025".
  if (exp < 0) {
    s += "0";
    s += kSep;
    s.append(static_cast<size_t>(-exp - 1), '0');
    s += digits;
    return s;
  }
  // With exp 2, digits "12" are padded to "120", while digits "12345" split into "123.45".
  size_t intDigits = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intDigits) {
    s += digits;
    s.append(intDigits - digits.size(), '0');
  } else {
    s += digits.substr(0, intDigits);
    s += kSep;
    s += digits.substr(intDigits);
  }
  return s;
}

// Splits "d.ddde[+-]xx" (any decimal point character) into digits and exponent.
bool SplitScientific(const char* text, bool& negative, std::string& digits, int& exp) {
  negative = false;
  digits.clear();
  const char* p = text;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Every non-digit before the exponent marker is skipped. The decimal point of whatever locale
  // produced the text therefore drops out, and digits keeps the mantissa with its first digit
  // before the point.
  for (; *p && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // Text without an exponent part is rejected, and exp is then left untouched.
  if (digits.empty() || (*p != 'e' && *p != 'E')) return false;
  // atoi takes the sign and leading zeros, so "e-05" gives -5.
  exp = std::atoi(p + 1);
  return true;
}

}  // namespace

// The run-time library's general number format with 15 significant digits (what the display
// shows), "." as separator whatever the locale.
static std::string FormatGeneral(double v) {
  // Non-finite values and zero never reach the digit layout.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  char buf[64];
  // One digit before the point plus 14 after gives 15 significant digits. For 1234.5 the text is
  // "1.23450000000000e+03", which LayOut trims to "1234.5".
  std::snprintf(buf, sizeof buf, "%.14e", v);
  bool neg;
  std::string digits;
  int exp;
  // If the text has no mantissa digits or no exponent, the result is "0".
  if (!SplitScientific(buf, neg, digits, exp)) return "0";
  return LayOut(neg, digits, exp, 15);
}

// The shortest text in the same layout that reads back as this Single: what the field gets.
static std::string FormatSingle(float v) {
  // NaN and the infinities get the same words as in FormatGeneral.
  if (!std::isfinite(v)) return FormatGeneral(v);
  if (v == 0) return "0";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same float. For
  // 0.1f that is "1e-01", which LayOut turns into "0.1". One byte is kept free for the terminator
  // written at *end.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
  // If the conversion fails, the 15-digit layout is used instead.
  if (ec != std::errc()) return FormatGeneral(v);
  *end = 0;
  bool neg;
  std::string digits;
  int exp;
  if (!SplitScientific(buf, neg, digits, exp)) return FormatGeneral(v);
  return LayOut(neg, digits, exp, 15);
}

// ---------------------------------------------------------------- the panel and the labels

namespace calc {

// The panel keeps the calculator so that presses on it drag the window.
TPanel::TPanel(TCalculator* calc) : ui::TPanel(calc), m_calc(calc) {}

void TPanel::Paint() {
  // The outline is drawn after the base painting so that it lies on top of it.
  ui::TPanel::Paint();
  Canvas.Brush.Color = CalcColors.FrameColor;
  Canvas.FrameRect(ClientRect());
}

// Only the left button starts a drag; DragStart also refuses when a modifier is held.
void TPanel::MouseDown(TMouseButton button, TShiftState shift, int, int) {
  if (button == TMouseButton::mbLeft) m_calc->DragStart(shift);
}
void TPanel::MouseMove(TShiftState, int, int) { m_calc->DragMove(); }
void TPanel::MouseUp(TMouseButton, TShiftState, int, int) { m_calc->DragEnd(); }

// With autosize off, the bounds set later by MakeKey and the constructor stay as given instead of
// following the caption.
TLabel::TLabel(TCalculator* calc, char32_t command) : ui::TLabel(calc), Command(command), m_calc(calc) {
  SetAutoSize(false);
}

void TLabel::Paint() {
  ui::TLabel::Paint();
  // The two display labels sit at top 6 inside the panel, and every key is at 42 or lower on the
  // form, so only keys get outlines.
  if (Top() >= 32) {
    Canvas.Brush.Color = CalcColors.FrameColor;
    Canvas.FrameRect(ClientRect());
  }
}

// The same test separates keys from the display labels. Display labels act as drag handles for the
// window.
bool IsKey(const TLabel* l) { return l->Top() >= 32; }

// A key forwards every button to KeyMouseDown, which filters it; a display label starts a drag
// only on the left button.
void TLabel::MouseDown(TMouseButton button, TShiftState shift, int, int) {
  if (IsKey(this))
    m_calc->KeyMouseDown(this, button, shift);
  else if (button == TMouseButton::mbLeft)
    m_calc->DragStart(shift);
}

void TLabel::MouseMove(TShiftState, int, int) {
  if (!IsKey(this)) m_calc->DragMove();
}

void TLabel::MouseUp(TMouseButton button, TShiftState, int, int) {
  if (IsKey(this))
    m_calc->KeyMouseUp(this, button);
  else
    m_calc->DragEnd();
}

// KeyClick acts only for OK and Cancel. Other keys already fed their command on mouse-down.
void TLabel::Click() {
  ui::TLabel::Click();
  if (IsKey(this)) m_calc->KeyClick(this);
}

}  // namespace calc

// ---------------------------------------------------------------- the form

TCalculator::TCalculator() : TForm(nullptr) {
  // Without a border the window is moved by dragging its body. KeyPreview lets the form's own
  // KeyDown and KeyPress see each key first.
  BorderStyle = TBorderStyle::bsNone;
  KeyPreview = true;
  SetCaption("Calculator");
  SetClientSize(205, 265);
  TFont f;
  f.Name = "MS Sans Serif";
  f.Height = -11;
  f.Style = fsBold;
  f.Color = CalcColors.FontColor;
  SetFont(f);
  SetColor(CalcColors.WindowColor);

  DisplayPanel = new calc::TPanel(this);
  DisplayPanel->SetParent(this);
  DisplayPanel->SetBounds(6, 6, 193, 29);
  DisplayPanel->BevelOuter = TBevelCut::bvNone;
  DisplayPanel->SetParentColor(true);
  TFont df = f;
  df.Height = -15;
  df.Color = CalcColors.EditColor;
  DisplayLabel = new calc::TLabel(this, 0);
  DisplayLabel->SetParent(DisplayPanel);
  DisplayLabel->SetBounds(26, 6, 159, 17);
  DisplayLabel->Alignment = TAlignment::taRightJustify;
  DisplayLabel->SetFont(df);
  StatusLabel = new calc::TLabel(this, 0);
  StatusLabel->SetParent(DisplayPanel);
  StatusLabel->SetBounds(6, 6, 21, 17);
  StatusLabel->SetFont(df);

  // There are five columns 40 pixels apart and rows 32 pixels apart starting at 42. Each key's
  // command is the character that KeyPress handles, so a mouse press follows the same path as
  // typing.
  const int col[] = {6, 46, 86, 126, 166};
  PercentButton = MakeKey("%", '%', col[0], 42);
  ReverseButton = MakeKey("1/x", 'X', col[1], 42);
  RootButton = MakeKey(kRootCaption, 'K', col[2], 42);
  BackButton = MakeKey(kBackCaption, 8, col[3], 42);
  ClearButton = MakeKey("C", 'C', col[4], 42);
  ClmButton = MakeKey("CM", 'B', col[0], 74);
  LeftBracketButton = MakeKey("(", '(', col[1], 74);
  RightBracketButton = MakeKey(")", ')', col[2], 74);
  DivButton = MakeKey("/", '/', col[3], 74);
  MulButton = MakeKey("*", '*', col[4], 74);
  StoButton = MakeKey("M", 'M', col[0], 106);
  SubButton = MakeKey("-", '-', col[4], 106);
  RclButton = MakeKey("RM", 'R', col[0], 138);
  AddButton = MakeKey("+", '+', col[4], 138);
  StoAddButton = MakeKey("M+", 'D', col[0], 170);
  EqualButton = MakeKey("=", '=', col[4], 170, 33, 57);
  StoSubButton = MakeKey("M-", 'O', col[0], 202);
  // Digits 1 to 9 are laid out like a keypad: 1 goes to col[1] at top 170, 4 to col[1] at 138, and
  // 9 to col[3] at 106.
  for (int d = 1; d <= 9; ++d)
    DigitButton[d] = MakeKey(std::string(1, static_cast<char>('0' + d)), '0' + d, col[1 + (d - 1) % 3],
                             170 - 32 * ((d - 1) / 3));
  DigitButton[0] = MakeKey("0", '0', col[1], 202);
  CommaButton = MakeKey(std::string(1, kSep), kSep, col[2], 202);
  SignButton = MakeKey("+/-", 'P', col[3], 202);
  // OK and Cancel have command 0, so a press on them feeds nothing. They act through KeyMouseDown
  // for OK and through KeyClick.
  CancelButton = MakeKey("Cancel", 0, 47, 234, 72, 25);
  OKButton = MakeKey("OK", 0, 127, 234, 72, 25);

  // The two symbol keys have fonts of their own.
  TFont sf = f;
  sf.Name = "Symbol";
  sf.Height = -16;
  sf.Color = CalcColors.FontColor;
  RootButton->SetFont(sf);
  BackButton->SetFont(sf);

  // ClearAll runs RefreshDisplay, so both display labels must exist by this point.
  ClearAll();
  Fix = 7;
}

TCalculator::~TCalculator() = default;

calc::TLabel* TCalculator::MakeKey(const std::string& caption, char32_t command, int left, int top, int width,
                                   int height) {
  auto* k = new calc::TLabel(this, command);
  k->SetParent(this);
  k->SetBounds(left, top, width, height);
  k->Alignment = TAlignment::taCenter;
  k->Layout = TTextLayout::tlCenter;
  k->SetCaption(caption);
  return k;
}

// The outer edge is framed in the window colour, and one pixel inside it a second frame is drawn
// in the frame colour.
void TCalculator::Paint() {
  TForm::Paint();
  Canvas.Brush.Color = CalcColors.WindowColor;
  Canvas.FrameRect(ClientRect());
  Canvas.Brush.Color = CalcColors.FrameColor;
  Canvas.FrameRect({1, 1, Width() - 1, Height() - 1});
}

// ---- keys shown pressed and released

void TCalculator::ShowDown(calc::TLabel* key) {
  if (!key) return;
  key->SetColor(CalcColors.EditColor);
  key->SetFontColor(CalcColors.WindowColor);
  key->Repaint();
}

void TCalculator::ShowUp(calc::TLabel* key) {
  if (!key) return;
  key->SetParentColor(true);
  key->SetFontColor(CalcColors.FontColor);
  key->Repaint();
}

// At most one key is shown pressed by the keyboard, and the previous one is released first. KeyUp
// releases the current one. After an OK mouse-down with nothing pending (ModalOK), no new key is
// shown pressed.
void TCalculator::PressButton(calc::TLabel* key) {
  if (DownButton) {
    ShowUp(DownButton);
    DownButton = nullptr;
  }
  if (ModalOK || !key) return;
  DownButton = key;
  ShowDown(key);
}

// ---- stack

void TCalculator::PushStack() {
  // Stack[0] is the current value. Pushing shifts every entry up and leaves a copy of Stack[0] in
  // Stack[1] as the left operand: with SP 1 and Stack {5,3}, the result is SP 2 and Stack {5,5,3}.
  // On a full stack nothing happens.
  if (SP >= kStackSize) return;
  ++SP;
  for (int i = SP; i >= 1; --i) Stack[i] = Stack[i - 1];
}

// Popping drops Stack[1], the consumed left operand, and keeps the result in Stack[0]. {8,5,3}
// with SP 2 becomes {8,3} with SP 1.
void TCalculator::PopStack() {
  if (SP == 0) return;
  --SP;
  for (int i = 1; i <= SP; ++i) Stack[i] = Stack[i + 1];
}

// A lower number binds tighter. Calculate applies pending operators whose number is at most that
// of the incoming one, so only ')' and '=' (4) pass '(' (3). Unknown characters give -1 and are
// ignored.
int TCalculator::Priority(char op) {
  switch (op) {
    case '%':
    case 'K':
    case 'X':
      return 0;
    case '*':
    case '/':
      return 1;
    case '+':
    case '-':
      return 2;
    case '(':
      return 3;
    case ')':
    case '=':
      return 4;
    default:
      return -1;
  }
}

// An empty entry keeps Stack[0], which then holds the last result. Unreadable text becomes 0.
void TCalculator::CommitEntry() {
  if (Lcd.empty()) return;
  double v;
  Stack[0] = ReadNumber(Lcd, v) ? v : 0.0;
  Lcd.clear();
}

void TCalculator::Calculate(char op) {
  // ')' counts as '=' here. refresh is false only when this operator repeats the last one and no
  // operand is pending, as with a second '=' after a finished calculation.
  char o = op == ')' ? '=' : op;
  bool refresh = SP != 0 || o != LastOp;
  CommitEntry();
  int p = Priority(op);
  if (p < 0) return;
  // Percent, root and reciprocal change Stack[0] at once and leave the pending operators alone.
  // For example, 50 % gives 0.5.
  if (p == 0) {
    double& x = Stack[0];
    if (op == '%') {
      x /= 100;
    } else if (op == 'K') {
      if (x < 0) return ShowError("Invalid argument");
      x = std::sqrt(x);
    } else {
      if (x == 0) return ShowError("Division by zero");
      x = 1 / x;
    }
    // For example, 1/x of 1e-310 gives infinity, which is reported as overflow and clears
    // everything.
    if (!std::isfinite(x)) return ShowError("Overflow");
    RefreshDisplay();
    LastOp = '=';
    return;
  }
  if (op != '(') {
    // Pending operators are applied newest first. For 2+3*4=, OpStack is "*+" and Stack is
    // {4,3,2}. The '*' gives {12,2}, then the '+' gives 14.
    while (!OpStack.empty() && Priority(OpStack[0]) <= p) {
      char t = OpStack[0];
      // The check comes before the division so that the error clears everything instead of
      // producing infinity.
      if (t == '/' && Stack[0] == 0) return ShowError("Division by zero");
      // With no left operand pending, the operator is removed without computing.
      if (SP >= 1) {
        switch (t) {
          case '+':
            // Stack[1] holds the left operand and Stack[0] the right one, which is why '-' and '/'
            // take Stack[1] first.
            Stack[0] = Stack[0] + Stack[1];
            PopStack();
            break;
          case '-':
            Stack[0] = Stack[1] - Stack[0];
            PopStack();
            break;
          case '*':
            Stack[0] = Stack[0] * Stack[1];
            PopStack();
            break;
          case '/':
            Stack[0] = Stack[1] / Stack[0];
            PopStack();
            break;
          default:
            break;
        }
        // A result beyond the range of numbers clears everything, as the other errors do.
        if (!std::isfinite(Stack[0])) return ShowError("Overflow");
      }
      OpStack.erase(0, 1);
      // ')' stops once its matching '(' is removed, while '=' runs on through every open bracket.
      if (t == '(' && op == ')') break;
    }
  }
  if (op == ')' || op == '=') {
    if (refresh) RefreshDisplay();
    LastOp = '=';
    return;
  }
  // A full stack refuses the operator: pushing would drop an operand that is still pending.
  if ((op != '(' && SP >= kStackSize) || OpStack.size() >= static_cast<size_t>(kMaxOperators)) {
    RefreshDisplay();
    return;
  }
  // A binary operator pushes the current value as its left operand. The next number typed then
  // replaces Stack[0] through CommitEntry.
  if (op != '(') PushStack();
  // The newest operator goes first, so OpStack[0] is the top.
  OpStack.insert(OpStack.begin(), op);
  LastOp = op;
  if (refresh) RefreshDisplay();
}

// The memory registers, Reg and Fix survive a clear.
void TCalculator::ClearAll() {
  Lcd.clear();
  SP = 0;
  Stack[0] = 0;
  OpStack.clear();
  LastOp = '=';
  MemOp = 0;
  RefreshDisplay();
}

// The message replaces the caption drawn by ClearAll and stays until the next refresh. By then the
// calculation state is already empty.
void TCalculator::ShowError(const std::string& text) {
  ClearAll();
  DisplayLabel->SetCaption(text);
  FitDisplay();
}

// With Fix 2, 0.125 scales to 12.5, which rounds half-even to 12 and gives 0.12.
double TCalculator::RoundValue(double value) const {
  double scale = std::pow(10.0, Fix);
  double s = value * scale;
  // As an integer rounding: beyond the 64-bit range it fails and the value stays as it is.
  if (!(std::fabs(s) < 9.2e18)) return value;
  return grumlet::rtl::RoundHalfEven(s) / scale;
}

// NaN becomes 0. Anything beyond the float range, infinity included, is clamped to the largest
// float of its sign, so 1e40 gives about 3.4e38.
float TCalculator::Result() const {
  double r = RoundValue(Stack[0]);
  const double m = std::numeric_limits<float>::max();
  if (std::isnan(r)) return 0.0f;
  return static_cast<float>(std::clamp(r, -m, m));
}

// The display shows the typed entry while there is one; otherwise it shows Stack[0] rounded to Fix
// decimals.
void TCalculator::RefreshDisplay() {
  std::string s;
  if (Lcd.empty()) {
    s = FormatGeneral(RoundValue(Stack[0]));
  } else {
    double v;
    bool reads = ReadNumber(Lcd, v);
    // A typed text without a point that is zero or unreadable collapses to "" or "-". Together
    // with the clearing of a lone "0" in KeyPress, this keeps leading zeros from piling up.
    if ((!reads || v == 0) && Lcd.find(kSep) == std::string::npos) Lcd = Lcd[0] == '-' ? "-" : "";
    s = Lcd;
    if (s.empty())
      s = "0";
    else if (s == "-")
      s = "-0";
    // A leading point gets a zero, so "." shows as "0." and "-.5" as "-0.5". The normalised text
    // is also written back into Lcd.
    if (s[0] == kSep)
      s.insert(s.begin(), '0');
    else if (s.size() > 1 && s[0] == '-' && s[1] == kSep)
      s.insert(1, "0");
    Lcd = s;
  }
  // Exponent digits line up: "E-" becomes " -", "E" before digits two blanks.
  size_t e = s.find('E');
  if (e != std::string::npos) {
    if (e + 1 < s.size() && s[e + 1] == '-')
      s[e] = ' ';
    else
      s.replace(e, 1, "  ");
  }
  // A whole number shows a trailing point (before the exponent when there is one).
  if (s.find(kSep) == std::string::npos) {
    size_t blank = s.find(' ');
    if (blank != std::string::npos)
      s.insert(blank, 1, kSep);
    else
      s += kSep;
  }
  // A pending binary operator or an open bracket is shown in front of the number, as in "+ 5.".
  if (!OpStack.empty() && Priority(OpStack[0]) > 0) s = std::string(1, OpStack[0]) + " " + s;
  DisplayLabel->SetCaption(s);
  FitDisplay();
  std::string status;
  // '?' means a memory or decimals command is waiting for a digit, '(' means a bracket is open,
  // and 'M' means some register is not zero.
  if (MemOp) status += '?';
  if (OpStack.find('(') != std::string::npos) status += '(';
  if (std::any_of(Regs.begin(), Regs.end(), [](double r) { return r != 0; })) status += 'M';
  StatusLabel->SetCaption(status);
}

// A long number with an operator and an exponent is wider than the display at its own font:
// a smaller font shows it whole instead of cutting off its start.
void TCalculator::FitDisplay() {
  // Heights are tried from the largest down, and -11 stays if nothing fits. A shorter caption
  // later grows the font back to -15.
  TFont f = DisplayLabel->Font();
  for (int h : {-15, -13, -11}) {
    f.Height = h;
    if (TextWidthOf(f, DisplayLabel->Caption()) <= DisplayLabel->Width()) break;
  }
  if (f.Height != DisplayLabel->Font().Height) DisplayLabel->SetFont(f);
}

// Every command except 'F' is completed at once with the current register. For example, with Reg
// 3, 'M' feeds '3' and stores Stack[0] into Regs[3]. 'F' waits for a typed digit.
void TCalculator::SetMemOp(char op) {
  MemOp = op;
  RefreshDisplay();
  if (op != 'F') Feed(static_cast<char32_t>('0' + Reg));
}

// ---- the dispatcher

void TCalculator::KeyPress(char32_t& key) {
  // While a command waits, any key ends it and is consumed without reaching the form. Only a digit
  // carries the command out.
  if (MemOp) {
    if (key >= '0' && key <= '9') {
      int d = static_cast<int>(key - '0');
      // A number still being typed is committed first, so the register command uses it.
      CommitEntry();
      switch (MemOp) {
        case 'F':
          Fix = static_cast<std::uint8_t>(d);
          break;
        case 'S':
          Reg = static_cast<std::uint8_t>(d);
          break;
        case 'B':
          Regs[d] = 0;
          break;
        case 'R':
          Stack[0] = Regs[d];
          break;
        case 'M':
          Regs[d] = Stack[0];
          break;
        case 'D':
          Regs[d] = Regs[d] + Stack[0];
          break;
        case 'O':
          Regs[d] = Regs[d] - Stack[0];
          break;
        default:
          break;
      }
    }
    MemOp = 0;
    key = 0;
    RefreshDisplay();
    return;
  }
  char32_t k = key;
  // Letter commands work in either case: 'f' acts as 'F'.
  if (k >= 'a' && k <= 'z') k -= 32;
  bool used = true;
  switch (k) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case ',':
    case '.': {
      char c = k == ',' || k == '.' ? kSep : static_cast<char>(k);
      PressButton(c == kSep ? CommaButton : DigitButton[c - '0']);
      // The key is shown pressed even when the character is refused, which happens at 16
      // characters or on a second point.
      if (Lcd.size() < static_cast<size_t>(kMaxLcd) && !(c == kSep && Lcd.find(kSep) != std::string::npos)) {
        // A lone zero is replaced, so "0" followed by 5 gives "5" and "-0" followed by 5 gives
        // "-5".
        if (Lcd == "0")
          Lcd.clear();
        else if (Lcd == "-0")
          Lcd = "-";
        Lcd += c;
      }
      RefreshDisplay();
      break;
    }
    // Backspace with nothing typed clears the whole calculation.
    case 8:
      PressButton(BackButton);
      if (!Lcd.empty()) {
        Lcd.pop_back();
      } else {
        ClearAll();
        PressButton(ClearButton);
      }
      RefreshDisplay();
      break;
    case 'C':
      ClearAll();
      PressButton(ClearButton);
      break;
    case '(':
    case '[':
    case '{':
      PressButton(LeftBracketButton);
      Calculate('(');
      break;
    case ')':
    case ']':
    case '}':
      PressButton(RightBracketButton);
      Calculate(')');
      break;
    case '%':
    case '*':
    case '+':
    case '-':
    case '/': {
      calc::TLabel* b = k == '%'   ? PercentButton
                        : k == '*' ? MulButton
                        : k == '+' ? AddButton
                        : k == '-' ? SubButton
                                   : DivButton;
      PressButton(b);
      Calculate(static_cast<char>(k));
      break;
    }
    case 'K':
      PressButton(RootButton);
      Calculate('K');
      break;
    case 'X':
      PressButton(ReverseButton);
      Calculate('X');
      break;
    case 'P':
      PressButton(SignButton);
      // With no entry the shown value is negated; otherwise the typed text gains or loses its
      // minus sign.
      if (Lcd.empty())
        Stack[0] = -Stack[0];
      else if (Lcd[0] == '-')
        Lcd.erase(0, 1);
      else
        Lcd.insert(Lcd.begin(), '-');
      RefreshDisplay();
      break;
    case '=': {
      // This is read before Calculate empties OpStack. An '=' with nothing pending also closes the
      // window with OK.
      bool e = OpStack.empty();
      PressButton(EqualButton);
      Calculate('=');
      if (e) SetModalResult(mrOk);  // "=" with nothing pending accepts the value
      break;
    }
    case 'F':
      SetMemOp('F');
      break;
    // 'S' does not feed a digit, so the next typed digit selects the current register.
    case 'S':
      MemOp = 'S';
      RefreshDisplay();
      break;
    case 'B':
      PressButton(ClmButton);
      SetMemOp('B');
      break;
    case 'R':
      PressButton(RclButton);
      SetMemOp('R');
      break;
    case 'M':
      PressButton(StoButton);
      SetMemOp('M');
      break;
    case 'D':
      // Any pending calculation is finished first, so the register gets the complete result.
      Calculate('=');
      PressButton(StoAddButton);
      SetMemOp('D');
      break;
    case 'O':
      Calculate('=');
      PressButton(StoSubButton);
      SetMemOp('O');
      break;
    default:
      used = false;
      break;
  }
  // A handled key is zeroed before the base handler sees it.
  if (used) key = 0;  // the editor used the key: the host does not get it
  TForm::KeyPress(key);
}

void TCalculator::KeyDown(std::uint16_t& key, TShiftState shift) {
  // Only the modifier keys count, so Ctrl+C and Ctrl+C with another mouse state are treated alike.
  TShiftState m = shift & kModifierMask;
  bool used = true;
  if (key == vk::Return)
    OKClick();
  else if (key == vk::Escape) {
    // The first Escape clears a pending calculation or an entry, and the second closes with
    // Cancel.
    if (!OpStack.empty() || !Lcd.empty())
      Feed('C');
    else
      CancelClick();
  } else if (key == vk::Delete)
    Feed('C');
  else if ((key == 'C' || key == vk::Insert) && m == ssCtrl)
    CopyToClipboard();
  else if ((key == vk::Insert && m == ssShift) || (key == 'V' && m == ssCtrl))
    PasteFromClipboard();
  else if (key == 'X' && m == ssAlt)
    OKClick();
  else if (key == 'Y' && m == ssCtrl)
    Feed('C');
  else
    used = false;
  if (used) key = 0;
  TForm::KeyDown(key, shift);
}

void TCalculator::KeyUp(std::uint16_t& key, TShiftState shift) {
  TForm::KeyUp(key, shift);
  if (DownButton) {
    ShowUp(DownButton);
    DownButton = nullptr;
  }
}

// With operators pending, '=' only computes and the window stays open. ModalOK, set on an OK
// mouse-down, also accepts.
void TCalculator::OKClick() {
  bool e = OpStack.empty();
  Feed('=');
  if (e || ModalOK) SetModalResult(mrOk);
}

void TCalculator::CancelClick() {
  // Cancel with operators pending clears them instead of closing.
  if (!OpStack.empty()) {
    ClearAll();
    PressButton(ClearButton);
  } else {
    SetModalResult(mrCancel);
  }
}

// The caption is copied as shown, including any operator prefix, trailing point or exponent
// blanks.
void TCalculator::CopyToClipboard() { Clipboard::SetText(DisplayLabel->Caption()); }

// Unreadable clipboard text gives 0. The typed entry is dropped, while pending operators stay.
void TCalculator::PasteFromClipboard() {
  double v;
  std::string t = Clipboard::GetText();
  Stack[0] = ReadNumber(t, v) ? v : 0.0;
  Lcd.clear();
  RefreshDisplay();
}

// ---- mouse

void TCalculator::KeyMouseDown(calc::TLabel* key, TMouseButton button, TShiftState) {
  // OK reacts to any button and computes at once. ModalOK records whether nothing was pending
  // before that '='.
  if (key == OKButton) {
    ShowDown(key);
    ModalOK = OpStack.empty();
    Feed('=');
    return;
  }
  if (button != TMouseButton::mbLeft) return;
  ShowDown(key);
  if (key->Command) Feed(key->Command);
}

void TCalculator::KeyMouseUp(calc::TLabel* key, TMouseButton button) {
  // Besides OK, only left-button releases are handled. OK and Cancel also release a key still
  // shown pressed by the keyboard.
  if (key != OKButton && button != TMouseButton::mbLeft) return;
  if (key == OKButton || key == CancelButton) {
    if (DownButton) {
      ShowUp(DownButton);
      DownButton = nullptr;
    }
  }
  ShowUp(key);
}

void TCalculator::KeyClick(calc::TLabel* key) {
  if (key == OKButton)
    OKClick();
  else if (key == CancelButton)
    CancelClick();
}

// ---- dragging the window by its body

void TCalculator::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TForm::MouseDown(button, shift, x, y);
  if (button == TMouseButton::mbLeft) DragStart(shift);
}

void TCalculator::MouseMove(TShiftState shift, int x, int y) {
  TForm::MouseMove(shift, x, y);
  DragMove();
}

void TCalculator::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TForm::MouseUp(button, shift, x, y);
  DragEnd();
}

// The pointer and window positions at the start are kept, and DragMove moves the window by the
// pointer's offset from that start.
void TCalculator::DragStart(TShiftState shift) {
  if (shift & kModifierMask) return;
  m_dragging = true;
  m_dragPointer = Screen::PointerPos(this);
  m_dragOrigin = {Left(), Top()};
}

void TCalculator::DragMove() {
  if (!m_dragging) return;
  TPoint p = Screen::PointerPos(this);
  // With origin (100,100) and the pointer moved from (10,10) to (30,5), the target is (120,95),
  // which is then kept inside the work area.
  TPoint to = KeepInside({m_dragOrigin.X + p.X - m_dragPointer.X, m_dragOrigin.Y + p.Y - m_dragPointer.Y},
                         Width(), Height(), Screen::WorkArea(this));
  if (to == TPoint{Left(), Top()}) return;
  // The window moves through its display when it has one, and through its own bounds otherwise.
  if (Display* d = GetDisplay())
    d->MoveForm(*this, to);
  else
    SetBounds(to.X, to.Y, Width(), Height());
}

void TCalculator::DragEnd() { m_dragging = false; }

// The right and bottom edges are fixed before the left and top ones, so a window larger than the
// work area keeps its top-left corner inside. With a work area from 0 to 1000 and width 205, an X
// of 900 becomes 795.
TPoint TCalculator::KeepInside(TPoint p, int width, int height, const TRect& workArea) {
  if (p.X + width > workArea.Right) p.X = workArea.Right - width;
  if (p.Y + height > workArea.Bottom) p.Y = workArea.Bottom - height;
  if (p.X < workArea.Left) p.X = workArea.Left;
  if (p.Y < workArea.Top) p.Y = workArea.Top;
  return p;
}

// ---- opening and closing

TCalculator* TCalculator::Execute(TEdit* CalcEdit, TControl* /*Button*/, char Key, int Precision,
                                  TCalcApply Apply) {
  if (!CalcEdit) return nullptr;
  auto calc = std::make_unique<TCalculator>();
  TCalculator* raw = calc.get();
  double v;
  std::string text = CalcEdit->Text();
  // Surrounding blanks are trimmed, and text that does not read as a number starts the calculator
  // at 0.
  raw->Stack[0] = ReadNumber(grumlet::rtl::Trim(text), v) ? v : 0.0;
  // The calculator's top-left corner on the field's top-right corner, inside the work area.
  TPoint p = CalcEdit->ClientToScreen({CalcEdit->Width() - 1, -1});
  p = KeepInside(p, raw->Width(), raw->Height(), Screen::WorkArea(CalcEdit));
  raw->SetBounds(p.X, p.Y, raw->Width(), raw->Height());
  // The starting value becomes the left operand of Key. For example, with 10 in the field and Key
  // '*', typing 3 and '=' gives 30.
  if (Key == '+' || Key == '-' || Key == '*' || Key == '/') {
    raw->OpStack = std::string(1, Key);
    raw->PushStack();
  }
  // Precision is capped at 15 decimals.
  if (Precision > 0) raw->Fix = static_cast<std::uint8_t>(std::min(Precision, 15));
  raw->RefreshDisplay();

  // The flag is shared with the continuation so that it outlives this call. It is true on return
  // only if the continuation already ran inside ShowModal, and then null is returned.
  auto closed = std::make_shared<bool>(false);
  Dialogs::ShowModal(CalcEdit, std::move(calc), [CalcEdit, Apply, closed](TForm& f, int result) {
    *closed = true;
    TForm* form = CalcEdit->ParentForm();
    // The text is set before Apply runs. An exception from either is reported on the field's form,
    // and the field is still selected afterwards.
    if (result == mrOk) {
      float r = static_cast<TCalculator&>(f).Result();
      try {
        CalcEdit->SetText(FormatSingle(r));
        if (Apply) Apply(r);
      } catch (const std::exception& e) {
        ReportError(form, e.what());
      }
    }
    CalcEdit->SelectAll();
    // The field takes the focus only when its form is on a display.
    if (form && form->GetDisplay()) CalcEdit->SetFocus();
  });
  return *closed ? nullptr : raw;
}

}  // namespace grumlet::toolkit
