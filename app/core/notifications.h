// What the application handle keeps for the desktop notifications (app/notify/notify.h): the
// spacing of the generic item-error notifications and the queue their sending thread reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/outbox.h"

namespace app::notify {

// The moment the last generic item-error notification went through. Shared by every thread that
// delivers events; the mutex is held only to read and set the instant.
class ErrorLimit {
 public:
  static constexpr std::uint64_t kSpacingMs = 60'000;

  // True when a generic item error may go on at `now_ms` (monotonic); it then becomes the last
  // one, even when the switches go on to silence it.
  bool pass(std::uint64_t now_ms);

 private:
  std::mutex mutex_;  // guards last_ms_
  std::optional<std::uint64_t> last_ms_;
};

// The application's notification state, one per application handle: the error limit and the
// sending queue. Safe to use from any thread.
class Notifications {
 public:
  ErrorLimit& error_limit() { return limit_; }

  // Starts a sending thread over `backend`, replacing (and joining) any earlier one.
  void install(std::unique_ptr<Backend> backend);
  // Hands one notification to the sending thread; false when no backend was installed.
  bool post(Notification notification);
  // The sending queue, none before `install`.
  std::shared_ptr<Outbox> outbox() const;

 private:
  ErrorLimit limit_;
  mutable std::mutex outbox_mutex_;  // guards outbox_
  std::shared_ptr<Outbox> outbox_;
};

}  // namespace app::notify
