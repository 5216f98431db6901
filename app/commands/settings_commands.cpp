#include "app/commands/settings_commands.h"

#include "app/settings/settings.h"

namespace app::commands {

std::optional<PendingAccount> keychain_account(const App& app) {
  const Settings stored = Settings::load(app);
  if (stored.server_url && stored.email) return PendingAccount{*stored.server_url, *stored.email};
  return app.state().pending_account.with(
      [](const std::optional<PendingAccount>& pending) { return pending; });
}

}  // namespace app::commands
