// MsgBoxUnit: the plug-in's error box and start-up notice, as a small report sink. Nothing here
// ever waits for a user: host callbacks must not block.
//
// The default sink shows the boxes on the user-interface layer when the call comes from the
// user's own gesture in an open editor (the calling thread is handling the editor's input): the
// error box is then a window of ours over the editor that blocks input to it until closed, and
// the call returns at once. Every other call (a host request, the entry point, another thread)
// opens no window and no connection: an error goes to stderr, the wait box shows nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/StdCtrls.h"

namespace grumlet::plugin {

// Where the boxes appear. The user-interface layer installs its own; the default writes to
// stderr. Implementations must not block the caller.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  // The error box: `text` is shown after one line break, with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // The start-up notice: shown with " ..." appended; closed when the handle goes away.
  virtual void ShowWait(const std::string& text) = 0;
  virtual void HideWait() = 0;
};

// Installs a sink (null restores the stderr default). The sink must outlive its use.
void SetMessageSink(IMessageSink* sink);

// Shows an error. Callers pass the full path of the plug-in file, a blank line and the message.
void ShowMsgBox(const std::string& msg);

// The start-up notice, open for the life of the object.
class TWaitBox {
 public:
  explicit TWaitBox(const std::string& msg);
  ~TWaitBox();
  TWaitBox(const TWaitBox&) = delete;
  TWaitBox& operator=(const TWaitBox&) = delete;
};
std::unique_ptr<TWaitBox> ShowWaitBox(const std::string& msg);

// The one window class of both boxes: a pop-up with a thin frame, no caption bar.
class TMsgBox : public ui::TForm {
 public:
  TMsgBox();
  ui::TLabel* TextLabel = nullptr;
  ui::TBitBtn* Button = nullptr;  // the error box's OK button; none on the wait box
  // The label shows msg followed by " ..." and is painted at once.
  void SetMsg(const std::string& msg);
  void Paint() override;
};
// The boxes as ShowMsgBox and ShowWaitBox build them, placed centred on the work area of the
// screen that `over` is shown on (the fixed headless screen when none); not yet shown.
std::unique_ptr<TMsgBox> CreateMsgBox(const std::string& msg, const ui::TControl* over = nullptr);
std::unique_ptr<TMsgBox> CreateWaitBox(const std::string& msg, const ui::TControl* over = nullptr);

// A report made where nothing may allocate, lock or write (the audio thread): the text is kept
// in a fixed buffer and shown by the next call that may (Flush), without blocking.
class TDeferredReport {
 public:
  // Keeps the first report until it is flushed; later ones are dropped meanwhile.
  void Post(const char* text) noexcept;
  // Shows a pending report through ShowMsgBox, prefixed by `prefix`.
  void Flush(const std::string& prefix);
  // Moves a pending report into `text` (false when there is none), for a caller that shows it
  // its own way. The report is claimed in one step: of two threads taking at once, one gets it.
  bool Take(std::string& text);
  bool Pending() const noexcept { return m_state.load() == kReady; }
  // Test seam: runs inside Take after the report is claimed and before it is cleared.
  std::function<void()> TakeHeldForTest;

 private:
  // kReading: claimed by a taker that is copying the text; a Post meanwhile is dropped, as
  // while the report waits.
  static constexpr int kEmpty = 0, kWriting = 1, kReady = 2, kReading = 3;
  std::atomic<int> m_state{kEmpty};
  char m_text[512] = {};
};

}  // namespace grumlet::plugin
