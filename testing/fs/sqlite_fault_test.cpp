/*
 * Tests the fault-injecting SQLite layer, the abort triggers and the database dump on real
 * database files in scratch folders. The write and sync tests share one pattern: build the layer,
 * open a connection through it, arm a fault, then run one-row inserts, each a commit of its own,
 * and see which ones fail. Row counts at the end show which commits landed.
 */
#include "testing/fs/sqlite_fault.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace test_support {
namespace {
namespace fs_sqlite_fault_test {

using engine::db::Connection;
using engine::db::SqlLiteral;

std::int64_t count_rows(Connection& connection) {
  // A count without GROUP BY gives one row even for an empty table, so the step must report a row
  // before column 0 is read.
  auto statement = connection.prepare("SELECT count(*) FROM t");
  EXPECT_EQ(statement->step(), true);
  return value_or_fail(statement->int64(0));
}

// A store file in WAL mode with full syncs, as the state store keeps it, holding an empty t.
Connection open_wal_table(const std::filesystem::path& path) {
  Connection connection = open_connection(path);
  // FULL makes each commit sync the log, which the tests rely on to pick a commit by its sync
  // number; with NORMAL, WAL commits would not sync it.
  execute_or_fail(connection, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  execute_or_fail(connection, "CREATE TABLE t (x)");
  return connection;
}

TEST(AbortTrigger, FailsExactlyTheChosenStatementsUntilDropped) {
  ScratchDir dir;
  Connection connection = open_connection(dir / "a.db");
  execute_or_fail(connection, "CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES('a',1)");
  ASSERT_TRUE(add_abort_trigger(connection, "stop_b", "t", TriggerEvent::Insert, "NEW.k = 'b'"));
  ASSERT_TRUE(add_abort_trigger(connection, "stop_update", "t", TriggerEvent::Update));

  struct Case {
    SqlLiteral sql;
    bool fails;
  };
  // The order matters: 'c' has to go in first so that the DELETE has a row to remove, which shows
  // that neither trigger touches deletes.
  const Case cases[] = {
      {"INSERT INTO t VALUES('c',3)", false},
      {"INSERT INTO t VALUES('b',2)", true},
      {"UPDATE t SET v=9 WHERE k='a'", true},
      {"DELETE FROM t WHERE k='c'", false},
  };
  for (const Case& c : cases) {
    auto done = connection.execute_batch(c.sql);
    EXPECT_EQ(!done.has_value(), c.fails) << c.sql.text();
    if (!done) {
      // This is the primary code; the extended code of a trigger's abort is more specific.
      EXPECT_EQ(done.error().code, SQLITE_CONSTRAINT);
      EXPECT_EQ(done.error().message, "injected fault");
    }
  }
  // Rows: 'a' from the setup, plus 'c', minus 'c', gives 1; the refused 'b' added nothing.
  EXPECT_EQ(count_rows(connection), 1);
  ASSERT_TRUE(drop_trigger(connection, "stop_b"));
  // The same INSERT that failed above now passes, so it was the dropped trigger alone that stopped
  // it.
  EXPECT_TRUE(connection.execute_batch("INSERT INTO t VALUES('b',2)"));
}

TEST(SqliteFaultVfs, CountsByFileAndFailsTheChosenOperation) {
  ScratchDir dir;
  // Built before the connection, so that the connection opens through it, and destroyed after it,
  // so that closing the file still finds its layer.
  SqliteFaultVfs vfs;
  Connection connection = open_wal_table(dir / "a.db");
  // Drops the writes and syncs of the setup, which would otherwise count towards the exact numbers
  // below.
  vfs.reset_counts();
  execute_or_fail(connection, "INSERT INTO t VALUES(1)");
  // A commit in WAL mode writes and syncs the log, not the main file.
  EXPECT_GE(vfs.count(SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::Wal), 1u);
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::MainDb), 0u);
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal), 1u);
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Write),
            vfs.count(SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::Wal));

  // Counting starts at arming, so the sync of the first INSERT is not included: value 2 makes sync
  // 1 and passes, value 3 makes sync 2 and fails.
  vfs.fail_at(SqliteFaultVfs::Op::Sync, 2, SQLITE_IOERR_FSYNC, SqliteFaultVfs::Files::Wal);
  EXPECT_TRUE(connection.execute_batch("INSERT INTO t VALUES(2)"));  // the first sync passes
  auto second = connection.execute_batch("INSERT INTO t VALUES(3)");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().extended_code, SQLITE_IOERR_FSYNC);
  EXPECT_TRUE(connection.execute_batch("INSERT INTO t VALUES(4)"));  // not sticky

  vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_FULL, SqliteFaultVfs::Files::Any, true);
  // Two rounds, because a fault that is not sticky would let the second one through.
  for (int i = 0; i < 2; ++i) {
    auto full = connection.execute_batch("INSERT INTO t VALUES(5)");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, SQLITE_FULL);
  }
  vfs.disarm();
  EXPECT_TRUE(connection.execute_batch("INSERT INTO t VALUES(6)"));
  // Values 1, 2, 4 and 6 are in the table; 3 and both tries of 5 failed.
  EXPECT_EQ(count_rows(connection), 4);
}

