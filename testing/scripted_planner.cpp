/*
 * Stands in for the engine's planner with queued plans and a record of what each call was given.
 * The callable from planner() and the ScriptedPlanner share one State, so plans pushed after it
 * was installed are still handed out. State has no lock: push, set_probe_items and seen must not
 * overlap a planner call on another thread.
 */
#include "testing/scripted_planner.h"

#include <deque>
#include <utility>

namespace test_support {

using engine::plan::Plan;
using engine::plan::PlanInputs;

struct ScriptedPlanner::State {
  std::deque<Plan> plans;
  std::vector<engine::plan::CrossMoveItem> probe_items;
  std::vector<PlanInputsSeen> seen;
};

ScriptedPlanner::ScriptedPlanner() : state_(std::make_shared<State>()) {}

void ScriptedPlanner::push(Plan plan) { state_->plans.push_back(std::move(plan)); }

void ScriptedPlanner::set_probe_items(std::vector<engine::plan::CrossMoveItem> items) {
  state_->probe_items = std::move(items);
}

std::function<Plan(const PlanInputs&)> ScriptedPlanner::planner() const {
  // Captures the shared pointer, not this, so the callable stays valid even after the
  // ScriptedPlanner is destroyed.
  return [state = state_](const PlanInputs& in) {
    PlanInputsSeen seen{
        .has_cross_board = in.cross_board != nullptr,
        .device_label = in.device_label,
        .conflict_label = in.conflict_label,
        .now_s = in.now_s,
        .max_folder_depth = in.max_folder_depth,
        .root_id = in.root_id,
        .base = in.base,
        .remote = in.remote,
        .local = in.local.entries(),
        .held = in.held,
        .busy_nodes = in.busy_nodes,
        .busy_paths = in.busy_paths,
        .busy_file_ids = in.busy_file_ids,
        .busy_digests = in.busy_digests,
        .placements = in.placements,
        .exclusions = in.exclusions,
        .deselected = in.deselected,
        .restrictions = in.restrictions,
        .may_delete = in.may_delete,
        .may_move = in.may_move,
        .may_write = in.may_write,
        .reverify = in.reverify,
        .decomposed = in.decomposed,
        .probe_answers = {},
    };
    // The board is asked now, while the inputs are at hand; only its answers are kept. They line
    // up by index with probe_items, and stay empty when there is no board.
    if (in.cross_board != nullptr) {
      for (const auto& item : state->probe_items) {
        seen.probe_answers.push_back(in.cross_board->held_elsewhere(item));
      }
    }
    // Recorded before a plan is chosen, so a call that gets the empty plan shows up in seen() as
    // well.
    state->seen.push_back(std::move(seen));
    if (state->plans.empty()) return Plan{};
    Plan next = std::move(state->plans.front());
    state->plans.pop_front();
    return next;
  };
}

// A reference to the live record: a later planner call may reallocate it, so don't hold on to an
// element across passes.
const std::vector<PlanInputsSeen>& ScriptedPlanner::seen() const { return state_->seen; }

Plan plan_of(std::vector<engine::plan::PlanAction> actions) {
  Plan plan;
  plan.actions = std::move(actions);
  return plan;
}

}  // namespace test_support
