/*
 * Runs the update check against a scripted site and compares what it leaves behind: the returned
 * status, the pending update, the requests the site saw, the shell calls and the log. A test sets
 * up an UpdateWorld, writes the channel and site settings, publishes signed releases and then
 * calls check with the world's key. A check that finds a newer release reads manifest and
 * signature first, then the updater fetches the winning manifest again, and the two must agree.
 * Most outcomes are rows of one table, each with its own world; the fixture tests run several
 * checks on one world to show what carries over.
 */
#include "app/updates/check.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/core/product.h"
#include "testing/app/update_world.h"

namespace app::updates {
namespace {
namespace updates_check_test {

using test_support::PublishedRelease;
using test_support::SiteAnswer;
using test_support::UpdateWorld;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The rows depend on this version lying above 1.7.2 and below 1.7.4: the first is logged as
// nothing to do, the second counts as available. A product version outside that range needs new
// numbers in the rows.
const std::string kInstalled(product::kVersion);

// Blanks around the name are trimmed, but case counts: " beta\n" gives Beta while "Beta" gives no
// channel. An unknown name yields nullopt, not a default, so the fallback is left to the caller.
TEST(ParseChannel, ReadsTheTwoNamesOnly) {
  const struct {
    std::string_view text;
    std::optional<UpdateChannel> channel;
  } cases[] = {
      {"stable", UpdateChannel::Stable},
      {" beta\n", UpdateChannel::Beta},
      {"Beta", std::nullopt},
      {"", std::nullopt},
      {"nightly", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel(c.text), c.channel) << c.text;
}

TEST(UpdateSite, TakesOnlyAnHttpsUrlAndDropsBlanksAndTrailingSlashes) {
  const std::string builtin = "https://built.in";
  const struct {
    // An absent setting leads to the same built-in site as an unusable one.
    std::optional<std::string> setting;
    std::string site;
  } cases[] = {
      {std::nullopt, builtin},
      {"  https://updates.example///  ", "https://updates.example"},
      {"https://updates.example/mirror/", "https://updates.example/mirror"},
      {"http://updates.example", builtin},
      {"HTTPS://updates.example", builtin},
      {"https://", builtin},
      {"https:///", builtin},
      {"not a url", builtin},
      {"https://[::1", builtin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_site(c.setting, builtin), c.site) << c.setting.value_or("<none>");
  }
}

// GoogleTest builds a new fixture for each test, so a version announced or left pending in one
// test cannot affect another. Within one test all checks share world_.
class Check : public ::testing::Test {
 protected:
  // The lambda returns by value, so the caller gets a copy and keeps no reference into the app
  // state once with has returned.
  UpdateStatus status() {
    return world_.app.state().update_status.with([](auto& s) { return s; });
  }
  std::optional<PendingUpdate> pending() {
    return world_.app.state().pending_update.with([](auto& p) { return p; });
  }
  // Counts the broadcasts whose first argument is the event name; each comparison adds 0 or 1. The
  // payload comes second and is not looked at.
  std::size_t events(std::string_view name) {
    std::size_t count = 0;
    for (const auto& call : world_.shell->calls_of("emit_all")) count += call.args[0] == name;
    return count;
  }

  UpdateWorld world_;
};

// init_status only prepares the status: no check runs, so the result is still Never, last_check
// stays empty and the shell gets no call.
TEST_F(Check, InitStatusEnablesWithTheChannelSettingAndNoEvent) {
  world_.set_settings(" beta ", std::nullopt);
  init_status(world_.app, true);
  const UpdateStatus after = status();
  EXPECT_TRUE(after.enabled);
  EXPECT_EQ(after.result, UpdateResult(UpdateResult::Never));
  EXPECT_EQ(after.channel, UpdateChannel(UpdateChannel::Beta));
  EXPECT_FALSE(after.last_check.has_value());
  EXPECT_TRUE(world_.shell->calls().empty());

  // "weekly" is no channel name, so the status falls back to Stable. The second call also replaces
  // the enabled flag and the Beta left by the first.
  world_.set_settings("weekly", std::nullopt);
  init_status(world_.app, false);
  EXPECT_FALSE(status().enabled);
  EXPECT_EQ(status().channel, UpdateChannel(UpdateChannel::Stable));
}

// One check against a site the row sets up; what the status, the pending update, the requests
// and the log show afterwards.
struct Row {
  std::string name;
  // The row that leaves this empty expects the stable manifest to be the one read.
  std::optional<std::string> channel;
  // The update_site setting; "{site}" stands for the site's address.
  std::optional<std::string> site_setting;
  // Sets up the site; gives the release whose package must be pending, if any.
  std::function<std::optional<PublishedRelease>(UpdateWorld&)> publish;
  UpdateResult result;
  // Also used to build the expected pending update and the English notes, so a row whose publish
  // returns a release must set it: the loop dereferences it there.
  std::optional<std::string> version;
  // The paths requested, in order; empty: not compared.
  std::vector<std::string> requests;
  // The start of a line the log must hold, "LEVEL message" with "{site}" for the site's
  // address.
  std::optional<std::string> log_line;
  // Handed to the world when it is created, before anything is published.
  test_support::UpdateWorldOptions options = {};
};

// The 6 is the length of "{site}" and must change with the placeholder. Each pass searches from
// the start of the text again, so the loop ends only because the site's address does not itself
// contain the placeholder.
std::string with_site(std::string text, const UpdateWorld& world) {
  for (std::size_t at; (at = text.find("{site}")) != std::string::npos;) {
    text.replace(at, 6, world.site.url());
  }
  return text;
}

// A stall rule the tests can wait for; the overall limit stays far away, so a stall the rule
// missed would show as the whole limit spent.
constexpr TransferLimits kQuickStall{
    .connect = std::chrono::seconds(20),
    .low_speed = {.bytes_per_second = 1024, .window = std::chrono::seconds(1)},
    .overall = std::chrono::minutes(10)};

// A found release shows as manifest and signature for each channel consulted, followed by one more
// request for the winner's manifest, made by the updater. The shorter request lists show where a
// check stopped.
TEST(CheckOutcomes, OfOneCheck) {
  const Row rows[] = {
      {.name = "a newer beta wins over stable on the beta channel",
       .channel = "beta",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // Both releases are newer than the installed one. 1.8.0-beta.1 beats 1.7.4 because
             // the minor number decides before the pre-release part is compared. The fifth request
             // is the updater fetching the beta manifest again.
             w.publish("stable", "1.7.4");
             return std::optional(w.publish("beta", "1.8.0-beta.1"));
           },
       .result = UpdateResult::Available,
       .version = "1.8.0-beta.1",
       .requests = {"/beta/latest.json", "/beta/latest.json.sig", "/stable/latest.json",
                    "/stable/latest.json.sig", "/beta/latest.json"},
       .log_line =
           "INFO aggiornamenti: disponibile la 1.8.0-beta.1 (canale beta, " + platform_key() + ")"},
      {.name = "an equal stable release wins over the beta one",
       .channel = "beta",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // With equal versions the tie goes to stable, even though the beta manifest is
             // requested first; the log line names the channel that won.
             w.publish("beta", "1.7.4");
             return std::optional(w.publish("stable", "1.7.4"));
           },
       .result = UpdateResult::Available,
       .version = "1.7.4",
       .requests = {},
       .log_line =
           "INFO aggiornamenti: disponibile la 1.7.4 (canale stable, " + platform_key() + ")"},
      {.name = "a missing beta manifest lets stable decide",
       .channel = "beta",
       .site_setting = "{site}",
       .publish = [](UpdateWorld& w) { return std::optional(w.publish("stable", "1.7.4")); },
       .result = UpdateResult::Available,
       .version = "1.7.4",
       .requests = {"/beta/latest.json", "/stable/latest.json", "/stable/latest.json.sig",
                    "/stable/latest.json"},
       .log_line = std::nullopt},
      {.name = "the installed version is up to date",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The 9.0.0 on beta must go unnoticed: on the stable channel no beta path is
             // requested. As nothing is newer, the updater's repeated manifest request is absent
             // too.
             w.publish("stable", kInstalled);
             w.publish("beta", "9.0.0");
             return std::nullopt;
           },
       .result = UpdateResult::UpToDate,
       .version = std::nullopt,
       .requests = {"/stable/latest.json", "/stable/latest.json.sig"},
       .log_line = std::nullopt},
      {.name = "a lower version is nothing to do",
       .channel = std::nullopt,
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The status does not carry the lower version; only the log line tells what was
             // published.
             w.publish("stable", "1.7.2");
             return std::nullopt;
           },
       .result = UpdateResult::UpToDate,
       .version = std::nullopt,
       .requests = {},
       .log_line = "INFO aggiornamenti: pubblicata la 1.7.2, installata la " + kInstalled +
                   ": nulla da fare"},
      {.name = "no manifest anywhere is up to date",
       .channel = "beta",
       .site_setting = "{site}",
       .publish = [](UpdateWorld&) { return std::nullopt; },
       .result = UpdateResult::UpToDate,
       .version = std::nullopt,
       .requests = {"/beta/latest.json", "/stable/latest.json"},
       .log_line = std::nullopt},
      {.name = "a beta signature answered with 500 fails before stable is fetched",
       .channel = "beta",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // Stable has a usable 1.7.4, yet the check does not fall back to it. A missing beta
             // manifest lets stable decide, but a server error leaves open what beta offers, so
             // the whole check fails.
             w.publish("stable", "1.7.4");
             w.publish("beta", "1.8.0-beta.1");
             // Only the signature path is scripted, so the beta manifest itself still arrives and
             // the failure falls on the second request.
             w.site.script("/beta/latest.json.sig", {SiteAnswer::with_status(500)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/beta/latest.json", "/beta/latest.json.sig"},
       .log_line = "AVVISO aggiornamenti: firma di {site}/beta/latest.json: errore di rete: HTTP "
                   "500 da {site}/beta/latest.json.sig"},
      {.name = "a manifest answered with 503 fails",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // A 503 is a failure, unlike a manifest that does not exist, which counts as no
             // release and ends as up to date.
             w.site.script("/stable/latest.json", {SiteAnswer::with_status(503)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json"},
       .log_line = "AVVISO aggiornamenti: {site}/stable/latest.json: errore di rete: HTTP 503 da "
                   "{site}/stable/latest.json"},
      {.name = "a manifest over the limit fails",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // 262,145 is 256 * 1024 + 1, one byte past 256 KiB. No signature is requested, so the
             // size is refused before any verification.
             w.site.put("/stable/latest.json", std::string(262'145, ' '));
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json"},
       .log_line = std::nullopt},
      {.name = "a manifest without its signature file is refused",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             w.publish("stable", "1.7.4");
             // publish puts up manifest and signature, so only the signature is taken away again.
             // Its absence gives Failed, whereas an absent manifest would give UpToDate.
             w.site.remove("/stable/latest.json.sig");
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json", "/stable/latest.json.sig"},
       .log_line = "AVVISO aggiornamenti: manifesto {site}/stable/latest.json rifiutato: firma "
                   "del manifesto: aggiornamento senza firma"},
      {.name = "a manifest changed after signing is refused",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The added blank leaves the JSON meaning the same but changes its bytes. The
             // signature covers the bytes as served, so even this is refused.
             const PublishedRelease release = w.publish("stable", "1.7.4");
             w.site.put("/stable/latest.json", release.manifest + " ");
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json", "/stable/latest.json.sig"},
       .log_line = "AVVISO aggiornamenti: manifesto {site}/stable/latest.json rifiutato: firma "
                   "del manifesto: firma dell'aggiornamento non valida"},
      {.name = "a site setting with blanks and trailing slashes is used without them",
       .channel = "stable",
       .site_setting = "  {site}///  ",
       .publish = [](UpdateWorld& w) { return std::optional(w.publish("stable", "1.7.4")); },
       .result = UpdateResult::Available,
       .version = "1.7.4",
       .requests = {"/stable/latest.json", "/stable/latest.json.sig", "/stable/latest.json"},
       .log_line = std::nullopt},
      {.name = "an http site setting gives the built-in site",
       .channel = "stable",
       .site_setting = "http://localhost:1",
       .publish =
           [](UpdateWorld& w) { return std::optional(w.publish("stable", "1.7.4", "/builtin")); },
       .result = UpdateResult::Available,
       .version = "1.7.4",
       .requests = {"/builtin/stable/latest.json", "/builtin/stable/latest.json.sig",
                    "/builtin/stable/latest.json"},
       .log_line = std::nullopt},
      {.name = "a site setting that is no URL gives the built-in site",
       .channel = "stable",
       .site_setting = "https://[::1",
       .publish =
           [](UpdateWorld& w) { return std::optional(w.publish("stable", "1.7.4", "/builtin")); },
       .result = UpdateResult::Available,
       .version = "1.7.4",
       .requests = {},
       .log_line = std::nullopt},
      {.name = "the updater offered another package URL",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The scripted answers are given in order: the check verifies the first manifest,
             // then the updater receives the second. Version and package signature are the same in
             // both, so the URL alone must be enough to have the release ignored.
             const PublishedRelease release = w.publish("stable", "1.7.4");
             const std::string other =
                 w.manifest("stable", "1.7.4", w.site.url() + "/other", release.package_signature);
             w.site.script("/stable/latest.json",
                           {SiteAnswer::with_body(release.manifest), SiteAnswer::with_body(other)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json", "/stable/latest.json.sig", "/stable/latest.json"},
       .log_line = "AVVISO aggiornamenti: release diversa da quella verificata, ignorata"},
      {.name = "the updater offered another signature",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             const PublishedRelease release = w.publish("stable", "1.7.4");
             // Here the URL stays and only the package signature differs, made over another
             // package for the same version. That alone also makes it a different release.
             const std::string other = w.manifest(
                 "stable", "1.7.4", release.package_url,
                 UpdateWorld::package_signature(UpdateWorld::package_of("evil"), "1.7.4"));
             w.site.script("/stable/latest.json",
                           {SiteAnswer::with_body(release.manifest), SiteAnswer::with_body(other)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {},
       .log_line = "AVVISO aggiornamenti: release diversa da quella verificata, ignorata"},
      {.name = "the updater's own fetch failing is its error",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The first answer passes verification and the 502 meets the updater's own request.
             // The log line therefore starts with the bare network error, without the manifest
             // address that a failed first fetch puts before it.
             const PublishedRelease release = w.publish("stable", "1.7.4");
             w.site.script("/stable/latest.json",
                           {SiteAnswer::with_body(release.manifest), SiteAnswer::with_status(502)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {},
       .log_line = "AVVISO aggiornamenti: errore di rete: HTTP 502 da {site}/stable/latest.json"},
      {.name = "a manifest that stops arriving fails by the stall rule",
       .channel = "stable",
       .site_setting = "{site}",
       .publish =
           [](UpdateWorld& w) {
             // The manifest's body stops before its end, so the one-second window of kQuickStall
             // has to end the transfer. "Operation too slow" in the log line shows it was that
             // rule and not the ten-minute limit.
             const PublishedRelease release = w.publish("stable", "1.7.4");
             w.site.script("/stable/latest.json", {SiteAnswer::stalled_body(release.manifest, 10)});
             return std::nullopt;
           },
       .result = UpdateResult::Failed,
       .version = std::nullopt,
       .requests = {"/stable/latest.json"},
       .log_line = "AVVISO aggiornamenti: {site}/stable/latest.json: errore di rete: timeout: "
                   "Operation too slow",
       .options = {.check_limits = kQuickStall}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world per row keeps requests, log lines and pending updates from reaching the next
    // row.
    UpdateWorld world(row.options);
    std::optional<std::string> site;
    // The site's address is known only once the world exists, so the placeholder cannot be filled
    // in the table itself.
    if (row.site_setting) site = with_site(*row.site_setting, world);
    world.set_settings(row.channel, site);
    // Must run before check, which reads whatever the site serves at that moment.
    const std::optional<PublishedRelease> expected = row.publish(world);

    const UpdateStatus copy = check(world.app, world.key);

    // The returned copy must equal the stored status, so the outcome is written to the app state
    // by the time check returns, with checking already false.
    EXPECT_EQ(copy, world.app.state().update_status.with([](auto& s) { return s; }));
    EXPECT_EQ(copy.result, row.result);
    EXPECT_EQ(copy.version, row.version);
    EXPECT_FALSE(copy.checking);
    // The clock counts seconds and last_check milliseconds: 1,700,000,000 * 1000. Failed rows
    // expect it as well, so a failure also counts as a check made.
    EXPECT_EQ(copy.last_check, std::int64_t{1'700'000'000'000});
    EXPECT_FALSE(copy.manual);
    const auto pending = world.app.state().pending_update.with([](auto& p) { return p; });
    // The assertion guards the dereference below. When it fails it leaves the whole test, so later
    // rows do not run.
    if (expected) {
      ASSERT_TRUE(pending.has_value());
      // URL and signature must be those publish returned, and the target the world's platform key.
      EXPECT_EQ(*pending, (PendingUpdate{.version = *row.version,
                                         .url = expected->package_url,
                                         .signature = expected->package_signature,
                                         .target = world.platform_key}));
      EXPECT_EQ(copy.notes.at("en"), "Notes of " + *row.version);
    } else {
      EXPECT_FALSE(pending.has_value());
      EXPECT_TRUE(copy.notes.empty());
    }
    if (!row.requests.empty()) {
      EXPECT_EQ(world.site.request_log(), row.requests);
    }
    if (row.log_line) {
      // Only the start of the line is compared, so details after it, such as the rest of a timeout
      // message, may vary.
      EXPECT_THAT(world.log_lines(), Contains(StartsWith(with_site(*row.log_line, world))));
    }
  }
}

// A check sends the status event when it starts and again when it ends; the notification and the
// available event come in between, for a new version only. Two checks of one version thus make 4 +
// 2 = 6 calls.
TEST_F(Check, SendsTheEventsAndOneNotificationPerNewVersion) {
  world_.set_settings("stable", world_.site.url());
  world_.publish("stable", "1.7.4");
  const std::vector<std::string> status_event{std::string(kStatusEvent),
                                              std::string(test_support::FakeShell::kNone)};

  (void)check(world_.app, world_.key);
  (void)check(world_.app, world_.key);
  const auto calls = world_.shell->calls();
  // An assertion rather than an expectation, because the lines below index calls 0 to 5.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].args, status_event);
  EXPECT_EQ(calls[1], (test_support::ShellCall{"show_translated",
                                               {std::string(kAvailableNotice), "version=1.7.4"}}));
  // The payload is the version as a JSON string, hence the quotes inside the text.
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{std::string(kAvailableEvent), "\"1.7.4\""}));
  EXPECT_EQ(calls[3].args, status_event);
  // The second check finds the same version: no notification, no "update-available".
  EXPECT_EQ(calls[4].args, status_event);
  EXPECT_EQ(calls[5].args, status_event);

  // A newer one is announced again.
  world_.publish("stable", "1.7.5");
  (void)check(world_.app, world_.key);
  // The earlier announcement silences its own version only: 1.7.4 and 1.7.5 give one notification
  // each, though three checks have run.
  EXPECT_EQ(world_.shell->calls_of("show_translated").size(), 2u);
  EXPECT_EQ(events(kAvailableEvent), 2u);
}

// Three checks on one world: one finds a release, one fails, one finds nothing newer. A failure
// says nothing about the release found before, so it is kept; a successful answer replaces it.
TEST_F(Check, AFailureKeepsTheReleaseFoundEarlierAndUpToDateClearsIt) {
  world_.set_settings("stable", world_.site.url());
  world_.publish("stable", "1.7.4");
  const UpdateStatus found = check(world_.app, world_.key);
  const std::optional<PendingUpdate> kept = pending();
  ASSERT_TRUE(kept.has_value());

  // Moves the clock by 100 seconds, so the failed check's last_check can be told from that of the
  // first check.
  world_.clock->set_unix_secs(1'700'000'100);
  world_.site.script("/stable/latest.json", {SiteAnswer::with_status(500)});
  const UpdateStatus failed = check(world_.app, world_.key);
  // The result changes to Failed while version, notes and pending update stay, so the user can
  // still install what was found.
  EXPECT_EQ(failed.result, UpdateResult(UpdateResult::Failed));
  EXPECT_EQ(failed.version, "1.7.4");
  EXPECT_EQ(failed.notes, found.notes);
  EXPECT_EQ(failed.last_check, std::int64_t{1'700'000'100'000});
  EXPECT_EQ(pending(), kept);

  // Publishing the installed version makes the check succeed with nothing to offer, which clears
  // version, notes and pending update together.
  world_.publish("stable", kInstalled);
  const UpdateStatus current = check(world_.app, world_.key);
  EXPECT_EQ(current.result, UpdateResult(UpdateResult::UpToDate));
  EXPECT_FALSE(current.version.has_value());
  EXPECT_TRUE(current.notes.empty());
  EXPECT_FALSE(pending().has_value());
}

TEST(CheckClock, AClockBefore1970GivesLastCheckZeroAndNothingExpired) {
  // The clock reads 0 for any moment before 1970.
  UpdateWorld world({.unix_secs = 0});
  world.set_settings("stable", world.site.url());
  // The date lies one second after the clock's 0, so the release has not run out and is still
  // offered.
  world.publish("stable", "1.7.4", "", "1970-01-01T00:00:01Z");
  const UpdateStatus status = check(world.app, world.key);
  // Zero is a real value here, not an empty optional: the check did take place.
  EXPECT_EQ(status.last_check, std::int64_t{0});
  EXPECT_EQ(status.result, UpdateResult(UpdateResult::Available));
}

// A Deb copy still reports the version and notifies the user, but gets no pending update. manual
// is what sets this Available apart from one the program can install itself.
TEST(CheckCopy, ACopyThatCannotBeReplacedIsAnnouncedOnly) {
  UpdateWorld world({.packaging = Packaging::Deb});
  world.set_settings("stable", world.site.url());
  world.publish("stable", "1.7.4");
  const UpdateStatus status = check(world.app, world.key);
  EXPECT_EQ(status.result, UpdateResult(UpdateResult::Available));
  EXPECT_EQ(status.version, "1.7.4");
  EXPECT_TRUE(status.manual);
  EXPECT_FALSE(world.app.state().pending_update.with([](auto& p) { return p; }).has_value());
  EXPECT_EQ(world.shell->calls_of("show_translated").size(), 1u);
}

TEST(CheckCopy, AnAppImageLooksUpItsOwnKeyFirst) {
  UpdateWorld world({.packaging = Packaging::AppImage});
  world.set_settings("stable", world.site.url());
  const std::string own = world.platform_key + "-appimage";
  const std::string package = UpdateWorld::package_of("1.7.4");
  const std::string signature = UpdateWorld::package_signature(package, "1.7.4");
  // The manifest is built with the plain platform entry only; the AppImage entry is added by hand,
  // so it has to be serialized and signed again afterwards.
  nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(
      world.manifest("stable", "1.7.4", world.site.url() + "/plain", signature));
  // Both entries offer the same version and signature and differ in their URL, so the pending URL
  // shows which key was used.
  manifest["platforms"][own] = {{"url", world.site.url() + "/appimage"}, {"signature", signature}};
  world.site.put("/stable/latest.json", manifest.dump());
  // The signature must cover exactly the bytes put on the site; dumping the same unchanged object
  // twice gives the same text.
  world.site.put("/stable/latest.json.sig", UpdateWorld::signer().sign_text(manifest.dump()));

  (void)check(world.app, world.key);
  const auto pending = world.app.state().pending_update.with([](auto& p) { return p; });
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->target, own);
  EXPECT_EQ(pending->url, world.site.url() + "/appimage");
}

// The loop calls the pause function after each check and ends when it returns false. Here it is
// called three times and refuses the third, so three checks run.
TEST_F(Check, TheDailyLoopChecksAtOnceThenAfterEachDay) {
  world_.set_settings("stable", world_.site.url());
  world_.publish("stable", "1.7.4");
  std::vector<std::chrono::seconds> pauses;
  daily_check_loop(world_.app, world_.key, [&](std::chrono::seconds pause) {
    pauses.push_back(pause);
    // Before the first pause the first check has ended.
    EXPECT_EQ(world_.site.requests("/stable/latest.json"), 2 * pauses.size());
    return pauses.size() < 3;
  });
  // A day is 24 * 3600 = 86,400 seconds, asked for again after each check.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(86'400)));
  // Three checks with two manifest requests each make 6: no further check starts once the pause
  // function has returned false.
  EXPECT_EQ(world_.site.requests("/stable/latest.json"), 6u);
}

}  // namespace updates_check_test
}  // namespace
}  // namespace app::updates
