// The owner-drawn widgets of the editor toolkit: label, section header, button, list box, combo,
// edits, scroll box and slider.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "toolkit/ToolkitCommon.h"

namespace grumlet::toolkit {

class XLabel : public ui::TControl {
 public:
  explicit XLabel(ui::TComponent* owner);
  static XLabel* CreateLabel(ui::TComponent* owner, ui::TWinControl* parent, int left, int top);
  bool Border = false;
  ui::TColor BorderColor;
  std::string SubCaption;
  ui::TAlignment Alignment = ui::TAlignment::taLeftJustify;
  int Margin = 1;
  // A caption wider than the label loses characters from its middle, an ellipsis in their place,
  // and keeps its start and its end (a file name's mark and extension); one that fits is drawn
  // as it stands. Without it a wide caption is cut at the label's edges.
  bool ShortenMiddle = false;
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
  // The patch label's caption and mark (Captioner) from any thread; it repaints only when its text
  // changed.
  bool Reread() override;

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
  bool Reread() override;  // the owning parameter combo re-reads the patch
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
  bool Reread() override;

 private:
  void EndDrag();
  bool m_rereadAfterDrag = false;
};

}  // namespace grumlet::toolkit
