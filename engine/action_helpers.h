// Pure helpers the execution of plan actions shares with the transfers: the base row a synced
// item gets, the folder node an item lies in, and the staging name of a download.
#pragma once

#include <optional>
#include <string>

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

// "dl-<hex of the node id>-<hex of the revision>": the file a download is staged under.
std::string staging_name(const protocol::NodeId& node, const protocol::Revision& revision);

}  // namespace engine
