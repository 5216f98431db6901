#include "engine/db/state_db.h"

#include <array>
#include <utility>

#include "engine/db/meta_keys.h"
#include "engine/db/row_journal.h"
#include "platform/encoding/uuid.h"

namespace engine::db {

namespace {

constexpr SqlLiteral kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;";

// Creates whatever is missing; on a complete store every statement is a no-op and writes
// nothing, so a store that is then refused stays byte for byte as it was.
constexpr SqlLiteral kCreationBatch = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS remote (
    node_id TEXT PRIMARY KEY,
    parent_id TEXT,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT,
    revision TEXT NOT NULL,
    status TEXT NOT NULL,
    read_only TEXT,
    downloadable INTEGER NOT NULL,
    shared INTEGER NOT NULL DEFAULT 0,
    web_url TEXT
);
CREATE INDEX IF NOT EXISTS remote_parent ON remote(parent_id);
CREATE TABLE IF NOT EXISTS base (
    node_id TEXT PRIMARY KEY,
    parent_id TEXT NOT NULL,
    name TEXT NOT NULL,
    local_name TEXT NOT NULL,
    kind TEXT NOT NULL,
    revision TEXT NOT NULL,
    sha256 TEXT,
    status TEXT NOT NULL,
    read_only INTEGER NOT NULL,
    file_id INTEGER,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS ops (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key TEXT NOT NULL,
    payload TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS intents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    aside TEXT NOT NULL,
    original TEXT NOT NULL,
    expected TEXT
);
CREATE TABLE IF NOT EXISTS held (
    path TEXT PRIMARY KEY,
    sha256 TEXT,
    reason TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS mass (
    id TEXT PRIMARY KEY,
    category TEXT NOT NULL,
    state TEXT NOT NULL,
    items TEXT NOT NULL,
    sample TEXT NOT NULL,
    shared TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS placements (
    node_id TEXT PRIMARY KEY,
    file_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS recent (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at_ms INTEGER NOT NULL,
    category TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS content (
    node_id TEXT PRIMARY KEY,
    entropy INTEGER NOT NULL
);
)";

constexpr std::string_view kSchemaVersion = "1";

// Counts the rows that statements of this connection write, by table: base, remote and the
// others. The hook sees every row a statement inserts, updates or deletes one by one; a
// "DELETE" that SQLite clears wholesale passes it by, but still counts in the connection's
// total of changes.
void note_row_written(void* writes, int /*operation*/, const char* database, const char* table,
                      sqlite3_int64 /*rowid*/) {
  RowWrites& counts = *static_cast<RowWrites*>(writes);
  const std::string_view name(table);
  const bool main = std::string_view(database) == "main";
  if (main && name == "base") {
    ++counts.base;
  } else if (main && name == "remote") {
    ++counts.remote;
  } else {
    ++counts.other;
  }
}

// A transaction ended without its writes, by a ROLLBACK or by SQLite itself after a failure;
// a savepoint rolled back to is counted by the connection.
void note_rolled_back(void* writes) { ++static_cast<RowWrites*>(writes)->rollbacks; }

// Reads the one integer of a query that always gives one row.
DbResult<std::int64_t> single_int64(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(DbError::no_row());
  return statement.int64(0);
}

DbResult<std::int64_t> query_int64(Connection& connection, SqlLiteral sql) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return single_int64(**statement);
}

// The value of one hexadecimal digit, or nothing.
std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

DbResult<void> run_keyed(Connection& connection, SqlLiteral sql, std::string_view key) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->bind_text(1, key).execute();
}

}  // namespace

std::string_view schema_version_text() { return kSchemaVersion; }

DbResult<StateDb> StateDb::open(const std::filesystem::path& path) {
  auto connection = Connection::open(path, Connection::kStoreFlags);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The journal mode cannot change inside a transaction, so the pragmas come first.
  if (auto pragmas = connection->execute_batch(kPragmas); !pragmas) {
    return std::unexpected(std::move(pragmas.error()));
  }
  StateDb store(std::move(*connection));
  if (auto ready = store.bring_to_schema(); !ready)
    return std::unexpected(std::move(ready.error()));
  store.count_row_writes();
  return store;
}

StateDb::StateDb(Connection connection)
    : row_writes_(std::make_unique<RowWrites>()),
      connection_(std::move(connection)),
      journal_(std::make_unique<RowJournal>()) {}
StateDb::StateDb(StateDb&&) noexcept = default;
StateDb& StateDb::operator=(StateDb&&) noexcept = default;
StateDb::~StateDb() = default;

void StateDb::count_row_writes() {
  sqlite3_update_hook(connection_.handle(), note_row_written, row_writes_.get());
  sqlite3_rollback_hook(connection_.handle(), note_rolled_back, row_writes_.get());
}

DbResult<RowsStamp> StateDb::rows_stamp() {
  auto version = query_int64(connection_, "PRAGMA data_version");
  if (!version) return std::unexpected(std::move(version.error()));
  // Every row a statement changes counts in the total once; what the hook did not see was
  // cleared wholesale. A wholesale clear moves both tables' stamps, whichever table it
  // emptied, which costs a needless read at most.
  const auto total = static_cast<std::uint64_t>(sqlite3_total_changes64(connection_.handle()));
  const RowWrites& seen = *row_writes_;
  return RowsStamp{seen.base, seen.remote, total - seen.base - seen.remote - seen.other, *version,
                   seen.rollbacks + connection_.savepoints_rolled_back()};
}

DbResult<void> StateDb::bring_to_schema() {
  auto transaction = Transaction::begin(connection_);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  auto existed = query_int64(
      connection_, "SELECT count(*) > 0 FROM sqlite_master WHERE type='table' AND name='remote'");
  if (!existed) return std::unexpected(std::move(existed.error()));

  if (auto created = connection_.execute_batch(kCreationBatch); !created) {
    return std::unexpected(std::move(created.error()));
  }

  if (*existed != 0) {
    // Rows written before remote.shared existed carry no sharing flag; dropping the cursor makes
    // the next pass list the whole tree and rewrite every row. Being in the same transaction
    // as the column, the drop cannot be lost to an interruption.
    auto added_shared = add_column_if_missing("remote", "shared", "INTEGER NOT NULL DEFAULT 0");
    if (!added_shared) return std::unexpected(std::move(added_shared.error()));
    if (auto added = add_column_if_missing("mass", "shared", "TEXT NOT NULL DEFAULT '[]'");
        !added) {
      return std::unexpected(std::move(added.error()));
    }
    if (auto added = add_column_if_missing("remote", "web_url", "TEXT"); !added) {
      return std::unexpected(std::move(added.error()));
    }
    if (*added_shared) {
      if (auto removed = remove_meta(meta_key::kCursor); !removed) {
        return std::unexpected(std::move(removed.error()));
      }
    }
  }

  auto version = get_meta(meta_key::kSchemaVersion);
  if (!version) return std::unexpected(std::move(version.error()));
  if (!*version) {
    if (auto stored = set_meta(meta_key::kSchemaVersion, kSchemaVersion); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  } else if (**version != kSchemaVersion) {
    // Returning rolls back everything above: a newer store is left exactly as it was.
    return std::unexpected(DbError::text("versione dello schema non supportata: " + **version));
  }
  return transaction->commit();
}

DbResult<bool> StateDb::add_column_if_missing(SqlLiteral table, SqlLiteral column,
                                              SqlLiteral declaration) {
  auto probe =
      connection_.prepare_cached("SELECT count(*) > 0 FROM pragma_table_info(?1) WHERE name=?2");
  if (!probe) return std::unexpected(std::move(probe.error()));
  (*probe)->bind_text(1, table.text()).bind_text(2, column.text());
  auto present = single_int64(**probe);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present != 0) return false;
  auto alter =
      connection_.prepare_joined({"ALTER TABLE ", table, " ADD COLUMN ", column, " ", declaration});
  if (!alter) return std::unexpected(std::move(alter.error()));
  if (auto altered = alter->execute(); !altered) return std::unexpected(std::move(altered.error()));
  return true;
}

DbResult<std::optional<std::string>> StateDb::get_meta(std::string_view key) {
  auto statement = connection_.prepare_cached("SELECT value FROM meta WHERE key=?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  (*statement)->bind_text(1, key);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto value = (*statement)->text(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

DbResult<void> StateDb::set_meta(std::string_view key, std::string_view value) {
  auto statement = connection_.prepare_cached(
      "INSERT INTO meta(key,value) VALUES(?1,?2)\n"
      "             ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->bind_text(1, key).bind_text(2, value).execute();
}

DbResult<void> StateDb::delete_meta(std::string_view key) {
  return run_keyed(connection_, "DELETE FROM meta WHERE key=?1", key);
}

DbResult<void> StateDb::remove_meta(std::string_view key) {
  return run_keyed(connection_, "DELETE FROM meta WHERE key = ?1", key);
}

DbResult<std::string> StateDb::new_uuid() {
  auto statement = connection_.prepare_cached("SELECT lower(hex(randomblob(16)))");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(DbError::no_row());
  auto text = (*statement)->text_view(0);
  if (!text) return std::unexpected(std::move(text.error()));
  // Two digits per byte; a pair that is not hexadecimal (or missing) counts as 0.
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size() && 2 * i + 1 < text->size(); ++i) {
    const auto high = hex_digit((*text)[2 * i]);
    const auto low = hex_digit((*text)[2 * i + 1]);
    if (high && low) bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return platform::uuid_v4_text(bytes);
}

}  // namespace engine::db
