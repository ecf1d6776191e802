// The owner-drawn widgets of the editor: labels, section headers, buttons, the combo box with its
// drop-down list, the value and range fields, the page box and the slider.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/NumberText.h"
#include "platform/rtl/Rounding.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Display.h"
#include "toolkit/CalcUnit.h"
#include "toolkit/InterfaceUnit.h"

namespace grumlet::toolkit {

using namespace ui;

namespace {

// Each call builds a separate font value in the shared face, so a widget can change its copy
// without touching another's.
TFont EditorFont(TColor color, int size, unsigned style) {
  TFont f;
  f.Name = FontName;
  f.SetSize(size);
  f.Color = color;
  f.Style = style;
  return f;
}

// Text with characters taken from its middle and an ellipsis in their place, so that it measures
// at most `width` in `font`: the start stays (a leading modified mark and at least the first
// character after it), and the end keeps a file's extension where there is room. The cut never
// falls inside a UTF-8 sequence. Text that cannot get that short comes back at its shortest.
std::string MiddleShortened(const std::string& text, int width, const TFont& font) {
  // A byte starts a character unless its top two bits are 10 (a UTF-8 continuation byte), so
  // starts has one entry per code point and every cut below is taken from it.
  std::vector<size_t> starts;  // the byte offset of each character
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  const size_t n = starts.size();
  // Maps a character count to a byte offset; k == n gives the end of the text, so a tail of zero
  // characters is an empty substring.
  auto offset = [&](size_t k) { return k < n ? starts[k] : text.size(); };
  // rfind with position 0 only tests the first byte, so mark is 1 just for text that begins with
  // "*". The head never keeps fewer than the mark plus one character, or the whole text when that
  // is shorter.
  const size_t mark = text.rfind('*', 0) == 0 ? 1 : 0;
  const size_t headMin = std::min(n, mark + 1);
  // The extension: from the last dot that does not start the name, when it is short.
  size_t ext = 0;
  // A dot at the start of the name (or at the mark) does not count. chars includes the dot, so
  // "take.wav" gives 4; an extension of more than 8 characters is not kept (ext stays 0).
  if (const size_t dot = text.rfind('.'); dot != std::string::npos && dot > mark) {
    const size_t chars = static_cast<size_t>(
        std::count_if(starts.begin(), starts.end(), [dot](size_t b) { return b >= dot; }));
    if (chars <= 8) ext = chars;
  }
  std::string shown = text;
  // keep counts down from n - 1 to headMin, each round keeping that many characters split between
  // head and tail. The tail is half of keep, or the extension when it is longer and fits, never
  // more than keep - headMin. Example: n = 20, ext = 4, headMin = 1, keep = 10 gives tail max(5,
  // 4) = 5, head 5. The last round keeps only headMin characters and the ellipsis; text of headMin
  // characters or fewer skips the loop.
  for (size_t keep = n; keep-- > headMin;) {
    const size_t tail = std::min(std::max(keep / 2, std::min(ext, keep - headMin)), keep - headMin);
    shown = text.substr(0, offset(keep - tail)) + "\xE2\x80\xA6" + text.substr(offset(n - tail));
    // Keep counts fall, so the first fit is the longest text that fits.
    if (TextWidthOf(font, shown) <= width) break;
  }
  return shown;
}

}  // namespace

// The owner chain is searched before the parent chain; a form without a model is passed over. No
// form found: default-constructed settings.
ToolkitSettings SettingsOf(const TComponent* component) {
  for (const TComponent* c = component; c; c = c->Owner())
    if (auto* f = dynamic_cast<const TInterfaceForm*>(c); f && f->Model) return f->Model->Settings();
  if (auto* control = dynamic_cast<const TControl*>(component))
    for (const TControl* c = control->Parent(); c; c = c->Parent())
      if (auto* f = dynamic_cast<const TInterfaceForm*>(c); f && f->Model) return f->Model->Settings();
  return {};
}

void FocusInterfaceForm(TControl* control, TComponent* /*source*/) {
  // The setting comes from the control's form (defaults for a null control), so the Shortcuts test
  // comes before the other checks.
  if (!SettingsOf(control).Shortcuts || !control || !control->Visible()) return;
  TForm* f = control->ParentForm();
  if (!f) return;
  // The top-most form: a form inside another form's window still hands the keyboard upwards.
  while (f->Parent() && f->Parent()->ParentForm() && f->Parent()->ParentForm() != f)
    f = f->Parent()->ParentForm();
  if (f->Visible()) f->SetFocus();
}

// ---- XLabel -------------------------------------------------------------------------------------

XLabel::XLabel(TComponent* owner) : TControl(owner) {
  // During construction the control has no parent yet, so these colours come from the owner
  // chain's form, or are the defaults.
  const ToolkitSettings look = SettingsOf(this);
  SetBounds(0, 0, LabelWidth, 14);
  SetColor(look.WindowColor);
  BorderColor = look.FrameColor;
  SetFont(EditorFont(look.FontColor, FontSize, 0));
}

// The constructor's size is kept; only the position changes, after the parent is set.
XLabel* XLabel::CreateLabel(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* l = new XLabel(owner);
  l->SetParent(parent);
  l->SetBounds(left, top, l->Width(), l->Height());
  return l;
}

void XLabel::Paint() {
  // A tab splits the caption: the part before it is placed by Alignment, the part after it
  // right-justified at the margin, e.g. "Cutoff\t12 Hz".
  std::string s = Caption() + SubCaption;
  std::string right;
  bool hasRight = false;
  if (size_t tab = s.find('\t'); tab != std::string::npos) {
    right = s.substr(tab + 1);
    s.resize(tab);
    hasRight = true;
  }
  Canvas.Brush.Color = Color();
  if (Border) {
    Canvas.Pen.Color = BorderColor;
    Canvas.Rectangle(0, 0, Width(), Height());
  } else {
    Canvas.FillRect(ClientRect());
  }
  // Middle shortening applies only to a caption without a right part that is wider than the label.
  if (ShortenMiddle && !hasRight && Canvas.TextWidth(s) > Width())
    s = MiddleShortened(s, Width(), Canvas.Font);
  const int tw = Canvas.TextWidth(s);
  const int th = Canvas.TextHeight(s);
  int x = Margin;
  if (Alignment == TAlignment::taRightJustify) x = Width() - Margin - tw - 1;
  // Centring ignores Margin; right justification keeps Margin plus one pixel from the edge.
  if (Alignment == TAlignment::taCenter) x = (Width() - tw) / 2;
  const int y = (Height() - th) / 2;
  Canvas.TextOut(x, y, s);
  if (hasRight) Canvas.TextOut(Width() - Margin - Canvas.TextWidth(right) - 1, y, right);
}

void XLabel::Click() {
  // The keyboard goes to the form before the click handlers run.
  FocusInterfaceForm(Parent(), this);
  TControl::Click();
}

// ---- XSection -----------------------------------------------------------------------------------

XSection::XSection(TComponent* owner) : XLabel(owner) {
  const ToolkitSettings look = SettingsOf(this);
  // Headers keep their position but take the full control width (151) and a height of 16.
  SetBounds(Left(), Top(), ControlWidth, 16);
  SetColor(look.SectionColor);
  // Header text is drawn in the window colour on the section colour.
  SetFont(EditorFont(look.WindowColor, FontSize, fsBold));
}

XSection* XSection::CreateSection(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* s = new XSection(owner);
  s->SetParent(parent);
  s->SetBounds(left, top, s->Width(), s->Height());
  return s;
}

void XSection::Click() {
  FocusInterfaceForm(Parent(), Owner());
  XLabel::Click();
}

// Only the first interface form up the parent chain is asked: as its PatchLabel the header calls
// Captioner and answers false; a header of another form's page, or of no form, answers true.
bool XSection::Reread() {
  // The patch label: its modified mark follows the patch (Captioner, asked for from any thread),
  // and a caption that changed repaints it.
  for (TControl* c = this; c; c = c->Parent())
    if (auto* f = dynamic_cast<TInterfaceForm*>(c)) {
      if (f->PatchLabel != this) break;
      f->Captioner();
      return false;
    }
  return true;
}

void XSection::SetVisible(bool value, bool /*slave*/) {
  // The header and its twin on the randomizer view show the same layer.
  TControl::SetVisible(value);
  // The qualified call runs only the base SetVisible of the twin, so the twin's own override is
  // not entered and cannot call back into this one.
  if (SlaveSection) SlaveSection->TControl::SetVisible(value);
}

// ---- XButton ------------------------------------------------------------------------------------

XButton::XButton(TComponent* owner) : TControl(owner) {
  const ToolkitSettings look = SettingsOf(this);
  SetColor(look.WindowColor);
  SignalColor = look.FontColor;
  SetFont(EditorFont(look.FontColor, FontSize, fsBold));
  // Buttons are half a control wide (75) and 16 high.
  SetBounds(0, 0, ButtonWidth, 16);
}

XButton* XButton::CreateButton(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* b = new XButton(owner);
  b->SetParent(parent);
  b->SetBounds(left, top, b->Width(), b->Height());
  return b;
}

// Shows the pressed state only; no value is passed to a parameter button.
void XButton::Press() {
  Down = true;
  Repaint();
}

// With an OnClick handler the button does not toggle; the handler runs first and the form gets the
// keyboard afterwards. Without one the state flips and a parameter button is given the new state.
void XButton::Click() {
  if (OnClick) {
    TControl::Click();
    FocusInterfaceForm(Parent(), this);
    return;
  }
  FocusInterfaceForm(Parent(), this);
  Down = !Down;
  Repaint();
  if (auto* p = dynamic_cast<XParamButton*>(this)) p->UpdateValue(Down);
}

void XButton::DblClick() {
  // A double click marks the next release as a click, unless a right-button release already did.
  if (!Alter && !Shifter) Shifter = true;
}

void XButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The guard's destructor clears both flags when MouseUp returns, whichever branch ran, so a flag
  // holds for one release only.
  Alter = button == TMouseButton::mbRight;
  struct Clear {
    XButton* b;
    ~Clear() { b->Alter = b->Shifter = false; }
  } clear{this};
  // A right-button release, or the release after a double click, toggles through Click instead of
  // the base handler.
  if (Alter || Shifter)
    Click();
  else
    TControl::MouseUp(button, shift, x, y);
}

