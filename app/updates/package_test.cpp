/*
 * Drives an update from publication to restart against an `UpdateWorld`, which stands in for the
 * site, the program's folder and the app's state. A test publishes a release, usually lets `check`
 * make it pending, and then runs the install steps through `install_pending` or calls them one by
 * one. The outcome is read from the disk and the state: the program's bytes and mode, the names
 * left in its folder, and whether an update is still pending. The failure table changes the site
 * or the pending update only after the check has passed, so the install steps have to catch the
 * change themselves.
 */
#include "app/updates/package.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/app_state.h"
#include "app/updates/check.h"
#include "app/updates/restart.h"
#include "platform/encoding/base64.h"
#include "platform/fs/posix_test_support.h"
#include "testing/app/update_world.h"
#include "testing/expected_matchers.h"

namespace app::updates {
namespace {
namespace updates_package_test {

using test_support::PublishedRelease;
using test_support::SiteAnswer;
using test_support::UpdateWorld;
using test_support::UpdateWorldOptions;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::IsOk;

// What the install command does with the pending update: takes it, then downloads, verifies and
// installs it; the first failure's text.
std::expected<void, std::string> install_pending(const App& app) {
  // The exchange empties the pending slot before any step can fail, so a failed install leaves
  // nothing pending and a second call stops at the next line.
  auto update =
      app.state().pending_update.with([](auto& pending) { return std::exchange(pending, {}); });
  if (!update) return std::unexpected(std::string("nothing pending"));
  auto package = download(app, *std::move(update));
  if (!package) return std::unexpected(package.error());
  // `verify` marks the package in place, so it is passed by reference here and given up only in
  // the next step.
  if (auto verified = verify(app, *package); !verified) return verified;
  // `install` takes the package by value: it ends there whatever the result, and its destructor
  // removes a new file that was not renamed.
  return install(*std::move(package));
}

// A file that cannot be opened reads as an empty text, so a missing mark shows up as a failed
// comparison rather than an error here.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A package signature whose trusted comment was changed after signing.
std::string with_comment(const std::string& signature_text, const std::string& comment) {
  // The text must be valid base64, as the result is used without a check.
  std::string file = *decode_base64_text(signature_text);
  // The leading newline ties the match to the start of a line; without it the search would stop
  // inside "untrusted comment: ", which comes first in a minisign file.
  const std::string prefix = "\ntrusted comment: ";
  const std::size_t start = file.find(prefix);
  // The search starts one past `start` because the match itself begins with a newline; from
  // `start` it would find that one and give an empty range.
  const std::size_t end = file.find('\n', start + 1);
  file.replace(start, end - start, prefix + comment);
  return platform::base64_encode(file);
}

std::string package_path(const UpdateWorld& world, const PublishedRelease& release) {
  // Cuts the site's origin off the front, leaving the path by which the site is scripted and its
  // requests counted; the package URL must therefore begin with the site's URL.
  return release.package_url.substr(world.site.url().size());
}

// Makes 1.7.4 pending through a check, then lets the row bend the site or the pending update.
struct FailingRow {
  std::string name;
  UpdateWorldOptions options;
  // Runs between the check and the install, so the check still sees a sound release.
  std::function<void(UpdateWorld&, const PublishedRelease&)> bend;
  std::string error;  // a part of the failure's text
};

// The whole path when nothing goes wrong, from the check to the new program running with its
// arguments.
TEST(Install, AVerifiedPackageReplacesTheProgramAndTheRestartRunsIt) {
  UpdateWorld world;
  world.set_settings("stable", world.site.url());
  const PublishedRelease release = world.publish("stable", "1.7.4");
  ASSERT_EQ(check(world.app, world.key).result, UpdateResult(UpdateResult::Available));

  ASSERT_THAT(install_pending(world.app), IsOk());
  EXPECT_EQ(world.program_bytes(), release.package);
  struct stat info {};
  ASSERT_EQ(::stat(world.program.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // none of those three may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // One name in the folder shows that the downloaded file was renamed over the program and not
  // copied beside it.
  EXPECT_THAT(world.program_folder(), ElementsAre("velucarta"));
  EXPECT_FALSE(world.app.state().pending_update.with([](auto& p) { return p; }).has_value());
  // Nothing is left to install a second time.
  EXPECT_EQ(install_pending(world.app).error(), "nothing pending");

  const std::string mark = world.home.path() + "/mark";
  // A successful exec never returns, so it runs in a child process; in the test's own process it
  // would end the test run.
  const std::string verdict = platform::std_fs::test::in_child([&] {
    ::setenv("VELUCARTA_TEST_MARK", mark.c_str(), 1);
    return exec_program(world.program, {"velucarta", "--minimized", "two words"});
  });
  EXPECT_EQ(verdict, "");
  // "two words" stays on one line: arguments reach the program as separate strings, with no shell
  // to split them at the space.
  EXPECT_EQ(read_file(mark), world.program + "\n--minimized\ntwo words\n");
}

// Each row breaks one thing, and all of them must end the same way: old program, no extra file,
// nothing pending.
TEST(Install, AFailureAnywhereLeavesTheProgramAndNothingPending) {
  // A stall rule the test can wait for; the overall limit stays far away, so a stall the rule
  // missed would show as the whole limit spent.
  const TransferLimits quick_stall{
      .connect = std::chrono::seconds(20),
      .low_speed = {.bytes_per_second = 1024, .window = std::chrono::seconds(1)},
      .overall = std::chrono::minutes(10)};
  const FailingRow rows[] = {
      {.name = "a tampered package",
       .options = {},
       .bend = [](UpdateWorld& w,
                  const PublishedRelease& r) { w.site.put(package_path(w, r), r.package + "#"); },
       .error = "firma dell'aggiornamento non valida"},
      {.name = "a rewritten trusted comment",
       .options = {},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             w.app.state().pending_update.with([&](std::optional<PendingUpdate>& p) {
               // The new comment still names version 1.7.4, so the version cannot be the reason
               // for refusal; the global signature, which covers the comment, is.
               p->signature =
                   with_comment(r.package_signature, "timestamp:1\tfile:x\tversion:1.7.4\tmore");
             });
           },
       .error = "firma dell'aggiornamento non valida"},
      {.name = "a package signed for another version",
       .options = {},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             w.app.state().pending_update.with([&](std::optional<PendingUpdate>& p) {
               // This signature is made over the very bytes the site serves, so only the version
               // it names, 1.7.5 against the pending 1.7.4, can fail.
               p->signature = UpdateWorld::package_signature(r.package, "1.7.5");
             });
           },
       .error = "firmato per la versione 1.7.5"},
      {.name = "a package answered with 404",
       .options = {},
       .bend = [](UpdateWorld& w, const PublishedRelease& r) { w.site.remove(package_path(w, r)); },
       .error = "HTTP 404 da "},
      {.name = "a redirect",
       .options = {},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             // The target is the package's own URL, so the refusal is for the redirect itself and
             // not for where it leads.
             w.site.script(package_path(w, r), {SiteAnswer::redirect(r.package_url)});
           },
       .error = "HTTP 302 da "},
      {.name = "a declared length over the limit",
       .options = {.package_limit = 40},
       .bend = [](UpdateWorld&, const PublishedRelease&) {},
       .error = "oltre il limite di 40 byte"},
      {.name = "a chunked body over the limit",
       .options = {.package_limit = 40},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             // A chunked body declares no length in advance, so the limit can only be kept by
             // counting the bytes as they arrive.
             w.site.script(package_path(w, r), {SiteAnswer::chunked_body(r.package)});
           },
       .error = "oltre il limite di 40 byte"},
      {.name = "a body cut short",
       .options = {},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             w.site.script(package_path(w, r), {SiteAnswer::cut_body(r.package, 10)});
           },
       .error = "transfer closed with"},
      {.name = "a body that stops arriving",
       .options = {.download_limits = quick_stall},
       .bend =
           [](UpdateWorld& w, const PublishedRelease& r) {
             // With `quick_stall`, less than 1024 bytes per second over one second ends the
             // transfer, long before the ten-minute limit.
             w.site.script(package_path(w, r), {SiteAnswer::stalled_body(r.package, 10)});
           },
       .error = "timeout: Operation too slow"},
      {.name = "a package URL over http",
       .options = {},
       .bend =
           [](UpdateWorld& w, const PublishedRelease&) {
             w.app.state().pending_update.with(
                 [&](std::optional<PendingUpdate>& p) { p->url.replace(0, 5, "http"); });
           },
       .error = "non HTTPS"},
  };
  for (const FailingRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world for each row keeps one row's scripted answers and leftover files out of the
    // next.
    UpdateWorld world(row.options);
    world.set_settings("stable", world.site.url());
    const PublishedRelease release = world.publish("stable", "1.7.4");
    // An ASSERT leaves the whole test, so a failed check here also skips the rows that follow.
    ASSERT_EQ(check(world.app, world.key).result, UpdateResult(UpdateResult::Available));
    row.bend(world, release);

    const auto installed = install_pending(world.app);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr(row.error));
    EXPECT_EQ(world.program_bytes(), UpdateWorld::kOldProgram);
    EXPECT_THAT(world.program_folder(), ElementsAre("velucarta"));
    // Holds for every row because `install_pending` takes the update out before it downloads.
    EXPECT_FALSE(world.app.state().pending_update.with([](auto& p) { return p; }).has_value());
  }
}

