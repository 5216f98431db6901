// Both sign-outs where threads meet: the fleet thread ending at once or late, and the server's
// sign-out on its worker answering, refusing, failing at once or hanging past the limit.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "protocol/error_code.h"
#include "service/run/service_handle.h"
#include "service/signout/logout.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_keychain.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/sign_out_world.h"

namespace {
namespace signout_logout_tsan_test {

namespace stdfs = std::filesystem;
using service::LogoutLimits;
using service::ServiceErrorKind;
using test_support::sign_out::AccountPlace;
using test_support::sign_out::expect_outcome;
using test_support::sign_out::kEmail;
using test_support::sign_out::kHang;
using test_support::sign_out::kServerCases;
using test_support::sign_out::log_into;
using test_support::sign_out::quick_limits;
using test_support::sign_out::Running;
using test_support::sign_out::running_service;
using test_support::sign_out::ServerCase;
using test_support::sign_out::SignOutWorld;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;
using testing_support::IsOk;

// Expected log lines, compared whole. That matters for the two endings of the running sign-out:
// the late one begins with the full text of the normal one, so a search for a part would not tell
// them apart.
constexpr std::string_view kRunningAsked = "INFO disconnessione: richiesta";
constexpr std::string_view kRunningDone =
    "INFO disconnessione: credenziali e stato locale dell'account eliminati";
constexpr std::string_view kRunningDoneLate =
    "INFO disconnessione: credenziali e stato locale dell'account eliminati (motore fermato in "
    "ritardo)";
constexpr std::string_view kEngineLate =
    "AVVISO disconnessione: il motore non si è fermato in tempo, si prosegue";
constexpr std::string_view kStoppedAsked = "INFO disconnessione (servizio fermo): richiesta";
constexpr std::string_view kStoppedDone =
    "INFO disconnessione (servizio fermo): credenziali e stato locale eliminati";

// Asks the store and its keychain entry separately, so that a deletion which reached only one of
// them is caught.
void expect_store_empty(test_support::FakeCredentialStore& store, const char* name) {
  EXPECT_EQ(store.load(), std::nullopt) << name;
  EXPECT_EQ(store.keychain_entry(), std::nullopt) << name;
}

TEST(StoppedSignOut, EachServerAnswerLeavesNothingOfTheAccount) {
  for (const ServerCase& c : kServerCases) {
    // World, folders and store are new for each server behaviour, since every sign-out empties
    // them.
    SignOutWorld world;
    test_support::ScratchDir data;
    test_support::ScratchDir root;
    const AccountPlace place{data.path(), root.path()};
    log_into(place.data);
    // Bound and locked once, as a start that failed later leaves it; no service runs now.
    ASSERT_THAT(service::open_local_root(
                    data.path().string(),
                    service::state::Binding::for_root(world.url(), kEmail, root.path().string())),
                IsOk());
    place.plant(world.url());
    auto store = std::make_shared<test_support::FakeCredentialStore>(world.session);
    // Bent last, so that the setup above does not depend on the behaviour under test.
    test_support::sign_out::bend(world, c.server);
    // Taken just before the call, so that the time measured is that of the sign-out and not of the
    // setup.
    const auto began = std::chrono::steady_clock::now();
    auto result = service::logout_stopped(world.url(), test_support::sign_out::this_device(), store,
                                          data.path().string(), kEmail, root.path().string(),
                                          quick_limits(c.server),
                                          test_support::sign_out::environment().environment);
    // Back on the limit, not on the server's late answer.
    if (c.server == test_support::sign_out::Server::Hangs) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, kHang) << c.name;
    }
    // Read before the other checks because the expected outcome includes the log: a hanging server
    // gives a success and a warning.
    const std::vector<std::string> lines = place.log_lines();
    expect_outcome(result, c.server, lines, c.name);
    expect_store_empty(*store, c.name);
    place.expect_nothing_left(world.session);
    ASSERT_FALSE(lines.empty());
    // Only the first and last lines are fixed. Between them a server that did not answer in time
    // adds its warning.
    EXPECT_EQ(lines.front(), kStoppedAsked) << c.name;
    EXPECT_EQ(lines.back(), kStoppedDone) << c.name;
  }
}

