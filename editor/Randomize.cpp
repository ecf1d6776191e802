// The randomizer view: every page has a twin box on which each control is represented by its
// random range (or a toggle for buttons); drawing a new patch takes every control into its range.
#include "editor/EditorUnit.h"
#include "plugin/SettingsUnit.h"

void TEditorForm::RandomizeClick(ui::TControl*) {}
void TEditorForm::RandomizePatch(bool) {}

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
  if (PatchLabel && PatchLabel->SlaveSection && InitButton) PatchLabel->SlaveSection->SetTop(InitButton->Top());
}
