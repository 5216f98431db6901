// A gate that test fakes hold calls at until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test_support {

// A gate holds every call of its operation until the test opens it, or lets them through one by
// one in the order they arrived. Shared by the test and the fake; safe from any thread.
class Gate {
 public:
  // Lets every held call and every later one through.
  void open();
  // Lets the `count` calls that arrived first among those not let through yet pass, those
  // held now or, when fewer are held, the next to arrive; the gate stays shut for the rest.
  void let_through(std::size_t count);
  // Calls that reached the gate so far, let through or not.
  std::size_t arrived() const;
  // Waits in real time up to `timeout` until `count` calls are held; false on time-out.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t held() const;

  // Used by the fake: blocks while the gate is shut.
  void pass();

 private:
  mutable std::mutex gate_mutex_;  // guards open_, held_, arrived_ and released_
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t held_ = 0;
  // Calls take a number in arrival order; those numbered below `released_` may pass.
  std::size_t arrived_ = 0;
  std::size_t released_ = 0;
};

}  // namespace test_support
