/*
 * Carries one update check from the settings to the stored outcome. `check` marks the status,
 * gathers a CheckInputs and calls run_check, which works in two stages: newest_release verifies
 * the manifests and picks a release, then `prepare` lets the updater offer that release and no
 * other. `record` then writes the pending update and the status, the two pieces of shared state,
 * each under its own lock. Events and the notification go out after the locks are released. A
 * failure at any stage becomes `Failed`, which leaves what an earlier check found in place.
 */
#include "app/updates/check.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/bridge/start_config.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/core/updater_setup.h"
#include "app/settings/settings.h"
#include "app/updates/release_filter.h"
#include "app/updates/updater.h"
#include "http/core/updater_fetch.h"
#include "http/proxy/decide.h"
#include "http/url.h"
#include "platform/check.h"
#include "platform/text/unicode.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"

namespace app::updates {

namespace {

constexpr std::string_view kHttps = "https://";

// A missing setting and one that is not a known channel both give Stable, so a mistyped value
// never moves an installation to beta.
UpdateChannel channel_setting(const Settings& settings) {
  if (!settings.update_channel) return UpdateChannel::Stable;
  return parse_channel(*settings.update_channel).value_or(UpdateChannel::Stable);
}

// `site` must come without a trailing "/". Both the fetch and the updater's endpoint are built
// here, so they point at the same manifest.
std::string manifest_url(std::string_view site, UpdateChannel channel) {
  return fmt::format("{}/{}/latest.json", site, channel.wire_name());
}

// What one check reads before its first request.
struct CheckInputs {
  UpdateChannel channel = UpdateChannel::Stable;
  std::string site;
  // Kept as text for verification; `prepare` parses it for the updater.
  std::string running;
  std::vector<std::string> platform_keys;
  // Shared by the manifest fetches and the updater, with the transfer limits already applied.
  http::HttpClientConfig profile;
};

// The fetches and verifications of every channel tried; the newest release, none when there is
// nothing to install, or `Failed` after its log line.
std::expected<std::optional<VerifiedRelease>, CheckOutcome::Failed> newest_release(
    const App& app, const UpdatePublicKey& key, const CheckInputs& inputs) {
  const http::ClientEnvironment& environment = app.seams().client_environment;
  std::vector<UpdateChannel> channels{UpdateChannel::Stable};
  // Beta goes in front and stable stays in the list, so a beta installation also receives a newer
  // stable release. The order matters for the tie rule below, where the later channel wins.
  if (inputs.channel == UpdateChannel::Beta) channels.insert(channels.begin(), UpdateChannel::Beta);
  std::optional<VerifiedRelease> newest;
  for (const UpdateChannel channel : channels) {
    const std::string url = manifest_url(inputs.site, channel);
    auto manifest = http::fetch_for_updater(url, inputs.profile, kManifestLimit, environment);
    // One channel that cannot be fetched ends the whole check, even if beta has already given a
    // release; `newest` is then dropped.
    if (!manifest) {
      service::logfile::warn(fmt::format("aggiornamenti: {}: {}", url, manifest.error().text()));
      return std::unexpected(CheckOutcome::Failed{});
    }
    // The request succeeded but there is no manifest: the channel is skipped, not counted as a
    // failure.
    if (!*manifest) continue;
    auto signature =
        http::fetch_for_updater(url + ".sig", inputs.profile, kManifestLimit, environment);
    if (!signature) {
      service::logfile::warn(
          fmt::format("aggiornamenti: firma di {}: {}", url, signature.error().text()));
      return std::unexpected(CheckOutcome::Failed{});
    }
    std::optional<std::string_view> signature_text;
    // A signature that is absent or not valid UTF-8 is passed on as none, and verify_manifest
    // decides what that means. The view points into `signature`, so it is valid only for this turn
    // of the loop.
    if (*signature && platform::unicode::is_valid_utf8(**signature)) signature_text = **signature;
    const VerifyContext context{
        .installed_version = inputs.running,
        .platform_keys = inputs.platform_keys,
        .now = static_cast<std::int64_t>(app.clock().unix_secs()),
        .channel = channel,
    };
    auto verified = verify_manifest(key, **manifest, signature_text, context);
    if (!verified) {
      // A published version below the installed one is normal, for instance stable at 1.4.2 beside
      // an installed 1.5.0 beta. It is logged as information and the next channel is tried; other
      // verification errors end the check.
      if (const auto* lower = std::get_if<update_error::Downgrade>(&verified.error().fault)) {
        service::logfile::info(
            fmt::format("aggiornamenti: pubblicata la {}, installata la {}: nulla da fare",
                        lower->manifest, lower->installed));
        continue;
      }
      service::logfile::warn(
          fmt::format("aggiornamenti: manifesto {} rifiutato: {}", url, verified.error().text()));
      return std::unexpected(CheckOutcome::Failed{});
    }
    // Of equal versions the later channel's wins, so a release on stable beats its beta twin.
    if (*verified && (!newest || (*verified)->version >= newest->version)) {
      newest = **std::move(verified);
    }
  }
  // Still empty when every channel was skipped or had nothing to install, which run_check turns
  // into UpToDate.
  return newest;
}

// Has the updater prepare exactly `release`; `Failed` when it will not.
CheckOutcome prepare(const App& app, const CheckInputs& inputs, VerifiedRelease release) {
  const http::ClientEnvironment& environment = app.seams().client_environment;
  auto endpoint = http::Url::parse(manifest_url(inputs.site, release.channel));
  if (!endpoint) return CheckOutcome{CheckOutcome::Failed{}};
  auto running = parse_version(inputs.running);
  // The text comes from the product's own version constant, so a parse failure is a mistake in the
  // build and not bad input.
  CHECK(running.has_value(), "this build's version is a semantic version");
  Updater::Builder builder(inputs.profile, environment, *std::move(running));
  if (!builder.endpoints({*std::move(endpoint)})) return CheckOutcome{CheckOutcome::Failed{}};
  builder.target(release.platform_key);
  // The filter ties the updater to the verified release; it is built here because `release` is
  // moved away in the return below.
  builder.version_comparator(verified_release_filter(release));
  const std::optional<std::string> proxy = http::updater_proxy(
      inputs.site, environment.proxy_sources.resolver_for(inputs.profile.proxy));
  if (proxy) {
    // A proxy that does not parse as a URL is left out and the builder goes on without it.
    if (auto url = http::Url::parse(*proxy)) builder.proxy(*std::move(url));
  }
  auto updater = std::move(builder).build();
  if (!updater) return CheckOutcome{CheckOutcome::Failed{}};
  auto offered = updater->check();
  if (!offered) {
    service::logfile::warn("aggiornamenti: " + offered.error());
    return CheckOutcome{CheckOutcome::Failed{}};
  }
  // Verification has just found something to install, so an updater that offers nothing is a
  // failure here and not "up to date".
  if (!*offered) {
    service::logfile::warn("aggiornamenti: release diversa da quella verificata, ignorata");
    return CheckOutcome{CheckOutcome::Failed{}};
  }
  const bool manual = !can_replace(app.seams().updater.running_copy);
  return CheckOutcome{CheckOutcome::Available{
      .release = std::move(release), .update = **std::move(offered), .manual = manual}};
}

CheckOutcome run_check(const App& app, const UpdatePublicKey& key, const CheckInputs& inputs) {
  auto newest = newest_release(app, key, inputs);
  if (!newest) return CheckOutcome{newest.error()};
  // Two layers: the outer one holds a failure, the inner one is empty when there is nothing to
  // install.
  if (!*newest) return CheckOutcome{CheckOutcome::UpToDate{}};
  // Refers into `newest`, so it may be used only until the move in the last line.
  const VerifiedRelease& release = **newest;
  service::logfile::info(fmt::format("aggiornamenti: disponibile la {} (canale {}, {})",
                                     release.version.text(), release.channel.wire_name(),
                                     release.platform_key));
  return prepare(app, inputs, **std::move(newest));
}

// Writes the outcome; the version found, when no earlier check had found it.
std::pair<UpdateStatus, std::optional<std::string>> record(const App& app,
                                                           const CheckOutcome& outcome) {
  const auto ended = static_cast<std::int64_t>(app.clock().unix_ms());
  // The pending update first, so that a status reading "available" always has it behind it.
  if (std::holds_alternative<CheckOutcome::UpToDate>(outcome.value)) {
    // Drops an update left by an earlier check, which is no longer on offer. A failed check takes
    // neither branch and keeps it.
    app.state().pending_update.with([](auto& pending) { pending.reset(); });
  } else if (const auto* found = std::get_if<CheckOutcome::Available>(&outcome.value)) {
    app.state().pending_update.with([&](std::optional<PendingUpdate>& pending) {
      if (found->manual) {
        pending.reset();
      } else {
        pending = found->update;
      }
    });
  }
  std::optional<std::string> announced;
  // The copy is returned from under the same lock as the writes, so it shows this check's outcome
  // even if another check writes right after.
  UpdateStatus copy = app.state().update_status.with([&](UpdateStatus& status) {
    status.checking = false;
    status.last_check = ended;
    if (std::holds_alternative<CheckOutcome::UpToDate>(outcome.value)) {
      status.result = UpdateResult(UpdateResult::UpToDate);
      status.manual = false;
      status.version.reset();
      status.notes.clear();
    } else if (const auto* found = std::get_if<CheckOutcome::Available>(&outcome.value)) {
      std::string version = found->release.version.text();
      // Must run before `version` is overwritten. A failure leaves the version alone, so finding
      // 1.3.0, failing, then finding 1.3.0 again announces it once; an UpToDate in between clears
      // it, and it would be announced again.
      if (status.version != version) announced = version;
      status.result = UpdateResult(UpdateResult::Available);
      status.manual = found->manual;
      status.version = std::move(version);
      status.notes = found->release.notes;
    } else {
      // Only the result changes: version, notes and the manual flag still describe the last
      // release found, in step with the pending update.
      status.result = UpdateResult(UpdateResult::Failed);
    }
    return status;
  });
  return {std::move(copy), std::move(announced)};
}

}  // namespace

std::optional<UpdateChannel> parse_channel(std::string_view text) {
  return UpdateChannel::find(platform::unicode::trim_white_space(text));
}

std::string update_site(const std::optional<std::string>& setting, std::string_view builtin) {
  if (setting) {
    std::string_view site = platform::unicode::trim_white_space(*setting);
    while (site.ends_with('/')) site.remove_suffix(1);
    if (site.size() > kHttps.size() && site.starts_with(kHttps) && http::Url::parse(site)) {
      return std::string(site);
    }
  }
  return std::string(builtin);
}

void init_status(const App& app, bool enabled) {
  // Loaded before the status lock is taken, so the lock is not held while settings are read.
  const UpdateChannel channel = channel_setting(Settings::load(app));
  app.state().update_status.with([&](UpdateStatus& status) {
    status.enabled = enabled;
    status.result = UpdateResult(UpdateResult::Never);
    status.channel = channel;
  });
}

UpdateStatus check(const App& app, const UpdatePublicKey& key) {
  // Read once, so the channel and the site of one check come from the same settings.
  const Settings settings = Settings::load(app);
  CheckInputs inputs;
  inputs.channel = channel_setting(settings);
  app.state().update_status.with([&](UpdateStatus& status) {
    status.checking = true;
    status.channel = inputs.channel;
  });
  app.shell().emit_all(std::string(kStatusEvent), std::nullopt);

  const UpdaterSetup& setup = app.seams().updater;
  inputs.site = update_site(settings.update_site, setup.builtin_site);
  inputs.running = std::string(product::kVersion);
  inputs.platform_keys = platform_keys(setup.running_copy.packaging);
  const auto device = bridge::device_info(app);
  // Without device information the profile is built with none, and the check still runs.
  inputs.profile = ::service::client_profile(device ? std::optional(*device) : std::nullopt);
  // Has to follow the assignment above, which would overwrite the limits.
  limit_transfers(inputs.profile, setup.check_limits);

  const CheckOutcome outcome = run_check(app, key, inputs);
  auto [copy, announced] = record(app, outcome);
  // Set only when `record` saw a version different from the stored one, so a daily check that
  // finds the same release again stays quiet.
  if (announced) {
    app.shell().show_translated(std::string(kAvailableNotice), {{"version", *announced}});
    // dump() makes the payload a JSON string, quotes included.
    app.shell().emit_all(std::string(kAvailableEvent), nlohmann::json(*announced).dump());
  }
  // Sent after a failure too, since `checking` has gone back to false in every outcome.
  app.shell().emit_all(std::string(kStatusEvent), std::nullopt);
  return copy;
}

void daily_check_loop(const App& app, const UpdatePublicKey& key,
                      const std::function<bool(std::chrono::seconds)>& pause) {
  for (;;) {
    (void)check(app, key);
    // The pause starts when a check ends, so the time a check takes shifts the next one. A failed
    // check waits the full interval as well.
    if (!pause(kDailyInterval)) return;
  }
}

// Takes the application and the key by value, so the loop has its own for as long as it runs; its
// pause always answers true, so it does not return.
void daily_check_loop(App app, UpdatePublicKey key) {
  daily_check_loop(app, key, [&app](std::chrono::seconds interval) {
    // The clock takes milliseconds: a day of 86,400 seconds becomes 86,400,000.
    app.clock().sleep(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()));
    return true;
  });
}

}  // namespace app::updates
