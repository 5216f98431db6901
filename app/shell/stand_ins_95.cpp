#include "app/shell/stand_ins_95.h"

#include "app/bridge/app_state.h"
#include "app/shell.h"
#include "app/shell/options.h"

namespace app::updates {

void init_status(const App& app, bool enabled) {
  app.state().update_status.with([&](UpdateStatus& status) {
    status.enabled = enabled;
    status.result = UpdateResult(UpdateResult::Never);
  });
}

void daily_check_loop(App, UpdatePublicKey) {}

}  // namespace app::updates

namespace app::commands {

void write_run_entry(const App&) {}

}  // namespace app::commands

namespace app::migration {

void migrate_run_entry(const App&) {}

}  // namespace app::migration

namespace app::main {

void on_second_instance(const App& app, std::vector<std::string> arguments, std::string) {
  if (has_option(arguments, kMinimizedOption)) return;
  app.shell().show_main_window();
}

}  // namespace app::main
