// The engine end to end under random edits, faults and crashes (testing/sync_harness.h).
//
// E2eSync.RandomSeeds runs seeds from a random start until its budget is spent:
// VELUCARTA_E2E_SECONDS (5 when unset), or VELUCARTA_E2E_SANITIZER_SECONDS in a sanitizer build.
// E2eForked.RandomSeeds does the same with each round in a forked process on the real client
// against the loopback server, on VELUCARTA_E2E_FORKED_SECONDS (or
// VELUCARTA_E2E_FORKED_SANITIZER_SECONDS). VELUCARTA_E2E_SEED runs the one run of that seed
// instead. A failing run prints its seed, the command that replays it, and the whole run; an
// abort inside the engine prints the seed before the process ends.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/random_runs.h"
#include "testing/sync_harness.h"

namespace test_support {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kBudgetVariable = "VELUCARTA_E2E_SANITIZER_SECONDS";
constexpr const char* kForkedBudgetVariable = "VELUCARTA_E2E_FORKED_SANITIZER_SECONDS";
constexpr std::uint64_t kDefaultSeconds = 3;
#else
constexpr const char* kBudgetVariable = "VELUCARTA_E2E_SECONDS";
constexpr const char* kForkedBudgetVariable = "VELUCARTA_E2E_FORKED_SECONDS";
constexpr std::uint64_t kDefaultSeconds = 5;
#endif

using testing_support::number_from_env;

std::string this_program() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "velucarta_e2e_tests";
}

// Runs one seed; a broken rule fails the test with the replay command and the whole run.
bool run_one(std::uint64_t seed, const HarnessOptions& options, const char* test) {
  const HarnessRun run = [&] {
    const testing_support::CaseUnderWay under_way(seed);
    return run_harness_seed(seed, options);
  }();
  if (run.failures.empty()) return true;
  ADD_FAILURE() << "seed " << seed << " broke " << run.failures.size()
                << " rule(s); replay it alone with:\n  VELUCARTA_E2E_SEED=" << seed << " "
                << this_program() << " --gtest_filter=" << test << "\n"
                << (options.forked ? "(the wire and the forked process may run otherwise on a "
                                     "replay)\n"
                                   : "")
                << describe_run(run);
  return false;
}

// Seeds from a random start until the budget in `variable` is spent, or the one seed given.
void run_seeds(const HarnessOptions& options, const char* variable, const char* test) {
  testing_support::print_seed_on_abort();
  if (const auto seed = number_from_env("VELUCARTA_E2E_SEED")) {
    // A replay shows its run even when it passes, to be compared with the failure's.
    if (run_one(*seed, options, test))
      std::printf("%s", describe_run(run_harness_seed(*seed, options)).c_str());
    return;
  }
  const auto budget = std::chrono::seconds(number_from_env(variable).value_or(kDefaultSeconds));
  const std::uint64_t start_seed =
      std::random_device{}() * 4'294'967'296ULL ^ std::random_device{}();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    if (!run_one(start_seed + runs++, options, test)) break;
  }
  std::printf("%llu runs from seed %llu\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(start_seed));
}

TEST(E2eSync, RandomSeeds) { run_seeds(HarnessOptions{}, kBudgetVariable, "E2eSync.RandomSeeds"); }

TEST(E2eForked, RandomSeeds) {
  HarnessOptions options;
  options.forked = true;
  run_seeds(options, kForkedBudgetVariable, "E2eForked.RandomSeeds");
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

}  // namespace
}  // namespace test_support
