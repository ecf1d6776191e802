// The build order of the editor (tabs, page boxes, the four pages) and the Oscillators / Sound
// page. The order in which the controls are built is the host's parameter numbering, so it must
// not change.
//
// Grid: four columns 155 pixels apart starting at X = 4; the builders place a control at the
// cursor (X, Y) and move Y down by its height, except the primary-layer builders, which leave Y
// for the hidden control that shares the place.
#include <memory>

#include "editor/EditorUnit.h"
#include "engine/CommonUnit.h"
#include "plugin/SettingsUnit.h"

namespace grumlet::editor {

void TEditorForm::CreateEditor() {
  ModSourceItems = BuildModSourceItems();
  ModDestItems = ModDestItemsText;
  FilterTypeItems = FilterTypeItemsText;
  for (auto& list : PageControls) list.clear();

  for (int k = 0; k < PageCount; ++k) {
    const auto p = static_cast<TPage>(k);
    auto* tab = new XPageButton(this);
    tab->SetParent(PagePanel);
    tab->EditorForm = this;
    tab->Index = p;
    tab->SetBounds(4 + 155 * k, 2, ControlWidth, 17);
    tab->SetCaption(PageTitles[k]);
    PageButtons[k] = tab;

    auto makeBox = [this]() {
      auto* box = new XScrollBox(this);
      box->SetParent(PagesPanel);
      box->SetAlign(ui::TAlign::alClient);
      box->SetVisible(false);
      box->SetParentColor(true);
      box->SetParentFont(true);
      return box;
    };
    Pages[k] = makeBox();
    Pages[k]->SlaveBox = makeBox();
  }

  // Only field addresses are taken from this record; it is never read or written.
  auto templ = std::make_unique<XPatchParams>();
  Template = templ.get();
  RecordAddr = Template;

  Page = OscPage;
  PageBox = Pages[OscPage];
  BuildOscPage();
  BuildFilterPage();
  BuildEnvPage();
  BuildModPage();

  AlignSlaveControls();
  HangHostHandlers();
  Template = nullptr;
  PageButtons[OscPage]->Click();
}

void TEditorForm::BuildOscPage() {
  const XPatchParams* T = Template;
  const std::string superTypeItems = SuperTypeItemsText;

  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    ColumnHead(4 + 155 * (i - 1), 4, "Osc #" + std::to_string(i), &TEditorForm::AddButton,
               &T->SubOscStartPhase.v[l], "FreeRun");

    XParamSlider* s = TableSlider(&TEditorForm::AddSingleIntegerSlider, &T->SubOscSemitone.v[l], "Semitone");
    s->OnSetParam = Hook(&TEditorForm::OscPitchSetParam);
    s->Key();
    s = TableSlider(&TEditorForm::AddPrimarySlider, &T->SubOscDetune.v[l], "Detune");
    s->OnSetParam = Hook(&TEditorForm::OscPitchSetParam);
    s = TableSlider(&TEditorForm::AddHiddenSlider, &T->SubOscFixedFreq.v[l], "FixedFreq");
    s->Edit->Mask = "####0.###";
    s->OnSetParam = Hook(&TEditorForm::FixedFreqSetParam);
    s = TableSlider(&TEditorForm::AddPrimarySlider, &T->SubOscPW.v[l], "PulseWidth");
    s->Key();
    TableSlider(&TEditorForm::AddHiddenSlider, &T->SubOscModAmount.v[l], "Env" + std::to_string(i) + "Mod");
    s = TableSlider(&TEditorForm::AddPrimarySlider, &T->SubOscRange.v[l], "OscRange");
    s->Edit->Mask = "####0.###";
    s->OnSetParam = Hook(&TEditorForm::OscRangeSetParam);
    s = TableSlider(&TEditorForm::AddHiddenSlider, &T->SubOscTracking.v[l], "Tracking");
    s->OnSetParam = Hook(&TEditorForm::OscPitchSetParam);
    TableSlider(&TEditorForm::AddSlider, &T->SubOscSawShape.v[l], "SawShape");
    TableSlider(&TEditorForm::AddSlider, &T->SubOscSawSigma1.v[l], "SawSigma1");
    TableSlider(&TEditorForm::AddSlider, &T->SubOscSawSigma2.v[l], "SawSigma2");
    s = TableSlider(&TEditorForm::AddSingleIntegerSlider, &T->SubOscCenter.v[l], "Center");
    s->OnSetParam = Hook(&TEditorForm::OscCenterSetParam);
    s = TableIntegerSlider(&T->SubOscSuperSaws.v[l], "SuperSaws");
    s->OnSetParam = Hook(&TEditorForm::UpdateSuperSaws);
    TableSlider(&TEditorForm::AddSlider, &T->SubOscSuperTune.v[l], "SuperTune");
    XParamCombo* c =
        AddCombo(&T->SubOscSuperType.v[l], "SuperType", superTypeItems, false, "", 0, nullptr, false, true);
    c->OnSetParam = Hook(&TEditorForm::SuperTypeSetParam);
    s = TableSlider(&TEditorForm::AddSlider, &T->SubOscLevel.v[l], "Level");
    s->Key();
    s = TableSlider(&TEditorForm::AddSlider, &T->SubOscMix.v[l], i <= 2 ? "Balance1-2" : "Balance3-4");
    s->Key();
    MergeHiddenParams();
  }

