// Where things are, for the reconciliation passes of one plan: the local path a new remote node
// gets, the local path of a folder node, the node behind the folder of a local entry, the
// placeable test, ancestry in the remote tree, the read-only reason a node inherits and the top
// of a chain of nodes whose local copies are gone.
//
// The remote tree comes from the server and may be damaged (cycles, missing parents, chains of
// any length): every walk here is a loop, and a walk up a chain of parents looks up at most
// kMaxParentSteps rows before it gives the answer stated below.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/plan/plan_context.h"
#include "protocol/wire_enums.h"

namespace engine::plan {

// The local path a new remote node gets: its parent's folder path and its remote name. None
// without a remote row or parent, below a folder with no local path, or in a cycle (a node
// whose path is being computed reads as none). Each node's answer is kept for the plan, where
// the reference given stays valid.
const std::optional<RelPath>& remote_path(PlanContext& c, const NodeId& node);
// The same for a node whose remote row (or the lack of one) is at hand.
const std::optional<RelPath>& remote_path(PlanContext& c, const NodeId& node,
                                          const db::RemoteRow* row);

// The local path of a node used as a parent folder: the root's is empty; a node with a local
// entry has that entry's path when it is a folder; a base node without a local folder has none;
// a placeable new node has its remote path.
std::optional<RelPath> folder_local_path(PlanContext& c, const NodeId& folder);

// The local path of the row's parent folder and the row's name.
std::optional<RelPath> expected_local_path(PlanContext& c, const db::RemoteRow& row);

// The node behind the folder holding the scan entry: the root for an entry in the root, else
// the node paired with the folder's entry (none when it has none).
std::optional<NodeId> parent_node_of_local(const PlanContext& c, std::size_t position);

// The node's remote row, only for a placeable node other than the root.
const db::RemoteRow* placeable_remote_row(const PlanContext& c, const NodeId& node);

// True for the root and for a node without a Placeable verdict.
bool is_unplaceable_or_root(const PlanContext& c, const NodeId& node);

// True for a node other than the root whose verdict is Placeable.
bool is_placeable(const PlanContext& c, const NodeId& node);
// The same by the node's number in the context's rows.
bool is_placeable_at(const PlanContext& c, std::size_t index);

// Whether `ancestor` is `node` or lies on its chain of remote parents.
bool is_remote_ancestor_or_self(const RemoteRows& remote, const NodeId& node,
                                const NodeId& ancestor);

// Whether a paired folder strictly below `path` lies too deep (too_deep_prefix). Only the scan
// entries below `path` are looked at.
bool has_too_deep_descendant(const PlanContext& c, const RelPath& path);

// Why the node may not be changed: `permission` for every node without the write right, else
// the reason on the node's remote row or the nearest remote parent's. None beyond the bound.
std::optional<protocol::ReadOnlyReason> inherited_read_only(const RemoteRows& remote,
                                                            bool may_write, const NodeId& node);
// The same over the plan's inputs, with no walk when no remote row has a reason.
std::optional<protocol::ReadOnlyReason> inherited_read_only(const PlanContext& c,
                                                            const NodeId& node);

// Each component through the rules' normalize_name: the form of the scan's key look-ups.
RelPath normalize_components(const platform::NameRules& names, const RelPath& path);

// The scan entry whose normalised key is that of `path`.
std::optional<std::size_t> local_index_of_path(const PlanContext& c, const RelPath& path);

// The highest node reached from `node` through base parents that are base folders without a
// local entry, the root's children being the highest; `node` itself when its parent does not
// qualify. At the bound, the node reached then.
NodeId top_missing_ancestor(const PlanContext& c, const NodeId& node);

}  // namespace engine::plan
