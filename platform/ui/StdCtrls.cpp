// StdCtrls: drawing and behaviour of the standard widgets.
#include "platform/ui/StdCtrls.h"

#include <algorithm>

#include "platform/ui/Display.h"

namespace ui {

// ---------------------------------------------------------------- UTF-8

std::u32string Utf8Decode(const std::string& s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 for 110xxxxx,
    // 2 for 1110xxxx and 3 for 11110xxx. It is -1 for a stray continuation byte or any other lead.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The whole sequence must lie inside the string; a lead byte cut off at the end counts as
    // broken.
    bool ok = n >= 0 && i + n < s.size();
    // 0x3F >> n keeps the payload bits of the lead byte: 5 bits for n = 1, 4 for n = 2 and 3 for n
    // = 3. For C3 A9 this gives 3, then (3 << 6) | 0x29 = U+00E9.
    char32_t cp = ok ? (n == 0 ? c : c & (0x3F >> n)) : 0;
    for (int k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);  // a broken sequence reads as the replacement character
      // Only one byte is skipped, so the bytes after a bad lead are tried again as leads of their
      // own.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n + 1;
  }
  return out;
}

std::string Utf8Encode(char32_t c) {
  std::string o;
  // The branch follows the code point's size; values of 0x110000 and above give an empty string.
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    o += static_cast<char>(0xF0 | (c >> 18));
    o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

std::string Utf8Encode(const std::u32string& s) {
  std::string o;
  for (char32_t c : s) o += Utf8Encode(c);
  return o;
}

namespace {

// Draws a one-pixel edge inside r, top and left in topLeft, bottom and right in bottomRight. That
// pair goes last, so the top-right and bottom-left corner pixels take bottomRight. White over grey
// reads as raised, grey over white as sunken.
void Bevel(TCanvas& c, const TRect& r, TColor topLeft, TColor bottomRight) {
  c.Brush.Color = topLeft;
  c.FillRect({r.Left, r.Top, r.Right, r.Top + 1});
  c.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom});
  c.Brush.Color = bottomRight;
  c.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom});
  c.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom});
}

}  // namespace

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

void TPanel::Paint() {
  TWinControl::Paint();
  // bvRaised lights the top-left edges; bvLowered swaps the two colours.
  if (BevelOuter == TBevelCut::bvRaised) Bevel(Canvas, ClientRect(), clWhite, clGray);
  if (BevelOuter == TBevelCut::bvLowered) Bevel(Canvas, ClientRect(), clGray, clWhite);
  if (!Caption().empty()) {
    int tw = Canvas.TextWidth(Caption()), th = Canvas.TextHeight(Caption());
    // The caption is centred, kept 2 pixels from the right edge, or placed 2 pixels from the left.
    // Width 185 and text 45 wide centre it at x = 70.
    int x = Alignment == TAlignment::taCenter         ? (Width() - tw) / 2
            : Alignment == TAlignment::taRightJustify ? Width() - tw - 2
                                                      : 2;
    // A clear brush keeps TextOut from painting the text cell over the bevel; the brush is set
    // back to solid for later drawing.
    Canvas.Brush.Style = TBrushStyle::Clear;
    Canvas.TextOut(x, (Height() - th) / 2, Caption());
    Canvas.Brush.Style = TBrushStyle::Solid;
  }
}

// ---------------------------------------------------------------- TScrollBox

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

void TScrollBox::Paint() {
  TWinControl::Paint();
  if (Border) {
    // FrameRect draws in the brush colour, so the border colour goes into the brush.
    Canvas.Brush.Color = clBtnShadow;
    Canvas.FrameRect(ClientRect());
  }
}

// ---------------------------------------------------------------- TPaintBox

TPaintBox::TPaintBox(TComponent* owner) : TControl(owner) {
  SetBounds(0, 0, 105, 105);
  SetParentColor(true);
}

void TPaintBox::Paint() {
  // Everything a paint box shows comes from OnPaint.
  if (OnPaint) OnPaint(this);
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* owner) : TControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
  // Fitting right away lets an auto-sized label start at its text's extent rather than the default
  // 65 x 17.
  AdjustBounds();
}

// Each change that affects the text's extent refits the label through AdjustBounds, as SetCaption
// and SetFont do too.
void TLabel::SetAutoSize(bool v) {
  m_autoSize = v;
  AdjustBounds();
}

