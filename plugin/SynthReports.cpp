// SynthReports: reports to the user (the open editor, else the message box and the editor's next
// opening) and the dispatcher, which delivers what the audio thread left for a call that may block.
#include "platform/rtl/Files.h"
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

using namespace grumlet::vst;

void XSynthesizer::ReportError(const std::string& text) {
  if (InstanceLock::InAudioCall()) {
    FailureReport.Post(text.c_str());
    return;
  }
  ShowReport(grumlet::rtl::ShownPath(ModulePath) + "\n\n" + text);
}

void XSynthesizer::ShowReport(const std::string& msg) {
  if (Bridge && Bridge->ShowReport(msg)) return;
  ShowMsgBox(msg);
  std::lock_guard<std::mutex> g(KeptReportsMutex);
  if (KeptReports.size() < KeptReportsMax) KeptReports.push_back(msg);
}

void XSynthesizer::ShowKeptReports() {
  std::vector<std::string> kept;
  {
    std::lock_guard<std::mutex> g(KeptReportsMutex);
    kept.swap(KeptReports);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!Bridge || !Bridge->ShowReport(kept[i])) {
      // The editor could not show them after all: they wait for its next opening.
      std::lock_guard<std::mutex> g(KeptReportsMutex);
      KeptReports.insert(KeptReports.begin(), kept.begin() + ptrdiff_t(i), kept.end());
      if (KeptReports.size() > KeptReportsMax) KeptReports.resize(KeptReportsMax);
      return;
    }
  }
}

void XSynthesizer::FlushReports() {
  std::string text;
  if (FailureReport.Take(text)) ShowReport(grumlet::rtl::ShownPath(ModulePath) + "\n\n" + text);
  if (SaveReport.Take(text)) ShowReport(grumlet::rtl::ShownPath(ModulePath) + "\n\n" + text);
  if (ModifyPending.exchange(false)) Modify();
  // While the instance is suspended (no block is due to run it), waiting work runs here.
  if (HasPendingUpdates()) RunPendingUpdates();
  if (const uint32_t n = Events.LostSysExValues.load(); n > 0 && !SysExOverflowShown.exchange(true)) {
    ReportError(std::to_string(n) +
                " SysEx parameter messages were dropped: more waited for the next audio block than "
                "its waiting list holds, so their values were not set.");
  }
  if (const uint32_t n = Events.LostActions.load(); n > 0 && !ActionOverflowShown.exchange(true)) {
    ReportError(std::to_string(n) +
                " audition notes or delay clears were dropped: more waited for the next audio block "
                "than its waiting list holds.");
  }
  if (const uint32_t n = Events.LostValues.load(); n > 0 && !UpdateOverflowShown.exchange(true)) {
    ReportError(std::to_string(n) +
                " parameter changes could not be applied to the playing voices in time; the new "
                "values were stored and take full effect with the next note or patch load (a voice "
                "count among them was not made: the count stays as it was).");
  }
}

namespace {

bool MayWait(int32_t opcode) {
  switch (opcode) {
    case PluginOpcode::MainsChanged:
    case PluginOpcode::GetChunk:
    case PluginOpcode::SetChunk:
    case PluginOpcode::SetSampleRate:
    case PluginOpcode::SetBlockSize:
    case PluginOpcode::Close:
    case PluginOpcode::EditIdle:
      return true;
    default:
      return false;
  }
}

}  // namespace

intptr_t XSynthesizer::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Rates, chunks and patch loads derive coefficients: never under the host's rounding mode.
  TFloatEnvGuard fp;
  // Reports and notifications left for later are delivered only from the calls that may wait
  // (resume and suspend, a state restore or request, the rate, the block size, close) and the
  // editor's idle: a host may make any other call from its process thread.
  if (MayWait(opcode) && !InstanceLock::InAudioCall()) FlushReports();
  const intptr_t answer = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  if (opcode == PluginOpcode::EditOpen && answer != 0) ShowKeptReports();
  return answer;
}

}  // namespace grumlet::plugin
