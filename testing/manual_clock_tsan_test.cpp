// The manual clock where threads meet: sleepers on other threads released by advance and by
// auto-advance.
#include "testing/manual_clock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {
namespace {
namespace manual_clock_tsan_test {

using namespace std::chrono_literals;

// Generous: only reached when the clock fails to wake a sleeper.
constexpr auto kPatience = 10s;

TEST(ManualClock, ASleeperWakesWhenTheClockPassesItsDeadline) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep(100);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1, kPatience));
  clock.advance(60);
  clock.advance(39);
  // Still before the deadline: the sleeper cannot have been released.
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(woke.load());
  clock.advance(1);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(clock.now_ms(), 100u);
}

TEST(ManualClock, SleepersWakeInDeadlineOrderAsTimePasses) {
  ManualClock clock;
  std::vector<std::thread> threads;
  std::atomic<int> awake{0};
  for (std::uint64_t ms : {30u, 10u, 20u}) {
    threads.emplace_back([&clock, &awake, ms] {
      clock.sleep(ms);
      awake.fetch_add(1);
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(3, kPatience));
  const struct {
    std::uint64_t step;
    std::size_t still_asleep;
  } steps[] = {{9, 3}, {1, 2}, {10, 1}, {5, 1}, {5, 0}};
  for (const auto& s : steps) {
    clock.advance(s.step);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (clock.sleepers() > s.still_asleep && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    EXPECT_EQ(clock.sleepers(), s.still_asleep) << "at " << clock.now_ms();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(awake.load(), 3);
}

TEST(ManualClock, AutoAdvanceAlsoWakesOtherSleepers) {
  ManualClock clock;
  std::thread sleeper([&] { clock.sleep(50); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, kPatience));
  clock.set_auto_advance(true);
  clock.sleep(50);  // this thread's sleep moves the clock past the other one's deadline
  sleeper.join();
  EXPECT_EQ(clock.now_ms(), 50u);
}

}  // namespace manual_clock_tsan_test
}  // namespace
}  // namespace test_support
