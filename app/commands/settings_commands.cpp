/*
 * Turns the settings page's invokes into changes of the stored record, and the record back into
 * answers. A setter decodes its arguments, bounds or cleans them, saves, and only then tells the
 * running parts; when the decoding or saving helper gives nothing, it has already rejected the
 * invoke and the caller just returns. Many defaults are stored as an absent value and filled in on
 * reading, which ties the setters to app_info and protection_of: a default changed on one side
 * must change on the other. Keychain work has a time limit, so its callers must treat silence as
 * an outcome.
 */
#include "app/commands/settings_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/autostart/autostart.h"
#include "app/bridge/forwarding.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/start_config.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/links/links.h"
#include "app/notify/notify.h"
#include "app/settings/proxy_url.h"
#include "app/settings/settings.h"
#include "app/view/command_answers.h"
#include "engine/exclusions.h"
#include "engine/transfer/bandwidth.h"
#include "http/url.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode.h"
#include "service/keychain/keychain_store.h"
#include "service/limited_call.h"
#include "service/signin/client_profile.h"
#include "ui_text/ui_text.h"

namespace app::commands {
namespace {

using service::ServiceErrorKind;
using service::ServiceErrorView;

// Decodes the declared arguments, or rejects the invoke with the argument error and gives none.
template <typename List>
auto settings_args(Call& call, const List& list)
    -> std::optional<std::remove_cvref_t<decltype(*ipc::decode_args(call.args, list))>> {
  auto decoded = ipc::decode_args(call.args, list);
  if (decoded) return std::move(*decoded);
  // The invoke is answered at this point, so a caller that receives none must return without
  // answering: a second answer aborts.
  call.resolver.reject(decoded.error().json());
  return std::nullopt;
}

void reject_kind(Call& call, ServiceErrorKind kind) {
  reject_service_error(call.resolver, ServiceErrorView::of(kind));
}

// The one load-change-save of a setter: the saved record, or none once "internal" is answered.
std::optional<Settings> save_or_reject(Call& call, const std::function<void(Settings&)>& change) {
  auto saved = Settings::update(call.app, change);
  if (!saved) {
    // Answers on the setter's behalf, which is why the callers only test for none and return.
    reject_kind(call, ServiceErrorKind::Internal);
    return std::nullopt;
  }
  return std::move(*saved);
}

// A setter whose value matters only in the file.
void save_and_answer(Call& call, const std::function<void(Settings&)>& change) {
  // Null is sent only after a successful save; the other branch has been answered inside
  // save_or_reject.
  if (save_or_reject(call, change)) resolve_null(call.resolver);
}

// A switch that is on unless stored as false.
std::optional<bool> switch_stored(bool on) { return on ? std::nullopt : std::optional(false); }

// Milliseconds since 1970 by the handle's wall clock (0 before 1970).
std::int64_t wall_clock_ms(const App& app) {
  // The clock's value is unsigned. One above the largest signed 64-bit number would turn negative
  // in the cast, so it is capped at that number first.
  const std::uint64_t ms = app.clock().unix_ms();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(ms, kMax));
}

std::shared_ptr<platform::KeychainBackend> settings_keychain(const App& app) {
  // A keychain placed in the seams takes precedence; otherwise each call makes its own object,
  // shared so that a worker can keep it alive.
  if (app.seams().settings_keychain) return app.seams().settings_keychain;
  return std::make_shared<platform::OsKeychain>();
}

std::chrono::milliseconds keychain_limit(const App& app) {
  return app.seams().settings_keychain_limit.value_or(service::keychain::kCallTimeout);
}

// A write or removal of the proxy password, on a worker and waited for at most the limit: true
// only when the keychain answered in time that it was done. A non-empty password is written,
// none or an empty one removes the entry.
bool change_proxy_password(const App& app, std::optional<std::string> password) {
  auto keychain = settings_keychain(app);
  // The job owns its keychain pointer and its password. The wait can end while the worker is still
  // running, so a reference to anything on this stack could dangle.
  const auto done = service::run_limited_call<bool>(
      keychain_limit(app), [keychain, password = std::move(password)] {
        if (password && !password->empty()) {
          return keychain->write_secret(product::kAppId, Settings::kProxyPasswordUser, *password)
              .has_value();
        }
        return keychain->delete_secret(product::kAppId, Settings::kProxyPasswordUser).has_value();
      });
  // A timeout gives false, as an error does. False therefore means that the change was not
  // confirmed, not that the keychain is unchanged.
  return done.value_or(false);
}

// Whether the keychain holds a non-empty proxy password; an error or no answer in time is no.
bool proxy_password_stored(const App& app) {
  auto keychain = settings_keychain(app);
  const auto found = service::run_limited_call<bool>(keychain_limit(app), [keychain] {
    auto read = keychain->read_secret(product::kAppId, Settings::kProxyPasswordUser);
    // Three separate conditions: the read succeeded, an entry exists, and its text is not empty.
    return read && *read && !(*read)->empty();
  });
  return found.value_or(false);
}

// A proxy setter's save; the new proxy choice then goes to the service, and a configured
// account's service restarts with it.
void save_proxy_and_answer(Call& call, const std::function<void(Settings&)>& change) {
  const auto saved = save_or_reject(call, change);
  if (!saved) return;
  // The new choice is set before the restart, so that the restarted service finds it in place. It
  // is built from the saved record rather than from the arguments.
  service::set_proxy(saved->proxy_setting(settings_keychain(call.app), keychain_limit(call.app)));
  // Without an account binding there is no service to restart for this change, and saving and
  // setting the proxy is enough.
  if (saved->account_binding()) bridge::restart_service(call.app);
  resolve_null(call.resolver);
}

view::ProtectionView protection_of(const Settings& record) {
  view::ProtectionView protection;
  // An absent field means its default: the view's default threshold, confirmation on, and no
  // exclusions.
  protection.delete_threshold =
      record.delete_threshold.value_or(view::ProtectionView::kDefaultThreshold);
  protection.confirm_deletes = record.confirm_deletes.value_or(true);
  protection.exclusions = record.exclusions.value_or(Settings::Texts{});
  return protection;
}

void answer_protection(Call& call) {
  // Loads the record afresh, so the page gets what is stored, with defaults filled in, and not an
  // echo of what it sent.
  call.resolver.resolve(view::write_protection(protection_of(Settings::load(call.app))));
}

// The links of the about page by key, in byte order; a setting may replace each.
struct BuiltInLink {
  std::string_view key;
  std::string_view url;
};

constexpr std::array<BuiltInLink, 7> kBuiltInLinks{{
    {"company", "https://www.lumeridia.it"},
    {"guide", "https://www.velucarta.it/app"},
    {"privacy", "https://www.velucarta.it/privacy"},
    {"provider", "https://www.brontel.it"},
    {"support", "https://www.brontel.it/assistenza"},
    {"troubleshooting", "https://www.velucarta.it/app/problemi"},
    {"website", product::kWebsiteUrl},
}};

std::map<std::string, std::string> links_of(const App& app, const Settings& record) {
  std::map<std::string, std::string> links = built_in_links();
  // Without stored links the built-in ones are final, and the extra hosts need not be fetched.
  if (!record.links) return links;
  const std::vector<std::string> extra_hosts = links::web_links(app);
  for (const auto& [key, url] : *record.links) {
    const auto built_in = links.find(key);
    // A setting can replace a link but cannot add one: an unknown key is skipped, and an address
    // that is not allowed leaves the built-in link standing.
    if (built_in != links.end() && links::is_allowed_link(url, extra_hosts)) {
      built_in->second = url;
    }
  }
  return links;
}

}  // namespace

