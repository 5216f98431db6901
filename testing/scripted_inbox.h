// A `FleetInbox` for the fleet loop's tests, over a `ManualClock` it puts in auto-advance: every
// wait the loop asks for is recorded, a message scripted for a virtual time is delivered when
// the wait reaches it (the clock moved on to that time), and a wait that reaches no message
// moves the clock on by its whole length and times out. So a run of turns is deterministic and
// each wait is observed exactly, never timed. The loop's own sleeps pass at once, moving the
// clock on by their length.
//
// A hook may run at the start of every wait, on the loop's thread, for a test that changes the
// world between turns. A script that never closes would let the loop run for ever: past
// `max_waits` waits the test program stops.
//
// Owned by the thread that runs the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "service/fleet_channel.h"
#include "testing/manual_clock.h"

namespace test_support {

class ScriptedInbox final : public service::FleetInbox {
 public:
  // The hook gets the number of the wait (from 0) and the clock's reading.
  using WaitHook = std::function<void(std::size_t wait, std::uint64_t now_ms)>;

  explicit ScriptedInbox(ManualClock& clock, std::size_t max_waits = 10'000);

  // Delivered once the monotonic clock reads `at_ms` (at once when it already does), after the
  // messages scripted for the same time before it.
  void deliver_at(std::uint64_t at_ms, service::FleetMessage message);
  // From `at_ms` on, once every earlier message is taken, the channel reads as closed.
  void close_at(std::uint64_t at_ms);
  void on_wait(WaitHook hook);

  Received receive_for(std::uint64_t ms) override;
  Taken try_receive() override;

  // Every limit the loop waited with, in order, and the clock's reading at each wait.
  const std::vector<std::uint64_t>& waits() const { return waits_; }
  const std::vector<std::uint64_t>& wait_starts() const { return wait_starts_; }

 private:
  struct Scripted {
    std::uint64_t at_ms = 0;
    std::optional<service::FleetMessage> message;  // none: the channel closes
  };

  // Whether the next entry is due by `until_ms`.
  bool due_by(std::uint64_t until_ms) const;

  ManualClock& clock_;
  std::size_t max_waits_;
  std::vector<Scripted> script_;  // in delivery order
  WaitHook hook_;
  bool closed_ = false;
  std::vector<std::uint64_t> waits_;
  std::vector<std::uint64_t> wait_starts_;
};

}  // namespace test_support
