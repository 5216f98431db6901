// The state store of one sync engine: one SQLite file holding what the server last reported,
// what was last in step on both sides, the queued remote operations and the engine's
// bookkeeping. This unit opens (or creates) the file, brings it to the current schema, checks
// its version, and offers the meta key/value table and the store's random identifiers; the
// other tables' reads and writes build on the connection it owns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/sqlite.h"
#include "platform/encoding/hex.h"

namespace engine::db {

// Lower-case hexadecimal text of bytes (content digests, staged and temporary names).
using platform::hex_lower;

// The schema version this program writes and accepts, kept under meta "schema_version".
std::string_view schema_version_text();

// Where the base and remote rows stand. Two stamps the same for a table mean that no row of it
// was written in between, by this connection or by another: its rows read at the first still
// hold. A write rolled back afterwards still moves the stamp.
struct RowsStamp {
  std::uint64_t base_writes = 0;    // rows of base written through this connection
  std::uint64_t remote_writes = 0;  // rows of remote written through this connection
  // Rows of any table that SQLite cleared wholesale, without a count per table.
  std::uint64_t cleared = 0;
  std::int64_t data_version = 0;  // moves when another connection commits
  std::uint64_t rollbacks = 0;    // transactions and savepoints of this connection rolled back

  bool same_base(const RowsStamp& other) const {
    return base_writes == other.base_writes && same_elsewhere(other);
  }
  bool same_remote(const RowsStamp& other) const {
    return remote_writes == other.remote_writes && same_elsewhere(other);
  }
  // Every row written in between, if any, was counted by this connection's tables' counts and
  // stayed written: nothing cleared wholesale, committed by another connection or rolled back.
  bool same_elsewhere(const RowsStamp& other) const {
    return cleared == other.cleared && data_version == other.data_version &&
           rollbacks == other.rollbacks;
  }
  friend bool operator==(const RowsStamp&, const RowsStamp&) = default;
};

// The rows the connection's update hook saw written, by table, and the transactions its
// rollback hook saw rolled back.
struct RowWrites {
  std::uint64_t base = 0;
  std::uint64_t remote = 0;
  std::uint64_t other = 0;
  std::uint64_t rollbacks = 0;
};

class RowJournal;

// Owned by the thread that runs its engine; the connection has no mutex of its own.
class StateDb {
 public:
  // Opens or creates the store at `path`. The creation of missing tables, the addition of
  // missing columns and the version check run in one transaction: an interrupted open is redone
  // whole by the next, and a store of another version is refused without being changed.
  static DbResult<StateDb> open(const std::filesystem::path& path);
  StateDb(StateDb&&) noexcept;
  StateDb& operator=(StateDb&&) noexcept;
  ~StateDb();

  // Adds `column` with `declaration` to `table` unless the table has it; true when it was added.
  DbResult<bool> add_column_if_missing(SqlLiteral table, SqlLiteral column, SqlLiteral declaration);

  DbResult<std::optional<std::string>> get_meta(std::string_view key);
  DbResult<void> set_meta(std::string_view key, std::string_view value);
  DbResult<void> delete_meta(std::string_view key);
  // The same deletion under the statement text that opening and the cursor handling use.
  DbResult<void> remove_meta(std::string_view key);

  // A fresh random version-4 UUID text (8-4-4-4-12 lower-case hex) from SQLite's random source.
  DbResult<std::string> new_uuid();

  [[nodiscard]] DbResult<RowsStamp> rows_stamp();
  // The rows of base and remote counted so far, for a writer to tell how many it wrote.
  const RowWrites& row_writes() const { return *row_writes_; }
  // What the tables' writers note of the rows they store (engine/db/row_journal.h).
  RowJournal& journal() { return *journal_; }

  Connection& connection() { return connection_; }

 private:
  explicit StateDb(Connection connection);
  DbResult<void> bring_to_schema();
  // Counts every row inserted, updated or deleted in the base and remote tables, whatever
  // statement did it, without a trigger: a trigger would run a program for every row and stop
  // SQLite from clearing a table wholesale.
  void count_row_writes();

  // Counted by the connection's update hook. On the heap, so the hook's pointer holds when the
  // store moves; declared first, so it outlives the connection.
  std::unique_ptr<RowWrites> row_writes_;
  Connection connection_;
  std::unique_ptr<RowJournal> journal_;
};

}  // namespace engine::db
