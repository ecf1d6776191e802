// SynthParams: the host's parameter calls, its text and capability questions, and the
// notification that the patch changed.
#include <algorithm>
#include <cmath>

#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

thread_local bool XSynthesizer::Modifying = false;

namespace {
class TModifyingScope {
 public:
  TModifyingScope() : m_outer(XSynthesizer::Modifying) { XSynthesizer::Modifying = true; }
  ~TModifyingScope() { XSynthesizer::Modifying = m_outer; }

 private:
  bool m_outer;
};
}  // namespace

void XSynthesizer::setParameter(int32_t index, float value) {
  if (std::isnan(value) || !Bridge) return;
  TFloatEnvGuard fp;
  value = std::min(std::max(value, 0.0f), 1.0f);
  TModifyingScope scope;
  Bridge->SetParam(index, value);
}

float XSynthesizer::getParameter(int32_t index) {
  if (!Bridge) return 0.0f;
  // While the instance is suspended (no block is due to run it), waiting work runs before the
  // host reads what it set; while a block is due, that block runs it.
  if (HasPendingUpdates()) RunPendingUpdates();
  TModifyingScope scope;
  return Bridge->GetParam(index);
}

void XSynthesizer::getProgramName(std::string& name) { name = "Single Mode"; }

void XSynthesizer::getParameterLabel(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamLabel(index) : std::string();
}
void XSynthesizer::getParameterDisplay(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamDisplay(index) : std::string();
}
void XSynthesizer::getParameterName(int32_t index, std::string& text) {
  text = Bridge ? Bridge->GetParamName(index) : std::string("?");
}

bool XSynthesizer::getEffectName(std::string& name) {
  name = "Grumlet";
  return true;
}
bool XSynthesizer::getVendorString(std::string& text) {
  text = "Quillbrook";
  return true;
}
bool XSynthesizer::getProductString(std::string& text) {
  text = "Grumlet";
  return true;
}
int32_t XSynthesizer::getVendorVersion() { return VendorVersion; }

int32_t XSynthesizer::canDo(std::string_view text) {
  // Hosts such as Ardour send MIDI only to plug-ins that say they receive it.
  if (text == "receiveVstEvents" || text == "receiveVstMidiEvent" || text == "receiveVstTimeInfo") return 1;
  if (text == "sendVstEvents" || text == "sendVstMidiEvent" || text == "offline" || text == "bypass")
    return -1;
  return 0;
}

bool XSynthesizer::canParameterBeAutomated(int32_t index) {
  return Settings.Automation && index >= 0 && index < m_effect.numParams;
}

void XSynthesizer::Modify() {
  if (Modifying) {
    // A host parameter call: the host is not told of its own change, but the patch label still
    // takes its modified mark (a lock-free request the editor thread carries out).
    if (Bridge) Bridge->Captioner();
    return;
  }
  if (InstanceLock::InAudioCall()) {
    // The host is told from the next call that is not real-time.
    ModifyPending.store(true);
    return;
  }
  TModifyingScope scope;
  setParameterAutomated(Settings.Automation ? 1 : 0, 0.0f);
  if (Bridge) Bridge->Captioner();
}

}  // namespace grumlet::plugin
