// SynthReports: reports to the user (the open editor, else the message box and the editor's next
// opening), what close tells, and the dispatcher, which delivers what the audio thread left for a
// call that may block.
#include <algorithm>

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
  auto report = std::make_shared<TReport>(msg);
  // Handed to the open editor, a report is not told yet: the window shows it at its next idle,
  // and one the window could not show before it closed waits for the next opening.
  if (Bridge && Bridge->ShowReport(report)) {
    KeepReport(std::move(report), false);
    return;
  }
  ShowMsgBox(msg);
  KeepReport(std::move(report), true);
}

void XSynthesizer::KeepReport(std::shared_ptr<TReport> report, bool told) {
  std::vector<std::shared_ptr<TReport>> spilled;
  {
    std::lock_guard<std::mutex> g(KeptReportsMutex);
    std::erase_if(KeptReports, [](const TKeptReport& k) { return k.Report->Claimed(); });
    if (report->Claimed()) return;                             // the editor showed it already
    if (told && KeptReports.size() >= KeptReportsMax) return;  // the message box had it
    while (KeptReports.size() >= KeptReportsMax) {
      // A report not told yet is never dropped: one the message box had gives way, else the
      // oldest not told goes to the message box now.
      auto gone =
          std::find_if(KeptReports.begin(), KeptReports.end(), [](const TKeptReport& k) { return k.Told; });
      if (gone == KeptReports.end()) {
        gone = KeptReports.begin();
        if (gone->Report->Claim()) spilled.push_back(gone->Report);
      }
      KeptReports.erase(gone);
    }
    KeptReports.push_back({std::move(report), told});
  }
  for (const auto& r : spilled) ShowMsgBox(r->Text);
}

void XSynthesizer::ShowKeptReports() {
  std::vector<std::shared_ptr<TReport>> waiting;
  {
    std::lock_guard<std::mutex> g(KeptReportsMutex);
    std::erase_if(KeptReports, [](const TKeptReport& k) { return k.Report->Claimed(); });
    for (const TKeptReport& k : KeptReports) waiting.push_back(k.Report);
  }
  // They stay kept until the editor shows them: what it could not take waits for its next opening.
  for (const auto& r : waiting) {
    if (!Bridge || !Bridge->ShowReport(r)) return;
  }
}

void XSynthesizer::FlushReports() {
  if (ModifyPending.exchange(false)) Modify();
  // While the instance is suspended (no block is due to run it), waiting work runs here.
  if (HasPendingUpdates()) RunPendingUpdates();
  DeliverPendingReports(false);
}

void XSynthesizer::DeliverPendingReports(bool closing) {
  if (closing) {
    // The instance goes with its editor: what the editor never showed is told here, once (a
    // call still waiting in the editor's window finds it claimed).
    std::vector<std::shared_ptr<TReport>> untold;
    {
      std::lock_guard<std::mutex> g(KeptReportsMutex);
      for (const TKeptReport& k : KeptReports) {
        if (!k.Told && k.Report->Claim()) untold.push_back(k.Report);
      }
      KeptReports.clear();
    }
    for (const auto& r : untold) ShowMsgBox(r->Text);
  }
  const auto tell = [&](const std::string& text) {
    const std::string msg = grumlet::rtl::ShownPath(ModulePath) + "\n\n" + text;
    if (closing)
      ShowMsgBox(msg);
    else
      ShowReport(msg);
  };
  std::string text;
  if (FailureReport.Take(text)) tell(text);
  if (SaveReport.Take(text)) tell(text);
  if (const uint32_t n = Events.LostSysExValues.load(); n > 0 && !SysExOverflowShown.exchange(true)) {
    tell(std::to_string(n) +
         " SysEx parameter messages were dropped: more waited for the next audio block than its waiting "
         "list holds, so their values were not set.");
  }
  if (const uint32_t n = Events.LostActions.load(); n > 0 && !ActionOverflowShown.exchange(true)) {
    tell(std::to_string(n) +
         " audition notes or delay clears were dropped: more waited for the next audio block than its "
         "waiting list holds.");
  }
  if (const uint32_t n = Events.LostValues.load(); n > 0 && !UpdateOverflowShown.exchange(true)) {
    tell(std::to_string(n) +
         " parameter changes could not be applied to the playing voices in time; the new values were "
         "stored and take full effect with the next note or patch load (a voice count among them was "
         "not made: the count stays as it was).");
  }
}

void XSynthesizer::close() {
  // The host makes no call after this one; the editor, open or not, goes with the instance.
  DeliverPendingReports(true);
}

namespace {

bool MayWait(int32_t opcode) {
  switch (opcode) {
    case PluginOpcode::MainsChanged:
    case PluginOpcode::GetChunk:
    case PluginOpcode::SetChunk:
    case PluginOpcode::SetSampleRate:
    case PluginOpcode::SetBlockSize:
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
  // (resume and suspend, a state restore or request, the rate, the block size) and the editor's
  // idle: a host may make any other call from its process thread. Close tells what is left
  // itself (close()), and does nothing else.
  if (MayWait(opcode) && !InstanceLock::InAudioCall()) FlushReports();
  const intptr_t answer = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  if (opcode == PluginOpcode::EditOpen && answer != 0) ShowKeptReports();
  return answer;
}

}  // namespace grumlet::plugin
