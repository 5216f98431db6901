/*
 * Passes fleet messages from any number of senders to one receiver through a queue that both ends
 * share. Sends, receives and the two shutdown flags all go through one mutex, and a condition
 * variable wakes the waiting receiver. Each end records its own departure in the shared queue, so
 * neither needs a reference to the other.
 */
#include "service/fleet_channel.h"

namespace service {
namespace fleet_channel_detail {

struct Queue {
  std::mutex queue_mutex;
  std::condition_variable arrived;
  std::deque<FleetMessage> messages;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// Ends with the last copy of the sender and wakes the receiver.
struct SenderLife {
  explicit SenderLife(std::shared_ptr<Queue> queue) : queue(std::move(queue)) {}
  ~SenderLife() {
    {
      // Setting the flag under the mutex keeps it from slipping in between the receiver's check
      // and its sleep, where the wake-up would be lost.
      std::lock_guard lock(queue->queue_mutex);
      queue->senders_gone = true;
    }
    queue->arrived.notify_all();
  }
  // A copy would mark the senders as gone when it was destroyed, even with live senders left.
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;

  std::shared_ptr<Queue> queue;
};

}  // namespace fleet_channel_detail

using fleet_channel_detail::Queue;
using fleet_channel_detail::SenderLife;

FleetSender::FleetSender(std::shared_ptr<Queue> queue, std::shared_ptr<SenderLife> life)
    : queue_(std::move(queue)), life_(std::move(life)) {}

bool FleetSender::send(FleetMessage message) const {
  {
    std::lock_guard lock(queue_->queue_mutex);
    if (queue_->receiver_gone) return false;
    // Only the newest message is compared, so order is kept: a local change, another message and a
    // second local change stay three entries.
    const bool folds = message.is<FleetMessage::LocalChange>() && !queue_->messages.empty() &&
                       queue_->messages.back().is<FleetMessage::LocalChange>();
    // Reports success without a wake-up, since the queued local change is still to be received and
    // was announced when it was pushed.
    if (folds) return true;
    queue_->messages.push_back(std::move(message));
  }
  queue_->arrived.notify_one();
  return true;
}

FleetReceiver::FleetReceiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

FleetReceiver::~FleetReceiver() {
  if (!queue_) return;  // moved from
  std::lock_guard lock(queue_->queue_mutex);
  queue_->receiver_gone = true;
  queue_->messages.clear();
}

FleetInbox::Received FleetReceiver::receive_for(std::uint64_t ms) {
  std::unique_lock lock(queue_->queue_mutex);
  // condition_variable::wait_for waits on the steady clock.
  const bool ready = queue_->arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    return !queue_->messages.empty() || queue_->senders_gone;
  });
  // Looked at before the closed state, so two messages left by the last sender arrive first and
  // Closed follows on the third call.
  if (!queue_->messages.empty()) {
    FleetMessage message = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return message;
  }
  // With the queue empty, a true predicate can only mean that the senders are gone.
  if (ready) return Closed{};
  return Timeout{};
}

FleetInbox::Taken FleetReceiver::try_receive() {
  std::lock_guard lock(queue_->queue_mutex);
  if (!queue_->messages.empty()) {
    FleetMessage message = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return message;
  }
  if (queue_->senders_gone) return Closed{};
  return Empty{};
}

std::pair<FleetSender, FleetReceiver> make_fleet_channel() {
  auto queue = std::make_shared<Queue>();
  auto life = std::make_shared<SenderLife>(queue);
  // The receiver gets the queue but not `life`; holding that too would keep the senders from ever
  // counting as gone while it waits.
  return {FleetSender(queue, std::move(life)), FleetReceiver(queue)};
}

}  // namespace service
