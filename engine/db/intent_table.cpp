#include "engine/db/intent_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::vector<IntentRow>> load_intents(StateDb& db) {
  std::vector<IntentRow> rows;
  auto walked =
      query_rows(db.connection(), "SELECT id,aside,original,expected FROM intents ORDER BY id",
                 kNoParameters, [&](const Statement& s) -> DbResult<void> {
                   RowReader r(s);
                   IntentRow row{r.int64(0), r.text(1), r.text(2), r.optional_text(3)};
                   if (auto ok = r.finish(); !ok) return ok;
                   rows.push_back(std::move(row));
                   return {};
                 });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

DbResult<std::int64_t> insert_intent(StateDb& db, std::string_view aside, std::string_view original,
                                     std::optional<std::string_view> expected) {
  return insert_returning_id(
      db.connection(), "INSERT INTO intents(aside,original,expected) VALUES(?1,?2,?3)",
      [&](Statement& s) {
        s.bind_text(1, aside).bind_text(2, original).bind_optional_text(3, expected);
      });
}

DbResult<void> delete_intent(StateDb& db, std::int64_t id) {
  return run_with_int64(db.connection(), "DELETE FROM intents WHERE id=?1", id);
}

}  // namespace engine::db
