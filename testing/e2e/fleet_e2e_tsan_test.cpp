// The fleet end to end (testing/harness/fleet_scenario.h) under ThreadSanitizer: the watcher, the fleet,
// the server's and the test's command threads meet. The same cases as fleet_e2e_test.cpp.
#include <gtest/gtest.h>

#include "testing/harness/fleet_scenario.h"

namespace test_support {
namespace {
namespace e2e_fleet_e2e_tsan_test {

TEST(FleetEndToEndThreads, FourMembersOnOneRoot) { run_four_member_scenario(); }

TEST(FleetEndToEndThreads, TheChecksSeeABrokenFleet) { run_broken_fleet_scenario(); }

}  // namespace e2e_fleet_e2e_tsan_test
}  // namespace
}  // namespace test_support
