/*
 * Each function runs a single SQL statement on the `held` table through the shared statement
 * helpers and keeps no state between calls.
 */
#include "engine/db/held_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::map<std::string, HeldRow>> load_held(StateDb& db) {
  // The query needs no ORDER BY because the map sorts the rows: a space (0x20) comes before "/"
  // (0x2F), so "a b" precedes "a/b".
  return load_map<std::string, HeldRow>(
      db.connection(), "SELECT path,sha256,reason FROM held", [](RowReader& r) {
        std::string path = r.text(0);
        return std::pair{std::move(path), HeldRow{r.optional_text(1), r.text(2)}};
      });
}

DbResult<void> upsert_held(StateDb& db, std::string_view path,
                           std::optional<std::string_view> sha256, std::string_view reason) {
  // Taking sha256 from excluded even when it is NULL is what clears an older digest.
  return run_bound(db.connection(),
                   "INSERT INTO held(path,sha256,reason) VALUES(?1,?2,?3)\n"
                   "             ON CONFLICT(path) DO UPDATE SET sha256=excluded.sha256, "
                   "reason=excluded.reason",
                   [&](Statement& s) {
                     s.bind_text(1, path).bind_optional_text(2, sha256).bind_text(3, reason);
                   });
}

DbResult<void> delete_held(StateDb& db, std::string_view path) {
  return run_with_text(db.connection(), "DELETE FROM held WHERE path=?1", path);
}

}  // namespace engine::db
