// The only road by which a service is started, replaced or stopped. Each start and each stop
// runs on a short-lived detached thread of its own, so no caller ever waits for a keychain, a
// root lock still held by the previous service, or a slow server.
#pragma once

#include <chrono>
#include <future>

#include "app/app.h"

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

// How long a start waits for the stop before it, and how long quitting and installing an
// update wait for theirs.
inline constexpr std::chrono::milliseconds kStartWaitsForStop = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kQuitWaitsForStop = std::chrono::seconds(5);

// Stops whatever runs and starts the service of the account the settings name, or leaves the
// slot stopped when they name none. Returns once the start thread exists; never waits for the
// old service.
void restart_service(const App& app);

// Takes the service out of the slot, leaves the slot stopped and the overall state forgotten,
// and stops the service on a thread of its own. Emits nothing: the caller does, or ends.
StopCompletion stop_service(const App& app);

// Tells every window that the service changed ("service-changed", no payload) and refreshes the
// tray. Never called with an application-state lock held.
void emit_service_changed(const App& app);

}  // namespace app::bridge
