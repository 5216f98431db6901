/*
 * Applies the spacing rule for generic errors and holds the current sending queue. install() swaps
 * the queue under the lock, while post() takes a shared copy and queues without that lock, so a
 * replaced queue lives until its last holder lets go.
 */
#include "app/core/notifications.h"

#include <algorithm>
#include <utility>

namespace app::notify {

bool ErrorLimit::pass(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  // A time earlier than the last pass counts as no time elapsed instead of wrapping round. After a
  // pass at 100000, 159999 and 90000 are refused and 160000 goes through. A refusal leaves
  // last_ms_ alone, so it does not extend the wait.
  if (last_ms_ && now_ms - std::min(now_ms, *last_ms_) < kSpacingMs) return false;
  last_ms_ = now_ms;
  return true;
}

void Notifications::install(std::unique_ptr<Backend> backend) {
  auto fresh = std::make_shared<Outbox>(std::move(backend));
  std::shared_ptr<Outbox> earlier;
  {
    std::lock_guard lock(outbox_mutex_);
    earlier = std::exchange(outbox_, std::move(fresh));
  }
  // Joined here, outside the lock, unless a poster still holds it for a moment.
  earlier.reset();
}

bool Notifications::post(Notification notification) {
  const std::shared_ptr<Outbox> outbox = this->outbox();
  if (!outbox) return false;
  outbox->post(std::move(notification));
  return true;
}

std::shared_ptr<Outbox> Notifications::outbox() const {
  std::lock_guard lock(outbox_mutex_);
  return outbox_;
}

}  // namespace app::notify
