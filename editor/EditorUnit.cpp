// EditorUnit: the editor object, the form's core (control lists, patch label mark, page tabs,
// the update guard) and the binding of every control to the patch.
#include "editor/EditorUnit.h"

#include "platform/rtl/Files.h"
#include "plugin/EditorBridge.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

const std::array<const char*, PageCount> PageTitles = {"Oscillators / Sound", "Filters / LFOs", "Envelopes",
                                                       "Modulation / Delay"};

// The editor window's fixed size.
constexpr int EditorWidth = 624;
constexpr int EditorHeight = 557;

// ---- XPageButton -------------------------------------------------------------------------------

XPageButton::XPageButton(ui::TComponent* owner) : XButton(owner) {}

void XPageButton::Click() {
  TEditorForm* form = EditorForm;
  if (!form) return XButton::Click();
  if (Down) {
    // The tab of the page shown: switch the layer of all pages at once.
    if (form->HiddenPage == TVisibility::Primary) {
      form->HiddenPage = TVisibility::Hidden;
      form->ShowHiddenParams(TVisibility::Hidden);
    } else {
      form->HiddenPage = TVisibility::Primary;
      form->ShowPrimaryParams();
    }
    const bool hidden = form->HiddenPage != TVisibility::Primary;
    for (XPageButton* tab : form->PageButtons) {
      if (!tab) continue;
      tab->HiddenDown = hidden;
      tab->Repaint();
    }
    return;
  }
  XButton::Click();
  form->SelectPage(this);
}

// ---- TEditorForm -------------------------------------------------------------------------------

TEditorForm::TEditorForm(ui::TComponent* owner, SynthEditorModel* model) : TInterfaceForm(owner, model) {
  SetCaption("Grumlet");
  // The window size is fixed; the panels and page boxes follow it.
  SetBounds(0, 0, EditorWidth, EditorHeight);
}

TEditorForm::~TEditorForm() = default;

// The table numbers the slider curves as the toolkit does.
static_assert(static_cast<SliderCurve>(CurveLin) == SliderCurve::Lin &&
              static_cast<SliderCurve>(CurveExp(1)) == SliderCurve::Exp1 &&
              static_cast<SliderCurve>(CurveExp(20)) == SliderCurve::Exp20 &&
              static_cast<SliderCurve>(CurveLog(1)) == SliderCurve::Log1 &&
              static_cast<SliderCurve>(CurveLog(20)) == SliderCurve::Log20);
static_assert(NoExtEnd == NoExtRange);

namespace {
// The row of a field of the address template, and the field's slot in it: its range, curve and
// reset value. A field without a row (or a row without a range) gets the empty range: the page
// tests find it.
struct TTableRange {
  ParamRange Normal, Extended;
  uint8_t Curve = CurveLin;
  float Reset = 0;
};
TTableRange TableRangeOf(const XPatchParams* templ, const void* field) {
  const auto at =
      static_cast<uint32_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(templ));
  int slot = 0;
  const PatchParam* r = FindPatchParam(at, &slot);
  if (!r) return {};
  return {r->Normal[SlotLane(*r, slot)], r->Extended, r->Curve, SlotReset(*r, slot)};
}
}  // namespace

XParamSlider* TEditorForm::TableSlider(TSliderBuilder add, const void* field, const std::string& caption) {
  const TTableRange r = TableRangeOf(Template, field);
  XParamSlider* s =
      (this->*add)(field, caption, r.Normal.Lo, r.Normal.Hi, r.Extended.Lo, r.Extended.Hi, "", nullptr);
  if (r.Curve != CurveLin) s->Curve = static_cast<SliderCurve>(r.Curve);
  s->Default = r.Reset;
  return s;
}

XParamButton* TEditorForm::ColumnHead(int x, int y, const std::string& title, TButtonBuilder add,
                                      const void* field, const std::string& caption) {
  X = x;
  Y = y;
  AddSection(title)->SetWidth(ButtonWidth);
  Y = y;
  return BesideSection((this->*add)(field, caption, 0, 0));
}

