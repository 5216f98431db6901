// The three-way decision for every node that has a base row: what its base row (the last state
// both sides agreed on), its remote row (while the server lists it) and its paired local entry
// (while the scan holds one) ask for. One decision per node and plan, kept in the context's
// memo; a folder's decision asks for its children's, and the main pass drains the memo.
//
// Three procedures share the work and call each other through decide_node: the node present on
// all sides, the node whose remote copy is gone or cannot be placed, and (here) the node whose
// local copy is gone. A decision asked for while it is being computed reads Deferred, so a
// cycle through the folder recursion ends; so does a recursion deeper than
// kMaxPendingDecisions, which a damaged store or a hostile server tree could otherwise push
// past the stack.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/plan/plan_context.h"

namespace engine::plan {

// Far deeper than the server's folder-depth limit lets a synced tree grow, and shallow enough
// for any thread's stack: a nested decision takes up to about 10 KiB of it in the sanitizer
// build, so the bound fits in 4 MiB there, and in a fraction of that in a release build.
inline constexpr std::size_t kMaxPendingDecisions = 256;

// The node's decision, computed once per plan. The node must have a base row.
NodeOutcome decide_node(PlanContext& c, const NodeId& node);
// The same by the node's number in the context's rows.
NodeOutcome decide_node_at(PlanContext& c, std::size_t index);

// The node present on all sides: base row, a placeable remote row and the scan entry at
// `position` paired with it.
NodeOutcome reconcile_all_sides(PlanContext& c, const db::BaseRow& base,
                                const db::RemoteRow& remote, std::size_t position);

// The node whose remote copy is gone or cannot be placed, with the scan entry at `position`
// paired with it.
NodeOutcome reconcile_one_side_gone(PlanContext& c, const db::BaseRow& base, std::size_t position);

// Whether another member of the fleet published, among its new files, a file of the locally
// missing subtree the node belongs to. One walk per subtree top and plan.
bool missing_subtree_on_board(PlanContext& c, const NodeId& node);

// ".~sync-mv-" and the node id's bytes in lower-case hex: the name a two-step move parks an
// item under.
std::string temporary_name(const NodeId& node);

// Whether `name` is a temporary move name: the 10 bytes ".~sync-mv-" and possibly more.
bool is_temporary_name(std::string_view name);

// The base row of `node` goes; with `hold`, its local item is held back rather than removed.
NodeOutcome forget(const NodeId& node, std::optional<PlanAction::Hold> hold = std::nullopt);

}  // namespace engine::plan
