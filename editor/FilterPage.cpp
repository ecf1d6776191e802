// The Filters / LFOs page: four filter columns, the build label, four LFO columns below.
#include "editor/EditorUnit.h"
#include "patch/PatchUnit.h"

void TEditorForm::BuildFilterPage() {
  const XPatchParams* T = Template;
  Page = FilterPage;
  PageBox = Pages[FilterPage];

  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    X = 4 + 155 * (i - 1);
    Y = 4;
    XSection* section = AddSection("Filter #" + std::to_string(i));
    section->SetWidth(ButtonWidth);
    Y = 4;
    XParamButton* b = AddPrimaryButton(&T->FilterPostFeed.v[l], "PostFeed");
    b->SetLeft(X + ButtonWidth + 1);
    b->AdjustSlave();
    b = AddHiddenButton(&T->FilterDeclick.v[l], "Declick");
    b->SetLeft(X + ButtonWidth + 1);
    b->AdjustSlave();

    XParamCombo* c =
        AddCombo(&T->FilterType.v[l], "Type", FilterTypeItems, true, "", 0, nullptr, false, true);
    c->OnSetParam = Hook(&TEditorForm::FilterTypeSetParam);
    XParamSlider* s = AddSlider(&T->FilterCutoff.v[l], "Cutoff", 0, TopFrequency, NoExtRange, NoExtRange, "");
    s->Curve = Exp5;
    s->Edit->Mask = "####0.###";
    s->Key();
    s = AddPrimarySlider(&T->FilterReso.v[l], "Resonance", 0, 1, NoExtRange, NoExtRange, "");
    s->Key();
    AddHiddenSlider(&T->FilterModAmount.v[l], "Env" + std::to_string(i) + "Mod", -1, 1, -8, 8, "");
    s = AddPrimarySlider(&T->FilterGain.v[l], "Gain", 0, 1, -8, 8, "");
    s->Default = 1;
    AddHiddenSlider(&T->FilterVelocity.v[l], "Velocity", -1, 1, -8, 8, "");
    s = AddPrimarySlider(&T->FilterQompensate.v[l], "Qompensate", 0, 1, NoExtRange, NoExtRange, "");
    s->Curve = Exp10;
    s = AddHiddenSlider(&T->FilterTracking.v[l], "Tracking", -1, 1, NoExtRange, NoExtRange, "");
    s->OnSetParam = Hook(&TEditorForm::FilterTrackingSetParam);
    s = AddPrimarySlider(&T->FilterRange.v[l], "FilterRange", 0, TopFrequency, 0, TopFrequency, "");
    s->Default = static_cast<float>(TopFrequency);
    s->Curve = Exp1;
    s->Edit->Mask = "####0.###";
    s->OnSetParam = Hook(&TEditorForm::FilterRangeSetParam);
    s = AddHiddenSingleIntegerSlider(&T->FilterCenter.v[l], "Center", 0, 127, NoExtRange, NoExtRange, "");
    s->Default = 60;
    s->OnSetParam = Hook(&TEditorForm::FilterTrackingSetParam);
    AddPrimarySlider(&T->NoiseMix.v[l], "NoiseMix", 0, 1, -8, 8, "");
    FilterPole1InitSlider[i] = AddHiddenSlider(&T->FilterPole1Init.v[l], "Pole1Init", -1, 1, -8, 8, "");
    s = AddSlider(&T->FilterPan.v[l], "Pan", -1, 1, NoExtRange, NoExtRange, "");
    s->Key();
    s = AddSlider(&T->FilterLevel.v[l], "Level", 0, 1, -8, 8, "");
    s->Default = 1;
    s->Key();
    MergeHiddenParams();
  }

  // The build label at the end of the fourth filter column; it takes no room.
  const int yf = Y;
  X = 3 * ControlWidth + 19;
  BuildLabel = AddLabel(std::string("Build ") + PatchBuild);
  BuildLabel->Alignment = ui::TAlignment::taRightJustify;
  BuildLabel->SetFontSize(8);
  BuildLabel->SetFontStyle(ui::fsBold);
  BuildLabel->SetWidth(ControlWidth);
  Y = yf;

  LfoShapeItems = BuildLfoShapeItems();
  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    const int top = yf + 16;
    X = 4 + 155 * (i - 1);
    Y = top;
    XSection* section = AddSection("LFO #" + std::to_string(i));
    section->SetWidth(ButtonWidth);
    Y = top;
    XParamButton* b = AddButton(&T->LfoClocked.v[l], "Clocked");
    b->SetLeft(X + ButtonWidth + 1);
    b->AdjustSlave();
    b->OnSetParam = Hook(&TEditorForm::LfoClockedSetParam);

    XParamCombo* c = AddCombo(&T->LfoShape.v[l], "Shape", LfoShapeItems, false, "", 0, nullptr, false, true);
    c->OnSetParam = Hook(&TEditorForm::LfoShapeSetParam);
    c->Key();
    XParamSlider* s = AddSlider(&T->LfoRate.v[l], "Rate", 0, 10, 0, 1000, "");
    s->Default = 0.1f;
    s->Curve = Exp3;
    s->Edit->Mask = "####0.#####";
    s->OnSetParam = Hook(&TEditorForm::LfoRateSetParam);
    s->Key();
    s = AddSlider(&T->LfoLevel.v[l], "Level", 0, 1, -8, 8, "");
    s->Default = 1;
    AddSlider(&T->LfoRandom.v[l], "Random", 0, 1, NoExtRange, NoExtRange, "");
    AddSlider(&T->LfoOffset.v[l], "Offset", -1, 1, -8, 8, "");
    AddPrimarySlider(&T->LfoFadeIn.v[l], "FadeIn", 0, 10, 0, 100, "");
    s = AddHiddenSlider(&T->LfoSmooth.v[l], "Smooth", 0, 1, NoExtRange, NoExtRange, "");
    s->Curve = Log5;
    s = AddIntegerSlider(&T->LfoQuantize.v[l], "Quantize", 0, 8191, NoExtInt, NoExtInt, "");
    s->OnGetParam = Hook(&TEditorForm::QuantizeGetParam);
    s->OnSetParam = Hook(&TEditorForm::QuantizeSetParam);
    MergeHiddenParams();
  }
}
