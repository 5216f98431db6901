// The update check: the one the daily thread runs and the one the page asks for with
// `check_updates`. It reads the channel and the update site from the settings, fetches and
// verifies the signed manifest of each channel it tries, picks the newest verified release and
// has the updater (updater.h) prepare exactly that release. The outcome goes into the
// application's `UpdateStatus` and pending update, to the page as "update-status" (and
// "update-available" with a version found for the first time, which also gets one desktop
// notification), and to the log.
//
// Threads: a check blocks its caller (the daily thread, or a worker of the commands' blocking
// pool) for its requests. Two checks may overlap; each writes its own outcome when it ends. The
// status lock is held only to mark the start and to write the outcome, the pending update's only
// to store it; no lock is held across a request, the notification or an event.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/app.h"
#include "app/core/signature.h"
#include "app/core/update_status.h"
#include "app/updates/verify.h"

namespace app::updates {

// The events the check sends to every window.
inline constexpr std::string_view kStatusEvent = "update-status";
inline constexpr std::string_view kAvailableEvent = "update-available";
// The catalogue text of the notification, with the argument "version".
inline constexpr std::string_view kAvailableNotice = "update.available";
// The daily thread's pause between two checks.
inline constexpr std::chrono::seconds kDailyInterval{86'400};

// The outcome of one check.
struct CheckOutcome {
  struct UpToDate {};
  struct Available {
    VerifiedRelease release;
    PendingUpdate update;
    bool manual = false;  // the running copy cannot be replaced: announced, never pending
  };
  struct Failed {};

  std::variant<UpToDate, Available, Failed> value;
};

// "stable" or "beta" once trimmed; none for anything else.
std::optional<UpdateChannel> parse_channel(std::string_view text);

// The update site: the setting trimmed and without trailing "/", when that is longer than 7
// bytes, begins with "https://" and parses as a URL; otherwise `builtin`.
std::string update_site(const std::optional<std::string>& setting, std::string_view builtin);

// Once, from the setup step: whether updates are enabled, the result "never" and the channel
// setting. No event.
void init_status(const App& app, bool enabled);

// One check; the status as it stood when the check ended.
UpdateStatus check(const App& app, const UpdatePublicKey& key);

// The daily thread's body: a check at once, then one after each pause of a day, forever.
void daily_check_loop(App app, UpdatePublicKey key);
// The same with the pause given: `pause` waits and answers whether to go on (the product's
// always does).
void daily_check_loop(const App& app, const UpdatePublicKey& key,
                      const std::function<bool(std::chrono::seconds)>& pause);

}  // namespace app::updates
