// A Clock for tests: time moves only when the test says so. A thread that sleeps on it wakes
// when the test advances the clock past its deadline, so deadlines, back-offs and timers can be
// driven step by step without waiting. In auto-advance mode a sleep moves the clock on by its
// own length and returns at once, for code that sleeps on the test's own thread.
//
// Shared by any number of threads; one mutex guards the time and the sleepers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace test_support {

class ManualClock final : public platform::Clock {
 public:
  // The monotonic reading and the wall clock (seconds since 1970) it starts with.
  explicit ManualClock(std::uint64_t now_ms = 0, std::uint64_t unix_secs = 1'700'000'000);

  std::uint64_t now_ms() override;
  std::uint64_t unix_secs() override;
  std::uint64_t unix_ms() override;
  void sleep(std::uint64_t ms) override;

  // Moves both clocks on by `ms` and wakes every sleeper whose deadline has come.
  void advance(std::uint64_t ms);

  // Sets the wall clock alone, as a user changing the system time would; the monotonic
  // reading and the sleepers are not affected.
  void set_unix_secs(std::uint64_t secs);

  void set_auto_advance(bool on);

  // Threads blocked in sleep right now.
  std::size_t sleepers() const;

  // Waits, in real time up to `timeout`, until at least `count` threads sleep on the clock; so
  // a test advances only once the code under test has gone to sleep. False on time-out.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;

  // Every duration passed to sleep, in call order.
  std::vector<std::uint64_t> sleeps() const;

 private:
  mutable std::mutex time_mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::uint64_t now_ms_;
  std::uint64_t wall_ms_;
  bool auto_advance_ = false;
  std::size_t sleepers_ = 0;
  std::vector<std::uint64_t> sleeps_;
};

}  // namespace test_support
