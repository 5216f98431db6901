/*
 * Keeps a monotonic and a wall reading, both in milliseconds, under time_mutex_. A blocking sleep
 * waits on changed_ until the monotonic reading reaches its deadline; advance, or an
 * auto-advancing sleep, moves both readings and notifies. The same condition variable announces
 * changes in the sleeper count, which is what wait_for_sleepers waits for.
 */
#include "testing/manual_clock.h"

#include <limits>

namespace test_support {
namespace {

// Compares `b` with the room left above `a`, because a + b itself could wrap before any test of
// it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

ManualClock::ManualClock(std::uint64_t now_ms, std::uint64_t unix_secs)
    : now_ms_(now_ms), wall_ms_(unix_secs * 1000) {}

std::uint64_t ManualClock::now_ms() {
  std::lock_guard lock(time_mutex_);
  return now_ms_;
}

std::uint64_t ManualClock::unix_secs() {
  std::lock_guard lock(time_mutex_);
  return wall_ms_ / 1000;
}

std::uint64_t ManualClock::unix_ms() {
  std::lock_guard lock(time_mutex_);
  return wall_ms_;
}

void ManualClock::sleep(std::uint64_t ms) {
  std::unique_lock lock(time_mutex_);
  // Recorded before the zero check, so zero-length sleeps show up in sleeps() too.
  sleeps_.push_back(ms);
  if (ms == 0) return;
  if (auto_advance_) {
    now_ms_ = saturating_add(now_ms_, ms);
    wall_ms_ = saturating_add(wall_ms_, ms);
    changed_.notify_all();
    return;
  }
  const std::uint64_t deadline = saturating_add(now_ms_, ms);
  // Counted under the same lock that fixed the deadline, so once a test sees this sleeper,
  // advancing by `ms` is enough to release it.
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ms_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::advance(std::uint64_t ms) {
  std::lock_guard lock(time_mutex_);
  now_ms_ = saturating_add(now_ms_, ms);
  wall_ms_ = saturating_add(wall_ms_, ms);
  changed_.notify_all();
}

void ManualClock::set_unix_secs(std::uint64_t secs) {
  std::lock_guard lock(time_mutex_);
  wall_ms_ = secs * 1000;
}

void ManualClock::set_auto_advance(bool on) {
  std::lock_guard lock(time_mutex_);
  auto_advance_ = on;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(time_mutex_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(time_mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

std::vector<std::uint64_t> ManualClock::sleeps() const {
  std::lock_guard lock(time_mutex_);
  return sleeps_;
}

}  // namespace test_support
