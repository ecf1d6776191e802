// The register widths the width tests run: each width a test of its own, skipped by name where
// the processor lacks it, and the width in use restored afterwards (a run under GRUMLET_LANES
// keeps its width for the tests that follow).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/Cpu.h"

using namespace grumlet::engine;

class LaneWidthTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!LanesAvailable(GetParam())) {
      GTEST_SKIP() << GetParam() << " lanes: this processor lacks "
                   << (GetParam() == 16 ? "AVX-512 with VBMI2" : "AVX2");
    }
  }
  void TearDown() override { ChooseLanes(m_before); }

 private:
  const int m_before = LanesInUse();
};

inline std::string LaneWidthName(const ::testing::TestParamInfo<int>& info) {
  return "Lanes" + std::to_string(info.param);
}
