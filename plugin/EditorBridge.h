// EditorBridge: the editor object as the plug-in shell sees it. The host's parameter calls reach
// the editor's parameter list through this interface; the editor's XInterface
// (editor/EditorObject.h) derives from it, and the entry point installs the factory that makes
// the real editor (XEditor). Until then every instance gets XNoControlsEditor, whose list holds
// only host parameter 0 ("Extended").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vst/AudioEffect.h"

namespace grumlet::plugin {

class XSynthesizer;

// A report on its way to the user (the full text: plug-in path, blank line, message). It may be
// handed to more than one road (the editor's window, again at its next opening, the console
// when the instance closes): the road that shows it claims it first, so it is told once.
class TReport {
 public:
  explicit TReport(std::string text) : Text(std::move(text)) {}
  const std::string Text;
  // True for the first caller only (any thread): that caller shows the report.
  bool Claim() noexcept { return !m_claimed.exchange(true); }
  bool Claimed() const noexcept { return m_claimed.load(); }

 private:
  std::atomic<bool> m_claimed{false};
};

class XEditorBridge : public grumlet::vst::AEffEditor {
 public:
  explicit XEditorBridge(XSynthesizer& synth);

  // The five parameter calls. The shell hands over only indices and values; a parameter number
  // outside the list, or any call while host automation is off, gets the neutral answers
  // (0.0, "?", empty texts, no change).
  virtual float GetParam(int32_t index) = 0;
  virtual void SetParam(int32_t index, float value) = 0;
  virtual std::string GetParamName(int32_t index) = 0;
  virtual std::string GetParamDisplay(int32_t index) = 0;
  virtual std::string GetParamLabel(int32_t index) = 0;

  // Host parameter 0 ("Extended"): host values of sliders map onto the value fields' extended
  // ranges. Any thread. The state carries it, so it is read and set by the chunk calls as well.
  virtual bool ExtendedRange() const { return false; }
  virtual void SetExtendedRange(bool /*on*/) {}

  // The patch label's modified mark changed (Modify, a chunk request's save).
  virtual void Captioner() {}
  // The whole patch was replaced (a chunk restore): controls re-read their fields.
  virtual void PatchReplaced() {}
  // Hands a report to the open editor (any thread), which shows it without blocking and claims
  // it then; false, with the report left alone, when the editor is closed. A report the editor
  // could not show before it closed stays unclaimed, and the synthesizer hands it over again.
  virtual bool ShowReport(const std::shared_ptr<TReport>& /*report*/) { return false; }

  // The SysEx parameter message's road (any thread, the audio thread included: no allocation,
  // no lock). The number of entries in the parameter list; the entry whose identifier is `name`
  // (ASCII letter case ignored), or -1; and the value of a message for entry `number`: `i` the
  // integer and `f` the single-precision reading of its value word. The value is brought into
  // the control's range before it is stored; entry 0 switches the extended range.
  virtual int32_t SysExParamCount() const { return 0; }
  virtual int32_t SysExFindParam(std::string_view /*name*/) const { return -1; }
  // The length of the longest identifier in the list: a message's identifier is looked for no
  // further.
  virtual int32_t SysExLongestName() const { return 0; }
  virtual void SysExSetParam(int32_t /*number*/, int32_t /*i*/, float /*f*/) {}
  // Whether entry `number` is an action (the audition note): its messages never merge.
  virtual bool SysExParamIsAction(int32_t /*number*/) const { return false; }

  XSynthesizer& Synthesizer;
};

// The editor without controls: host parameter 0 switches the extended slider range, every other
// index is outside the list.
class XNoControlsEditor final : public XEditorBridge {
 public:
  using XEditorBridge::XEditorBridge;
  float GetParam(int32_t index) override;
  void SetParam(int32_t index, float value) override;
  std::string GetParamName(int32_t index) override;
  std::string GetParamDisplay(int32_t index) override;
  std::string GetParamLabel(int32_t index) override;
  int32_t SysExParamCount() const override { return 1; }
  int32_t SysExFindParam(std::string_view name) const override;
  int32_t SysExLongestName() const override;
  void SysExSetParam(int32_t number, int32_t i, float f) override;
  bool ExtendedRange() const override { return ExtRange.load(); }
  void SetExtendedRange(bool on) override { ExtRange.store(on); }
  // Host parameter calls may come from two threads at once.
  std::atomic<bool> ExtRange{false};
};

// Makes the editor object of a new synthesizer (owned by the synthesizer from then on).
using EditorFactoryProc = XEditorBridge* (*)(XSynthesizer& synth);
// Installs the factory used by instances created afterwards; null restores XNoControlsEditor.
void SetEditorFactory(EditorFactoryProc factory);
XEditorBridge* CreateEditor(XSynthesizer& synth);

}  // namespace grumlet::plugin
