// The sending side of desktop notifications. Showing one is a blocking call to the desktop's
// notification server, which a stuck or absent server can hold for as long as its call's time
// limit: one thread of its own does all the showing, fed by a queue, so neither the fleet thread
// that delivers events nor the main loop ever waits on the server.
//
// The queue holds at most `capacity` notifications waiting to be shown; a new one that finds it
// full pushes out the oldest waiting one, so a server that never answers cannot grow memory
// without end, and what the user sees once it answers again is the most recent news. Failures of
// the server are dropped: a notification is a courtesy, never retried or logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace app::notify {

struct Notification {
  std::string title;
  std::string body;

  friend bool operator==(const Notification&, const Notification&) = default;
};

// Shows one notification; called on the sending thread only, one call at a time.
class Backend {
 public:
  virtual ~Backend() = default;
  // The server's error text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> show(const Notification& notification) = 0;
};

// Any thread may post; the sending thread is joined when the outbox goes, after the call it is in
// (if any) returns. Waiting notifications are not shown then.
class Outbox {
 public:
  static constexpr std::size_t kCapacity = 16;

  explicit Outbox(std::unique_ptr<Backend> backend, std::size_t capacity = kCapacity);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues one notification and returns at once.
  void post(Notification notification);
  // Waits until nothing is queued or being shown, at most `limit`; true when that came.
  bool wait_until_idle(std::chrono::milliseconds limit);
  // How many waiting notifications a full queue pushed out so far.
  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  std::unique_ptr<Backend> backend_;  // used by the sending thread only

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Notification> queue_;
  bool showing_ = false;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace app::notify
