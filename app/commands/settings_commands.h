// The bodies of the commands with which the settings page reads and changes the user's settings
// (language, theme, bandwidth, notifications, the page's own flags, the deletion protection and
// the proxy), the first screen's `app_info`, the wrappers of the autostart switch and of the test
// notification, and the account whose keychain entry the keychain commands examine.
//
// Every setter is one locked load-change-save of the settings file (`Settings::update`). Only a
// save that succeeded is handed on (to the service's language and proxy, the bandwidth limits,
// the fleet, the tray or a restart); a failed one answers "internal" and nothing else happens.
//
// The manual proxy's password lives only in the keychain (the application identifier, user
// "proxy"), never in the settings or the log. Every keychain call runs on a worker of its own
// and is waited for at most a limit, so a locked keyring or a stuck bus never freezes the window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "app/core/app_state.h"

namespace app::commands {

// The largest bandwidth limit stored, KB/s in each direction; 0 is unlimited.
inline constexpr std::uint64_t kMaxBandwidthKbps = 1'000'000;
// How far ahead a snooze may reach.
inline constexpr std::int64_t kMaxSnoozeMs = 48LL * 60 * 60 * 1000;

// The account whose credentials are in question: the stored server and e-mail when both are
// present, else the account a sign-in confirmed and the setup has not stored yet; none without
// either. Never fails; safe from any thread.
std::optional<PendingAccount> keychain_account(const App& app);

// The about page's links by key, before a setting replaces any.
std::map<std::string, std::string> built_in_links();

// The exclusion patterns as stored: each normalised, those that normalise to nothing dropped, and
// a later one dropped when it equals an earlier one with ASCII letters folded; first order kept.
std::vector<std::string> clean_exclusions(std::span<const std::string> patterns);

// Whether a manual proxy address may be stored: http or https, a host, an explicit port that is
// not the scheme's default (an address whose port a URL parser would drop names none), and no
// user information, which would put a password in the settings in clear text.
bool usable_proxy_address(std::string_view address);

void set_language(Call& call);
void set_theme(Call& call);
void set_bandwidth(Call& call);
void set_notifications(Call& call);
void set_notify_prefs(Call& call);
void snooze_notifications(Call& call);
void dismiss_share_review(Call& call);
void set_welcome_shown(Call& call);
void get_protection(Call& call);
void set_protection(Call& call);
void set_proxy(Call& call);
void set_proxy_manual(Call& call);
void set_autostart(Call& call);
void test_notification(Call& call);
void app_info(Call& call);

}  // namespace app::commands
