// The parameter controls that bind one widget to one field of the model's record (the patch), with
// the combo items, the slider curves' mapping and the value formatting they use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/ToolkitCommon.h"
#include "toolkit/Widgets.h"

namespace grumlet::toolkit {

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
using TButtonHostGetProc = std::function<void(const XParamButton*, bool&)>;
using TComboHostGetProc = std::function<void(const XParamCombo*, uint32_t&)>;
using TSliderHostGetProc = std::function<void(const XParamSlider*, float&)>;
using TButtonHostSetProc = std::function<void(const XParamButton*, bool)>;
using TComboHostSetProc = std::function<void(const XParamCombo*, uint32_t)>;
using TSliderHostSetProc = std::function<void(const XParamSlider*, float)>;

// The binding of a parameter control to its field, the same for the button and for the combo
// and the slider (XParam), which stand on different widget bases.
class TParamBinding : public IParam {
 public:
  EditorModel* Model = nullptr;  // the bound record's model; null: unbound
  int ii = 4;                    // the control's lane, 1..4 (for an envelope stage control: the stage, 0..5)
  int32_t Param = -1;            // byte position of the bound field (lane) in the model's record
  int ParamGroup = 0, SectionID = 0;
  bool Active = true, Hidden = false, NoModify = false;
  std::string ParamID;
  // Set by the host's road; the editor thread's re-read takes them (no rewrite of the value field
  // without EditAutomation; the slider's fine-drag base follows).
  std::atomic<bool> HostChanged{false};

  bool IsParamGroup(int group) const { return group == 0 || group == ParamGroup; }
  bool GetActive() const override { return Active; }
  void SetActive(bool value) override { Active = value; }
  bool GetHidden() const override { return Hidden; }
  void SetHidden(bool value) override { Hidden = value; }
  int GetSectionID() const override { return SectionID; }
  void SetSectionID(int value) override { SectionID = value; }
};

// The binding common to the combo and the slider, with their range fields and undo list.
class XParam : public ui::TComponent, public TParamBinding {
 public:
  using ui::TComponent::TComponent;
  bool External = false;
  XRandomEdit* LowEdit = nullptr;
  XRandomEdit* HighEdit = nullptr;
  XLabel* Text = nullptr;
  XLabel* RandomText = nullptr;
  std::vector<uint32_t> UndoList;
  int jj = 0;  // the second index: the matrix column, or an envelope stage control's lane
  // Tag (the component tag) is ui::TComponent::Tag.

  bool GetExternal() const override { return External; }
};

class XParamButton : public XButton, public TParamBinding {
 public:
  XParamButton(ui::TComponent* owner, const std::string& caption, ui::TWinControl* parent, int left, int top);
  bool Value = false, Inverted = false;
  uint32_t DefaultFalse = 0, DefaultTrue = 0xFFFFFFFFu;
  TParamKind Kind = TParamKind::IntegerInteger;
  XButton* SlaveButton = nullptr;
  TButtonParamProc OnGetParam, OnSetParam;
  TButtonValueProc OnValueChange;
  TButtonHostGetProc OnHostGetParam;
  TButtonHostSetProc OnHostSetParam;
  virtual void GetParam();
  virtual void SetParam();
  void UpdateValue(bool value);
  void AdjustSlave();
  void Randomize(bool setOnly);
  void SetRandom();
  // Any thread: the state the patch holds now.
  bool PatchValue() const;
  // Any thread: the host's road (store, hook, mark for re-reading).
  void HostSet(bool value);
  bool Reread() override;

  using ui::TControl::SetVisible;
  bool GetExternal() const override { return External; }
  void SetExternal(bool value) override;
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
  // A number the page that built the combo keeps with it; the toolkit never reads it (the
  // synthesizer's modulation source combos: where, in a voice, the chosen source is referenced).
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

}  // namespace grumlet::toolkit
