/*
 * Runs the state store against real SQLite files in scratch directories: the schema a new file
 * gets, the upgrade of older files, the refusal of other versions, the meta table, the random
 * identifiers and the write stamps. The upgrade tests build an old file with plain SQL, open it
 * through StateDb, close it, and inspect the result through a separate plain connection, so the
 * check does not rest on the store's own reads. New and upgraded files are both compared with the
 * same expected_schema. Faults and crashes come from a SQLite VFS object that is constructed
 * before the store opens, and counts or fails the file operations made from then on.
 */
#include "engine/db/state_db.h"

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/db/meta_keys.h"
#include "engine/db/quarantine.h"
#include "platform/check.h"
#include "platform/encoding/uuid.h"
#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine::db {
namespace {
namespace db_state_db_test {

using ::testing_support::IsOk;

using test_support::dump_database;
using test_support::ScratchDir;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;

// ADD_FAILURE only records the error's text and lets the function go on, so the CHECK has to stand
// before the dereference. The fatal ASSERT macros cannot be used here, because they return nothing
// and this function returns a store.
StateDb open_ok(const std::filesystem::path& path) {
  auto store = StateDb::open(path);
  if (!store) ADD_FAILURE() << store.error().to_text();
  CHECK(store.has_value(), "the store opens");
  return std::move(*store);
}

// One column as pragma_table_info reports it.
struct Column {
  std::string name;
  std::string type;
  // True only for a declared NOT NULL. SQLite does not report it for a primary key without that
  // clause, so the key columns in expected_schema have false here.
  bool not_null;
  // The SQL text of the default, quotes included: DEFAULT '[]' is held as '[]' with its single
  // quotes, and DEFAULT 0 as the text 0. Empty when no default is declared.
  std::optional<std::string> default_value;
  // The column's place in the primary key, counted from 1, and 0 for a column outside it.
  int pk;
  friend bool operator==(const Column&, const Column&) = default;
};

// Lets GoogleTest print a readable column when two schemas differ, for example "shared INTEGER NOT
// NULL DEFAULT 0 pk0". A column without a default prints "-", which keeps it apart from one whose
// default is an SQL text.
std::ostream& operator<<(std::ostream& out, const Column& c) {
  return out << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "") << " DEFAULT "
             << c.default_value.value_or("-") << " pk" << c.pk;
}

std::vector<Column> columns_of(Connection& connection, std::string_view table) {
  // "notnull" is quoted because it is also an SQL keyword. Ordering by cid gives the columns in
  // table order, so comparing the vectors checks the order of columns too.
  auto statement = connection.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
  CHECK(statement.has_value());
  statement->bind_text(1, table);
  std::vector<Column> columns;
  while (*statement->step()) {
    columns.push_back({*statement->text(0), *statement->text(1), *statement->int64(2) != 0,
                       *statement->optional_text(3), static_cast<int>(*statement->int64(4))});
  }
  return columns;
}

// Returns the first column of each row, read as text. Callers that need numbers or several columns
// join them with ||, which turns numbers into text, and add ORDER BY where more than one row can
// come back.
std::vector<std::string> texts_of(Connection& connection, SqlLiteral sql) {
  auto statement = connection.prepare(sql);
  CHECK(statement.has_value());
  std::vector<std::string> texts;
  while (*statement->step()) texts.push_back(*statement->text(0));
  return texts;
}

// Reads through a connection of its own, so it sees what was committed to the file and not what a
// store object holds. An absent key gives nullopt, which differs from a key whose value is the
// empty text.
std::optional<std::string> meta_of(const std::filesystem::path& path, std::string_view key) {
  Connection connection = test_support::open_connection(path);
  auto statement = connection.prepare("SELECT value FROM meta WHERE key=?1");
  CHECK(statement.has_value());
  statement->bind_text(1, key);
  if (!*statement->step()) return std::nullopt;
  return *statement->text(0);
}

// The tables and their columns in table order. The columns an older store may lack, remote.shared,
// remote.web_url and mass.shared, stand last in their tables, because ALTER TABLE appends: that
// way one list fits both a new store and an upgraded one.
const std::map<std::string, std::vector<Column>>& expected_schema() {
  static const std::map<std::string, std::vector<Column>> schema = {
      {"meta", {{"key", "TEXT", false, {}, 1}, {"value", "TEXT", true, {}, 0}}},
      {"remote",
       {{"node_id", "TEXT", false, {}, 1},
        {"parent_id", "TEXT", false, {}, 0},
        {"name", "TEXT", true, {}, 0},
        {"kind", "TEXT", true, {}, 0},
        {"size", "INTEGER", true, {}, 0},
        {"sha256", "TEXT", false, {}, 0},
        {"revision", "TEXT", true, {}, 0},
        {"status", "TEXT", true, {}, 0},
        {"read_only", "TEXT", false, {}, 0},
        {"downloadable", "INTEGER", true, {}, 0},
        {"shared", "INTEGER", true, "0", 0},
        {"web_url", "TEXT", false, {}, 0}}},
      {"base",
       {{"node_id", "TEXT", false, {}, 1},
        {"parent_id", "TEXT", true, {}, 0},
        {"name", "TEXT", true, {}, 0},
        {"local_name", "TEXT", true, {}, 0},
        {"kind", "TEXT", true, {}, 0},
        {"revision", "TEXT", true, {}, 0},
        {"sha256", "TEXT", false, {}, 0},
        {"status", "TEXT", true, {}, 0},
        {"read_only", "INTEGER", true, {}, 0},
        {"file_id", "INTEGER", false, {}, 0},
        {"size", "INTEGER", true, {}, 0},
        {"mtime_ns", "INTEGER", true, {}, 0}}},
      {"ops",
       {{"id", "INTEGER", false, {}, 1},
        {"key", "TEXT", true, {}, 0},
        {"payload", "TEXT", true, {}, 0}}},
      {"intents",
       {{"id", "INTEGER", false, {}, 1},
        {"aside", "TEXT", true, {}, 0},
        {"original", "TEXT", true, {}, 0},
        {"expected", "TEXT", false, {}, 0}}},
      {"held",
       {{"path", "TEXT", false, {}, 1},
        {"sha256", "TEXT", false, {}, 0},
        {"reason", "TEXT", true, {}, 0}}},
      {"mass",
       {{"id", "TEXT", false, {}, 1},
        {"category", "TEXT", true, {}, 0},
        {"state", "TEXT", true, {}, 0},
        {"items", "TEXT", true, {}, 0},
        {"sample", "TEXT", true, {}, 0},
        {"shared", "TEXT", true, "'[]'", 0}}},
      {"placements", {{"node_id", "TEXT", false, {}, 1}, {"file_id", "INTEGER", true, {}, 0}}},
      {"recent",
       {{"id", "INTEGER", false, {}, 1},
        {"at_ms", "INTEGER", true, {}, 0},
        {"category", "TEXT", true, {}, 0}}},
      {"content", {{"node_id", "TEXT", false, {}, 1}, {"entropy", "INTEGER", true, {}, 0}}},
  };
  return schema;
}

void expect_current_schema(Connection& connection) {
  // The name filter leaves out SQLite's own tables, such as sqlite_sequence, which exists as soon
  // as a table uses AUTOINCREMENT.
  std::vector<std::string> tables =
      texts_of(connection,
               "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
               "ORDER BY name");
  // A std::map is walked in key order, which is the order ORDER BY name gives for these lower-case
  // names, so the two lists can be compared directly. An extra table fails here just as a missing
  // one does.
  std::vector<std::string> expected_tables;
  for (const auto& [name, columns] : expected_schema()) expected_tables.push_back(name);
  EXPECT_EQ(tables, expected_tables);
  for (const auto& [name, columns] : expected_schema()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(columns_of(connection, name), columns);
  }
}

TEST(StateDbOpen, ANewStoreHasExactlyTheSchemaAndVersionOne) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  StateDb store = open_ok(path);
  Connection& connection = store.connection();
  expect_current_schema(connection);