void XButton::Paint() {
  const ToolkitSettings look = SettingsOf(this);
  Canvas.Brush.Color = External ? look.KnobColor : look.FrameColor;
  Canvas.FrameRect(ClientRect());
  TColor text;
  // Pressed: a parameter button is filled in the edit colour (knob colour when External), any
  // other in its font colour; HiddenDown draws the caption in the frame colour.
  if (Down) {
    if (ParamButton)
      Canvas.Brush.Color = External ? look.KnobColor : look.EditColor;
    else
      Canvas.Brush.Color = Font().Color;
    Canvas.FillRect(ClientRect());
    text = (ParamButton && External) ? look.EditColor : HiddenDown ? look.FrameColor : Color();
  } else {
    Canvas.Brush.Color = Color();
    text = ParamButton ? look.EditColor : Font().Color;
  }
  Canvas.Font.Color = text;
  const std::string& c = Caption();
  const int x = (Width() - Canvas.TextWidth(c)) / 2;
  const int y = (Height() - Canvas.TextHeight(c)) / 2;
  Canvas.TextRect(Rect(2, 2, Width() - 2, Height() - 2), x, y, c);
}

// ---- XListBox -----------------------------------------------------------------------------------

XListBox::XListBox(TComponent* owner) : TListBox(owner) {
  // One point smaller than the other texts, and hidden until DropDown shows it.
  const ToolkitSettings look = SettingsOf(this);
  SetColor(look.WindowColor);
  SetFont(EditorFont(look.ValueColor, FontSize - 1, 0));
  SetBounds(0, 0, ControlWidth, Height());
  SetVisible(false);
}