XParamButton* TEditorForm::BesideSection(XParamButton* b) {
  b->SetLeft(X + ButtonWidth + 1);
  b->AdjustSlave();
  return b;
}

XParamSlider* TEditorForm::TableIntegerSlider(const void* field, const std::string& caption) {
  const TTableRange r = TableRangeOf(Template, field);
  XParamSlider* s =
      AddIntegerSlider(field, caption, static_cast<int>(r.Normal.Lo), static_cast<int>(r.Normal.Hi),
                       static_cast<int>(r.Extended.Lo), static_cast<int>(r.Extended.Hi), "");
  s->Default = r.Reset;
  return s;
}

void TEditorForm::RegisterControl(ui::TComponent* control) {
  if (control) PageControls[Page].push_back(control);
}

void TEditorForm::Captioner() {
  if (!PatchLabel || !ActiveMulti || !ActivePatch) return;
  // The label names the patch's file as it is now (a project save may have moved the patch to an
  // automatic file, a chunk restore may have named another) and carries the modified mark. The
  // name is a copy taken under its lock: the host's thread may be replacing it.
  const std::string name = grumlet::rtl::ExtractFileName(ActivePatch->PatchFile.Get());
  const std::string caption = (ActiveMulti->Modified.load() ? "*" : "") + name;
  if (PatchLabel->Caption() != caption) {
    PatchLabel->SetCaption(caption);
    PatchLabel->Repaint();
  }
}

void TEditorForm::ActivatePage(TPage page) {
  if (PageButtons[page]) PageButtons[page]->Click();
}

void TEditorForm::SelectPage(XPageButton* button) {
  if (!button) return;
  for (int p = 0; p < PageCount; ++p) {
    if (PageButtons[p] == button) continue;
    if (PageButtons[p]) {
      PageButtons[p]->Down = false;
      PageButtons[p]->Repaint();
    }
    if (Pages[p]) {
      Pages[p]->Hide();
      if (Pages[p]->SlaveBox) Pages[p]->SlaveBox->Hide();
    }
  }
  Page = button->Index;
  XScrollBox* box = Pages[Page];
  PageBox = box;
  if (!box) return;
  ui::TWinControl* shown = box;
  if (RandomizePage && box->SlaveBox) {
    box->Hide();
    box->SlaveBox->Show();
    shown = box->SlaveBox;
  } else {
    box->Show();
    if (box->SlaveBox) box->SlaveBox->Hide();
  }
  // Only a shown form can take the focus; a hidden one keeps none.
  if (shown->CanFocus()) SetActiveControl(shown);
}

void TEditorForm::BeginUpdate() {
  if (Synthesizer) Synthesizer->BeginProcessUpdate();
}

void TEditorForm::EndUpdate() {
  if (Synthesizer) Synthesizer->EndProcessUpdate();
}

TEditorForm::TWriterScope::TWriterScope(TEditorForm& form) {
  if (form.Synthesizer) m_scope.emplace(form.Synthesizer->Lock);
}

EditorModel* TEditorForm::ModelOf(XPatch* patch) {
  if (!patch) return nullptr;
  if (auto* own = static_cast<SynthEditorModel*>(Model); own && own->Patch == patch) return own;
  for (auto& m : OtherModels)
    if (m->Patch == patch) return m.get();
  OtherModels.push_back(std::make_unique<SynthEditorModel>(Synthesizer, ActiveMulti, patch));
  return OtherModels.back().get();
}

void TEditorForm::AssignPatch(XPatch* patch) {
  EditorModel* model = ModelOf(patch);
  if (RandomizatorSlider) {
    RandomizatorSlider->Model = model;
    RandomizatorSlider->UndoList.clear();
    RandomizatorSlider->GetParam();
    RandomizatorSlider->SetRandom();
  }
  Captioner();
  for (auto& list : PageControls) {
    for (ui::TComponent* entry : list) {
      if (auto* button = dynamic_cast<XParamButton*>(entry)) {
        button->Model = model;
        button->GetParam();
        button->Repaint();
        button->SetRandom();
      } else if (auto* combo = dynamic_cast<XParamCombo*>(entry)) {
        combo->Model = model;
        combo->UndoList.clear();
        combo->GetParam();
        combo->SetRandom();
      } else if (auto* slider = dynamic_cast<XParamSlider*>(entry)) {
        slider->Model = model;
        slider->UndoList.clear();
        slider->GetParam();
        slider->SetRandom();
      }
    }
  }
}

