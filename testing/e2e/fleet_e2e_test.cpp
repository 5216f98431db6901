// The fleet end to end on the loopback server (testing/harness/fleet_scenario.h), in the optimised and
// the sanitizer trees; its twin in fleet_e2e_tsan_test.cpp runs the same cases under
// ThreadSanitizer. Each wait is bounded by VELUCARTA_E2E_WAIT_SECONDS.
#include <gtest/gtest.h>

#include "testing/harness/fleet_scenario.h"

namespace test_support {
namespace {
namespace e2e_fleet_e2e_test {

TEST(FleetEndToEnd, FourMembersOnOneRoot) { run_four_member_scenario(); }

TEST(FleetEndToEnd, TheChecksSeeABrokenFleet) { run_broken_fleet_scenario(); }

}  // namespace e2e_fleet_e2e_test
}  // namespace
}  // namespace test_support