void XListBox::Choose() {
  // The choice is reported first; DoExit then clears AltKey and hides the list.
  if (OnChoose) OnChoose(Combo, this);
  DoExit();
}

void XListBox::DoExit() {
  AltKey = false;
  Hide();
}

void XListBox::KeyUp(std::uint16_t& key, TShiftState shift) {
  // Enter chooses, a release of Alt chooses only when AltKey is set, Escape hides without
  // choosing. Enter and Escape are cleared before the base handler sees them.
  if (key == vk::Return) {
    key = 0;
    Choose();
  } else if (key == vk::Menu) {
    if (AltKey) Choose();
  } else if (key == vk::Escape) {
    key = 0;
    Hide();
  }
  TListBox::KeyUp(key, shift);
}

void XListBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TListBox::MouseUp(button, shift, x, y);
  // Released over an item (not over the scroll bar, not outside the list).
  if (ItemAt(x, y) >= 0) Choose();
}

bool XListBox::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  // Without Ctrl the wheel scrolls the list; with Ctrl it moves the selection one item, down for a
  // negative delta. Example: 5 items at index 4, delta -120 gives 5, clamped to 4; an empty list
  // ends at -1.
  if (!(shift & ssCtrl) && !IsKeyDown(vk::Control))
    return TListBox::DoMouseWheel(shift, wheelDelta, mousePos);
  const int count = static_cast<int>(Items.size());
  int i = ItemIndex();
  i = wheelDelta < 0 ? i + 1 : i - 1;
  if (i < 0) i = 0;
  if (i >= count) i = count - 1;
  SetItemIndex(i);
  return true;
}

// ---- XCombo -------------------------------------------------------------------------------------

XCombo::XCombo(TComponent* owner, bool noListBox) : TControl(owner) {
  const ToolkitSettings look = SettingsOf(this);
  // A combo built without a list box has no drop-down: DropDown and FillListBox do nothing for it.
  if (!noListBox) {
    ListBox = new XListBox(this);
    ListBox->OnChoose = [this](XCombo* c, XListBox* l) { ListChoose(c, l); };
  }
  SetColor(look.WindowColor);
  SetFont(EditorFont(look.ValueColor, FontSize - 1, fsBold));
  SetBounds(0, 0, ControlWidth, 16);
}

XCombo* XCombo::CreateCombo(TComponent* owner, TWinControl* parent, int left, int top, bool noListBox,
                            bool /*hashed*/) {
  auto* c = new XCombo(owner, noListBox);
  c->SetParent(parent);
  c->SetBounds(left, top, c->Width(), c->Height());
  return c;
}

// The first item with the value wins when values repeat; -1 when none has it.
int XCombo::IndexOfValue(uint32_t value) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Value == value) return static_cast<int>(i);
  return -1;
}

void XCombo::SetComboValue(uint32_t value) {
  const int i = IndexOfValue(value);
  // An unknown value shows an empty text but the list opens at the first item.
  if (i < 0) {
    ComboIndex = 0;
    TextValue.clear();
  } else {
    ComboIndex = i;
    TextValue = Items[static_cast<size_t>(i)].Text;
  }
}

void XCombo::FillListBox() {
  if (!ListBox) return;
  ListBox->Items.clear();
  // Items are copied in order, so a list index is also an Items index, which ListChoose relies on.
  for (const TComboItem& it : Items) ListBox->Items.push_back(it.Text);
  ListBox->ItemsChanged();
}

