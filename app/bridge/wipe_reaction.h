// What the application does when the archive server orders this device wiped, and the
// confirmation of that wipe, retried until the server has it.
//
// The reaction runs on the device-wipe thread the event pump starts, one at a time
// (`AppState::wipe_reaction_running`). It only ever acts on a service that runs: one still being
// started may raise the same order before it is published, and restarting from here could
// loop; the server repeats its order at the next start. The confirmation is sent at once and,
// after a passing failure, tried again for about an hour on the same thread; the record of a
// confirmation not yet delivered stays on disk for the next start of the application.
#pragma once

#include "app/core/app.h"
#include "service/wipe/remote_wipe.h"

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

// What the wipe is handed: the local data and configuration folders (each once, when it can be
// named) as the application's own, the cache to be emptied when it is none of those and holds
// none of them (spellings and links resolved, so no folder of ours is emptied under another
// name), the home folder when known, and the handle's keychain seam and clock for the record.
service::WipeScope wipe_scope(const App& app);

}  // namespace app::bridge
