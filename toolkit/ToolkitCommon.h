// What every widget, parameter control and form of the editor toolkit shares: the layout values,
// the control enums, the slider curves, the IParam interface and the settings' colours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/StdCtrls.h"
#include "toolkit/EditorModel.h"

namespace ui {
class VstEditorWindow;
}

namespace grumlet::toolkit {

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

// The settings of the editor form a component belongs to (its owners', then its parents'
// first TInterfaceForm with a model), as they are now; the defaults for a component of no such
// form. Colours are read at paint time, so the latest settings read win.
ToolkitSettings SettingsOf(const ui::TComponent* component);

// With the Shortcuts setting on, a click on a widget gives the keyboard to the editor form.
void FocusInterfaceForm(ui::TControl* control, ui::TComponent* source);

}  // namespace grumlet::toolkit