std::optional<PendingAccount> keychain_account(const App& app) {
  const Settings stored = Settings::load(app);
  // The pair is taken whole from one source. A stored server without an e-mail is not completed
  // from the pending account; the pending pair is given instead.
  if (stored.server_url && stored.email) return PendingAccount{*stored.server_url, *stored.email};
  return app.state().pending_account.with(
      [](const std::optional<PendingAccount>& pending) { return pending; });
}

std::map<std::string, std::string> built_in_links() {
  std::map<std::string, std::string> links;
  for (const BuiltInLink& link : kBuiltInLinks) links.emplace(link.key, link.url);
  return links;
}

std::vector<std::string> clean_exclusions(std::span<const std::string> patterns) {
  std::vector<std::string> kept;
  for (const std::string& pattern : patterns) {
    std::optional<std::string> normalized = engine::normalize_exclusion(pattern);
    if (!normalized) continue;
    // Compares with the patterns kept so far, after normalising. If two inputs normalise to
    // "*.tmp" and "*.TMP", the first stays and the second is dropped with its own spelling. The
    // search is linear for each pattern, which suits short lists.
    const bool seen = std::ranges::any_of(kept, [&](const std::string& earlier) {
      return platform::ascii::iequals(earlier, *normalized);
    });
    if (!seen) kept.push_back(std::move(*normalized));
  }
  return kept;
}

