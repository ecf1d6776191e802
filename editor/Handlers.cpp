// The value-change handlers of the editor's controls: get handlers turn a stored field into the
// shown value after a control read it, set handlers derive the engine's values after a control
// stored it.
//
// Every handler has three parts. The patch-side part reads the field just stored and writes
// derived patch fields; it runs on the thread of the change (the editor, a host parameter call,
// a SysEx message). The guarded part touches voice records, routing and table references, or the
// voice count; it is handed to the synthesizer's guarded work (TEditorForm::Guarded), which runs
// it where the voices may be touched: on the audio side, or under a writer's Begin, at once or at
// the start of the next block (the instance lock's rules). The widget part (another
// control's undo step and re-read, the polyphony slider's clipped value) runs only on the
// editor's road; a host-road change leaves it to the editor thread by marking the control dirty.
//
// The derived values come from the same per-field formulas as a patch load's (patch/PatchDerived.h),
// so a parameter reached by automation plays bit for bit as the same value loaded from a file.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "editor/EditorUnit.h"
#include "engine/DelayUnit.h"
#include "engine/FilterUnit.h"
#include "engine/SubOscUnit.h"
#include "patch/ModRouting.h"
#include "patch/PatchDerived.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Rounding.h"
#include "plugin/MultiUnit.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

