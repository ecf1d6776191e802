// EditorUnit: the synthesizer's editor. XEditor is the editor object the host opens: one object,
// whose XInterface part (editor/EditorObject.h) is the window and the host-parameter bridge, and
// whose own part is the synthesizer's form, its patch calls and the SysEx message. TEditorForm
// lays out the four pages of controls (each with a primary and a hidden layer and a twin box for
// the randomizer view), the page tabs, the patch label and the Init/Load/Save buttons, and
// carries the value-change handlers, the patch actions and the randomize actions that the
// controls call.
//
// The form is built when the synthesizer is constructed, without a display, and its controls are
// bound to the live patch at once: host automation and SysEx reach the patch before the editor
// was ever opened.
//
// Files: EditorObject.cpp (XInterface: the window and the shell's calls), EditorUnit.cpp (XEditor,
// form core, tabs, patch binding), SysExParams.cpp (the SysEx parameter message, the idle call),
// ComboItems.cpp (the item lists), OscPage.cpp (build order and the Oscillators / Sound page),
// FilterPage.cpp, EnvPage.cpp, ModPage.cpp (the other pages), Handlers.cpp (value-change
// handlers), PatchButtons.cpp, Randomize.cpp, SynthEditorModel.cpp (the toolkit's model over the
// patch).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DspUnit.h"
#include "patch/ParamTable.h"
#include "plugin/InstanceLock.h"
#include "editor/EditorObject.h"
#include "editor/SynthEditorModel.h"
#include "toolkit/InterfaceUnit.h"

namespace grumlet::editor {

using namespace grumlet::engine;
using namespace grumlet::patch;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;

// The editor pages, in tab order.
enum TPage : int { OscPage = 0, FilterPage, EnvPage, ModPage };
constexpr int PageCount = 4;
extern const std::array<const char*, PageCount> PageTitles;

class TEditorForm;

// A page tab. A click on another page's tab shows that page; a click on the tab of the page shown
// switches every page between its primary and hidden layer.
class XPageButton : public XButton {
 public:
  explicit XPageButton(ui::TComponent* owner);
  TPage Index = OscPage;
  TEditorForm* EditorForm = nullptr;
  void Click() override;
};

// ---- Item lists of the combos ------------------------------------------------------------------
// Each list is one text of CR-separated lines in the combos' items language ("Name#value" starts a
// new count, lines beginning with "_" are dropped).
std::string BuildControllerItems();
std::string BuildModSourceItems();
extern const char* const ModDestItemsText;
extern const char* const FilterTypeItemsText;
extern const char* const SuperTypeItemsText;
extern const char* const MidiChannelItemsText;
extern const char* const DeclickerItemsText;
extern const char* const EnvStepItemsText;
extern const char* const CurveShapeItemsText;
std::string BuildLfoShapeItems();
std::string BuildEnvCurveItems();

class TEditorForm : public TInterfaceForm {
 public:
  // The model is the synthesizer's, whose patch the controls are bound to.
  TEditorForm(ui::TComponent* owner, SynthEditorModel* model);
  ~TEditorForm() override;

  TPage Page = OscPage;
  XParamSlider* FilterPole1InitSlider[5] = {};  // [1..4]: filter column i's "Pole1Init"
  XButton* InitButton = nullptr;
  XButton* LoadButton = nullptr;
  XButton* SaveButton = nullptr;
  std::array<XPageButton*, PageCount> PageButtons{};
  std::array<XScrollBox*, PageCount> Pages{};
  // Every section header and parameter control built on a page, in build order (not owned).
  std::array<std::vector<ui::TComponent*>, PageCount> PageControls;
  XParamSlider* RandomizatorSlider = nullptr;
  XSynthesizer* Synthesizer = nullptr;
  XMulti* ActiveMulti = nullptr;
  XPatch* ActivePatch = nullptr;

  // The four title lines of the first page (bottom right).
  std::array<XLabel*, 4> TitleLabels{};
  XLabel* BuildLabel = nullptr;

  void RegisterControl(ui::TComponent* control) override;
  void Captioner() override;

  // Builds tabs, pages and controls and shows the first page. Once per form.
  void CreateEditor();
  // Clicks the tab of a page.
  void ActivatePage(TPage page);
  // Shows the page (or its randomizer view) of a tab; the tab's own Down is left alone.
  void SelectPage(XPageButton* button);

  // The update guard around work that replaces the whole sound (Init, Load, a random draw): it
  // mutes the audio (nests). Work on single parameters goes through Guarded instead.
  void BeginUpdate();
  void EndUpdate();
  // The writer lock alone for the life of the object, for work that reads the patch as a whole
  // (Save) or changes its bookkeeping: it never mutes. Nothing is held without a synthesizer.
  class TWriterScope {
   public:
    explicit TWriterScope(TEditorForm& form);

