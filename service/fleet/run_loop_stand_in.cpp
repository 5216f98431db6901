// Until the fleet loop lands: waits for "shutdown" or the loss of every sender, and does nothing
// else. The context, the account client and the settings are released when it returns.
#include <cstdint>
#include <limits>
#include <variant>

#include "service/fleet/run_loop.h"

namespace service::fleet {

void run_loop(FleetContext context, std::shared_ptr<AccountClient> account, LogoSettings logos,
              FleetTimings timings, FleetInbox& inbox) {
  context.bind_to_this_thread();
  (void)account;
  (void)logos;
  (void)timings;
  for (;;) {
    FleetInbox::Received received = inbox.receive_for(std::numeric_limits<std::uint32_t>::max());
    if (std::holds_alternative<FleetInbox::Closed>(received)) return;
    if (const FleetMessage* message = std::get_if<FleetMessage>(&received)) {
      const Command* command = message->get_if<Command>();
      if (command != nullptr && command->is<Command::Shutdown>()) return;
    }
  }
}

}  // namespace service::fleet
