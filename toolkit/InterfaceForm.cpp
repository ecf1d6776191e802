// The form base of the editor pages with its page builder (TInterfaceForm).
#include "toolkit/InterfaceForm.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/NumberText.h"
#include "platform/rtl/Rounding.h"
#include "platform/rtl/StringList.h"

namespace grumlet::toolkit {

using namespace ui;

// Only ASCII letters, digits and underscores of the trimmed caption are kept. For example, "Osc 1
// - Level" becomes "Osc1Level". A caption made only of punctuation gives an empty name.
std::string ReduceCaption(const std::string& caption) {
  std::string out;
  for (char c : grumlet::rtl::Trim(caption))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += c;
  return out;
}

// ---- TInterfaceForm -----------------------------------------------------------------------------

TInterfaceForm::TInterfaceForm(TComponent* owner, EditorModel* model) : TForm(owner), Model(model) {
  BorderStyle = TBorderStyle::bsNone;
  KeyPreview = true;
  SetClientSize(766, 592);
  TFont f;
  f.Name = FontName;
  f.Height = -12;
  f.Color = 0x22D6F6;
  SetFont(f);

  // PagePanel is a strip 19 pixels high at the top. PagesPanel below it fills the rest of the
  // 766x592 client area.
  PagePanel = new TPanel(this);
  PagePanel->SetParent(this);
  PagePanel->BevelOuter = TBevelCut::bvNone;
  PagePanel->SetBounds(0, 0, 766, 19);
  PagePanel->SetAlign(TAlign::alTop);
  PagePanel->SetTabOrder(0);
  PagesPanel = new TPanel(this);
  PagesPanel->SetParent(this);
  PagesPanel->BevelOuter = TBevelCut::bvNone;
  PagesPanel->SetBounds(0, 19, 766, 573);
  PagesPanel->SetAlign(TAlign::alClient);
  PagesPanel->SetTabOrder(1);
  PagesPanel->SetParentColor(true);

  Embedded = true;
  // Without a model the toolkit's default settings apply.
  const ToolkitSettings settings = model ? model->Settings() : ToolkitSettings();
  Randomization = settings.Randomizer;
  // With BottomButtons the strip moves to the bottom and grows by one pixel.
  if (settings.BottomButtons) {
    PagePanel->SetHeight(PagePanel->Height() + 1);
    PagePanel->SetAlign(TAlign::alBottom);
  }
  // The settings' colours and FontSize replace the constructor's starting font. The two panels
  // then take the form's colour and font through ParentColor and ParentFont.
  SetColor(settings.WindowColor);
  f.Color = settings.FontColor;
  f.SetSize(FontSize);
  SetFont(f);
  PagePanel->SetParentColor(true);
  PagePanel->SetParentFont(true);
  PagesPanel->SetParentFont(true);
}

TInterfaceForm::~TInterfaceForm() = default;

bool TInterfaceForm::EditorKeyDown(const grumlet::vst::KeyCode&) { return false; }
bool TInterfaceForm::EditorKeyUp(const grumlet::vst::KeyCode&) { return false; }

void TInterfaceForm::SetFocus() {
  // Focus is passed to the base form only while the form is visible. On a hidden form the call
  // does nothing.
  if (Visible()) TForm::SetFocus();
}

void TInterfaceForm::KeyPress(char32_t& key) {
  // Tab (character 9) moves to the next control, and to the previous one with Shift held. This
  // happens unless the LegacyTab setting is on or no control is active. The key is zeroed so the
  // base form does not handle it again.
  if (key == 9 && !SettingsOf(this).LegacyTab && ActiveControl()) {
    SelectNext(ActiveControl(), !(CurrentShiftState() & ssShift), true);
    key = 0;
    return;
  }
  TForm::KeyPress(key);
}

void TInterfaceForm::ShowHiddenParams(TVisibility) {
  // The swap marks the primary controls hidden and the hidden ones shown. Only controls whose
  // section is active change visibility. Inactive ones keep just the flag, which SectionClick
  // consults when their section is switched back on.
  for (IParam* p : PrimaryParams) {
    p->SetHidden(true);
    if (p->GetActive()) p->SetVisible(false, RandomizePage);
  }
  for (IParam* p : HiddenParams) {
    p->SetHidden(false);
    if (p->GetActive()) p->SetVisible(true, RandomizePage);
  }
}

void TInterfaceForm::ShowPrimaryParams() {
  // This is the reverse of ShowHiddenParams: hidden controls go out and primary ones come back,
  // again only where their section is active.
  for (IParam* p : HiddenParams) {
    p->SetHidden(true);
    if (p->GetActive()) p->SetVisible(false, RandomizePage);
  }
  for (IParam* p : PrimaryParams) {
    p->SetHidden(false);
    if (p->GetActive()) p->SetVisible(true, RandomizePage);
  }
}

namespace {

// Every parameter control's widget and the patch label re-read the patch, now (editor thread) or
// at the editor thread's next pass (any thread); value fields are rewritten either way.
void RereadControls(const std::vector<TComponent*>& controls, XSection* label, bool now) {
  auto reread = [now](TControl* widget) {
    if (now)
      widget->Reread();
    else
      widget->MarkDirty();
  };
  // Buttons reread as themselves, combos through their Combo and sliders through their Slider.
  // Only sliders have the atomic FieldRewrite flag, so any thread may set it.
  for (TComponent* c : controls) {
    if (auto* b = dynamic_cast<XParamButton*>(c)) reread(b);
    if (auto* cb = dynamic_cast<XParamCombo*>(c)) reread(cb->Combo);
    if (auto* s = dynamic_cast<XParamSlider*>(c)) {
      s->FieldRewrite.store(true);
      reread(s->Slider);
    }
  }
  if (label) reread(label);
}

}  // namespace

void TInterfaceForm::MarkControlsDirty() { RereadControls(ParamControls, PatchLabel, false); }

void TInterfaceForm::ShowPatchValues() { RereadControls(ParamControls, PatchLabel, true); }

// ---- Builder ------------------------------------------------------------------------------------

int32_t TInterfaceForm::ParamOf(const void* paramAddr) const {
  // The parameter is the byte offset of the field from the template record. A field 8 bytes past
  // RecordAddr gives 8. A null address, a missing record or model, or an offset outside [0,
  // RecordSize) gives -1, the unbound parameter.
  if (!paramAddr || !RecordAddr || !Model) return -1;
  const std::ptrdiff_t d = static_cast<const char*>(paramAddr) - static_cast<const char*>(RecordAddr);
  if (d < 0 || d >= static_cast<std::ptrdiff_t>(Model->RecordSize())) return -1;
  return static_cast<int32_t>(d);
}

XScrollBox* TInterfaceForm::SlaveBoxOf() const {
  // A slave box exists only when the current page box is an XScrollBox.
  auto* box = dynamic_cast<XScrollBox*>(PageBox);
  return box ? box->SlaveBox : nullptr;
}

// Twin widgets on the slave box are built only when the Randomizer setting, the form's
// Randomization flag and a slave box are all present.
bool TInterfaceForm::Twins() const { return SettingsOf(this).Randomizer && Randomization && SlaveBoxOf(); }

// Controls are bound to the live patch at once: host automation and SysEx reach them before the
// editor was ever opened. Their widgets read the patch at the first paint (marked dirty), when
// the pages have set curves, masks and defaults.
void TInterfaceForm::Bind(XParamButton* c, const void* paramAddr) {
  c->Param = ParamOf(paramAddr);
  // ii is bits 2 and 3 of the byte position plus one, so it lies in 1..4. For position 20: 20 & 15
  // = 4, 4 >> 2 = 1, giving 2. An unbound -1 gives 4.
  c->ii = ((c->Param & 15) >> 2) + 1;
  c->Model = Model;
  ParamControls.push_back(c);
  c->MarkDirty();
}

void TInterfaceForm::Bind(XParam* c, const void* paramAddr) {
  c->Param = ParamOf(paramAddr);
  c->ii = ((c->Param & 15) >> 2) + 1;
  c->Model = Model;
  ParamControls.push_back(c);
  // For combos and sliders only the inner widget is marked dirty. The container itself is not.
  if (auto* cb = dynamic_cast<XParamCombo*>(c)) cb->Combo->MarkDirty();
  if (auto* s = dynamic_cast<XParamSlider*>(c)) s->Slider->MarkDirty();
}

void TInterfaceForm::RegisterParam(TVisibility visibility, const std::string& caption, TComponent* control,
                                   bool isSection, std::string& name) {
  // The name is cleared first, so a blank caption or a missing ParamList returns an empty name and
  // registers no entry.
  name.clear();
  const std::string trimmed(grumlet::rtl::Trim(caption));
  if (trimmed.empty() || !ParamList) return;
  name = ReduceCaption(trimmed);
  const bool primary = visibility == TVisibility::Primary;
  TComponent* object = control;
  // A header gets the reduced caption prefixed with "*". Its SectionID is the next value of
  // SectionTag, counting from 1. Its list entry has no control. A primary header also clears
  // HiddenSectionTag, so hidden controls after it fall back to the primary section.
  if (isSection) {
    auto* s = dynamic_cast<XSection*>(control);
    if (s) s->SectionName = name;
    name = "*" + name;
    ++SectionTag;
    if (s) s->SectionID = SectionTag;
    if (primary) {
      PrimarySectionTag = SectionTag;
      HiddenSectionTag = 0;
    } else {
      HiddenSectionTag = SectionTag;
    }
    object = nullptr;
  } else {
    // A hidden control joins the latest hidden section opened since the last primary header, or
    // else the primary one. A primary control always joins the primary one.
    if (auto* p = dynamic_cast<IParam*>(control))
      p->SetSectionID(primary ? PrimarySectionTag
                              : (HiddenSectionTag ? HiddenSectionTag : PrimarySectionTag));
    const XSection* section = primary ? LastSection : LastHiddenSection;
    // A header "Osc 1" followed by a slider "Level" gives "*Osc1" and "Osc1.Level". Before any
    // header has been added, the name starts with a bare dot, as in ".Level".
    name = (section ? section->SectionName : std::string()) + "." + name;
  }
  if (primary) {
    ParamList->Params.emplace_back(name, object);
  } else {
    // Hidden entries are flagged hidden and wait in HiddenParams. MergeHiddenParams then places
    // them after every primary entry.
    if (object)
      if (auto* p = dynamic_cast<IParam*>(object)) p->SetHidden(true);
    ParamList->HiddenParams.emplace_back(name, object);
  }
}

void TInterfaceForm::MergeHiddenParams() {
  if (!ParamList) return;
  // The hidden entries are appended in build order, so their host indices follow all primary ones.
  // Because the list is cleared afterwards, a second call adds nothing.
  for (auto& e : ParamList->HiddenParams) ParamList->Params.push_back(e);
  ParamList->HiddenParams.clear();
}

void TInterfaceForm::SectionClick(XSection* section, bool toggle) {
  // Only a toggling click counts. It flips the section, reports the switch, and sets every control
  // with the same SectionID active or inactive. Hidden controls change only their active state and
  // stay invisible.
  if (!section || !toggle) return;
  section->Active = !section->Active;
  if (Model) Model->SectionSwitched();
  for (TComponent* c : ParamControls)
    if (auto* p = dynamic_cast<IParam*>(c); p && p->GetSectionID() == section->SectionID) {
      p->SetActive(section->Active);
      if (!p->GetHidden()) p->SetVisible(section->Active, RandomizePage);
    }
}

XSection* TInterfaceForm::AddSection(const std::string& caption) {
  XSection* s = XSection::CreateSection(this, PageBox, X, Y);
  // A primary header becomes both the last primary and the last hidden section. Hidden controls
  // that follow without a hidden header of their own are therefore named under it. A hidden header
  // replaces only the hidden one.
  if (HiddenParam == TVisibility::Primary) {
    LastSection = s;
    LastHiddenSection = s;
  } else {
    LastHiddenSection = s;
  }
  RegisterControl(s);
  s->OnAltSectionClick = [this](XSection* sec, bool toggle) { SectionClick(sec, toggle); };
  std::string c = caption;
  // Tabs become spaces only in the identifier. The shown caption keeps the original text behind a
  // leading space.
  std::replace(c.begin(), c.end(), '\t', ' ');
  std::string name;
  RegisterParam(HiddenParam, c, s, true, name);
  s->SetCaption(" " + caption);
  if (Twins()) {
    // The twin header copies the position, size and caption onto the slave box and is reachable
    // through SlaveSection.
    XSection* t = XSection::CreateSection(this, SlaveBoxOf(), s->Left(), s->Top());
    t->SetBounds(s->Left(), s->Top(), s->Width(), s->Height());
    t->SetCaption(s->Caption());
    s->SlaveSection = t;
  }
  // Every non-primary builder advances Y by the element's height, so the next element is placed
  // below it.
  Y += s->Height();
  return s;
}

XLabel* TInterfaceForm::AddLabel(const std::string& caption) {
  XLabel* l = XLabel::CreateLabel(this, PageBox, X, Y);
  l->SetCaption(caption);
  Y += l->Height();
  return l;
}

XParamButton* TInterfaceForm::AddButton(const void* paramAddr, const std::string& caption, int width,
                                        int height) {
  auto* b = new XParamButton(this, caption, PageBox, X, Y);
  if (width > 0) b->SetWidth(width);
  if (height > 0) b->SetHeight(height);
  RegisterControl(b);
  Bind(b, paramAddr);
  // Only a bound button gets a host parameter and a ParamID. An unbound one is still bound with
  // parameter -1 and listed in ParamControls.
  if (paramAddr) {
    std::string name;
    RegisterParam(HiddenParam, caption, b, false, name);
    b->ParamID = name;
  }
  if (Twins()) {
    XButton* t = XButton::CreateButton(this, SlaveBoxOf(), b->Left(), b->Top());
    TFont f = b->Font();
    // The twin button copies the font but with style 0.
    f.Style = 0;
    t->SetFont(f);
    t->SetBounds(b->Left(), b->Top(), b->Width(), b->Height());
    t->SetCaption(b->Caption());
    b->SlaveButton = t;
  }
  Y += b->Height();
  return b;
}

XParamCombo* TInterfaceForm::AddCombo(const void* paramAddr, const std::string& caption,
                                      const std::string& values, bool textLess, const std::string& title,
                                      int width, XParamCombo** master, bool minus, bool hashed) {
  auto* c = new XParamCombo(this, caption, PageBox, X, Y, values, textLess, title, master, minus, hashed);
  if (width > 0) {
    // The width is applied to both the control and its Combo.
    c->Width = width;
    c->Combo->SetWidth(width);
  }
  RegisterControl(c);
  Bind(c, paramAddr);
  std::string name;
  // Unlike a button, a combo is registered with the host whether or not it is bound.
  RegisterParam(HiddenParam, caption, c, false, name);
  c->ParamID = name;
  if (dynamic_cast<XScrollBox*>(PageBox)) {
    // Random edits are added only on a scroll box page. Both the normal and the extended range are
    // 0..last index, so an empty list gives 0..-1.
    const double n = static_cast<double>(c->Combo->Items.size()) - 1;
    AddRandomEdits(c, SlaveBoxOf(), c->Combo, c->Text, c->RandomText, c->LowEdit, c->HighEdit, 0, n, 0, n,
                   TParamKind::IntegerInteger);
  }
  Y += c->Height;
  return c;
}

XParamSlider* TInterfaceForm::MakeSlider(const void* paramAddr, const std::string& caption, double min,
                                         double max, double extMin, double extMax, const std::string& title,
                                         const void* scaledParamAddr, TParamKind kind) {
  auto* s = new XParamSlider(this, caption, PageBox, X, Y, min, max, extMin, extMax, title);
  RegisterControl(s);
  Bind(s, paramAddr);
  // A scaled field outside the record gives 0, the same as having no scaled field.
  s->ScaledParam = scaledParamAddr ? std::max(ParamOf(scaledParamAddr), 0) : 0;
  std::string name;
  RegisterParam(HiddenParam, caption, s, false, name);
  s->ParamID = name;
  if (dynamic_cast<XScrollBox*>(PageBox))
    AddRandomEdits(s, SlaveBoxOf(), s->Slider, s->Text, s->RandomText, s->LowEdit, s->HighEdit, min, max,
                   extMin, extMax, kind);
  // The kind reaches the slider and its value field here. The random edits have already received
  // it as an argument.
  s->Kind = kind;
  s->Edit->Kind = kind;
  Y += s->Height;
  return s;
}

XParamSlider* TInterfaceForm::AddSlider(const void* paramAddr, const std::string& caption, double min,
                                        double max, double extMin, double extMax, const std::string& title,
                                        const void* scaledParamAddr) {
  return MakeSlider(paramAddr, caption, min, max, extMin, extMax, title, scaledParamAddr,
                    TParamKind::SingleSingle);
}

XParamSlider* TInterfaceForm::AddSingleIntegerSlider(const void* paramAddr, const std::string& caption,
                                                     double min, double max, double extMin, double extMax,
                                                     const std::string& title, const void* scaledParamAddr) {
  return MakeSlider(paramAddr, caption, min, max, extMin, extMax, title, scaledParamAddr,
                    TParamKind::SingleInteger);
}

XParamSlider* TInterfaceForm::AddIntegerSlider(const void* paramAddr, const std::string& caption, int min,
                                               int max, int extMin, int extMax, const std::string& title) {
  return MakeSlider(paramAddr, caption, min, max, extMin, extMax, title, nullptr, TParamKind::IntegerInteger);
}

XParamSlider* TInterfaceForm::AddSlaveSlider(const void* paramAddr, const std::string& caption, double min,
                                             double max, double extMin, double extMax,
                                             const std::string& title, const void* scaledParamAddr) {
  TWinControl* box = SlaveBoxOf();
  // A slave slider sits on the slave box, or on the page box if there is none. It is bound, but it
  // gets no RegisterControl call, no host parameter, no ParamID and no random edits.
  auto* s = new XParamSlider(this, caption, box ? box : PageBox, X, Y, min, max, extMin, extMax, title);
  Bind(s, paramAddr);
  s->ScaledParam = scaledParamAddr ? std::max(ParamOf(scaledParamAddr), 0) : 0;
  Y += s->Height;
  return s;
}

void TInterfaceForm::AddRandomEdits(TComponent* control, TWinControl* parent, TControl* source,
                                    XLabel* textLabel, XLabel*& randomLabel, XRandomEdit*& lowEdit,
                                    XRandomEdit*& highEdit, double min, double max, double extMin,
                                    double extMax, TParamKind kind) {
  // Without the Randomizer setting, the form flag, a parent or a source widget, no edits are made
  // and the out-references stay as they were.
  if (!SettingsOf(this).Randomizer || !Randomization || !parent || !source) return;
  // Near-zero minimums snap to 0, so 1e-6 becomes 0. An end marked NoExtRange falls back to the
  // matching normal end.
  if (std::abs(min) < 1e-5) min = 0;
  if (std::abs(extMin) < 1e-5) extMin = 0;
  if (extMin == NoExtRange) extMin = min;
  if (extMax == NoExtRange) extMax = max;
  // The source is split into two halves with a 2-pixel gap. For a width of 100: the low edit is at
  // Left with width 49, and the high edit is at Left + 51 with width 49.
  const int half = source->Width() / 2;
  lowEdit = XRandomEdit::CreateEdit(control, parent, source->Left(), source->Top());
  lowEdit->SetBounds(source->Left(), source->Top(), half - 1, source->Height());
  highEdit = XRandomEdit::CreateEdit(control, parent, source->Left() + half + 1, source->Top());
  highEdit->SetBounds(source->Left() + half + 1, source->Top(), half - 1, source->Height());
  highEdit->High = true;
  for (XRandomEdit* e : {lowEdit, highEdit}) {
    e->Kind = kind;
    e->Min = min;
    e->Max = max;
    e->ExtMin = extMin;
    e->ExtMax = extMax;
    e->InterfaceForm = this;
    e->ParentForm = parent->ParentForm();
  }
  if (textLabel) {
    randomLabel = XLabel::CreateLabel(control, parent, textLabel->Left(), textLabel->Top());
    randomLabel->SetColor(textLabel->Color());
    randomLabel->SetFont(textLabel->Font());
    randomLabel->SetWidth(source->Width());
    // The random label sits over the text label and shows its caption followed by min..max in
    // fixed notation.
    randomLabel->SetCaption(textLabel->Caption() + " " + grumlet::rtl::FormatFixed(min, 7) + ".." +
                            grumlet::rtl::FormatFixed(max, 7));
  } else {
    // The reference is cleared whenever there is no text label to copy.
    randomLabel = nullptr;
  }
}

XSection* TInterfaceForm::AddPrimarySection(const std::string& caption) {
  const int y = Y;
  XSection* s = AddSection(caption);
  // Y is restored, so the element built next lands at the same place as this primary one.
  Y = y;
  PrimaryParams.push_back(s);
  return s;
}

XParamButton* TInterfaceForm::AddPrimaryButton(const void* paramAddr, const std::string& caption, int width,
                                               int height) {
  const int y = Y;
  XParamButton* b = AddButton(paramAddr, caption, width, height);
  Y = y;
  PrimaryParams.push_back(b);
  return b;
}

XParamCombo* TInterfaceForm::AddPrimaryCombo(const void* paramAddr, const std::string& caption,
                                             const std::string& values, bool textLess,
                                             const std::string& title, int width, XParamCombo** master,
                                             bool minus, bool hashed) {
  const int y = Y;
  XParamCombo* c = AddCombo(paramAddr, caption, values, textLess, title, width, master, minus, hashed);
  Y = y;
  PrimaryParams.push_back(c);
  return c;
}

XParamSlider* TInterfaceForm::AddPrimarySlider(const void* paramAddr, const std::string& caption, double min,
                                               double max, double extMin, double extMax,
                                               const std::string& title, const void* scaledParamAddr) {
  const int y = Y;
  XParamSlider* s = AddSlider(paramAddr, caption, min, max, extMin, extMax, title, scaledParamAddr);
  Y = y;
  PrimaryParams.push_back(s);
  return s;
}

XSection* TInterfaceForm::AddHiddenSection(const std::string& caption) {
  // HiddenParam is Hidden only during the build call and returns to Primary afterwards. Every
  // hidden builder therefore leaves the form in Primary mode.
  HiddenParam = TVisibility::Hidden;
  XSection* s = AddSection(caption);
  HiddenParam = TVisibility::Primary;
  HiddenParams.push_back(s);
  // The header and its twin stay hidden until ShowHiddenParams shows them.
  s->Hide();
  if (s->SlaveSection) s->SlaveSection->Hide();
  return s;
}

XParamButton* TInterfaceForm::AddHiddenButton(const void* paramAddr, const std::string& caption, int width,
                                              int height) {
  HiddenParam = TVisibility::Hidden;
  XParamButton* b = AddButton(paramAddr, caption, width, height);
  HiddenParam = TVisibility::Primary;
  HiddenParams.push_back(b);
  b->Hide();
  if (b->SlaveButton) b->SlaveButton->Hide();
  return b;
}

XParamCombo* TInterfaceForm::AddHiddenCombo(const void* paramAddr, const std::string& caption,
                                            const std::string& values, bool textLess,
                                            const std::string& title, int width, XParamCombo** master,
                                            bool minus, bool hashed) {
  HiddenParam = TVisibility::Hidden;
  XParamCombo* c = AddCombo(paramAddr, caption, values, textLess, title, width, master, minus, hashed);
  HiddenParam = TVisibility::Primary;
  HiddenParams.push_back(c);
  // Combos and sliders are hidden through SetVisible, which also takes RandomizePage, rather than
  // through Hide.
  c->SetVisible(false, RandomizePage);
  return c;
}

XParamSlider* TInterfaceForm::AddHiddenSlider(const void* paramAddr, const std::string& caption, double min,
                                              double max, double extMin, double extMax,
                                              const std::string& title, const void* scaledParamAddr) {
  HiddenParam = TVisibility::Hidden;
  XParamSlider* s = AddSlider(paramAddr, caption, min, max, extMin, extMax, title, scaledParamAddr);
  HiddenParam = TVisibility::Primary;
  HiddenParams.push_back(s);
  s->SetVisible(false, RandomizePage);
  return s;
}

XParamSlider* TInterfaceForm::AddHiddenSingleIntegerSlider(const void* paramAddr, const std::string& caption,
                                                           double min, double max, double extMin,
                                                           double extMax, const std::string& title,
                                                           const void* scaledParamAddr) {
  HiddenParam = TVisibility::Hidden;
  XParamSlider* s =
      AddSingleIntegerSlider(paramAddr, caption, min, max, extMin, extMax, title, scaledParamAddr);
  HiddenParam = TVisibility::Primary;
  HiddenParams.push_back(s);
  s->SetVisible(false, RandomizePage);
  return s;
}

}  // namespace grumlet::toolkit