TEST(SqliteFaultVfs, DyingFailsEveryLaterWriteAndSyncUntilDisarmed) {
  ScratchDir dir;
  SqliteFaultVfs vfs;
  Connection connection = open_wal_table(dir / "a.db");
  vfs.reset_counts();
  int deaths = 0;
  std::uint64_t syncs_at_death = 0;
  // The callback only reads a counter and touches no SQLite, as `die_at` demands. It sees 2 syncs
  // because the dying one is already counted when it runs.
  vfs.die_at(SqliteFaultVfs::Op::Sync, 2, SqliteFaultVfs::Files::Wal, [&] {
    ++deaths;
    syncs_at_death = vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal);
  });
  EXPECT_TRUE(connection.execute_batch("INSERT INTO t VALUES(1)"));
  EXPECT_FALSE(vfs.dead());
  auto dying = connection.execute_batch("INSERT INTO t VALUES(2)");
  ASSERT_FALSE(dying.has_value());
  EXPECT_EQ(dying.error().extended_code, SQLITE_IOERR_FSYNC);
  EXPECT_TRUE(vfs.dead());
  EXPECT_EQ(syncs_at_death, 2u);
  // Dead: writes fail before they reach the log, so nothing more lands.
  for (int i = 0; i < 2; ++i) {
    auto after = connection.execute_batch("INSERT INTO t VALUES(3)");
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().extended_code, SQLITE_IOERR_WRITE);
  }
  // The two failed inserts after the death did not run the callback again.
  EXPECT_EQ(deaths, 1);
  vfs.disarm();
  EXPECT_FALSE(vfs.dead());
  // A second connection reads the state from the files rather than from what the first one holds
  // in memory. Disarming has to come first, or the INSERT below would fail as well.
  Connection reopened = open_connection(dir / "a.db");
  EXPECT_TRUE(reopened.execute_batch("INSERT INTO t VALUES(4)"));
  // The dying commit's frames were written before its sync failed: as after a real crash, it
  // may be there or not; what came after it is not.
  EXPECT_GE(count_rows(reopened), 2);
  // Values 1 and 4 are certain, which gives the lower bound of 2; value 2 may add a third row. A
  // count of 4 or more would mean that a write after the death got through.
  EXPECT_LE(count_rows(reopened), 3);
}

TEST(SqliteFaultVfs, EndingItRestoresTheRealLayerAsDefault) {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  {
    SqliteFaultVfs vfs;
    EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, SqliteFaultVfs::kName);
  }
  EXPECT_EQ(sqlite3_vfs_find(nullptr), real);
}

TEST(SqliteFaultVfsDeathTest, CrashEndsTheProcessBeforeTheWrite) {
  ScratchDir dir;
  // The statement runs in a child process, so the parent keeps its own default layer and can look
  // at the file afterwards. The fault is armed after opening, so the first write it meets comes
  // from what follows.
  EXPECT_EXIT(
      {
        SqliteFaultVfs vfs;
        Connection connection = open_connection(dir / "a.db");
        vfs.crash_at(SqliteFaultVfs::Op::Write, 1);
        (void)connection.execute_batch("CREATE TABLE t (x)");
      },
      testing::ExitedWithCode(kInjectedCrashExit), "");
  // The write never reached the file: the table does not exist.
  Connection connection = open_connection(dir / "a.db");
  EXPECT_FALSE(connection.execute_batch("SELECT * FROM t"));
}

TEST(DumpDatabase, ShowsSchemaAndRowsAndTellsChangesApart) {
  ScratchDir dir;
  {
    Connection connection = open_connection(dir / "a.db");
    execute_or_fail(connection, "CREATE TABLE t (k TEXT, v); INSERT INTO t VALUES('a', 1)");
  }
  // The writing connection is closed by now, as its scope has ended.
  const std::string before = dump_database(dir / "a.db");
  EXPECT_NE(before.find("table t:\ntext:'a' | int:1\n"), std::string::npos) << before;
  // With no change in between, a second dump must be identical, or comparing dumps would prove
  // nothing.
  EXPECT_EQ(dump_database(dir / "a.db"), before);
  {
    Connection connection = open_connection(dir / "a.db");
    // Column v has no declared type, so SQLite keeps '1' as text. An INTEGER column would turn it
    // back into the number 1 and the dumps would match.
    execute_or_fail(connection, "UPDATE t SET v='1'");  // same digit, other storage type
  }
  EXPECT_NE(dump_database(dir / "a.db"), before);
}

}  // namespace fs_sqlite_fault_test
}  // namespace
}  // namespace test_support
