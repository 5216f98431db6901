/*
 * Adds, reads, expires and re-dates the remembered changes in the table `recent`. Unsigned clock
 * readings go through stored_ms before they meet the signed column, while insert_recent binds a
 * time that is signed already.
 */
#include "engine/db/recent_table.h"

#include <limits>
#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

namespace {

// A monotonic reading as the signed column holds it; readings never come near the top bit.
std::int64_t stored_ms(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Capped, since a plain cast of a larger value would come out negative.
  return static_cast<std::int64_t>(ms < kMax ? ms : kMax);
}

}  // namespace

DbResult<std::vector<RecentEvent>> load_recent(StateDb& db) {
  return load_list<RecentEvent>(
      db.connection(), "SELECT at_ms,category FROM recent", [](RowReader& r) {
        return RecentEvent{r.int64(0), mass_category_from_text(r.text_view(1))};
      });
}

DbResult<void> insert_recent(StateDb& db, std::int64_t at_ms, MassCategory category) {
  return run_bound(
      db.connection(), "INSERT INTO recent(at_ms,category) VALUES(?1,?2)",
      [&](Statement& s) { s.bind_int64(1, at_ms).bind_text(2, mass_category_text(category)); });
}

DbResult<void> prune_recent(StateDb& db, std::uint64_t now_ms, std::uint64_t window_ms) {
  // At 1000 with a window of 600 the cutoff is 400, and a row at 400 stays because the comparison
  // is strict. For 100 and 600000 the bare difference would wrap round to a huge number and the
  // delete would take the whole window too.
  const std::uint64_t cutoff = now_ms > window_ms ? now_ms - window_ms : 0;
  return run_with_int64(db.connection(), "DELETE FROM recent WHERE at_ms < ?1", stored_ms(cutoff));
}

DbResult<void> retime_recent(StateDb& db, std::uint64_t now_ms) {
  return run_with_int64(db.connection(), "UPDATE recent SET at_ms=?1", stored_ms(now_ms));
}

}  // namespace engine::db
