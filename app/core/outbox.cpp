/*
 * Runs one thread that takes notifications from a bounded queue and shows them one at a time.
 * post() and the destructor change the state under the mutex and then wake run(), which lets go of
 * the mutex while the backend works. wait_until_idle() watches the same state through idle_.
 */
#include "app/core/outbox.h"

#include <utility>

#include "platform/check.h"

namespace app::notify {

Outbox::Outbox(std::unique_ptr<Backend> backend, std::size_t capacity)
    : capacity_(capacity), backend_(std::move(backend)) {
  CHECK(capacity_ > 0, "a notification queue holds at least one");
  CHECK(backend_ != nullptr, "a notification queue has a backend");
  // Started after both checks, because run() may use the backend at once.
  thread_ = std::thread([this] { run(); });
}

Outbox::~Outbox() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void Outbox::post(Notification notification) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Only waiting notifications count towards the capacity; run() has already taken the one being
    // shown out of the queue.
    if (queue_.size() == capacity_) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(notification));
  }
  wake_.notify_one();
}

bool Outbox::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last notification may have left it and still be with the
  // backend.
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !showing_; });
}

std::uint64_t Outbox::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Outbox::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Tested before the queue is read, so stopping wins over anything still waiting.
    if (stopping_) return;
    Notification next = std::move(queue_.front());
    queue_.pop_front();
    showing_ = true;
    // Released for the blocking call, so posters can go on queueing; showing_ stands for the
    // notification meanwhile.
    lock.unlock();
    // A failure is the desktop's business (notifications switched off, no server): dropped.
    (void)backend_->show(next);
    lock.lock();
    showing_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace app::notify
