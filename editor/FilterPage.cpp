// The Filters / LFOs page: four filter columns, the build label, four LFO columns below.
#include "editor/EditorUnit.h"
#include "patch/PatchUnit.h"

namespace grumlet::editor {

// Builds two bands of four columns each: the filters, then the build label, then the LFOs. Each
// control is placed at the shared X and Y cursor, so the order of the calls is the order on the
// page.
void TEditorForm::BuildFilterPage() {
  const XPatchParams* T = Template;
  Page = FilterPage;
  PageBox = Pages[FilterPage];

  // i runs 1..4 because FilterPole1InitSlider is indexed by i, not by lane, and l = i - 1 is the
  // index into each .v lane vector. The column's left edge is 4 + 155 * (i - 1); for example,
  // column 3 starts at 314.
  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    ColumnHead(4 + 155 * (i - 1), 4, "Filter #" + std::to_string(i), &TEditorForm::AddPrimaryButton,
               &T->FilterPostFeed.v[l], "PostFeed");
    BesideSection(AddHiddenButton(&T->FilterDeclick.v[l], "Declick"));

    XParamCombo* c =
        AddCombo(&T->FilterType.v[l], "Type", FilterTypeItems, true, "", 0, nullptr, false, true);
    c->OnSetParam = Hook(&TEditorForm::FilterTypeSetParam);
    XParamSlider* s = TableSlider(&TEditorForm::AddSlider, &T->FilterCutoff.v[l], "Cutoff");
    s->Edit->Mask = "####0.###";
    s->Key();
    s = TableSlider(&TEditorForm::AddPrimarySlider, &T->FilterReso.v[l], "Resonance");
    s->Key();
    TableSlider(&TEditorForm::AddHiddenSlider, &T->FilterModAmount.v[l], "Env" + std::to_string(i) + "Mod");
    TableSlider(&TEditorForm::AddPrimarySlider, &T->FilterGain.v[l], "Gain");
    TableSlider(&TEditorForm::AddHiddenSlider, &T->FilterVelocity.v[l], "Velocity");
    TableSlider(&TEditorForm::AddPrimarySlider, &T->FilterQompensate.v[l], "Qompensate");
    s = TableSlider(&TEditorForm::AddHiddenSlider, &T->FilterTracking.v[l], "Tracking");
    // Tracking and Center share FilterTrackingSetParam, which hands a filter update of every busy
    // voice to the guarded work.
    s->OnSetParam = Hook(&TEditorForm::FilterTrackingSetParam);
    s = TableSlider(&TEditorForm::AddPrimarySlider, &T->FilterRange.v[l], "FilterRange");
    s->Edit->Mask = "####0.###";
    // FilterRangeSetParam derives this lane's fixed-range word from FilterRange.
    s->OnSetParam = Hook(&TEditorForm::FilterRangeSetParam);
    s = TableSlider(&TEditorForm::AddHiddenSingleIntegerSlider, &T->FilterCenter.v[l], "Center");
    s->OnSetParam = Hook(&TEditorForm::FilterTrackingSetParam);
    TableSlider(&TEditorForm::AddPrimarySlider, &T->NoiseMix.v[l], "NoiseMix");
    // Kept under index i so that FilterTypeSetParam can add the slider's old value as an undo step
    // before writing the new Pole1Init.
    FilterPole1InitSlider[i] =
        TableSlider(&TEditorForm::AddHiddenSlider, &T->FilterPole1Init.v[l], "Pole1Init");
    s = TableSlider(&TEditorForm::AddSlider, &T->FilterPan.v[l], "Pan");
    s->Key();
    s = TableSlider(&TEditorForm::AddSlider, &T->FilterLevel.v[l], "Level");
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

  // Built once and shared by all four Shape combos.
  LfoShapeItems = BuildLfoShapeItems();
  for (int i = 1; i <= 4; ++i) {
    const int l = i - 1;
    // All four LFO columns start 16 below the label row.
    const int top = yf + 16;
    XParamButton* b = ColumnHead(4 + 155 * (i - 1), top, "LFO #" + std::to_string(i), &TEditorForm::AddButton,
                                 &T->LfoClocked.v[l], "Clocked");
    // LfoClockedSetParam and LfoRateSetParam both re-derive LfoTime for all four lanes, so a
    // change to either field keeps the times consistent.
    b->OnSetParam = Hook(&TEditorForm::LfoClockedSetParam);

    XParamCombo* c = AddCombo(&T->LfoShape.v[l], "Shape", LfoShapeItems, false, "", 0, nullptr, false, true);
    // LfoShapeSetParam queues guarded work that sets the lane's LfoTable from its LfoShape.
    c->OnSetParam = Hook(&TEditorForm::LfoShapeSetParam);
    c->Key();
    XParamSlider* s = TableSlider(&TEditorForm::AddSlider, &T->LfoRate.v[l], "Rate");
    s->Edit->Mask = "####0.#####";
    s->OnSetParam = Hook(&TEditorForm::LfoRateSetParam);
    s->Key();
    TableSlider(&TEditorForm::AddSlider, &T->LfoLevel.v[l], "Level");
    TableSlider(&TEditorForm::AddSlider, &T->LfoRandom.v[l], "Random");
    TableSlider(&TEditorForm::AddSlider, &T->LfoOffset.v[l], "Offset");
    TableSlider(&TEditorForm::AddPrimarySlider, &T->LfoFadeIn.v[l], "FadeIn");
    TableSlider(&TEditorForm::AddHiddenSlider, &T->LfoSmooth.v[l], "Smooth");
    s = TableIntegerSlider(&T->LfoQuantize.v[l], "Quantize");
    // The shown value is 8191 minus the low 13 bits of the stored word. The set handler turns the
    // stored number back into that form and keeps bit 0x2000. For example, slider 100 stores 8091,
    // and the get handler shows 8191 - 8091 = 100.
    s->OnGetParam = Hook(&TEditorForm::QuantizeGetParam);
    s->OnSetParam = Hook(&TEditorForm::QuantizeSetParam);
    MergeHiddenParams();
  }
}

}  // namespace grumlet::editor
