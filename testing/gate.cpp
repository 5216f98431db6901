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

void Gate::pass() {
  std::unique_lock lock(gate_mutex_);
  if (open_) return;
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
  --held_;
}

}  // namespace test_support