void XCombo::DropDown() {
  XListBox* l = ListBox;
  if (!l) return;
  l->Combo = this;
  // The list is moved into the combo's parent so that the combo's Left and Top place it.
  if (l->Parent() != Parent()) l->SetParent(Parent());
  // A second press on an open combo closes the list.
  if (l->Visible()) {
    l->Hide();
    return;
  }
  // DropDownCount above 0 caps the rows; otherwise every item gets one, plus 4 pixels.
  const int n = DropDownCount > 0 ? DropDownCount : static_cast<int>(l->Items.size());
  const int h = l->RowHeight() * n + 4;
  const int parentHeight = Parent() ? Parent()->Height() : h;
  // A list taller than the parent fills the parent from its top. Otherwise it opens under the
  // combo and moves up to end at the parent's bottom: parent 300 high, combo at 250 (height 16),
  // list 134 gives 266, moved to 166.
  if (h >= parentHeight) {
    l->SetBounds(Left(), 0, l->Width(), parentHeight);
  } else {
    int top = Top() + Height();
    if (parentHeight < top + h) top = parentHeight - h;
    l->SetBounds(Left(), top, l->Width(), h);
  }
  // The list opens on the current item and takes the focus, so keys reach XListBox::KeyUp.
  l->SetItemIndex(ComboIndex);
  l->BringToFront();
  l->Show();
  l->SetFocus();
}

void XCombo::ListChoose(XCombo* combo, XListBox* listBox) {
  if (!combo || !listBox || listBox->ItemIndex() < 0) return;
  // The combo's own list box gives the index when it has one.
  const int i = combo->ListBox ? combo->ListBox->ItemIndex() : listBox->ItemIndex();
  if (i < 0 || i >= static_cast<int>(combo->Items.size())) return;
  combo->ComboIndex = i;
  combo->TextValue = combo->Items[static_cast<size_t>(i)].Text;
  const uint32_t v = combo->Items[static_cast<size_t>(i)].Value;
  // OnChoose runs before the parameter control receives the value.
  if (combo->OnChoose) combo->OnChoose(this, combo->ListBox);
  if (auto* p = dynamic_cast<XParamCombo*>(combo->Owner())) {
    // An undo entry is added only when the chosen value differs from the control's value.
    if (v != p->Value) p->AddUndo();
    p->UpdateValue(v);
  } else {
    combo->Repaint();
  }
}

void XCombo::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  FocusInterfaceForm(Parent(), Owner());
  if (button == TMouseButton::mbLeft)
    DropDown();
  else if (OnMouseDown)
    OnMouseDown(this, button, shift, x, y);
}

void XCombo::Paint() {
  const ToolkitSettings look = SettingsOf(this);
  const int w = Width(), h = Height();
  Canvas.Brush.Color = External ? look.KnobColor : look.FrameColor;
  // A text box on the left and a square button of the combo's height on the right, with a filled
  // square inset by 4.
  Canvas.FrameRect(Rect(0, 0, w - h - 1, h));
  Canvas.FrameRect(Rect(w - h, 0, w, h));
  Canvas.Brush.Color = External ? look.KnobColor : look.FontColor;
  Canvas.FillRect(Rect(w - h + 4, 4, w - 4, h - 4));
  Canvas.Brush.Color = Color();
  Canvas.TextOut(4, 1, TextValue);
}

bool XCombo::Reread() {
  // The flag is cleared before the read, so a host write that lands during GetParam sets it again
  // for the next re-read.
  if (auto* p = dynamic_cast<XParamCombo*>(Owner())) {
    p->HostChanged.store(false);
    p->GetParam();
  }
  return true;
}

// ---- XEdit and XRandomEdit ----------------------------------------------------------------------

