// The writers that record the outcome of one completed step of execution: each changes the base
// row of a node together with the queue, the holds, the placements, the measured entropy or the
// meta table, in one transaction. Either every statement of a writer is stored or none is; the
// first failing statement rolls the whole writer back and is the error returned. They compose
// the tables' plain operations, which open no transaction of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/base_table.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "platform/fs/rel_path.h"
#include "protocol/ids.h"

namespace engine::db {

// A hold to write while a node is forgotten: its path below the synced root, the digest of the
// held file when known, and the reason.
struct NewHold {
  platform::RelPath path;
  std::optional<std::string> sha256;
  std::string reason;
};

// The server refused an uploaded file as infected: drops the op and holds `path` with "rejected".
DbResult<void> reject_op(StateDb& db, std::int64_t op_id, std::string_view path,
                         std::optional<std::string_view> sha256);

// An upload was committed: stores its base row, drops the op and releases any hold of `path`.
DbResult<void> complete_op(StateDb& db, const BaseRow& row, std::int64_t op_id,
                           std::string_view path);

// A downloaded file was placed: stores its base row and drops the node's placement.
DbResult<void> commit_placement(StateDb& db, const BaseRow& row, const protocol::NodeId& node_id);

// A held item was moved: its hold, digest and reason unchanged, follows it to `new_path`.
DbResult<void> update_held(StateDb& db, std::string_view old_path,
                           std::optional<std::string_view> sha256, std::string_view reason,
                           const platform::RelPath& new_path);

// A local copy was evicted: forgets the node's base row and entropy, and the meta "evicting"
// (which goes even when the node had no base row).
DbResult<void> evict_base(StateDb& db, const protocol::NodeId& node_id);

// A queued folder creation, move or trash succeeded: stores the base row and drops the op.
DbResult<void> record_base_drop_op(StateDb& db, const BaseRow& row, std::int64_t op_id);

// As above, for when there may be no new base row: without one only the op is dropped.
DbResult<void> drop_op_record_base(StateDb& db, const std::optional<BaseRow>& row,
                                   std::int64_t op_id);

// A queued operation ended with the node gone: forgets its base row and entropy, drops the op.
DbResult<void> forget_base_and_op(StateDb& db, const protocol::NodeId& node_id, std::int64_t op_id);

// Forgets a node's base row and entropy and, when `hold` is given, holds its local file back.
DbResult<void> forget_base_and_hold(StateDb& db, const protocol::NodeId& node_id,
                                    const std::optional<NewHold>& hold);

}  // namespace engine::db
