// The two update commands of the page: the check on demand, and the install of the release the
// last check left pending.
//
// `check_updates` runs the update check of the daily thread (app/updates/check.h) on its pool job
// and answers the status that check ends with; without a configured key it answers the stored
// status, with no request and no event. A job that fails answers the empty status (the command's
// fallback), never a rejection.
//
// `install_update` takes the pending release out under its lock, so of two calls at most one
// installs and the other answers null, and nothing is ever put back. It then downloads, verifies
// and installs the package (app/updates/package.h) in that order; any failure rejects with the
// internal service error and leaves the program as it was. After an install it stops the service,
// waits for that at most the install's limit, has the shell restart the program, and answers
// nothing: the page keeps showing the install until the program is replaced.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/core/app.h"

namespace app::commands {

enum class InstallOutcome { NothingPending, Failed, Restarting };

// The install's steps, from taking the pending release to asking for the restart.
InstallOutcome install_pending_update(const App& app);

// The command bodies.
void check_updates(Call& call);
void install_update(Call& call);

}  // namespace app::commands