  // The one index: remote_parent over remote(parent_id), not unique; the other indexes are
  // the automatic ones of the text primary keys.
  EXPECT_EQ(texts_of(connection,
                     "SELECT name || ':' || \"unique\" || ':' || origin FROM "
                     "pragma_index_list('remote') ORDER BY name"),
            (std::vector<std::string>{"remote_parent:0:c", "sqlite_autoindex_remote_1:1:pk"}));
  EXPECT_EQ(texts_of(connection, "SELECT name FROM pragma_index_info('remote_parent')"),
            std::vector<std::string>{"parent_id"});
  // Looks at the whole file and not just at remote, so an index added to another table fails the
  // test as well.
  EXPECT_EQ(texts_of(connection,
                     "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                     "'sqlite_autoindex_%'"),
            std::vector<std::string>{"remote_parent"});

  // AUTOINCREMENT: exactly ops, intents and recent keep a sequence, and an id is never reused.
  test_support::execute_or_fail(connection,
                                "INSERT INTO ops(key,payload) VALUES('k','p'); DELETE FROM ops;"
                                "INSERT INTO ops(key,payload) VALUES('k','p');"
                                "INSERT INTO intents(aside,original) VALUES('a','o');"
                                "INSERT INTO recent(at_ms,category) VALUES(1,'delete_upload');"
                                "INSERT INTO held(path,reason) VALUES('p','r');");
  // The ops row with id 1 is deleted before the second insert, which still gets 2. Without
  // AUTOINCREMENT SQLite would give 1 again in the emptied table. The row put into held leaves no
  // entry, as its key is a text.
  EXPECT_EQ(texts_of(connection, "SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"),
            (std::vector<std::string>{"intents=1", "ops=2", "recent=1"}));

  EXPECT_EQ(value_or_fail(store.get_meta(meta_key::kSchemaVersion)),
            std::optional<std::string>("1"));
  // Opening a new store writes this one key and nothing else into meta; in particular there is no
  // cursor yet.
  EXPECT_EQ(texts_of(connection, "SELECT key FROM meta"),
            std::vector<std::string>{"schema_version"});
  EXPECT_EQ(schema_version_text(), "1");

  EXPECT_EQ(texts_of(connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Unlike WAL mode, which is recorded in the file, synchronous and foreign_keys are settings of a
  // connection. They must be asked of the store's own connection, since a second one would answer
  // with its own values.
  auto synchronous = connection.prepare("PRAGMA synchronous");
  ASSERT_EQ(synchronous->step(), true);
  EXPECT_EQ(synchronous->int64(0), 2);  // FULL
  auto foreign_keys = connection.prepare("PRAGMA foreign_keys");
  ASSERT_EQ(foreign_keys->step(), true);
  EXPECT_EQ(foreign_keys->int64(0), 0);
  // The transaction that opening runs in must have ended. Left open, it would keep its lock and
  // make the next BEGIN on this connection fail.
  EXPECT_FALSE(connection.in_transaction());
}

// This store already has remote.shared and its version, so the second open has nothing to add.
// That is why the cursor must survive here, while it is dropped in the upgrade of a store that
// lacked the column.
TEST(StateDbOpen, OpeningAgainChangesNothing) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  {
    StateDb store = open_ok(path);
    ASSERT_THAT(store.set_meta(meta_key::kCursor, "c-17"), IsOk());
    test_support::execute_or_fail(
        store.connection(),
        "INSERT INTO remote(node_id,parent_id,name,kind,size,revision,status,downloadable)"
        " VALUES('5','0','a','file',3,'1','active',1)");
  }
  // Taken after the block above has closed the store, so both dumps are read from a file that no
  // store has open.
  const std::string before = dump_database(path);
  { StateDb store = open_ok(path); }
  EXPECT_EQ(dump_database(path), before);
  EXPECT_EQ(meta_of(path, meta_key::kCursor), std::optional<std::string>("c-17"));
}

// The store holds the account's whole tree: its file and SQLite's companions are the owner's
// alone, on a first open, on a reopen of a file an earlier version left readable by all, and
// for the fresh store after a damaged one was set aside, whatever the umask.
TEST(StateDbOpen, TheStoreAndItsCompanionsAreTheOwnersAloneWhateverTheUmask) {
  ScratchDir dir;
  // With a umask of 0 the system removes no permission bit from a new file, so a mode of 0600 can
  // only come from what the store asked for or set itself.
  platform::std_fs::test::ScopedUmask umask(0);
  const auto path = dir / "stato.db";
  // Must be called while a store is open and has written: in WAL mode SQLite keeps the -wal and
  // -shm files for as long as connections use them and normally deletes them when the last one
  // closes.
  const auto expect_owner_only = [&](const std::string& when) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::filesystem::path file = path.string() + suffix;
      EXPECT_EQ(platform::std_fs::test::mode_of(file), std::optional<mode_t>(0600))
          << when << ": " << file;
    }
  };
  // The write makes sure that the WAL file exists by the time the modes are read.
  const auto write_a_row = [](StateDb& store) {
    ASSERT_THAT(store.set_meta(meta_key::kCursor, "c-1"), IsOk());
  };
  {
    StateDb store = open_ok(path);
    write_a_row(store);
    expect_owner_only("first open");
  }
  // Widens the closed file before the reopen. SQLite gives new companion files the permissions of
  // the database file, so a mode left wide would spread to them.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    StateDb store = open_ok(path);
    write_a_row(store);
    expect_owner_only("reopen of a file readable by all");
  }
  {
    // Replaces the whole database with 8192 letters. Without SQLite's header the file is no
    // database, which is the damage the quarantine has to detect.
    std::ofstream damaged(path, std::ios::binary | std::ios::trunc);
    damaged << std::string(8192, 'x');
  }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The result is the path the damaged file now has: the old name with a suffix that ends in the
  // number passed, 7 here. The original path is then free, and the open below creates a new store
  // there.
  ASSERT_EQ(quarantine_if_corrupt(path, 7), dir / "stato.db.corrotto-7");
  {
    StateDb store = open_ok(path);
    write_a_row(store);
    expect_owner_only("a fresh store after a quarantine");
  }
}