  X = 4;
  Y = Y + 3;
  const int y0 = Y;

  // Patch column. Polyphony, channel and audition note get no random range.
  AddSection("Patch");
  Randomization = false;
  XParamSlider* s = AddIntegerSlider(nullptr, "Polyphony", 0, 16, NoExtInt, NoExtInt, "");
  s->OnGetParam = Hook(&TEditorForm::PolyphonyGetParam);
  s->OnSetParam = Hook(&TEditorForm::PolyphonySetParam);
  s->Key();
  XParamCombo* c = AddCombo(nullptr, "MIDIChannel", MidiChannelItemsText, false, "", 0, nullptr, false, true);
  c->OnGetParam = Hook(&TEditorForm::MidiChannelGetParam);
  c->OnSetParam = Hook(&TEditorForm::MidiChannelSetParam);
  c->Key();
  // The randomize amount lives on the randomizer view only, in the audition note's place.
  const int slaveY = Y;
  RandomizatorSlider = TableSlider(&TEditorForm::AddSlaveSlider, &T->Randomizator, "Randomizator");
  Y = slaveY;
  s = TableIntegerSlider(&T->PlayNote, "PlayNote");
  s->OnSetParam = Hook(&TEditorForm::PlayNoteSetParam);
  s->Slider->FlatSlider = false;
  Randomization = true;

  // Voice column.
  XParamButton* b = ColumnHead(159, y0, "Voice", &TEditorForm::AddButton, &T->Oversample, "Oversample");
  b->DefaultTrue = 1;
  b->OnSetParam = Hook(&TEditorForm::OversampleSetParam);
  s = TableSlider(&TEditorForm::AddSlider, &T->Volume, "Amp/Volume");
  s->Key();
  c = AddPrimaryCombo(&T->VolumeModSource, "AmpSource", ModSourceItems, false, "", 0, nullptr, false, true);
  c->Default = 8;
  c->OnGetParam = Hook(&TEditorForm::ModSourceGetParam);
  c->OnSetParam = Hook(&TEditorForm::AmpSourceSetParam);
  AddHiddenCombo(&T->Declicker, "Declicker", DeclickerItemsText, false, "", 0, nullptr, false, true);
  TableSlider(&TEditorForm::AddPrimarySlider, &T->VolumeModAmount, "AmpAmount");
  TableSlider(&TEditorForm::AddHiddenSlider, &T->VolumeVelocity, "Velocity");
  MergeHiddenParams();

  // The patch label (a click loads) with Init below it; Load and Save in the last column.
  X = 314;
  Y = y0;
  PatchLabel = AddSection("");
  PatchLabel->Alignment = ui::TAlignment::taCenter;
  // A long name keeps the modified mark, its start and its extension in view.
  PatchLabel->ShortenMiddle = true;
  PatchLabel->OnClick = Notify(&TEditorForm::LoadButtonClick);
  Y = Y + 4;
  if (EditorSettings.Randomizer.load() && PatchLabel->SlaveSection) {
    XSection* twin = PatchLabel->SlaveSection;
    twin->Alignment = ui::TAlignment::taCenter;
    twin->SetHeight(18);
    twin->SetCaption("Randomize");
    twin->OnClick = Notify(&TEditorForm::RandomizeClick);
  }
  auto patchButton = [this](int left, int top, const char* caption,
                            void (TEditorForm::*click)(ui::TControl*)) {
    XButton* button = XButton::CreateButton(this, PageBox, left, top);
    button->Down = true;
    button->SetWidth(ControlWidth);
    button->SetHeight(16);
    button->SetCaption(caption);
    button->OnClick = Notify(click);
    return button;
  };
  InitButton = patchButton(314, Y, "Init", &TEditorForm::InitButtonClick);
  Y = Y + 16 + 4;
  X = 469;
  Y = y0;
  LoadButton = patchButton(469, Y, "Load", &TEditorForm::LoadButtonClick);
  Y = Y + 20;
  SaveButton = patchButton(469, Y, "Save", &TEditorForm::SaveButtonClick);

  // Title area: name, kind and the two stored lines, right-aligned under the patch buttons.
  std::string stored = DescrambleText(ScrambledTitleText);
  if (!stored.empty()) stored.erase(0, 1);
  const size_t slash = stored.find('/');
  const std::string line1 = slash == std::string::npos ? stored : stored.substr(0, slash);
  const std::string line2 = slash == std::string::npos ? std::string() : stored.substr(slash + 1);
  struct TitleRow {
    int top, height, size;
    std::string caption;
  };
  const TitleRow rows[4] = {{468, 19, 16, "Grumlet v1/32"},
                            {488, 16, 10, "Virtual Software Synthesizer"},
                            {505, 15, 9, line1},
                            {520, 15, 9, line2}};
  for (int k = 0; k < 4; ++k) {
    auto* label = new XLabel(this);
    label->SetParent(PageBox);
    label->SetBounds(2 * ControlWidth + 8, rows[k].top, 310, rows[k].height);
    label->Alignment = ui::TAlignment::taRightJustify;
    label->SetFontSize(rows[k].size);
    label->SetFontStyle(ui::fsBold);
    label->SetCaption(rows[k].caption);
    TitleLabels[k] = label;
  }
}

}  // namespace grumlet::editor
