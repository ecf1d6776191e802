// InterfaceUnit: the editor toolkit. The editor object that the host opens (XInterface), the form
// base with its page builder (TInterfaceForm), the owner-drawn widgets and the parameter controls
// that bind one widget to one field of the patch.
//
// Threads: the host's parameter calls (any thread, the audio thread included) read and write the
// patch only, through single 32-bit (or narrower) atomic accesses, and mark the control's widget
// dirty; the editor thread re-reads dirty controls (GetParam) and paints. Widgets, Value fields
// and hooks other than OnHostGetParam/OnHostSetParam are the editor thread's: the host's road does
// not run OnGetParam/OnSetParam/OnValueChange, so a control whose shown value is not its stored
// field, or whose store derives other fields, gets OnHostGetParam/OnHostSetParam for the host's calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "plugin/EditorBridge.h"

namespace ui {
class VstEditorWindow;
}

class XSynthesizer;
class XMulti;
struct XPatch;
struct XPatchParams;
class XInterface;
class TInterfaceForm;

// Layout values shared by every widget (pixels, points).
constexpr int ControlWidth = 151;
constexpr int EditWidth = 64;
constexpr int LabelWidth = ControlWidth - EditWidth;  // 87
constexpr int ButtonWidth = ControlWidth / 2;         // 75
inline constexpr const char* FontName = "Arial";
constexpr int FontSize = 9;

// "1e9" for an extended range end: none.
constexpr double NoExtRange = 1e9;

enum class TVisibility { Primary, Hidden, AltHidden };

// How a parameter control stores its value in its patch field.
enum class TParamKind { SingleSingle, SingleInteger, IntegerInteger, IntegerByte, IntegerShort };

// Value curves of the parameter slider: Lin, Exp1..Exp20, Log1..Log20, Sin1.
enum class SliderCurve : int {
  Lin = 0,
  Exp1,
  Exp2,
  Exp3,
  Exp4,
  Exp5,
  Exp6,
  Exp7,
  Exp8,
  Exp9,
  Exp10,
  Exp11,
  Exp12,
  Exp13,
  Exp14,
  Exp15,
  Exp16,
  Exp17,
  Exp18,
  Exp19,
  Exp20,
  Log1,
  Log2,
  Log3,
  Log4,
  Log5,
  Log6,
  Log7,
  Log8,
  Log9,
  Log10,
  Log11,
  Log12,
  Log13,
  Log14,
  Log15,
  Log16,
  Log17,
  Log18,
  Log19,
  Log20,
  Sin1
};

enum class TScaleType { OversampleRate, SampleRate };
// Every slider of this system scales to the host rate.
inline TScaleType DefaultScaleType = TScaleType::SampleRate;

// Shared by section headers and the three parameter controls, so that the builder and the form
// keep them in one list.
class IParam {
 public:
  virtual ~IParam() = default;
  virtual bool GetActive() const = 0;
  virtual void SetActive(bool value) = 0;
  virtual bool GetExternal() const = 0;
  virtual void SetExternal(bool value) = 0;
  virtual bool GetHidden() const = 0;
  virtual void SetHidden(bool value) = 0;
  virtual int GetSectionID() const = 0;
  virtual void SetSectionID(int value) = 0;
  virtual int GetTop() const = 0;
  virtual bool GetVisible() const = 0;
  virtual void SetVisible(bool value, bool slave) = 0;
  virtual void RepaintParam() = 0;  // "Repaint" of the interface
};

// The editor settings' colours, read at paint time (the latest settings read wins).
namespace colors {
ui::TColor Edit();
ui::TColor Font();
ui::TColor Frame();
ui::TColor Knob();
ui::TColor Overflow();
ui::TColor Slider();
ui::TColor Section();
ui::TColor Value();
ui::TColor Window();
}  // namespace colors

// With the Shortcuts setting on, a click on a widget gives the keyboard to the editor form.
void FocusInterfaceForm(ui::TControl* control, ui::TComponent* source);