// The first path lies in a directory that does not exist, which opening does not create; the
// second is itself a directory. Both come back as an error value with SQLite's own code.
TEST(StateDbOpen, FailsCleanlyWhereNoStoreCanBe) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  for (const auto& path : {dir / "missing" / "stato.db", dir / "folder"}) {
    auto store = StateDb::open(path);
    ASSERT_FALSE(store.has_value()) << path;
    EXPECT_EQ(store.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(store.error().code, SQLITE_CANTOPEN);
  }
}

// An older store: the schema before remote.shared, mass.shared and remote.web_url were added,
// with some of them already present as `Fixture` says, rows, a cursor and another meta key.
struct Fixture {
  const char* label;
  bool remote_shared;
  bool mass_shared;
  bool web_url;
  // Whether meta already holds schema_version '1'. A store without that key is accepted and has it
  // written by the open, unlike one that holds another version.
  bool versioned;
  // An expected outcome and not a property of the file: whether the cursor is still there after
  // the open. In kOldStores it equals remote_shared, because the cursor goes exactly when that
  // column had to be added.
  bool cursor_kept;
};

// Writes the file with a plain connection and leaves out base, intents, held, placements, recent
// and content, so the open has missing tables to create as well as missing columns to add.
void build_old_store(const std::filesystem::path& path, const Fixture& f) {
  Connection connection = test_support::open_connection(path);
  test_support::execute_or_fail(
      connection,
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE ops (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL,"
      " payload TEXT NOT NULL);"
      "INSERT INTO meta VALUES('cursor','c-9'),('root_id','0');"
      "INSERT INTO ops(key,payload) VALUES('k1','{}');");
  // web_url counts only together with remote_shared. A fixture that set web_url alone would get
  // the last branch, with neither column; kOldStores has no such entry.
  if (f.remote_shared && f.web_url) {
    test_support::execute_or_fail(
        connection,
        "CREATE TABLE remote (node_id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL,"
        " kind TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT, revision TEXT NOT NULL,"
        " status TEXT NOT NULL, read_only TEXT, downloadable INTEGER NOT NULL,"
        " shared INTEGER NOT NULL DEFAULT 0, web_url TEXT)");
  } else if (f.remote_shared) {
    test_support::execute_or_fail(
        connection,
        "CREATE TABLE remote (node_id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL,"
        " kind TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT, revision TEXT NOT NULL,"
        " status TEXT NOT NULL, read_only TEXT, downloadable INTEGER NOT NULL,"
        " shared INTEGER NOT NULL DEFAULT 0)");
  } else {
    test_support::execute_or_fail(
        connection,
        "CREATE TABLE remote (node_id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL,"
        " kind TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT, revision TEXT NOT NULL,"
        " status TEXT NOT NULL, read_only TEXT, downloadable INTEGER NOT NULL)");
  }
  if (f.mass_shared) {
    test_support::execute_or_fail(
        connection,
        "CREATE TABLE mass (id TEXT PRIMARY KEY, category TEXT NOT NULL, state TEXT NOT NULL,"
        " items TEXT NOT NULL, sample TEXT NOT NULL, shared TEXT NOT NULL DEFAULT '[]')");
  } else {
    test_support::execute_or_fail(
        connection,
        "CREATE TABLE mass (id TEXT PRIMARY KEY, category TEXT NOT NULL, state TEXT NOT NULL,"
        " items TEXT NOT NULL, sample TEXT NOT NULL)");
  }
  // Names only columns that all variants have, so the same two inserts fit each fixture and the
  // later columns take their defaults where they exist.
  test_support::execute_or_fail(
      connection,
      "INSERT INTO remote(node_id,parent_id,name,kind,size,revision,status,downloadable)"
      " VALUES('5','0','a.txt','file',3,'1','active',1);"
      "INSERT INTO mass(id,category,state,items,sample)"
      " VALUES('m1','delete_upload','pending','[\"a.txt\"]','[\"a.txt\"]');");
  if (f.versioned)
    test_support::execute_or_fail(connection, "INSERT INTO meta VALUES('schema_version','1')");
}

// After the label the values are remote_shared, mass_shared, web_url, versioned and cursor_kept.
// The first entry has the most to change: three columns, the version and the cursor. The crash and
// failed-commit tests use it by its index, so it must stay first.
const Fixture kOldStores[] = {
    {"none of the three columns", false, false, false, false, false},
    {"none of the three, versioned", false, false, false, true, false},
    {"only mass.shared", false, true, false, true, false},
    {"remote.shared without web_url", true, false, false, true, true},
    {"remote.shared and mass.shared", true, true, false, false, true},
    {"all three", true, true, true, true, true},
};

// Holds for an upgraded file whatever the fixture was; only the cursor depends on it. The query
// wraps web_url in ifnull because joining a NULL with || makes the whole text NULL.
void expect_migrated(const std::filesystem::path& path, const Fixture& f) {
  Connection connection = test_support::open_connection(path);
  expect_current_schema(connection);
  // Existing rows take the columns' defaults; nothing else changes.
  EXPECT_EQ(texts_of(connection,
                     "SELECT node_id || ',' || name || ',' || shared || ',' ||"
                     " ifnull(web_url, 'NULL') FROM remote"),
            std::vector<std::string>{"5,a.txt,0,NULL"});
  EXPECT_EQ(texts_of(connection, "SELECT id || ',' || items || ',' || shared FROM mass"),
            std::vector<std::string>{"m1,[\"a.txt\"],[]"});
  EXPECT_EQ(texts_of(connection, "SELECT key || '=' || payload FROM ops"),
            std::vector<std::string>{"k1={}"});
  EXPECT_EQ(meta_of(path, meta_key::kCursor),
            f.cursor_kept ? std::optional<std::string>("c-9") : std::nullopt);
  EXPECT_EQ(meta_of(path, meta_key::kRootId), std::optional<std::string>("0"));
  EXPECT_EQ(meta_of(path, meta_key::kSchemaVersion), std::optional<std::string>("1"));
}

TEST(StateDbOpen, AnOlderStoreGainsItsColumnsAndDropsTheCursorWhenSharedWasNew) {
  for (const Fixture& f : kOldStores) {
    SCOPED_TRACE(f.label);
    ScratchDir dir;
    const auto path = dir / "stato.db";
    build_old_store(path, f);
    { StateDb store = open_ok(path); }
    expect_migrated(path, f);
  }
}

// A crash at any write or sync of the opening leaves either the old store or the whole
// migration; the next open always ends with every column and, where remote.shared was new,
// without the cursor.
TEST(StateDbOpen, AMigrationKilledAtAnyPointIsCompletedByTheNextOpen) {
  const Fixture& f = kOldStores[0];
  for (SqliteFaultVfs::Op op : {SqliteFaultVfs::Op::Write, SqliteFaultVfs::Op::Sync}) {
    // A first run without a fault counts the operations of one opening. The VFS object is made
    // after build_old_store, so the writes that build the fixture are not counted, and the store
    // is closed before the count is read, so those of closing are.
    std::uint64_t total = 0;
    {
      ScratchDir dir;
      build_old_store(dir / "stato.db", f);
      SqliteFaultVfs vfs;
      { StateDb store = open_ok(dir / "stato.db"); }
      total = vfs.count(op);
    }
    // Guards the loop below: with a count of 0 it would run no case and the test would pass
    // without checking anything.
    ASSERT_GE(total, 2u);
    // Operations are numbered from 1, and each gets a new old store, so the crash points do not
    // influence one another.
    for (std::uint64_t nth = 1; nth <= total; ++nth) {
      SCOPED_TRACE(testing::Message() << (op == SqliteFaultVfs::Op::Write ? "write " : "sync ")
                                      << nth << " of " << total);
      ScratchDir dir;
      const auto path = dir / "stato.db";
      build_old_store(path, f);
      // The injected crash ends the process it happens in, so the opening runs in a child while
      // the parent stays to inspect the file.
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        SqliteFaultVfs vfs;
        vfs.crash_at(op, nth);
        bool opened = false;
        {
          auto store = StateDb::open(path);  // closing checkpoints: its writes count too
          opened = store.has_value();
        }
        // Reached only when the crash did not happen. _exit skips the exit handlers and static
        // destructors the child inherited from the test program.
        _exit(opened ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      // Shows that the crash really took place at this operation. Without the check, a child that
      // finished its opening would pass too, and the open below would prove nothing about
      // recovery.
      EXPECT_EQ(WEXITSTATUS(status), test_support::kInjectedCrashExit);
      { StateDb store = open_ok(path); }
      expect_migrated(path, f);
    }
  }
}

TEST(StateDbOpen, AFailedCommitLeavesTheOlderStoreForTheNextOpen) {
  const Fixture& f = kOldStores[0];
  ScratchDir dir;
  const auto path = dir / "stato.db";
  build_old_store(path, f);
  {
    SqliteFaultVfs vfs;
    // Fails the first sync of the WAL, on which the commit depends with synchronous set to FULL.
    // Limiting the fault to that file keeps syncs of the database file from being taken for it.
    vfs.fail_at(SqliteFaultVfs::Op::Sync, 1, SQLITE_IOERR_FSYNC, SqliteFaultVfs::Files::Wal);
    auto store = StateDb::open(path);
    ASSERT_FALSE(store.has_value());
    // The plain code is the low byte of the extended one: SQLITE_IOERR_FSYNC is 10 + 4 * 256 =
    // 1034, and 1034 modulo 256 is 10, SQLITE_IOERR.
    EXPECT_EQ(store.error().code, SQLITE_IOERR);
    EXPECT_EQ(store.error().extended_code, SQLITE_IOERR_FSYNC);
  }
  {
    Connection connection = test_support::open_connection(path);
    // Ten is the width of remote in the fixture, before shared and web_url; an upgraded table has
    // twelve.
    EXPECT_EQ(columns_of(connection, "remote").size(), 10u);  // no column was added
    EXPECT_TRUE(columns_of(connection, "base").empty());      // nor a table created
  }
  // The removal of the cursor belongs to the same transaction as the new columns, so it is undone
  // with them. Were it not, the old schema would remain with its cursor already lost.
  EXPECT_EQ(meta_of(path, meta_key::kCursor), std::optional<std::string>("c-9"));
  { StateDb store = open_ok(path); }
  expect_migrated(path, f);
}

TEST(StateDbOpen, AnotherSchemaVersionIsRefusedAndTheStoreLeftAsItWas) {
  // The version is compared as text and not as a number: "01", " 1" and "1 " are refused although
  // they would read as 1, and "10" although it starts with "1". The empty text is a version that
  // is present and wrong, not a missing one.
  const char* versions[] = {"2", "0", "", "1 ", " 1", "01", "10"};
  for (const char* version : versions) {
    SCOPED_TRACE(testing::Message() << "version '" << version << "'");
    ScratchDir dir;
    const auto path = dir / "stato.db";
    // A store already in WAL mode (the journal pragma runs before the transaction) that the
    // creation batch and the migration would both change: a missing table and missing columns.
    {
      Connection connection = test_support::open_connection(path);
      test_support::execute_or_fail(
          connection,
          "PRAGMA journal_mode=WAL;"
          "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "CREATE TABLE remote (node_id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL,"
          " kind TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT, revision TEXT NOT NULL,"
          " status TEXT NOT NULL, read_only TEXT, downloadable INTEGER NOT NULL);"
          "CREATE TABLE mass (id TEXT PRIMARY KEY, category TEXT NOT NULL, state TEXT NOT NULL,"
          " items TEXT NOT NULL, sample TEXT NOT NULL);"
          "INSERT INTO remote(node_id,name,kind,size,revision,status,downloadable)"
          " VALUES('5','a','file',3,'1','active',1);"
          "INSERT INTO meta VALUES('cursor','c-3');");
      auto insert = connection.prepare("INSERT INTO meta VALUES('schema_version', ?1)");
      ASSERT_THAT(insert->bind_text(1, version).execute(), IsOk());
    }
    // Taken after the WAL switch and all inserts, so a difference afterwards can only come from
    // the refused open.
    const std::string before = dump_database(path);
    auto store = StateDb::open(path);
    ASSERT_FALSE(store.has_value());
    // The message carries the stored text unchanged, so for the empty version it ends right after
    // the colon and the space.
    EXPECT_EQ(store.error(),
              DbError::text(std::string("versione dello schema non supportata: ") + version));
    EXPECT_EQ(dump_database(path), before);
  }
}

// Here the value column has no declared type, so the number 1 stays an integer. The store's own
// TEXT column would turn it into '1', which is accepted. The table already exists, so opening
// leaves its declaration as it is.
TEST(StateDbOpen, AVersionThatIsNoTextFailsAsAWrongType) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  {
    Connection connection = test_support::open_connection(path);
    test_support::execute_or_fail(connection,
                                  "CREATE TABLE meta (key TEXT PRIMARY KEY, value NOT NULL);"
                                  "INSERT INTO meta VALUES('schema_version', 1)");
  }
  auto store = StateDb::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, DbErrorKind::WrongType);
  EXPECT_EQ(store.error().found, ValueType::Integer);
}

TEST(StateDbMeta, AbsentIsNotEmptyAndUpsertReplaces) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  // An absent key is a successful read with an empty optional, not an error, so callers can tell
  // it from a failed one.
  EXPECT_EQ(value_or_fail(store.get_meta("never")), std::optional<std::string>{});
  ASSERT_THAT(store.set_meta("k", ""), IsOk());
  EXPECT_EQ(value_or_fail(store.get_meta("k")), std::optional<std::string>(""));
  ASSERT_THAT(store.set_meta("k", "v1"), IsOk());
  ASSERT_THAT(store.set_meta("k", "v2"), IsOk());
  EXPECT_EQ(value_or_fail(store.get_meta("k")), std::optional<std::string>("v2"));
  // Keys and values are data, whatever they contain.
  const std::string odd = "a'b\"c;--\n\t é";
  // The same text serves as key and value, so both are checked. Its quotes, semicolon and comment
  // dashes would change the meaning of a statement they were pasted into.
  ASSERT_THAT(store.set_meta(odd, odd), IsOk());
  EXPECT_EQ(value_or_fail(store.get_meta(odd)), std::optional<std::string>(odd));
}

