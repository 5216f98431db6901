// The entropy the upload guard measured on a node's content (table `content`), so that a file
// whose content turned high-entropy can be told from one that always was. A value lives exactly
// as long as the node's base row: every forgetting of a base row drops it too.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "protocol/ids.h"

namespace engine::db {

// The stored value, or none when the node has no row (never 0 in its place). Reuses one
// prepared statement across calls: the guard looks values up file by file.
[[nodiscard]] DbResult<std::optional<std::int64_t>> get_entropy(StateDb& db,
                                                                const protocol::NodeId& node_id);

[[nodiscard]] DbResult<void> upsert_entropy(StateDb& db, const protocol::NodeId& node_id,
                                            std::int64_t entropy);

}  // namespace engine::db
