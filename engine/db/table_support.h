// The few shapes every table module of the state store repeats: running one bound statement to
// its end, walking the rows of a query, taking the new row's id, and running a group of steps
// as one transaction that commits whole or leaves nothing behind. Kept here so that each table
// reads as its statements and its row mapping, nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"

namespace engine::db {

// Borrows the cached statement of `sql`, lets `bind(Statement&)` bind its parameters, and steps
// it to the end. A writer called once per synced item prepares its statement only once.
template <class Bind>
DbResult<void> run_bound(Connection& connection, SqlLiteral sql, Bind&& bind) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  bind(**statement);
  return (*statement)->execute();
}

// The same for a statement whose only parameter ?1 is one text (a node id, a path, a key).
inline DbResult<void> run_with_text(Connection& connection, SqlLiteral sql,
                                    std::string_view value) {
  return run_bound(connection, sql, [&](Statement& s) { s.bind_text(1, value); });
}

inline DbResult<void> run_with_int64(Connection& connection, SqlLiteral sql, std::int64_t value) {
  return run_bound(connection, sql, [&](Statement& s) { s.bind_int64(1, value); });
}

// Runs an INSERT and gives the id SQLite assigned to the new row.
template <class Bind>
DbResult<std::int64_t> insert_returning_id(Connection& connection, SqlLiteral sql, Bind&& bind) {
  if (auto done = run_bound(connection, sql, std::forward<Bind>(bind)); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return connection.last_insert_rowid();
}

// Steps `statement` to its end and hands each row to `read_row(const Statement&)`, which gives
// DbResult<void>; the first failure, of a step or of a row, ends the walk and is returned.
template <class ReadRow>
DbResult<void> for_each_row(Statement& statement, ReadRow&& read_row) {
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    if (auto read = read_row(static_cast<const Statement&>(statement)); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
}

// Reads the columns of one row, keeping the first failure (a wrong storage type, most often)
// so that a row reads as one expression per member and is checked once at the end. After a
// failure the reads give empty values, which `finish` discards with the row.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  std::int64_t int64(int column) { return take(statement_.int64(column)); }
  std::optional<std::int64_t> optional_int64(int column) {
    return take(statement_.optional_int64(column));
  }
  std::string text(int column) { return take(statement_.text(column)); }
  std::optional<std::string> optional_text(int column) {
    return take(statement_.optional_text(column));
  }
  // Valid until the statement steps again.
  std::string_view text_view(int column) { return take(statement_.text_view(column)); }
  std::optional<std::string_view> optional_text_view(int column) {
    if (statement_.column_type(column) == ValueType::Null) return std::nullopt;
    return text_view(column);
  }

  // The first failure of the row, if any.
  DbResult<void> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  template <class T>
  T take(DbResult<T> result) {
    if (result) return std::move(*result);
    if (!error_) error_ = std::move(result.error());
    return T{};
  }

  const Statement& statement_;
  std::optional<DbError> error_;
};

// Walks every row of a fixed query that takes no parameters: `read(RowReader&)` turns one row
// into its value, which `keep(value)` then stores. A failed read of any column, or a failed
// step, ends the walk and is returned; nothing of a failed row reaches `keep`.
template <class Read, class Keep>
DbResult<void> load_each(Connection& connection, SqlLiteral sql, Read&& read, Keep&& keep) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return for_each_row(**statement, [&](const Statement& s) -> DbResult<void> {
    RowReader r(s);
    auto value = read(r);
    if (auto ok = r.finish(); !ok) return ok;
    keep(std::move(value));
    return {};
  });
}

// Every row of the query, in the order it gives them.
template <class Row, class Read>
DbResult<std::vector<Row>> load_list(Connection& connection, SqlLiteral sql, Read&& read) {
  std::vector<Row> rows;
  auto walked = load_each(connection, sql, std::forward<Read>(read),
                          [&](Row&& row) { rows.push_back(std::move(row)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

// Every row of a query over a table's primary key, as an ordered map; `read` gives the pair.
// A query that orders by the key (in the map's byte order) fills the map from its end without
// a search; any other order still gives the same map.
template <class Key, class Row, class Read>
DbResult<std::map<Key, Row>> load_map(Connection& connection, SqlLiteral sql, Read&& read) {
  std::map<Key, Row> rows;
  auto walked =
      load_each(connection, sql, std::forward<Read>(read),
                [&](std::pair<Key, Row>&& row) { rows.insert(rows.end(), std::move(row)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

// Every row of a query over a table keyed by node id, as a RowsById-like container `Rows`
// (one with a Builder); `read` gives the row. The rows are gathered in the order the query
// gives them and sorted once, which costs less than finding each one's place as it comes.
template <class Rows, class Read>
DbResult<Rows> load_rows(Connection& connection, SqlLiteral sql, Read&& read) {
  typename Rows::Builder rows;
  auto walked = load_each(connection, sql, std::forward<Read>(read),
                          [&](typename Rows::mapped_type&& row) { rows.add(std::move(row)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return std::move(rows).finish();
}

// Runs `steps()` (giving DbResult<void>) inside one "BEGIN DEFERRED" ... "COMMIT". The first
// failing step, or a failing COMMIT, rolls everything back and is the error returned.
template <class Steps>
DbResult<void> in_transaction(Connection& connection, Steps&& steps) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto done = steps(); !done) return std::unexpected(std::move(done.error()));
  return transaction->commit();
}

// Every 64-bit unsigned quantity the store keeps (sizes, file ids) is written as the signed
// integer of the same 64 bits, the only integer SQLite has, and read back the same way.
constexpr std::int64_t stored_bits(std::uint64_t value) { return static_cast<std::int64_t>(value); }
constexpr std::uint64_t unstored_bits(std::int64_t value) {
  return static_cast<std::uint64_t>(value);
}

inline std::optional<std::int64_t> stored_bits(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return stored_bits(*value);
}

// An optional text as a bound parameter takes it: NULL when absent.
inline std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A flag column: 1 or 0 when written, any non-zero integer reads as true.
constexpr std::int64_t stored_flag(bool value) { return value ? 1 : 0; }

}  // namespace engine::db
