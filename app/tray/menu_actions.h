// What each item of the tray's menu does. Runs on the main thread (the menu's handler); "quit"
// waits there for the service's stop, at most five seconds, since the program ends after it.
#pragma once

#include <string_view>

#include "app/core/app.h"

namespace app::tray {

// Carries out the item `id`; unknown ids, "status" among them, do nothing.
void on_menu_event(const App& app, std::string_view id);

}  // namespace app::tray