namespace {

// Borderless, 64 × 14, selecting its text on entry; colours come from the owner's form at
// construction.
void SetupEdit(TEdit* e) {
  e->AutoSelect = true;
  e->Border = false;
  e->SetBounds(0, 0, EditWidth, 14);
  e->SetColor(SettingsOf(e).WindowColor);
  e->SetFont(EditorFont(SettingsOf(e).EditColor, FontSize, fsBold));
}

// The characters a field of this kind takes.
bool Allowed(char32_t k, TParamKind kind, double min, bool valueField) {
  // Codes 1, 8 and 13 and the digits always pass. A minus passes only for a negative Min. Float
  // fields take "." (the value field also "/"); other kinds take "$", "*" and hexadecimal letters.
  if (k == 1 || k == 8 || k == 13 || (k >= '0' && k <= '9')) return true;
  if (k == '-' && min < 0) return true;
  if (kind == TParamKind::SingleSingle) return k == '.' || (valueField && k == '/');
  return k == '$' || k == '*' || (k >= 'A' && k <= 'F') || (k >= 'a' && k <= 'f');
}

// The text parser shared by both fields.
float ParseFieldText(const std::string& text, TParamKind kind, double min, double max, bool noMinMax) {
  std::string s(grumlet::rtl::Trim(text));
  double v = 0;
  // Empty text reads as 0, which the clamp below may raise to Min.
  if (s.empty()) {
    v = 0;
  } else if (s[0] == '$') {
    // With a leading "$" the part before any "." goes to TryParseInt, and "$" alone is refused.
    std::string t = s;
    if (size_t dot = t.find('.'); dot != std::string::npos)
      t = std::string(grumlet::rtl::Trim(t.substr(0, dot)));
    int32_t iv = 0;
    if (!grumlet::rtl::TryParseInt(t, iv) || t.size() < 2)
      throw std::invalid_argument("'" + s + "' is not a valid integer value");
    v = iv;
  } else {
    std::string t = s;
    // "-.5" becomes "-0.5" and ".5" becomes "0.5"; a lone "-" reads as 0 for the SingleSingle and
    // SingleInteger kinds.
    if (t.rfind("-.", 0) == 0)
      t.insert(1, "0");
    else if (t[0] == '.')
      t.insert(0, "0");
    if (t == "-" && (kind == TParamKind::SingleSingle || kind == TParamKind::SingleInteger)) t = "0";
    double d = 0;
    if (!grumlet::rtl::TryParseFloat(t, d))
      throw std::invalid_argument("'" + s + "' is not a valid floating point value");
    v = d;
  }
  float f = static_cast<float>(v);
  // Integer kinds round half to even: 2.5 gives 2, 3.5 gives 4.
  if (kind != TParamKind::SingleSingle) f = static_cast<float>(grumlet::rtl::RoundHalfEven(f));
  if (!noMinMax) {
    // noMinMax skips the clamp, as the reciprocal command needs its unclamped operand.
    if (f < min)
      f = static_cast<float>(min);
    else if (f > max)
      f = static_cast<float>(max);
  }
  return f;
}

// What a paste may leave in a field: what typing takes, without the control characters and the
// "/" and "*" commands; the caret goes after the text when something was dropped.
void FilterPastedText(TEdit* e, TParamKind kind, double min) {
  const std::string before = e->Text();
  FilterEditText(e, [kind, min](char32_t c) {
    // valueField is false, so "/" is refused here on both fields.
    return c >= ' ' && c != '/' && c != '*' && Allowed(c, kind, min, false);
  });
  if (e->Text() != before) e->SetSelStart(e->TextLength());
}

// General number format: at most `digits` significant digits, no trailing zeros, "." as the
// decimal separator, whatever the process's locale.
std::string GeneralText(double v, int digits) {
  char buf[64];
  // to_chars ignores the locale; a failure gives "0", and a negative zero is shown as "0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  if (ec != std::errc()) return "0";
  std::string s(buf, end);
  if (s == "-0") s = "0";
  return s;
}

// The calculator over a field, painted in the editor's colours of the moment.
void OpenFieldCalculator(TEdit* field, TCalcApply apply) {
  // CalcColors is shared by every calculator, so it is refilled from this field's form each time
  // one opens.
  const ToolkitSettings settings = SettingsOf(field);
  CalcColors.WindowColor = settings.WindowColor;
  CalcColors.FontColor = settings.FontColor;
  CalcColors.EditColor = settings.EditColor;
  CalcColors.FrameColor = settings.FrameColor;
  TCalculator::Execute(field, nullptr, 0, 0, std::move(apply));
}

// Sign and hexadecimal toggles and the filter, shared by both fields. Answers the key to insert.
bool FieldKeyPress(TEdit* e, char32_t& key, TParamKind kind, double min, bool valueField) {
  // A refused key is cleared and the function answers false.
  if (!Allowed(key, kind, min, valueField)) {
    key = 0;
    return false;
  }
  std::string t = e->Text();
  const int selStart = e->SelStart(), selLen = e->SelLength();
  // The text as it would be after the key replaced the selection: "12.5" with "2." selected gives
  // "15".
  std::string withoutSel =
      t.substr(0, static_cast<size_t>(selStart)) + t.substr(static_cast<size_t>(selStart + selLen));
  if (key == '.') {
    // A second decimal point is dropped.
    if (withoutSel.find('.') != std::string::npos) key = 0;
  } else if (key == '-') {
    // A minus at its place (first character, or second behind a leading "$") is removed; otherwise
    // a minus is put in front of the text. The key itself is never inserted.
    int p = (!withoutSel.empty() && withoutSel[0] == '$') ? 2 : 1;
    if (static_cast<int>(withoutSel.size()) >= p && withoutSel[static_cast<size_t>(p - 1)] == '-') {
      // The sign goes (behind a "$" it is the second character, and the "$" stays).
      withoutSel.erase(static_cast<size_t>(p - 1), 1);
      p -= 1;
    } else {
      withoutSel.insert(0, "-");
    }
    e->SetText(withoutSel);
    e->SetSelStart(p);
    key = 0;
  } else if (key == '$' || key == '*') {
    int p;
    if (!withoutSel.empty() && withoutSel[0] == '$') {
      withoutSel.erase(0, 1);
      p = 0;
    } else {
      withoutSel.insert(0, "$");
      p = 1;
    }
    e->SetText(withoutSel);
    e->SetSelStart(p);
    key = 0;
  } else if (key == 1) {
    key = 0;
    e->SelectAll();
  }
  // Every allowed key answers true, also those the toggles cleared.
  return true;
}

}  // namespace

