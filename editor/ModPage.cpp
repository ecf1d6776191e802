// The Modulation / Delay page: sixteen modulation slots in four rows of four, each with its MIDI
// modulation twin on the hidden layer, and the two stereo delays below.
#include <cstddef>

#include "editor/EditorUnit.h"

namespace grumlet::editor {

namespace {
// Position, within a voice record, of the source reference of a slot.
std::ptrdiff_t ModSourceRef(int slot) {
  // The byte offset, inside a voice record, of the slot's entry in the ModSourcePtr array. For
  // example, slot 5 lies 5 * sizeof(float*) past the start of the array. ModSourceStep turns the
  // offset into a reference with VoiceRef, which rejects offsets outside the voice's own bytes or
  // not aligned to a pointer.
  return static_cast<std::ptrdiff_t>(offsetof(XPatchWork, ModSourcePtr) + sizeof(float*) * size_t(slot));
}
// The same offset for the MIDI matrix's source array.
std::ptrdiff_t MidiModSourceRef(int slot) {
  return static_cast<std::ptrdiff_t>(offsetof(XPatchWork, MidiModSourcePtr) + sizeof(float*) * size_t(slot));
}
}  // namespace

// Builds a 4x4 grid of modulation slots, each with its MIDI twin on the hidden layer, and then two
// delays below the grid. Controls are placed at the shared X and Y cursor.
void TEditorForm::BuildModPage() {
  const XPatchParams* T = Template;
  Page = ModPage;
  PageBox = Pages[ModPage];
  // yr is the top of the current row. After each row it becomes 4 below where the row's last slot
  // ended.
  int yr = 4;

  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      // Slots are numbered row-major, so r = 2 and c = 3 give n = 7. g and l index
      // ModSource[g].v[l], and the voice array slot n - 1 equals 4 * g + l.
      const int n = 4 * (r - 1) + c;
      const int g = r - 1, l = c - 1;
      X = 4 + 155 * (c - 1);
      Y = yr;
      AddPrimarySection("ModMatrix #" + std::to_string(n));
      AddHiddenSection("MIDI ModMatrix #" + std::to_string(n));

      // Keeps the row in ii and the column in jj, because ModDestStep clamps them back to the
      // matrix row and the lane.
      auto slotCombo = [&](XParamCombo* combo) {
        combo->ii = r;
        combo->jj = c;
        combo->Key();
        return combo;
      };
      XParamCombo* k = slotCombo(AddPrimaryCombo(&T->ModSource[g].v[l], "Source", ModSourceItems, true, "", 0,
                                                 nullptr, false, true));
      // A non-negative PatchWorkPtr makes ModSourceSetParam queue ModSourceStep, which repoints
      // this slot's source reference in every voice.
      k->PatchWorkPtr = ModSourceRef(n - 1);
      // The get and set handlers map between item index and stored value. Items 48..177 are stored
      // as -1..-130; for example, item 50 is stored as -3, and -3 is shown as 47 - (-3) = 50.
      k->OnGetParam = Hook(&TEditorForm::ModSourceGetParam);
      k->OnSetParam = Hook(&TEditorForm::ModSourceSetParam);
      k = slotCombo(AddHiddenCombo(&T->MidiModSource[g].v[l], "Source", ModSourceItems, true, "", 0, nullptr,
                                   false, true));
      k->PatchWorkPtr = MidiModSourceRef(n - 1);
      k->OnGetParam = Hook(&TEditorForm::ModSourceGetParam);
      k->OnSetParam = Hook(&TEditorForm::ModSourceSetParam);
      k = slotCombo(AddPrimaryCombo(&T->ModDest[g].v[l], "Destination", ModDestItems, true, "", 0, nullptr,
                                    false, true));
      // ModDestSetParam queues guarded work that reroutes every voice for this row and lane and
      // recomputes the row's on flag and the matrix count.
      k->OnSetParam = Hook(&TEditorForm::ModDestSetParam);
      k = slotCombo(AddHiddenCombo(&T->MidiModDest[g].v[l], "Destination", ModDestItems, true, "", 0, nullptr,
                                   false, true));
      k->OnSetParam = Hook(&TEditorForm::MidiModDestSetParam);
      TableSlider(&TEditorForm::AddPrimarySlider, &T->ModAmount[g].v[l], "Amount")->Key();
      TableSlider(&TEditorForm::AddHiddenSlider, &T->MidiModAmount[g].v[l], "Amount")->Key();
    }
    yr = Y + 4;
  }
  MergeHiddenParams();

  // Delays: #1 over grid columns 1 and 2, #2 over columns 3 and 4.
  const int yd = yr + 12;
  // Bundles the ten fields of one delay so that the same lambda lays out both delays.
  struct DelayFields {
    const float *Wet, *Dry, *TimeL, *TimeR, *Input, *FeedbackL, *FeedbackR, *Damp, *StereoWidth, *Mix;
  };
  // Lays the first column out from the current cursor, then moves to x2 at yd + 16 for the second
  // column. Each slider goes to DelaySetParam, and its DelayUpdateWaiting flag keeps at most one
  // delay update waiting.
  auto delaySliders = [&](const DelayFields& f, int x2) {
    XParamSlider* s = TableSlider(&TEditorForm::AddSlider, f.Wet, "Wet");
    s->Key();
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    s = TableSlider(&TEditorForm::AddSlider, f.Dry, "Dry");
    s->Key();
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    for (auto [field, caption] : {std::pair{f.TimeL, "TimeL"}, std::pair{f.TimeR, "TimeR"}}) {
      s = TableSlider(&TEditorForm::AddSlider, field, caption);
      s->Edit->Mask = "####0.#####";
      s->Key();
      s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    }
    s = TableSlider(&TEditorForm::AddSlider, f.Input, "Input");
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    X = x2;
    Y = yd + 16;
    for (auto [field, caption] : {std::pair{f.FeedbackL, "FeedbackL"}, std::pair{f.FeedbackR, "FeedbackR"}}) {
      s = TableSlider(&TEditorForm::AddSlider, field, caption);
      s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    }
    s = TableSlider(&TEditorForm::AddSlider, f.Damp, "Damp");
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    s = TableSlider(&TEditorForm::AddSlider, f.StereoWidth, "StereoWidth");
    s->Key();
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
    s = TableSlider(&TEditorForm::AddSlider, f.Mix, "Mix");
    s->OnSetParam = Hook(&TEditorForm::DelaySetParam);
  };

  X = 4;
  Y = yd;
  XSection* section = AddSection("Delay #1");
  section->SetWidth((3 * ControlWidth) / 2 + 4);
  // Both section headers queue DelayInitializeStep as an action, and that step initializes the
  // active patch's delay whichever header was clicked.
  section->OnClick = Notify(&TEditorForm::DelaySectionClick);
  // Y goes back to yd so that the button sits on the header row.
  Y = yd;
  XParamButton* b = AddButton(&T->DelayClocked.v[0], "Clocked");
  b->SetLeft(X + (3 * ControlWidth) / 2 + 5);
  b->AdjustSlave();
  // DelayClockedSetParam copies lane 0 to lane 1 and lane 2 to lane 3. This button binds lane 0,
  // and the second delay's button binds lane 2.
  b->OnSetParam = Hook(&TEditorForm::DelayClockedSetParam);
  delaySliders({&T->DelayWet, &T->DelayDry, &T->DelayTimeL, &T->DelayTimeR, &T->DelayInput,
                &T->DelayFeedbackL, &T->DelayFeedbackR, &T->DelayDamp, &T->DelayStereoWidth, &T->DelayMix},
               159);

  // 314 is the left edge of grid column 3.
  X = 314;
  Y = yd;
  section = AddSection("Delay #2");
  section->OnClick = Notify(&TEditorForm::DelaySectionClick);
  Y = yd;
  b = AddButton(&T->DelayRouting, "Serial");
  // The field is a Single: the word stored when the button goes down is 1.0's, so the delay never
  // reads the all-ones pattern (a NaN) before the handler writes 1.0.
  b->DefaultTrue = 0x3F800000u;
  b->SetLeft(X + ControlWidth + 4);
  b->AdjustSlave();
  // The handlers map the float to the button: any non-zero value shows as down. A set stores 1.0
  // or 0.0 and then asks for a delay update.
  b->OnGetParam = Hook(&TEditorForm::DelayRoutingGetParam);
  b->OnSetParam = Hook(&TEditorForm::DelayRoutingSetParam);
  Y = yd;
  b = AddButton(&T->DelayClocked.v[2], "Clocked");
  b->SetLeft(X + 231);
  b->AdjustSlave();
  b->OnSetParam = Hook(&TEditorForm::DelayClockedSetParam);
  delaySliders({&T->AuxDelayWet, &T->AuxDelayDry, &T->AuxDelayTimeL, &T->AuxDelayTimeR, &T->AuxDelayInput,
                &T->AuxDelayFeedbackL, &T->AuxDelayFeedbackR, &T->AuxDelayDamp, &T->AuxDelayStereoWidth,
                &T->AuxDelayMix},
               469);
}

}  // namespace grumlet::editor