// The store of one derived patch word (Put). Out of line and of external linkage, so that it
// keeps its full name in the thread checker's reports and its suppression
// (scripts/tsan-suppressions.txt) names this store alone.
[[gnu::noinline]] void StoreDerivedWord(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

namespace {

// The value of a host-road call while its handler runs on this thread; none on the editor road.
struct THostCall {
  float F = 0.0f;
  uint32_t U = 0;
  bool B = false;
};
thread_local THostCall* HostCall = nullptr;

class THostCallScope {
 public:
  explicit THostCallScope(THostCall* call) : m_outer(HostCall) { HostCall = call; }
  ~THostCallScope() { HostCall = m_outer; }
  THostCallScope(const THostCallScope&) = delete;
  THostCallScope& operator=(const THostCallScope&) = delete;

 private:
  THostCall* m_outer;
};

bool EditorRoad() { return HostCall == nullptr; }

// The value a set handler works with, and the shown value a get handler produces.
float& ValueOf(XParamSlider* c) { return HostCall ? HostCall->F : c->Value; }
uint32_t& ValueOf(XParamCombo* c) { return HostCall ? HostCall->U : c->Value; }
bool& ValueOf(XParamButton* c) { return HostCall ? HostCall->B : c->Value; }

// The lane (0..3) of a control bound to a lane-vector field.
int LaneOf(int ii) { return std::clamp(ii, 1, 4) - 1; }

// One 32-bit word of the patch as the other threads see it whole.
template <class T>
void Put(T& field, T value) {
  static_assert(sizeof(T) == 4);
  StoreDerivedWord(reinterpret_cast<uint32_t*>(&field), std::bit_cast<uint32_t>(value));
}
template <class T>
T Get(const T& field) {
  static_assert(sizeof(T) == 4);
  return std::bit_cast<T>(__atomic_load_n(reinterpret_cast<const uint32_t*>(&field), __ATOMIC_RELAXED));
}

int LastVoiceOf(const XPatch& p) { return std::min(Get(p.MaxVoice), MaxVoices - 1); }

// ---- Derived values, the same formulas as a patch load --------------------------------------

void UpdateLfoTimesOf(XPatch& p) {
  for (int lane = 0; lane < 4; ++lane)
    Put(p.LfoTime[lane], LfoTimeOf(Get(p.LfoClocked[lane]), Get(p.LfoRate[lane])));
}

void UpdateSuperSawsOf(XPatch& p) {
  QInteger saws;
  for (int lane = 0; lane < 4; ++lane) saws[lane] = Get(p.SubOscSuperSaws[lane]);
  for (int lane = 0; lane < 4; ++lane) {
    const uint32_t type = Get(p.SubOscSuperType[lane]);
    for (int k = 0; k < MaxPartials; ++k) {
      Put(p.SubOscSuperDetune[k][lane], SuperDetuneOf(type, k));
      Put(p.SubOscPartial[k][lane], PartialMaskOf(k, saws[lane]));
    }
  }
  Put(p.SubOscMaxSuperSaws, MaxSuperSawsOf(saws));
}

// ---- Guarded parts (the caller holds the guard or the audio side) ----------------------------

void PitchStep(void* target, int32_t) {
  XPatch* p = static_cast<TEditorForm*>(target)->ActivePatch;
  if (!p) return;
  for (int v = LastVoiceOf(*p); v >= 0; --v)
    if (XPatchWork* w = p->PatchWorks[v]; w && !VoiceIsFree(*w)) SubOscUpdateVoice(w);
}

void FilterStep(void* target, int32_t) {
  XPatch* p = static_cast<TEditorForm*>(target)->ActivePatch;
  if (!p) return;
  for (int v = LastVoiceOf(*p); v >= 0; --v)
    if (XPatchWork* w = p->PatchWorks[v]; w && !VoiceIsFree(*w)) FilterUpdateVoice(w);
}

// The patch-wide rates and the DC blockers' coefficients that follow the 2x switch. A state
// restore and a rate change derive the same fields under the lock: as guarded work this never
// runs beside them, so no lane is left with a mix of both rates.
void OversampleStep(void* target, int32_t) {
  XPatch* p = PatchOf(static_cast<XParamButton*>(target));
  if (!p) return;
  UpdatePatchRates(p);
  UpdateDCFilters(p);
}

void PolyphonyStep(void* target, int32_t count) {
  auto* form = static_cast<TEditorForm*>(target);
  // The newest count asked for is made, whatever this work was queued with (two threads may store
  // their counts and queue their work in opposite orders). Once made, the control and the state
  // read the patch again, unless a newer count came meanwhile (its work is waiting).
  int32_t newest = form->Synthesizer ? form->Synthesizer->PendingVoices.load() : -1;
  if (newest >= 0) count = newest;
  if (form->ActivePatch) {
    Put(form->ActivePatch->MaxVoice, std::clamp(count, 0, MaxVoices) - 1);
    if (form->Synthesizer) form->Synthesizer->AllocateVoices();
  }
  if (newest >= 0) form->Synthesizer->PendingVoices.compare_exchange_strong(newest, -1);
}

void PlayNoteStep(void* target, int32_t note) {
  auto* form = static_cast<TEditorForm*>(target);
  XMulti* multi = form->ActiveMulti;
  if (!multi) return;
  if (note < 0) {
    multi->ControlTable[AllNotesOffController](*multi, 0, AllNotesOffController);
    return;
  }
  // The audition note as the patch's PlayNote sounds it, with the value of this change (a later
  // change waiting behind it must not take its place).
  if (note > 127 || multi->Patch().MaxVoice < 0) return;
  // The channel is set by host calls on other threads (one atomic byte).
  const uint8_t channel = __atomic_load_n(&multi->MultiChannel, __ATOMIC_RELAXED);
  const uint8_t msg[4] = {uint8_t(0x90 + (channel & 0x0F)), uint8_t(note), 127, 0};
  multi->NoteOn(msg);
}

// The voice-record reference at byte position `at` of a voice, when it lies inside the voice's
// own part of the record.
float** VoiceRef(XPatchWork* w, std::ptrdiff_t at) {
  if (at < 0 || size_t(at) + sizeof(float*) > VoiceOwnBytes || at % alignof(float*) != 0) return nullptr;
  return reinterpret_cast<float**>(reinterpret_cast<char*>(w) + at);
}

void ModSourceStep(void* target, int32_t) {
  auto* c = static_cast<XParamCombo*>(target);
  if (!PatchOf(c) || c->Param < 0) return;
  XPatch& p = *PatchOf(c);
  const auto source = static_cast<int32_t>(LoadPatchWord(&p, c->Param, c->Kind));
  for (int v = LastVoiceOf(p); v >= 0; --v)
    if (XPatchWork* w = p.PatchWorks[v])
      if (float** ref = VoiceRef(w, c->PatchWorkPtr)) *ref = GetModSourcePtr(*w, source);
}

void AmpSourceStep(void* target, int32_t) {
  XPatch* p = static_cast<TEditorForm*>(target)->ActivePatch;
  if (!p) return;
  const int32_t source = Get(p->VolumeModSource);
  for (int v = LastVoiceOf(*p); v >= 0; --v)
    if (XPatchWork* w = p->PatchWorks[v]) w->VolumeSourcePtr = GetModSourcePtr(*w, source);
}

// Destination slot of a matrix; `midi` picks the MIDI matrix.
void ModDestStep(XParamCombo* c, bool midi) {
  if (!PatchOf(c)) return;
  XPatch& p = *PatchOf(c);
  const int r = std::clamp(c->ii, 1, 4), col = std::clamp(c->jj, 1, 4);
  const int g = r - 1, lane = col - 1;
  QInteger* dests = midi ? p.MidiModDest : p.ModDest;
  bool* on = midi ? p.MidiModSlotOn : p.ModSlotOn;
  for (int v = LastVoiceOf(p); v >= 0; --v)
    if (XPatchWork* w = p.PatchWorks[v]) RouteModDest(*w, midi, g, lane, dests[g][lane]);
  on[4 * g] = ModRowOn(dests[g]);
  on[4 * g + 1] = on[4 * g + 2] = on[4 * g + 3] = false;
  Put(midi ? p.MidiModMatrixCount : p.ModMatrixCount, ModMatrixCountOf(on));
}

void ModDestGuarded(void* target, int32_t) { ModDestStep(static_cast<XParamCombo*>(target), false); }
void MidiModDestGuarded(void* target, int32_t) { ModDestStep(static_cast<XParamCombo*>(target), true); }

void LfoShapeStep(void* target, int32_t) {
  auto* c = static_cast<XParamCombo*>(target);
  if (!PatchOf(c)) return;
  XPatch& p = *PatchOf(c);
  const int lane = LaneOf(c->ii);
  Put(p.LfoTable[lane], LfoTableOf(Get(p.LfoShape[lane])));
}

void EnvCurveStep(void* target, int32_t) {
  auto* c = static_cast<XParamCombo*>(target);
  if (!PatchOf(c)) return;
  XPatch& p = *PatchOf(c);
  // The page builder set ii to the stage and jj to the envelope's lane.
  const int stage = std::clamp(c->ii, 0, EnvStages - 1);
  const int lane = LaneOf(c->jj);
  Put(p.EnvCurves[stage][lane], EnvCurveOf(Get(p.EnvCurve[stage][lane])));
}

void DelayUpdateStep(void* target, int32_t) {
  auto* form = static_cast<TEditorForm*>(target);
  // Taken down before the fields are read: a change stored after this point asks again.
  form->DelayUpdateWaiting.exchange(false);
  XPatch* p = form->ActivePatch;
  if (!p) return;
  if (p->Delay) p->Delay->Update();
  UpdateFX(p);
}

void DelayInitializeStep(void* target, int32_t) {
  XPatch* p = static_cast<TEditorForm*>(target)->ActivePatch;
  if (p && p->Delay) p->Delay->Initialize();
}

}  // namespace

// ---- Guard and the host's road ------------------------------------------------------------------

bool TEditorForm::Guarded(void (*proc)(void*, int32_t), void* target, int32_t arg, bool action,
                          bool silences) {
  if (Synthesizer) return Synthesizer->RunGuarded({proc, target, arg, action, silences});
  proc(target, arg);
  return true;
}

void TEditorForm::UpdateDelayGuarded() {
  if (DelayUpdateWaiting.exchange(true)) return;
  // Neither run nor kept (a full queue): the next change asks again.
  if (!Guarded(&DelayUpdateStep, this, 0)) DelayUpdateWaiting.store(false);
}

namespace {
// The host's road of one control: its OnSetParam/OnGetParam handlers run with the host's value
// in the THostCall field the control's kind uses (F, U or B).
template <class TParamControl, class TValue>
void HangHostHandler(TParamControl* c, TValue THostCall::*field) {
  if (c->OnSetParam)
    c->OnHostSetParam = [set = c->OnSetParam, field](const TParamControl* control, TValue value) {
      THostCall call;
      call.*field = value;
      THostCallScope scope(&call);
      set(const_cast<TParamControl*>(control));
    };
  if (c->OnGetParam)
    c->OnHostGetParam = [get = c->OnGetParam, field](const TParamControl* control, TValue& value) {
      THostCall call;
      call.*field = value;
      THostCallScope scope(&call);
      get(const_cast<TParamControl*>(control));
      value = call.*field;
    };
}
}  // namespace

void TEditorForm::HangHostHandlers() {
  for (ui::TComponent* entry : ParamControls) {
    if (auto* s = dynamic_cast<XParamSlider*>(entry))
      HangHostHandler(s, &THostCall::F);
    else if (auto* k = dynamic_cast<XParamCombo*>(entry))
      HangHostHandler(k, &THostCall::U);
    else if (auto* b = dynamic_cast<XParamButton*>(entry))
      HangHostHandler(b, &THostCall::B);
  }
}

void TEditorForm::RunHostWidgetWork() {
  for (int i = 1; i <= 4; ++i) {
    if (!PoleUndoPending[i].exchange(false)) continue;
    // The slider still shows its old value: it becomes the undo step before the re-read.
    if (XParamSlider* s = FilterPole1InitSlider[i]) s->AddUndo();
  }
}

// ---- Oscillators --------------------------------------------------------------------------------

void TEditorForm::OscPitchSetParam(XParamSlider*) { Guarded(&PitchStep, this, 0); }

void TEditorForm::FixedFreqSetParam(XParamSlider* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  const int lane = LaneOf(control->ii);
  Put(p.SubOscFixedOsc[lane], ZeroMaskOf(Get(p.SubOscFixedFreq[lane])));
  OscPitchSetParam(control);
}

void TEditorForm::OscRangeSetParam(XParamSlider* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  const int lane = LaneOf(control->ii);
  Put(p.SubOscFixedRange[lane], ZeroMaskOf(Get(p.SubOscRange[lane])));
  OscPitchSetParam(control);
}

void TEditorForm::OscCenterSetParam(XParamSlider* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  const int lane = LaneOf(control->ii);
  Put(p.SubOscBasePitch[lane], BasePitchOf(Get(p.SubOscCenter[lane])));
  OscPitchSetParam(control);
}

void TEditorForm::UpdateSuperSaws(XParamSlider*) {
  if (ActivePatch) UpdateSuperSawsOf(*ActivePatch);
}

void TEditorForm::SuperTypeSetParam(XParamCombo*) { UpdateSuperSaws(nullptr); }

// ---- Patch and voice column ---------------------------------------------------------------------

void TEditorForm::PolyphonyGetParam(XParamSlider* control) {
  // A count asked for and not made yet shows at once.
  const int32_t pending = Synthesizer ? Synthesizer->PendingVoices.load() : -1;
  if (pending >= 0)
    ValueOf(control) = static_cast<float>(pending);
  else
    ValueOf(control) = ActivePatch ? static_cast<float>(Get(ActivePatch->MaxVoice) + 1) : 0.0f;
}

void TEditorForm::PolyphonySetParam(XParamSlider* control) {
  const int32_t n = std::clamp(grumlet::rtl::TruncToInt32(ValueOf(control)), 0, MaxVoices);
  // The slider shows the clipped count (and the patch is marked modified again).
  if (EditorRoad()) control->SetValue(static_cast<float>(n), true);
  if (Synthesizer) Synthesizer->PendingVoices.store(n);
  if (!Guarded(&PolyphonyStep, this, n) && Synthesizer) {
    int32_t asked = n;
    Synthesizer->PendingVoices.compare_exchange_strong(asked, -1);
  }
}

void TEditorForm::MidiChannelGetParam(XParamCombo* control) {
  ValueOf(control) = ActiveMulti ? __atomic_load_n(&ActiveMulti->MultiChannel, __ATOMIC_RELAXED) : 0u;
}

void TEditorForm::MidiChannelSetParam(XParamCombo* control) {
  if (ActiveMulti)
    __atomic_store_n(&ActiveMulti->MultiChannel, uint8_t(ValueOf(control) & 0xFF), __ATOMIC_RELAXED);
}

void TEditorForm::PlayNoteSetParam(XParamSlider* control) {
  const int32_t note = grumlet::rtl::TruncToInt32(ValueOf(control));
  Guarded(&PlayNoteStep, this, note, true, note < 0);
}

void TEditorForm::OversampleSetParam(XParamButton* control) {
  if (PatchOf(control)) Guarded(&OversampleStep, control, 0);
}

void TEditorForm::AmpSourceSetParam(XParamCombo* control) {
  ModSourceSetParam(control);  // no voice reference of its own: the store only
  Guarded(&AmpSourceStep, this, 0);
}

// ---- Filters ------------------------------------------------------------------------------------

void TEditorForm::FilterTypeSetParam(XParamCombo* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  const int lane = LaneOf(control->ii);
  const int i = lane + 1;
  XParamSlider* pole1 = FilterPole1InitSlider[i];
  // The first-pole slider's value before the change becomes its undo step.
  if (EditorRoad()) {
    if (pole1) pole1->AddUndo();
  } else {
    PoleUndoPending[i].store(true);
  }
  const FilterPoles w = FilterPolesOf(Get(p.FilterType[lane]));
  Put(p.FilterPole0[lane], w.Pole[0]);
  Put(p.FilterPole1[lane], w.Pole[1]);
  Put(p.FilterPole2[lane], w.Pole[2]);
  Put(p.FilterPole3[lane], w.Pole[3]);
  Put(p.FilterPole4[lane], w.Pole[4]);
  Put(p.FilterPole1Init[lane], w.Pole1Init);
  if (!pole1) return;
  if (EditorRoad()) {
    pole1->GetParam();
    Repaint();
  } else {
    pole1->HostChanged.store(true);
    pole1->Slider->MarkDirty();
  }
}

void TEditorForm::FilterRangeSetParam(XParamSlider* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  const int lane = LaneOf(control->ii);
  Put(p.FilterFixedRange[lane], ZeroMaskOf(Get(p.FilterRange[lane])));
}

void TEditorForm::FilterTrackingSetParam(XParamSlider*) { Guarded(&FilterStep, this, 0); }

// ---- LFOs ---------------------------------------------------------------------------------------

void TEditorForm::UpdateLfoTimes(XPatch* patch) {
  if (patch) UpdateLfoTimesOf(*patch);
}

void TEditorForm::LfoClockedSetParam(XParamButton* control) { UpdateLfoTimes(PatchOf(control)); }

void TEditorForm::LfoShapeSetParam(XParamCombo* control) { Guarded(&LfoShapeStep, control, 0); }

void TEditorForm::LfoRateSetParam(XParamSlider* control) { UpdateLfoTimes(PatchOf(control)); }

void TEditorForm::QuantizeGetParam(XParamSlider* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  const uint32_t w = LoadPatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger);
  // The index bits that the mask clears: 0 is full resolution.
  ValueOf(control) = static_cast<float>(8191 - (w & 0x1FFF));
}