TEST(StateDbMeta, BothDeletionsRemoveTheRowAndAcceptAnAbsentKey) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  using Delete = DbResult<void> (StateDb::*)(std::string_view);
  // Both methods share one signature, so the same steps run for each through a member pointer. The
  // key is set again in each round because the round before deleted it.
  for (Delete remove : {&StateDb::delete_meta, &StateDb::remove_meta}) {
    ASSERT_THAT(store.set_meta("k", "v"), IsOk());
    ASSERT_THAT(store.set_meta("other", "w"), IsOk());
    ASSERT_THAT((store.*remove)("k"), IsOk());
    EXPECT_EQ(value_or_fail(store.get_meta("k")), std::optional<std::string>{});
    EXPECT_EQ(value_or_fail(store.get_meta("other")), std::optional<std::string>("w"));
    // The row is already gone. A deletion that matches nothing still succeeds, so callers need not
    // look the key up first.
    EXPECT_THAT((store.*remove)("k"), IsOk());
    EXPECT_THAT((store.*remove)("never"), IsOk());
  }
}

TEST(StateDbMeta, AValueOfAnotherStorageTypeFailsTheRead) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  // The column's TEXT affinity turns a number into text; a blob keeps its type.
  test_support::execute_or_fail(store.connection(),
                                "INSERT INTO meta VALUES('n', 5), ('b', x'35')");
  EXPECT_EQ(value_or_fail(store.get_meta("n")), std::optional<std::string>("5"));
  auto value = store.get_meta("b");
  ASSERT_FALSE(value.has_value());
  // The blob's single byte, hex 35, is the character 5 in ASCII, so its content equals the text of
  // the row above. The read fails on the storage type alone and names column 0, "value".
  EXPECT_EQ(value.error(), DbError::wrong_type(0, "value", ValueType::Blob));
}

