#include "platform/clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {
namespace clock_test {

using namespace std::chrono_literals;
using std::chrono::system_clock;

TEST(Clock, WallClockSecondsAreWholeAndNeverBefore1970) {
  const system_clock::time_point epoch{};
  const struct {
    system_clock::time_point time;
    std::uint64_t secs;
  } cases[] = {
      {epoch, 0},
      {epoch + 999ms, 0},
      {epoch + 1s, 1},
      {epoch + 1999ms, 1},
      {epoch - 1ns, 0},
      {epoch - 1s, 0},
      {epoch - 24h * 365, 0},             // 1969
      {epoch + 1704067200s, 1704067200},  // 2024-01-01 00:00:00 UTC
      {epoch + 1704067200s + 999999us, 1704067200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_secs_at(c.time), c.secs)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(c.time - epoch).count() << " ns";
  }
}

TEST(Clock, WallClockMillisecondsAreWholeAndNeverBefore1970) {
  const system_clock::time_point epoch{};
  const struct {
    system_clock::time_point time;
    std::uint64_t ms;
  } cases[] = {
      {epoch, 0},
      {epoch + 999us, 0},
      {epoch + 1ms, 1},
      {epoch + 1999us, 1},
      {epoch - 1ns, 0},
      {epoch - 24h * 365, 0},
      {epoch + 1704067200s + 999999us, 1704067200999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_ms_at(c.time), c.ms)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(c.time - epoch).count() << " ns";
  }
}

// A clock that reads whole seconds only still answers in milliseconds.
TEST(Clock, MillisecondsDefaultToTheSecondsReading) {
  class SecondsClock final : public Clock {
   public:
    std::uint64_t now_ms() override { return 0; }
    std::uint64_t unix_secs() override { return 1'700'000'123; }
    void sleep(std::uint64_t) override {}
  } clock;
  EXPECT_EQ(clock.unix_ms(), 1'700'000'123'000u);
}

TEST(Clock, MonotonicMillisecondsAreWholeAndNeverNegative) {
  const struct {
    std::chrono::steady_clock::duration elapsed;
    std::uint64_t ms;
  } cases[] = {
      {0ns, 0},       {999'999ns, 0}, {1ms, 1}, {1'999'999ns, 1},
      {1500ms, 1500}, {-1ns, 0},      {-5s, 0}, {86400s, 86'400'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_ms(c.elapsed), c.ms) << c.elapsed.count();
  }
}

TEST(SystemClock, CountsFromItsCreationAndNeverGoesBack) {
  SystemClock clock;
  std::uint64_t last = clock.now_ms();
  EXPECT_LT(last, 1000u);
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t now = clock.now_ms();
    ASSERT_GE(now, last);
    last = now;
  }
  const auto wall = unix_secs_at(system_clock::now());
  const auto read = clock.unix_secs();
  EXPECT_GE(read + 1, wall);
  EXPECT_LE(read, wall + 1);
  // The millisecond reading lies in the same second, give or take the one between the reads.
  const auto ms = clock.unix_ms();
  EXPECT_GE(ms / 1000 + 1, read);
  EXPECT_LE(ms / 1000, read + 1);
}

TEST(SystemClock, SleepLastsAtLeastItsDuration) {
  SystemClock clock;
  clock.sleep(0);  // yields only
  for (std::uint64_t ms : {1u, 30u}) {
    const auto before = std::chrono::steady_clock::now();
    const std::uint64_t read_before = clock.now_ms();
    clock.sleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(ms));
    EXPECT_GE(clock.now_ms() - read_before, ms - 1);  // whole milliseconds on both sides
  }
}

}  // namespace clock_test
}  // namespace
}  // namespace platform
