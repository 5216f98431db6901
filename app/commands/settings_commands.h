// The bodies of the commands with which the settings page reads and changes the user's settings
// (language, theme, bandwidth, notifications, the page's own flags, the deletion protection and
// the proxy), and the account whose keychain entry the keychain commands examine.
//
// Every setter is one locked load-change-save of the settings file (`Settings::update`). Only a
// save that succeeded is handed on (to the service's language and proxy, the bandwidth limits,
// the fleet, the tray or a restart); a failed one answers "internal" and nothing else happens.
#pragma once

#include <optional>

#include "app/app.h"
#include "app/bridge/app_state.h"

namespace app::commands {

// The account whose credentials are in question: the stored server and e-mail when both are
// present, else the account a sign-in confirmed and the setup has not stored yet; none without
// either. Never fails; safe from any thread.
std::optional<PendingAccount> keychain_account(const App& app);

}  // namespace app::commands
