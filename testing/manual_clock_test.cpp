/*
 * Checks the clock's arithmetic on a single thread: advancing, setting the wall clock, recording
 * sleeps and saturating. A non-zero sleep would block the only thread there is, so the tests that
 * make one turn auto-advance on first.
 */
#include "testing/manual_clock.h"

#include <cstdint>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace test_support {
namespace {
namespace manual_clock_test {

using ::testing::ElementsAre;

TEST(ManualClock, TimeMovesOnlyWhenAdvanced) {
  ManualClock clock(500, 1'000'000);
  EXPECT_EQ(clock.now_ms(), 500u);
  EXPECT_EQ(clock.unix_secs(), 1'000'000u);
  clock.advance(1'499);
  EXPECT_EQ(clock.now_ms(), 1'999u);
  EXPECT_EQ(clock.unix_secs(), 1'000'001u);  // whole seconds, rounded down
  EXPECT_EQ(clock.unix_ms(), 1'000'001'499u);  // milliseconds kept
  clock.advance(500);
  EXPECT_EQ(clock.unix_secs(), 1'000'001u);  // 1.999 s on
  clock.advance(1);
  EXPECT_EQ(clock.unix_secs(), 1'000'002u);
  clock.advance(0);
  EXPECT_EQ(clock.now_ms(), 2'500u);
}

TEST(ManualClock, SettingTheWallClockLeavesTheMonotonicReadingAlone) {
  ManualClock clock(100, 2'000'000'000);
  clock.set_unix_secs(0);  // set back to 1970
  EXPECT_EQ(clock.unix_secs(), 0u);
  EXPECT_EQ(clock.now_ms(), 100u);
  // The wall clock restarts from 0 ms, so 2,500 ms reads as 2 whole seconds, while the monotonic
  // reading goes from 100 to 2,600.
  clock.advance(2'500);
  EXPECT_EQ(clock.unix_secs(), 2u);
  EXPECT_EQ(clock.now_ms(), 2'600u);
}

TEST(ManualClock, ZeroSleepReturnsAtOnce) {
  ManualClock clock(7);
  clock.sleep(0);
  EXPECT_EQ(clock.now_ms(), 7u);
  EXPECT_THAT(clock.sleeps(), ElementsAre(0u));
}

TEST(ManualClock, AutoAdvanceMovesTheClockByEachSleep) {
  ManualClock clock(0, 10);
  clock.set_auto_advance(true);
  clock.sleep(250);
  clock.sleep(0);
  clock.sleep(1'000);
  EXPECT_EQ(clock.now_ms(), 1'250u);
  // The wall clock starts at 10,000 ms and gains 1,250; 11,250 ms reads as 11 s.
  EXPECT_EQ(clock.unix_secs(), 11u);
  EXPECT_THAT(clock.sleeps(), ElementsAre(250u, 0u, 1'000u));
}

TEST(ManualClock, HugeDurationsSaturateInsteadOfWrapping) {
  ManualClock clock(10);
  clock.set_auto_advance(true);
  clock.sleep(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(clock.now_ms(), std::numeric_limits<std::uint64_t>::max());
  // Already at the maximum: a plain addition would wrap round to 4.
  clock.advance(5);
  EXPECT_EQ(clock.now_ms(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace manual_clock_test
}  // namespace
}  // namespace test_support
