/*
 * Stores one file id per node and loads the rows the other way round, as a map from file id to
 * node id. SQLite integers are signed, so an id passes through stored_bits when written and
 * unstored_bits when read; the two must remain inverses.
 */
#include "engine/db/placement_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::map<std::uint64_t, protocol::NodeId>> load_placements(StateDb& db) {
  std::map<std::uint64_t, protocol::NodeId> rows;
  auto walked = load_each(
      db.connection(), "SELECT node_id,file_id FROM placements",
      [](RowReader& r) {
        protocol::NodeId node_id(r.text(0));
        return std::pair{unstored_bits(r.int64(1)), std::move(node_id)};
      },
      [&](std::pair<std::uint64_t, protocol::NodeId>&& row) {
        // try_emplace leaves row.second unmoved when the key is taken, so it can still be
        // compared: n2 then n10 on id 7 ends as n10.
        auto [at, inserted] = rows.try_emplace(row.first, std::move(row.second));
        if (!inserted && row.second < at->second) at->second = std::move(row.second);
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

DbResult<void> upsert_placement(StateDb& db, const protocol::NodeId& node_id,
                                std::uint64_t file_id) {
  return run_bound(
      db.connection(),
      "INSERT INTO placements(node_id,file_id) VALUES(?1,?2)\n"
      "             ON CONFLICT(node_id) DO UPDATE SET file_id=excluded.file_id",
      [&](Statement& s) { s.bind_text(1, node_id.text()).bind_int64(2, stored_bits(file_id)); });
}

DbResult<void> delete_placement(StateDb& db, const protocol::NodeId& node_id) {
  return run_with_text(db.connection(), "DELETE FROM placements WHERE node_id=?1", node_id.text());
}

}  // namespace engine::db