void TEditorForm::QuantizeSetParam(XParamSlider* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  const uint32_t w = LoadPatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger);
  StorePatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger,
                 (8191 - (w & 0x1FFF)) | (w & 0x2000));
}

// ---- Envelopes ----------------------------------------------------------------------------------

void TEditorForm::EnvTimeSetParam(XParamSlider* control) {
  if (!PatchOf(control)) return;
  XPatch& p = *PatchOf(control);
  for (int j = 0; j < EnvStages; ++j)
    for (int lane = 0; lane < 4; ++lane) Put(p.EnvRate[j][lane], EnvRateOf(j, Get(p.EnvTime[j][lane])));
}

void TEditorForm::EnvStepGetParam(XParamCombo* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  const auto w =
      static_cast<int32_t>(LoadPatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger));
  // The stage the envelope goes to next: the own stage plus the sixteen-fold relative step.
  ValueOf(control) = static_cast<uint32_t>(w / 16 + control->Tag);
}

void TEditorForm::EnvStepSetParam(XParamCombo* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  const auto step = static_cast<int32_t>(ValueOf(control)) - static_cast<int32_t>(control->Tag);
  StorePatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger,
                 static_cast<uint32_t>(step) * 16u);
}

void TEditorForm::EnvCurveSetParam(XParamCombo* control) { Guarded(&EnvCurveStep, control, 0); }

