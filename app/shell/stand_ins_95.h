// Stand-ins for what the setup step and the single-instance service call and other work builds:
// the update status and the daily check, the autostart entry and its migration, and the
// second-launch callback. Each keeps the interface its owner declares.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/updates/signature.h"

namespace app::updates {
// Sets whether updates are enabled and the result "never"; emits nothing.
void init_status(const App& app, bool enabled);
// The daily update check; returns at once here.
void daily_check_loop(App app, UpdatePublicKey key);
}  // namespace app::updates

namespace app::commands {
// Rewrites the autostart entry while autostart is enabled; nothing here.
void write_run_entry(const App& app);
}  // namespace app::commands

namespace app::migration {
// Moves an old autostart entry to the current one; nothing here.
void migrate_run_entry(const App& app);
}  // namespace app::migration

namespace app::main {
// A second launch's arguments and working folder reach the running instance here: without
// "--minimized" it brings the main window forward.
void on_second_instance(const App& app, std::vector<std::string> arguments, std::string cwd);
}  // namespace app::main