void TLabel::SetCaption(const std::string& c) {
  TControl::SetCaption(c);
  AdjustBounds();
}

void TLabel::SetFont(const TFont& f) {
  TControl::SetFont(f);
  AdjustBounds();
}

std::vector<std::string> TLabel::Lines() const {
  std::vector<std::string> out;
  const std::string& s = Caption();
  std::string cur;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // CR, LF and CRLF each end a line, with CRLF read as one break, so "a\r\nb\n" gives "a", "b"
    // and an empty last line.
    if (s[i] == '\r' || s[i] == '\n') {
      out.push_back(cur);
      cur.clear();
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      cur += s[i];
    }
  }
  // The text after the last break is always added, so an empty caption still yields one empty
  // line.
  out.push_back(cur);
  return out;
}

TPoint TLabel::TextExtent() const {
  auto lines = Lines();
  int w = 0;
  for (auto& l : lines) w = std::max(w, TextWidthOf(Font(), l));
  // Width is the widest line's; height is the number of lines times the font's cell height.
  return {w, static_cast<int>(lines.size()) * FontMetrics(Font()).Height()};
}

void TLabel::AdjustBounds() {
  if (!m_autoSize) return;
  TPoint e = TextExtent();
  int x = Left();
  // A right-justified label keeps its right edge: Left 10, Width 65 and text 40 wide move it to x
  // = 35, still ending at 75.
  if (Alignment == TAlignment::taRightJustify) x += Width() - e.X;
  // An aligned label keeps the size its alignment gives it on that axis.
  int w = (Align() == TAlign::alTop || Align() == TAlign::alBottom || Align() == TAlign::alClient) ? Width()
                                                                                                   : e.X;
  int h = (Align() == TAlign::alLeft || Align() == TAlign::alRight || Align() == TAlign::alClient) ? Height()
                                                                                                   : e.Y;
  SetBounds(x, Top(), w, h);
}

void TLabel::Paint() {
  // A transparent label leaves its background unpainted; otherwise the client area is filled in
  // the brush colour first.
  if (!Transparent) Canvas.FillRect(ClientRect());
  auto lines = Lines();
  // The empty string's height serves as every line's height, so all lines are spaced alike.
  int th = Canvas.TextHeight("");
  int total = th * static_cast<int>(lines.size());
  // The block of lines is placed as a whole. With height 40 and one line of 13, tlCenter starts it
  // at 13 and tlBottom at 27.
  int y = Layout == TTextLayout::tlTop      ? 0
          : Layout == TTextLayout::tlCenter ? (Height() - total) / 2
                                            : Height() - total;
  Canvas.Brush.Style = TBrushStyle::Clear;
  for (auto& l : lines) {
    int tw = Canvas.TextWidth(l);
    int x = Alignment == TAlignment::taLeftJustify    ? 0
            : Alignment == TAlignment::taRightJustify ? Width() - tw
                                                      : (Width() - tw) / 2;
    Canvas.TextOut(x, y, l);
    y += th;
  }
  Canvas.Brush.Style = TBrushStyle::Solid;
}

// ---------------------------------------------------------------- TBitBtn

TBitBtn::TBitBtn(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  TabStop = true;
}

void TBitBtn::SetKind(TBitBtnKind k) {
  // Kinds not listed keep their caption, modal result and Default/Cancel flags; only m_kind
  // changes.
  m_kind = k;
  switch (k) {
    case TBitBtnKind::bkOK:
      SetCaption("OK");
      ModalResult = mrOk;
      Default = true;
      break;
    case TBitBtnKind::bkCancel:
      SetCaption("Cancel");
      ModalResult = mrCancel;
      Cancel = true;
      break;
    case TBitBtnKind::bkYes:
      SetCaption("&Yes");
      ModalResult = mrYes;
      Default = true;
      break;
    case TBitBtnKind::bkNo:
      SetCaption("&No");
      ModalResult = mrNo;
      Cancel = true;
      break;
    default:
      break;
  }
}

