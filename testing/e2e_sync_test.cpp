// The engine end to end under random edits, faults and crashes (testing/harness/sync_harness.h).
//
// E2eSync.RandomSeeds runs seeds from a random start until its budget is spent:
// VELUCARTA_E2E_SECONDS (5 when unset), or VELUCARTA_E2E_SANITIZER_SECONDS in a sanitizer build.
// E2eForked.RandomSeeds does the same with each round in a forked process on the real client
// against the loopback server, on VELUCARTA_E2E_FORKED_SECONDS (or
// VELUCARTA_E2E_FORKED_SANITIZER_SECONDS). VELUCARTA_E2E_SEED runs the one run of that seed
// instead. A failing run prints its seed, the command that replays it, and the whole run; an
// abort inside the engine prints the seed before the process ends.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness/sync_harness.h"

namespace test_support {
namespace {
namespace e2e_sync_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kBudgetVariable = "VELUCARTA_E2E_SANITIZER_SECONDS";
constexpr const char* kForkedBudgetVariable = "VELUCARTA_E2E_FORKED_SANITIZER_SECONDS";
constexpr std::uint64_t kDefaultSeconds = 3;
#else
constexpr const char* kBudgetVariable = "VELUCARTA_E2E_SECONDS";
constexpr const char* kForkedBudgetVariable = "VELUCARTA_E2E_FORKED_SECONDS";
constexpr std::uint64_t kDefaultSeconds = 5;
#endif

TEST(E2eSync, RandomSeeds) {
  run_seeds_in_budget(HarnessOptions{}, kBudgetVariable, kDefaultSeconds, "E2eSync.RandomSeeds");
}

TEST(E2eForked, RandomSeeds) {
  HarnessOptions options;
  options.forked = true;
  run_seeds_in_budget(options, kForkedBudgetVariable, kDefaultSeconds, "E2eForked.RandomSeeds");
}

// A seed replays to the same run: the same operations, events and final trees.
TEST(E2eSync, ASeedReplaysIdentically) {
  const HarnessOptions options;
  for (const std::uint64_t seed : {std::uint64_t{20261215}, std::uint64_t{7}, std::uint64_t{42}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const HarnessRun first = run_harness_seed(seed, options);
    const HarnessRun second = run_harness_seed(seed, options);
    EXPECT_FALSE(first.operations.empty());
    EXPECT_EQ(first.operations, second.operations);
    EXPECT_EQ(first.events, second.events);
    EXPECT_EQ(first.local_tree, second.local_tree);
    EXPECT_EQ(first.server_tree, second.server_tree);
    EXPECT_EQ(first.failures, second.failures);
  }
}

}  // namespace e2e_sync_test
}  // namespace
}  // namespace test_support
