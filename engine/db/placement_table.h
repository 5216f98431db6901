// Downloaded files already placed in the synced root (table `placements`): per node, the local
// file id the placed file got. The planner recognises a placed file by its id, so the load is
// keyed that way round.
#pragma once

#include <cstdint>
#include <map>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "protocol/ids.h"

namespace engine::db {

// Every placement as file id -> node id, in ascending file id. File ids are inode numbers here,
// and a freed inode is handed out again, so two rows may carry one file id; the node id that
// comes first in byte order is kept, whatever order the rows are stored in.
[[nodiscard]] DbResult<std::map<std::uint64_t, protocol::NodeId>> load_placements(StateDb& db);

[[nodiscard]] DbResult<void> upsert_placement(StateDb& db, const protocol::NodeId& node_id,
                                              std::uint64_t file_id);

// Drops the placement of `node_id`; none stored is no error.
[[nodiscard]] DbResult<void> delete_placement(StateDb& db, const protocol::NodeId& node_id);

}  // namespace engine::db
