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

// Where the base and remote rows stand. Two equal stamps mean that no row of either table was
// written in between, by this connection or by another: rows read at the first still hold.
// A write rolled back afterwards still changes the stamp.
struct RowsStamp {
  std::uint64_t writes = 0;       // rows of the two tables written through this connection
  std::int64_t data_version = 0;  // moves when another connection commits

  friend bool operator==(const RowsStamp&, const RowsStamp&) = default;
};

// Owned by the thread that runs its engine; the connection has no mutex of its own.
class StateDb {
 public:
  // Opens or creates the store at `path`. The creation of missing tables, the addition of
  // missing columns and the version check run in one transaction: an interrupted open is redone
  // whole by the next, and a store of another version is refused without being changed.
  static DbResult<StateDb> open(const std::filesystem::path& path);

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

  Connection& connection() { return connection_; }

 private:
  explicit StateDb(Connection connection)
      : other_row_writes_(std::make_unique<std::uint64_t>(0)), connection_(std::move(connection)) {}
  DbResult<void> bring_to_schema();
  // Counts every row inserted, updated or deleted in the base and remote tables, whatever
  // statement did it, without a trigger: a trigger would run a program for every row and stop
  // SQLite from clearing a table wholesale.
  void count_row_writes();

  // Rows written to the other tables, counted by the connection's update hook. On the heap, so
  // the hook's pointer holds when the store moves; declared first, so it outlives the
  // connection.
  std::unique_ptr<std::uint64_t> other_row_writes_;
  Connection connection_;
};

}  // namespace engine::db