   private:
    std::optional<InstanceLock::WriterScope> m_scope;
  };
  // The update guard as a scope: released also when the work inside fails.
  class TUpdateScope {
   public:
    explicit TUpdateScope(TEditorForm& form) : m_form(form) { m_form.BeginUpdate(); }
    ~TUpdateScope() { m_form.EndUpdate(); }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TEditorForm& m_form;
  };

  // Attaches the patch to every control: binds it, reads the value, the random range and the
  // patch file name.
  void AssignPatch(XPatch* patch);
  // The model of a patch: the form's own for its patch, else one made for it and kept.
  EditorModel* ModelOf(XPatch* patch);
  std::vector<std::unique_ptr<SynthEditorModel>> OtherModels;

  // Patch buttons (PatchButtons.cpp). The keys held and the right button are read at the
  // click. Every question and file dialog hands its answer to a continuation that runs later on
  // the editor thread (no nested event loop), re-reads the patch and its file name, and does
  // nothing once the editor was closed in between.
  void InitButtonClick(ui::TControl* sender);
  void LoadButtonClick(ui::TControl* sender);
  void SaveButtonClick(ui::TControl* sender);
  void AskSavePatch(ui::TControl* sender);
  // Offers to save a modified patch, then runs `then`: after No, or after Yes once the patch was
  // saved; Cancel (Escape, the box closed) and a cancelled or failed save stop there. askName:
  // the save asks for a file name.
  void AskSavePatch(bool askName, std::function<void()> then);
  // Saves the patch: to its file without a dialog when it has one and neither askName nor
  // SaveAs; else through the save dialog. `then` learns whether the patch was written.
  void SavePatchWith(bool askName, std::function<void(bool saved)> then);
  // Closing the editor: continuations of dialogs still open do nothing.
  void CancelDialogs() { ++DialogSession; }
  uint32_t DialogSession = 0;
  // Shows a patch file error over the editor (or on stderr when it is not shown).
  void ReportPatchError(const std::string& text);

  // Randomize actions (Randomize.cpp).
  void RandomizeClick(ui::TControl* sender);
  void RandomizePatch(bool setOnly);
  void AlignSlaveControls();
  // Shows the randomizer views (true) or the pages (false); the patch label and the Load and
  // Save buttons go along to the first page's view.
  void ShowRandomizePage(bool on);

  // Value-change handlers (Handlers.cpp). Oscillators:
  void OscPitchSetParam(XParamSlider* control);
  void FixedFreqSetParam(XParamSlider* control);
  void OscRangeSetParam(XParamSlider* control);
  void OscCenterSetParam(XParamSlider* control);
  void UpdateSuperSaws(XParamSlider* control);
  void SuperTypeSetParam(XParamCombo* control);
  // Patch and voice column:
  void PolyphonyGetParam(XParamSlider* control);
  void PolyphonySetParam(XParamSlider* control);
  void MidiChannelGetParam(XParamCombo* control);
  void MidiChannelSetParam(XParamCombo* control);
  void PlayNoteSetParam(XParamSlider* control);
  void OversampleSetParam(XParamButton* control);
  void AmpSourceSetParam(XParamCombo* control);
  // Filters:
  void FilterTypeSetParam(XParamCombo* control);
  void FilterRangeSetParam(XParamSlider* control);
  void FilterTrackingSetParam(XParamSlider* control);
  // LFOs:
  void UpdateLfoTimes(XPatch* patch);
  void LfoClockedSetParam(XParamButton* control);
  void LfoShapeSetParam(XParamCombo* control);
  void LfoRateSetParam(XParamSlider* control);
  void QuantizeGetParam(XParamSlider* control);
  void QuantizeSetParam(XParamSlider* control);
  // Envelopes:
  void EnvTimeSetParam(XParamSlider* control);
  void EnvStepGetParam(XParamCombo* control);
  void EnvStepSetParam(XParamCombo* control);
  void EnvCurveSetParam(XParamCombo* control);
  // Modulation matrices:
  void ModSourceGetParam(XParamCombo* control);
  void ModSourceSetParam(XParamCombo* control);
  void ModDestSetParam(XParamCombo* control);
  void MidiModDestSetParam(XParamCombo* control);
  // Delays:
  void DelayClockedSetParam(XParamButton* control);
  void DelayRoutingGetParam(XParamButton* control);
  void DelayRoutingSetParam(XParamButton* control);
  void DelaySetParam(XParamSlider* control);
  void DelaySectionClick(ui::TControl* sender);

