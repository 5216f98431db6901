// Test support for the state store's tables: opening a store that must open, running a test's
// own SQL on a connection (to plant rows the store would never write), and sample rows and
// entries with every member set, so that a test changes only what it is about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "protocol/entry.h"
#include "protocol/pages.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

// Opens (or creates) the store at `path`; a failure stops the test program.
engine::db::StateDb open_store(const std::filesystem::path& path);

// Runs the test's own SQL (one or more statements) on the connection; a failure fails the test.
void run_sql(engine::db::Connection& connection, const std::string& sql);

// One text read by a test's own single-value query, or none for no row or NULL.
std::optional<std::string> query_text(engine::db::Connection& connection, const std::string& sql);

// A file entry below `parent` with every optional member present.
protocol::Entry sample_entry(std::string_view id, std::string_view parent = "0");
// A folder entry below `parent`.
protocol::Entry sample_folder(std::string_view id, std::string_view parent = "0");

protocol::Change upsert_change(protocol::Entry entry);
protocol::Change delete_change(std::string_view id);

// A file's base row with every optional member present.
engine::db::BaseRow sample_base(std::string_view id, std::string_view parent = "0");

// A load's result with its value dropped, for checks that only look at the failure.
template <typename T>
engine::db::DbResult<void> as_void(engine::db::DbResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

// A planted value of the wrong storage type: `update` is what follows "UPDATE <table> SET ",
// a WHERE clause included when it targets one row.
struct WrongTypeCase {
  std::string update;
  int column = -1;
  std::string column_name;
  engine::db::ValueType found = engine::db::ValueType::Null;
};

// For every case, on a fresh store seeded by `seed`: plants the value, then requires `load` to
// fail with the wrong-type error that names the column, its position and the type found.
void expect_wrong_type_fails(
    std::string_view table, const std::function<void(engine::db::StateDb&)>& seed,
    const std::function<engine::db::DbResult<void>(engine::db::StateDb&)>& load,
    const std::vector<WrongTypeCase>& cases);

// One statement of a transactional writer, made to fail by an aborting trigger on its table
// (for an upsert, on INSERT: SQLite fires it before resolving the conflict). `condition`
// narrows it to chosen rows, so that a step late in a loop fails after the earlier ones ran.
struct StoreFaultPoint {
  std::string label;
  std::string table;
  TriggerEvent event = TriggerEvent::Insert;
  std::string condition;
};

// The all-or-nothing check of a transactional writer: for every point in turn, and once more
// with the commit's first write to the log failing, a fresh store is seeded by `seed`, the
// writer run and required to fail with that very fault, and the whole file (schema, rows, meta)
// compared with the seeded one.
void expect_all_or_nothing(
    const std::function<void(engine::db::StateDb&)>& seed,
    const std::function<engine::db::DbResult<void>(engine::db::StateDb&)>& writer,
    const std::vector<StoreFaultPoint>& points);

}  // namespace test_support
