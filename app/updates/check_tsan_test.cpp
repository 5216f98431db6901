/*
 * Runs the daily loop and two direct callers against one shared world, so that their checks
 * overlap while they write the same status, pending update and announcement record. The final
 * state is read only after all threads are joined.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/updates/check.h"
#include "testing/app/update_world.h"

namespace app::updates {
namespace {
namespace updates_check_tsan_test {

using test_support::UpdateWorld;

// The daily thread and two callers of the command check at once; each writes its outcome, and
// the version they all find is announced once.
TEST(CheckThreads, TheDailyThreadAndCommandsCheckAtOnce) {
  UpdateWorld world;
  world.set_settings("beta", world.site.url());
  world.publish("stable", "1.7.4");
  world.publish("beta", "1.8.0-beta.2");
  constexpr int kRounds = 3;

  std::thread daily([&] {
    int rounds = 0;
    // The count goes up before the comparison, so the third pause returns false and the loop makes
    // exactly kRounds checks.
    daily_check_loop(world.app, world.key,
                     [&](std::chrono::seconds) { return ++rounds < kRounds; });
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const UpdateStatus status = check(world.app, world.key);
        EXPECT_EQ(status.result, UpdateResult(UpdateResult::Available));
      }
    });
  }
  daily.join();
  for (auto& caller : callers) caller.join();

  const UpdateStatus status = world.app.state().update_status.with([](auto& s) { return s; });
  EXPECT_FALSE(status.checking);
  EXPECT_EQ(status.version, "1.8.0-beta.2");
  const auto pending = world.app.state().pending_update.with([](auto& p) { return p; });
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->version, "1.8.0-beta.2");
  // Nine checks find the same version, yet only one may announce it.
  EXPECT_EQ(world.shell->calls_of("show_translated").size(), 1u);
  // Three threads, three rounds and two beta manifest requests per check, one to verify and one by
  // the updater: 3 * 3 * 2 = 18.
  EXPECT_EQ(world.site.requests("/beta/latest.json"), std::size_t{3 * kRounds * 2});
}

}  // namespace updates_check_tsan_test
}  // namespace
}  // namespace app::updates
