// The editor object the host opens (XInterface): its window and the host-parameter bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/EditorBridge.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/ToolkitCommon.h"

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
