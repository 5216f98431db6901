/*
 * Runs short sequences of table operations as single transactions. Each writer passes
 * in_transaction a lambda that returns at the first failing operation and otherwise returns the
 * result of its last one. The writers keep no state between calls, and the operations they call
 * must not begin a transaction, since SQLite refuses a BEGIN inside another.
 */
#include "engine/db/base_writers.h"

#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "engine/db/table_support.h"

namespace engine::db {

namespace {

// Stored as text in the held rows, so a new wording here would not match the rows already written.
constexpr std::string_view kRejectedReason = "rejected";

}  // namespace

// A hold that `path` already has is replaced, digest included: without `sha256` the new hold has
// none.
DbResult<void> reject_op(StateDb& db, std::int64_t op_id, std::string_view path,
                         std::optional<std::string_view> sha256) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto dropped = delete_op(db, op_id); !dropped) return dropped;
    return upsert_held(db, path, sha256, kRejectedReason);
  });
}

// A path without a hold is no error, so callers need not look for one first.
DbResult<void> complete_op(StateDb& db, const BaseRow& row, std::int64_t op_id,
                           std::string_view path) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto stored = upsert_base(db, row); !stored) return stored;
    if (auto dropped = delete_op(db, op_id); !dropped) return dropped;
    return delete_held(db, path);
  });
}

// The row is stored under its own node_id while the placement is dropped by the argument; the two
// are not compared here, so the caller must pass the same node in both.
DbResult<void> commit_placement(StateDb& db, const BaseRow& row, const protocol::NodeId& node_id) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto stored = upsert_base(db, row); !stored) return stored;
    return delete_placement(db, node_id);
  });
}

DbResult<void> update_held(StateDb& db, std::string_view old_path,
                           std::optional<std::string_view> sha256, std::string_view reason,
                           const platform::RelPath& new_path) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    // The old hold goes first: if both paths were equal, the opposite order would delete the hold
    // just written.
    if (auto released = delete_held(db, old_path); !released) return released;
    return upsert_held(db, new_path.text(), sha256, reason);
  });
}

DbResult<void> evict_base(StateDb& db, const protocol::NodeId& node_id) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    // Finding no row counts as success, so the meta key below is still removed.
    if (auto forgotten = delete_base(db, node_id); !forgotten) return forgotten;
    return db.delete_meta(meta_key::kEvicting);
  });
}

DbResult<void> record_base_drop_op(StateDb& db, const BaseRow& row, std::int64_t op_id) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto stored = upsert_base(db, row); !stored) return stored;
    return delete_op(db, op_id);
  });
}

DbResult<void> drop_op_record_base(StateDb& db, const std::optional<BaseRow>& row,
                                   std::int64_t op_id) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    // Without a row, a base row already stored stays as it is; forget_base_and_op is the writer
    // that removes one.
    if (row) {
      if (auto stored = upsert_base(db, *row); !stored) return stored;
    }
    return delete_op(db, op_id);
  });
}

DbResult<void> forget_base_and_op(StateDb& db, const protocol::NodeId& node_id,
                                  std::int64_t op_id) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto forgotten = delete_base(db, node_id); !forgotten) return forgotten;
    return delete_op(db, op_id);
  });
}

DbResult<void> forget_base_and_hold(StateDb& db, const protocol::NodeId& node_id,
                                    const std::optional<NewHold>& hold) {
  return in_transaction(db.connection(), [&]() -> DbResult<void> {
    if (auto forgotten = delete_base(db, node_id); !forgotten) return forgotten;
    // Success without a hold still commits the deletion above.
    if (!hold) return {};
    return upsert_held(db, hold->path.text(), optional_view(hold->sha256), hold->reason);
  });
}

}  // namespace engine::db
