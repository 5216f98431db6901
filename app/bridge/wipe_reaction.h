// What the application does when the archive server orders this device wiped, and the
// confirmation of that wipe, retried until the server has it.
#pragma once

#include "app/app.h"

namespace app::bridge {

// The body of the device-wipe thread the event pump starts: the reaction, with any fault caught,
// and then `wipe_reaction_running` cleared whatever happened.
void device_wipe_worker(App app);
// The reaction itself: the service out of its slot, the account's synced data deleted, the
// account forgotten, the user told and the wipe confirmed.
void on_service_event(const App& app);
// Sends the pending wipe confirmation, retrying a transient failure for about an hour.
void retry_wipe_confirmation(const App& app);
// At start-up, before the first start: resumes a pending confirmation. Never starts the service.
void start_at_setup(const App& app);

}  // namespace app::bridge
