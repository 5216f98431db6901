#include "engine/db/held_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::map<std::string, HeldRow>> load_held(StateDb& db) {
  std::map<std::string, HeldRow> rows;
  auto walked = query_rows(db.connection(), "SELECT path,sha256,reason FROM held", kNoParameters,
                           [&](const Statement& s) -> DbResult<void> {
                             RowReader r(s);
                             std::string path = r.text(0);
                             HeldRow row{r.optional_text(1), r.text(2)};
                             if (auto ok = r.finish(); !ok) return ok;
                             rows.emplace(std::move(path), std::move(row));
                             return {};
                           });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

DbResult<void> upsert_held(StateDb& db, std::string_view path,
                           std::optional<std::string_view> sha256, std::string_view reason) {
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
