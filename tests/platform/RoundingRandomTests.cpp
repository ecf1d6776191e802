/*
 * Checks the runtime's rounding, checked-conversion and random-number helpers against fixed tables
 * and worked values. The random tests drive one shared generator whose state steps as state *
 * 134775813 + 1 (mod 2^32) before every draw. Each draw's result comes from the new state. Because
 * that state is global, every test seeds it first. Concurrent draws must each take their own step.
 * Randomize reads GRUMLET_RANDOM_SEED before falling back to the clock.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "platform/rtl/Random.h"
#include "platform/rtl/Rounding.h"
#include "tests/support/ScopedEnv.h"

using namespace grumlet::rtl;

// Ties go to the even neighbour (2.5 to 2, 3.5 to 4). EXPECT_EQ compares doubles with ==, so the
// -0.0 rows pass for +0.0 as well.
TEST(RoundingRandomTests, HalfEvenAndTrunc) {
  struct Case {
    double in, round, trunc;
  };
  const Case cases[] = {
      {0.5, 0, 0},
      {1.5, 2, 1},
      {2.5, 2, 2},
      {3.5, 4, 3},
      {-0.5, -0.0, -0.0},
      {-1.5, -2, -1},
      {-2.5, -2, -2},
      {2.4999999999999996, 2, 2},
      {2.5000000000000004, 3, 2},
      {-0.49999999999999994, -0.0, -0.0},
      {4503599627370497.0, 4503599627370497.0, 4503599627370497.0},  // 2^52 + 1: already whole
      {1e300, 1e300, 1e300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundHalfEven(c.in), c.round) << c.in;
    EXPECT_EQ(Truncate(c.in), c.trunc) << c.in;
  }
  // NaN never compares equal, so isnan checks that NaN passes through.
  EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""))));
}

TEST(RoundingRandomTests, IndependentOfRoundingMode) {
  // The old mode is put back afterwards, since EXPECT failures do not return early and later tests
  // assume the default mode.
  const int old = std::fegetround();
  std::fesetround(FE_UPWARD);
  // Under upward rounding, 2.5 still gives 2 and -3.5 still gives -4, so the result does not
  // follow the floating-point environment.
  EXPECT_EQ(RoundHalfEven(2.5), 2.0);
  EXPECT_EQ(RoundHalfEven(-3.5), -4.0);
  std::fesetround(old);
}

TEST(RoundingRandomTests, CheckedConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t i32;
    int64_t i64;
  };
  // NaN gives 0 and out-of-range values clamp to the type's limits. In-range values truncate
  // toward zero, so 7.9 gives 7 and -7.9 gives -7. 1e10 saturates only the 32-bit result.
  const Case cases[] = {
      {nan, 0, 0},
      {inf, INT32_MAX, INT64_MAX},
      {-inf, INT32_MIN, INT64_MIN},
      {1e10, INT32_MAX, 10000000000LL},
      {-1e10, INT32_MIN, -10000000000LL},
      {2147483647.9, INT32_MAX, 2147483647},
      {-2147483648.9, INT32_MIN, -2147483648LL},
      {1e19, INT32_MAX, INT64_MAX},
      {-7.9, -7, -7},
      {7.9, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckedToInt32(c.in), c.i32) << c.in;
    EXPECT_EQ(CheckedToInt64(c.in), c.i64) << c.in;
  }
  // The Round variants round half to even first (2.5 to 2); the Trunc variant cuts toward zero
  // (-2.5 to -2). Both then clamp like the checked ones.
  EXPECT_EQ(RoundToInt32(2.5), 2);
  EXPECT_EQ(RoundToInt32(nan), 0);
  EXPECT_EQ(TruncToInt32(-2.5), -2);
  EXPECT_EQ(RoundToInt64(1e30), INT64_MAX);
}

TEST(RoundingRandomTests, RandomSequenceOfTheRuntime) {
  // RandomFloat returns the stepped state / 2^32. RandomInt(n) returns the high 32 bits of state *
  // n.
  SetRandomSeed(0);
  // 0 * 134775813 + 1 = 1
  EXPECT_EQ(RandomFloat(), 1.0 / 4294967296.0);
  EXPECT_EQ(GetRandomSeed(), 1u);
  // 1 * 134775813 + 1 = 134775814; Random(1000) = 134775814 * 1000 >> 32 = 31
  EXPECT_EQ(RandomInt(1000), 31);
  EXPECT_EQ(GetRandomSeed(), 134775814u);
  // All ones steps to -134775813 + 1 (mod 2^32) = 4160191484.
  SetRandomSeed(0xFFFFFFFFu);
  // The product is formed in 64 bits because state * n can reach nearly 2^63.
  EXPECT_EQ(RandomInt(2147483647), static_cast<int32_t>((4160191484ull * 2147483647ull) >> 32));
  EXPECT_EQ(GetRandomSeed(), 4160191484u);
  // Random(n) <= 0 still steps and gives 0.
  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(RandomInt(-5), 0);
  // Ten thousand mixed draws stay in [0, 1) and [0, n).
  for (int i = 0; i < 10000; ++i) {
    const double f = RandomFloat();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    const int32_t r = RandomInt(3072);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 3072);
  }
}

// Concurrent draws must each take their own step of the one sequence: the set of states seen by
// all threads is exactly the first N states after the seed (the generator has full period, so
// they are distinct).
TEST(RoundingRandomTests, RandomConcurrentDrawsTakeDistinctSteps) {
  // 4 threads x 20000 draws = 80000 steps taken from the seed 12345.
  constexpr int threads = 4, perThread = 20000;
  SetRandomSeed(12345);
  std::vector<std::vector<uint32_t>> seen(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&seen, t] {
      for (int i = 0; i < perThread; ++i)
        seen[t].push_back(static_cast<uint32_t>(RandomFloat() * 4294967296.0));
    });
  for (auto& th : pool) th.join();
  std::set<uint32_t> all;
  for (auto& v : seen) all.insert(v.begin(), v.end());
  std::set<uint32_t> expected;
  uint32_t s = 12345;
  // The expected set replays the recurrence, and s ends as the 80000th state.
  for (int i = 0; i < threads * perThread; ++i) expected.insert(s = s * 134775813u + 1u);
  EXPECT_EQ(all, expected);
  // The shared state must end exactly there, so no step was lost or taken twice.
  EXPECT_EQ(GetRandomSeed(), s);
}

// Randomize takes a fixed seed from the environment when it holds decimal digits only, up to
// 2^32-1, and the clock otherwise (two clock seeds a moment apart differ); a refused value is told
// once on stderr.
TEST(RoundingRandomTests, RandomRandomizeFromTheEnvironmentOrTheClock) {
  const testenv::ScopedEnv seedVar("GRUMLET_RANDOM_SEED", nullptr);
  // Accepted values give exactly their number (leading zeros allowed, up to 2^32-1) and write
  // nothing to stderr.
  for (const auto& [text, seed] :
       {std::pair<const char*, uint32_t>{"4294967295", 4294967295u}, {"0", 0u}, {"007", 7u}}) {
    seedVar.Set(text);
    testing::internal::CaptureStderr();
    Randomize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
    EXPECT_EQ(GetRandomSeed(), seed) << text;
  }
  for (const char* bad :
       {"12x", "-", " 7", "+7", "-5", "7 ", "0x10", "4294967296", "99999999999999999999999"}) {
    seedVar.Set(bad);
    testing::internal::CaptureStderr();
    Randomize();
    const uint32_t first = GetRandomSeed();
    // The pause makes the second clock seed differ from the first.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    Randomize();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(GetRandomSeed(), first) << '"' << bad << '"';
    const std::string line = "GRUMLET_RANDOM_SEED=\"" + std::string(bad) + "\" is not a decimal number";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    // A second search from one past the first hit shows the message was written once over both
    // calls.
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "told once: " << err;
  }
  // An empty value is no value: the clock, without a word.
  seedVar.Set("");
  testing::internal::CaptureStderr();
  Randomize();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
