// The end-to-end runs of testing/sync_harness.h with transfers on four workers, each chunk and
// content transfer slowed so that they overlap: the same edits, faults and crashes, and the same
// rules checked, where the runner's threads meet the hooks of the weather.
//
// It runs seeds from a random start for VELUCARTA_E2E_PARALLEL_SECONDS (3 when unset). A seed
// makes the same choices again, but the threads' schedule may differ, so a failing seed's
// replay (VELUCARTA_E2E_SEED) may pass; its printed run is the record of what happened.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "testing/random_runs.h"
#include "testing/sync_harness.h"

namespace test_support {
namespace {

using testing_support::number_from_env;

HarnessOptions parallel_options() {
  HarnessOptions options;
  options.parallel_transfers = 4;
  options.transfer_latency_ms = 20;
  return options;
}

bool run_one(std::uint64_t seed) {
  const HarnessRun run = [&] {
    const testing_support::CaseUnderWay under_way(seed);
    return run_harness_seed(seed, parallel_options());
  }();
  if (run.failures.empty()) return true;
  ADD_FAILURE() << "seed " << seed << " broke " << run.failures.size()
                << " rule(s) on four workers; VELUCARTA_E2E_SEED=" << seed
                << " runs it again, though its schedule may differ\n"
                << describe_run(run);
  return false;
}

TEST(E2eParallelSync, RandomSeedsOnFourWorkers) {
  testing_support::print_seed_on_abort();
  if (const auto seed = number_from_env("VELUCARTA_E2E_SEED")) {
    if (run_one(*seed))
      std::printf("%s", describe_run(run_harness_seed(*seed, parallel_options())).c_str());
    return;
  }
  const auto budget =
      std::chrono::seconds(number_from_env("VELUCARTA_E2E_PARALLEL_SECONDS").value_or(3));
  const std::uint64_t start_seed =
      std::random_device{}() * 4'294'967'296ULL ^ std::random_device{}();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    if (!run_one(start_seed + runs++)) break;
  }
  std::printf("%llu runs from seed %llu\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(start_seed));
}

}  // namespace
}  // namespace test_support