void TBitBtn::Click() {
  // The click handling runs first; then a button with a modal result hands it to its form, e.g. an
  // OK button sets mrOk.
  TControl::Click();
  if (ModalResult != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(ModalResult);
}

void TBitBtn::Paint() {
  TRect r = ClientRect();
  Canvas.Brush.Color = Color();
  Canvas.FillRect(r);
  // The black frame marks the button Enter would press: the focused one, or the default button
  // while the form's active control is not a button.
  bool strong = Focused() ||
                (Default && !dynamic_cast<TBitBtn*>(ParentForm() ? ParentForm()->ActiveControl() : nullptr));
  if (strong) {
    Canvas.Brush.Color = clBlack;
    Canvas.FrameRect(r);
    // The bevel then goes one pixel further in, inside the frame.
    r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  }
  if (m_pressed)
    Bevel(Canvas, r, clGray, clWhite);
  else
    Bevel(Canvas, r, clWhite, clGray);
  // "&" marks the accelerator in captions; we show no underline and drop the mark.
  std::string cap;
  for (std::size_t i = 0; i < Caption().size(); ++i) {
    // A '&' followed by another character is dropped, so "&Yes" shows as "Yes"; a trailing '&'
    // stays.
    if (Caption()[i] == '&' && i + 1 < Caption().size() && Caption()[i + 1] != '&') continue;
    cap += Caption()[i];
  }
  int tw = Canvas.TextWidth(cap), th = Canvas.TextHeight(cap);
  // A pressed button shifts its caption one pixel right and down.
  int d = m_pressed ? 1 : 0;
  Canvas.Brush.Style = TBrushStyle::Clear;
  Canvas.TextOut((Width() - tw) / 2 + d, (Height() - th) / 2 + d, cap);
  Canvas.Brush.Style = TBrushStyle::Solid;
  if (Focused()) {
    Canvas.Brush.Color = clGray;
    // The focus rectangle lies 4 pixels inside the edges.
    Canvas.FrameRect({4, 4, Width() - 4, Height() - 4});
  }
}

void TBitBtn::KeyDown(std::uint16_t& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  // Enter clicks at once and is consumed; Space only presses the button, and the click waits for
  // the key up.
  if (key == vk::Return) {
    key = 0;
    Click();
  } else if (key == vk::Space) {
    m_spaceDown = true;
    m_pressed = true;
    Invalidate();
  }
}

void TBitBtn::KeyUp(std::uint16_t& key, TShiftState shift) {
  TWinControl::KeyUp(key, shift);
  // m_spaceDown makes a Space released here click only if it was also pressed on this button.
  if (key == vk::Space && m_spaceDown) {
    m_spaceDown = false;
    m_pressed = false;
    Invalidate();
    Click();
  }
}

void TBitBtn::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Only the left button presses it; the pressed look then follows the pointer in MouseMove.
  if (button == TMouseButton::mbLeft) {
    m_tracking = true;
    m_pressed = true;
    Invalidate();
  }
  TWinControl::MouseDown(button, shift, x, y);
}

void TBitBtn::MouseMove(TShiftState shift, int x, int y) {
  if (m_tracking) {
    bool in = ClientRect().Contains(x, y);
    // Leaving the button while held draws it raised, and coming back draws it pressed; it repaints
    // only when that changes.
    if (in != m_pressed) {
      m_pressed = in;
      Invalidate();
    }
  }
  TWinControl::MouseMove(shift, x, y);
}

void TBitBtn::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) {
    m_tracking = false;
    m_pressed = false;
    Invalidate();
  }
  TWinControl::MouseUp(button, shift, x, y);
}

void TBitBtn::DoExit() {
  // Losing focus ends any press in progress, so a later Space release does not click it and it is
  // not left drawn pressed.
  m_pressed = m_tracking = m_spaceDown = false;
  TWinControl::DoExit();
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  TabStop = true;
}

// The text is held as UTF-32, so caret, anchor, MaxLength and the selection count characters, not
// bytes.
std::string TEdit::Text() const { return Utf8Encode(m_text); }

void TEdit::SetText(const std::string& s) {
  std::u32string t = Utf8Decode(s);
  // MaxLength 0 or less means no limit.
  if (MaxLength > 0 && static_cast<int>(t.size()) > MaxLength) t.resize(MaxLength);
  bool changed = t != m_text;
  m_text = std::move(t);
  // Any SetText puts the caret at the start and drops the selection; OnChange fires only when the
  // characters differ.
  m_caret = m_anchor = 0;
  m_scroll = 0;
  Invalidate();
  if (changed) Changed();
}