bool usable_proxy_address(std::string_view address) {
  const auto url = http::Url::parse(address);
  if (!url) return false;
  if (url->scheme() != "http" && url->scheme() != "https") return false;
  // For http, a port of 8080 passes, while 80 fails either way: as a missing port if the parser
  // dropped it, or as equal to the default if it kept it.
  if (url->host().empty() || !url->port() || url->port() == url->default_port()) return false;
  const auto filled = [](const std::optional<std::string>& part) { return part && !part->empty(); };
  // A user or password that is present but empty counts as absent; only a filled one refuses the
  // address.
  return !filled(url->user()) && !filled(url->password());
}

void set_language(Call& call) {
  auto args = settings_args(call, ipc::kSetLanguageArgs);
  if (!args) return;
  auto [language] = std::move(*args);
  const bool known = language == "it" || language == "en";
  const auto saved = save_or_reject(call, [&](Settings& record) {
    // An unknown language is not an error: "fr" removes the stored choice, and the default applies
    // again.
    record.language = known ? std::optional(language) : std::nullopt;
  });
  if (!saved) return;
  // Resolved from the saved record, not from the argument, because the record may now hold none.
  // The service is thus given "en" or "it" even when no language is stored.
  const bool english =
      ui_text::language_from_setting(saved->language) == ui_text::UiLanguage::English;
  service::set_language(english ? "en" : "it");
  // The tray's refresh tells the page nothing: the page reads its texts again on this event.
  bridge::emit_service_changed(call.app);
  resolve_null(call.resolver);
}

void set_theme(Call& call) {
  auto args = settings_args(call, ipc::kSetThemeArgs);
  if (!args) return;
  auto [theme] = std::move(*args);
  const bool known = theme == "dark" || theme == "light";
  // As with the language, a name other than the two known ones clears the stored theme, and
  // app_info then reports its default.
  save_and_answer(
      call, [&](Settings& record) { record.theme = known ? std::optional(theme) : std::nullopt; });
}

void set_bandwidth(Call& call) {
  auto args = settings_args(call, ipc::kSetBandwidthArgs);
  if (!args) return;
  auto [up_kbps, down_kbps] = *args;
  // Too large a limit is lowered, not rejected. With 0 up and 2,000,000 down, the record stores
  // none and 1,000,000, and the running limits become 0 and 1,000,000.
  const std::uint64_t up = std::min<std::uint64_t>(up_kbps, kMaxBandwidthKbps);
  const std::uint64_t down = std::min<std::uint64_t>(down_kbps, kMaxBandwidthKbps);
  // Unlimited is stored as an absent value; app_info turns it back into 0.
  const auto stored = [](std::uint64_t kbps) {
    return kbps == 0 ? std::nullopt : std::optional(kbps);
  };
  if (!save_or_reject(call, [&](Settings& record) {
        record.bandwidth_up_kbps = stored(up);
        record.bandwidth_down_kbps = stored(down);
      })) {
    return;
  }
  // Runs after the save, so a failed one leaves the limits in force untouched. It takes the
  // bounded numbers, with 0 and not an absent value for unlimited.
  engine::bandwidth::set_limits(up, down);
  resolve_null(call.resolver);
}

void set_notifications(Call& call) {
  auto args = settings_args(call, ipc::kSetNotificationsArgs);
  if (!args) return;
  auto [enabled] = *args;
  // Turning the switch on removes the stored value, which app_info reads as true; only off is
  // written.
  save_and_answer(call, [&](Settings& record) { record.notifications = switch_stored(enabled); });
}

void set_notify_prefs(Call& call) {
  auto args = settings_args(call, ipc::kSetNotifyPrefsArgs);
  if (!args) return;
  auto [shares, revoked, conflicts, errors] = *args;
  save_and_answer(call, [&](Settings& record) {
    record.notify_shares = switch_stored(shares);
    record.notify_revoked = switch_stored(revoked);
    record.notify_conflicts = switch_stored(conflicts);
    record.notify_errors = switch_stored(errors);
  });
}

void snooze_notifications(Call& call) {
  auto args = settings_args(call, ipc::kSnoozeNotificationsArgs);
  if (!args) return;
  auto [until_ms] = *args;
  const std::int64_t now = wall_clock_ms(call.app);
  std::optional<std::int64_t> until;
  // An absent time, or one not later than now, leaves until empty, and saving that ends a running
  // snooze.
  if (until_ms && *until_ms > now) {
    // Tests by subtraction because now + kMaxSnoozeMs could overflow. The reach is 172,800,000 ms:
    // with now at 1,000 and a request for 200,000,000, latest is 172,801,000 and that is what gets
    // stored.
    const std::int64_t latest = now > std::numeric_limits<std::int64_t>::max() - kMaxSnoozeMs
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : now + kMaxSnoozeMs;
    until = std::min<std::int64_t>(*until_ms, latest);
  }
  save_and_answer(call, [&](Settings& record) { record.notify_snooze_until_ms = until; });
}

