/*
 * Runs the second-launch handler over a table of argument lists and counts the calls that the
 * test's shell received.
 */
#include "app/gtk/second_instance.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/app/bridge_app.h"

namespace app::main {
namespace {
namespace gtk_second_instance_test {

TEST(SecondInstance, ShowsTheWindowUnlessTheLaunchAsksToStartHidden) {
  struct Case {
    std::vector<std::string> arguments;
    bool shown;
  };
  const Case cases[] = {
      {{}, true},
      {{"velucarta"}, true},
      {{"velucarta", "--minimized"}, false},
      {{"--minimized", "--other"}, false},
      // Only the exact argument starts hidden.
      {{"velucarta", "--minimized=1"}, true},
      {{"velucarta", "--Minimized"}, true},
      {{"velucarta", " --minimized"}, true},
  };
  for (const Case& c : cases) {
    // A new application for each case, so the calls counted for one list cannot come from the one
    // before.
    test_support::BridgeApp world;
    on_second_instance(world.app, c.arguments, "/home/anna");
    EXPECT_EQ(world.shell->calls_of("show_main_window").size(), c.shown ? 1u : 0u)
        << testing::PrintToString(c.arguments);
    // The total also catches a call to anything other than `show_main_window`, which the first
    // check would miss.
    EXPECT_EQ(world.shell->calls().size(), c.shown ? 1u : 0u) << "nothing else happens";
  }
}

}  // namespace gtk_second_instance_test
}  // namespace
}  // namespace app::main
