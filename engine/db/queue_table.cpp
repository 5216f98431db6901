/*
 * Keeps queued operations as serialized text in the table `ops` and turns them back into OpKind
 * values. A load walks the rows by ascending id; the first one that cannot be read or decoded ends
 * the walk with an error, and the rows gathered so far are dropped. Both payload writers serialize
 * the operation before they run their statement.
 */
#include "engine/db/queue_table.h"

#include <utility>

#include "engine/db/table_support.h"

namespace engine::db {

namespace {

constexpr int kPayloadColumn = 2;

}  // namespace

DbResult<std::vector<OpRow>> load_ops(StateDb& db) {
  std::vector<OpRow> rows;
  auto statement = db.connection().prepare_cached("SELECT id,key,payload FROM ops ORDER BY id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto walked = for_each_row(**statement, [&](const Statement& s) -> DbResult<void> {
    RowReader r(s);
    const std::int64_t id = r.int64(0);
    std::string key = r.text(1);
    // A view is enough here: the payload is decoded before the callback returns.
    const std::string_view payload = r.text_view(kPayloadColumn);
    // Checked before the decode, so a wrong storage type is reported as such and not as a payload
    // that does not parse.
    if (auto ok = r.finish(); !ok) return ok;
    auto op = parse_op_payload(payload);
    if (!op) {
      return std::unexpected(DbError::conversion(kPayloadColumn, s.column_name(kPayloadColumn),
                                                 ValueType::Text, op.error().message()));
    }
    rows.push_back(OpRow{id, std::move(key), std::move(*op)});
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

DbResult<std::int64_t> insert_op(StateDb& db, std::string_view key, const OpKind& op) {
  const std::string payload = op.serialize();
  return insert_returning_id(db.connection(), "INSERT INTO ops(key,payload) VALUES(?1,?2)",
                             [&](Statement& s) { s.bind_text(1, key).bind_text(2, payload); });
}

DbResult<void> update_op(StateDb& db, std::int64_t id, const OpKind& op) {
  const std::string payload = op.serialize();
  return run_bound(db.connection(), "UPDATE ops SET payload=?2 WHERE id=?1",
                   [&](Statement& s) { s.bind_int64(1, id).bind_text(2, payload); });
}

DbResult<void> delete_op(StateDb& db, std::int64_t id) {
  return run_with_int64(db.connection(), "DELETE FROM ops WHERE id=?1", id);
}

}  // namespace engine::db