void TEdit::Changed() {
  if (OnChange) OnChange(this);
}

// The selection lies between caret and anchor in either order: caret 2 and anchor 5 give start 2
// and length 3.
int TEdit::SelStart() const { return std::min(m_caret, m_anchor); }
int TEdit::SelLength() const { return std::abs(m_caret - m_anchor); }

void TEdit::SetSelStart(int pos) {
  // The position is clamped to 0..TextLength, and the selection collapses there.
  m_caret = m_anchor = std::clamp(pos, 0, TextLength());
  Invalidate();
}

void TEdit::SetSelLength(int len) {
  int s = SelStart();
  // The selection start becomes the anchor, and the caret goes len characters further, clamped to
  // the text end; a negative length selects nothing.
  m_anchor = s;
  m_caret = std::clamp(s + std::max(len, 0), 0, TextLength());
  Invalidate();
}

std::string TEdit::SelText() const { return Utf8Encode(m_text.substr(SelStart(), SelLength())); }

void TEdit::Replace(int from, int to, const std::u32string& with) {
  std::u32string w = with;
  if (MaxLength > 0) {
    // room is what MaxLength leaves once the replaced range is taken out. MaxLength 10, length 8
    // and two characters replaced give 10 - 6 = 4, so a five-character insert keeps its first 4.
    int room = MaxLength - (TextLength() - (to - from));
    if (room < 0) room = 0;
    if (static_cast<int>(w.size()) > room) w.resize(room);
  }
  m_text.replace(from, to - from, w);
  // The caret lands after the inserted text with nothing selected, and Changed fires every time.
  m_caret = m_anchor = from + static_cast<int>(w.size());
  Invalidate();
  Changed();
}

void TEdit::SetSelText(const std::string& s) { Replace(SelStart(), SelStart() + SelLength(), Utf8Decode(s)); }

void TEdit::SelectAll() {
  m_anchor = 0;
  m_caret = TextLength();
  Invalidate();
}

void TEdit::CopyToClipboard() {
  // Copying works in a read-only edit too; an empty selection leaves the clipboard untouched.
  if (SelLength() > 0) Clipboard::SetText(SelText());
}

void TEdit::CutToClipboard() {
  if (ReadOnly || SelLength() == 0) return;
  CopyToClipboard();
  ClearSelection();
}

void TEdit::PasteFromClipboard() {
  if (ReadOnly) return;
  std::string t = Clipboard::GetText();
  // A single-line edit takes only the clipboard text before its first line break.
  auto cut = t.find_first_of("\r\n");
  if (cut != std::string::npos) t.resize(cut);
  SetSelText(t);
}

void TEdit::MoveCaret(int pos, bool extend) {
  m_caret = std::clamp(pos, 0, TextLength());
  // With extend the anchor stays, so the selection grows or shrinks from it.
  if (!extend) m_anchor = m_caret;
  Invalidate();
}

int TEdit::XOf(int pos) const {
  // Gives the x of the gap before character pos, in client coordinates. It is the text margin,
  // less the scroll, plus the width of the text before the gap.
  return TextLeft() - m_scroll + TextWidthOf(Font(), Utf8Encode(m_text.substr(0, pos)));
}

