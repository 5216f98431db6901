// Planning in rounds against an in-memory server, so that a sequence of plans is tested as a
// sequence: each round lists the server as rows, scans the MemFs root, plans, checks the plan
// and carries it out, as the engine means each action (base bookkeeping, conflict copies,
// read-only changes, moves on either side, folder creations, downloads and uploads written
// whole, deletions only of a file that still has the expected digest), finding the node at a
// local path as the engine does, in the plan's anchors kept up to date by the actions carried
// out. An action the model or the file system refuses is left for the next round, as the
// engine leaves it; a placements row goes once its node has a base row or has left the server,
// and without the write right the actions that write to the server are dropped, both as the
// sync pass does.
// No events, transfers or threads: the engine's own execution is tested elsewhere.
//
//   PlanScenario s;
//   s.server().put_folder(s.space(), s.root(), "A");   // another device
//   s.settle();                                        // rounds until a plan is empty
//   s.world().fs().rename(...);                        // the user
//   const Plan first = s.round();
// Owned by the test's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan/plan.h"
#include "http/sync_api.h"
#include "testing/model/archive_model.h"
#include "testing/manual_clock.h"
#include "testing/harness/plan_world.h"

namespace test_support {

// Every path an action names.
std::vector<const platform::RelPath*> action_paths(const engine::plan::PlanAction& action);

class PlanScenario {
 public:
  explicit PlanScenario(platform::NamePlatform platform = platform::NamePlatform::Linux,
                        MemFs::Options fs_options = {});

  // The disk, the base and held rows, the rights; its remote rows are the server's, listed
  // again at the start of each round.
  PlanWorld& world() { return world_; }
  ArchiveModel& server() { return server_; }
  const http::Space& space() const { return space_; }
  const protocol::NodeId& root() const { return PlanWorld::kRoot; }

  // One round: the plan made and carried out; with `carried_out`, only that many of its first
  // actions, as when the engine stops in the middle of a plan.
  engine::plan::Plan round(std::optional<std::size_t> carried_out = std::nullopt);
  // Rounds until a plan has no actions, that plan included; after `bound` rounds the test
  // fails with the trees and every plan so far.
  std::vector<engine::plan::Plan> settle(std::size_t bound = 8);

  // The server's paths ("/A/b.txt"), the disk's ("A/b.txt", folders with a trailing "/"), each
  // with the content of a file, in order.
  std::vector<std::string> server_tree() const;
  std::vector<std::string> local_tree();
  // Both trees, the base rows and every plan so far: what a failure shows.
  std::string describe();

  // Printed by describe(): the seed of a generated case.
  std::optional<std::uint64_t> seed;

 private:
  void list_server();
  void carry_out(engine::plan::Plan& plan);

  ManualClock clock_;
  ArchiveModel server_;
  http::Space space_ = http::Space::personal();
  PlanWorld world_;
  std::vector<std::string> plans_;  // rendered, one per round
  std::uint64_t next_key_ = 0;

  friend class ScenarioActions;
};

}  // namespace test_support
