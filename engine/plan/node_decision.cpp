#include "engine/plan/node_decision.h"

#include <optional>
#include <vector>

#include "engine/node_tree.h"
#include "engine/plan/local_checks.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/name_matching.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"
#include "platform/encoding/hex.h"

namespace engine::plan {
namespace {

// The board walk gives up (answering no) after this many nodes.
constexpr std::size_t kMaxBoardWalk = 1'000'000;

bool is_base_folder(const db::BaseRow& row) { return row.kind == protocol::NodeKind::Folder; }

std::string_view last_name(const RelPath& path) {
  return path.is_root() ? std::string_view() : std::string_view(path.components().back());
}

// Counts one more pending decision for as long as it lives.
class PendingDecision {
 public:
  explicit PendingDecision(PlanContext& c) : c_(c) { ++c_.pending_decisions; }
  ~PendingDecision() { --c_.pending_decisions; }
  PendingDecision(const PendingDecision&) = delete;
  PendingDecision& operator=(const PendingDecision&) = delete;

 private:
  PlanContext& c_;
};

// A remote node whose name cannot be placed (or the root) whose local copy the user renamed or
// moved: the local name is sent to the server when everything allows it; none otherwise.
std::optional<NodeOutcome> repair_rename(PlanContext& c, const db::BaseRow& base,
                                         const db::RemoteRow& remote, std::size_t position) {
  const PlanInputs& in = c.inputs;
  const NodeId& node = base.node_id;
  if (!moved_from_base(c, base, position)) return std::nullopt;
  if (inherited_read_only(c, node)) return std::nullopt;
  const std::optional<NodeId> parent = parent_node_of_local(c, position);
  if (!parent) return std::nullopt;
  if (*parent != in.root_id && !is_placeable(c, *parent)) return std::nullopt;
  if (!in.may_move && *parent != base.parent_id) return std::nullopt;
  if (const auto code = in.restrictions.find(node); code != in.restrictions.end()) {
    if (code->second != static_cast<std::uint8_t>(Restriction::ChangeRefused) ||
        *parent != base.parent_id) {
      return std::nullopt;
    }
  }
  const RelPath& path = in.local.entries()[position].path;
  const std::string name(last_name(path));
  // A name the server refuses would be refused again in every pass.
  if (in.names.validate_name(name) || !unicode::is_valid_remote_name(name)) return std::nullopt;
  if (remote_child_by_name(c, *parent, name, node)) return std::nullopt;
  return PlanAction(PlanAction::RemoteMove{.node = node,
                                           .if_match = remote.revision,
                                           .from = path,
                                           .new_name = name,
                                           .new_parent = std::nullopt});
}

// A placeable node the server still lists whose local copy is gone.
NodeOutcome locally_missing(PlanContext& c, const db::BaseRow& base, const db::RemoteRow& remote) {
  const PlanInputs& in = c.inputs;
  const NodeId& node = base.node_id;
  const std::optional<RelPath> base_path =
      local_path_of_base(in.base, in.root_id, c.local_paths, node);
  if (base_path && in.local.is_held_back(*base_path)) return NodeOutcome::Deferred{};

  // A remote ancestor moved or renamed since the base: the item is elsewhere now, not deleted.
  if (remote.parent_id) {
    const NodeId* current = &*remote.parent_id;
    for (std::size_t steps = 0; steps < kMaxParentSteps; ++steps) {
      if (*current == in.root_id || !is_placeable(c, *current) ||
          c.local_by_node.contains(*current)) {
        break;
      }
      const auto b = in.base.find(*current);
      const auto r = in.remote.find(*current);
      if (b == in.base.end() || r == in.remote.end() || !is_base_folder(b->second)) break;
      if (!r->second.parent_id || *r->second.parent_id != b->second.parent_id ||
          r->second.name != b->second.name) {
        return forget(node);
      }
      current = &*r->second.parent_id;
    }
  }

  const std::string base_text = base_path ? join_path(*base_path) : std::string();
  if (const auto read_only = inherited_read_only(c, node)) {
    if (in.may_write || top_missing_ancestor(c, node) == node) {
      report_read_only(c, base_text, *read_only);
    }
    return forget(node);
  }
  const RelPath trash_path = base_path ? *base_path : RelPath(std::vector{base.local_name});
  if (!in.may_delete) {
    if (top_missing_ancestor(c, node) == node) {
      c.plan.notices.push_back(PlanNotice::RoleRestricted{
          join_path(trash_path), static_cast<std::uint8_t>(Restriction::DeleteNotPassed)});
    }
    return forget(node);
  }
  const bool remote_differs =
      !(remote.parent_id && *remote.parent_id == base.parent_id && remote.name == base.name);
  if (remote_differs) return forget(node);
  const auto trash = [&] {
    return NodeOutcome(PlanAction(
        PlanAction::RemoteTrash{.node = node, .if_match = remote.revision, .path = trash_path}));
  };

  if (!is_base_folder(base)) {
    // Changed on the server since the base: the file comes back rather than being trashed.
    if (remote.sha256 ? !(base.sha256 && *remote.sha256 == *base.sha256)
                      : base.sha256.has_value()) {
      return forget(node);
    }
    if (missing_subtree_on_board(c, node)) return report_cross_move(c, node, trash_path);
    return trash();
  }

  bool waits = false;
  bool crossed = false;
  if (const auto children = c.remote_children.find(node)) {
    for (const NodeId& child : *children) {
      const auto child_base = in.base.find(child);
      if (child_base == in.base.end() || child_base->second.parent_id != node) return forget(node);
      const auto child_remote = in.remote.find(child);
      CHECK(child_remote != in.remote.end(), "a remote child without a remote row");
      if (child_remote->second.name != child_base->second.name) return forget(node);
      const NodeOutcome decision = decide_node(c, child);
      const PlanAction* action = decision.get_if<PlanAction>();
      if (action != nullptr && action->is<PlanAction::RemoteTrash>()) continue;
      if (decision.is<NodeOutcome::Deferred>() ||
          (action != nullptr && action->is<PlanAction::RemoteMove>())) {
        waits = true;
      } else if (decision.is<NodeOutcome::Crossed>()) {
        crossed = true;
      } else {
        return forget(node);
      }
    }
  }
  if (waits) return NodeOutcome::Deferred{};
  if (crossed || missing_subtree_on_board(c, node)) return report_cross_move(c, node, trash_path);
  return trash();
}

// `at` is the node's number when it has one: every question about it then reads its slot in
// the context's arrays instead of looking its id up again.
NodeOutcome decide(PlanContext& c, const NodeId& node, std::optional<std::size_t> at) {
  const PlanInputs& in = c.inputs;
  if (in.busy_nodes.contains(node)) return NodeOutcome::Deferred{};
  const db::BaseRow* base = at ? c.rows.base(*at) : c.rows.base(node);
  CHECK(base != nullptr, "a decision asked for a node without a base row");
  const db::RemoteRow* remote = at ? c.rows.remote(*at) : c.rows.remote(node);
  const std::size_t* local = at ? c.local_by_node.find_at(*at) : c.local_by_node.find(node);
  std::optional<std::size_t> position;
  if (local != nullptr) {
    CHECK(*local < in.local.entries().size(), "a local position outside the scan");
    position = *local;
  }
  if (remote != nullptr && (at ? is_placeable_at(c, *at) : is_placeable(c, node))) {
    if (position) return reconcile_all_sides(c, *base, *remote, *position);
    return locally_missing(c, *base, *remote);
  }
  if (remote != nullptr) report_incompatible_name(c, node);
  if (!position) return forget(node);
  if (remote != nullptr) {
    if (std::optional<NodeOutcome> repair = repair_rename(c, *base, *remote, *position)) {
      return std::move(*repair);
    }
  }
  return reconcile_one_side_gone(c, *base, *position);
}

}  // namespace

NodeOutcome decide_node_at(PlanContext& c, std::size_t index) {
  if (const NodeOutcome* known = c.decisions.find_at(index)) return known->clone();
  // Too deep a recursion waits, unrecorded: the main pass asks again from the top.
  if (c.pending_decisions >= kMaxPendingDecisions) return NodeOutcome::Deferred{};
  // Deferred while it is being decided, so that a question coming back to it ends.
  c.decisions.assign_at(index, NodeOutcome::Deferred{});
  NodeOutcome outcome;
  {
    const PendingDecision pending(c);
    outcome = decide(c, c.rows.id(index), index);
  }
  c.decisions.assign_at(index, outcome.clone());
  return outcome;
}

NodeOutcome decide_node(PlanContext& c, const NodeId& node) {
  // A numbered node's decision lives in the map's array: no second search for it.
  if (c.decisions.bound()) {
    if (const std::optional<std::size_t> at = c.rows.index(node)) return decide_node_at(c, *at);
  }
  if (const NodeOutcome* known = c.decisions.find(node)) return known->clone();
  // Too deep a recursion waits, unrecorded: the main pass asks again from the top.
  if (c.pending_decisions >= kMaxPendingDecisions) return NodeOutcome::Deferred{};
  // Deferred while it is being decided, so that a question coming back to it ends.
  c.decisions.emplace(node, NodeOutcome::Deferred{});
  NodeOutcome outcome;
  {
    const PendingDecision pending(c);
    outcome = decide(c, node, std::nullopt);
  }
  c.decisions.insert_or_assign(node, outcome.clone());
  return outcome;
}

bool missing_subtree_on_board(PlanContext& c, const NodeId& node) {
  if (c.inputs.cross_board == nullptr) return false;
  const NodeId top = top_missing_ancestor(c, node);
  if (const auto known = c.probe_cache.find(top); known != c.probe_cache.end()) {
    return known->second;
  }
  bool found = false;
  std::vector<const NodeId*> stack{&top};
  std::size_t visited = 0;
  while (!stack.empty() && !found) {
    const NodeId& current = *stack.back();
    stack.pop_back();
    if (++visited > kMaxBoardWalk) break;
    const auto base = c.inputs.base.find(current);
    if (base != c.inputs.base.end() && !is_base_folder(base->second) &&
        !c.local_by_node.contains(current)) {
      found = c.inputs.cross_board->held_elsewhere(cross_move_item(base->second));
    }
    if (const auto children = c.base_children.find(current)) {
      for (const NodeId& child : *children) stack.push_back(&child);
    }
  }
  c.probe_cache.insert_or_assign(top, found);
  return found;
}

std::string temporary_name(const NodeId& node) {
  std::string name(kTempMovePrefix);
  name += platform::hex_lower(std::string_view(node.text()));
  return name;
}

NodeOutcome forget(const NodeId& node, std::optional<PlanAction::Hold> hold) {
  return PlanAction(PlanAction::ForgetBase{.node = node, .hold = std::move(hold)});
}

bool is_temporary_name(std::string_view name) { return name.starts_with(kTempMovePrefix); }

}  // namespace engine::plan