XEdit::XEdit(TComponent* owner) : TEdit(owner) {
  SetupEdit(this);
  // Text written by SetValue does not count as typed, so DoExit can tell a user's edit from a
  // program's.
  OnChange = [this](TControl*) {
    if (!m_writing) m_edited = true;
  };
}

XEdit* XEdit::CreateEdit(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* e = new XEdit(owner);
  e->SetParent(parent);
  e->SetBounds(left, top, e->Width(), e->Height());
  return e;
}

float XEdit::GetValue(bool noMinMax) { return ParseFieldText(Text(), Kind, Min, Max, noMinMax); }

void XEdit::SetValue(float value) {
  m_writing = true;
  // m_edited is cleared after the write, so leaving the field without typing keeps the patch
  // value.
  SetText(FormatMaskValue(Mask, value));
  m_writing = false;
  m_edited = false;
}

// Unlike SetValue, the text counts as typed: DoExit parses, clamps, adds an undo entry and stores
// it.
void XEdit::TakeTyped(float value) {
  SetText(FormatMaskValue(Mask, value));
  m_edited = true;
  DoExit();
}

void XEdit::DoEnter() {
  m_edited = false;
  TEdit::DoEnter();
}

void XEdit::DoExit() {
  auto* p = dynamic_cast<XParamSlider*>(Owner());
  if (p && !m_edited) {
    // Nothing typed since the field took the focus: the patch keeps its value (a host or SysEx
    // value may have arrived meanwhile), and the field shows it.
    SetValue(p->Value);
    return;
  }
  float v;
  try {
    // Invalid text: a slider's field goes back to the patch value and the exception goes on to the
    // caller; another owner's field is emptied and the exception ends here.
    v = GetValue(false);
  } catch (const std::invalid_argument&) {
    if (p) {
      SetValue(p->Value);
      throw;
    }
    SetText("");
    return;
  }
  // The field is rewritten in its mask after parsing, so a typed 150 with Max 100 shows 100 before
  // it is stored.
  SetValue(v);
  if (p && v != p->Value) {
    p->AddUndo();
    p->UpdateValue(v);
  }
}

void XEdit::OpenCalculator() {
  if (OnCalculator) {
    OnCalculator(this);
    return;
  }
  // The result is taken as if typed: the field's format, clamped, one undo entry, stored.
  OpenFieldCalculator(this, [this](float v) { TakeTyped(v); });
}

void XEdit::PasteFromClipboard() {
  TEdit::PasteFromClipboard();
  FilterPastedText(this, Kind, Min);
}

void XEdit::KeyPress(char32_t& key) {
  // Code 3 opens the calculator instead of copying.
  if (key == 3) {
    key = 0;
    OpenCalculator();
    return;
  }
  // "/" replaces a float value with its reciprocal, read unclamped: 4 becomes 0.25, then TakeTyped
  // clamps and stores it; 0 is left alone.
  if (key == '/' && Kind == TParamKind::SingleSingle) {
    key = 0;
    const float v = GetValue(true);
    if (v != 0) TakeTyped(1.0f / v);
    return;
  }
  // A key refused or consumed there arrives at the base handler as 0.
  FieldKeyPress(this, key, Kind, Min, true);
  TEdit::KeyPress(key);
}

void XEdit::KeyUp(std::uint16_t& key, TShiftState shift) {
  // Enter commits the text and selects it for the next entry.
  if (key == vk::Return) {
    key = 0;
    DoExit();
    SelectAll();
  }
  TEdit::KeyUp(key, shift);
}

void XEdit::Paint() { TEdit::Paint(); }

void FilterEditText(TEdit* edit, const std::function<bool(char32_t)>& allowed) {
  // Filtering works on code points, so a multi-byte character is kept or dropped whole; the text
  // is rewritten only when something was dropped.
  const std::u32string text = Utf8Decode(edit->Text());
  std::u32string kept;
  for (char32_t c : text)
    if (allowed(c)) kept += c;
  if (kept.size() != text.size()) edit->SetText(Utf8Encode(kept));
}

XRandomEdit::XRandomEdit(TComponent* owner) : TEdit(owner) { SetupEdit(this); }

XRandomEdit* XRandomEdit::CreateEdit(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* e = new XRandomEdit(owner);
  e->SetParent(parent);
  e->SetBounds(left, top, e->Width(), e->Height());
  return e;
}

float XRandomEdit::GetValue(bool noMinMax) { return ParseFieldText(Text(), Kind, Min, Max, noMinMax); }

void XRandomEdit::ClampToExtRange() {
  double v = 0;
  if (!grumlet::rtl::TryParseFloat(grumlet::rtl::Trim(Text()), v)) return;
  // The extended ends may come in either order; text that is not a plain float is left as it is.
  const double lo = std::min(ExtMin, ExtMax), hi = std::max(ExtMin, ExtMax);
  if (v < lo)
    SetText(grumlet::rtl::FormatFixed(lo, 7));
  else if (v > hi)
    SetText(grumlet::rtl::FormatFixed(hi, 7));
}

