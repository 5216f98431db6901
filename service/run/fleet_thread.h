// The fleet thread "motore": how bring-up starts it, and its body, which runs the fleet loop over
// everything the thread owns and then releases it in a fixed order, the engines first and the
// channel's receiver last, so the service's senders see the channel closed only once every
// engine and its database are closed.
//
// A C++ exception that escapes the body ends only this thread: it is caught at the thread's
// edge and logged, the receiver goes with the thread, and the service's later sends are dropped
// as after any end of the loop. A broken invariant (CHECK) still ends the process.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/client/space_client.h"
#include "platform/named_thread.h"
#include "service/error_view.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet_channel.h"
#include "service/fleet_timings.h"

namespace service::fleet {

inline constexpr std::string_view kFleetThreadName = "motore";

// What the fleet thread owns for its whole life. Declared in the reverse of the order in which
// the body releases them, so an unwinding body releases them in that order too.
struct FleetThreadInputs {
  FleetReceiver receiver;
  std::string data_dir;
  std::string server_url;
  std::string email;
  FleetTimings timings;
  std::shared_ptr<http::SpaceClient> client;  // none when the service runs without one
  FleetContext context;
};

// Starts `body` on the fleet thread; Internal when the system cannot create the thread.
[[nodiscard]] std::expected<platform::NamedThread, ServiceErrorView> spawn_fleet_thread(
    platform::NamedThread::Body body);

// The fleet thread's body in the product: the fleet loop over `inputs`, then their release.
void thread_main(FleetThreadInputs inputs);

}  // namespace service::fleet
