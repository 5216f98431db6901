// The loop's random draws and the pure rules of its waits: the generator, its seed, the merge of
// two outcomes, the failure back-off and the maintenance wait.
#include "service/fleet/cycle_outcome.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/render.h"
#include "service/fleet/loop_state.h"

namespace service::fleet {
namespace {
namespace fleet_cycle_outcome_test {

using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using O = CycleOutcome;

// The top of the 64-bit range stands in the tables below both for a full-width draw and for the
// value a wait must saturate to.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

FleetTimings standard() { return FleetTimings::standard(nullptr); }

std::string text(const CycleOutcome& outcome) { return platform::render::to_text(outcome); }

TEST(LoopRandom, JitterRules) {
  struct Row {
    std::string what;
    std::uint64_t seed;
    std::uint64_t lo;
    std::uint64_t hi;
    std::uint64_t value;        // the draw
    std::uint64_t state_after;  // the generator's state after it
  };
  // The step from seed 0 leaves the state equal to the increment itself, so a row that expects
  // this value has taken exactly one step.
  const std::uint64_t one_step = Rng::kGamma;
  const std::vector<Row> rows = {
      // splitmix64's published first output from seed 0 is 0xe220a8397b1dcdaf.
      {"the generator's known sequence", 0, 0, kMax, 0xe220a8397b1dcdafULL, one_step},
      {"the first delay with seed 0", 0, 0, 10'000, 0xe220a8397b1dcdafULL % 10'001, one_step},
      {"no jitter: zero, and no step", 0, 0, 0, 0, 0},
      {"a range of one value takes no step", 77, 5'000, 5'000, 5'000, 77},
  };
  // Both ends of a range are included, so [0, 10'000] holds 10'001 values and the expected draw is
  // the raw output modulo 10'001. For [0, kMax] that count would wrap to 0, so the raw output
  // itself is expected. A row whose ends are equal must leave the state as the seed set it.
  for (const Row& row : rows) {
    Rng rng(row.seed);
    EXPECT_EQ(rng.draw(row.lo, row.hi), row.value) << row.what;
    EXPECT_EQ(rng.state(), row.state_after) << row.what;
  }

  Rng rng(0);
  EXPECT_EQ(rng.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(rng.next(), 0x06c45d188009454fULL);

  // Equal seeds must give equal sequences. The later tests rely on this when they name a seed in a
  // failure message or compare two delays drawn from the same seed.
  Rng a(1234);
  Rng b(1234);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.draw(20'000, 40'000), b.draw(20'000, 40'000));
}

TEST(LoopRandom, TheSeedMixesTheClockAndTheProcess) {
  // A missing clock counts as 0, and process 0 adds nothing, so only the constant is left of the
  // mix.
  EXPECT_EQ(loop_seed(std::nullopt, 0), Rng::kGamma) << "a clock before 1970";
  // The process id is shifted into the upper 32 bits before the XOR, so with equal clocks two
  // different ids cannot give the same seed.
  EXPECT_EQ(loop_seed(5, 7), (5 ^ Rng::kGamma) ^ (std::uint64_t{7} << 32));
  EXPECT_NE(loop_seed(1'700'000'000'000'000'000ULL, 100),
            loop_seed(1'700'000'000'000'000'000ULL, 101))
      << "two processes started in the same nanosecond";
  EXPECT_NE(loop_seed(1, 100), loop_seed(2, 100));
}

TEST(LoopRandom, TheIdleWaitAndItsFloor) {
  FleetTimings timings = standard();
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Rng rng(seed);
    EXPECT_THAT(idle_delay(timings, rng), AllOf(Ge(20'000u), Le(40'000u)));
  }
  timings.interval_ms = 4'000;  // shorter than the jitter: the window starts at 0
  // The window would run from 4'000 - 10'000, which is below zero, to 4'000 + 10'000. The lower
  // end must stop at 0 rather than wrap to a huge unsigned wait, and the upper end stays 14'000.
  std::uint64_t low = kMax;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Rng rng(seed);
    const std::uint64_t wait = idle_delay(timings, rng);
    EXPECT_LE(wait, 14'000u);
    low = std::min(low, wait);
  }
  // Staying under 14'000 would also hold for a window that starts at 4'000. The smallest of the
  // 200 draws shows that it starts near 0.
  EXPECT_LT(low, 1'000u);
}

TEST(CycleOutcomes, MergeTable) {
  struct Row {
    O a;
    O b;
    O merged;
  };
  // Two outcomes of the same kind are tried in both orders, since there the value they carry
  // decides and not their position. Rows of different kinds check the ranking: a failure beats
  // even a maintenance wait of 0, and a stop beats a failure that has a Retry-After.
  const std::vector<Row> rows = {
      {O::Done{}, O::Done{}, O::Done{}},
      {O::Done{}, O::Maintenance{5}, O::Maintenance{5}},
      {O::Maintenance{5}, O::Maintenance{3}, O::Maintenance{3}},
      {O::Maintenance{3}, O::Maintenance{5}, O::Maintenance{3}},
      {O::Maintenance{0}, O::Failed{}, O::Failed{}},
      {O::Failed{}, O::Failed{120}, O::Failed{120}},
      {O::Failed{120}, O::Failed{}, O::Failed{120}},
      {O::Failed{60}, O::Failed{120}, O::Failed{120}},
      {O::Failed{120}, O::Failed{60}, O::Failed{120}},
      {O::Failed{120}, O::Stopped{}, O::Stopped{}},
      {O::Stopped{}, O::Maintenance{1}, O::Stopped{}},
      {O::Stopped{}, O::Done{}, O::Stopped{}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(merge_outcomes(row.a, row.b), row.merged) << text(row.a) << " + " << text(row.b);
  }
  EXPECT_EQ(text(O::Failed{120}), "Failed { retry_after_s: Some(120) }");
  EXPECT_EQ(text(O::Maintenance{0}), "Maintenance { wait_ms: 0 }");
}

TEST(CycleOutcomes, FailureDelayTable) {
  struct Row {
    std::string what;
    std::uint64_t interval_ms;
    std::uint64_t cap_ms;
    std::uint32_t failures_before;
    std::optional<std::uint64_t> retry_after_s;
    std::uint64_t lo;
    std::uint64_t hi;
  };
  // With an interval of 30'000, five earlier failures give 30'000 * 32 = 960'000, which the cap
  // cuts to 600'000. A Retry-After of 120 s gives 120'000 ms plus up to a quarter of the 10'000 ms
  // jitter, so at most 122'500. kMax / 10 seconds overflows when turned into milliseconds and must
  // end at kMax instead of wrapping to a short wait.
  const std::vector<Row> rows = {
      {"first failure", 30'000, 600'000, 0, {}, 1'000, 30'000},
      {"second", 30'000, 600'000, 1, {}, 1'000, 60'000},
      {"the cap from the sixth on", 30'000, 600'000, 5, {}, 1'000, 600'000},
      {"a saturated count",
       30'000,
       600'000,
       std::numeric_limits<std::uint32_t>::max(),
       {},
       1'000,
       600'000},
      {"a cap of 1000 or less is the delay", 500, 600'000, 0, {}, 500, 500},
      {"Retry-After 120 over a shorter back-off", 30'000, 600'000, 0, 120, 120'000, 122'500},
      {"a back-off longer than Retry-After", 30'000, 600'000, 9, 1, 1'000, 600'000},
      {"a huge Retry-After saturates", 30'000, 600'000, 0, kMax / 10, kMax, kMax},
  };
  for (const Row& row : rows) {
    FleetTimings timings = standard();
    timings.interval_ms = row.interval_ms;
    timings.backoff_cap_ms = row.cap_ms;
    std::uint64_t high = 0;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
      Rng rng(seed);
      const std::uint64_t delay =
          failure_delay(row.failures_before, row.retry_after_s, timings, rng);
      EXPECT_THAT(delay, AllOf(Ge(row.lo), Le(row.hi))) << row.what << " seed " << seed;
      high = std::max(high, delay);
    }
    // The draws reach the top of their window: the bound is the window, not a tighter one.
    EXPECT_GE(high, row.hi - (row.hi - row.lo) / 10) << row.what;
  }
}

TEST(CycleOutcomes, TheBackOffExponentStopsAtTwenty) {
  FleetTimings timings = standard();
  // A base of 1 ms under an unlimited cap makes the window's top exactly two to the power of the
  // exponent, so nothing but the exponent's own limit can hold it down.
  timings.interval_ms = 1;
  timings.backoff_cap_ms = kMax;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    Rng at20(seed);
    Rng at30(seed);
    Rng at19(seed);
    // The generators share a seed, so 20 and 30 failures give equal delays only if their windows
    // are equal. At 19 the top is still half as high, 524'288 against 1'048'576.
    const std::uint64_t d20 = failure_delay(20, std::nullopt, timings, at20);
    EXPECT_EQ(failure_delay(30, std::nullopt, timings, at30), d20);
    EXPECT_LE(d20, std::uint64_t{1} << 20);
    EXPECT_LE(failure_delay(19, std::nullopt, timings, at19), std::uint64_t{1} << 19);
  }
}

TEST(CycleOutcomes, MaintenanceDelayTable) {
  struct Row {
    std::uint64_t wait_ms;
    std::uint64_t lo;
    std::uint64_t hi;
  };
  // The jitter here is at most 2'500. From 299'000 it would reach 301'500, so five minutes cuts it
  // to 300'000. A wait already past five minutes is its own limit and gets no jitter, and kMax
  // must not wrap when the jitter is added.
  const std::vector<Row> rows = {
      {0, 0, 2'500},
      {400'000, 400'000, 400'000},
      {299'000, 299'000, 300'000},
      {10'000, 10'000, 12'500},
      {kMax, kMax, kMax},
  };
  for (const Row& row : rows) {
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
      Rng rng(seed);
      EXPECT_THAT(maintenance_delay(row.wait_ms, standard(), rng), AllOf(Ge(row.lo), Le(row.hi)))
          << row.wait_ms;
    }
  }
}

}  // namespace fleet_cycle_outcome_test
}  // namespace
}  // namespace service::fleet
