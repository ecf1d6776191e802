// The host-parameter bridge: the host's parameter operations on the list the builder filled.
#include "toolkit/HostParams.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/Rounding.h"
#include "platform/rtl/StringList.h"
#include "toolkit/ParamControls.h"

namespace grumlet::toolkit {

using namespace ui;

// Entry 0 is the "Extended" switch and has no control, so the first header or control the builder
// registers becomes host parameter 1.
HostParamList::HostParamList() { Params.emplace_back("Extended", nullptr); }

bool HostParamList::Answers(int32_t index) const {
  // All five operations pass through this gate. A missing model, automation switched off, or an
  // index outside Params makes each one answer neutrally. The model is tested before its
  // Automation is called.
  return Model && Model->Automation() && index >= 0 && index < static_cast<int32_t>(Params.size());
}

namespace {

// The range a host value maps onto: the slider's, or with ExtRange the value field's.
void SliderRange(const XParamSlider* s, bool ext, double& lo, double& hi) {
  lo = ext ? s->Edit->Min : s->Slider->Min;
  hi = ext ? s->Edit->Max : s->Slider->Max;
}

}  // namespace

float HostParamList::GetParam(int32_t index) {
  if (!Answers(index)) return 0.0f;
  // "Extended" reads as it was set, so a host that writes its recorded values back switches the
  // range before (or, in its own order, besides) the values that lie in it.
  if (index == 0) return ExtRange.load() ? 1.0f : 0.0f;
  TComponent* c = Params[static_cast<size_t>(index)].second;
  if (auto* s = dynamic_cast<XParamSlider*>(c)) {
    double lo, hi;
    SliderRange(s, ExtRange.load(), lo, hi);
    // The patch value is turned into a position within the range. For a range of 0..200 and a
    // value of 50 this gives 0.25. When lo equals hi the division would be by zero, so the raw
    // value is returned instead.
    const long double v = s->PatchValue();
    if (lo == hi) return static_cast<float>(v);
    return static_cast<float>((v - lo) / (static_cast<long double>(hi) - lo));
  }
  if (auto* cb = dynamic_cast<XParamCombo*>(c)) {
    // n is the last item index. With three items, index 2 reads 1.0 and index 1 reads 0.5. A list
    // of one item, or an empty list, reads 0.
    const int n = static_cast<int>(cb->Combo->Items.size()) - 1;
    if (n <= 0) return 0.0f;
    return static_cast<float>(cb->PatchIndex()) / static_cast<float>(n);
  }
  if (auto* b = dynamic_cast<XParamButton*>(c)) return b->PatchValue() ? 1.0f : 0.0f;
  return 0.0f;
}

void HostParamList::SetParam(int32_t index, float value) {
  // NaN is dropped first, because std::clamp returns NaN unchanged.
  if (!Answers(index) || std::isnan(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  if (index == 0) {
    ExtRange.store(grumlet::rtl::RoundHalfEven(value) != 0);
    return;
  }
  TComponent* c = Params[static_cast<size_t>(index)].second;
  if (auto* s = dynamic_cast<XParamSlider*>(c)) {
    double lo, hi;
    SliderRange(s, ExtRange.load(), lo, hi);
    // This is the inverse of GetParam: lo + value * (hi - lo). For example, 0.25 on a range of
    // 0..200 gives 50. The arithmetic is done in long double and cast to float only at the end.
    s->HostSet(
        static_cast<float>(lo + static_cast<long double>(value) * (static_cast<long double>(hi) - lo)));
  } else if (auto* cb = dynamic_cast<XParamCombo*>(c)) {
    const int n = static_cast<int>(cb->Combo->Items.size()) - 1;
    if (n < 0) return;  // an empty list takes nothing
    // Three items give n = 2, so 0.5 selects index 1. The clamp keeps the rounded index within
    // 0..n.
    const int i = std::clamp(grumlet::rtl::RoundToInt32(static_cast<double>(n) * value), 0, n);
    cb->HostSetIndex(i);
  } else if (auto* b = dynamic_cast<XParamButton*>(c)) {
    b->HostSet(grumlet::rtl::RoundHalfEven(value) != 0);
  }
}

std::string HostParamList::GetParamDisplay(int32_t index) {
  if (!Answers(index)) return {};
  TComponent* c = Params[static_cast<size_t>(index)].second;
  if (auto* s = dynamic_cast<XParamSlider*>(c)) return s->FormatValue(s->PatchValue());
  if (auto* cb = dynamic_cast<XParamCombo*>(c)) {
    // The item whose value equals the patch value is shown. Failing that, the item whose value is
    // 0 is shown. If neither exists the text is empty.
    int i = cb->Combo->IndexOfValue(cb->PatchValue());
    if (i < 0) i = cb->Combo->IndexOfValue(0);
    return i < 0 ? std::string() : cb->Combo->Items[static_cast<size_t>(i)].Text;
  }
  if (auto* b = dynamic_cast<XParamButton*>(c)) return b->PatchValue() ? "On" : "Off";
  return {};
}

std::string HostParamList::GetParamLabel(int32_t) { return {}; }

std::string HostParamList::GetParamName(int32_t index) {
  if (!Answers(index)) return "?";
  std::string name = Params[static_cast<size_t>(index)].first;
  // LegacyParams drops everything up to and including the first dot, so "Osc1.Level" becomes
  // "Level". Section entries such as "*Osc1" have no dot and stay as they are.
  if (Model->Settings().LegacyParams)
    if (size_t dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return name;
}

int32_t HostParamList::IndexOfParam(std::string_view name) const {
  // The scan is linear and the first match wins, so a later entry with the same identifier is
  // never found by name.
  for (size_t i = 0; i < Params.size(); ++i)
    if (grumlet::rtl::SameText(Params[i].first, name)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace grumlet::toolkit