TEST(StateDbColumns, AddsOnlyAMissingColumn) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  // A new store already has this column, so the answer is false: nothing was added, which is not a
  // failure.
  EXPECT_EQ(store.add_column_if_missing("remote", "shared", "INTEGER NOT NULL DEFAULT 0"), false);
  EXPECT_EQ(store.add_column_if_missing("held", "note", "TEXT NOT NULL DEFAULT 'x'"), true);
  EXPECT_EQ(store.add_column_if_missing("held", "note", "TEXT NOT NULL DEFAULT 'x'"), false);
  const auto columns = columns_of(store.connection(), "held");
  // Three columns from the schema and the new one, added once although it was asked for twice.
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns.back(), (Column{"note", "TEXT", true, "'x'", 0}));
  // A missing table is reported as SQLite's own error, so it cannot be mistaken for a column that
  // was already there.
  auto missing = store.add_column_if_missing("nowhere", "c", "TEXT");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, SQLITE_ERROR);
  EXPECT_EQ(missing.error().message, "no such table: nowhere");
}

TEST(StateDbUuid, EveryIdentifierIsAVersionFourUuidText) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  std::set<std::string> seen;
  // For each of the 36 positions, the characters seen there over all identifiers.
  std::array<std::set<char>, 36> digits_at;
  // With 2000 draws the chance that a free position misses one of its 16 digits is about 16 *
  // (15/16)^2000, far too small to make the test fail by luck.
  for (int i = 0; i < 2000; ++i) {
    const std::string uuid = value_or_fail(store.new_uuid());
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      // The dashes of the 8-4-4-4-12 form: after 8 digits comes index 8, then 8 + 1 + 4 = 13, then
      // 18 and 23.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(uuid[at], '-') << uuid;
      } else {
        ASSERT_NE(std::string_view("0123456789abcdef").find(uuid[at]), std::string_view::npos)
            << uuid;
      }
      digits_at[at].insert(uuid[at]);
    }
    // Index 14 is the first digit of the third group and holds the version.
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Index 19 starts the fourth group. Its top two bits are fixed to 10 and the lower two are
    // free, so it runs from binary 1000 to 1011: 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Every free digit varies, and the variant digit takes all four of its values.
  for (std::size_t at = 0; at < 36; ++at) {
    // Skips the four dashes and the version digit, which never vary. Index 19 stays in, with four
    // values expected in place of sixteen.
    if (at == 8 || at == 13 || at == 18 || at == 23 || at == 14) continue;
    EXPECT_EQ(digits_at[at].size(), at == 19 ? 4u : 16u) << "position " << at;
  }
}

