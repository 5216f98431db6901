/*
 * Checks on one thread, without starting a service, when a stop's waiter wakes and what announcing
 * a service change asks of the shell, in which order.
 */
#include "app/bridge/lifecycle.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/app/lifecycle_world.h"

namespace app::bridge {
namespace {
namespace bridge_lifecycle_test {

using test_support::FakeShell;
using test_support::ShellCall;
using ::testing::ElementsAre;

TEST(StopCompletion, WakesWhenTheStopEndsOrIsAbandoned) {
  std::promise<void> ended;
  StopCompletion finished(ended.get_future());
  // A zero limit only polls, so the test never sleeps; polling leaves the future usable for the
  // next check.
  EXPECT_FALSE(finished.wait_for(std::chrono::milliseconds(0)));
  ended.set_value();
  EXPECT_TRUE(finished.wait_for(std::chrono::milliseconds(0)));

  // A stopping side dropped without a word does not leave its waiter to the limit.
  std::optional<std::promise<void>> lost(std::in_place);
  StopCompletion abandoned(lost->get_future());
  EXPECT_FALSE(abandoned.wait_for(std::chrono::milliseconds(0)));
  // Destroying an unfulfilled promise stores a broken_promise error, which makes the future ready
  // just as a value would.
  lost.reset();
  EXPECT_TRUE(abandoned.wait_for(std::chrono::milliseconds(0)));
}

TEST(EmitServiceChanged, TellsEveryWindowOnceWithoutPayloadThenRefreshesTheTray) {
  test_support::LifecycleWorld world;
  emit_service_changed(world.app);
  // ElementsAre fixes count and order: a second emit, or a tray refresh before the event, fails.
  EXPECT_THAT(world.shell->calls(),
              ElementsAre(ShellCall{"emit_all", {"service-changed", std::string(FakeShell::kNone)}},
                          ShellCall{"refresh_tray", {}}));
}

}  // namespace bridge_lifecycle_test
}  // namespace
}  // namespace app::bridge
