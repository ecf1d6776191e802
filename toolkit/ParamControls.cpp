// The parameter controls: button, combo and slider bound to one field of the model's record, with
// the record field accesses, the change path, undo lists, randomizer ranges, the items
// mini-language and the value curves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "platform/rtl/NumberText.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/Rounding.h"
#include "platform/rtl/StringList.h"
#include "toolkit/InterfaceUnit.h"

namespace grumlet::toolkit {

using namespace ui;
using grumlet::rtl::SameText;
using grumlet::rtl::Trim;

// ---- Record field access ------------------------------------------------------------------------
// Host calls store from any thread while the audio thread reads: every access is one atomic
// access of the field's width. The field's declared type may differ (a Single field written by a
// word-kind button), hence the may_alias views.

namespace {

using U32 = uint32_t __attribute__((may_alias));
using U16 = uint16_t __attribute__((may_alias));
using U8 = uint8_t __attribute__((may_alias));

// True only when the whole field of the given width lies inside the record. A negative offset
// always fails. With a 16-byte record, offset 14 passes for width 2 (14+2=16) and fails for width
// 4 (18>16).
bool InRecord(size_t size, int32_t param, size_t width) {
  return param >= 0 && static_cast<size_t>(param) + width <= size;
}

bool IsSingleKind(TParamKind k) { return k == TParamKind::SingleSingle || k == TParamKind::SingleInteger; }

// Every kind other than the byte and short integer kinds takes 4 bytes, the two single kinds
// included, so a float field is read and written as one 32-bit word.
size_t WidthOf(TParamKind k) {
  return k == TParamKind::IntegerByte ? 1 : k == TParamKind::IntegerShort ? 2 : 4;
}

// memcpy moves the float's bit pattern into a word and back without breaking aliasing rules, so a
// float can travel through the word-only load and store paths unchanged.
uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

}  // namespace

// Answers 0 for a null record or an out-of-range field, so an unbound or misplaced control reads
// as zero. Byte and short fields are zero-extended into the word. Relaxed ordering makes each
// access whole but orders nothing against other fields.
uint32_t LoadRecordWord(const void* record, size_t size, int32_t param, TParamKind kind) {
  if (!record || !InRecord(size, param, WidthOf(kind))) return 0;
  const char* p = static_cast<const char*>(record) + param;
  switch (kind) {
    case TParamKind::IntegerByte:
      return __atomic_load_n(reinterpret_cast<const U8*>(p), __ATOMIC_RELAXED);
    case TParamKind::IntegerShort:
      return __atomic_load_n(reinterpret_cast<const U16*>(p), __ATOMIC_RELAXED);
    default:
      return __atomic_load_n(reinterpret_cast<const U32*>(p), __ATOMIC_RELAXED);
  }
}

// The value is narrowed by plain truncation to the field's width: 0x1FF stored into a byte field
// leaves 0xFF. A null record or an out-of-range field stores nothing.
void StoreRecordWord(void* record, size_t size, int32_t param, TParamKind kind, uint32_t value) {
  if (!record || !InRecord(size, param, WidthOf(kind))) return;
  char* p = static_cast<char*>(record) + param;
  switch (kind) {
    case TParamKind::IntegerByte:
      __atomic_store_n(reinterpret_cast<U8*>(p), static_cast<uint8_t>(value), __ATOMIC_RELAXED);
      break;
    case TParamKind::IntegerShort:
      __atomic_store_n(reinterpret_cast<U16*>(p), static_cast<uint16_t>(value), __ATOMIC_RELAXED);
      break;
    default:
      __atomic_store_n(reinterpret_cast<U32*>(p), value, __ATOMIC_RELAXED);
  }
}

// ---- The randomizer's lines -----------------------------------------------------------------------

namespace {

// Finds the first line whose text before its first '=' matches the name, ignoring case. Lines
// without '=' never match. Answers -1 when nothing matches.
int RandomLine(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const size_t eq = l.find('=');
    if (eq != std::string::npos && SameText(std::string_view(l).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Everything after the first '=' is the value, further '=' included. "Cut=2/7" gives "2/7". A
// missing name gives an empty string.
std::string RandomLineValue(const std::vector<std::string>& lines, const std::string& name) {
  const int i = RandomLine(lines, name);
  if (i < 0) return std::string();
  const std::string& l = lines[static_cast<size_t>(i)];
  return l.substr(l.find('=') + 1);
}

// Only the first matching line is replaced, and it is rewritten with the name exactly as passed.
// An unknown name is appended at the end.
void SetRandomLine(std::vector<std::string>& lines, const std::string& name, const std::string& value) {
  const int i = RandomLine(lines, name);
  if (i >= 0)
    lines[static_cast<size_t>(i)] = name + "=" + value;
  else
    lines.push_back(name + "=" + value);
}

// Only the first line with that name is removed.
void DeleteRandomLine(std::vector<std::string>& lines, const std::string& name) {
  const int i = RandomLine(lines, name);
  if (i >= 0) lines.erase(lines.begin() + i);
}

namespace {

// A bound control's field through its model; an unbound control reads 0 and stores nothing.
uint32_t LoadWord(const EditorModel* model, int32_t param, TParamKind kind) {
  return model ? model->LoadWord(param, kind) : 0;
}
float LoadSingle(const EditorModel* model, int32_t param) {
  return BitsFloat(LoadWord(model, param, TParamKind::SingleSingle));
}
void StoreWord(EditorModel* model, int32_t param, TParamKind kind, uint32_t value) {
  if (model) model->StoreWord(param, kind, value);
}
void StoreSingle(EditorModel* model, int32_t param, float value) {
  StoreWord(model, param, TParamKind::SingleSingle, FloatBits(value));
}

// A range line read back into two fields: "low/high", or only the high bound.
void ReadRange(const std::string& value, TEdit* low, TEdit* high) {
  // "2/7" fills low with "2" and high with "7". "7" alone sets high to "7" and empties low, so a
  // stale low bound does not survive.
  std::string v(Trim(value));
  std::string lo, hi;
  if (size_t slash = v.find('/'); slash != std::string::npos) {
    lo = std::string(Trim(v.substr(0, slash)));
    hi = std::string(Trim(v.substr(slash + 1)));
  } else {
    hi = v;
  }
  if (low) low->SetText(lo);
  if (high) high->SetText(hi);
}

// The two range fields of a combo or slider: the trimmed bounds go to the model's randomizer
// store (the entry goes when both are empty). Answers whether there are bounds to draw from.
bool StoreRandomRange(EditorModel* model, const std::string& id, XRandomEdit* lowEdit, XRandomEdit* highEdit,
                      std::string& low, std::string& high) {
  // Both bounds are trimmed before the empty test, so fields holding only spaces remove the entry.
  // One empty side still stores, for example "/7", and the reader then sees an empty low bound.
  low = std::string(Trim(lowEdit->Text()));
  high = std::string(Trim(highEdit->Text()));
  if (low.empty() && high.empty()) {
    model->DeleteRandomRange(id);
    return false;
  }
  model->SetRandomRange(id, low + "/" + high);
  return true;
}

// The model's randomizer range shown in the two range fields (while the randomizer is on), kept
// inside the extended range.
void ShowRandomRange(const EditorModel* model, const std::string& id, XRandomEdit* lowEdit,
                     XRandomEdit* highEdit) {
  // Nothing is shown unless the randomizer setting is on. Clamping afterwards keeps bounds from a
  // file or an older range inside what the fields accept.
  if (!lowEdit || !highEdit || !model || !model->Settings().Randomizer) return;
  ReadRange(model->RandomRange(id), lowEdit, highEdit);
  lowEdit->ClampToExtRange();
  highEdit->ClampToExtRange();
}

void ShowRandomFields(bool value, XRandomEdit* lowEdit, XRandomEdit* highEdit, XLabel* text) {
  if (lowEdit) lowEdit->SetVisible(value);
  if (highEdit) highEdit->SetVisible(value);
  if (text) text->SetVisible(value);
}

// NoModify controls change the record without raising the model's edited state.
void MarkModified(bool noModify, EditorModel* model) {
  if (!noModify && model) model->ValueEdited();
}

}  // namespace

// ---- XParamButton -------------------------------------------------------------------------------

XParamButton::XParamButton(TComponent* owner, const std::string& caption, TWinControl* parent, int left,
                           int top)
    : XButton(owner) {
  // The button keeps its own default width and height and only moves to left/top. Its font is one
  // point below the toolkit's FontSize.
  SetParent(parent);
  SetBounds(left, top, Width(), Height());
  ParamButton = true;
  TFont f = Font();
  f.SetSize(FontSize - 1);
  SetFont(f);
  SetCaption(caption);
}

// The host's read path: it computes the shown state from the record without touching Value or
// Down, so it may run off the editor thread. Single kinds read as word 0. OnHostGetParam may then
// adjust the answer.
bool XParamButton::PatchValue() const {
  bool v = false;
  if (Param >= 0) {
    const uint32_t w = IsSingleKind(Kind) ? 0 : LoadWord(Model, Param, Kind);
    v = Inverted ? w == DefaultFalse : w != DefaultFalse;
  }
  if (OnHostGetParam && Model) OnHostGetParam(this, v);
  return v;
}

// The editor thread's read: Value is set first, OnGetParam may override it, and Down follows the
// final Value. A button with Param below 0 is simply off.
void XParamButton::GetParam() {
  if (Param < 0) {
    Value = false;
  } else {
    const uint32_t w = IsSingleKind(Kind) ? 0 : LoadWord(Model, Param, Kind);
    Value = Inverted ? w == DefaultFalse : w != DefaultFalse;
  }
  if (OnGetParam) OnGetParam(this);
  Down = Value;
}

// On is stored as DefaultTrue and off as DefaultFalse, each bit-inverted for an Inverted button.
// Single kinds store nothing to the record, and only OnSetParam runs.
void XParamButton::SetParam() {
  if (Param >= 0 && !IsSingleKind(Kind)) {
    uint32_t w = Value ? DefaultTrue : DefaultFalse;
    if (Inverted) w = ~w;
    StoreWord(Model, Param, Kind, w);
  }
  if (OnSetParam) OnSetParam(this);
  Down = Value;
}

// OnValueChange runs before Value is assigned, so the handler still sees the old state alongside
// the new one.
void XParamButton::UpdateValue(bool value) {
  MarkModified(NoModify, Model);
  if (OnValueChange) OnValueChange(this, value);
  Value = value;
  SetParam();
  Repaint();
}

// The host road stores the same word as SetParam but leaves Value and Down alone. HostChanged and
// the dirty mark make the editor thread reread and repaint later.
void XParamButton::HostSet(bool value) {
  MarkModified(NoModify, Model);
  if (Param >= 0 && !IsSingleKind(Kind)) {
    uint32_t w = value ? DefaultTrue : DefaultFalse;
    if (Inverted) w = ~w;
    StoreWord(Model, Param, Kind, w);
  }
  if (OnHostSetParam && Model) OnHostSetParam(this, value);
  HostChanged.store(true);
  MarkDirty();
}

// The flag is cleared before reading, so a host store landing during GetParam raises it again and
// is not lost.
bool XParamButton::Reread() {
  HostChanged.store(false);
  GetParam();
  return true;
}

// The twin on the randomizer view takes exactly this button's bounds.
void XParamButton::AdjustSlave() {
  if (SlaveButton) SlaveButton->SetBounds(Left(), Top(), Width(), Height());
}

// A pressed twin records the range "1", meaning this button takes part in randomizing. With
// setOnly false it also draws a fresh on/off value through the normal edit path. A released twin
// removes the entry.
void XParamButton::Randomize(bool setOnly) {
  if (!SlaveButton || !Model) return;
  if (SlaveButton->Down) {
    Model->SetRandomRange(ParamID, "1");
    if (!setOnly) UpdateValue(grumlet::rtl::RandomInt(2) != 0);
  } else {
    Model->DeleteRandomRange(ParamID);
  }
}

void XParamButton::SetRandom() {
  if (!SlaveButton || !Model || !Model->Settings().Randomizer) return;
  // Any stored range that parses to a nonzero integer presses the twin. Empty or unparsable text
  // reads as 0 and releases it.
  SlaveButton->Down = grumlet::rtl::ParseIntOr(Trim(Model->RandomRange(ParamID)), 0) != 0;
}

void XParamButton::SetExternal(bool value) {
  External = value;
  Repaint();
}

// A control and its twin on the randomizer view show the same layer, whichever view is up: the
// twin's box is shown only with that view.
void XParamButton::SetVisible(bool value, bool /*slave*/) {
  TControl::SetVisible(value);
  if (SlaveButton) SlaveButton->SetVisible(value);
}

// ---- Items mini-language ------------------------------------------------------------------------

std::vector<TComboItem> ParseComboItems(const std::string& values, bool hashed, bool minus, bool sort) {
  // Without hashed, each line's value is its line number. With hashed, empty and '_' lines are
  // skipped but still use up a line number. A '-' prefix drops the line when minus is set and is
  // stripped otherwise. "#n" sets the running value r, and later plain lines count up from r.
  // "#+n" gives n plus a base that "#@" sets to r-1, or to the line number minus 1 before any r.
  // Example: "A", "B#5", "C", "D#+2" give 0, 5, 6, 2.
  const std::vector<std::string> lines = grumlet::rtl::SplitLines(values);
  std::vector<TComboItem> items;
  int64_t r = -1, b = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    const int64_t lineNo = static_cast<int64_t>(n);
    int64_t value = lineNo;
    if (hashed) {
      if (line.empty() || line[0] == '_') continue;
      if (line[0] == '-' && line != "-") {
        if (minus) continue;
        line.erase(0, 1);
      }
      if (size_t hash = line.find('#'); hash != std::string::npos) {
        std::string t = line.substr(hash + 1);
        line.resize(hash);
        if (!t.empty() && t[0] == '@') {
          t.erase(0, 1);
          b = (r == -1 ? lineNo : r) - 1;
        }
        if (!t.empty() && t[0] == '+') {
          t.erase(0, 1);
          int32_t k = 0;
          const bool digits =
              !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
          if (digits && grumlet::rtl::TryParseInt(t, k)) value = k + b;
        } else if (!t.empty()) {
          int32_t k = 0;
          // Text after '#' that is not '+', not '@' and not an integer aborts the whole parse.
          if (!grumlet::rtl::TryParseInt(t, k))
            throw std::invalid_argument("'" + t + "' is not a valid integer value");
          r = k;
          value = r;
        }
      } else if (r != -1) {
        r += 1;
        value = r;
      }
    }
    // Negative values are kept through the wrap to uint32_t.
    items.push_back({line, static_cast<uint32_t>(value)});
  }
  // Sorting applies only to hashed lists. It compares lowercased ASCII bytes, with a shorter
  // prefix first, and keeps equal texts in list order.
  if (sort && hashed)
    std::stable_sort(items.begin(), items.end(), [](const TComboItem& a, const TComboItem& c) {
      const size_t n = std::min(a.Text.size(), c.Text.size());
      for (size_t i = 0; i < n; ++i) {
        const char x = grumlet::rtl::LowerAscii(a.Text[i]), y = grumlet::rtl::LowerAscii(c.Text[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      }
      return a.Text.size() < c.Text.size();
    });
  return items;
}

// ---- XParamCombo --------------------------------------------------------------------------------

XParamCombo::XParamCombo(TComponent* owner, const std::string& caption, TWinControl* parent, int left,
                         int top, const std::string& values, bool textLess, const std::string& title,
                         XParamCombo** master, bool minus, bool hashed)
    : XParam(owner) {
  // Items first: a list that does not parse creates nothing.
  const bool hasMaster = master && *master;
  std::vector<TComboItem> items;
  // Combos sharing a master reuse its items and list box and never parse their own values.
  if (!hasMaster) items = ParseComboItems(values, hashed, minus, SettingsOf(owner).ComboSort);
  const std::string shown = title.empty() ? caption : title;
  auto defaultGesture = [this](TControl* s, TMouseButton b, TShiftState sh, int x, int y) {
    ComboDefault(s, b, sh, x, y);
  };
  if (!textLess) {
    // The caption label sits at top, and the combo is moved below it by the label's height.
    // Without a label, top+2 is used.
    Text = XLabel::CreateLabel(this, parent, left, top);
    Text->SetWidth(ControlWidth);
    Text->SetCaption(shown);
    Text->OnDblClick = [this](TControl*) { ComboUndo(); };
    Text->OnMouseDown = defaultGesture;
  }
  Combo = XCombo::CreateCombo(this, parent, left, top + 1, hasMaster, true);
  Combo->Minus = minus;
  Combo->OnDblClick = [this](TControl*) { ComboUndo(); };
  Combo->OnMouseDown = defaultGesture;
  Combo->SetTop(Combo->Top() + (textLess ? 1 : Text->Height()));
  if (hasMaster) {
    // The item list is copied from the master, while the list box pointer itself is shared, so one
    // list box serves every combo of the group.
    Combo->Items = (*master)->Combo->Items;
    Combo->ListBox = (*master)->Combo->ListBox;
  } else {
    // The first combo of a group becomes the master for later ones through the caller's pointer.
    if (master) *master = this;
    Combo->Items = std::move(items);
    if (Combo->ListBox) {
      Combo->ListBox->SetParent(parent);
      Combo->FillListBox();
    }
  }
  // An empty item list leaves no selection (index -1). Otherwise the first item is shown until
  // GetParam runs.
  if (Combo->Items.empty()) {
    Combo->ComboIndex = -1;
    Combo->TextValue.clear();
  } else {
    Combo->ComboIndex = 0;
    Combo->TextValue = Combo->Items[0].Text;
  }
  Width = Combo->Width();
  Height = Combo->Height() + 1 + (textLess ? 1 : Text->Height());
}

// The host's read of the stored word, with no widget access. Single kinds and unbound controls
// answer 0 unless OnHostGetParam changes it.
uint32_t XParamCombo::PatchValue() const {
  uint32_t v = 0;
  if (Param >= 0 && !IsSingleKind(Kind)) v = LoadWord(Model, Param, Kind);
  if (OnHostGetParam && Model) OnHostGetParam(this, v);
  return v;
}

// The item showing the stored value, else the item carrying value 0, else the first item.
int XParamCombo::PatchIndex() const {
  int i = Combo->IndexOfValue(PatchValue());
  if (i < 0) i = Combo->IndexOfValue(0);
  return i < 0 ? 0 : i;
}

void XParamCombo::Select(uint32_t value) {
  // A value no item carries shows red as the first item; a listed one in the normal colour.
  const bool listed = Combo->IndexOfValue(value) >= 0;
  Combo->SetColor(listed ? SettingsOf(this).WindowColor : clRed);
  Combo->SetComboValue(listed ? value : 0);
}

// For single kinds with a Param, Value keeps its current contents, and only OnGetParam can supply
// it. An unlisted value is shown red by Select and then reset to 0, so a later store writes 0.
void XParamCombo::GetParam() {
  if (Param < 0)
    Value = 0;
  else if (!IsSingleKind(Kind))
    Value = LoadWord(Model, Param, Kind);
  if (OnGetParam) OnGetParam(this);
  Select(Value);
  if (Combo->IndexOfValue(Value) < 0) Value = 0;
  Combo->Repaint();
}

void XParamCombo::SetParam() {
  // The stored word is Value narrowed to the field's width by StoreWord.
  if (Param >= 0 && !IsSingleKind(Kind)) StoreWord(Model, Param, Kind, Value);
  if (OnSetParam) OnSetParam(this);
}

// Select comes before the store, so the widget's colour and item match the value being written.
void XParamCombo::UpdateValue(uint32_t value) {
  MarkModified(NoModify, Model);
  if (OnValueChange) OnValueChange(this, value);
  Value = value;
  Select(value);
  SetParam();
  Combo->Repaint();
}

// An out-of-range index changes nothing. An item picked from the list is always listed, so the
// colour returns to normal without a lookup.
void XParamCombo::UpdateIndexValue(int index) {
  if (index < 0 || index >= static_cast<int>(Combo->Items.size())) return;
  Combo->ComboIndex = index;
  Combo->TextValue = Combo->Items[static_cast<size_t>(index)].Text;
  Combo->SetColor(SettingsOf(this).WindowColor);
  uint32_t value = Combo->Items[static_cast<size_t>(index)].Value;
  MarkModified(NoModify, Model);
  if (OnValueChange) OnValueChange(this, value);
  Value = value;
  SetParam();
  Combo->Repaint();
}

// The same store as SetParam, run off the editor thread. Only the combo widget is marked dirty,
// and Value changes at the next reread.
void XParamCombo::HostSet(uint32_t value) {
  MarkModified(NoModify, Model);
  if (Param >= 0 && !IsSingleKind(Kind)) StoreWord(Model, Param, Kind, value);
  if (OnHostSetParam && Model) OnHostSetParam(this, value);
  HostChanged.store(true);
  Combo->MarkDirty();
}

// Maps an item index to its value. An index outside the list is ignored.
void XParamCombo::HostSetIndex(int index) {
  if (index < 0 || index >= static_cast<int>(Combo->Items.size())) return;
  HostSet(Combo->Items[static_cast<size_t>(index)].Value);
}

// Pushes only when the value differs from the last entry, so repeated defaults do not stack
// duplicates.
void XParamCombo::AddUndo() {
  if (UndoList.empty() || UndoList.back() != Value) UndoList.push_back(Value);
}

// Right click resets to Default and Ctrl+right click undoes. The old value is saved first, only
// when it differs from Default.
void XParamCombo::ComboDefault(TControl*, TMouseButton button, TShiftState shift, int, int) {
  if (button != TMouseButton::mbRight) return;
  if (shift & ssCtrl) {
    ComboUndo();
    return;
  }
  if (Value != Default) AddUndo();
  UpdateValue(Default);
  Select(Default);
  Combo->Repaint();
}

// The value is applied before it is popped, so a handler that throws leaves the entry on the list.
void XParamCombo::ComboUndo() {
  if (UndoList.empty()) return;
  const uint32_t v = UndoList.back();
  UpdateValue(v);
  Select(v);
  Combo->Repaint();
  UndoList.pop_back();
}

// Bold caption marks a key parameter. Returning this lets a builder chain the call.
XParamCombo* XParamCombo::Key() {
  if (Text) Text->SetFontStyle(fsBold);
  return this;
}

void XParamCombo::Randomize(bool setOnly) {
  if (!LowEdit || !HighEdit || !Model) return;
  std::string low, high;
  // setOnly saves the bounds and draws nothing. Empty bounds remove the entry and draw nothing
  // either.
  if (!StoreRandomRange(Model, ParamID, LowEdit, HighEdit, low, high) || setOnly) return;
  const int count = static_cast<int>(Combo->Items.size());
  // The bounds are item indexes, not item values. An empty bound reads as 1, and unparsable text
  // as the item count. Example: low "0", high "3" with five items spans four indexes from 0. The
  // drawn index is used only when it is inside the list.
  int32_t a = low.empty() ? 1 : grumlet::rtl::ParseIntOr(low, count);
  int32_t b = high.empty() ? 1 : grumlet::rtl::ParseIntOr(high, count);
  if (a > b) std::swap(a, b);
  const int64_t k =
      static_cast<int64_t>(a) +
      grumlet::rtl::RandomInt(static_cast<int32_t>(std::min<int64_t>(int64_t(b) - a + 1, INT32_MAX)));
  if (k >= 0 && k < count) UpdateValue(Combo->Items[static_cast<size_t>(k)].Value);
}

void XParamCombo::SetRandom() { ShowRandomRange(Model, ParamID, LowEdit, HighEdit); }

void XParamCombo::SetExternal(bool value) {
  External = value;
  Combo->External = value;
  // An external combo shows its label in the knob colour instead of the window colour.
  if (Text) Text->SetColor(value ? SettingsOf(this).KnobColor : SettingsOf(this).WindowColor);
  RepaintParam();
}

// The label is above the combo, so it gives the control's top when present.
int XParamCombo::GetTop() const { return Text ? Text->Top() : Combo->Top(); }
bool XParamCombo::GetVisible() const { return Combo->Visible(); }

void XParamCombo::SetVisible(bool value, bool /*slave*/) {
  // The randomizer's range fields and their label follow the control's visibility.
  ShowRandomFields(value, LowEdit, HighEdit, RandomText);
  Combo->SetVisible(value);
  if (Text) Text->SetVisible(value);
}

void XParamCombo::RepaintParam() {
  if (Text) Text->Repaint();
  Combo->Repaint();
}

// ---- Curves -------------------------------------------------------------------------------------

namespace {
// Exp curves up to Exp20 use their enum value as the exponent n. Curves past Exp20 use the value
// less 20.
int CurveNumber(SliderCurve c) {
  return c <= SliderCurve::Exp20 ? static_cast<int>(c) : static_cast<int>(c) - 20;
}
}  // namespace

// Maps a 0..1 position to a 0..1 value: 1-ln(1-(e^n-1)(x-1))/n up to Exp20, ln((e^n-1)x+1)/n
// after. Both ends map to themselves. With n=1 in the second form, 0.5 gives ln(1.859)≈0.620.
double CurveSliderToValue(SliderCurve curve, double x) {
  if (curve == SliderCurve::Lin) return x;
  if (curve == SliderCurve::Sin1) return std::sin(x * std::numbers::pi / 2);
  const double n = CurveNumber(curve);
  const double en = std::exp(n) - 1;
  if (curve <= SliderCurve::Exp20) return 1 - std::log(1 - en * (x - 1)) / n;
  return std::log(en * x + 1) / n;
}

// The exact inverse of CurveSliderToValue for each curve. With n=1 in the second form, 0.620 goes
// back to (e^0.620-1)/(e-1)≈0.5.
double CurveValueToSlider(SliderCurve curve, double x) {
  if (curve == SliderCurve::Lin) return x;
  if (curve == SliderCurve::Sin1) return std::asin(x) * 2 / std::numbers::pi;
  const double n = CurveNumber(curve);
  const double en = std::exp(n) - 1;
  if (curve <= SliderCurve::Exp20) return 1 - (std::exp((1 - x) * n) - 1) / en;
  return (std::exp(n * x) - 1) / en;
}

// Counts '#' and '0' after the first '.' of the mask as decimals, capped at 15. "0.00" gives 2
// decimals, and a mask without '.' gives 0.
std::string FormatMaskValue(const std::string& mask, double value) {
  int decimals = 0;
  if (size_t dot = mask.find('.'); dot != std::string::npos)
    for (size_t i = dot + 1; i < mask.size(); ++i)
      if (mask[i] == '#' || mask[i] == '0') ++decimals;
  return grumlet::rtl::FormatFixed(value, std::min(decimals, 15));
}

// ---- XParamSlider -------------------------------------------------------------------------------

XParamSlider::XParamSlider(TComponent* owner, const std::string& caption, TWinControl* parent, int left,
                           int top, double min, double max, double extMin, double extMax,
                           const std::string& title)
    : XParam(owner) {
  const std::string shown = title.empty() ? caption : title;
  auto gestures = [this](TControl* s, TMouseButton b, TShiftState sh, int x, int y) {
    SliderMouseDown(s, b, sh, x, y);
  };
  Text = XLabel::CreateLabel(this, parent, left, top);
  Text->SetCaption(shown);
  Text->OnDblClick = [this](TControl*) { Undo(); };
  Text->OnMouseDown = gestures;
  Edit = XEdit::CreateEdit(this, parent, left + Text->Width(), top);
  // NoExtRange on either side makes the edit field's range equal the slider's.
  Edit->Min = extMin == NoExtRange ? min : extMin;
  Edit->Max = extMax == NoExtRange ? max : extMax;
  Slider = XSlider::CreateSlider(this, parent, left, top + Edit->Height() + 1);
  Slider->Min = min;
  Slider->Max = max;
  Slider->ExtMin = Edit->Min;
  Slider->ExtMax = Edit->Max;
  Slider->OnMouseDown = gestures;
  // The overflow bits mark where the typed range reaches past the slider. Min 0, max 100, extMin
  // -50 and no extMax give OverflowLow only.
  Slider->Overflow =
      (Slider->Min > Edit->Min ? OverflowLow : 0u) | (Slider->Max < Edit->Max ? OverflowHigh : 0u);
  ScaleType = DefaultScaleType;
  Width = Slider->Width();
  Height = Edit->Height() + 1 + Slider->Height();
  // Touch screens open the calculator on a single tap, other screens on a double click.
  if (SettingsOf(this).TouchScreen)
    Edit->OnClick = [this](TControl*) { EditClick(); };
  else
    Edit->OnDblClick = [this](TControl*) { EditClick(); };
}

// The host's read: IntegerInteger fields are signed, and other word kinds are unsigned. A nonzero
// GetMask keeps only its bits of the truncated integer. A stored 0x85 with GetMask 0x7F reads 5.
float XParamSlider::PatchValue() const {
  float v = 0;
  if (Param >= 0) {
    switch (Kind) {
      case TParamKind::SingleSingle:
      case TParamKind::SingleInteger:
        v = LoadSingle(Model, Param);
        break;
      case TParamKind::IntegerInteger:
        v = static_cast<float>(static_cast<int32_t>(LoadWord(Model, Param, Kind)));
        break;
      default:
        v = static_cast<float>(LoadWord(Model, Param, Kind));
    }
    if (!IsSingleKind(Kind) && GetMask != 0)
      v = static_cast<float>(static_cast<uint32_t>(grumlet::rtl::TruncToInt32(v)) & GetMask);
  }
  if (OnHostGetParam && Model) OnHostGetParam(this, v);
  return v;
}

std::string XParamSlider::FormatValue(float value) const { return FormatMaskValue(Edit->Mask, value); }

bool XParamSlider::ShowInEdit() const {
  // A field the user is typing into keeps the typing: the value is decided when the field is left.
  const bool outside = m_rewriteField || HostChanged.load();
  if (outside && Edit->Focused() && Edit->Edited()) return false;
  // A new patch, a SysEx value and the editor's opening always show in the field.
  if (m_rewriteField) return true;
  // With EditAutomation a host value shows in every other field, the focused one included (left
  // by Enter, or only clicked into): leaving it stores nothing, so the host's value stays.
  if (!Model || Model->EditAutomation()) return true;
  return !(Model->Modifying() || HostChanged.load());
}

// KnobValue keeps the field before masking. OnGetParam may change Value before it reaches the edit
// field and the slider position.
void XParamSlider::GetParam() {
  if (Param < 0) {
    Value = 0;
  } else {
    switch (Kind) {
      case TParamKind::SingleSingle:
      case TParamKind::SingleInteger:
        Value = LoadSingle(Model, Param);
        break;
      case TParamKind::IntegerInteger:
        Value = static_cast<float>(static_cast<int32_t>(LoadWord(Model, Param, Kind)));
        break;
      default:
        Value = static_cast<float>(LoadWord(Model, Param, Kind));
    }
  }
  KnobValue = Value;
  if (!IsSingleKind(Kind) && GetMask != 0)
    Value = static_cast<float>(static_cast<uint32_t>(grumlet::rtl::TruncToInt32(Value)) & GetMask);
  if (OnGetParam) OnGetParam(this);
  if (ShowInEdit()) Edit->SetValue(Value);
  Slider->Value = ValueToSlider(false, Value);
  Slider->Repaint();
}

// Integer kinds truncate toward zero and OR in SetMask, byte and short being cut to their width:
// 5.7 with SetMask 0x80 stores 0x85. Other kinds store the float bits, and a nonzero ScaledParam
// also receives the model's rate for the value.
void XParamSlider::StoreValue(float value) {
  if (Param < 0) return;
  switch (Kind) {
    case TParamKind::IntegerInteger:
      StoreWord(Model, Param, Kind, static_cast<uint32_t>(grumlet::rtl::TruncToInt32(value)) | SetMask);
      break;
    case TParamKind::IntegerByte:
      StoreWord(Model, Param, Kind,
                (static_cast<uint32_t>(grumlet::rtl::TruncToInt32(value)) | SetMask) & 0xFF);
      break;
    case TParamKind::IntegerShort:
      StoreWord(Model, Param, Kind,
                (static_cast<uint32_t>(grumlet::rtl::TruncToInt32(value)) | SetMask) & 0xFFFF);
      break;
    default:
      StoreSingle(Model, Param, value);
      if (ScaledParam != 0 && Model) StoreSingle(Model, ScaledParam, Model->ScaleToRate(value, ScaleType));
  }
}

// The guard puts Value back to its entry value when the hooks return or throw, so handlers can use
// Value without changing what the control shows.
void XParamSlider::SetParam() {
  const float saved = Value;
  struct Restore {
    XParamSlider* s;
    float v;
    ~Restore() { s->Value = v; }
  } restore{this, saved};
  StoreValue(Value);
  if (OnSetParam) OnSetParam(this);
  if (OnSetComboParamHook) OnSetComboParamHook(this);
}

void XParamSlider::SetValue(float value, bool modify) {
  KnobValue = value;
  if (Kind != TParamKind::SingleSingle) value = static_cast<float>(grumlet::rtl::RoundHalfEven(value));
  if (modify) MarkModified(NoModify, Model);
  if (OnValueChange) OnValueChange(this, value);
  Value = value;
  if (ShowInEdit()) Edit->SetValue(value);
  Slider->Value = ValueToSlider(false, value);
  Slider->Repaint();
}

void XParamSlider::UpdateValue(float value) {
  SetValue(value, true);
  SetParam();
}

void XParamSlider::HostSet(float value) {
  // The same rounding as SetValue, so the host and the editor store the same numbers.
  if (Kind != TParamKind::SingleSingle) value = static_cast<float>(grumlet::rtl::RoundHalfEven(value));
  MarkModified(NoModify, Model);
  // While a drag owns the control the value waits for the release. A drag that started while
  // the value was being stored is seen by the second test: the value then waits as well, so the
  // host's value wins in every order.
  HostPendingBits.store(FloatBits(value));
  if (DragOwned.load()) {
    HostPending.store(true);
  } else {
    StoreValue(value);
    if (OnHostSetParam && Model) OnHostSetParam(this, value);
    if (DragOwned.load()) HostPending.store(true);
  }
  HostChanged.store(true);
  Slider->MarkDirty();
}

// The rewrite request is consumed exactly once and is seen by ShowInEdit only during this reread.
// The answer says whether the host had changed the value.
bool XParamSlider::RereadPatch() {
  const bool host = HostChanged.load();
  m_rewriteField = FieldRewrite.exchange(false);
  GetParam();
  m_rewriteField = false;
  HostChanged.store(false);
  return host;
}

// Releases the drag and applies a value the host sent during it, running OnHostSetParam like
// HostSet. It marks nothing dirty itself and answers whether a value was applied.
bool XParamSlider::EndDragOwnership() {
  DragOwned.store(false);
  if (!HostPending.exchange(false)) return false;
  const float value = BitsFloat(HostPendingBits.load());
  StoreValue(value);
  if (OnHostSetParam && Model) OnHostSetParam(this, value);
  HostChanged.store(true);
  return true;
}

// alt uses the extended range. Positions outside the range, and linear curves, pass through
// unchanged. Min 0, Max 100 with the n=1 log-side curve turns 50 into about 62. Equal bounds give
// the bound itself.
float XParamSlider::SliderToValue(bool alt, float position) const {
  const float lo = static_cast<float>(alt ? Slider->ExtMin : Slider->Min);
  const float hi = static_cast<float>(alt ? Slider->ExtMax : Slider->Max);
  if (position < lo || position > hi || Curve == SliderCurve::Lin) return position;
  const double x =
      lo == hi ? position : (static_cast<double>(position) - lo) / (static_cast<double>(hi) - lo);
  return static_cast<float>(CurveSliderToValue(Curve, x) * (static_cast<double>(hi) - lo) + lo);
}

// The inverse mapping, with the same pass-through for out-of-range values and linear curves.
float XParamSlider::ValueToSlider(bool alt, float value) const {
  const float lo = static_cast<float>(alt ? Slider->ExtMin : Slider->Min);
  const float hi = static_cast<float>(alt ? Slider->ExtMax : Slider->Max);
  if (value < lo || value > hi || Curve == SliderCurve::Lin) return value;
  const double x = lo == hi ? value : (static_cast<double>(value) - lo) / (static_cast<double>(hi) - lo);
  return static_cast<float>(CurveValueToSlider(Curve, x) * (static_cast<double>(hi) - lo) + lo);
}

void XParamSlider::AddUndo() {
  // Entries are raw float bits, so only exactly equal values count as repeats.
  const uint32_t bits = FloatBits(Value);
  if (UndoList.empty() || UndoList.back() != bits) UndoList.push_back(bits);
}

void XParamSlider::Undo() {
  if (UndoList.empty()) return;
  UpdateValue(BitsFloat(UndoList.back()));
  UndoList.pop_back();
  // LastValue is synced so the slider's next drag starts from the undone position.
  Slider->LastValue = Slider->Value;
}

void XParamSlider::SliderMouseDown(TControl*, TMouseButton button, TShiftState shift, int, int) {
  if (button != TMouseButton::mbRight) return;
  if (shift & ssCtrl) {
    Undo();
    return;
  }
  // A Min within 1e-6 of zero snaps to 0, so Shift gives a clean zero. Shift+Alt gives Max, Alt
  // the midpoint (Min 0, Max 10 gives 5), and no modifier gives Default.
  const double m = std::abs(Slider->Min) <= 1e-6 ? 0.0 : Slider->Min;
  const bool sh = shift & ssShift, alt = shift & ssAlt;
  float v;
  if (sh && alt)
    v = static_cast<float>(Slider->Max);
  else if (sh)
    v = static_cast<float>(m);
  else if (alt)
    v = static_cast<float>((m + Slider->Max) / 2);
  else
    v = Default;
  if (v != Value) AddUndo();
  UpdateValue(v);
  Slider->LastValue = Slider->Value;
}

void XParamSlider::EditClick() { Edit->OpenCalculator(); }

XParamSlider* XParamSlider::Key() {
  Text->SetFontStyle(fsBold);
  return this;
}

void XParamSlider::Randomize(bool setOnly) {
  if (!LowEdit || !HighEdit || !Model) return;
  std::string low, high;
  if (!StoreRandomRange(Model, ParamID, LowEdit, HighEdit, low, high) || setOnly) return;
  // Bounds from a file or typed text are kept inside the extended range, and so is the drawn
  // value: a randomize never stores what the value field could not.
  const double extLo = std::min(Slider->ExtMin, Slider->ExtMax),
               extHi = std::max(Slider->ExtMin, Slider->ExtMax);
  // Empty or unparsable bounds fall back to the slider's range and are then clamped into the
  // extended range.
  auto bound = [&](const std::string& text, double fallback) {
    const double b = text.empty() ? fallback : grumlet::rtl::ParseFloatOr(text, fallback);
    return static_cast<float>(std::clamp(b, extLo, extHi));
  };
  float lo = bound(low, Slider->Min);
  float hi = bound(high, Slider->Max);
  if (lo > hi) std::swap(lo, hi);
  const double span = static_cast<double>(hi) - lo;
  double r = Model->RandomStrength();
  if (!(r >= -1.0)) r = r > 0 ? 1.0 : (r < 0 ? -1.0 : 0.0);  // NaN: 0; below -1: -1
  r = std::min(r, 1.0);
  const double u = grumlet::rtl::RandomFloat();
  // Strength 0 lands on lo. A positive strength draws upward from lo over that share of the span.
  // A negative strength moves upward from the current Value. Going past an end wraps by one span:
  // lo 0, hi 100, Value 80, strength -0.5, draw 0.6 gives 110, then 10.
  double v = r >= 0 ? lo + u * (span + 1e-7) * r : Value - u * (span + 1e-7) * r;
  if (v < lo) v += span;
  if (v > hi) v -= span;
  if (!(v >= extLo)) v = extLo;  // NaN too
  if (v > extHi) v = extHi;
  // Integer-like kinds drop the fraction before the value goes through the normal edit path.
  if (Kind != TParamKind::SingleSingle) v = grumlet::rtl::Truncate(v);
  UpdateValue(static_cast<float>(v));
}

void XParamSlider::SetRandom() { ShowRandomRange(Model, ParamID, LowEdit, HighEdit); }

void XParamSlider::SetExternal(bool value) {
  // Label and edit field share the external colour, while the slider draws its own.
  External = value;
  Slider->External = value;
  const TColor c = value ? SettingsOf(this).KnobColor : SettingsOf(this).WindowColor;
  Text->SetColor(c);
  Edit->SetColor(c);
  RepaintParam();
}

// The label is the topmost widget of the slider control.
int XParamSlider::GetTop() const { return Text->Top(); }
bool XParamSlider::GetVisible() const { return Slider->Visible(); }

// The randomizer's range fields follow the control's visibility.
void XParamSlider::SetVisible(bool value, bool /*slave*/) {
  ShowRandomFields(value, LowEdit, HighEdit, RandomText);
  Edit->SetVisible(value);
  Text->SetVisible(value);
  Slider->SetVisible(value);
}

void XParamSlider::RepaintParam() {
  Edit->Repaint();
  Text->Repaint();
  Slider->Repaint();
}

}  // namespace grumlet::toolkit