// Skips `verify` and calls `install` directly, to show that the refusal lies in `install` and not
// in the order its callers keep.
TEST(Install, RefusesAPackageThatDidNotVerify) {
  UpdateWorld world;
  world.set_settings("stable", world.site.url());
  world.publish("stable", "1.7.4");
  (void)check(world.app, world.key);
  // Copies the update and leaves it pending, unlike `install_pending`; the check must have found
  // one, as `*p` needs a value.
  auto update = world.app.state().pending_update.with([](auto& p) { return *p; });
  auto package = download(world.app, update);
  ASSERT_TRUE(package.has_value()) << package.error();
  // Copied now because the package is moved away below, while the path is still needed to look for
  // the file.
  const std::string path = package->path();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Downloaded but not verified: not executable, and not at the program's name.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(install(*std::move(package)).error(), "pacchetto non verificato");
  // The refused package was destroyed with the call, and its destructor removed the file.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(world.program_bytes(), UpdateWorld::kOldProgram);
}

// The update is handed straight to `download`, with no check before it, so the refusal must come
// from `download` itself.
TEST(Install, ACopyTheProgramCannotReplaceIsNeverDownloaded) {
  UpdateWorld world({.packaging = Packaging::Deb});
  const PublishedRelease release = world.publish("stable", "1.7.4");
  const auto package = download(world.app, PendingUpdate{.version = "1.7.4",
                                                         .url = release.package_url,
                                                         .signature = release.package_signature,
                                                         .target = world.platform_key});
  EXPECT_FALSE(package.has_value());
  // No request at all means that the kind of copy is judged before the site is contacted.
  EXPECT_EQ(world.site.requests(package_path(world, release)), 0u);
  EXPECT_EQ(world.program_bytes(), UpdateWorld::kOldProgram);
}

}  // namespace updates_package_test
}  // namespace
}  // namespace app::updates
