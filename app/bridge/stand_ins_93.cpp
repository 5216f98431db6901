// Stand-in until the remote-wipe reaction lands: an order is passed over, and the server repeats
// it at the next start.
#include <atomic>

#include "app/bridge/app_state.h"
#include "app/bridge/wipe_reaction.h"

namespace app::bridge {

void device_wipe_worker(App app) { app.state().wipe_reaction_running.store(false); }
void on_service_event(const App&) {}
void retry_wipe_confirmation(const App&) {}
void start_at_setup(const App&) {}

}  // namespace app::bridge
