// Pure helpers the execution of plan actions shares with the transfers: the base row a synced
// item gets, the folder node an item lies in, and the staging name of a download.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/local_scan.h"
#include "engine/pass_types.h"
#include "protocol/ids.h"

namespace engine {

// The base row of a node that is in step: the server's view from `remote` (a row without a
// parent lies at `root_id`), the local name, file id, size and time from `entry`. A folder has
// no digest; a file keeps `digest` when given, else the server's.
db::BaseRow base_row_from_scan(const db::RemoteRow& remote, const protocol::NodeId& root_id,
                               const LocalEntry& entry, const std::optional<std::string>& digest);

// The node of the folder `path` lies in: `root_id` at the top of the synced root, the base
// tree's node of the parent path below it, none for the root itself or an unknown parent.
std::optional<protocol::NodeId> parent_node_id(const PassContext& pass, const RelPath& path,
                                               const protocol::NodeId& root_id);

// Drops `node` from the pass's base map and from every folder-map entry that names it.
void forget_in_pass(PassContext& pass, const protocol::NodeId& node);

// The highest of `path` and its ancestors that `trashed` lists: the folder whose trash takes
// `path` with it.
RelPath top_trashed(const RelPath& path, const std::set<RelPath>& trashed);

// The outcome of a store error: it ends the pass.
inline ItemOutcome stop_with(db::DbError error) { return ItemOutcome::Stop{std::move(error)}; }

// "dl-<hex of the node id>-<hex of the revision>": the file a download is staged under.
std::string staging_name(const protocol::NodeId& node, const protocol::Revision& revision);

}  // namespace engine