TEST(RunningSignOut, EachServerAnswerLeavesNothingOfTheAccount) {
  for (const ServerCase& c : kServerCases) {
    SignOutWorld world;
    auto store = std::make_shared<test_support::FakeCredentialStore>(world.session);
    Running running = running_service(world.url(), store, false);
    test_support::sign_out::bend(world, c.server);
    const auto began = std::chrono::steady_clock::now();
    // The handle is used up by the call, so the checks below go through the fixture's fleet and
    // place instead.
    auto result = std::move(*running.service.handle).logout(quick_limits(c.server));
    if (c.server == test_support::sign_out::Server::Hangs) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, kHang) << c.name;
    }
    const std::vector<std::string> lines = running.place.log_lines();
    expect_outcome(result, c.server, lines, c.name);
    // The engine must have been asked to stop whatever the server does, since the two steps do not
    // depend on each other.
    EXPECT_TRUE(running.service.fleet->took_shutdown()) << c.name;
    expect_store_empty(*store, c.name);
    running.place.expect_nothing_left(world.session);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kRunningAsked) << c.name;
    EXPECT_EQ(lines.back(), kRunningDone) << c.name;
    // The engine of this test ends in time, so even a hanging server must not produce the engine's
    // warning.
    EXPECT_THAT(lines, Not(Contains(std::string(kEngineLate)))) << c.name;
    // The lock went with the sign-out: the root opens again for a new sign-in.
    EXPECT_THAT(running.service.open_root_again(), IsOk()) << c.name;
  }
}

TEST(RunningSignOut, LateEngineKeepsTheRootLockedUntilItEnds) {
  // No test server here: this case is about the engine and the lock, not about the server's
  // answer.
  const std::string url = "https://archivio.example";
  // The last argument asks for a late engine, one that ends only when the test opens its gate
  // further down.
  Running running = running_service(url, nullptr, true);
  LogoutLimits limits = quick_limits();
  // The engine cannot end by itself, so this wait is always spent in full: 100 ms here instead of
  // the default 15 s.
  limits.engine_wait = std::chrono::milliseconds(100);
  // A late engine is no error for the caller; it shows only in the log.
  EXPECT_THAT(std::move(*running.service.handle).logout(limits), IsOk());

  const std::vector<std::string> lines = running.place.log_lines();
  EXPECT_THAT(lines, Contains(std::string(kEngineLate)));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kRunningDoneLate);
  ASSERT_TRUE(running.service.fleet->took_shutdown());
  // Makes sure that the checks up to the opening of the gate really run while the engine is alive.
  EXPECT_FALSE(running.service.fleet->ended());

  // Emptied but for the lock file, and still locked: no second service on this root.
  const std::string folder = test_support::sign_out::state_folder_of(running, url);
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  // The binding has gone as well, so from here on the folder can only be removed by its name,
  // which the waiter takes from the lock.
  EXPECT_THAT(left, ElementsAre(std::string(service::kLockFile)));
  // Logo and marker do not wait for the engine; only the held state folder is put off.
  EXPECT_FALSE(stdfs::exists(running.place.data / "logo"));
  EXPECT_FALSE(stdfs::exists(running.place.root / std::string(service::state::kOwnerMarker)));
  auto again = running.service.open_root_again();
  // Has to stop the test on failure, because reading `error()` of a result that holds a value is
  // undefined.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ServiceErrorKind::AlreadyRunning);

  // Lets the engine thread run to its end, which releases the waiter from its join.
  running.service.fleet->end().open();
  ASSERT_TRUE(running.service.fleet->wait_until_ended(test_support::kGenerousDeadline));
  // Polled even though the engine has ended: the folder is removed afterwards, on the waiter's own
  // detached thread, with nothing the test could join.
  EXPECT_TRUE(test_support::eventually([&] { return !stdfs::exists(folder); }));
  EXPECT_TRUE(stdfs::is_empty(service::states_folder(running.place.data.string())));
  EXPECT_THAT(running.service.open_root_again(), IsOk());
  // The user's own file in the root comes through both the sign-out and the late removal
  // unchanged.
  EXPECT_EQ(
      test_support::sign_out::read_file(running.place.root / test_support::sign_out::kUserFile),
      test_support::sign_out::kUserText);
}

TEST(RunningSignOut, EngineEndingAtOnceGivesNoSuffix) {
  Running running = running_service("https://archivio.example", nullptr, false);
  EXPECT_THAT(std::move(*running.service.handle).logout(quick_limits()), IsOk());
  const std::vector<std::string> lines = running.place.log_lines();
  // Exactly these two lines, so neither the engine's warning nor the server's was written.
  EXPECT_THAT(lines, ElementsAre(std::string(kRunningAsked), std::string(kRunningDone)));
  // Checked without polling, unlike in the late case: the engine has to be over by the time the
  // sign-out returns, and the root has to be free to open at once.
  EXPECT_TRUE(running.service.fleet->ended());
  EXPECT_THAT(running.service.open_root_again(), IsOk());
}

}  // namespace signout_logout_tsan_test
}  // namespace
