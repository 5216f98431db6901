/*
 * Writes both status fields inside one `with` callback, and gives the daily check an empty body.
 */
#include "app/shell/stand_ins_95.h"

#include "app/bridge/app_state.h"

namespace app::updates {

void init_status(const App& app, bool enabled) {
  app.state().update_status.with([&](UpdateStatus& status) {
    status.enabled = enabled;
    status.result = UpdateResult(UpdateResult::Never);
  });
}

void daily_check_loop(App, UpdatePublicKey) {}

}  // namespace app::updates

