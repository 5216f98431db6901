// The channels between an execution batch's coordinating thread and its workers: unbounded,
// first in first out, with any number of sending ends and one receiving end. A send never
// blocks, so the coordinator can hand out jobs and a worker can hand back its result without
// waiting for the other side; the coordinator bounds what is outstanding itself.
//
// The channel reports "closed" to its receiver once it is empty and every sending end is gone,
// which is how workers learn that the batch has no more jobs and how the coordinator learns
// that every worker has ended. A send fails once the receiving end is gone, so a worker whose
// coordinator stopped listening can end instead of queueing results nobody reads.
//
// `SharedReceiver` is the job channel's receiving end as the workers of a batch share it: one
// mutex, held only while taking one value, so one idle worker waits on the channel and the
// others wait on that mutex.
//
// Thread-safe: every end may be used from its own thread; one mutex per channel guards its
// queue and its counts of ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/check.h"

namespace engine::transfer {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver = true;
  };

 public:
  // One sending end; copies are further sending ends. A default-built one is no end at all,
  // only something to assign an end to or to drop one with.
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`; false (and the value dropped) once the receiving end is gone.
    [[nodiscard]] bool send(T value) {
      CHECK(state_ != nullptr, "a send through no sending end");
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) return false;
        state_->queue.push_back(std::move(value));
      }
      state_->changed.notify_one();
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }

    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void detach() {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->changed.notify_all();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  // The one receiving end; values still queued when it goes are dropped with it.
  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::deque<T> dropped;
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }

    // Whether `recv` would answer at once: a value is queued, or the channel is closed.
    bool ready() const {
      std::lock_guard lock(state_->mutex);
      return !state_->queue.empty() || state_->senders == 0;
    }

    // The oldest value, waiting for one while any sending end remains; none when the channel
    // is closed.
    std::optional<T> recv() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      if (state_->queue.empty()) return std::nullopt;
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
  };

  // A new channel's first sending end and its receiving end.
  static std::pair<Sender, Receiver> open() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

template <typename T>
class SharedReceiver {
 public:
  explicit SharedReceiver(typename Channel<T>::Receiver receiver)
      : receiver_(std::move(receiver)) {}

  // The next value for this caller, or none once the channel is closed.
  std::optional<T> take() {
    std::lock_guard lock(receiver_mutex_);
    return receiver_.recv();
  }

 private:
  std::mutex receiver_mutex_;  // guards receiver_: one taker waits on the channel at a time
  typename Channel<T>::Receiver receiver_;
};

}  // namespace engine::transfer
