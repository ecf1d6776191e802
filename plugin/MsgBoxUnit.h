// MsgBoxUnit: the plug-in's error box and start-up notice, as a small report sink. Until the
// user-interface layer points the sink at its own windows, messages go to stderr. Nothing here
// ever waits for a user: host callbacks must not block.
#pragma once

#include <atomic>
#include <memory>
#include <string>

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

// A report made where nothing may allocate, lock or write (the audio thread): the text is kept
// in a fixed buffer and shown by the next call that may (Flush), without blocking.
class TDeferredReport {
 public:
  // Keeps the first report until it is flushed; later ones are dropped meanwhile.
  void Post(const char* text) noexcept;
  // Shows a pending report through ShowMsgBox, prefixed by `prefix`.
  void Flush(const std::string& prefix);
  bool Pending() const noexcept { return state_.load() == kReady; }

 private:
  static constexpr int kEmpty = 0, kWriting = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  char text_[512] = {};
};