void dismiss_share_review(Call& call) {
  // The moment comes from the app's clock, not from the page, and is read before the record is
  // loaded for the change.
  const std::int64_t now = wall_clock_ms(call.app);
  save_and_answer(call, [&](Settings& record) { record.share_review_dismissed_ms = now; });
}

void set_welcome_shown(Call& call) {
  auto args = settings_args(call, ipc::kSetWelcomeShownArgs);
  if (!args) return;
  auto [shown] = *args;
  // Stored in both states, unlike the notification switches: app_info reads an absent flag as
  // true, so false has to be written out, and true is written as well.
  save_and_answer(call, [&](Settings& record) { record.welcome_shown = shown; });
}

void get_protection(Call& call) { answer_protection(call); }

void set_protection(Call& call) {
  auto args = settings_args(call, ipc::kSetProtectionArgs);
  if (!args) return;
  auto [threshold, confirm, exclusions] = std::move(*args);
  std::vector<std::string> cleaned = clean_exclusions(exclusions);
  // A threshold outside the range moves to the nearer bound instead of failing the command.
  const std::uint64_t clamped = std::clamp<std::uint64_t>(
      threshold, view::ProtectionView::kThresholdMin, view::ProtectionView::kThresholdMax);
  const auto saved = save_or_reject(call, [&](Settings& record) {
    record.delete_threshold = clamped;
    record.confirm_deletes = confirm;
    // Empties cleaned, so the code below must read the list from the saved record.
    record.exclusions = std::move(cleaned);
  });
  if (!saved) return;
  // The three fields can be dereferenced because the change above has just filled each of them.
  service::ProtectionSettings protection{.delete_threshold = *saved->delete_threshold,
                                         .confirm_deletes = *saved->confirm_deletes,
                                         .exclusions = *saved->exclusions};
  // Reported as coming from the main window, whichever window made the call.
  bridge::dispatch_command(call.app,
                           service::Command(service::Command::SetProtection{std::move(protection)}),
                           CommandSource::MainWindow);
  // The page learns the bounded threshold and the cleaned patterns from this answer, which may
  // differ from what it sent.
  answer_protection(call);
}

void set_proxy(Call& call) {
  auto args = settings_args(call, ipc::kSetProxyArgs);
  if (!args) return;
  auto [mode, url] = std::move(*args);
  std::optional<std::string> address;
  if (url) {
    const std::string_view trimmed = platform::unicode::trim_white_space(*url);
    // An address of white space alone counts as none, which manual mode then refuses.
    if (!trimmed.empty()) address = std::string(trimmed);
  }
  // An unknown mode is rejected here, unlike an unknown language or theme, so a mistaken name
  // cannot change how the service connects.
  if (mode != "none" && mode != "system" && mode != "manual") {
    reject_kind(call, ServiceErrorKind::Internal);
    return;
  }
  const bool manual = mode == "manual";
  if (manual && !(address && usable_proxy_address(*address))) {
    reject_kind(call, ServiceErrorKind::InvalidUrl);
    return;
  }
  save_proxy_and_answer(call, [&](Settings& record) {
    // "system" is the default and is stored as an absent mode. An address is kept for "manual"
    // alone, so switching to either other mode clears the stored one even if the page sent an
    // address along.
    record.proxy_mode = mode == "system" ? std::nullopt : std::optional(mode);
    record.proxy_url = manual ? address : std::nullopt;
  });
}

