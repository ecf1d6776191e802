// A message sink that collects what the instances report, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/MsgBoxUnit.h"

namespace testhost {

class CapturingSink final : public grumlet::plugin::IMessageSink {
 public:
  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> g(lock);
    messages.push_back(text);
  }
  void ShowWait(const std::string&) override {}
  void HideWait() override {}
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(messages, {});
  }
  std::mutex lock;
  std::vector<std::string> messages;
};

}  // namespace testhost