int TEdit::PosAt(int x) const {
  int best = 0, bestD = 1 << 30;
  // Every gap from 0 to TextLength is measured and the nearest to x wins; on a tie the earlier gap
  // stays, since only a strictly smaller distance replaces it.
  for (int i = 0; i <= TextLength(); ++i) {
    int d = std::abs(XOf(i) - x);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

void TEdit::Paint() {
  TRect r = ClientRect();
  Canvas.Brush.Color = Color();
  Canvas.FillRect(r);
  if (Border) {
    Canvas.Brush.Color = clBtnShadow;
    Canvas.FrameRect(r);
  }
  // Keep the caret inside the visible part.
  int inner = Width() - 2 * TextLeft();
  int cx = TextWidthOf(Font(), Utf8Encode(m_text.substr(0, m_caret)));
  // With inner 100, a caret 130 pixels into the text scrolls by 30; a caret left of the view
  // scrolls back to the caret.
  if (cx - m_scroll > inner) m_scroll = cx - inner;
  if (cx - m_scroll < 0) m_scroll = cx;
  if (m_scroll < 0) m_scroll = 0;
  int th = Canvas.TextHeight("");
  int y = (Height() - th) / 2;
  // With a border, text stays inside the one-pixel frame.
  TRect clip = Border ? TRect{1, 1, Width() - 1, Height() - 1} : r;
  bool focused = Focused();
  int s = SelStart(), e = SelStart() + SelLength();
  std::string before = Utf8Encode(m_text.substr(0, s)), sel = Utf8Encode(m_text.substr(s, e - s)),
              after = Utf8Encode(m_text.substr(e));
  Canvas.Brush.Style = TBrushStyle::Clear;
  // The text before and after the selection is drawn without a background; the selection is drawn
  // separately so it can get the highlight.
  Canvas.TextRect(clip, XOf(0), y, before);
  Canvas.TextRect(clip, XOf(e), y, after);
  Canvas.Brush.Style = TBrushStyle::Solid;
  if (!sel.empty()) {
    if (focused) {
      Canvas.Brush.Color = clHighlight;
      TFont f = Canvas.Font;
      Canvas.Font.Color = clHighlightText;
      // The highlight covers exactly the selected characters, clipped to the edit. The font is
      // restored afterwards so the highlight text colour does not carry into later drawing.
      Canvas.TextRect(TRect{XOf(s), y, XOf(e), y + th}.Intersect(clip), XOf(s), y, sel);
      Canvas.Font = f;
    } else {
      // Without focus the selection is drawn as ordinary text.
      Canvas.Brush.Style = TBrushStyle::Clear;
      Canvas.TextRect(clip, XOf(s), y, sel);
      Canvas.Brush.Style = TBrushStyle::Solid;
    }
  }
  if (focused) {
    // The caret is a one-pixel bar in the font colour, drawn only when it falls inside the clip.
    int x = XOf(m_caret);
    if (x >= clip.Left && x < clip.Right) {
      Canvas.Brush.Color = Font().Color;
      Canvas.FillRect(TRect{x, y, x + 1, y + th}.Intersect(clip));
    }
  }
}

void TEdit::KeyDown(std::uint16_t& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  // Shift with any caret key extends the selection from the anchor; setting key to 0 marks a key
  // handled.
  bool ext = shift & ssShift;
  switch (key) {
    case vk::Left:
      MoveCaret(m_caret - 1, ext);
      key = 0;
      break;
    case vk::Right:
      MoveCaret(m_caret + 1, ext);
      key = 0;
      break;
    case vk::Home:
      MoveCaret(0, ext);
      key = 0;
      break;
    case vk::End:
      MoveCaret(TextLength(), ext);
      key = 0;
      break;
    case vk::Delete:
      // A read-only edit ignores Delete and leaves the key unconsumed.
      if (ReadOnly) break;
      // Shift+Delete cuts; Delete removes the selection, or else the character after the caret.
      if (shift & ssShift) {
        CutToClipboard();
      } else if (SelLength() > 0) {
        ClearSelection();
      } else if (m_caret < TextLength()) {
        Replace(m_caret, m_caret + 1, U"");
      }
      key = 0;
      break;
    case vk::Insert:
      // Shift+Insert pastes and Ctrl+Insert copies; Insert alone stays unconsumed.
      if (shift & ssShift) {
        PasteFromClipboard();
        key = 0;
      } else if (shift & ssCtrl) {
        CopyToClipboard();
        key = 0;
      }
      break;
    default:
      break;
  }
}

void TEdit::KeyPress(char32_t& key) {
  TWinControl::KeyPress(key);
  // The control characters come from KeyCharacter, Ctrl+letter giving the letter's position; a key
  // the base handler set to 0 is ignored.
  switch (key) {
    case 0:
      return;
    case 1:
      SelectAll();
      key = 0;
      return;  // Ctrl+A
    case 3:
      CopyToClipboard();
      key = 0;
      return;  // Ctrl+C
    case 22:
      PasteFromClipboard();
      key = 0;
      return;  // Ctrl+V
    case 24:
      CutToClipboard();
      key = 0;
      return;  // Ctrl+X
    case 8:    // Backspace
      if (!ReadOnly) {
        if (SelLength() > 0)
          ClearSelection();
        else if (m_caret > 0)
          Replace(m_caret - 1, m_caret, U"");
      }
      key = 0;
      return;
    default:
      break;
  }
  // Other control characters and DEL are left unconsumed.
  if (key < 32 || key == 127) return;
  // A printable character replaces the selection; a read-only edit still consumes it without
  // changing.
  if (!ReadOnly) Replace(SelStart(), SelStart() + SelLength(), std::u32string(1, key));
  key = 0;
}

void TEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A press carrying ssDouble leaves caret and selection as they are; Shift+click extends the
  // selection from the anchor.
  if (button == TMouseButton::mbLeft && !(shift & ssDouble)) {
    MoveCaret(PosAt(x), shift & ssShift);
    m_selecting = true;
  }
  TWinControl::MouseDown(button, shift, x, y);
}

void TEdit::MouseMove(TShiftState shift, int x, int y) {
  // While a left press that began in the edit is held, the caret follows the pointer and the
  // selection grows from the anchor.
  if (m_selecting) MoveCaret(PosAt(x), true);
  TWinControl::MouseMove(shift, x, y);
}

void TEdit::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) m_selecting = false;
  TWinControl::MouseUp(button, shift, x, y);
}