void set_proxy_manual(Call& call) {
  auto args = settings_args(call, ipc::kSetProxyManualArgs);
  if (!args) return;
  auto [host_arg, port, user_arg, password] = std::move(*args);
  const std::string host(platform::unicode::trim_white_space(host_arg));
  std::optional<std::string> user;
  if (user_arg) {
    const std::string_view trimmed = platform::unicode::trim_white_space(*user_arg);
    if (!trimmed.empty()) user = std::string(trimmed);
  }
  // The characters that would end the host early or make it another place.
  const bool host_usable = !host.empty() && host.find_first_of(" #/?@") == std::string::npos &&
                           port != 0 &&
                           settings::manual_proxy_url(host, port, {}, std::nullopt).has_value();
  // The trial address above is built from host and port alone, so a refusal is about these two. It
  // comes before the keychain or the record is touched.
  if (!host_usable) {
    reject_kind(call, ServiceErrorKind::InvalidUrl);
    return;
  }
  // An absent password skips this step and leaves the stored one as it is, while an empty one
  // removes the entry. The keychain goes first: if it does not confirm, the proxy settings stay as
  // they were.
  if (password && !change_proxy_password(call.app, std::move(password))) {
    reject_kind(call, ServiceErrorKind::KeychainUnavailable);
    return;
  }
  // A password is kept only together with a user name; this removal may fail unseen.
  if (!user) (void)change_proxy_password(call.app, std::nullopt);
  save_proxy_and_answer(call, [&](Settings& record) {
    record.proxy_mode = "manual";
    record.proxy_host = host;
    record.proxy_port = port;
    record.proxy_user = user;
    // The proxy is now described by its parts, so an address left by set_proxy must not remain
    // beside them.
    record.proxy_url.reset();
  });
}

void set_autostart(Call& call) {
  auto args = settings_args(call, ipc::kSetAutostartArgs);
  if (!args) return;
  auto [enabled] = *args;
  // The page gets the boolean returned by the call, not null, so it can draw the switch from that
  // result.
  call.resolver.resolve(commands::set_autostart(call.app, enabled) ? "true" : "false");
}

void test_notification(Call& call) {
  notify::test_notification(call.app);
  resolve_null(call.resolver);
}

void app_info(Call& call) {
  const App& app = call.app;
  // One load serves the whole answer, so the stored fields belong to the same state of the record.
  const Settings record = Settings::load(app);
  view::AppInfoView info;
  info.version = product::kVersion;
  // Where the record has no value, the view's own initial value stays; the theme and the proxy
  // mode below work alike.
  info.language = record.language.value_or(info.language);
  info.server_url = record.server_url;
  info.email = record.email;
  info.local_root = record.local_root;
  info.last_server_url = record.last_server_url;
  // Asked of the autostart module, not of the record, which holds no copy that this command would
  // report.
  info.autostart = autostart::is_enabled(autostart::place_of(app));
  // Copied under the slot's lock alone: the links below take another state lock.
  info.update_version = app.state().pending_update.with(
      [](const std::optional<updates::PendingUpdate>& pending) -> std::optional<std::string> {
        if (!pending) return std::nullopt;
        return pending->version;
      });
  // The name alone: the device's identifier is not drawn or stored by a read.
  info.device_name = bridge::device_name();
  // White space around the name is ignored but case is not: " beta " selects the channel, "Beta"
  // leaves the default.
  if (record.update_channel &&
      platform::unicode::trim_white_space(*record.update_channel) == "beta") {
    info.channel = "beta";
  }
  info.notifications = record.notifications.value_or(true);
  info.proxy_mode = record.proxy_mode.value_or(info.proxy_mode);
  info.proxy_url = record.proxy_url;
  info.links = links_of(app, record);
  info.theme = record.theme.value_or(info.theme);
  info.bandwidth_up_kbps = record.bandwidth_up_kbps.value_or(0);
  info.bandwidth_down_kbps = record.bandwidth_down_kbps.value_or(0);
  info.proxy_host = record.proxy_host;
  info.proxy_port = record.proxy_port;
  info.proxy_user = record.proxy_user;
  // The order matters: the keychain may take up to its limit to answer, so it is asked only in
  // manual mode.
  info.proxy_has_password = record.proxy_mode == "manual" && proxy_password_stored(app);
  info.notify_shares = record.notify_shares.value_or(true);
  info.notify_revoked = record.notify_revoked.value_or(true);
  info.notify_conflicts = record.notify_conflicts.value_or(true);
  info.notify_errors = record.notify_errors.value_or(true);
  // A snooze that has run out is left out of the answer, though the record keeps it, since this
  // command writes nothing.
  if (record.notify_snooze_until_ms && *record.notify_snooze_until_ms > wall_clock_ms(app)) {
    info.notify_snooze_until_ms = record.notify_snooze_until_ms;
  }
  info.welcome_shown = record.welcome_shown.value_or(true);
  info.wiped = record.wiped.value_or(false);
  info.share_review_dismissed_ms = record.share_review_dismissed_ms;
  // A session without a tray host shows no icon, and the page must not promise one.
  info.tray_available = app.shell().tray_available();
  answer_written(call.resolver, view::write_app_info(info));
}

}  // namespace app::commands
