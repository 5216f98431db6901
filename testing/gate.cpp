/*
 * Holds threads in `pass` until the gate opens or their arrival number is released, while a test
 * waits for them to be held. One condition variable serves both sides, hence notify_all.
 */
#include "testing/gate.h"

namespace test_support {

void Gate::open() {
  {
    std::lock_guard lock(gate_mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(gate_mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

std::size_t Gate::held() const {
  std::lock_guard lock(gate_mutex_);
  return held_;
}

void Gate::let_through(std::size_t count) {
  {
    std::lock_guard lock(gate_mutex_);
    released_ += count;
  }
  changed_.notify_all();
}

std::size_t Gate::arrived() const {
  std::lock_guard lock(gate_mutex_);
  return arrived_;
}

void Gate::pass() {
  std::unique_lock lock(gate_mutex_);
  const std::size_t number = arrived_++;
  // Numbers start at 0: with `released_` at 2, arrivals 0 and 1 pass and 2 waits.
  if (open_ || number < released_) return;
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_ || number < released_; });
  --held_;
}

}  // namespace test_support
