// The queue of remote operations not yet confirmed by the server (table `ops`). Each row keeps
// a key made when the operation was queued and the operation itself as its stored JSON payload;
// ids increase in queueing order and are never reused.
#pragma once

#include <cstdint>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

// Drops the operation `id`; an id that is not stored is no error.
DbResult<void> delete_op(StateDb& db, std::int64_t id);

}  // namespace engine::db