TEST(StateDbUuid, TheBytesAreSqlitesOwnRandomness) {
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  // With SQLite's generator seeded alike, new_uuid formats exactly the blob SQLite draws.
  sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 4711, nullptr);
  auto draw = store.connection().prepare("SELECT randomblob(16)");
  ASSERT_EQ(draw->step(), true);
  ASSERT_EQ(draw->column_type(0), ValueType::Blob);
  std::array<std::uint8_t, 16> bytes{};
  // Copied out because SQLite's pointer is valid only until the statement is stepped, reset or
  // finalized.
  std::memcpy(bytes.data(), sqlite3_column_blob(draw->handle(), 0), bytes.size());
  // Seeding again with the same number takes the generator back to the start, so new_uuid draws
  // the same 16 bytes as the query above. Another random draw in between would make the two
  // differ.
  sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 4711, nullptr);
  EXPECT_EQ(value_or_fail(store.new_uuid()), platform::uuid_v4_text(bytes));
}

// One base and one remote row for the stamp's cases to work on.
constexpr SqlLiteral kTwoRows =
    "INSERT INTO base(node_id,parent_id,name,local_name,kind,revision,status,read_only,size,"
    "mtime_ns) VALUES('1','0','a','a','file','1','available',0,3,5);"
    "INSERT INTO remote(node_id,parent_id,name,kind,size,revision,status,downloadable)"
    " VALUES('1','0','a','file',3,'1','available',1);";