// ---- Widgets ----------------------------------------------------------------------------------

class XLabel : public ui::TControl {
 public:
  explicit XLabel(ui::TComponent* owner);
  static XLabel* CreateLabel(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  bool Border = false;
  ui::TColor BorderColor;
  std::string SubCaption;
  ui::TAlignment Alignment = ui::TAlignment::taLeftJustify;
  int Margin = 1;
  void Paint() override;
  void Click() override;
};

class XSection;
using TSectionEvent = std::function<void(XSection* section, bool toggle)>;

class XSection : public XLabel, public IParam {
 public:
  explicit XSection(ui::TComponent* owner);
  static XSection* CreateSection(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  bool Active = true;
  bool DisableClick = false;
  bool Hidden = false;
  bool NoModify = false;
  int SectionID = 0;
  std::string SectionName;
  XSection* SlaveSection = nullptr;
  TSectionEvent OnAltSectionClick;
  void Click() override;
  void Reread() override;  // the patch label's caption mark (Captioner) from any thread

  using ui::TControl::SetVisible;
  bool GetActive() const override { return true; }
  void SetActive(bool) override {}
  bool GetExternal() const override { return false; }
  void SetExternal(bool) override {}
  bool GetHidden() const override { return Hidden; }
  void SetHidden(bool value) override { Hidden = value; }
  int GetSectionID() const override { return SectionID; }
  void SetSectionID(int value) override { SectionID = value; }
  int GetTop() const override { return Top(); }
  bool GetVisible() const override { return Visible(); }
  void SetVisible(bool value, bool slave) override;
  void RepaintParam() override { Repaint(); }
};

class XButton : public ui::TControl {
 public:
  explicit XButton(ui::TComponent* owner);
  static XButton* CreateButton(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  bool External = false, Alter = false, Down = false, Full = true, HiddenDown = false;
  bool ParamButton = false, Shifter = false, Signal = false;
  int Frame = 1, Offset = 0;
  ui::TColor SignalColor;
  void Press();
  void Click() override;  // toggles unless OnClick is set (then OnClick sees Alter/Shifter)
  void DblClick() override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void Paint() override;
};

class XCombo;
class XListBox;
using TChooseEvent = std::function<void(XCombo* combo, XListBox* listBox)>;

class XListBox : public ui::TListBox {
 public:
  explicit XListBox(ui::TComponent* owner);
  bool AltKey = false;
  XCombo* Combo = nullptr;
  TChooseEvent OnChoose;
  void Choose();
  void DoExit() override;
  void KeyUp(std::uint16_t& key, ui::TShiftState shift) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  bool DoMouseWheel(ui::TShiftState shift, int wheelDelta, ui::TPoint mousePos) override;
};

// Item texts with the 32-bit value kept beside each.
struct TComboItem {
  std::string Text;
  uint32_t Value = 0;
};

class XCombo : public ui::TControl {
 public:
  XCombo(ui::TComponent* owner, bool noListBox);
  static XCombo* CreateCombo(ui::TComponent* owner, ui::TWinControl* parent, int left, int top,
                             bool noListBox, bool hashed);
  bool External = false, Minus = false;
  int ComboIndex = 0;
  int DropDownCount = 0;
  std::vector<TComboItem> Items;
  XListBox* ListBox = nullptr;
  std::string TextValue;
  TChooseEvent OnChoose;
  // The index of the first item carrying value, or -1.
  int IndexOfValue(uint32_t value) const;
  void SetComboValue(uint32_t value);
  void DropDown();
  void ListChoose(XCombo* combo, XListBox* listBox);
  // Copies Items into the drop-down list (its texts in the same order).
  void FillListBox();
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void Paint() override;
  void Reread() override;  // the owning parameter combo re-reads the patch
};

class XEdit : public ui::TEdit {
 public:
  explicit XEdit(ui::TComponent* owner);
  static XEdit* CreateEdit(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  TParamKind Kind = TParamKind::SingleSingle;
  std::string Mask = "####0.#######";
  double Min = 0, Max = 0;
  float GetValue(bool noMinMax);  // throws std::invalid_argument on a text that does not convert
  // Writes the value in the field's format: the field shows the patch, nothing the user typed.
  void SetValue(float value);
  // Replaces the value calculator that Ctrl+C and the double click open (tests); unset: the
  // calculator opens beside the field and its result leaves the field as if typed.
  std::function<void(XEdit*)> OnCalculator;
  void OpenCalculator();
  // Whether the user changed the text since the field took the focus (or since SetValue): only
  // such text is stored when the field is left or Enter is pressed, and a re-read from the patch
  // does not overwrite it while the field has the focus.
  bool Edited() const { return m_edited; }
  // Takes a value as if the user had typed it and leaves the field (the calculator's result).
  void TakeTyped(float value);
  void DoEnter() override;
  void DoExit() override;
  void KeyPress(char32_t& key) override;
  void KeyUp(std::uint16_t& key, ui::TShiftState shift) override;
  void PasteFromClipboard() override;  // pastes, then drops what the field does not take
  void Paint() override;

 private:
  bool m_edited = false;
  bool m_writing = false;  // SetValue is writing the text
};

class XRandomEdit : public ui::TEdit {
 public:
  explicit XRandomEdit(ui::TComponent* owner);
  static XRandomEdit* CreateEdit(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  // A number beyond the extended range is rewritten as that range's end, so a randomize can
  // never store a value outside it; other texts stay as they are.
  void ClampToExtRange();
  bool High = false;
  TParamKind Kind = TParamKind::SingleSingle;
  double Min = 0, Max = 0, ExtMin = 0, ExtMax = 0;
  TInterfaceForm* InterfaceForm = nullptr;
  ui::TForm* ParentForm = nullptr;
  float GetValue(bool noMinMax);  // throws std::invalid_argument on a text that does not convert
  // Replaces the value calculator that Ctrl+C and the double click open (tests); unset: the
  // calculator opens beside the field.
  std::function<void(XRandomEdit*)> OnCalculator;
  void OpenCalculator();
  void DoExit() override;
  void DblClick() override;
  void KeyDown(std::uint16_t& key, ui::TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void KeyUp(std::uint16_t& key, ui::TShiftState shift) override;
  void PasteFromClipboard() override;  // pastes, then drops what the field does not take
  void Paint() override;
};

// Removes from an edit's text every character that allowed rejects; the text is rewritten only
// when something was removed.
void FilterEditText(ui::TEdit* edit, const std::function<bool(char32_t)>& allowed);

class XScrollBox : public ui::TScrollBox {
 public:
  explicit XScrollBox(ui::TComponent* owner);
  XScrollBox* SlaveBox = nullptr;  // the page's twin on the randomizer view
  void Click() override;
};

// Overflow flags of the slider: the value may lie below Min / above Max.
constexpr unsigned OverflowLow = 1, OverflowHigh = 2;

class XSlider : public ui::TControl {
 public:
  explicit XSlider(ui::TComponent* owner);
  static XSlider* CreateSlider(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  bool Down = false, External = false, Horizontal = false, Vertical = false;
  ui::TPoint LastPoint{};
  int LastX = 0;
  bool FlatSlider = false;
  float LastValue = 1e9f;
  float Roundec = 0;
  float Value = 0;
  double Min = 0, Max = 0, ExtMin = 0, ExtMax = 0;
  unsigned Overflow = 0;
  // The thumb's left edge and width as Paint draws them (for tests and hit checks).
  int ThumbLeft() const;
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseMove(ui::TShiftState shift, int x, int y) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseCaptureLost() override;  // ends the drag as a release does
  void Paint() override;
  // The owning parameter slider re-reads the patch; while a drag owns the slider the re-read
  // waits for the release.
  void Reread() override;

 private:
  void EndDrag();
  bool m_rereadAfterDrag = false;
};

// ---- Parameter controls -----------------------------------------------------------------------

class XParamButton;
class XParamCombo;
class XParamSlider;
using TButtonParamProc = std::function<void(XParamButton*)>;
using TComboParamProc = std::function<void(XParamCombo*)>;
using TSliderParamProc = std::function<void(XParamSlider*)>;
using TButtonValueProc = std::function<void(XParamButton*, bool&)>;
using TComboValueProc = std::function<void(XParamCombo*, uint32_t&)>;
using TSliderValueProc = std::function<void(XParamSlider*, float&)>;

// Hooks of the host's road, called on whatever thread the host uses: they may read the patch and
// the control's fixed description (kind, ranges, items), and write patch fields; nothing else.
// OnHostGetParam turns the stored value into the shown one (as OnGetParam does for the widget);
// OnHostSetParam derives further fields after the host stored a value.
using TButtonHostGetProc = std::function<void(const XParamButton*, const XPatch&, bool&)>;
using TComboHostGetProc = std::function<void(const XParamCombo*, const XPatch&, uint32_t&)>;
using TSliderHostGetProc = std::function<void(const XParamSlider*, const XPatch&, float&)>;
using TButtonHostSetProc = std::function<void(const XParamButton*, XPatch&, bool)>;
using TComboHostSetProc = std::function<void(const XParamCombo*, XPatch&, uint32_t)>;
using TSliderHostSetProc = std::function<void(const XParamSlider*, XPatch&, float)>;

// Reads and writes of a patch field by byte position, each one access of its width that other
// threads see whole.
uint32_t LoadPatchWord(const XPatch* patch, int32_t param, TParamKind kind);
float LoadPatchSingle(const XPatch* patch, int32_t param);
void StorePatchWord(XPatch* patch, int32_t param, TParamKind kind, uint32_t value);
void StorePatchSingle(XPatch* patch, int32_t param, float value);

// The binding common to the combo and the slider, with their range fields and undo list.
class XParam : public ui::TComponent, public IParam {
 public:
  using ui::TComponent::TComponent;
  bool External = false;
  XSynthesizer* Synthesizer = nullptr;
  bool Active = true, Hidden = false, NoModify = false;
  int ParamGroup = 0;
  XRandomEdit* LowEdit = nullptr;
  XRandomEdit* HighEdit = nullptr;
  XLabel* Text = nullptr;
  XLabel* RandomText = nullptr;
  std::vector<uint32_t> UndoList;
  XMulti* Multi = nullptr;
  XPatch* Patch = nullptr;
  int ii = 4;          // the control's lane, 1..4 (for an envelope stage control: the stage, 0..5)
  int jj = 0;          // the second index: the matrix column, or an envelope stage control's lane
  int32_t Param = -1;  // byte position of the bound field (lane) in the patch parameter record
  int SectionID = 0;
  std::string ParamID;
  // Tag (the component tag) is ui::TComponent::Tag.
  // Set by the host's road; the editor thread's re-read takes them (no rewrite of the value field
  // without EditAutomation; the slider's fine-drag base follows).
  std::atomic<bool> HostChanged{false};

  bool IsParamGroup(int group) const { return group == 0 || group == ParamGroup; }
  bool GetActive() const override { return Active; }
  void SetActive(bool value) override { Active = value; }
  bool GetExternal() const override { return External; }
  bool GetHidden() const override { return Hidden; }
  void SetHidden(bool value) override { Hidden = value; }
  int GetSectionID() const override { return SectionID; }
  void SetSectionID(int value) override { SectionID = value; }
};

class XParamButton : public XButton, public IParam {
 public:
  XParamButton(ui::TComponent* owner, const std::string& caption, ui::TWinControl* parent, int left, int top);
  XSynthesizer* Synthesizer = nullptr;
  int ii = 4;  // the control's lane, 1..4
  int32_t Param = -1;
  int ParamGroup = 0, SectionID = 0;
  bool Active = true, Hidden = false, Value = false, Inverted = false, NoModify = false;
  uint32_t DefaultFalse = 0, DefaultTrue = 0xFFFFFFFFu;
  TParamKind Kind = TParamKind::IntegerInteger;
  XMulti* Multi = nullptr;
  std::string ParamID;
  XPatch* Patch = nullptr;
  XButton* SlaveButton = nullptr;
  TButtonParamProc OnGetParam, OnSetParam;
  TButtonValueProc OnValueChange;
  TButtonHostGetProc OnHostGetParam;
  TButtonHostSetProc OnHostSetParam;
  std::atomic<bool> HostChanged{false};
  virtual void GetParam();
  virtual void SetParam();
  void UpdateValue(bool value);
  void AdjustSlave();
  void Randomize(bool setOnly);
  void SetRandom();
  bool IsParamGroup(int group) const { return group == 0 || group == ParamGroup; }
  // Any thread: the state the patch holds now.
  bool PatchValue() const;
  // Any thread: the host's road (store, hook, mark for re-reading).
  void HostSet(bool value);
  void Reread() override;

  using ui::TControl::SetVisible;
  bool GetActive() const override { return Active; }
  void SetActive(bool value) override { Active = value; }
  bool GetExternal() const override { return External; }
  void SetExternal(bool value) override;
  bool GetHidden() const override { return Hidden; }
  void SetHidden(bool value) override { Hidden = value; }
  int GetSectionID() const override { return SectionID; }
  void SetSectionID(int value) override { SectionID = value; }
  int GetTop() const override { return Top(); }
  bool GetVisible() const override { return Visible(); }
  void SetVisible(bool value, bool slave) override;
  void RepaintParam() override { Repaint(); }
};

class XParamCombo : public XParam {
 public:
  // master: the variable shared by combos that show the same list (null: none).
  XParamCombo(ui::TComponent* owner, const std::string& caption, ui::TWinControl* parent, int left, int top,
              const std::string& values, bool textLess, const std::string& title, XParamCombo** master,
              bool minus, bool hashed);
  TParamKind Kind = TParamKind::IntegerInteger;
  int KnobLimit = 0;
  int Width = 0, Height = 0;
  uint32_t Value = 0;
  uint32_t Default = 0;
  XCombo* Combo = nullptr;
  TComboParamProc OnGetParam, OnSetParam;
  TComboValueProc OnValueChange;
  TComboHostGetProc OnHostGetParam;
  TComboHostSetProc OnHostSetParam;
  // Modulation source combos: byte position, within a voice record, of the source reference that
  // the chosen source feeds; -1 for every other combo.
  std::ptrdiff_t PatchWorkPtr = -1;
  virtual void GetParam();
  virtual void SetParam();
  void UpdateValue(uint32_t value);
  void UpdateIndexValue(int index);
  void AddUndo();
  void ComboDefault(ui::TControl* sender, ui::TMouseButton button, ui::TShiftState shift, int x, int y);
  void ComboUndo();
  XParamCombo* Key();
  void Randomize(bool setOnly);
  void SetRandom();
  // Any thread: the stored value as the control shows it (after OnHostGetParam).
  uint32_t PatchValue() const;
  // Any thread: the list position the patch value shows (that of value 0 for an unknown value).
  int PatchIndex() const;
  // Any thread: the host's road for the item at index (inside the list).
  void HostSetIndex(int index);
  // Any thread: the host's road for a value (SysEx).
  void HostSet(uint32_t value);

  void SetExternal(bool value) override;
  int GetTop() const override;
  bool GetVisible() const override;
  void SetVisible(bool value, bool slave) override;
  void RepaintParam() override;

 private:
  void Select(uint32_t value);
};

class XParamSlider : public XParam {
 public:
  XParamSlider(ui::TComponent* owner, const std::string& caption, ui::TWinControl* parent, int left, int top,
               double min, double max, double extMin, double extMax, const std::string& title);
  SliderCurve Curve = SliderCurve::Lin;
  SliderCurve KnobCurve = SliderCurve::Lin;
  TParamKind Kind = TParamKind::SingleSingle;
  int32_t ScaledParam = 0;
  TScaleType ScaleType = TScaleType::SampleRate;
  float Value = 0, KnobValue = 0, OldValue = 0, Default = 0;
  uint32_t GetMask = 0, SetMask = 0;
  XEdit* Edit = nullptr;
  XSlider* Slider = nullptr;
  int Width = 0, Height = 0;
  TSliderParamProc OnGetParam, OnSetParam, OnSetComboParamHook;
  TSliderValueProc OnValueChange;
  TSliderHostGetProc OnHostGetParam;
  TSliderHostSetProc OnHostSetParam;
  virtual void GetParam();
  virtual void SetParam();
  void SetValue(float value, bool modify);
  void UpdateValue(float value);
  float SliderToValue(bool alt, float position) const;
  float ValueToSlider(bool alt, float value) const;
  void AddUndo();
  void Undo();
  void SliderMouseDown(ui::TControl* sender, ui::TMouseButton button, ui::TShiftState shift, int x, int y);
  void EditClick();
  XParamSlider* Key();
  void Randomize(bool setOnly);
  void SetRandom();
  // Any thread: the stored value as the control shows it (kind, mask, OnHostGetParam).
  float PatchValue() const;
  // Any thread: the value-field text of a value (the Mask; whole numbers for integer kinds).
  std::string FormatValue(float value) const;
  // Any thread: the host's road (rounding of integer kinds, store, hook, mark for re-reading).
  // While the user drags the slider the drag owns the field: the host's value is kept and wins
  // at the release (ApplyHostValue).
  void HostSet(float value);
  // Editor thread: set while a drag owns the control; at its end the value a host sent meanwhile
  // is stored (with its hook) and read back. Answers whether there was one.
  void BeginDragOwnership() {
    DragOwned.store(true);
    HostPending.store(false);
  }
  bool EndDragOwnership();
  // Editor thread: re-reads the patch after a change from outside (XSlider::Reread). Answers
  // whether the host had set the value.
  bool RereadPatch();
  // Any thread: set by a road that replaced the patch, by a SysEx value and by the editor's
  // opening: the next re-read rewrites the value field whatever EditAutomation says, unless the
  // user is typing into it.
  std::atomic<bool> FieldRewrite{false};
  std::atomic<bool> DragOwned{false};
  std::atomic<bool> HostPending{false};
  std::atomic<uint32_t> HostPendingBits{0};

  void SetExternal(bool value) override;
  int GetTop() const override;
  bool GetVisible() const override;
  void SetVisible(bool value, bool slave) override;
  void RepaintParam() override;

 private:
  void StoreValue(float value);
  bool ShowInEdit() const;
  bool m_rewriteField = false;  // the re-read in progress rewrites the value field
};

// The items mini-language: one item per line of values; hashed lines carry codes ("#"), skipped
// lines ("_") and optional lines ("-"). Throws std::invalid_argument on a code that is not an
// integer. The result is sorted by text when sort is set (stable, ASCII case-insensitive).
std::vector<TComboItem> ParseComboItems(const std::string& values, bool hashed, bool minus, bool sort);

// The curve mapping of a fraction x of the range (0..1): slider position to value and back.
double CurveSliderToValue(SliderCurve curve, double x);
double CurveValueToSlider(SliderCurve curve, double x);

// A number in a display mask of the "####0.###" kind: as many decimals as the mask has "#" after
// its point (none without a point), rounded half away from zero.
std::string FormatMaskValue(const std::string& mask, double value);

// A caption reduced to an identifier: trimmed, then every character other than A-Z, a-z, 0-9
// and "_" dropped.
std::string ReduceCaption(const std::string& caption);

// ---- Form base and page builder ---------------------------------------------------------------

class TInterfaceForm : public ui::TForm {
 public:
  explicit TInterfaceForm(ui::TComponent* owner);
  ~TInterfaceForm() override;

  ui::TPanel* PagePanel = nullptr;
  ui::TPanel* PagesPanel = nullptr;
  const XPatchParams* PatchAddr = nullptr;  // template record whose field addresses the builders take
  int X = 0, Y = 0;
  int SectionTag = 0, PrimarySectionTag = 0, HiddenSectionTag = 0;
  ui::TWinControl* PageBox = nullptr;
  XSection* PatchLabel = nullptr;
  TVisibility HiddenPage = TVisibility::Primary;
  TVisibility HiddenParam = TVisibility::Primary;
  std::vector<IParam*> PrimaryParams;
  std::vector<IParam*> HiddenParams;
  bool Randomization = false;
  bool RandomizePage = false;
  XSection* LastSection = nullptr;
  XSection* LastHiddenSection = nullptr;
  XInterface* Editor = nullptr;
  bool Embedded = true;
  bool SaveAs = false;
  XSynthesizer* Synthesizer = nullptr;
  // Every parameter control the builders made (bound or not), in build order.
  std::vector<ui::TComponent*> ParamControls;
  // The patch and MIDI part the builders bind controls to; null: the Synthesizer's.
  XPatch* BindPatch = nullptr;
  XMulti* BindMulti = nullptr;

  virtual void RegisterControl(ui::TComponent* /*control*/) {}  // a section header, button, combo or slider
  virtual bool EditorKeyDown(const grumlet::vst::KeyCode& key);
  virtual bool EditorKeyUp(const grumlet::vst::KeyCode& key);
  virtual void Captioner() {}

  void SetFocus() override;
  void KeyPress(char32_t& key) override;

  void ShowHiddenParams(TVisibility visibility);
  void ShowPrimaryParams();
  // Any thread: a patch arrived. Every parameter control re-reads the patch on the editor thread,
  // value fields included.
  void MarkControlsDirty();
  // Editor thread: every parameter control and value field shows the patch now (the editor
  // opens); fields the user is typing into keep their text.
  void ShowPatchValues();

  // The page builder. paramAddr is the address of the bound field's lane inside *PatchAddr, or
  // null for none. 1e9 for extMin/extMax means "no extended end".
  XSection* AddSection(const std::string& caption);
  XLabel* AddLabel(const std::string& caption);
  XParamButton* AddButton(const void* paramAddr, const std::string& caption, int width = 0, int height = 0);
  XParamCombo* AddCombo(const void* paramAddr, const std::string& caption, const std::string& values,
                        bool textLess, const std::string& title, int width, XParamCombo** master, bool minus,
                        bool hashed);
  XParamSlider* AddSlider(const void* paramAddr, const std::string& caption, double min, double max,
                          double extMin, double extMax, const std::string& title,
                          const void* scaledParamAddr = nullptr);
  XParamSlider* AddSingleIntegerSlider(const void* paramAddr, const std::string& caption, double min,
                                       double max, double extMin, double extMax, const std::string& title,
                                       const void* scaledParamAddr = nullptr);
  XParamSlider* AddIntegerSlider(const void* paramAddr, const std::string& caption, int min, int max,
                                 int extMin, int extMax, const std::string& title);
  XParamSlider* AddSlaveSlider(const void* paramAddr, const std::string& caption, double min, double max,
                               double extMin, double extMax, const std::string& title,
                               const void* scaledParamAddr = nullptr);
  XSection* AddPrimarySection(const std::string& caption);
  XParamButton* AddPrimaryButton(const void* paramAddr, const std::string& caption, int width = 0,
                                 int height = 0);
  XParamCombo* AddPrimaryCombo(/* as AddCombo */ const void* paramAddr, const std::string& caption,
                               const std::string& values, bool textLess, const std::string& title, int width,
                               XParamCombo** master, bool minus, bool hashed);
  XParamSlider* AddPrimarySlider(/* as AddSlider */ const void* paramAddr, const std::string& caption,
                                 double min, double max, double extMin, double extMax,
                                 const std::string& title, const void* scaledParamAddr = nullptr);
  XSection* AddHiddenSection(const std::string& caption);
  XParamButton* AddHiddenButton(const void* paramAddr, const std::string& caption, int width = 0,
                                int height = 0);
  XParamCombo* AddHiddenCombo(/* as AddCombo */ const void* paramAddr, const std::string& caption,
                              const std::string& values, bool textLess, const std::string& title, int width,
                              XParamCombo** master, bool minus, bool hashed);
  XParamSlider* AddHiddenSlider(/* as AddSlider */ const void* paramAddr, const std::string& caption,
                                double min, double max, double extMin, double extMax,
                                const std::string& title, const void* scaledParamAddr = nullptr);
  XParamSlider* AddHiddenSingleIntegerSlider(/* as AddSlider */ const void* paramAddr,
                                             const std::string& caption, double min, double max,
                                             double extMin, double extMax, const std::string& title,
                                             const void* scaledParamAddr = nullptr);
  void MergeHiddenParams();

  // Builds the identifier of a header or control and appends it to the editor's lists.
  void RegisterParam(TVisibility visibility, const std::string& caption, ui::TComponent* control,
                     bool isSection, std::string& name);
  void AddRandomEdits(ui::TComponent* control, ui::TWinControl* parent, ui::TControl* source,
                      XLabel* textLabel, XLabel*& randomLabel, XRandomEdit*& lowEdit, XRandomEdit*& highEdit,
                      double min, double max, double extMin, double extMax, TParamKind kind);
  // What a section header's alternative click does: toggles the section on and off.
  void SectionClick(XSection* section, bool toggle);

 private:
  int32_t ParamOf(const void* paramAddr) const;
  void Bind(XParamButton* c, const void* paramAddr);
  void Bind(XParam* c, const void* paramAddr);
  XParamSlider* MakeSlider(const void* paramAddr, const std::string& caption, double min, double max,
                           double extMin, double extMax, const std::string& title,
                           const void* scaledParamAddr, TParamKind kind);
  XScrollBox* SlaveBoxOf() const;
  bool Twins() const;
};

// ---- Editor object ----------------------------------------------------------------------------

// The editor object the host holds: its window handle and the host-parameter bridge. Params[i]
// is host parameter i: its identifier and its control (null for entry 0 and section headers).
class XInterface : public XEditorBridge {
 public:
  explicit XInterface(XSynthesizer& synth);
  ~XInterface() override;
  bool Initialized = false;
  grumlet::vst::ERect Rectangle{};
  std::atomic<bool> ExtRange{false};
  std::vector<std::pair<std::string, ui::TComponent*>> Params;
  std::vector<std::pair<std::string, ui::TComponent*>> HiddenParams;
  TInterfaceForm* EditorForm = nullptr;  // owned

  // The five parameter operations of the bridge (any thread).
  float GetParam(int32_t index) override;
  void SetParam(int32_t index, float value) override;
  std::string GetParamName(int32_t index) override;
  std::string GetParamDisplay(int32_t index) override;
  std::string GetParamLabel(int32_t index) override;
  // The first parameter whose identifier is name (ignoring case), or -1.
  int32_t IndexOfParam(const std::string& name) const;

  void Captioner() override;
  void PatchReplaced() override;
  bool ShowReport(const std::string& text) override;

  // The editor's own calls, as the derived editor overrides them: Open prepares the form before
  // the window appears (answer 1), Close hides it after the window went.
  virtual int32_t Open(void* ptr);
  virtual void Close();
  virtual void Idle() {}

  // The kit's editor calls: the window through the X11 back end.
  bool getRect(grumlet::vst::ERect** rect) override;
  bool open(void* parent) override;
  void close() override;
  void idle() override;
  bool onKeyDown(const grumlet::vst::KeyCode& key) override;
  bool onKeyUp(const grumlet::vst::KeyCode& key) override;
  ui::VstEditorWindow* Window() const { return m_window.get(); }

 private:
  bool Answers(int32_t index) const;
  std::unique_ptr<ui::VstEditorWindow> m_window;
};
