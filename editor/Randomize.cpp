// The randomizer view: every page has a twin box on which each control is represented by its
// random range (or a toggle for buttons); drawing a new patch takes every control into its range.
#include <optional>

#include "editor/EditorUnit.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

void TEditorForm::RandomizeClick(ui::TControl*) {
  if (!EditorSettings.Randomizer.load()) return;
  const ui::TShiftState keys = ui::CurrentShiftState();
  if ((keys & ui::ssAlt) || (!(keys & (ui::ssCtrl | ui::ssShift)) && !RandomizePage)) {
    // Leave: the ranges typed into the fields go to the patch, and the pages come back.
    RandomizePatch(true);
    ShowRandomizePage(false);
  } else {
    RandomizePatch(false);
  }
}

void TEditorForm::ShowRandomizePage(bool on) {
  RandomizePage = on;
  SelectPage(PageButtons[Page]);
  // The patch label and the Load and Save buttons stay reachable on the first page's view.
  XScrollBox* first = Pages[OscPage];
  ui::TWinControl* parent = first;
  if (on && first && first->SlaveBox) parent = first->SlaveBox;
  if (!parent) return;
  for (ui::TControl* c : {static_cast<ui::TControl*>(PatchLabel), static_cast<ui::TControl*>(LoadButton),
                          static_cast<ui::TControl*>(SaveButton)})
    if (c) c->SetParent(parent);
}

void TEditorForm::RandomizePatch(bool setOnly) {
  if (!EditorSettings.Randomizer.load() || !ActiveMulti) return;
  // Drawing holds the audio thread off for the whole pass, so the new patch is heard at once;
  // storing the ranges only takes no guard.
  std::optional<TUpdateScope> guard;
  if (!setOnly) guard.emplace(*this);
  ActiveMulti->Modified.store(true);
  if (!setOnly) SaveAs = true;
  if (Synthesizer) Synthesizer->Modify();
  for (auto& list : PageControls) {
    for (ui::TComponent* entry : list) {
      if (auto* button = dynamic_cast<XParamButton*>(entry))
        button->Randomize(setOnly);
      else if (auto* combo = dynamic_cast<XParamCombo*>(entry))
        combo->Randomize(setOnly);
      else if (auto* slider = dynamic_cast<XParamSlider*>(entry))
        slider->Randomize(setOnly);
    }
  }
  Captioner();
}

// The twins of headers and buttons take their masters' final bounds (the pages move some of them
// after building); the "Randomize" label sits level with the Init button.
void TEditorForm::AlignSlaveControls() {
  if (!EditorSettings.Randomizer.load()) return;
  for (auto& list : PageControls) {
    for (ui::TComponent* entry : list) {
      if (auto* section = dynamic_cast<XSection*>(entry)) {
        if (XSection* twin = section->SlaveSection)
          twin->SetBounds(section->Left(), section->Top(), section->Width(), section->Height());
      } else if (auto* button = dynamic_cast<XParamButton*>(entry)) {
        if (XButton* twin = button->SlaveButton)
          twin->SetBounds(button->Left(), button->Top(), button->Width(), button->Height());
      }
    }
  }
  if (PatchLabel && PatchLabel->SlaveSection && InitButton)
    PatchLabel->SlaveSection->SetTop(InitButton->Top());
}

}  // namespace grumlet::editor
