// Waiting in a test for an effect that nothing signals: the condition is asked again every
// millisecond until it holds or a generous limit has passed. Never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Whether `done` came to hold within `limit`.
template <typename Done>
bool eventually(Done done, std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
