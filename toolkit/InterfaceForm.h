// The form base of the editor pages with its page builder (TInterfaceForm).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "platform/vst/Vst2Abi.h"
#include "toolkit/HostParams.h"
#include "toolkit/ParamControls.h"
#include "toolkit/ToolkitCommon.h"
#include "toolkit/Widgets.h"

namespace grumlet::toolkit {

class TInterfaceForm : public ui::TForm {
 public:
  // The model is the form's and its controls' for their life (null: unbound controls and the
  // default settings).
  TInterfaceForm(ui::TComponent* owner, EditorModel* model);
  ~TInterfaceForm() override;

  ui::TPanel* PagePanel = nullptr;
  ui::TPanel* PagesPanel = nullptr;
  EditorModel* Model = nullptr;
  const void* RecordAddr = nullptr;  // template record whose field addresses the builders take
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
  HostParamList* ParamList = nullptr;  // the host parameters the builders register, or none
  bool Embedded = true;
  bool SaveAs = false;
  // Every parameter control the builders made (bound or not), in build order.
  std::vector<ui::TComponent*> ParamControls;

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

  // The page builder. paramAddr is the address of the bound field's lane inside *RecordAddr, or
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

}  // namespace grumlet::toolkit
