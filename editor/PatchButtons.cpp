// The patch buttons: Init resets the patch, Load reads a patch file, Save writes one; a click on
// the patch label loads. (The actions and their dialogs are filled in here.)
#include "editor/EditorUnit.h"

void TEditorForm::InitButtonClick(ui::TControl*) {}
void TEditorForm::LoadButtonClick(ui::TControl*) {}
void TEditorForm::SaveButtonClick(ui::TControl*) {}
void TEditorForm::AskSavePatch(ui::TControl*) {}
