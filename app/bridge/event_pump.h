// The body of the service's event callback: everything the service reports reaches the
// application here, on the fleet thread. For now it forwards each event to the page as
// "engine-event"; the views, the tray and the notifications it keeps current come with it.
#pragma once

#include <string_view>

#include "app/app.h"
#include "service/service_event.h"

namespace app::bridge {

inline constexpr std::string_view kEngineEventName = "engine-event";

void engine_event_pump(const App& app, service::ServiceEvent event);

}  // namespace app::bridge
