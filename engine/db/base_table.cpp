/*
 * Maps rows of the base table to BaseRow and back, and reports successful changes to the journal.
 * Both writers read the base write counter before their statement and hand the journal the
 * difference, so it learns how many base writes that one statement was counted for. A failed base
 * statement returns its error without reaching the journal.
 */
#include "engine/db/base_table.h"

#include <utility>

#include "engine/db/node_columns.h"
#include "engine/db/row_journal.h"
#include "engine/db/table_support.h"

namespace engine::db {

// In the order the rows are stored, not by node id: ordering a rowid table by its text key walks
// the key's index and then searches the table for every row, which costs more than sorting the
// rows once they are all read.
DbResult<BaseRows> load_base(StateDb& db) {
  return load_rows<BaseRows>(
      db.connection(),
      "SELECT node_id,parent_id,name,local_name,kind,revision,sha256,status,read_only,\n"
      "                    file_id,size,mtime_ns FROM base",
      [](RowReader& r) {
        // Indexes here start at 0 and follow the SELECT list, so a column added or moved there
        // shifts them.
        BaseRow row;
        row.node_id = protocol::NodeId(r.text(0));
        row.parent_id = protocol::NodeId(r.text(1));
        row.name = r.text(2);
        row.local_name = r.text(3);
        row.kind = node_kind_from_text(r.text_view(4));
        row.revision = protocol::Revision(r.text(5));
        row.sha256 = r.optional_text_view(6);
        row.status = status_from_text(r.text_view(7));
        row.read_only = r.int64(8) != 0;
        // A NULL leaves file_id unset. SQLite integers are signed 64-bit, so file_id and size go
        // through unstored_bits here and stored_bits in upsert_base; the two conversions must stay
        // a pair.
        if (auto file_id = r.optional_int64(9)) row.file_id = unstored_bits(*file_id);
        row.size = unstored_bits(r.int64(10));
        row.mtime_ns = r.int64(11);
        return row;
      });
}

// A known node id has its other eleven columns overwritten in place, so the caller must pass a
// complete row: an unset sha256 or file_id replaces the stored value too.
DbResult<void> upsert_base(StateDb& db, const BaseRow& row) {
  const std::uint64_t before = db.row_writes().base;
  auto stored = run_bound(
      db.connection(),
      "INSERT INTO base(node_id,parent_id,name,local_name,kind,revision,sha256,status,\n"
      "                 read_only,file_id,size,mtime_ns)\n"
      "             VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)\n"
      "             ON CONFLICT(node_id) DO UPDATE SET\n"
      "               parent_id=excluded.parent_id, name=excluded.name,\n"
      "               local_name=excluded.local_name, kind=excluded.kind,\n"
      "               revision=excluded.revision, sha256=excluded.sha256,\n"
      "               status=excluded.status, read_only=excluded.read_only,\n"
      "               file_id=excluded.file_id, size=excluded.size, mtime_ns=excluded.mtime_ns",
      [&](Statement& s) {
        // Parameters count from 1, one above the column indexes in load_base: size is ?11 here and
        // column 10 there.
        s.bind_text(1, row.node_id.text())
            .bind_text(2, row.parent_id.text())
            .bind_text(3, row.name)
            .bind_text(4, row.local_name)
            .bind_text(5, row.kind.wire_name())
            .bind_text(6, row.revision.text())
            .bind_optional_text(7, optional_view(protocol::optional_text(row.sha256)))
            .bind_text(8, row.status.wire_name())
            .bind_int64(9, stored_flag(row.read_only))
            .bind_optional_int64(10, stored_bits(row.file_id))
            .bind_int64(11, stored_bits(row.size))
            .bind_int64(12, row.mtime_ns);
      });
  if (stored) db.journal().base_stored(row, db.row_writes().base - before);
  return stored;
}

// Removes the node's base row, then its content row. No transaction is opened here, so the two
// deletes land together only inside one the caller holds. SQLite treats a DELETE that matches no
// row as a success, so an unknown node id still reaches the journal and the second delete.
DbResult<void> delete_base(StateDb& db, const protocol::NodeId& node_id) {
  Connection& connection = db.connection();
  const std::uint64_t before = db.row_writes().base;
  if (auto base = run_with_text(connection, "DELETE FROM base WHERE node_id=?1", node_id.text());
      !base) {
    return base;
  }
  db.journal().base_forgotten(node_id, db.row_writes().base - before);
  return run_with_text(connection, "DELETE FROM content WHERE node_id=?1", node_id.text());
}

}  // namespace engine::db
