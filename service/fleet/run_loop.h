// The body of the fleet thread: every engine is called from here and nowhere else.
#pragma once

#include <memory>
#include <string>

#include "service/fleet/account_client.h"
#include "service/fleet_channel.h"
#include "service/fleet_timings.h"

namespace service::fleet {

class FleetContext;

// Where the account's logos are cached, and whose they are.
struct LogoSettings {
  std::string data_folder;
  std::string server_url;
  std::string email;
};

// Runs until `shutdown` or until every sender is gone. `account` may be null (no account client).
void run_loop(FleetContext context, std::shared_ptr<AccountClient> account, LogoSettings logos,
              FleetTimings timings, FleetInbox& inbox);

}  // namespace service::fleet

namespace service::fleet {

// `run_loop` with the seed of its random draws given, as tests give it.
void run_loop_seeded(FleetContext context, std::shared_ptr<AccountClient> account,
                     LogoSettings logos, FleetTimings timings, FleetInbox& inbox,
                     std::uint64_t seed);

// The server asked for a remote wipe: the warning line, `wipe_requested` in the shared state and
// the `DeviceWipeRequested` notice. The loop then synchronises nothing more in this run.
void halt_for_remote_wipe(FleetContext& fleet);

}  // namespace service::fleet
