// CalcUnit: the value calculator, a small borderless window that opens beside a value or range
// field, starts with the field's value and writes its result back into the field.
//
// It works with operator precedence, brackets, square root, reciprocal, percent and ten memory
// registers. Every key is a label that reacts to the mouse, and every mouse key is also reachable
// by a typed character: the whole keyboard goes through one character dispatcher (KeyPress).
//
// The window is one of our own modal windows (ui::Dialogs::ShowModal): it blocks input to the
// editor while it is up and hands its result to a continuation on the editor thread. Execute
// returns at once; nothing here runs an event loop of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/StdCtrls.h"

namespace grumlet::toolkit {

// The four colours the calculator paints with. They start at the built-in defaults of the
// settings file; the settings reader replaces them (process-wide, the latest read wins).
struct TCalcColors {
  ui::TColor WindowColor = 0x00202020;  // background, text of a pressed key
  ui::TColor FontColor = 0x0012EA40;    // key captions
  ui::TColor EditColor = 0x0022D6F6;    // the display, the face of a pressed key
  ui::TColor FrameColor = 0x00909090;   // outlines of the keys, the display and the window
};
extern TCalcColors CalcColors;

class TCalculator;

namespace calc {

// The display panel: paints a one-pixel outline over its whole rectangle after its own painting.
class TPanel : public ui::TPanel {
 public:
  explicit TPanel(TCalculator* calc);
  void Paint() override;
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseMove(ui::TShiftState shift, int x, int y) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;

 private:
  TCalculator* m_calc;
};

// A key, or one of the two display labels. A label whose top is 32 pixels or more (every key)
// paints the outline; a key feeds its command character when pressed with the mouse.
class TLabel : public ui::TLabel {
 public:
  TLabel(TCalculator* calc, char32_t command);
  char32_t Command;  // 0: not a key
  void Paint() override;
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseMove(ui::TShiftState shift, int x, int y) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void Click() override;

 private:
  TCalculator* m_calc;
};

}  // namespace calc

// What a field does with the calculator's result after the calculator has written it as text:
// take the value as if the user had typed it and left the field (a value field shows it in its
// own format, clamps it, records undo and stores it; a range field rewrites its bound). Fields
// without one keep the text.
using TCalcApply = std::function<void(float value)>;

class TCalculator : public ui::TForm {
 public:
  // Opens the calculator beside CalcEdit: its top-left corner on the field's top-right corner,
  // moved inside the work area. Button is not used. Key, when not 0, becomes the first pending
  // operator as if typed after the starting value; Precision, when above 0, replaces the number
  // of decimals (7). On OK the result, rounded to those decimals, is written into the field in
  // general number format and handed to Apply; OK or not, the field then gets the keyboard
  // focus with its whole text selected. Returns the calculator while it is shown (it frees
  // itself when it closes), or null when it could not be shown (no display: nothing changes).
  static TCalculator* Execute(ui::TEdit* CalcEdit, ui::TControl* Button, char Key, int Precision,
                              TCalcApply Apply = {});

  TCalculator();
  ~TCalculator() override;

  static constexpr int kStackSize = 16;     // pending operands above Stack[0]
  static constexpr int kMaxOperators = 32;  // pending operators and open brackets
  static constexpr int kMaxLcd = 16;        // characters of a typed number

  // The form's keys and display, in the order of the form's layout.
  calc::TPanel* DisplayPanel;
  calc::TLabel *DisplayLabel, *StatusLabel;
  std::array<calc::TLabel*, 10> DigitButton;  // the keys 0 .. 9
  calc::TLabel *CommaButton, *SignButton, *AddButton, *SubButton, *MulButton, *DivButton, *EqualButton,
      *PercentButton, *ReverseButton, *RootButton, *LeftBracketButton, *RightBracketButton, *BackButton,
      *ClearButton, *ClmButton, *RclButton, *StoButton, *StoAddButton, *StoSubButton, *OKButton,
      *CancelButton;

  // Working state.
  calc::TLabel* DownButton = nullptr;  // the key shown pressed by a keyboard key
  std::uint8_t Fix = 7;                // decimals of the display and of the result
  std::uint8_t Reg = 0;                // the current memory register
  std::uint8_t SP = 0;                 // pending operands above Stack[0]
  char LastOp = '=';
  char MemOp = 0;       // the memory or decimals command waiting for a digit
  std::string Lcd;      // the number being typed
  std::string OpStack;  // pending operators, the newest first
  bool ModalOK = false;
  std::array<double, 10> Regs{};
  std::array<double, kStackSize + 1> Stack{};

  // The dispatcher and the key handling (also what the form's keyboard input reaches).
  void KeyDown(std::uint16_t& key, ui::TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void KeyUp(std::uint16_t& key, ui::TShiftState shift) override;
  void Feed(char32_t c) { KeyPress(c); }
  void Paint() override;
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseMove(ui::TShiftState shift, int x, int y) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;

  void Calculate(char op);
  void ClearAll();
  void ShowError(const std::string& text);
  double RoundValue(double value) const;
  void RefreshDisplay();
  void CopyToClipboard();
  void PasteFromClipboard();
  void OKClick();
  void CancelClick();
  // The result OK hands to the field: Stack[0] rounded to Fix decimals, as a Single.
  float Result() const;

  // Mouse gestures of the keys (calc::TLabel calls these).
  void KeyMouseDown(calc::TLabel* key, ui::TMouseButton button, ui::TShiftState shift);
  void KeyMouseUp(calc::TLabel* key, ui::TMouseButton button);
  void KeyClick(calc::TLabel* key);
  // Dragging the window by its body (the display and the space between the keys).
  void DragStart(ui::TShiftState shift);
  void DragMove();
  void DragEnd();

  // Where a window of this size goes so that it lies inside the work area, when it is asked to
  // go to p.
  static ui::TPoint KeepInside(ui::TPoint p, int width, int height, const ui::TRect& workArea);

 private:
  void SetMemOp(char op);
  void PushStack();
  void PopStack();
  static int Priority(char op);
  void PressButton(calc::TLabel* key);
  void ShowDown(calc::TLabel* key);
  void ShowUp(calc::TLabel* key);
  void CommitEntry();
  void FitDisplay();
  calc::TLabel* MakeKey(const std::string& caption, char32_t command, int left, int top, int width = 33,
                        int height = 25);

  bool m_dragging = false;
  ui::TPoint m_dragPointer{}, m_dragOrigin{};
};

}  // namespace grumlet::toolkit