void XRandomEdit::DoExit() {
  try {
    // The parse only checks the text: a valid bound is not rewritten, only brought inside the
    // extended range.
    GetValue(false);
  } catch (const std::invalid_argument&) {
    SetText("");
    throw;
  }
  ClampToExtRange();
}

void XRandomEdit::OpenCalculator() {
  if (OnCalculator) {
    OnCalculator(this);
    return;
  }
  // The bound is checked and rewritten by the field's own rules (rounded, clamped).
  OpenFieldCalculator(this, [this](float) { SetText(GeneralText(GetValue(false), 7)); });
}

void XRandomEdit::DblClick() { OpenCalculator(); }

void XRandomEdit::KeyDown(std::uint16_t& key, TShiftState shift) {
  // Ctrl+Tab or Ctrl+Enter writes Max into the high field, Min into the low one, with 15
  // significant digits, before DoExit checks it.
  if ((shift & ssCtrl) && (key == vk::Tab || key == vk::Return)) {
    // Ctrl+Tab or Ctrl+Enter: the parameter's own bound, then on to the next field.
    key = 0;
    SetText(GeneralText(High ? Max : Min, 15));
    DoExit();
    SelectAll();
    // The ParentForm field, when set, takes precedence over the edit's own form.
    if (TForm* f = ParentForm ? ParentForm : TEdit::ParentForm()) f->SelectNext(this, true, true);
  }
  TEdit::KeyDown(key, shift);
}

void XRandomEdit::PasteFromClipboard() {
  TEdit::PasteFromClipboard();
  FilterPastedText(this, Kind, Min);
}

void XRandomEdit::KeyPress(char32_t& key) {
  if (key == 3) {
    key = 0;
    OpenCalculator();
    return;
  }
  FieldKeyPress(this, key, Kind, Min, false);
  TEdit::KeyPress(key);
}

void XRandomEdit::KeyUp(std::uint16_t& key, TShiftState shift) {
  if (key == vk::Return) {
    key = 0;
    DoExit();
    SelectAll();
  }
  TEdit::KeyUp(key, shift);
}

void XRandomEdit::Paint() { TEdit::Paint(); }

// ---- XScrollBox ---------------------------------------------------------------------------------

XScrollBox::XScrollBox(TComponent* owner) : TScrollBox(owner) { SetParentColor(true); }

void XScrollBox::Click() {
  // Only a page that can take the focus, with Shortcuts on, takes the keyboard.
  if (SettingsOf(this).Shortcuts && CanFocus()) {
    SetFocus();
    // The page holds the focus inside the form; the form takes the keyboard from the host.
    if (TForm* f = ParentForm()) f->SetFocus();
  }
  TScrollBox::Click();
}

// ---- XSlider ------------------------------------------------------------------------------------

XSlider::XSlider(TComponent* owner) : TControl(owner) {
  SetBounds(0, 0, ControlWidth, 16);
  FlatSlider = SettingsOf(this).FlatSliders;
  SetParentColor(true);
}

XSlider* XSlider::CreateSlider(TComponent* owner, TWinControl* parent, int left, int top) {
  auto* s = new XSlider(owner);
  s->SetParent(parent);
  s->SetBounds(left, top, s->Width(), s->Height());
  return s;
}

int XSlider::ThumbLeft() const {
  // The thumb centre is (Value - Min) × Width / (Max - Min), truncated: Width 151, range 0..1,
  // Value 0.5 gives 75, left edge 72. Equal ends give 0.
  int pos = 0;
  if (Min != Max)
    pos = grumlet::rtl::TruncToInt32((static_cast<double>(Value) - Min) * Width() / (Max - Min));
  int left = std::max(pos - 3, 0);
  // The thumb (7 pixels raised, 5 flat) is kept inside the slider: Value at Max gives 148, moved
  // to 144.
  if (!FlatSlider && left + 7 >= Width()) left = Width() - 7;
  if (FlatSlider && left + 5 >= Width()) left = Width() - 5;
  return left;
}

void XSlider::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  FocusInterfaceForm(Parent(), Owner());
  if (button == TMouseButton::mbLeft) {
    Down = true;
    Horizontal = false;
    Vertical = false;
    auto* owner = dynamic_cast<XParamSlider*>(Owner());
    if (owner) {
      // OldValue is the undo base EndDrag compares with; from here host writes wait until the
      // release.
      owner->OldValue = owner->Value;
      owner->BeginDragOwnership();
    }
    // A fine drag starts from the pointer and the value shown, without a jump.
    if (shift & ssCtrl) {
      LastX = x;
      LastValue = Value;
    }
    // A plain press moves the value to the pointer at once.
    MouseMove(shift, x, y);
  } else if (OnMouseDown) {
    OnMouseDown(this, button, shift, x, y);
  }
}

