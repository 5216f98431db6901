// A planner for pass tests: it hands out the plans a test queued, one per pass (an empty plan
// once they run out), and keeps a copy of every `PlanInputs` it was given, so a test can check
// what the pass gathered for the planner. Install it through the engine's seams:
//   ScriptedPlanner planner;
//   engine::EngineTestPeer::seams(f.engine()).planner = planner.planner();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/exclusions.h"
#include "engine/local_scan.h"
#include "engine/plan/plan.h"

namespace test_support {

// The members of a PlanInputs, owned.
struct PlanInputsSeen {
  bool has_cross_board = false;
  std::string device_label;
  std::string conflict_label;
  std::uint64_t now_s = 0;
  std::uint64_t max_folder_depth = 0;
  engine::plan::NodeId root_id;
  engine::plan::BaseRows base;
  engine::plan::RemoteRows remote;
  std::vector<engine::LocalEntry> local;
  engine::plan::HeldRows held;
  std::set<engine::plan::NodeId> busy_nodes;
  std::set<std::string> busy_paths;
  std::set<std::uint64_t> busy_file_ids;
  std::set<std::string> busy_digests;
  std::map<std::uint64_t, engine::plan::NodeId> placements;
  engine::Exclusions exclusions;
  std::set<engine::plan::NodeId> deselected;
  std::map<engine::plan::NodeId, std::uint8_t> restrictions;
  bool may_delete = false;
  bool may_move = false;
  bool may_write = false;
  bool reverify = false;
  bool decomposed = false;
  // What the board probe answered for each item of `probe_items`, asked during the call.
  std::vector<bool> probe_answers;
};

class ScriptedPlanner {
 public:
  ScriptedPlanner();

  // The next pass gets `plan` (after the plans queued before it).
  void push(engine::plan::Plan plan);
  // Items the planner asks the board probe about in every call.
  void set_probe_items(std::vector<engine::plan::CrossMoveItem> items);
  // The callable to install as the engine's planner; it shares this object's state.
  std::function<engine::plan::Plan(const engine::plan::PlanInputs&)> planner() const;

  // Every call's inputs, in call order.
  const std::vector<PlanInputsSeen>& seen() const;
  std::size_t calls() const { return seen().size(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A plan of the given actions, in the order given, with nothing else.
engine::plan::Plan plan_of(std::vector<engine::plan::PlanAction> actions);

}  // namespace test_support
