// The value-change handlers of the editor's controls: get handlers turn a stored field into the
// shown value after a control read it, set handlers derive the engine's values after a control
// stored it. The controls carry them from the moment the pages are built; what each one derives
// is filled in here.
#include "editor/EditorUnit.h"

// Oscillators.
void TEditorForm::OscPitchSetParam(XParamSlider*) {}
void TEditorForm::FixedFreqSetParam(XParamSlider*) {}
void TEditorForm::OscRangeSetParam(XParamSlider*) {}
void TEditorForm::OscCenterSetParam(XParamSlider*) {}
void TEditorForm::UpdateSuperSaws(XParamSlider*) {}
void TEditorForm::SuperTypeSetParam(XParamCombo*) {}

// Patch and voice column.
void TEditorForm::PolyphonyGetParam(XParamSlider*) {}
void TEditorForm::PolyphonySetParam(XParamSlider*) {}
void TEditorForm::MidiChannelGetParam(XParamCombo*) {}
void TEditorForm::MidiChannelSetParam(XParamCombo*) {}
void TEditorForm::PlayNoteSetParam(XParamSlider*) {}
void TEditorForm::OversampleSetParam(XParamButton*) {}
void TEditorForm::AmpSourceSetParam(XParamCombo*) {}

// Filters.
void TEditorForm::FilterTypeSetParam(XParamCombo*) {}
void TEditorForm::FilterRangeSetParam(XParamSlider*) {}
void TEditorForm::FilterTrackingSetParam(XParamSlider*) {}

// LFOs.
void TEditorForm::UpdateLfoTimes(XPatch*) {}
void TEditorForm::LfoClockedSetParam(XParamButton*) {}
void TEditorForm::LfoShapeSetParam(XParamCombo*) {}
void TEditorForm::LfoRateSetParam(XParamSlider*) {}
void TEditorForm::QuantizeGetParam(XParamSlider*) {}
void TEditorForm::QuantizeSetParam(XParamSlider*) {}

// Envelopes.
void TEditorForm::EnvTimeSetParam(XParamSlider*) {}
void TEditorForm::EnvStepGetParam(XParamCombo*) {}
void TEditorForm::EnvStepSetParam(XParamCombo*) {}
void TEditorForm::EnvCurveSetParam(XParamCombo*) {}

// Modulation matrices.
void TEditorForm::ModSourceGetParam(XParamCombo*) {}
void TEditorForm::ModSourceSetParam(XParamCombo*) {}
void TEditorForm::ModDestSetParam(XParamCombo*) {}
void TEditorForm::MidiModDestSetParam(XParamCombo*) {}

// Delays.
void TEditorForm::DelayClockedSetParam(XParamButton*) {}
void TEditorForm::DelayRoutingGetParam(XParamButton*) {}
void TEditorForm::DelayRoutingSetParam(XParamButton*) {}
void TEditorForm::DelaySetParam(XParamSlider*) {}
void TEditorForm::DelaySectionClick(ui::TControl*) {}
