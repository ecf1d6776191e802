// MsgBoxUnit: report sink with a stderr default, and the audio thread's deferred report.
#include "plugin/MsgBoxUnit.h"

#include <cstdio>
#include <cstring>

namespace {

class StderrSink final : public IMessageSink {
 public:
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "\n%s\n", text.c_str());
    std::fflush(stderr);
  }
  // A notice on a console would only add noise to every scan of a host.
  void ShowWait(const std::string&) override {}
  void HideWait() override {}
};

StderrSink DefaultSink;
std::atomic<IMessageSink*> Sink{&DefaultSink};

}  // namespace

void SetMessageSink(IMessageSink* sink) { Sink.store(sink ? sink : &DefaultSink); }

void ShowMsgBox(const std::string& msg) { Sink.load()->ShowMessage(msg); }

TWaitBox::TWaitBox(const std::string& msg) { Sink.load()->ShowWait(msg + " ..."); }
TWaitBox::~TWaitBox() { Sink.load()->HideWait(); }

std::unique_ptr<TWaitBox> ShowWaitBox(const std::string& msg) { return std::make_unique<TWaitBox>(msg); }

void TDeferredReport::Post(const char* text) noexcept {
  int expected = kEmpty;
  if (!state_.compare_exchange_strong(expected, kWriting)) return;
  std::strncpy(text_, text ? text : "", sizeof(text_) - 1);
  text_[sizeof(text_) - 1] = 0;
  state_.store(kReady);
}

void TDeferredReport::Flush(const std::string& prefix) {
  if (state_.load() != kReady) return;
  std::string text = prefix + text_;
  state_.store(kEmpty);
  ShowMsgBox(text);
}