TEST(StateDbRowsStamp, MovesForTheTableARowIsWrittenToAndWithNothingElse) {
  struct Case {
    const char* what;
    SqlLiteral sql;
    // Whether same_base must turn false across the statement; remote_moves says the same of
    // same_remote.
    bool base_moves;
    bool remote_moves;
  };
  // The cases run in order on one store and build on each other: row 2 of base is added, then
  // replaced, then removed, and remote stays empty once it was emptied. The rolled-back write
  // touches only base, yet both answers are true, because RowsStamp counts rollbacks without their
  // table.
  const Case cases[] = {
      {"base row changed", "UPDATE base SET name='b' WHERE node_id='1'", true, false},
      {"remote row changed", "UPDATE remote SET revision='2' WHERE node_id='1'", false, true},
      {"base row added",
       "INSERT INTO base(node_id,parent_id,name,local_name,kind,revision,status,read_only,size,"
       "mtime_ns) VALUES('2','0','c','c','file','1','available',0,3,5)",
       true, false},
      {"base row replaced",
       "INSERT OR REPLACE INTO base(node_id,parent_id,name,local_name,kind,revision,status,"
       "read_only,size,mtime_ns) VALUES('2','0','d','d','file','1','available',0,3,5)",
       true, false},
      {"base row removed", "DELETE FROM base WHERE node_id='2'", true, false},
      {"both tables written in one batch",
       "UPDATE base SET name='e' WHERE node_id='1'; UPDATE remote SET name='e' WHERE node_id='1'",
       true, true},
      // A whole-table deletion, which SQLite can otherwise do without visiting a row: which
      // table it emptied is not known, so both stamps move.
      {"remote table emptied", "DELETE FROM remote", true, true},
      {"meta key written", "INSERT INTO meta(key,value) VALUES('k','v')", false, false},
      {"held row written", "INSERT INTO held(path,reason) VALUES('h.txt','forbidden')", false,
       false},
      {"no row matched", "UPDATE base SET name='x' WHERE node_id='absent'", false, false},
      // Its rows were counted as written and are gone again.
      {"write rolled back", "BEGIN; UPDATE base SET name='r'; ROLLBACK", true, true},
      {"rows only read", "SELECT count(*) FROM base", false, false},
  };
  ScratchDir dir;
  StateDb store = open_ok(dir / "stato.db");
  ASSERT_THAT(store.connection().execute_batch(kTwoRows), IsOk());
  for (const Case& c : cases) {
    // Taken anew for each case, so the movement caused by earlier cases does not count.
    const RowsStamp before = value_or_fail(store.rows_stamp());
    ASSERT_THAT(store.connection().execute_batch(c.sql), IsOk()) << c.what;
    const RowsStamp after = value_or_fail(store.rows_stamp());
    EXPECT_EQ(!after.same_base(before), c.base_moves) << c.what;
    EXPECT_EQ(!after.same_remote(before), c.remote_moves) << c.what;
    // The whole stamp moves only when one of the two tables is affected: RowsStamp has no field
    // for rows written one by one to tables such as meta or held.
    EXPECT_EQ(before != after, c.base_moves || c.remote_moves) << c.what;
  }
}

