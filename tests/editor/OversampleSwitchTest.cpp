// The voice column's 2x switch against state restores on another thread: the patch-wide rates
// and the DC blockers' coefficients it derives are derived by one writer at a time, so they
// always end up as the switch that is on says. Meant for the ThreadSanitizer build as well
// (scripts/tsan.sh), where two derivations side by side are a report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "patch/PatchUnit.h"
#include "tests/support/HandlerRoads.h"

namespace {

using namespace grumlet::patch;
namespace op = grumlet::vst::PluginOpcode;

class OversampleSwitchTest : public handlertest::HandlersTest {
 protected:
  // The instance's own state with its patch copy's Oversample word set to `word`.
  std::vector<uint8_t> StateWithOversample(int word) {
    void* data = nullptr;
    const intptr_t size = Dispatch(op::GetChunk, 0, 0, &data);
    EXPECT_GT(size, 264);
    if (size <= 264) return {};
    const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::string text = testhost::PatchCopyOf(state);
    const std::string key = "\nOversample=";
    const size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    const size_t end = text.find('\n', at + key.size());
    text.replace(at + key.size(), end - at - key.size(), std::to_string(word));
    return testhost::WithPatchCopy(std::vector<uint8_t>(state.begin(), state.begin() + 264), text);
  }
};

// One thread moves the switch while another restores states that carry the other setting, with
// the instance suspended (guarded work runs at once or at the next host call) and resumed with
// blocks playing (it runs at the next block). When both are done, every lane's rate fields and
// both blockers' coefficients are those a fresh derivation gives for the switch that is on.
TEST_F(OversampleSwitchTest, RatesFollowTheSwitchWhileStatesAreRestored) {
  ForEachRow({false, true}, [&](bool resumed) {
    SCOPED_TRACE(resumed ? "resumed, blocks playing" : "suspended");
    const std::vector<uint8_t> states[2] = {StateWithOversample(0), StateWithOversample(1)};
    ASSERT_FALSE(states[0].empty());
    ASSERT_FALSE(states[1].empty());
    const int32_t oversample = Index("Voice.Oversample");
    if (resumed) Dispatch(op::MainsChanged, 0, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> restores{0}, switches{0};
    std::thread audio;
    if (resumed)
      audio = std::thread([&] {
        std::vector<float> l(256), r(256);
        float* out[2] = {l.data(), r.data()};
        while (!stop.load()) e->processReplacing(e, nullptr, out, 256);
      });
    std::thread restorer([&] {
      for (int k = 0; k < 120; ++k) {
        // The state says the opposite of what the switch was last moved to.
        std::vector<uint8_t> copy = states[(switches.load() + 1) % 2];
        Dispatch(op::SetChunk, 0, intptr_t(copy.size()), copy.data());
        restores.fetch_add(1);
      }
    });
    std::thread switcher([&] {
      for (int k = 0; restores.load() < 120 || k < 200; ++k) {
        e->setParameter(e, oversample, float(k % 2));
        switches.store(k);
      }
    });
    restorer.join();
    switcher.join();
    stop.store(true);
    if (audio.joinable()) audio.join();

    // Work still waiting runs at the next block, or, suspended, at the host's next call (here the
    // reading of the switch).
    if (resumed) {
      ASSERT_TRUE(Render());
    }
    const bool on = e->getParameter(e, oversample) >= 0.5f;
    EXPECT_EQ(P().Oversample != 0, on);
    auto expected = std::make_unique<XPatchParams>(P().Params());
    UpdatePatchRates(*expected, 44100.0f);
    UpdateDCFilters(*expected, 44100.0f);
    const float rate = on ? 88200.0f : 44100.0f;
    struct Field {
      const char* name;
      QSingle XPatchParams::*field;
    } fields[] = {
        {"AudioSampleRate", &XPatchParams::AudioSampleRate},
        {"AudioDelta1", &XPatchParams::AudioDelta1},
        {"AudioPhaseDelta1", &XPatchParams::AudioPhaseDelta1},
        {"FilterDelta4", &XPatchParams::FilterDelta4},
        {"ControlDelta1", &XPatchParams::ControlDelta1},
        {"ControlDeltaMod", &XPatchParams::ControlDeltaMod},
        {"AudioSampleScale", &XPatchParams::AudioSampleScale},
        {"DCFilter_", &XPatchParams::DCFilter_},
        {"FXDCFilter_", &XPatchParams::FXDCFilter_},
    };
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(P().AudioSampleRate[lane], rate) << lane;
      for (const Field& f : fields)
        EXPECT_EQ(std::memcmp(&(P().*f.field)[lane], &((*expected).*f.field)[lane], sizeof(float)), 0)
            << f.name << " lane " << lane << ": " << (P().*f.field)[lane] << " against "
            << ((*expected).*f.field)[lane];
    }
  });
}

}  // namespace
