// The body of the service's event callback: everything the service reports reaches the
// application here, on the fleet thread, one event at a time. For each event, in this order:
// the fleet's own state, the main window raised for a decision, the fleet notices (a wipe order
// starts the wipe thread, the web to-do list is replaced), the attention map, the activity list,
// the tray when the attention changed, the notification, and last the page's "engine-event".
//
// Rules the views keep:
// - `last_state` is replaced only by a `StateChanged` without a member (the fleet's own).
// - `attention` holds one entry per path that needs the user, with the latest event for it;
//   its events of different members share an entry when their paths are the same text.
// - `activity` is newest first, at most `AppState::kMaxActivity` long; equal events in a row
//   share one entry whose count rises (saturating) and whose time is the latest.
// - Each view's lock is held for its own step only, never two at once, and none while the pump
//   calls out to the shell: the shell's operations post to the main loop, so the fleet thread
//   never waits for the main thread.
#pragma once

#include <functional>
#include <string_view>

#include "app/core/app.h"
#include "service/service_event.h"

namespace app::bridge {

inline constexpr std::string_view kEngineEventName = "engine-event";

// What the device-wipe thread runs; it must clear `wipe_reaction_running` when it ends.
using WipeWorker = std::function<void(App)>;

// Starts `bridge::device_wipe_worker` for a wipe order.
void engine_event_pump(const App& app, service::ServiceEvent event);
// The same with another body for the device-wipe thread.
void engine_event_pump(const App& app, service::ServiceEvent event, const WipeWorker& wipe_worker);

}  // namespace app::bridge
