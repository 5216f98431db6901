// A gate that test fakes hold calls at until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test_support {

// A gate holds every call of its operation until the test opens it. Shared by the test and the
// fake; safe from any thread.
class Gate {
 public:
  // Lets every held call and every later one through.
  void open();
  // Waits in real time up to `timeout` until `count` calls are held; false on time-out.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t held() const;

  // Used by the fake: blocks while the gate is shut.
  void pass();

 private:
  mutable std::mutex gate_mutex_;  // guards open_ and held_
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t held_ = 0;
};

}  // namespace test_support