void XSlider::MouseMove(TShiftState shift, int x, int y) {
  if (!Down) return;
  const ToolkitSettings look = SettingsOf(this);
  const bool alt = shift & ssAlt, ctrl = shift & ssCtrl;
  // Alt drags over the extended range.
  const float lo = static_cast<float>(alt ? ExtMin : Min), hi = static_cast<float>(alt ? ExtMax : Max);
  const double span = static_cast<double>(hi) - lo;
  // 1e9f marks no fine-drag base yet; the shown value becomes it.
  if (LastValue == 1e9f) LastValue = Value;
  double v;
  if (lo == hi) {
    v = lo;
  } else {
    const int screenH = Screen::Height(this);
    TPoint p = ClientToScreen({x, y});
    // Once per drag, a pointer more than one height above or two below the slider switches to
    // vertical dragging. Outside fine and touch-screen modes the pointer is moved to the screen
    // row of the current value, so the value does not jump: a screen 1080 high and a value at a
    // quarter of the span give row 809.
    if ((y < -Height() || y >= 2 * Height()) && !Horizontal && !Vertical) {
      Vertical = true;
      if (!ctrl && !look.TouchScreen) {
        const int row =
            grumlet::rtl::TruncToInt32((screenH - 1) * (1 - (static_cast<double>(Value) - lo) / span));
        if (Screen::WarpPointer(this, {p.X, row})) p.Y = row;
      }
    }
    if (ctrl) {
      // A fine drag moves Microscope spans per full screen height or slider width: Microscope 0.1,
      // width 151, span 1 and 15 pixels add about 0.0099.
      const double micro = look.Microscope;
      if (Vertical)
        v = LastValue + static_cast<double>(LastPoint.Y - p.Y) * micro / (screenH - 1) * span;
      else
        v = LastValue + static_cast<double>(x - LastX) * micro / Width() * span;
    } else {
      // Vertical coarse drags map the screen's top row to hi and its bottom row to lo.
      if (Vertical)
        v = lo + (1 - static_cast<double>(p.Y) / (screenH - 1)) * span;
      else
        v = lo + static_cast<double>(x) / Width() * span;
    }
    // The point and x are kept for the next fine step.
    LastPoint = p;
    LastX = x;
  }
  float f = static_cast<float>(v);
  if (f < lo)
    f = lo;
  else if (f > hi)
    f = hi;
  Value = f;
  // LastValue keeps the unrounded value, so fine steps smaller than a Roundec step still add up.
  LastValue = Value;
  if (Roundec != 0) {
    // Roundec sets steps of 1/Roundec: with 10, 0.25 becomes 2.5 × 0.1, rounded half to even to
    // 0.2.
    f = static_cast<float>(grumlet::rtl::RoundHalfEven(static_cast<double>(Value) * Roundec) / Roundec);
    if (f < lo)
      f = lo;
    else if (f > hi)
      f = hi;
    Value = f;
  }
  if (auto* owner = dynamic_cast<XParamSlider*>(Owner()))
    owner->UpdateValue(owner->SliderToValue(alt, Value));
  Repaint();
}

void XSlider::MouseUp(TMouseButton button, TShiftState, int, int) {
  if (button != TMouseButton::mbLeft) return;
  EndDrag();
}

// A lost capture ends the drag as a release does, so the drag ownership ends too.
void XSlider::MouseCaptureLost() {
  if (Down) EndDrag();
}

void XSlider::EndDrag() {
  Down = false;
  auto* owner = dynamic_cast<XParamSlider*>(Owner());
  if (!owner) return;
  if (owner->Value != owner->OldValue) {
    uint32_t bits;
    // The undo list holds the float's raw bits; an entry is pushed only when the drag changed the
    // value.
    std::memcpy(&bits, &owner->OldValue, 4);
    owner->UndoList.push_back(bits);
  }
  // A host write during the drag wins now: stored, then shown.
  const bool host = owner->EndDragOwnership();
  // A host value sent during the drag, or a re-read that was put off during it, is read once the
  // ownership has ended.
  if (host || m_rereadAfterDrag) {
    m_rereadAfterDrag = false;
    Reread();
    Repaint();
  }
}

void XSlider::Paint() {
  const ToolkitSettings look = SettingsOf(this);
  Canvas.Brush.Color = External ? look.KnobColor : look.FrameColor;
  Canvas.FrameRect(ClientRect());
  const bool over =
      ((Overflow & OverflowLow) && Value < Min - 1e-7) || ((Overflow & OverflowHigh) && Value > Max + 1e-7);
  Canvas.Brush.Color = over ? look.OverflowColor : look.SliderColor;
  Canvas.Pen = TPen{};
  const int left = ThumbLeft();
  if (!FlatSlider) {
    Canvas.RoundRect(left, 0, left + 7, Height(), 7, Height() - 1);
  } else if (left > 0) {
    // A flat slider draws a bar from the left edge to the thumb; at the far left nothing is drawn.
    Canvas.RoundRect(1, 1, left + 4, Height() - 2, 4, Height() - 2);
  }
}

bool XSlider::Reread() {
  if (Down) {
    // The re-read waits for the release, so the patch cannot move the thumb under the pointer.
    m_rereadAfterDrag = true;  // the drag owns the slider until its release
    return true;
  }
  if (auto* p = dynamic_cast<XParamSlider*>(Owner())) {
    // A value the host set keeps the value field's text unless EditAutomation is on, and becomes
    // the base of the next fine drag.
    if (p->RereadPatch()) LastValue = Value;
  }
  return true;
}

}  // namespace grumlet::toolkit
