#include "engine/db/remote_table.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/db/meta_keys.h"
#include "engine/db/node_columns.h"
#include "engine/db/row_journal.h"
#include "engine/db/table_support.h"

namespace engine::db {

namespace {

constexpr SqlLiteral kUpsertRemote =
    "INSERT INTO remote(node_id,parent_id,name,kind,size,sha256,revision,status,\n"
    "                   read_only,downloadable,shared,web_url)\n"
    "             VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)\n"
    "             ON CONFLICT(node_id) DO UPDATE SET\n"
    "               parent_id=excluded.parent_id, name=excluded.name, kind=excluded.kind,\n"
    "               size=excluded.size, sha256=excluded.sha256, revision=excluded.revision,\n"
    "               status=excluded.status, read_only=excluded.read_only,\n"
    "               downloadable=excluded.downloadable, shared=excluded.shared,\n"
    "               web_url=excluded.web_url";

// The node and everything below it through parent links. UNION, not UNION ALL: the rows come
// from the server, and a parent cycle among them must end the walk instead of feeding it.
constexpr SqlLiteral kDeleteSubtree =
    "WITH RECURSIVE sub(id) AS (\n"
    "               SELECT ?1\n"
    "               UNION\n"
    "               SELECT r.node_id FROM remote r JOIN sub ON r.parent_id = sub.id\n"
    "             )\n"
    "             DELETE FROM remote WHERE node_id IN (SELECT id FROM sub)";

// An unknown reason reads as "permission": a node the store cannot name the reason for is
// still read-only.
protocol::ReadOnlyReason read_only_from_text(std::string_view text) {
  return protocol::ReadOnlyReason::find(text).value_or(protocol::ReadOnlyReason::Permission);
}

std::optional<std::string_view> text_of(const std::optional<protocol::NodeId>& id) {
  if (!id) return std::nullopt;
  return std::string_view(id->text());
}

std::optional<std::string_view> text_of(const std::optional<protocol::ReadOnlyReason>& reason) {
  if (!reason) return std::nullopt;
  return reason->wire_name();
}

// Binds the twelve columns in table order. An entry and a row bind alike, so a listing is
// written straight from its entries without building a row for each.
void bind_remote(Statement& s, std::string_view node_id,
                 const std::optional<protocol::NodeId>& parent_id, std::string_view name,
                 protocol::NodeKind kind, std::uint64_t size,
                 std::optional<std::string_view> sha256, const protocol::Revision& revision,
                 protocol::AvailabilityStatus status,
                 const std::optional<protocol::ReadOnlyReason>& read_only, bool downloadable,
                 bool shared, const std::optional<std::string>& web_url) {
  s.bind_text(1, node_id)
      .bind_optional_text(2, text_of(parent_id))
      .bind_text(3, name)
      .bind_text(4, kind.wire_name())
      .bind_int64(5, stored_bits(size))
      .bind_optional_text(6, sha256)
      .bind_text(7, revision.text())
      .bind_text(8, status.wire_name())
      .bind_optional_text(9, text_of(read_only))
      .bind_int64(10, stored_flag(downloadable))
      .bind_int64(11, stored_flag(shared))
      .bind_optional_text(12, optional_view(web_url));
}

void bind_row(Statement& s, const RemoteRow& row) {
  const std::optional<std::string> sha256 = protocol::optional_text(row.sha256);
  bind_remote(s, row.node_id.text(), row.parent_id, row.name, row.kind, row.size,
              optional_view(sha256), row.revision, row.status, row.read_only, row.downloadable,
              row.shared, row.web_url);
}

void bind_entry(Statement& s, const protocol::Entry& entry) {
  bind_remote(s, entry.id.text(), entry.parent_id, entry.name, entry.kind, entry.size,
              optional_view(entry.sha256), entry.revision, entry.status, entry.read_only,
              entry.downloadable, entry.shared_with_others, entry.web_url);
}

// Runs a statement prepared once for a whole page: bind, step to the end, make ready again.
template <class Bind>
DbResult<void> run_again(Statement& statement, Bind&& bind) {
  statement.reset();
  bind(statement);
  return statement.execute();
}

DbResult<void> set_cursor(StateDb& db, std::string_view cursor) {
  return db.set_meta(meta_key::kCursor, cursor);
}

}  // namespace

RemoteRow entry_to_remote_row(const protocol::Entry& entry) {
  return RemoteRow{.node_id = entry.id,
                   .parent_id = entry.parent_id,
                   .name = entry.name,
                   .sha256 = entry.sha256,
                   .revision = entry.revision,
                   .web_url = entry.web_url,
                   .size = entry.size,
                   .kind = entry.kind,
                   .status = entry.status,
                   .read_only = entry.read_only,
                   .downloadable = entry.downloadable,
                   .shared = entry.shared_with_others};
}

// In the order the rows are stored, for the reason load_base gives.
DbResult<RemoteRows> load_remote(StateDb& db) {
  return load_rows<RemoteRows>(
      db.connection(),
      "SELECT node_id,parent_id,name,kind,size,sha256,revision,status,read_only,\n"
      "                    downloadable,shared,web_url FROM remote",
      [](RowReader& r) {
        RemoteRow row;
        row.node_id = protocol::NodeId(r.text(0));
        if (auto parent = r.optional_text(1)) row.parent_id = protocol::NodeId(std::move(*parent));
        row.name = r.text(2);
        row.kind = node_kind_from_text(r.text_view(3));
        row.size = unstored_bits(r.int64(4));
        row.sha256 = r.optional_text_view(5);
        row.revision = protocol::Revision(r.text(6));
        row.status = status_from_text(r.text_view(7));
        if (auto reason = r.optional_text_view(8)) row.read_only = read_only_from_text(*reason);
        row.downloadable = r.int64(9) != 0;
        row.shared = r.int64(10) != 0;
        row.web_url = r.optional_text(11);
        return row;
      });
}

DbResult<void> upsert_remote(StateDb& db, const RemoteRow& row) {
  const std::uint64_t before = db.row_writes().remote;
  auto stored = run_bound(db.connection(), kUpsertRemote, [&](Statement& s) { bind_row(s, row); });
  if (stored) db.journal().remote_stored(row, db.row_writes().remote - before);
  return stored;
}

DbResult<void> replace_remote_listing(StateDb& db, std::span<const protocol::Entry> entries,
                                      std::string_view cursor) {
  // Stored by node id, the order a load gives the rows in: a table read in that order is taken
  // as it comes, with no sort after the read, and a change page keeps the order of the rows it
  // overwrites. The sort is stable, so of two entries of one id the later still wins.
  std::vector<const protocol::Entry*> by_id;
  by_id.reserve(entries.size());
  for (const protocol::Entry& entry : entries) by_id.push_back(&entry);
  std::stable_sort(by_id.begin(), by_id.end(),
                   [](const protocol::Entry* a, const protocol::Entry* b) { return a->id < b->id; });
  Connection& connection = db.connection();
  return in_transaction(connection, [&]() -> DbResult<void> {
    if (auto cleared = connection.execute("DELETE FROM remote"); !cleared) return cleared;
    auto upsert = connection.prepare_cached(kUpsertRemote);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    for (const protocol::Entry* entry : by_id) {
      auto stored = run_again(**upsert, [&](Statement& s) { bind_entry(s, *entry); });
      if (!stored) return stored;
    }
    return set_cursor(db, cursor);
  });
}

DbResult<void> apply_change_page(StateDb& db, std::span<const protocol::Change> changes,
                                 std::string_view cursor) {
  Connection& connection = db.connection();
  return in_transaction(connection, [&]() -> DbResult<void> {
    auto upsert = connection.prepare_cached(kUpsertRemote);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    auto delete_subtree = connection.prepare_cached(kDeleteSubtree);
    if (!delete_subtree) return std::unexpected(std::move(delete_subtree.error()));
    for (const protocol::Change& change : changes) {
      DbResult<void> applied;
      if (change.kind == protocol::ChangeKind::Delete) {
        applied = run_again(**delete_subtree,
                            [&](Statement& s) { s.bind_text(1, change.node_id.text()); });
      } else if (change.entry) {
        const std::uint64_t before = db.row_writes().remote;
        applied = run_again(**upsert, [&](Statement& s) { bind_entry(s, *change.entry); });
        if (applied) {
          db.journal().remote_stored(entry_to_remote_row(*change.entry),
                                     db.row_writes().remote - before);
        }
      }
      if (!applied) return applied;
    }
    return set_cursor(db, cursor);
  });
}

}  // namespace engine::db
