/*
 * Stores, lists and drops rows of `intents`, with the id that insert_intent returns serving as the
 * handle for delete_intent.
 */
#include "engine/db/intent_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

DbResult<std::vector<IntentRow>> load_intents(StateDb& db) {
  // The vector keeps query order, so oldest first rests on ORDER BY id.
  return load_list<IntentRow>(
      db.connection(), "SELECT id,aside,original,expected FROM intents ORDER BY id",
      [](RowReader& r) {
        return IntentRow{r.int64(0), r.text(1), r.text(2), r.optional_text(3)};
      });
}

DbResult<std::int64_t> insert_intent(StateDb& db, std::string_view aside, std::string_view original,
                                     std::optional<std::string_view> expected) {
  // The id is left out of the column list, so SQLite assigns it.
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
