// The whole engine under random weather: one seed builds a world (a real root on disk with its
// areas, the recycle bin and a folder outside the root in one scratch folder, a real store file,
// the fake server over the in-memory archive, a manual clock), then rounds of random edits on
// both sides, faults on every layer (file system, store, server) and crashes at a chosen durable
// step, each crash followed by a new engine opened on the same files. After every reopening and
// at the end it checks what must always hold:
// - no content lost: every content an edit wrote, unless a later edit on the same side replaced
//   or deleted it, lies in the root, the local-copies area, the recycle bin, the staging folder
//   (only between a crash and the next pass), or the server's tree or trash;
// - nothing outside the root, the store files and the engine's areas changed, the files behind
//   the links planted in the root included;
// and at the end, with the weather calm and the fleet's decisions taken, that a pass plans
// nothing within a bound, both trees hold the same items but those the engine keeps back on
// purpose, and no queued operation, intent, placement or staged file is left (but the staged
// download of a file kept back, which waits for its revision to be placeable).
//
// Every choice comes from the seed and transfers run inline, so a seed replays exactly: the same
// operations, events and final trees. On several workers the seed makes the same choices, but
// the threads' schedule, and so the run, may differ on a replay. The run is the test's own
// thread's, start to end.
//
// Forked, the engine talks to the archive through the real client, over HTTPS on loopback, to a
// server this process runs; each round's passes run in a process forked for them, which ends
// itself (`_exit`) at the armed step: a disk change, a store sync, or a server write before it
// is sent or once its answer came. This process then opens the engine again on the same files.
// The choices are the seed's as before; what happens on the wire and in the child may differ on
// a replay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct HarnessOptions {
  // Edit-and-pass rounds after the first synchronisation.
  std::size_t rounds = 8;
  // Workers of a transfer batch; 1 runs every transfer inline, as a replay needs.
  std::uint64_t parallel_transfers = 1;
  // Each chunk and content transfer first sleeps this long on the clock, so that transfers on
  // several workers overlap.
  std::uint64_t transfer_latency_ms = 0;
  // Share of rounds, in percent, that crash at a chosen step.
  unsigned crash_percent = 40;
  // Rounds in a forked process on the real client against the loopback server.
  bool forked = false;
};

// What one seed's run did and found.
struct HarnessRun {
  std::uint64_t seed = 0;
  // The run's own record: every edit, fault, crash, fleet decision and pass outcome, in order.
  std::vector<std::string> operations;
  // The engine's events as JSON texts, in order.
  std::vector<std::string> events;
  // Both trees at the end, one line per item: path, kind and digest.
  std::string local_tree;
  std::string server_tree;
  // Every broken rule, with where it broke; empty when the run is sound.
  std::vector<std::string> failures;
  // The store's schema and rows, taken when a rule broke.
  std::string store_dump;
};

[[nodiscard]] HarnessRun run_harness_seed(std::uint64_t seed, const HarnessOptions& options);

// The whole report of a failed run: its failures, operations, events, trees and store.
std::string describe_run(const HarnessRun& run);

// The body of a test of random runs: seeds from a random start until the seconds in
// `budget_variable` (`default_seconds` when unset) are spent, or the one run of the seed
// VELUCARTA_E2E_SEED names, whose whole run is printed even when it passes. A run that breaks a
// rule fails the current test with its seed, the command that replays it (`test`, as
// --gtest_filter takes it) and the whole run; an abort inside the engine prints the seed.
void run_seeds_in_budget(const HarnessOptions& options, const char* budget_variable,
                         std::uint64_t default_seconds, const char* test);

}  // namespace test_support
