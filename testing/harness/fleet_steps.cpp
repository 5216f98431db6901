/*
 * Starts a fleet on a scratch world whose layout already names a workspaces folder, prepares the
 * loop inputs and state for it, and offers views of the world's log and notices.
 */
#include "testing/harness/fleet_steps.h"

#include <algorithm>
#include <variant>

#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/state/layout.h"

namespace test_support {
namespace {

constexpr std::uint64_t kStepsSeed = 11;

// The layout goes into the folder that start() passes as the account folder, and it must be there
// before the fleet starts.
service::fleet::FleetContext started_with_workspaces_folder(FleetWorld& w) {
  service::state::Layout layout;
  layout.folder_name = "Spazi";
  CHECK(service::state::Layout::save(layout, w.state().string()).has_value(),
        "the test's layout is saved");
  return w.start_or_abort();
}

}  // namespace

// Members initialise in declaration order: the fleet needs the world, the inputs need the fleet,
// and the loop needs the inputs' timings.
FleetSteps::FleetSteps()
    : fleet(started_with_workspaces_folder(w)),
      inputs{fleet.environment.account,
             service::fleet::LogoSettings{w.data().string(), w.owner().server_url, w.owner().email},
             service::FleetTimings::standard(nullptr)},
      loop(service::fleet::LoopState::start(kStepsSeed, inputs.timings, w.clock().now_ms())) {}

std::size_t FleetSteps::lines_with(std::string_view part) const {
  const std::vector<std::string> lines = w.lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(part) != std::string::npos;
  }));
}

std::vector<service::NoticeView> FleetSteps::notices() const {
  std::vector<service::NoticeView> out;
  for (const service::ServiceEvent& event : w.notices()) {
    // std::get cannot throw here, since FleetWorld::notices() keeps just the events that hold a
    // NoticeView.
    out.push_back(std::get<service::NoticeView>(event.payload));
  }
  return out;
}

}  // namespace test_support
