// The queue of remote operations not yet confirmed by the server (table `ops`). Each row keeps
// a key made when the operation was queued and the operation itself as its stored JSON payload;
// ids increase in queueing order and are never reused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/op_kind.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

struct OpRow {
  std::int64_t id = 0;
  std::string key;  // a StateDb::new_uuid identifier made when the operation was queued
  OpKind op;

  friend bool operator==(const OpRow&, const OpRow&) = default;
};

// Every queued operation in queueing order. One payload that does not decode fails the whole
// load with a conversion error on the payload column carrying the decoder's message: the queue
// is never handed out with an operation missing.
[[nodiscard]] DbResult<std::vector<OpRow>> load_ops(StateDb& db);

// Queues `op` under `key` and gives its id.
[[nodiscard]] DbResult<std::int64_t> insert_op(StateDb& db, std::string_view key, const OpKind& op);

// Rewrites the payload of the operation `id` whole; an id that is not stored changes nothing.
[[nodiscard]] DbResult<void> update_op(StateDb& db, std::int64_t id, const OpKind& op);

// Drops the operation `id`; an id that is not stored is no error.
[[nodiscard]] DbResult<void> delete_op(StateDb& db, std::int64_t id);

}  // namespace engine::db
