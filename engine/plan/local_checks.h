// The planner's questions about the local side of one plan: a local file's digest (read at most
// once per plan, and not at all when the file still matches its base row), whether an entry left
// its base position, whether a path is held back by the "held" table, whether a node was moved
// or renamed on this computer only, and whether a local item lies inside a new local folder that
// pairs with a remote folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/plan/plan_context.h"

namespace engine::plan {

// The held reason of an item kept back while its folder is read-only.
inline constexpr std::string_view kReadOnlyHeldReason = "read_only";

// The content digest of the scan entry at `position`. The base row's digest when its file id,
// size and mtime equal the entry's and `reverify` is off; else the file is read once per plan
// (later questions get the same answer), Unstable when it changed while read or no longer
// matches the scan. A Locked failure appends one Locked notice.
LocalDigest local_digest(PlanContext& c, std::size_t position, const db::BaseRow* base);

// Starts reading ahead at the first local file without a node, the first new file the pass
// asks for, so that the workers read while the plan goes on. Called once the entries are
// paired with their nodes and the files that need no read are known: at once where every
// remote node but the root has a base row (no new file meets a new server file), else once
// the new server nodes' paths are known.
void read_ahead_first_new_files(PlanContext& c);
// Whether a node other than the root has a remote row and no base row.
bool any_remote_without_base(const PlanContext& c);

// Whether the entry's name differs from the base local name, or its folder's node is known
// and is not the base parent.
bool moved_from_base(const PlanContext& c, const db::BaseRow& base, std::size_t position);

// Whether `path` is held with exactly this digest (or none with none) and, for a "read_only"
// hold, its folder `parent` is still read-only.
bool is_held_unchanged(const PlanContext& c, const RelPath& path,
                       const std::optional<protocol::DigestText>& digest,
                       const std::optional<NodeId>& parent);

// Whether a proper ancestor of `path` is held.
bool is_under_held(const HeldRows& held, const RelPath& path);

// Whether the node was renamed or moved on this computer and not on the server, and the rights
// and the node's restriction let that change be sent.
bool is_local_move(const PlanContext& c, const NodeId& node);

// Whether an ancestor of `path` is a new local folder that pairs by name with a remote folder
// that is synced already or carries another key: the first ancestor that pairs decides.
bool is_inside_merged_folder(PlanContext& c, const RelPath& path);
// The same for the scan entry at `position`, each folder's verdict kept for the plan.
bool is_inside_merged_folder(PlanContext& c, std::size_t position);

}  // namespace engine::plan