void TEdit::DblClick() {
  SelectAll();
  TWinControl::DblClick();
}

void TEdit::DoEnter() {
  TForm* f = ParentForm();
  // AutoSelect selects everything only when focus does not come from a mouse press, so a click can
  // place the caret.
  if (AutoSelect && !(f && f->FocusingByMouse())) SelectAll();
  TWinControl::DoEnter();
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  TabStop = true;
}

// ItemHeight 0 or less means the font's cell height.
int TListBox::RowHeight() const { return ItemHeight > 0 ? ItemHeight : FontMetrics(Font()).Height(); }

TRect TListBox::Inner() const {
  // A border takes 2 pixels on each side; the scroll bar strip comes off the right when it is
  // shown.
  int b = Border ? 2 : 0;
  TRect r{b, b, Width() - b, Height() - b};
  if (ScrollBarShown()) r.Right -= kScrollBarWidth;
  return r;
}

int TListBox::VisibleRows() const {
  int b = Border ? 2 : 0;
  // At least one row counts, even in a box too short for it. Height 97 with a border and rows of
  // 13 gives 93 / 13 = 7.
  return std::max(1, (Height() - 2 * b) / std::max(1, RowHeight()));
}

bool TListBox::ScrollBarShown() const { return static_cast<int>(Items.size()) > VisibleRows(); }

// With 10 items and 7 visible rows the top index runs 0..3.
int TListBox::MaxTop() const { return std::max(0, static_cast<int>(Items.size()) - VisibleRows()); }

void TListBox::ItemsChanged() {
  // Brings the state in line with Items: a selection past the end is dropped and the top index is
  // clamped to the new item count.
  if (m_itemIndex >= static_cast<int>(Items.size())) m_itemIndex = -1;
  m_topIndex = std::clamp(m_topIndex, 0, MaxTop());
  Invalidate();
}

void TListBox::SetTopIndex(int i) {
  i = std::clamp(i, 0, MaxTop());
  if (i == m_topIndex) return;
  m_topIndex = i;
  Invalidate();
}

void TListBox::SetItemIndex(int i) {
  // Any out-of-range index, like -1 itself, clears the selection.
  if (i < -1 || i >= static_cast<int>(Items.size())) i = -1;
  m_itemIndex = i;
  if (i >= 0) {
    // The list scrolls just enough to show the selection: top 0, 7 visible rows and index 9 give
    // top 3.
    if (i < m_topIndex)
      SetTopIndex(i);
    else if (i >= m_topIndex + VisibleRows())
      SetTopIndex(i - VisibleRows() + 1);
  }
  Invalidate();
}

void TListBox::UserSelect(int i) {
  // Only user-driven changes go through here. The index is clamped into the list, and Click fires
  // only when the selection really changes, whereas SetItemIndex fires nothing.
  if (Items.empty()) return;
  i = std::clamp(i, 0, static_cast<int>(Items.size()) - 1);
  if (i == m_itemIndex) return;
  SetItemIndex(i);
  Click();
}

int TListBox::ItemAt(int x, int y) const {
  TRect in = Inner();
  if (!in.Contains(x, y)) return -1;
  // Rows below the last item answer -1.
  int i = m_topIndex + (y - in.Top) / RowHeight();
  return i < static_cast<int>(Items.size()) ? i : -1;
}

