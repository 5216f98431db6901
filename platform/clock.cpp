#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace platform {

std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

std::uint64_t unix_ms_at(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(since).count());
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  if (elapsed < std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t SystemClock::now_ms() { return whole_ms(std::chrono::steady_clock::now() - start_); }

std::uint64_t SystemClock::unix_secs() { return unix_secs_at(std::chrono::system_clock::now()); }

std::uint64_t SystemClock::unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

void SystemClock::sleep(std::uint64_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // An absolute deadline on the monotonic clock: a signal that interrupts the wait resumes it
  // without drifting, and a change of the wall clock does not shorten or stretch it.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const std::uint64_t secs = ms / 1000;
  const long nanos = static_cast<long>(ms % 1000) * 1'000'000L + deadline.tv_nsec;
  deadline.tv_sec += static_cast<time_t>(secs) + nanos / 1'000'000'000L;
  deadline.tv_nsec = nanos % 1'000'000'000L;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace platform
