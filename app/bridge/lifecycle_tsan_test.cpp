#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "app/bridge/status.h"
#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "engine/transfer/bandwidth.h"
#include "service/logfile.h"
#include "testing/app/lifecycle_world.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/random_runs.h"
#include "testing/run_counts.h"

namespace app::bridge {
namespace {
namespace bridge_lifecycle_tsan_test {

using test_support::FakeShell;
using test_support::LifecycleWorld;
using test_support::ShellCall;
using Reply = test_support::ScriptedStart::Reply;
using ::testing::Each;
using ::testing::ElementsAre;
using testing_support::IsOk;

constexpr std::chrono::seconds kLong(20);

// Lets the clock's sleeps numbered `from` to `to` pass, each as soon as it begins.
void pass_sleeps(LifecycleWorld& world, std::size_t from, std::size_t to) {
  for (std::size_t nth = from; nth <= to; ++nth) ASSERT_TRUE(world.pass_sleep(nth)) << nth;
}

// Stops what runs at the end of a test, and waits for it.
void stop_and_wait(LifecycleWorld& world) {
  EXPECT_TRUE(stop_service(world.app).wait_for(kLong));
  EXPECT_TRUE(world.wait_until_starts_ended());
  EXPECT_EQ(world.start->alive(), 0u);
}

// Starts a service whose fleet thread ends only when the test opens its end gate; later
// attempts answer `then`.
void start_held_service(LifecycleWorld& world, Reply then) {
  world.set_account("/roots/anna");
  world.start->script({Reply::Success}, then);
  world.start->hold_service_ends(true);
  restart_service(world.app);
  ASSERT_TRUE(world.wait_until_starts_ended());
  ASSERT_EQ(world.slot(), "running");
  world.start->hold_service_ends(false);
}

TEST(StartAttempts, RetryOnlyWhileTheRootIsLockedAndPublishTheLastAnswer) {
  struct Case {
    const char* name;
    std::vector<Reply> first;
    Reply then;
    std::size_t attempts;
    std::string slot;
  };
  const std::vector<Reply> locked_39(39, Reply::AlreadyRunning);
  const std::vector<Case> cases{
      {"at once", {}, Reply::Success, 1, "running"},
      {"free at the last attempt", locked_39, Reply::Success, 40, "running"},
      {"locked throughout", {}, Reply::AlreadyRunning, 40, "failed already_running"},
      {"another failure ends the series",
       {Reply::AlreadyRunning, Reply::AlreadyRunning},
       Reply::OtherError,
       3,
       "failed folder_in_use"},
      {"a start that throws", {}, Reply::Throw, 1, "failed internal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleWorld world;
    world.set_account("/roots/anna");
    world.start->script(c.first, c.then);
    restart_service(world.app);
    pass_sleeps(world, 1, c.attempts - 1);
    ASSERT_TRUE(world.wait_until_starts_ended());
    EXPECT_EQ(world.start->attempts(), c.attempts);
    EXPECT_EQ(world.slot(), c.slot);
    // The pauses between the attempts, and none after the last.
    EXPECT_EQ(world.clock->sleeps().size(), c.attempts - 1);
    EXPECT_THAT(world.clock->sleeps(), Each(500u));
    // One when the start began, one when it published.
    EXPECT_EQ(world.service_changes(), 2u);
    EXPECT_EQ(world.start->alive(), c.slot == "running" ? 1u : 0u);
    stop_and_wait(world);
  }
}

TEST(Restart, DuringAnAttemptOnlyTheNewerStartReachesTheSlot) {
  // The older start is held in its attempt k; what that attempt then answers decides where it
  // notices that it was overtaken: at its next check, or when it publishes.
  constexpr std::size_t k = 2;
  for (const Reply older_answer : {Reply::AlreadyRunning, Reply::Success}) {
    SCOPED_TRACE(older_answer == Reply::Success ? "older succeeds" : "older meets the lock");
    LifecycleWorld world;
    world.set_account("/roots/first");
    std::vector<Reply> first(k, Reply::AlreadyRunning);
    first.push_back(older_answer);
    first.push_back(Reply::Success);
    world.start->script(first, Reply::OtherError);
    test_support::Gate& older = world.start->hold(k);
    restart_service(world.app);
    pass_sleeps(world, 1, k);
    ASSERT_TRUE(older.wait_for_held(1, kLong));

    world.set_account("/roots/second");
    restart_service(world.app);
    ASSERT_TRUE(world.start->wait_for_attempts(k + 2, kLong));
    ASSERT_TRUE(test_support::eventually([&] { return world.slot() == "running"; }));
    older.open();
    if (older_answer == Reply::AlreadyRunning) {
      ASSERT_TRUE(world.pass_sleep(k + 1));
    }
    ASSERT_TRUE(world.wait_until_starts_ended());

    EXPECT_EQ(world.start->attempts(), k + 2);  // the older one made no attempt after k
    EXPECT_EQ(world.running_attempt(), k + 1);
    EXPECT_EQ(world.start->roots().at(k + 1), "/roots/second");
    // A service the older start made went down on its own thread, before that thread ended.
    EXPECT_EQ(world.start->alive(), 1u);
    // Two starts began, one published.
    EXPECT_EQ(world.service_changes(), 3u);
    stop_and_wait(world);
  }
}

TEST(Stop, WhileAStartPublishesLeavesTheSlotStoppedAndNothingRunning) {
  LifecycleWorld world;
  world.set_account("/roots/anna");
  world.start->script({Reply::Success}, Reply::OtherError);
  test_support::Gate& attempt = world.start->hold(0);
  restart_service(world.app);
  ASSERT_TRUE(attempt.wait_for_held(1, kLong));

  StopCompletion stopped = stop_service(world.app);
  EXPECT_TRUE(stopped.wait_for(kLong));  // nothing ran yet
  attempt.open();
  ASSERT_TRUE(world.wait_until_starts_ended());

  EXPECT_EQ(world.slot(), "stopped");
  EXPECT_EQ(world.start->alive(), 0u);
  ASSERT_EQ(world.start->fleets().size(), 1u);
  EXPECT_TRUE(world.start->fleets()[0]->took_shutdown());
  // Only the restart told the page; neither the stop nor the late start did.
  EXPECT_EQ(world.service_changes(), 1u);
}

TEST(Stop, EndsTheRunningServiceOnItsOwnThreadAndForgetsTheOverallState) {
  LifecycleWorld world;
  ASSERT_NO_FATAL_FAILURE(start_held_service(world, Reply::OtherError));
  world.app.state().last_state.with(
      [](std::optional<engine::SyncState>& state) { state = engine::SyncState(); });
  const std::size_t calls_before = world.shell->calls().size();

  StopCompletion stopped = stop_service(world.app);
  EXPECT_EQ(world.slot(), "stopped");
  EXPECT_FALSE(world.app.state().last_state.with(
      [](std::optional<engine::SyncState>& state) { return state.has_value(); }));
  // The stop waits for the fleet thread, which the test holds: the completion waits with it.
  const std::shared_ptr<test_support::RecordingFleet> fleet = world.start->fleets().at(0);
  ASSERT_TRUE(test_support::eventually([&] { return fleet->took_shutdown(); }));
  EXPECT_FALSE(stopped.wait_for(std::chrono::milliseconds(0)));
  fleet->end().open();
  EXPECT_TRUE(stopped.wait_for(kLong));
  EXPECT_TRUE(fleet->ended());
  EXPECT_EQ(fleet->messages().size(), 1u);               // the loop ends at the first "shutdown"
  EXPECT_EQ(world.shell->calls().size(), calls_before);  // the stop told nobody
}

TEST(Restart, BehindAStopThatHangsGivesUpWaitingAndMeetsTheLockedRoot) {
  LifecycleWorld world(std::chrono::milliseconds(50));
  ASSERT_NO_FATAL_FAILURE(start_held_service(world, Reply::AlreadyRunning));

  restart_service(world.app);
  pass_sleeps(world, 1, 39);
  ASSERT_TRUE(world.wait_until_starts_ended());
  EXPECT_EQ(world.start->attempts(), 41u);
  EXPECT_EQ(world.slot(), "failed already_running");
  // The old service is still stopping: the start did not wait for it.
  const std::shared_ptr<test_support::RecordingFleet> old = world.start->fleets().at(0);
  EXPECT_TRUE(old->took_shutdown());
  EXPECT_FALSE(old->ended());
  old->end().open();
  EXPECT_TRUE(old->wait_until_ended(kLong));
  stop_and_wait(world);
}

TEST(Restart, WithoutAnAccountStopsTheServiceAndWaitsForNothing) {
  struct Case {
    const char* name;
    void (*forget)(Settings&);
  };
  const Case cases[]{
      {"no account",
       [](Settings& s) {
         s.server_url.reset();
         s.email.reset();
         s.local_root.reset();
       }},
      {"no synced root", [](Settings& s) { s.local_root.reset(); }},
      {"no e-mail", [](Settings& s) { s.email.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleWorld world;
    ASSERT_NO_FATAL_FAILURE(start_held_service(world, Reply::Success));
    ASSERT_THAT(Settings::update(world.app, c.forget), IsOk());
    const std::size_t calls_before = world.shell->calls().size();

    // The old service cannot end while the test holds its fleet: a restart that waited for it
    // would not return.
    std::future<void> restarted =
        std::async(std::launch::async, [&] { restart_service(world.app); });
    ASSERT_EQ(restarted.wait_for(kLong), std::future_status::ready);

    EXPECT_EQ(world.slot(), "stopped");
    const std::vector<ShellCall> calls = world.shell->calls();
    EXPECT_THAT(
        std::vector<ShellCall>(calls.begin() + calls_before, calls.end()),
        ElementsAre(ShellCall{"update_nav_pane_entry", {std::string(FakeShell::kNone)}},
                    ShellCall{"emit_all",
                              {std::string(kServiceChangedName), std::string(FakeShell::kNone)}},
                    ShellCall{"refresh_tray", {}}));
    const std::shared_ptr<test_support::RecordingFleet> old = world.start->fleets().at(0);
    EXPECT_TRUE(test_support::eventually([&] { return old->took_shutdown(); }));
    old->end().open();
    EXPECT_TRUE(old->wait_until_ended(kLong));
    EXPECT_TRUE(world.wait_until_starts_ended());
    EXPECT_EQ(world.start->attempts(), 1u);  // no start was made
  }
}

TEST(Restart, AppliesTheBandwidthLimitsAndTheNavigationEntryBeforeTheFirstAttempt) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> up;
    std::optional<std::uint64_t> down;
    std::uint64_t upload;
    std::uint64_t download;
  };
  const Case cases[]{
      {"absent: unlimited", std::nullopt, std::nullopt, 0, 0},
      {"both", 120, 640, 120, 640},
      {"download only", std::nullopt, 75, 0, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleWorld world;
    world.set_account("/roots/anna");
    ASSERT_THAT(Settings::update(world.app,
                                 [&](Settings& s) {
                                   s.bandwidth_up_kbps = c.up;
                                   s.bandwidth_down_kbps = c.down;
                                 }),
                IsOk());
    engine::bandwidth::set_limits(7, 9);
    world.start->script({}, Reply::Success);
    test_support::Gate& attempt = world.start->hold(0);
    restart_service(world.app);
    ASSERT_TRUE(attempt.wait_for_held(1, kLong));
    EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Upload), c.upload);
    EXPECT_EQ(engine::bandwidth::limit(engine::bandwidth::Direction::Download), c.download);
    EXPECT_THAT(world.shell->calls_of("update_nav_pane_entry"),
                ElementsAre(ShellCall{"update_nav_pane_entry", {"/roots/anna"}}));
    EXPECT_EQ(world.slot(), "starting");
    attempt.open();
    ASSERT_TRUE(world.wait_until_starts_ended());
    stop_and_wait(world);
  }
  engine::bandwidth::set_limits(0, 0);
}

TEST(KeychainBackOff, WaitsLongerEachTimeUpToTheCapAndEndsPromptlyOnAStop) {
  LifecycleWorld world;
  ASSERT_THAT(service::logfile::init(world.home.path() + "/logs"), IsOk());
  world.set_account("/roots/anna");
  world.start->script({}, Reply::KeychainUnavailable);
  restart_service(world.app);

  const auto warnings = [&] {
    std::vector<std::string> found;
    for (const std::string& line : test_support::log_lines_in(world.home.path() + "/logs")) {
      if (line.starts_with(service::logfile::kWarning)) found.push_back(line);
    }
    return found;
  };
  const std::vector<std::uint64_t> delays_s{5, 10, 20, 40, 80, 160, 300, 300, 300};
  std::size_t sleeps = 0;
  for (std::size_t i = 0; i < delays_s.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(world.await_sleep(sleeps + 1));
    // Each wait begins after one more failed series, one more "service-changed" with the slot
    // showing the failure, and one more warning naming this wait.
    EXPECT_EQ(world.start->attempts(), i + 1);
    EXPECT_EQ(world.service_changes(), i + 2);
    EXPECT_EQ(world.slot(), "failed keychain_unavailable");
    const StatusReply status = current_status(world.app);
    EXPECT_FALSE(status.starting);
    ASSERT_TRUE(status.error.has_value());
    EXPECT_EQ(status.error->kind, service::ServiceErrorKind::KeychainUnavailable);
    const std::vector<std::string> lines = warnings();
    ASSERT_EQ(lines.size(), i + 1);
    EXPECT_EQ(lines.back(), "AVVISO portachiavi non disponibile all'avvio: nuovo tentativo fra " +
                                std::to_string(delays_s[i]) + " s");
    if (i + 1 == delays_s.size()) break;
    // The wait is slept in half-second steps on the monotonic clock.
    pass_sleeps(world, sleeps + 1, sleeps + delays_s[i] * 2);
    sleeps += delays_s[i] * 2;
  }
  EXPECT_EQ(world.clock->sleeps().size(), sleeps + 1);
  EXPECT_THAT(world.clock->sleeps(), Each(500u));

  // A stop in the middle of a wait ends it at the end of the step under way.
  (void)stop_service(world.app);
  world.clock->advance(500);
  ASSERT_TRUE(world.wait_until_starts_ended());
  EXPECT_EQ(world.clock->sleeps().size(), sleeps + 1);
  EXPECT_EQ(world.start->attempts(), delays_s.size());
  EXPECT_EQ(warnings().size(), delays_s.size());
  EXPECT_EQ(world.slot(), "stopped");
  EXPECT_EQ(world.service_changes(), delays_s.size() + 1);
}

TEST(KeychainBackOff, AStartThatFindsTheKeychainAgainRuns) {
  LifecycleWorld world;
  world.set_account("/roots/anna");
  world.start->script({Reply::KeychainUnavailable, Reply::AlreadyRunning}, Reply::Success);
  restart_service(world.app);
  // The 5 s wait, then a new series: the lock pause, then the start.
  pass_sleeps(world, 1, 11);
  ASSERT_TRUE(world.wait_until_starts_ended());
  EXPECT_EQ(world.start->attempts(), 3u);
  EXPECT_EQ(world.slot(), "running");
  // Starting, the keychain failure, running.
  EXPECT_EQ(world.service_changes(), 3u);
  stop_and_wait(world);
}

// A burst of restarts and stops meeting start threads at random points: whatever the
// interleaving, the newest start alone reaches the slot and exactly one service is left, or none
// when a stop came last.
TEST(Restart, ABurstEndsWithTheNewestStartAloneOrNothingAfterAStop) {
  testing_support::print_seed_on_abort();
  const std::size_t rounds = testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 200) / 20 + 1;
  // Only answers after which a start goes on to succeed, so the newest start always runs in
  // the end; the failures published at once are the table's above.
  const std::vector<Reply> replies{Reply::Success, Reply::AlreadyRunning,
                                   Reply::KeychainUnavailable};
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::uint64_t seed = 9100 + round;
    const testing_support::CaseUnderWay under_way(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing_support::Dice dice{std::mt19937_64(seed)};
    LifecycleWorld world;
    std::vector<Reply> first;
    for (int i = 0; i < 12; ++i) first.push_back(dice.one_of(replies));
    world.start->script(first, Reply::Success);
    std::vector<test_support::Gate*> gates;
    for (int i = 0; i < 2; ++i) gates.push_back(&world.start->hold(dice.pick(8)));

    const std::size_t operations = 2 + dice.pick(5);
    bool stop_last = false;
    std::string last_root;
    for (std::size_t op = 0; op < operations; ++op) {
      stop_last = op > 0 && dice.chance(25);
      if (stop_last) {
        (void)stop_service(world.app);
      } else {
        last_root = "/roots/" + std::to_string(op);
        world.set_account(last_root);
        restart_service(world.app);
      }
      switch (dice.pick(4)) {
        case 0:
          (void)world.start->wait_for_attempts(world.start->attempts() + 1,
                                               std::chrono::milliseconds(5));
          break;
        case 1:
          if (world.clock->sleepers() > 0) world.clock->advance(500);
          break;
        case 2:
          gates[dice.pick(gates.size())]->open();
          break;
        default:
          break;
      }
    }
    world.start->script({}, Reply::Success);
    for (test_support::Gate* gate : gates) gate->open();
    // Every pause is let pass as soon as it begins, until no start thread is left.
    const auto until = std::chrono::steady_clock::now() + kLong;
    while (!world.wait_until_starts_ended(std::chrono::milliseconds(0))) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      if (world.clock->wait_for_sleepers(1, std::chrono::milliseconds(1)))
        world.clock->advance(500);
    }
    if (stop_last) {
      EXPECT_EQ(world.slot(), "stopped");
      EXPECT_TRUE(test_support::eventually([&] { return world.start->alive() == 0; }));
    } else {
      EXPECT_EQ(world.slot(), "running");
      const std::optional<std::size_t> running = world.running_attempt();
      ASSERT_TRUE(running.has_value());
      EXPECT_EQ(world.start->roots().at(*running), last_root);
      EXPECT_TRUE(test_support::eventually([&] { return world.start->alive() == 1; }));
    }
    stop_and_wait(world);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace bridge_lifecycle_tsan_test
}  // namespace
}  // namespace app::bridge
