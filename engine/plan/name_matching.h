// The name look-ups of one plan, which every pass must answer alike: the remote child of a folder
// that carries a name (the same name in the `decomposed` form, or the same comparison key for a
// placeable child), the local siblings that share a name, the free name for a conflict copy, and
// the helpers that append the plan's notices about names, read-only items and moves to another
// member.
//
// A remote folder's child names are tabled on the first question about the folder, so asking
// once for each of its children costs no scan of the folder per question.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/plan/plan_context.h"
#include "protocol/wire_enums.h"

namespace engine::plan {

// The first child of `folder` in id order, other than `excluded` (the empty id excludes
// nothing), whose remote name equals `name` in the `decomposed` form or, being placeable and
// not the root, has the same normalize_name key.
std::optional<NodeId> remote_child_by_name(PlanContext& c, const NodeId& folder,
                                           std::string_view name, const NodeId& excluded);

// The scan entries without a node in the folder `parent` whose name in the `decomposed` form
// is `name`, where there are two or more; null otherwise.
const std::vector<std::size_t>* siblings_of(const PlanContext& c, const std::string& parent,
                                            const std::string& name);

// What the conflict-copy name test looks at: the scan's keys and the remote child names of the
// folder in the `decomposed` form.
struct NameTakenState {
  const LocalScan& local;
  const platform::NameRules& names;
  const RemoteChildNames* remote = nullptr;  // null: the folder has no remote children
  bool decomposed = true;
};

// Whether a candidate conflict-copy path is used by a scan entry (by normalised key) or its
// name by a remote child of the folder.
bool name_taken(const NameTakenState& state, const RelPath& candidate);

// The path beside `path` (which has at least one component) for a conflict copy of the item
// there, free locally and remotely.
RelPath conflict_name_for(PlanContext& c, const RelPath& path, bool is_dir);

// Appends IncompatibleName for a node whose verdict is a NameIssue; nothing otherwise.
void report_incompatible_name(PlanContext& c, const NodeId& node);

// Appends ReadOnlyViolation with the reason, or, without the write right (where a read-only
// item is what the role means, not a fault), RoleRestricted with ChangeRefused.
void report_read_only(PlanContext& c, std::string path, protocol::ReadOnlyReason reason);

// Crossed, with a CrossPerimeterMove notice when `node` is the top of its missing subtree.
NodeOutcome report_cross_move(PlanContext& c, const NodeId& node, const RelPath& path);

}  // namespace engine::plan
