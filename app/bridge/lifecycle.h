// The only road by which a service is started, replaced or stopped. Each start and each stop
// runs on a short-lived detached thread of its own, so no caller ever waits for a keychain, a
// root lock still held by the previous service, or a slow server.
//
// Rules the threads keep between them:
// - Every stop and every restart adds one to `AppState::start_generation` before it touches the
//   slot. A start thread works for the generation its restart produced: it looks again before
//   each attempt and each step of a keychain wait, and publishes only while the generation is
//   unchanged, compared under the slot lock. A stop that took the slot first therefore always
//   wins, and of a burst of restarts only the newest start reaches the slot.
// - A start overtaken that way drops what it started on its own thread, which shuts that service
//   down there; a stop drops the taken service on its stop thread. No handle is ever dropped
//   with the slot locked, and nothing is emitted with it locked.
// - A start retries only while the previous service still holds the synced root's lock
//   (already_running: 40 attempts, 500 ms apart), and without end while the desktop's keychain
//   is unavailable (keychain_unavailable: the slot shows that failure, and the next series of
//   attempts follows after 5 s, doubling up to 300 s). Every other answer is published at once.
//   Its pauses are slept on the application handle's clock.
#pragma once

#include <chrono>
#include <future>
#include <string_view>

#include "app/core/app.h"

namespace app {

// Tells the waiter that a stop has finished: the old service's fleet thread has ended. It also
// wakes when the stopping side is dropped without saying so, so a lost stop never leaves its
// waiter hanging past the limit it chose.
class StopCompletion {
 public:
  explicit StopCompletion(std::future<void> done);
  StopCompletion(StopCompletion&&) noexcept = default;
  StopCompletion& operator=(StopCompletion&&) noexcept = default;

  // True when the stop finished (or was abandoned) within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::future<void> done_;
};

}  // namespace app

namespace app::bridge {

// How long a start waits for the stop before it (`Seams::start_waits_for_stop` may shorten it),
// and how long quitting and installing an update wait for theirs. A start that stops waiting
// goes on: its attempts then meet the old service's root lock until it lets go.
inline constexpr std::chrono::milliseconds kStartWaitsForStop = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kQuitWaitsForStop = std::chrono::seconds(5);

// The event that tells the page to read the status again; it carries no payload.
inline constexpr std::string_view kServiceChangedName = "service-changed";

// Stops whatever runs and starts the service of the account the settings name, or leaves the
// slot stopped when they name none. First applies the settings' bandwidth limits (none is
// unlimited) and writes the navigation-pane entry of the synced root (removing it without a
// complete account). Leaves the slot starting, tells the page, and returns once the start
// thread exists; never waits for the old service. Aborts when no thread can be started.
void restart_service(const App& app);

// Takes the service out of the slot, leaves the slot stopped and the overall state forgotten,
// and stops the service on a thread of its own ("shutdown", then its fleet thread joined without
// a time limit); the completion says when that has ended. Emits nothing: the caller does, or
// ends. Aborts when no thread can be started.
StopCompletion stop_service(const App& app);

// Tells every window that the service changed ("service-changed", no payload) and refreshes the
// tray. Never called with an application-state lock held.
void emit_service_changed(const App& app);

}  // namespace app::bridge
