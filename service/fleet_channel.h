// The fleet's command channel: many senders (the command forwarding, the folder watcher, the
// bring-up), one receiver (the fleet loop). Unbounded and in order per sender; a send never
// blocks. The receiver sees Closed only once every sender is gone and the queue is drained, so
// nothing sent is lost to a shutdown race.
//
// A `LocalChange` sent while the newest queued message is a `LocalChange` is folded into it:
// the loop drops every local change that follows another anyway, and a bulk copy then costs one
// queued message rather than one per file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "service/fleet_message.h"

namespace service {

namespace fleet_channel_detail {
struct Queue;
struct SenderLife;
}  // namespace fleet_channel_detail

// Copyable; every copy may be used from any thread.
class FleetSender {
 public:
  // Queues the message. False when the receiver is gone (the message is dropped).
  bool send(FleetMessage message) const;

 private:
  friend std::pair<FleetSender, class FleetReceiver> make_fleet_channel();
  FleetSender(std::shared_ptr<fleet_channel_detail::Queue> queue,
              std::shared_ptr<fleet_channel_detail::SenderLife> life);

  std::shared_ptr<fleet_channel_detail::Queue> queue_;
  // Shared by every copy; its end tells the receiver that no sender is left.
  std::shared_ptr<fleet_channel_detail::SenderLife> life_;
};

// What the loop waits on: the channel here, a scripted inbox in the loop's tests.
class FleetInbox {
 public:
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  using Received = std::variant<FleetMessage, Timeout, Closed>;
  using Taken = std::variant<FleetMessage, Empty, Closed>;

  virtual ~FleetInbox() = default;

  // Waits at most `ms` milliseconds for the next message.
  virtual Received receive_for(std::uint64_t ms) = 0;
  // The next message if one is queued, without waiting.
  virtual Taken try_receive() = 0;
};

// Owned by the fleet thread.
class FleetReceiver final : public FleetInbox {
 public:
  FleetReceiver(FleetReceiver&&) noexcept = default;
  FleetReceiver& operator=(FleetReceiver&&) noexcept = default;
  ~FleetReceiver() override;

  // Waits on the monotonic clock.
  Received receive_for(std::uint64_t ms) override;
  Taken try_receive() override;

 private:
  friend std::pair<FleetSender, FleetReceiver> make_fleet_channel();
  explicit FleetReceiver(std::shared_ptr<fleet_channel_detail::Queue> queue);

  std::shared_ptr<fleet_channel_detail::Queue> queue_;
};

std::pair<FleetSender, FleetReceiver> make_fleet_channel();

}  // namespace service
