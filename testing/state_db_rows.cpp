/*
 * Gives store tests their sample rows, raw SQL access and two checks that run against a real
 * database file. The samples derive their texts from the id, so rows with different ids stay
 * distinguishable. Both checks build a fresh store for each case, seed it, bring in one fault and
 * then call the code under test, so no case sees the damage of another.
 */
#include "testing/state_db_rows.h"

#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/check.h"

namespace test_support {

engine::db::StateDb open_store(const std::filesystem::path& path) {
  auto store = engine::db::StateDb::open(path);
  // The store's own error text is reported first, since the CHECK below carries only a fixed
  // message.
  if (!store) ADD_FAILURE() << store.error().to_text();
  CHECK(store.has_value(), "the test's store opens");
  return std::move(*store);
}

void run_sql(engine::db::Connection& connection, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(connection.handle(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  // SQLite allocates the message and the caller must free it; on success it is null, which
  // sqlite3_free accepts.
  sqlite3_free(message);
}

// Reads the first column of the first row only. No row and a NULL both give nullopt; so does SQL
// that does not compile, but that also fails the test.
std::optional<std::string> query_text(engine::db::Connection& connection, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection.handle());
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
    // Copied here because SQLite's text pointer dies with the statement, which is finalized just
    // below.
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

protocol::Entry sample_entry(std::string_view id, std::string_view parent) {
  protocol::Entry entry;
  entry.id = protocol::NodeId(std::string(id));
  entry.parent_id = protocol::NodeId(std::string(parent));
  entry.name = "name-" + std::string(id) + ".txt";
  entry.path = "/path/of/" + std::string(id);
  entry.kind = protocol::NodeKind::File;
  entry.size = 1234;
  entry.sha256 = std::string(64, 'a');
  entry.revision = protocol::Revision("rev-" + std::string(id));
  entry.status = protocol::AvailabilityStatus::Available;
  entry.read_only = protocol::ReadOnlyReason::Retention;
  entry.downloadable = true;
  entry.modified_at = protocol::Timestamp("2026-01-02T03:04:05Z");
  entry.shared_with_others = true;
  entry.web_url = "https://archive.example/n/" + std::string(id);
  return entry;
}

// Starts from the file sample and changes only what sets a folder apart: no content hash and a
// size of 0. The other fields, the revision among them, stay as in sample_entry.
protocol::Entry sample_folder(std::string_view id, std::string_view parent) {
  protocol::Entry entry = sample_entry(id, parent);
  entry.kind = protocol::NodeKind::Folder;
  entry.name = "folder-" + std::string(id);
  entry.size = 0;
  entry.sha256.reset();
  return entry;
}

protocol::Change upsert_change(protocol::Entry entry) {
  protocol::Change change;
  change.kind = protocol::ChangeKind::Upsert;
  // Copied before the next line moves the entry away.
  change.node_id = entry.id;
  change.entry = std::move(entry);
  return change;
}

protocol::Change delete_change(std::string_view id) {
  protocol::Change change;
  change.kind = protocol::ChangeKind::Delete;
  change.node_id = protocol::NodeId(std::string(id));
  return change;
}

engine::db::BaseRow sample_base(std::string_view id, std::string_view parent) {
  engine::db::BaseRow row;
  row.node_id = protocol::NodeId(std::string(id));
  row.parent_id = protocol::NodeId(std::string(parent));
  row.name = "name-" + std::string(id) + ".txt";
  row.local_name = "local-" + std::string(id) + ".txt";
  row.kind = protocol::NodeKind::File;
  row.revision = protocol::Revision("rev-" + std::string(id));
  row.sha256 = std::string(64, 'b');
  row.status = protocol::AvailabilityStatus::Available;
  row.read_only = false;
  row.file_id = 777;
  row.size = 4321;
  row.mtime_ns = 1'700'000'000'000'000'000;
  return row;
}

// The UPDATE has no WHERE, so it spoils every seeded row and the load meets the bad value
// whichever row it reads first. The error must name the exact column, its position and the type
// found, not merely fail.
void expect_wrong_type_fails(
    std::string_view table, const std::function<void(engine::db::StateDb&)>& seed,
    const std::function<engine::db::DbResult<void>(engine::db::StateDb&)>& load,
    const std::vector<WrongTypeCase>& cases) {
  for (const WrongTypeCase& c : cases) {
    SCOPED_TRACE(c.update);
    ScratchDir dir;
    engine::db::StateDb db = open_store(dir / "stato.db");
    seed(db);
    run_sql(db.connection(), fmt::format("UPDATE {} SET {}", table, c.update));
    auto loaded = load(db);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, engine::db::DbErrorKind::WrongType);
    EXPECT_EQ(loaded.error().column, c.column);
    EXPECT_EQ(loaded.error().column_name, c.column_name);
    EXPECT_EQ(loaded.error().found, c.found);
  }
}

// Makes the writer fail at each listed step through a trigger, then once more while its changes go
// to the write-ahead log. Each time the dump must equal the one taken before, and no transaction
// may be left open.
void expect_all_or_nothing(
    const std::function<void(engine::db::StateDb&)>& seed,
    const std::function<engine::db::DbResult<void>(engine::db::StateDb&)>& writer,
    const std::vector<StoreFaultPoint>& points) {
  for (const StoreFaultPoint& point : points) {
    SCOPED_TRACE("failing step: " + point.label);
    ScratchDir dir;
    const auto path = dir / "stato.db";
    engine::db::StateDb db = open_store(path);
    seed(db);
    auto armed = add_abort_trigger(db.connection(), "fault_point", point.table, point.event,
                                   point.condition);
    ASSERT_TRUE(armed.has_value()) << armed.error().to_text();
    // Taken after seeding and arming, so that any difference later comes from the writer alone.
    const std::string before = dump_database(path);
    auto written = writer(db);
    ASSERT_FALSE(written.has_value()) << "the step did not fail";
    // Shows that the trigger stopped the writer, not some unrelated error that would make the case
    // pass for nothing.
    EXPECT_NE(written.error().message.find("injected fault"), std::string::npos)
        << written.error().to_text();
    EXPECT_FALSE(db.connection().in_transaction());
    EXPECT_EQ(dump_database(path), before);
  }
  {
    SCOPED_TRACE("failing commit");
    ScratchDir dir;
    const auto path = dir / "stato.db";
    // Declared before the store, so it exists when the store opens and is destroyed only after the
    // store has closed.
    SqliteFaultVfs vfs;
    engine::db::StateDb db = open_store(path);
    seed(db);
    const std::string before = dump_database(path);
    // Armed only now, so that opening and seeding cannot use up the fault meant for the writer.
    vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_FULL, SqliteFaultVfs::Files::Wal);
    auto written = writer(db);
    // Disarmed before the checks, so the second dump runs without injected faults.
    vfs.disarm();
    ASSERT_FALSE(written.has_value()) << "the commit did not fail";
    EXPECT_EQ(written.error().code, SQLITE_FULL) << written.error().to_text();
    EXPECT_FALSE(db.connection().in_transaction());
    EXPECT_EQ(dump_database(path), before);
  }
}

}  // namespace test_support
