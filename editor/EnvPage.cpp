// The Envelopes page: four blocks of two columns (times and step rows, levels and curves), two
// side by side in the upper band and two in the lower one. Envelope 4 shapes the amplitude.
#include "editor/EditorUnit.h"
#include "plugin/SettingsUnit.h"

namespace grumlet::editor {

namespace {
// The stage tag of a time slider's caption.
const char* const StageTags[5] = {" [A]", " [D]", " [S]", "", " [R]"};
}  // namespace

void TEditorForm::BuildEnvPage() {
  const XPatchParams* T = Template;
  EnvCurveItems = BuildEnvCurveItems();
  const std::string envStepItems = EnvStepItemsText;
  Page = EnvPage;
  PageBox = Pages[EnvPage];
  int yb = 4;

  X = -151;
  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    X = X + 155;
    const int xa = X;

    // Header row: the section over column A, the button pairs in column B.
    Y = yb;
    XSection* section = AddSection("Env #" + std::to_string(i) + (i == 4 ? " Amp" : ""));
    section->SetWidth(ControlWidth);
    Y = yb;
    XParamButton* b = AddPrimaryButton(&T->LfoStartPhase.v[l], "FreeLFO" + std::to_string(i));
    b->SetLeft(xa + ControlWidth + 4);
    b->AdjustSlave();
    Y = yb;
    b = AddHiddenButton(&T->VoiceLfo.v[l], "VoiceLFO" + std::to_string(i));
    b->DefaultFalse = 0xFFFFFFFFu;  // this field is set while the button is up
    b->DefaultTrue = 0;
    b->SetLeft(xa + ControlWidth + 4);
    b->AdjustSlave();
    Y = yb;
    b = AddPrimaryButton(&T->EnvRetrigger.v[l], "Legato");
    b->SetLeft(xa + (3 * ControlWidth) / 2 + 5);
    b->AdjustSlave();
    b = AddHiddenButton(&T->EnvDeclick.v[l], "Declick");
    b->SetLeft(xa + (3 * ControlWidth) / 2 + 5);
    b->AdjustSlave();

    // Column A: the stage times, then the step rows with their digit labels.
    for (int j = 0; j <= 4; ++j) {
      XParamSlider* s = TableSlider(&TEditorForm::AddSlider, &T->EnvTime[j].v[l],
                                    "Time" + std::to_string(j) + StageTags[j]);
      s->Edit->Mask = "####0.#####";
      s->OnSetParam = Hook(&TEditorForm::EnvTimeSetParam);
      if (j != 3) s->Key();
      // A time beyond the slider's end (through the extended range) shows in the overflow colour.
      s->Slider->Overflow = OverflowHigh;
    }
    X = xa + 12;
    Y = Y + 2;
    for (int j = 0; j <= 4; ++j) {
      const int yj = Y;
      XLabel* digit = AddLabel(std::to_string(j));
      digit->SetBounds(xa, yj + 2, 12, digit->Height());
      Y = yj;
      XLabel* twin = nullptr;
      if (EditorSettings.Randomizer.load() && Pages[EnvPage]->SlaveBox) {
        twin = XLabel::CreateLabel(this, Pages[EnvPage]->SlaveBox, digit->Left(), digit->Top());
        twin->SetCaption(digit->Caption());
      }
      XParamCombo* c = AddCombo(&T->EnvStep[j].v[l], "Step" + std::to_string(j), envStepItems, true, "",
                                ControlWidth - 12, nullptr, false, true);
      c->Text = digit;
      c->RandomText = twin;
      c->Default = 1;
      c->Tag = j;
      c->OnGetParam = Hook(&TEditorForm::EnvStepGetParam);
      c->OnSetParam = Hook(&TEditorForm::EnvStepSetParam);
    }

    // Column B: the stage levels (the amplitude's from 0), then the curves.
    X = xa + 155;
    Y = yb + 16;
    for (int j = 0; j <= 4; ++j) {
      XParamSlider* s =
          TableSlider(&TEditorForm::AddSlider, &T->EnvLevel[j].v[l], "Level" + std::to_string(j));
      if (j != 3) s->Key();
    }
    Y = Y + 2;
    for (int j = 0; j <= 4; ++j) {
      XParamCombo* c = AddCombo(&T->EnvCurve[j].v[l], "Curve" + std::to_string(j), EnvCurveItems, true, "", 0,
                                nullptr, false, true);
      c->ii = j;
      c->jj = i;
      c->Default = 5;
      c->OnSetParam = Hook(&TEditorForm::EnvCurveSetParam);
    }

    X = xa + 155;
    if (i == 2) {
      X = -151;
      yb = Y + 5;
    }
    MergeHiddenParams();
  }
}

}  // namespace grumlet::editor