// ---- Modulation matrices ------------------------------------------------------------------------

void TEditorForm::ModSourceGetParam(XParamCombo* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  const auto v =
      static_cast<int32_t>(LoadPatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger));
  // The controller sources, stored as -1 .. -130, are the items 48 .. 177.
  ValueOf(control) = static_cast<uint32_t>(v < 0 ? 47 - v : v);
}

void TEditorForm::ModSourceSetParam(XParamCombo* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  int64_t v = ValueOf(control);
  if (v > 47 && v < 65535) v = 47 - v;
  StorePatchWord(PatchOf(control), control->Param, TParamKind::IntegerInteger, static_cast<uint32_t>(v));
  if (control->PatchWorkPtr >= 0) Guarded(&ModSourceStep, control, 0);
}

void TEditorForm::ModDestSetParam(XParamCombo* control) { Guarded(&ModDestGuarded, control, 0); }

void TEditorForm::MidiModDestSetParam(XParamCombo* control) { Guarded(&MidiModDestGuarded, control, 0); }

// ---- Delays -------------------------------------------------------------------------------------

void TEditorForm::DelayClockedSetParam(XParamButton*) {
  if (!ActivePatch) return;
  XPatch& p = *ActivePatch;
  // Each delay's button sets the first lane of its pair.
  Put(p.DelayClocked[1], Get(p.DelayClocked[0]));
  Put(p.DelayClocked[3], Get(p.DelayClocked[2]));
  UpdateDelayGuarded();
}

void TEditorForm::DelayRoutingGetParam(XParamButton* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  ValueOf(control) = LoadPatchSingle(PatchOf(control), control->Param) != 0.0f;
}

void TEditorForm::DelayRoutingSetParam(XParamButton* control) {
  if (!PatchOf(control) || control->Param < 0) return;
  StorePatchSingle(PatchOf(control), control->Param, ValueOf(control) ? 1.0f : 0.0f);
  // The delay reads its routing with its other parameters: without an update the change would
  // wait for the delay's next control step, up to 256 samples into a block.
  UpdateDelayGuarded();
}

void TEditorForm::DelaySetParam(XParamSlider* control) {
  if (PatchOf(control)) UpdateDelayGuarded();
}

void TEditorForm::DelaySectionClick(ui::TControl*) { Guarded(&DelayInitializeStep, this, 0, true); }

}  // namespace grumlet::editor
