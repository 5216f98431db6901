#include "engine/db/queue_table.h"

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<void> delete_op(StateDb& db, std::int64_t id) {
  return run_with_int64(db.connection(), "DELETE FROM ops WHERE id=?1", id);
}

}  // namespace engine::db
