// A virtual clock for bandwidth pacing. Installed by `PacingSandbox`, it replaces the process's
// monotonic clock for every transfer: time stands still unless the test moves it (or sleeps
// move it, when `advance_on_sleep`), every sleep is recorded instead of slept, and a hook may run
// in each sleep, on the sleeping thread. The sandbox also sets the limits it is given and, when
// it ends, restores unlimited transfers, the process clock and empty reservations.
//
// Thread-safe: transfers on any thread may sleep on it while the test reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/transfer/bandwidth.h"

namespace test_support {

class VirtualPacingClock final : public engine::bandwidth::PacingClock {
 public:
  explicit VirtualPacingClock(std::uint64_t start_ns = 1'000'000'000) : now_(start_ns) {}

  std::uint64_t now_ns() override;
  void sleep_ns(std::uint64_t ns) override;

  void advance(std::uint64_t ns);
  // Each sleep moves the time on by its length, as if the thread had slept.
  void set_advance_on_sleep(bool on);
  // Runs inside every later sleep, after it was recorded, without the clock's lock.
  void set_sleep_hook(std::function<void(std::uint64_t ns)> hook);
  // Every sleep so far, in the order they began.
  std::vector<std::uint64_t> sleeps() const;

 private:
  mutable std::mutex clock_mutex_;  // guards everything below
  std::uint64_t now_;
  bool advance_on_sleep_ = false;
  std::function<void(std::uint64_t)> hook_;
  std::vector<std::uint64_t> sleeps_;
};

class PacingSandbox {
 public:
  explicit PacingSandbox(std::uint64_t upload_kbps = 0, std::uint64_t download_kbps = 0);
  ~PacingSandbox();
  PacingSandbox(const PacingSandbox&) = delete;
  PacingSandbox& operator=(const PacingSandbox&) = delete;

  VirtualPacingClock& clock() { return clock_; }

 private:
  VirtualPacingClock clock_;
};

}  // namespace test_support