TRect TListBox::TrackRect() const {
  TRect in = Inner();
  // The track lies between the two arrow buttons of the scroll bar strip.
  return {in.Right, in.Top + kScrollBarWidth, in.Right + kScrollBarWidth, in.Bottom - kScrollBarWidth};
}

TRect TListBox::ThumbRect() const {
  TRect t = TrackRect();
  int n = static_cast<int>(Items.size()), v = VisibleRows();
  if (n <= v || t.Height() <= 0) return {};
  // The thumb's share of the track matches the visible share of items, at least 8 pixels: track
  // 65, 10 items and 7 visible give 45. The top index moves it over the remaining 20, so top 3 of
  // MaxTop 3 puts it at the track's bottom.
  int h = std::max(8, t.Height() * v / n);
  h = std::min(h, t.Height());
  int y = t.Top + (t.Height() - h) * m_topIndex / std::max(1, MaxTop());
  return {t.Left, y, t.Right, y + h};
}

void TListBox::Paint() {
  TRect r = ClientRect();
  Canvas.Brush.Color = Color();
  Canvas.FillRect(r);
  if (Border) {
    // Two bevels give a sunken two-pixel border: grey and white outside, black and silver inside.
    Bevel(Canvas, r, clGray, clWhite);
    Bevel(Canvas, {1, 1, Width() - 1, Height() - 1}, clBlack, clSilver);
  }
  TRect in = Inner();
  int rh = RowHeight();
  for (int i = m_topIndex, y = in.Top; i < static_cast<int>(Items.size()) && y < in.Bottom; ++i, y += rh) {
    // The last row is cut at the inner bottom so it never draws over the border.
    TRect row{in.Left, y, in.Right, std::min(y + rh, in.Bottom)};
    // The font is saved so the highlight text colour is set back after each row.
    TFont f = Canvas.Font;
    if (i == m_itemIndex) {
      Canvas.Brush.Color = clHighlight;
      Canvas.Font.Color = clHighlightText;
    } else {
      Canvas.Brush.Color = Color();
    }
    Canvas.TextRect(row, row.Left + 2, y, Items[i]);
    Canvas.Font = f;
    // Only a focused box frames its selected row.
    if (i == m_itemIndex && Focused()) {
      Canvas.Brush.Color = clGray;
      Canvas.FrameRect(row);
    }
  }
  if (ScrollBarShown()) {
    TRect up{in.Right, in.Top, in.Right + kScrollBarWidth, in.Top + kScrollBarWidth};
    TRect down{in.Right, in.Bottom - kScrollBarWidth, in.Right + kScrollBarWidth, in.Bottom};
    // The whole strip is filled as the track first; arrow buttons and thumb are drawn over it.
    Canvas.Brush.Color = RGB(232, 232, 232);
    Canvas.FillRect({in.Right, in.Top, in.Right + kScrollBarWidth, in.Bottom});
    for (const TRect& b : {up, down}) {
      Canvas.Brush.Color = clBtnFace;
      Canvas.FillRect(b);
      Bevel(Canvas, b, clWhite, clGray);
    }
    // Arrow marks: small triangles of rows.
    Canvas.Brush.Color = clBlack;
    int cx = up.Left + kScrollBarWidth / 2;
    // Each arrow is four rows widening from 1 to 7 pixels. The up arrow points up from 6 pixels
    // below its button's top, the down arrow points down from 7 pixels above its button's bottom.
    for (int k = 0; k < 4; ++k) {
      Canvas.FillRect({cx - k, up.Top + 6 + k, cx + k + 1, up.Top + 7 + k});
      Canvas.FillRect({cx - k, down.Bottom - 7 - k, cx + k + 1, down.Bottom - 6 - k});
    }
    TRect th = ThumbRect();
    Canvas.Brush.Color = clBtnFace;
    Canvas.FillRect(th);
    Bevel(Canvas, th, clWhite, clGray);
  }
}

