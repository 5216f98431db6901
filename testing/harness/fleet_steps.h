// A started fleet for the tests of the loop's steps, called one by one without the loop: the
// layout names the workspaces folder "Spazi" (so workspace members can be opened), and the
// loop's state and inputs are those a loop would hand its steps at the world's clock, with the
// application's timings and the world's account client and logo folder.
//
// Owned by the test's thread, which owns the fleet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/fleet/loop_state.h"
#include "service/notice_view.h"
#include "testing/harness/fleet_world.h"

namespace test_support {

struct FleetSteps {
  FleetSteps();

  // The log lines that hold `part`.
  std::size_t lines_with(std::string_view part) const;
  // The fleet notices handed to the application so far.
  std::vector<service::NoticeView> notices() const;

  FleetWorld w;
  service::fleet::FleetContext fleet;
  service::fleet::LoopInputs inputs;
  service::fleet::LoopState loop;
};

}  // namespace test_support
