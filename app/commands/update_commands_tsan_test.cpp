/*
 * Checks the install where threads matter: two installs racing for one pending release, and an
 * install whose service does not finish stopping. Both call `install_pending_update` directly,
 * without a dispatcher, on a release that a check has just left pending. The second test holds the
 * service's fleet open across the restart and has to let it end before the world is torn down.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "app/commands/update_commands.h"
#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "app/updates/check.h"
#include "protocol/credentials.h"
#include "testing/app/lifecycle_world.h"
#include "testing/app/update_world.h"
#include "testing/eventually.h"

namespace app::commands {
namespace {
namespace commands_update_commands_tsan_test {

using test_support::ScriptedStart;
using test_support::UpdateWorld;
using testing::UnorderedElementsAre;

void make_pending(UpdateWorld& world) {
  world.set_settings("stable", world.site.url());
  world.publish("stable", "1.7.4");
  // A fatal failure here leaves only this helper; the calling test still goes on.
  ASSERT_EQ(updates::check(world.app, world.key).result,
            updates::UpdateResult(updates::UpdateResult::Available));
}

TEST(InstallUpdateThreads, TwoInstallsAtOnceInstallOnce) {
  UpdateWorld world;
  make_pending(world);
  // Both start as `Failed`, which the test does not expect from either, so a result that was never
  // written cannot pass. Each thread writes its own variable, and both are read only after the
  // joins.
  InstallOutcome first = InstallOutcome::Failed;
  InstallOutcome second = InstallOutcome::Failed;
  std::thread one([&] { first = install_pending_update(world.app); });
  std::thread two([&] { second = install_pending_update(world.app); });
  one.join();
  two.join();
  // Either thread may win, so the outcomes are compared without order.
  EXPECT_THAT((std::vector{first, second}),
              UnorderedElementsAre(InstallOutcome::Restarting, InstallOutcome::NothingPending));
  EXPECT_EQ(world.program_bytes(), UpdateWorld::package_of("1.7.4"));
  EXPECT_EQ(world.shell->calls_of("restart").size(), 1u);
}

TEST(InstallUpdateThreads, TheRestartFollowsAStopThatDoesNotEnd) {
  const auto start = std::make_shared<ScriptedStart>();
  UpdateWorld world({.start = ScriptedStart::seam(start),
                     .open_store =
                         [](std::string, std::string_view, std::string_view) {
                           return std::make_shared<protocol::MemoryCredentialStore>();
                         },
                     .install_waits_for_stop = std::chrono::milliseconds(100)});
  ASSERT_TRUE(Settings::update(world.app, [&](Settings& settings) {
                settings.server_url = "https://archivio.example";
                settings.email = "anna@example.it";
                settings.local_root = world.home.path() + "/root";
              }).has_value());
  start->script({ScriptedStart::Reply::Success}, ScriptedStart::Reply::OtherError);
  // Set before the service starts, so its fleet cannot end by itself and the install's wait must
  // run into its 100 ms limit.
  start->hold_service_ends(true);
  bridge::restart_service(world.app);
  // The service comes up on its own time. Installing before it runs would leave no fleet whose
  // stop could be held.
  ASSERT_TRUE(test_support::eventually([&] {
    return world.app.state().service.with(
        [](const ServiceSlot& slot) { return slot.is<ServiceSlot::Running>(); });
  }));
  make_pending(world);

  EXPECT_EQ(install_pending_update(world.app), InstallOutcome::Restarting);
  // The restart came while the service's fleet was still held from ending.
  EXPECT_EQ(world.shell->calls_of("restart").size(), 1u);
  const auto fleets = start->fleets();
  ASSERT_EQ(fleets.size(), 1u);
  EXPECT_FALSE(fleets[0]->ended());
  // The stop was really asked for, though not completed. The fleet may take the request a little
  // later, hence the wait.
  EXPECT_TRUE(test_support::eventually([&] { return fleets[0]->took_shutdown(); }));
  EXPECT_EQ(world.program_bytes(), UpdateWorld::package_of("1.7.4"));

  // Lets the held fleet end, then waits until nothing started by the script is alive, so that no
  // thread outlasts the world it uses.
  fleets[0]->end().open();
  EXPECT_TRUE(fleets[0]->wait_until_ended(std::chrono::seconds(20)));
  EXPECT_TRUE(test_support::eventually([&] { return start->alive() == 0; }));
}

}  // namespace commands_update_commands_tsan_test
}  // namespace
}  // namespace app::commands
