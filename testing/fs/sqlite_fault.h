// SQLite test support: making a chosen write fail, a scratch folder for store files, and a
// dump of a database's schema and rows for comparing two states of one file.
//
// `SqliteFaultVfs` wraps the process's default SQLite file layer and, while it lives, is the
// default itself, so every connection opened meanwhile (the store's own included) goes through
// it. It counts the writes and syncs of each kind of file and makes a chosen one fail with an
// SQLite error code, or end the process on the spot as a crash or a kill would (use that in a
// forked child). Writes reach the files when a transaction commits or the page cache spills,
// so this is the tool for a failing commit, a full disk or a crash in the middle of one.
//
// `add_abort_trigger` makes one chosen statement of a transaction fail instead: a trigger that
// aborts an INSERT, UPDATE or DELETE on a table, optionally only for rows matching a condition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/db/sqlite.h"

namespace test_support {

// Exit status of a process ended by `SqliteFaultVfs::crash_at`.
inline constexpr int kInjectedCrashExit = 86;

class SqliteFaultVfs {
 public:
  enum class Op : std::uint8_t { Write, Sync };
  // Which files an injected fault looks at.
  enum class Files : std::uint8_t { Any, MainDb, Wal, Journal };

  SqliteFaultVfs();
  ~SqliteFaultVfs();
  SqliteFaultVfs(const SqliteFaultVfs&) = delete;
  SqliteFaultVfs& operator=(const SqliteFaultVfs&) = delete;

  // The `nth` matching operation from now on (1 = the next one) fails with `code`, for example
  // SQLITE_FULL or SQLITE_IOERR_WRITE; when `sticky`, every later matching one fails as well.
  void fail_at(Op op, std::uint64_t nth, int code, Files files = Files::Any, bool sticky = false);
  // The `nth` matching operation from now on ends the process with kInjectedCrashExit before it
  // reaches the file.
  void crash_at(Op op, std::uint64_t nth, Files files = Files::Any);
  // The `nth` matching operation from now on fails, and from then on every write and sync of
  // any file fails too without reaching it, as if the process had died at that operation while
  // the test goes on: a simulated crash that leaves the server and the files of the test alive.
  // `on_death` runs once, on the thread of that operation, before its failure returns, so the
  // test can cut off everything else at the same instant; it must not use SQLite.
  void die_at(Op op, std::uint64_t nth, Files files, std::function<void()> on_death);
  bool dead() const;
  // Removes the armed fault and brings a dead store back to life; the counts go on.
  void disarm();

  // Operations of the kind seen so far (since construction or reset_counts).
  std::uint64_t count(Op op, Files files = Files::Any) const;
  void reset_counts();

  // Name of the wrapping file layer, for the "vfs" argument of sqlite3_open_v2.
  static constexpr const char* kName = "velucarta-fault";
};

enum class TriggerEvent : std::uint8_t { Insert, Update, Delete };

// Creates trigger `name` that aborts every `event` on `table` (when `condition`, an SQL
// expression over NEW or OLD, is non-empty: only matching rows) with the message
// "injected fault". Names and condition are the test's own fixed texts.
engine::db::DbResult<void> add_abort_trigger(engine::db::Connection& connection,
                                             std::string_view name, std::string_view table,
                                             TriggerEvent event, std::string_view condition = {});
engine::db::DbResult<void> drop_trigger(engine::db::Connection& connection, std::string_view name);

// The value of a store result; a failure fails the calling test and gives T's default.
template <typename T>
T value_or_fail(engine::db::DbResult<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_text();
    return T{};
  }
  return std::move(*result);
}

// A plain connection with the store's flags, for fixtures and for looking at a file from
// outside the store; aborts the test program when the file cannot be opened.
engine::db::Connection open_connection(const std::filesystem::path& path);

// Runs fixed statements on `connection`; a failure fails the calling test.
void execute_or_fail(engine::db::Connection& connection, engine::db::SqlLiteral sql);

// A fresh folder under the temporary folder, removed with everything in it when this ends.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Every schema object (type, name, table, SQL) and every row of every table, in a stable order,
// as text, read through a read-only connection. Two equal dumps mean SQLite sees the same
// database. Fails the calling test when the file cannot be read.
std::string dump_database(const std::filesystem::path& path);

}  // namespace test_support
