/*
 * Holds the debug count behind the one-lock-per-thread rule and the service slot's transitions out
 * of line. In builds with NDEBUG the marks do nothing.
 */
#include "app/core/app_state.h"

#include "platform/check.h"

namespace app {
namespace bridge::detail {
namespace {

#ifndef NDEBUG
thread_local int held_state_locks = 0;
#endif

}  // namespace

StateLockMark::StateLockMark() {
#ifndef NDEBUG
  // The mark is made before the mutex is taken, so a nested use on one thread aborts here instead
  // of deadlocking on the same field.
  CHECK(held_state_locks == 0, "a thread holds two application-state locks");
  ++held_state_locks;
#endif
}

StateLockMark::~StateLockMark() {
#ifndef NDEBUG
  --held_state_locks;
#endif
}

}  // namespace bridge::detail

std::optional<service::ServiceHandle> ServiceSlot::take_handle() {
  Running* running = std::get_if<Running>(&state);
  // A slot that is stopped, starting or failed is left as it was.
  if (running == nullptr) return std::nullopt;
  std::optional<service::ServiceHandle> handle(std::move(running->handle));
  // The moved-from handle holds nothing, so replacing it stops nothing.
  state = Stopped{};
  return handle;
}

bool ServiceSlot::holds_start_failure() const {
  const Failed* failed = std::get_if<Failed>(&state);
  return failed != nullptr && failed->error.kind != service::ServiceErrorKind::KeychainUnavailable;
}

}  // namespace app
