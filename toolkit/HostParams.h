// The host-parameter bridge: the list of host parameters the page builder fills (one entry per
// section header and control, in build order) and the host's five parameter operations on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/ToolkitCommon.h"

namespace grumlet::toolkit {

// Params[i] is host parameter i: its identifier and its control (null for entry 0, "Extended",
// and for section headers). Every operation answers neutrally (0.0, "?", empty texts, no change)
// for an index outside the list, and while the model's host automation is off.
class HostParamList {
 public:
  HostParamList();
  EditorModel* Model = nullptr;  // host automation and the LegacyParams setting
  // Host parameter 0: host values map onto the value fields' (extended) ranges. It reads 1.0 ("On")
  // while set, however it was set (the host, the SysEx message, a restored state).
  std::atomic<bool> ExtRange{false};
  std::vector<std::pair<std::string, ui::TComponent*>> Params;
  std::vector<std::pair<std::string, ui::TComponent*>> HiddenParams;

  // Any thread.
  float GetParam(int32_t index);
  void SetParam(int32_t index, float value);
  std::string GetParamName(int32_t index);
  std::string GetParamDisplay(int32_t index);
  std::string GetParamLabel(int32_t index);
  // The first parameter whose identifier is name (ignoring ASCII case), or -1. Allocates nothing
  // (the SysEx message's road).
  int32_t IndexOfParam(std::string_view name) const;

 private:
  bool Answers(int32_t index) const;
};

}  // namespace grumlet::toolkit