void TEditorForm::ReadArrivedPatch() {
  if (!PatchArrived.exchange(false)) return;
  if (RandomizatorSlider) {
    RandomizatorSlider->GetParam();
    RandomizatorSlider->SetRandom();
  }
  for (auto& list : PageControls) {
    for (ui::TComponent* entry : list) {
      if (auto* button = dynamic_cast<XParamButton*>(entry)) {
        button->SetRandom();
        if (button->SlaveButton) button->SlaveButton->Repaint();
      } else if (auto* combo = dynamic_cast<XParamCombo*>(entry)) {
        combo->SetRandom();
      } else if (auto* slider = dynamic_cast<XParamSlider*>(entry)) {
        slider->SetRandom();
      }
    }
  }
}

// ---- XEditor -----------------------------------------------------------------------------------

XEditor::XEditor(XSynthesizer& synth) : XInterface(synth) {
  Rectangle = {0, 0, EditorHeight, EditorWidth};
  auto model = std::make_unique<SynthEditorModel>(&synth, synth.Multi.get(), &synth.Multi->Patch());
  auto* form = new TEditorForm(nullptr, model.get());
  HostParamList::Model = model.get();
  FormModel = std::move(model);
  EditorForm = form;
  form->Synthesizer = &synth;
  form->ParamList = this;
  form->ActiveMulti = synth.Multi.get();
  form->ActivePatch = &synth.Multi->Patch();
  form->CreateEditor();
  // Bound now, not at the first open: host automation and SysEx work before the editor was ever
  // shown.
  form->AssignPatch(form->ActivePatch);
  form->Captioner();
}

XEditor::~XEditor() {
  // The window goes after this: dialogs it cancels then must not act on the patch.
  if (TEditorForm* form = Form()) form->CancelDialogs();
}

void XEditor::close() {
  // Dialogs still open are cancelled with the window; their continuations then do nothing.
  if (TEditorForm* form = Form()) form->CancelDialogs();
  XInterface::close();
}

int32_t XEditor::Open(void* ptr) {
  TEditorForm* form = Form();
  if (!form) return XInterface::Open(ptr);
  if (!Initialized) {
    Initialized = true;
  } else {
    // Reopening shows fresh drop-down lists. The label names the file with the mark it has now;
    // ranges of a patch that arrived while the editor was closed are read.
    form->Captioner();
    form->ReadArrivedPatch();
    for (auto& list : form->PageControls) {
      for (ui::TComponent* entry : list) {
        if (auto* combo = dynamic_cast<XParamCombo*>(entry)) {
          if (combo->Combo && combo->Combo->ListBox) {
            XListBox* box = combo->Combo->ListBox;
            box->Items.clear();
            for (const TComboItem& item : combo->Combo->Items) box->Items.push_back(item.Text);
            box->ItemsChanged();
          }
        }
      }
    }
  }
  // Whatever reached the patch while the window was closed (host values, a restored chunk, SysEx)
  // shows in every control and value field from the first picture on.
  form->ShowPatchValues();
  form->SetBounds(0, 0, EditorWidth, EditorHeight);
  return 1;
}

void XEditor::PatchReplaced() {
  if (TEditorForm* form = Form()) form->PatchArrived.store(true);
  XInterface::PatchReplaced();
  // The label names the patch's file as it is now.
  XInterface::Captioner();
}

XEditorBridge* CreateSynthEditor(XSynthesizer& synth) { return new XEditor(synth); }

void InstallSynthEditor() { SetEditorFactory(&CreateSynthEditor); }

}  // namespace grumlet::editor
