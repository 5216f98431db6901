/*
 * Runs three reader threads against one writer that switches a ServiceShared between two known
 * states, and checks that each copy equals one of them whole. Expected views are computed
 * beforehand on private states with the same write function, so a mix of both states matches
 * neither. Readers stop once the writer has set done.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/snapshots.h"
#include "testing/run_counts.h"

namespace service {
namespace {
namespace snapshots_tsan_test {

// One of the two states the writer alternates: its members differ in every part a torn copy
// could mix.
struct Written {
  std::vector<PerimeterView> perimeters;
  std::optional<SharedQuota> quota;
  std::optional<std::string> logo;
  std::vector<MassChangeView> mass_changes;
  std::shared_ptr<const SelectionView> selection;
};

Written written(int which, std::size_t rows) {
  Written w;
  const std::string tag = which == 0 ? "a" : "b";
  for (std::size_t i = 0; i < rows; ++i) {
    w.perimeters.emplace_back().perimeter = "ws:" + tag + std::to_string(i);
    MassChangeView& change = w.mass_changes.emplace_back();
    change.id = tag + std::to_string(i);
    change.paths = {"x"};
  }
  // The row count drives the sizes: 3 rows give a quota of 3 out of 6 and 30 folders, 7 rows give
  // 7 out of 14 and 70 folders.
  w.quota = SharedQuota{.used = rows, .total = rows * 2};
  w.logo = tag;
  auto selection = std::make_shared<SelectionView>();
  for (std::size_t i = 0; i < rows * 10; ++i) {
    selection->folders.emplace_back().id = tag + std::to_string(i);
  }
  selection->total_files = rows;
  w.selection = selection;
  return w;
}

void write(SharedState& s, const Written& w) {
  // Member by member, as the fleet's writers do.
  s.perimeters = w.perimeters;
  s.quota = w.quota;
  s.logo = w.logo;
  s.mass_changes = w.mass_changes;
  // Must follow the list assignment, as the counts in the status have to match the new list.
  s.recount_pending();
  s.selection = w.selection;
}

TEST(Snapshots, ATakenSnapshotIsAlwaysOneOfTheWrittenStatesWhole) {
  const int rounds = static_cast<int>(testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 200));
  const Written states[] = {written(0, 3), written(1, 7)};
  StatusView statuses[2];
  std::vector<MassChangeView> changes[2];
  for (int i = 0; i < 2; ++i) {
    SharedState s;
    write(s, states[i]);
    statuses[i] = status_from(s);
    changes[i] = s.mass_changes;
  }

  ServiceShared shared;
  // Written before a reader starts: the initial state equals neither expected view and would fail
  // the checks.
  shared.with([&](SharedState& s) { write(s, states[0]); });
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // The body runs before the flag is tested, so each reader checks at least once even if the
      // writer finishes first.
      do {
        const StatusView status = status_snapshot(shared);
        EXPECT_TRUE(status == statuses[0] || status == statuses[1]);
        const SelectionView selection = selection_snapshot(shared);
        EXPECT_TRUE(selection == *states[0].selection || selection == *states[1].selection);
        const std::vector<MassChangeView> pending = pending_mass_changes_snapshot(shared);
        EXPECT_TRUE(pending == changes[0] || pending == changes[1]);
      } while (!done.load());
    });
  }
  for (int i = 0; i < rounds; ++i) {
    // Round 0 writes states[1], since states[0] is already in place, and later rounds alternate.
    shared.with([&](SharedState& s) { write(s, states[(i + 1) % 2]); });
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
}

}  // namespace snapshots_tsan_test
}  // namespace
}  // namespace service
