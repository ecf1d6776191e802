// StdCtrls: the standard widgets, all drawn by us: panel, scroll box, paint box, label, bitmap-style
// button, single-line edit and list box.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace ui {

enum class TBevelCut { bvNone, bvLowered, bvRaised };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TAlignment Alignment = TAlignment::taCenter;
  void Paint() override;
};

// A page container. The editor never needs scrolling, so none is offered.
class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TComponent* owner);
  bool Border = false;  // a one-pixel frame in clBtnShadow
  void Paint() override;
};

class TPaintBox : public TControl {
 public:
  explicit TPaintBox(TComponent* owner);
  TNotifyEvent OnPaint;
  void Paint() override;  // fires OnPaint; nothing is drawn by default
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  bool AutoSize() const { return m_autoSize; }
  void SetAutoSize(bool v);
  void SetCaption(const std::string& c);
  TAlignment Alignment = TAlignment::taLeftJustify;
  TTextLayout Layout = TTextLayout::tlTop;
  bool Transparent = false;
  void SetFont(const TFont& f) override;
  // Lines of the caption (broken at CR, LF or CR LF) and the size they take.
  std::vector<std::string> Lines() const;
  TPoint TextExtent() const;
  void AdjustBounds();  // with AutoSize: width and height follow the text
  void Paint() override;

 private:
  bool m_autoSize = true;
};

enum class TBitBtnKind { bkCustom, bkOK, bkCancel, bkYes, bkNo };

class TBitBtn : public TWinControl {
 public:
  explicit TBitBtn(TComponent* owner);
  void SetKind(TBitBtnKind k);  // caption and modal result of the kind
  TBitBtnKind Kind() const { return m_kind; }
  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Escape presses it
  int ModalResult = mrNone;
  bool Pressed() const { return m_pressed; }

  void Click() override;  // OnClick, then the button's modal result goes to its form
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  bool WantsKey(std::uint16_t key) const override { return key == vk::Return; }
  bool IsDefaultButton() const override { return Default; }
  bool IsCancelButton() const override { return Cancel; }
  void KeyDown(std::uint16_t& key, TShiftState shift) override;
  void KeyUp(std::uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DoExit() override;

 private:
  TBitBtnKind m_kind = TBitBtnKind::bkCustom;
  bool m_pressed = false, m_tracking = false, m_spaceDown = false;
};

// Single-line edit. Text is UTF-8 outside; positions (SelStart, SelLength) count characters.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);

  std::string Text() const;
  void SetText(const std::string& s);  // caret to the start, nothing selected
  int TextLength() const { return static_cast<int>(m_text.size()); }
  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int pos);   // places the caret, nothing selected
  void SetSelLength(int len);  // selects len characters from SelStart
  std::string SelText() const;
  void SetSelText(const std::string& s);  // replaces the selection, caret after it
  void SelectAll();
  void ClearSelection() { SetSelText(""); }
  int CaretPos() const { return m_caret; }
  void CopyToClipboard();
  void CutToClipboard();
  // The paste hook: the default inserts the clipboard's first line in place of the selection.
  virtual void PasteFromClipboard();

  bool AutoSelect = true;  // select everything when the focus arrives by keyboard
  bool Border = true;      // a one-pixel frame in clBtnShadow
  bool ReadOnly = false;
  int MaxLength = 0;      // 0: no limit
  TNotifyEvent OnChange;  // the text changed through the user or SetText

  void Paint() override;
  bool FocusOnClick() const override { return true; }
  bool WantsKeyboard() const override { return true; }
  void KeyDown(std::uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DblClick() override;
  void DoEnter() override;

 protected:
  int PosAt(int x) const;  // character boundary nearest to client x
  int TextLeft() const { return Border ? 3 : 1; }

 private:
  void Changed();
  void Replace(int from, int to, const std::u32string& with);
  void MoveCaret(int pos, bool extend);
  int XOf(int pos) const;  // client x of a character boundary
  std::u32string m_text;
  int m_caret = 0, m_anchor = 0, m_scroll = 0;
  bool m_selecting = false;
};

class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* owner);

  std::vector<std::string> Items;  // call ItemsChanged after changing the list
  void ItemsChanged();
  int ItemIndex() const { return m_itemIndex; }
  void SetItemIndex(int i);  // -1: none; brings the item into view; fires nothing
  int TopIndex() const { return m_topIndex; }
  void SetTopIndex(int i);
  int ItemHeight = 0;  // 0: the font's text height
  bool Border = true;  // a two-pixel sunken frame, as the class library's default list

  int RowHeight() const;
  int VisibleRows() const;  // whole rows in the client area
  bool ScrollBarShown() const;
  int ItemAt(int x, int y) const;  // item under a client point, or -1
  static constexpr int kScrollBarWidth = 16;

  bool ClickEvents() const override { return false; }
  bool FocusOnClick() const override { return true; }
  bool WantsKeyboard() const override { return true; }
  void Paint() override;
  void KeyDown(std::uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;

 protected:
  void UserSelect(int i);  // selection by the user: fires Click when it changed

 private:
  TRect Inner() const;
  TRect TrackRect() const;
  TRect ThumbRect() const;
  int MaxTop() const;
  int m_itemIndex = -1, m_topIndex = 0;
  enum class Drag { None, Items, Thumb } m_drag = Drag::None;
  int m_thumbGrab = 0;
};

// UTF-8 helpers used by the text widgets.
std::u32string Utf8Decode(const std::string& s);
std::string Utf8Encode(const std::u32string& s);
std::string Utf8Encode(char32_t c);

}  // namespace ui
