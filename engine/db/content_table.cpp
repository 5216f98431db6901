/*
 * Reads and writes the measured entropy, one integer per node id. A lookup keeps three outcomes
 * apart: an error from preparing, stepping or reading, a success without a value, and the stored
 * integer. Writing to an id that has a row replaces its value.
 */
#include "engine/db/content_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::optional<std::int64_t>> get_entropy(StateDb& db, const protocol::NodeId& node_id) {
  auto statement = db.connection().prepare_cached("SELECT entropy FROM content WHERE node_id=?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  (*statement)->bind_text(1, node_id.text());
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // The step succeeded but found no row, which is an empty result and not an error.
  if (!*row) return std::optional<std::int64_t>{};
  auto value = (*statement)->int64(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>{*value};
}

DbResult<void> upsert_entropy(StateDb& db, const protocol::NodeId& node_id, std::int64_t entropy) {
  return run_bound(db.connection(),
                   "INSERT INTO content(node_id,entropy) VALUES(?1,?2)\n"
                   "             ON CONFLICT(node_id) DO UPDATE SET entropy=excluded.entropy",
                   [&](Statement& s) { s.bind_text(1, node_id.text()).bind_int64(2, entropy); });
}

}  // namespace engine::db
