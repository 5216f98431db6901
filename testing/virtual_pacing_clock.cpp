/*
 * Simulates time for paced transfers: a sleep is recorded and returns at once, and the clock's
 * state is guarded by one mutex. The sandbox installs the clock for its own lifetime.
 */
#include "testing/virtual_pacing_clock.h"

#include <utility>

namespace test_support {

std::uint64_t VirtualPacingClock::now_ns() {
  std::lock_guard lock(clock_mutex_);
  return now_;
}

void VirtualPacingClock::sleep_ns(std::uint64_t ns) {
  std::function<void(std::uint64_t)> hook;
  {
    std::lock_guard lock(clock_mutex_);
    sleeps_.push_back(ns);
    if (advance_on_sleep_) now_ += ns;
    hook = hook_;
  }
  // Called on a copy, outside the lock, so the hook may itself call `advance`, `sleeps` or
  // `set_sleep_hook` without deadlocking on the mutex.
  if (hook) hook(ns);
}

void VirtualPacingClock::advance(std::uint64_t ns) {
  std::lock_guard lock(clock_mutex_);
  now_ += ns;
}

void VirtualPacingClock::set_advance_on_sleep(bool on) {
  std::lock_guard lock(clock_mutex_);
  advance_on_sleep_ = on;
}

void VirtualPacingClock::set_sleep_hook(std::function<void(std::uint64_t ns)> hook) {
  std::lock_guard lock(clock_mutex_);
  hook_ = std::move(hook);
}

std::vector<std::uint64_t> VirtualPacingClock::sleeps() const {
  std::lock_guard lock(clock_mutex_);
  return sleeps_;
}

PacingSandbox::PacingSandbox(std::uint64_t upload_kbps, std::uint64_t download_kbps) {
  engine::bandwidth::set_pacing_clock_for_testing(&clock_);
  engine::bandwidth::set_limits(upload_kbps, download_kbps);
}

// The clock is uninstalled here, before the member `clock_` is destroyed, so no pointer to it
// remains installed.
PacingSandbox::~PacingSandbox() {
  engine::bandwidth::set_limits(0, 0);
  engine::bandwidth::set_pacing_clock_for_testing(nullptr);
}

}  // namespace test_support
