// Clock is the only way the engine and the server client read time, so deadlines, back-offs and
// timestamps can be driven by a test clock. SystemClock reads the machine's clocks. A clock is
// shared by every thread of its engine or client; all operations may be called at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds on a monotonic clock: never decreases, unaffected by changes of the wall
  // clock, comparable only between readings of the same object.
  virtual std::uint64_t now_ms() = 0;

  // Whole seconds since 1970-01-01 00:00 UTC; 0 when the wall clock is earlier than that.
  virtual std::uint64_t unix_secs() = 0;

  // Whole milliseconds since 1970-01-01 00:00 UTC; 0 when the wall clock is earlier than that.
  // A clock that reads only seconds gives unix_secs() × 1000.
  virtual std::uint64_t unix_ms() { return unix_secs() * 1000; }

  // Blocks the calling thread until at least `ms` milliseconds have passed on this clock;
  // 0 only yields.
  virtual void sleep(std::uint64_t ms) = 0;
};

// Wall-clock time as whole seconds since 1970, rounded down; 0 for an earlier time.
std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time);

// Wall-clock time as whole milliseconds since 1970, rounded down; 0 for an earlier time.
std::uint64_t unix_ms_at(std::chrono::system_clock::time_point time);

// A monotonic duration as whole milliseconds, rounded down (0 for a negative one).
std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed);

// The machine's clocks: now_ms counts from the object's creation on the monotonic clock, sleep
// waits on that same clock.
class SystemClock final : public Clock {
 public:
  SystemClock() : start_(std::chrono::steady_clock::now()) {}

  std::uint64_t now_ms() override;
  std::uint64_t unix_secs() override;
  std::uint64_t unix_ms() override;
  void sleep(std::uint64_t ms) override;

 private:
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace platform