void TListBox::KeyDown(std::uint16_t& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  int n = static_cast<int>(Items.size());
  // An empty list leaves every key unconsumed.
  if (n == 0) return;
  int cur = m_itemIndex;
  switch (key) {
    case vk::Up:
      // With nothing selected, these keys select the first item; UserSelect clamps the rest, so
      // Down on the last item changes nothing.
      UserSelect(cur < 0 ? 0 : cur - 1);
      key = 0;
      break;
    case vk::Down:
      UserSelect(cur < 0 ? 0 : cur + 1);
      key = 0;
      break;
    case vk::Prior:
      // A page moves one row less than a screenful, so one row stays in view.
      UserSelect(cur < 0 ? 0 : cur - (VisibleRows() - 1));
      key = 0;
      break;
    case vk::Next:
      UserSelect(cur < 0 ? 0 : cur + (VisibleRows() - 1));
      key = 0;
      break;
    case vk::Home:
      UserSelect(0);
      key = 0;
      break;
    case vk::End:
      UserSelect(n - 1);
      key = 0;
      break;
    default:
      break;
  }
}

void TListBox::KeyPress(char32_t& key) {
  TWinControl::KeyPress(key);
  // Control characters start no search.
  if (key < 32) return;
  // Typing a character selects the next item that starts with it.
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  int n = static_cast<int>(Items.size());
  for (int k = 1; k <= n; ++k) {
    // The search starts at the item after the selection and wraps, and with nothing selected it
    // starts at item 0. With "Apple", "Banana" and "apricot", "Apple" selected and 'a' typed picks
    // "apricot".
    int i = (m_itemIndex + k + n) % n;
    std::u32string t = Utf8Decode(Items[i]);
    // Only ASCII letters compare without regard to case.
    if (!t.empty() && lower(t[0]) == lower(key)) {
      UserSelect(i);
      break;
    }
  }
}

void TListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) {
    TRect in = Inner();
    // In the scroll bar, the arrow buttons scroll one row and a press above or below the thumb
    // pages. A press on the thumb starts a drag that remembers where the thumb was grabbed.
    if (ScrollBarShown() && x >= in.Right) {
      TRect th = ThumbRect();
      if (y < in.Top + kScrollBarWidth)
        SetTopIndex(m_topIndex - 1);
      else if (y >= in.Bottom - kScrollBarWidth)
        SetTopIndex(m_topIndex + 1);
      else if (th.Contains(x, y)) {
        m_drag = Drag::Thumb;
        m_thumbGrab = y - th.Top;
      } else if (y < th.Top)
        SetTopIndex(m_topIndex - (VisibleRows() - 1));
      else
        SetTopIndex(m_topIndex + (VisibleRows() - 1));
    } else {
      // A press on the rows selects the item hit and starts an item drag, even when it misses
      // every item.
      int i = ItemAt(x, y);
      if (i >= 0) UserSelect(i);
      m_drag = Drag::Items;
    }
  }
  TWinControl::MouseDown(button, shift, x, y);
}

void TListBox::MouseMove(TShiftState shift, int x, int y) {
  if (m_drag == Drag::Items) {
    TRect in = Inner();
    // Dragging above or below the rows selects the row just outside the view, which scrolls the
    // list by one on each move.
    if (y < in.Top)
      UserSelect(m_topIndex - 1);
    else if (y >= in.Bottom)
      UserSelect(m_topIndex + VisibleRows());
    else if (int i = ItemAt(std::min(x, in.Right - 1), y); i >= 0)
      UserSelect(i);
  } else if (m_drag == Drag::Thumb) {
    TRect t = TrackRect(), th = ThumbRect();
    int room = t.Height() - th.Height();
    // The top index follows the thumb's top in the track, rounded to the nearest. Room 20, MaxTop
    // 3 and the thumb 10 pixels down give (30 + 10) / 20 = 2.
    if (room > 0) SetTopIndex(((y - m_thumbGrab - t.Top) * MaxTop() + room / 2) / room);
  }
  TWinControl::MouseMove(shift, x, y);
}

void TListBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) m_drag = Drag::None;
  TWinControl::MouseUp(button, shift, x, y);
}

bool TListBox::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  // The base handler gets the wheel first and, if it takes it, the list does not scroll. Otherwise
  // the answer is always handled: a delta of 120 moves up 3 rows, -240 down 6, and under 120
  // nothing, as the division truncates.
  if (TWinControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // Three lines per notch of 120, towards the user (negative) scrolls down.
  SetTopIndex(m_topIndex - wheelDelta / 120 * 3);
  return true;
}

}  // namespace ui