  // Gives every control that carries a handler the host's road too (Handlers.cpp): a host
  // parameter call or a SysEx message runs the handler's patch-side part on its own thread, its
  // guarded part through the synthesizer (at once when the lock is free, else at the next block
  // start or editor idle), and leaves the widget part to the editor thread. Called once the pages
  // are built.
  void HangHostHandlers();
  // Editor thread: widget work that host-road handlers asked for (the first-pole slider's undo
  // step after a filter type change), before the controls re-read the patch.
  void RunHostWidgetWork();
  // Set (any thread) when a patch arrived by another road (a chunk restore): the editor thread
  // reads the randomizer ranges and the Randomizator slider again at its next idle or opening
  // (ReadArrivedPatch), so fields holding the old patch's ranges never write them back.
  std::atomic<bool> PatchArrived{false};
  void ReadArrivedPatch();
  // Set while a guarded update of the delay waits (UpdateDelayGuarded).
  std::atomic<bool> DelayUpdateWaiting{false};

 private:
  // The delay's parameters and the effect hooks follow the stored delay fields under the guard.
  // A change while an update already waits leaves it to that one (which reads the newest
  // values), so a storm of delay changes keeps at most one in the queue.
  void UpdateDelayGuarded();

  // Page builders (one file each).
  void BuildOscPage();
  void BuildFilterPage();
  void BuildEnvPage();
  void BuildModPage();

  // A handler of this form as a control hook.
  template <class C>
  std::function<void(C*)> Hook(void (TEditorForm::*method)(C*)) {
    return [this, method](C* control) { (this->*method)(control); };
  }
  ui::TNotifyEvent Notify(void (TEditorForm::*method)(ui::TControl*)) {
    return [this, method](ui::TControl* sender) { (this->*method)(sender); };
  }

  // Hands proc(target, arg) to the synthesizer's guarded work (the instance lock's rules): on the
  // audio thread it runs at once; from other threads at the start of the next block, or at once
  // when no block is due; from the editor's road and the host's alike. An action (an audition
  // note, the delay lines cleared) is never merged with another; one that `silences` (the
  // audition note's release) may take the room kept for releases. False when the work could
  // neither run nor be kept.
  bool Guarded(void (*proc)(void*, int32_t), void* target, int32_t arg, bool action = false,
               bool silences = false);
  // Set by a host-road filter type change of filter i (1..4).
  std::array<std::atomic<bool>, 5> PoleUndoPending{};

  // The "no extended end" of an integer slider's value field, and the top of the frequency
  // sliders' ranges (the highest MIDI note's frequency).
  static constexpr int NoExtInt = static_cast<int>(NoExtRange);
  static constexpr double TopFrequency = patch::TopFrequency;

  // A slider bound to a field of the parameter table (patch/ParamTable.h): its range, extended
  // range and curve are the row's. `add` is the builder of its layer and kind (AddSlider,
  // AddHiddenSlider, AddSingleIntegerSlider, ...); TableIntegerSlider builds an AddIntegerSlider.
  using TSliderBuilder = XParamSlider* (TInterfaceForm::*)(const void*, const std::string&, double, double,
                                                           double, double, const std::string&, const void*);
  XParamSlider* TableSlider(TSliderBuilder add, const void* field, const std::string& caption);
  XParamSlider* TableIntegerSlider(const void* field, const std::string& caption);

  // A column's head: the section `title` at (x, y), one button wide, and beside it, on the
  // section's row, the button that `add` (AddButton, AddPrimaryButton) builds. The cursor stays
  // on column x, below the button as its builder leaves it.
  using TButtonBuilder = XParamButton* (TInterfaceForm::*)(const void*, const std::string&, int, int);
  XParamButton* ColumnHead(int x, int y, const std::string& title, TButtonBuilder add, const void* field,
                           const std::string& caption);
  // Moves a button built on the head's row beside the section (the hidden layer's button).
  XParamButton* BesideSection(XParamButton* b);

  // Item lists of the pages, built by CreateEditor.
  std::string ModSourceItems, ModDestItems, FilterTypeItems, LfoShapeItems, EnvCurveItems;
  // The address template of the bindings; lives while CreateEditor runs.
  const XPatchParams* Template = nullptr;
};

// The synthesizer's editor object.
class XEditor : public XInterface {
 public:
  explicit XEditor(XSynthesizer& synth);
  ~XEditor() override;
  // Closing cancels the dialogs still open: their continuations then do nothing.
  void close() override;

  TEditorForm* Form() const { return static_cast<TEditorForm*>(EditorForm); }

  int32_t Open(void* ptr) override;
  void PatchReplaced() override;
  // Editor idle: guarded work kept for later runs, host-road widget work is done (before the
  // window re-reads the dirty controls).
  void Idle() override;
  // The SysEx parameter message (SysExParams.cpp).
  int32_t SysExParamCount() const override;
  int32_t SysExFindParam(std::string_view name) const override;
  int32_t SysExLongestName() const override;
  void SysExSetParam(int32_t number, int32_t i, float f) override;
  bool SysExParamIsAction(int32_t number) const override;
};

// Makes the synthesizer's editor for a new instance; installed as the editor factory.
XEditorBridge* CreateSynthEditor(XSynthesizer& synth);
// Makes every instance created from now on carry this editor.
void InstallSynthEditor();

}  // namespace grumlet::editor
