// The editor object the host opens (XInterface): the shell's editor bridge over the toolkit's
// form and host-parameter list, and its window through the X11 back end. There is one editor
// object per instance: XEditor (editor/EditorUnit.h) derives from XInterface and adds the
// synthesizer's form and its calls; XInterface holds what any form's editor object needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/VstEditor.h"
#include "plugin/EditorBridge.h"
#include "toolkit/InterfaceUnit.h"

namespace grumlet::editor {

using namespace grumlet::plugin;
using namespace grumlet::toolkit;

// The editor object the host holds: its window handle and the host-parameter bridge. Params[i]
// is host parameter i: its identifier and its control (null for entry 0 and section headers).
class XInterface : public XEditorBridge, public HostParamList {
 public:
  explicit XInterface(XSynthesizer& synth);
  ~XInterface() override;
  bool Initialized = false;
  grumlet::vst::ERect Rectangle{};
  TInterfaceForm* EditorForm = nullptr;  // owned
  // The model of the form and of the host-parameter list (owned; goes after the form).
  std::unique_ptr<EditorModel> FormModel;

  // The five parameter operations of the bridge (any thread): the host-parameter list's.
  float GetParam(int32_t index) override { return HostParamList::GetParam(index); }
  void SetParam(int32_t index, float value) override { HostParamList::SetParam(index, value); }
  std::string GetParamName(int32_t index) override { return HostParamList::GetParamName(index); }
  std::string GetParamDisplay(int32_t index) override { return HostParamList::GetParamDisplay(index); }
  std::string GetParamLabel(int32_t index) override { return HostParamList::GetParamLabel(index); }

  bool ExtendedRange() const override { return ExtRange.load(); }
  void SetExtendedRange(bool on) override { ExtRange.store(on); }

  void Captioner() override;
  void PatchReplaced() override;
  bool ShowReport(const std::shared_ptr<TReport>& report) override;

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
  std::unique_ptr<ui::VstEditorWindow> m_window;
};

}  // namespace grumlet::editor
