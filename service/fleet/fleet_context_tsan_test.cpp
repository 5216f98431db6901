// The handover of a started fleet to another thread, with its engines and their sinks.
#include <thread>

#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/members.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_fleet_context_tsan_test {

using engine::SyncState;
using test_support::FleetWorld;

// The handover takes the engines' sinks along: after it the fleet thread's calls reach the
// member sink, which writes the status map there.
TEST(FleetContextHandover, TheHandoverMovesEveryEngineToTheFleetThread) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  fleet.roots.layout.folder_name = "Spazi";
  w.open_workspace(fleet, "7", "Alfa");
  std::thread runner([&] {
    fleet.bind_to_this_thread();
    set_all_user_paused(fleet, true);
  });
  runner.join();
  const SharedState s = w.shared_state();
  const SyncState paused = SyncState::Paused{engine::PauseReason::User};
  EXPECT_EQ(s.member_states.at("personal"), paused);
  EXPECT_EQ(s.member_states.at("ws:7"), paused);
}

}  // namespace fleet_fleet_context_tsan_test
}  // namespace
}  // namespace service::fleet
