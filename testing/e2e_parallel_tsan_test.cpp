// The end-to-end runs of testing/harness/sync_harness.h with transfers on four workers, each chunk and
// content transfer slowed so that they overlap: the same edits, faults and crashes, and the same
// rules checked, where the runner's threads meet the hooks of the weather.
//
// It runs seeds from a random start for VELUCARTA_E2E_PARALLEL_SECONDS (3 when unset). A seed
// makes the same choices again, but the threads' schedule may differ, so a failing seed's
// replay (VELUCARTA_E2E_SEED) may pass; its printed run is the record of what happened.
#include <gtest/gtest.h>

#include "testing/harness/sync_harness.h"

namespace test_support {
namespace {
namespace e2e_parallel_tsan_test {

TEST(E2eParallelSync, RandomSeedsOnFourWorkers) {
  HarnessOptions options;
  options.parallel_transfers = 4;
  options.transfer_latency_ms = 20;
  run_seeds_in_budget(options, "VELUCARTA_E2E_PARALLEL_SECONDS", 3,
                      "E2eParallelSync.RandomSeedsOnFourWorkers");
}

}  // namespace e2e_parallel_tsan_test
}  // namespace
}  // namespace test_support
