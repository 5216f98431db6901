// Stand-ins for what the setup step calls and the update work builds: the update status and the
// daily check. Each keeps the interface its owner declares.
#pragma once

#include "app/app.h"
#include "app/updates/signature.h"

namespace app::updates {
// Sets whether updates are enabled and the result "never"; emits nothing.
void init_status(const App& app, bool enabled);
// The daily update check; returns at once here.
void daily_check_loop(App app, UpdatePublicKey key);
}  // namespace app::updates

