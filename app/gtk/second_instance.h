// What a second launch of the program does: the desktop hands the running instance the new
// launch's arguments and folder, and the running instance comes forward, unless the launch asked
// to start hidden (an autostart at log-in finding the program already running).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.h"

namespace app::main {

// The argument of a launch that starts without showing the main window.
inline constexpr std::string_view kMinimizedArgument = "--minimized";

// Shows the main window unless one of `arguments` is exactly "--minimized". The folder plays no
// part.
void on_second_instance(const App& app, std::vector<std::string> arguments,
                        std::string working_dir);

}  // namespace app::main
