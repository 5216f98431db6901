/*
 * Adds outcomes to a plan one at a time and checks the finished result. Actions are appended in
 * the order they are emitted, while the check demands sorted ones, so sorting has to come between
 * the two. The nodes of moves are noted on the way in and gathered again from the actions to
 * compare.
 */
#include "engine/plan/plan.h"

#include <algorithm>

#include "platform/text/render.h"

namespace engine::plan {
namespace {

const NodeId* moved_node(const PlanAction& action) {
  if (const auto* local = action.get_if<PlanAction::LocalMove>()) return &local->node;
  if (const auto* remote = action.get_if<PlanAction::RemoteMove>()) return &remote->node;
  return nullptr;
}

}  // namespace

bool Plan::well_formed() const {
  for (std::size_t i = 1; i < actions.size(); ++i) {
    if (compare_actions(actions[i], actions[i - 1]) < 0) return false;
  }
  std::set<NodeId> movers;
  for (const PlanAction& action : actions) {
    if (const NodeId* node = moved_node(action)) movers.insert(*node);
  }
  // Compared as whole sets, so a node in `moved` without a move action fails just as a missing one
  // does.
  return movers == moved;
}

NodeOutcome NodeOutcome::clone() const {
  return std::visit(
      [](const auto& data) -> NodeOutcome {
        using T = std::remove_cvref_t<decltype(data)>;
        if constexpr (std::is_same_v<T, PlanAction>) {
          return data.clone();
        } else {
          return data;
        }
      },
      value());
}

void render_to(std::string& out, const NodeOutcome& outcome) {
  if (const PlanAction* action = outcome.get_if<PlanAction>()) {
    render_to(out, *action);
  } else if (outcome.is<NodeOutcome::Deferred>()) {
    out += "Deferred";
  } else if (outcome.is<NodeOutcome::Crossed>()) {
    out += "Crossed";
  } else {
    out += "Nothing";
  }
}

void emit(Plan& plan, NodeOutcome outcome) {
  if (outcome.is<NodeOutcome::Deferred>()) {
    ++plan.deferred;
    return;
  }
  if (!outcome.is<PlanAction>()) return;
  // The case is taken out whole: the outcome is used up here.
  PlanAction action = std::get<PlanAction>(std::move(outcome).take());
  // The node is read through a pointer into the action, so it is noted before the action is moved
  // away.
  if (const NodeId* node = moved_node(action)) plan.moved.insert(*node);
  plan.actions.push_back(std::move(action));
}

}  // namespace engine::plan