TEST(StateDbRowsStamp, MovesWhenAnotherConnectionCommitsAndSurvivesAMoveOfTheStore) {
  ScratchDir dir;
  const auto path = dir / "stato.db";
  StateDb opened = open_ok(path);
  ASSERT_THAT(opened.connection().execute_batch(kTwoRows), IsOk());
  // The update hook was registered before this move and keeps a raw pointer to the counters. They
  // live on the heap and keep their address, so the write after the first stamp is still counted.
  StateDb store = std::move(opened);
  const RowsStamp first = value_or_fail(store.rows_stamp());
  ASSERT_THAT(store.connection().execute_batch("UPDATE base SET name='b'"), IsOk());
  const RowsStamp second = value_or_fail(store.rows_stamp());
  EXPECT_NE(first, second);

  // A plain connection and not a second StateDb, so the only thing it commits is the update below.
  auto other = Connection::open(path, Connection::kStoreFlags);
  ASSERT_THAT(other, IsOk());
  ASSERT_THAT(other->execute_batch("UPDATE remote SET name='z'"), IsOk());
  const RowsStamp third = value_or_fail(store.rows_stamp());
  EXPECT_NE(second, third);
  // The other connection's writes are not this one's count, nor the other way round.
  EXPECT_EQ(third.base_writes, second.base_writes);
  EXPECT_EQ(third.remote_writes, second.remote_writes);
  // The other connection wrote only to remote, but data_version does not tell which table a commit
  // changed. Rows of base must therefore be taken as stale too.
  EXPECT_FALSE(third.same_base(second));
  EXPECT_FALSE(third.same_remote(second));
  // Reading the stamp moves nothing, so two reads with no write between them are equal.
  EXPECT_EQ(value_or_fail(store.rows_stamp()), third);
}

TEST(StateDbHex, IsThePlatformsLowerCaseHex) {
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xff};
  // Each byte gives exactly two digits with its leading zero kept: 0x00 is "00" and 0x0a is "0a",
  // so three bytes make six characters.
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "000aff");
}

}  // namespace db_state_db_test
}  // namespace
}  // namespace engine::db
