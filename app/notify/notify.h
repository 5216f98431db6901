// Desktop notifications as the rest of the application asks for them. Entry points:
// - `notify_engine_event(app, event)`: the service's event pump (and the GTK shell's
//   `Shell::notify_engine_event`) hands every engine event and fleet notice here;
// - `show_translated(app, key, args)`: a catalogue text under the user's switches (the update
//   check's "update.available", the wipe reaction's "notify.device_wiped"; the GTK shell's
//   `Shell::show_translated`);
// - `test_notification(app)`: the body of the command of that name, shown whatever the switches;
// - `register_service(app)`: called once by `main` at start-up, before the service starts: it
//   initialises libnotify and starts the sending thread. Until then (and in tests that install
//   no backend) notifications go nowhere, so nothing but the program ever reaches the desktop's
//   notification server.
//
// Every function may be called from any thread and returns without waiting for the desktop: the
// sending thread of app/core/outbox.h shows what they hand on. The settings are read from the
// file at each notification (a changed switch applies to the next one), and only once an event
// is known to give one. Nothing here logs or reports a failure: a notification is best effort.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/core/app.h"
#include "app/core/notifications.h"
#include "app/notify/decision.h"
#include "service/service_event.h"

namespace app::notify {

void notify_engine_event(const App& app, const service::ServiceEvent& event);
// True when the switches let it through and it was handed to the sending thread.
bool show_translated(const App& app, std::string_view key, const TextArgs& args = {});
// One notification with the catalogue's title in the settings' language, whatever the switches;
// true when it was handed to the sending thread.
bool send_notification(const App& app, std::string body);
void test_notification(const App& app);
void register_service(const App& app);

}  // namespace app::notify
