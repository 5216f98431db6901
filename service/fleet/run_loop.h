// The body of the fleet thread: every engine is called from here and nowhere else.
#pragma once

#include <memory>
#include <string>

#include "service/fleet/account_client.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet_channel.h"
#include "service/fleet_timings.h"

namespace service::fleet {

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
