/*
 * Runs the SQLite layer against real database files in scratch folders and checks both what the
 * wrapper returns and what SQLite itself then holds. Most tests open a connection, create a small
 * table, drive one case and read rows back, at times through a second connection that can see only
 * committed data. StatementLog records the SQL that SQLite starts, which tells a rollback sent by
 * a guard from one SQLite made by itself. SqliteFaultVfs counts file operations and makes chosen
 * ones fail; it is constructed before the connection it watches and so outlives it.
 */
#include "engine/db/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine::db {
namespace {
namespace db_sqlite_test {

using ::testing_support::IsOk;

using test_support::ScratchDir;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;

// Prepared outside the cache, so counting does not disturb tests that look at the cache size. An
// aggregate without GROUP BY gives one row even for an empty table, so an empty t reads as 0 and
// the step must still give true.
std::int64_t count_rows(Connection& connection) {
  auto statement = connection.prepare("SELECT count(*) FROM t");
  EXPECT_THAT(statement, IsOk());
  EXPECT_EQ(statement->step(), true);
  return *statement->int64(0);
}

// Every statement text SQLite starts on a connection, in order.
class StatementLog {
 public:
  // SQLite keeps this object's address as the callback context, so the log must stay where it is
  // while statements run on the connection. Statements started before construction are not
  // recorded. A connection holds one trace callback, so a second log on it would silence the
  // first.
  explicit StatementLog(Connection& connection) {
    sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  // Compares whole texts, not parts: "INSERT OR ROLLBACK INTO t VALUES (1)" does not count as
  // "ROLLBACK", which the rollback tests depend on.
  bool saw(std::string_view sql) const {
    for (const auto& text : texts_) {
      if (text == sql) return true;
    }
    return false;
  }

 private:
  // With only SQLITE_TRACE_STMT in the mask, the last argument is the statement's text with its
  // parameters unexpanded. It is copied because the pointer belongs to SQLite.
  static int record(unsigned, void* self, void*, void* sql) {
    static_cast<StatementLog*>(self)->texts_.emplace_back(static_cast<const char*>(sql));
    return 0;
  }
  std::vector<std::string> texts_;
};

TEST(SqliteConnection, OpeningInAMissingFolderFailsWithCantOpen) {
  ScratchDir dir;
  // SQLITE_OPEN_CREATE makes a missing file but not a missing folder, so this fails even with the
  // store's creating flags.
  auto connection = Connection::open(dir / "missing" / "stato.db", Connection::kStoreFlags);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind, DbErrorKind::Sqlite);
  EXPECT_EQ(connection.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(connection.error().message.empty());
}

TEST(SqliteConnection, ReadOnlyOpeningDoesNotCreateTheFile) {
  ScratchDir dir;
  // Without SQLITE_OPEN_CREATE a missing database is an error, and no empty file may stay behind
  // that a later open would take for a store.
  auto connection = Connection::open(dir / "stato.db", SQLITE_OPEN_READONLY);
  EXPECT_FALSE(connection.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "stato.db"));
}

TEST(SqliteConnection, BatchErrorCarriesCodeAndMessage) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  // The first CREATE succeeds and the second one fails, so the error has to come from a statement
  // in the middle of the batch's run, with SQLite's own message.
  auto done = connection.execute_batch("CREATE TABLE t (x); CREATE TABLE t (x);");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, SQLITE_ERROR);
  EXPECT_EQ(done.error().message, "table t already exists");
}

TEST(SqliteStatement, BoundValuesComeBackUnchanged) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(connection,
                                "CREATE TABLE t (i INTEGER, s TEXT, oi INTEGER, os TEXT)");
  struct Case {
    std::int64_t i;
    std::string s;
    std::optional<std::int64_t> oi;
    std::optional<std::string> os;
  };
  // The rows pair values that are easily confused: empty text against NULL, and 0 against no
  // value. The explicit length 10 keeps the bytes after the embedded NUL (3 + 1 + 6), which a
  // length taken from the C string would cut to 3.
  const std::vector<Case> cases = {
      {0, "", std::nullopt, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), "a\"b'c\\d", 7, ""},
      {std::numeric_limits<std::int64_t>::max(), std::string("nul\0inside", 10), -1, "é✓"},
      {-1, "'); DROP TABLE t; --", 0, "x"},
  };
  for (const Case& c : cases) {
    auto insert = connection.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    ASSERT_THAT(insert, IsOk());
    // The optional string is rewrapped as an optional view because that is what the bind takes.
    // The view points into the case itself, which lives until after the statement has run.
    insert->bind_int64(1, c.i).bind_text(2, c.s).bind_optional_int64(3, c.oi).bind_optional_text(
        4, c.os ? std::optional<std::string_view>(*c.os) : std::nullopt);
    ASSERT_THAT(insert->execute(), IsOk());
  }
  // Ordering by rowid gives the rows back in insertion order, so the loop below can walk the cases
  // and the rows in step.
  auto select = connection.prepare("SELECT i, s, oi, os FROM t ORDER BY rowid");
  ASSERT_THAT(select, IsOk());
  for (const Case& c : cases) {
    ASSERT_EQ(select->step(), true);
    EXPECT_EQ(select->int64(0), c.i);
    EXPECT_EQ(select->text(1), c.s);
    EXPECT_EQ(value_or_fail(select->optional_int64(2)), c.oi);
    EXPECT_EQ(value_or_fail(select->optional_text(3)), c.os);
  }
  EXPECT_EQ(select->step(), false);
  EXPECT_EQ(count_rows(connection), 4);  // the quoted text did nothing to the table
}

TEST(SqliteStatement, ReadsRefuseAnotherStorageType) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  // One row holds all five storage classes, one per column, so the column number alone selects the
  // type under test.
  auto select = connection.prepare("SELECT 1 AS n, 'x' AS s, 1.5 AS r, x'00' AS b, NULL AS z");
  ASSERT_THAT(select, IsOk());
  ASSERT_EQ(select->step(), true);

  enum Read { Int64, OptionalInt64, Text, OptionalText };
  struct Case {
    int column;
    Read read;
    bool ok;
  };
  // SQLite would convert on request, for example the integer 1 to the text "1"; the checked reads
  // must refuse instead. NULL in column 4 passes only through the two optional reads.
  const std::vector<Case> cases = {
      {0, Int64, true},  {0, OptionalInt64, true},  {0, Text, false},  {0, OptionalText, false},
      {1, Int64, false}, {1, OptionalInt64, false}, {1, Text, true},   {1, OptionalText, true},
      {2, Int64, false}, {2, Text, false},          {3, Int64, false}, {3, Text, false},
      {4, Int64, false}, {4, OptionalInt64, true},  {4, Text, false},  {4, OptionalText, true},
  };
  // Both arrays are indexed by column and give the expected error: an int64 read of column 2 must
  // report name "r" and type Real.
  const char* names[] = {"n", "s", "r", "b", "z"};
  const ValueType types[] = {ValueType::Integer, ValueType::Text, ValueType::Real, ValueType::Blob,
                             ValueType::Null};
  // The cases share one row without stepping again. SQLite leaves a column's reported type
  // undefined after a conversion, so a read that converted before checking could also upset the
  // cases after it.
  for (const Case& c : cases) {
    std::optional<DbError> error;
    switch (c.read) {
      case Int64:
        if (auto v = select->int64(c.column); !v) error = v.error();
        break;
      case OptionalInt64:
        if (auto v = select->optional_int64(c.column); !v) error = v.error();
        break;
      case Text:
        if (auto v = select->text(c.column); !v) error = v.error();
        break;
      case OptionalText:
        if (auto v = select->optional_text(c.column); !v) error = v.error();
        break;
    }
    SCOPED_TRACE(testing::Message() << "column " << c.column << " read " << c.read);
    EXPECT_EQ(!error.has_value(), c.ok);
    if (error) {
      // Compares the whole error, so the fields that a wrong type does not use must keep their
      // defaults.
      EXPECT_EQ(*error, DbError::wrong_type(c.column, names[c.column], types[c.column]));
    }
  }
}

TEST(SqliteStatement, AFailedBindIsReportedByStepAndNothingRuns) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(connection, "CREATE TABLE t (x)");
  auto insert = connection.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_THAT(insert, IsOk());
  // The first bind succeeds and the second fails with SQLITE_RANGE. If the failure were dropped,
  // the insert would run with 5 and the count below would be 1.
  insert->bind_int64(1, 5).bind_int64(2, 6);  // there is no ?2
  auto done = insert->execute();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, SQLITE_RANGE);
  EXPECT_EQ(count_rows(connection), 0);
  // After a reset the statement is usable again.
  insert->reset();
  // Needs the reset to forget the remembered bind error as well as the bindings; otherwise this
  // run would return SQLITE_RANGE again.
  ASSERT_THAT(insert->bind_int64(1, 5).execute(), IsOk());
  EXPECT_EQ(count_rows(connection), 1);
}

TEST(SqliteStatement, ConstraintFailureKeepsPrimaryAndExtendedCodes) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(
      connection,
      "CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT NOT NULL); INSERT INTO t VALUES('a','b')");
  struct Case {
    SqlLiteral sql;
    int extended;
  };
  // Both failures share the primary code SQLITE_CONSTRAINT, so only the extended code tells a
  // duplicate key 'a' from a NULL in v.
  const Case cases[] = {
      {"INSERT INTO t VALUES('a','c')", SQLITE_CONSTRAINT_PRIMARYKEY},
      {"INSERT INTO t VALUES('b',NULL)", SQLITE_CONSTRAINT_NOTNULL},
  };
  for (const Case& c : cases) {
    auto statement = connection.prepare(c.sql);
    ASSERT_THAT(statement, IsOk());
    auto done = statement->execute();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(done.error().extended_code, c.extended);
  }
}

TEST(SqliteStatementDeathTest, OneStatementPerPrepare) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  // SQLite compiles only the first statement of a text and hands back the rest, so without the
  // check "SELECT 2" would be dropped silently. The abort happens in the death test's child
  // process.
  EXPECT_DEATH((void)connection.prepare("SELECT 1; SELECT 2"), "one SQL statement per prepare");
}

TEST(SqliteStatementCache, ReusesTheStatementWithItsBindingsCleared) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  sqlite3_stmt* first = nullptr;
  {
    auto cached = connection.prepare_cached("SELECT ?1");
    ASSERT_THAT(cached, IsOk());
    // Kept only to compare identity later. The statement goes back to the cache when the block
    // ends, so this pointer owns nothing.
    first = (*cached)->handle();
    (*cached)->bind_text(1, "kept?");
    ASSERT_EQ((*cached)->step(), true);
  }
  EXPECT_EQ(connection.statement_cache().size(), 1u);
  auto again = connection.prepare_cached("SELECT ?1");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)->handle(), first);
  EXPECT_EQ(connection.statement_cache().size(), 0u);    // borrowed, not shared
  ASSERT_EQ((*again)->step(), true);                     // reset on return: runs from the start
  EXPECT_EQ((*again)->column_type(0), ValueType::Null);  // and unbound
}

// "SELECT 0", "SELECT 1", ...: one fixed text per place in the cache, and one more.
constexpr std::size_t kSelectCount = Connection::kStatementCacheSize + 1;
// The longest text is "SELECT 64": seven characters, two digits and the terminating NUL, 10 of the
// 16 places.
struct SelectTexts {
  char text[kSelectCount][16];
};
// Built during constant evaluation because SqlLiteral takes nothing else; a string formatted at
// run time could not be prepared. The zeroed struct leaves each text NUL-terminated.
constexpr SelectTexts make_selects() {
  SelectTexts t{};
  for (std::size_t i = 0; i < kSelectCount; ++i) {
    std::size_t n = 0;
    for (const char c : std::string_view("SELECT ")) t.text[i][n++] = c;
    char digits[8]{};
    std::size_t count = 0;
    // Digits come out lowest first, so 64 is stored as '4', '6' and copied back in reverse. The
    // test on count makes 0 still produce one digit.
    for (std::size_t v = i; count == 0 || v != 0; v /= 10) digits[count++] = char('0' + v % 10);
    while (count != 0) t.text[i][n++] = digits[--count];
  }
  return t;
}
// Lives at namespace scope because a constant expression can only hold a pointer to static
// storage, and the cache keeps these texts as keys.
constexpr SelectTexts kSelects = make_selects();

// The borrowed handle is a temporary that ends with the return expression, so the statement is
// already back in the cache when the caller continues.
bool borrow_and_return(Connection& connection, SqlLiteral sql) {
  return connection.prepare_cached(sql).has_value();
}

// Borrows and returns each text in turn; gives how many borrows succeeded.
template <std::size_t... I>
std::size_t borrow_each_select(Connection& connection, std::index_sequence<I...>) {
  // The fold over the comma operator runs left to right, so "SELECT 0" is returned first. An index
  // pack is needed because a loop variable is not a constant expression and could not form a
  // SqlLiteral.
  std::size_t borrowed = 0;
  ((borrowed += borrow_and_return(connection, SqlLiteral(kSelects.text[I])) ? 1 : 0), ...);
  return borrowed;
}

TEST(SqliteStatementCache, HoldsItsCapacityAndDropsTheLeastRecentlyReturned) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  // With 64 places and 65 texts, returning "SELECT 64" goes over capacity by one and pushes out
  // "SELECT 0", the least recently returned.
  ASSERT_EQ(borrow_each_select(connection, std::make_index_sequence<kSelectCount>()), kSelectCount);
  EXPECT_EQ(connection.statement_cache().size(), Connection::kStatementCacheSize);
  std::size_t live = 0;
  // Walks SQLite's own list of statements on the connection, which shows that the evicted one was
  // finalized and not just dropped from the cache's list.
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection.handle(), s)) {
    ++live;
    EXPECT_NE(std::string_view(sqlite3_sql(s)), "SELECT 0");
  }
  EXPECT_EQ(live, Connection::kStatementCacheSize);
}

// A walk whose rows run the statement it walks borrows a second copy; once both are back, one
// of them is kept, not two.
TEST(SqliteStatementCache, TwoCopiesOfOneStatementComeBackAsOne) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  {
    auto outer = connection.prepare_cached("SELECT 1");
    ASSERT_THAT(outer, IsOk());
    // The first copy is still out, so the cache holds none and a second one is prepared.
    auto inner = connection.prepare_cached("SELECT 1");
    ASSERT_THAT(inner, IsOk());
    EXPECT_NE((*outer)->handle(), (*inner)->handle());
  }
  EXPECT_EQ(connection.statement_cache().size(), 1u);
  // Asks SQLite for the statement after the first one. Null means that the surplus copy was
  // finalized when it came back.
  EXPECT_EQ(sqlite3_next_stmt(connection.handle(), sqlite3_next_stmt(connection.handle(), nullptr)),
            nullptr);
}

// The next user of a cached statement finds none of the state of the one before: not a failed
// step, not its bindings, not a bind that failed, not a read left open in the middle.
TEST(SqliteStatementCache, AFailedStepLeavesNothingToTheNextBorrower) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(connection,
                                "CREATE TABLE t (x PRIMARY KEY); INSERT INTO t VALUES (1)");
  // One constant serves the four borrows below, so each asks for the same cached statement and
  // meets whatever its predecessor left.
  constexpr SqlLiteral kInsert = "INSERT INTO t VALUES (?1)";
  {
    auto insert = connection.prepare_cached(kInsert);
    ASSERT_THAT(insert, IsOk());
    // The table already holds 1, so this step fails on the primary key with the statement still
    // bound to 1.
    auto done = (*insert)->bind_int64(1, 1).execute();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code, SQLITE_CONSTRAINT);
  }
  {
    auto insert = connection.prepare_cached(kInsert);
    ASSERT_THAT(insert, IsOk());
    EXPECT_FALSE((*insert)->bind_int64(9, 5).execute().has_value());  // no parameter ?9
  }
  {
    // Unbound this time: a binding kept from either run above would insert 1 or 5 again.
    auto insert = connection.prepare_cached(kInsert);
    ASSERT_THAT(insert, IsOk());
    // An unbound parameter counts as NULL, and SQLite allows NULL in a primary key column that is
    // not INTEGER PRIMARY KEY. A clean statement therefore inserts a NULL row here, while a
    // remembered bind error would make the run fail.
    EXPECT_THAT((*insert)->execute(), IsOk());
  }
  {
    auto insert = connection.prepare_cached(kInsert);
    ASSERT_THAT(insert, IsOk());
    EXPECT_THAT((*insert)->bind_int64(1, 2).execute(), IsOk());
  }
  // group_concat skips NULL, so coalesce makes that row visible. NULL sorts before numbers, which
  // gives "null,1,2" for the three rows.
  constexpr SqlLiteral kRead =
      "SELECT group_concat(coalesce(x, 'null'), ',') FROM (SELECT x FROM t ORDER BY x)";
  constexpr SqlLiteral kFirst = "SELECT x FROM t ORDER BY x";
  {
    auto first = connection.prepare_cached(kFirst);
    ASSERT_THAT(first, IsOk());
    ASSERT_EQ((*first)->step(), true);  // left in the middle of its rows
  }
  auto first = connection.prepare_cached(kFirst);
  ASSERT_THAT(first, IsOk());
  // SQLite calls a statement busy once it has been stepped but neither finished nor reset. Zero
  // shows that returning it ended the read left open above.
  EXPECT_EQ(sqlite3_stmt_busy((*first)->handle()), 0);
  auto read = connection.prepare_cached(kRead);
  ASSERT_THAT(read, IsOk());
  ASSERT_EQ((*read)->step(), true);
  EXPECT_EQ((*read)->text(0), "null,1,2");
  EXPECT_EQ(connection.statement_cache().size(), 1u);  // the insert, back in the cache
}

TEST(SqliteStatementCache, ABorrowedStatementSurvivesAMoveOfItsConnection) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  {
    auto cached = connection.prepare_cached("SELECT 42");
    ASSERT_THAT(cached, IsOk());
    // The borrowed handle points to the cache, which lives on the heap and keeps its address, and
    // not to the Connection object that is emptied here.
    Connection moved = std::move(connection);
    ASSERT_EQ((*cached)->step(), true);
    EXPECT_EQ((*cached)->int64(0), 42);
    // The move back has to come before the block ends. Locals end in reverse order, so `moved`
    // goes before `cached`; if it still owned the cache, the handle would return its statement to
    // a destroyed one.
    connection = std::move(moved);
  }
  EXPECT_EQ(connection.statement_cache().size(), 1u);
}

TEST(SqliteTransaction, CommitKeepsTheWritesAndEndingWithoutCommitRollsBack) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(connection, "CREATE TABLE t (x)");
  // Attached after the table is created, so only the two transactions below are recorded.
  StatementLog log(connection);
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_THAT(transaction, IsOk());
    test_support::execute_or_fail(connection, "INSERT INTO t VALUES (1)");
    EXPECT_TRUE(connection.in_transaction());
    ASSERT_THAT(transaction->commit(), IsOk());
  }
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_FALSE(log.saw("ROLLBACK"));
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_THAT(transaction, IsOk());
    test_support::execute_or_fail(connection, "INSERT INTO t VALUES (2)");
    // An early return: the guard ends here without commit.
  }
  // The log and the row count together show that the guard sent its own ROLLBACK, and that only
  // the second insert was lost.
  EXPECT_TRUE(log.saw("ROLLBACK"));
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(count_rows(connection), 1);
}

TEST(SqliteTransaction, NoSecondRollbackAfterSqliteRolledBackByItself) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  test_support::execute_or_fail(connection,
                                "CREATE TABLE t (x PRIMARY KEY); INSERT INTO t VALUES (1)");
  StatementLog log(connection);
  std::optional<DbError> first;
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_THAT(transaction, IsOk());
    test_support::execute_or_fail(connection, "INSERT INTO t VALUES (2)");
    // OR ROLLBACK makes SQLite end the whole transaction itself on the conflict, as it does
    // after a full disk or an I/O error.
    auto insert = connection.prepare("INSERT OR ROLLBACK INTO t VALUES (1)");
    ASSERT_THAT(insert, IsOk());
    auto done = insert->execute();
    ASSERT_FALSE(done.has_value());
    first = done.error();
    EXPECT_FALSE(connection.in_transaction());
  }
  // The guard ended with no transaction open and so must have sent nothing. The conflicting
  // insert's own text contains the word but is not equal to it.
  EXPECT_FALSE(log.saw("ROLLBACK"));
  EXPECT_EQ(first->code, SQLITE_CONSTRAINT);
  // The remaining row is the 1 from the setup; the 2 went with the transaction that SQLite ended.
  EXPECT_EQ(count_rows(connection), 1);
}

TEST(SqliteTransaction, AFailedCommitReturnsItsOwnErrorAndLeavesNothing) {
  ScratchDir dir;
  const auto path = dir / "a.db";
  {
    // WAL mode is stored in the database file and holds for the connections opened later, but
    // synchronous belongs to one connection, which is why each case sets it again.
    Connection connection = test_support::open_connection(path);
    test_support::execute_or_fail(
        connection, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t (x)");
  }
  struct Case {
    SqliteFaultVfs::Op op;
    int code;
  };
  const Case cases[] = {
      {SqliteFaultVfs::Op::Sync, SQLITE_IOERR_FSYNC},
      {SqliteFaultVfs::Op::Write, SQLITE_FULL},
      {SqliteFaultVfs::Op::Write, SQLITE_IOERR_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    {
      SqliteFaultVfs vfs;
      Connection connection = test_support::open_connection(path);
      test_support::execute_or_fail(connection, "PRAGMA synchronous=FULL");
      auto transaction = Transaction::begin(connection);
      ASSERT_THAT(transaction, IsOk());
      test_support::execute_or_fail(connection, "INSERT INTO t VALUES (1)");
      // Armed after the insert because, in WAL mode, a transaction this small stays in memory
      // until COMMIT writes it to the log. The fault therefore hits the commit and not the setup.
      vfs.fail_at(c.op, 1, c.code, SqliteFaultVfs::Files::Wal);
      auto committed = transaction->commit();
      ASSERT_FALSE(committed.has_value());
      // The low byte of an extended code is its primary code: SQLITE_IOERR_FSYNC is 1034, and 1034
      // & 0xff is 10, SQLITE_IOERR. SQLITE_FULL has no extension, so both checks expect 13.
      EXPECT_EQ(committed.error().code, c.code & 0xff);
      EXPECT_EQ(committed.error().extended_code, c.code);
      EXPECT_FALSE(connection.in_transaction());
    }
    // Opened once the failing connection and the fault layer are gone, so the count comes from
    // what the files hold and not from a cached page.
    Connection reopened = test_support::open_connection(path);
    EXPECT_EQ(count_rows(reopened), 0);
  }
}

TEST(SqliteTransaction, BeginInsideATransactionFails) {
  ScratchDir dir;
  Connection connection = test_support::open_connection(dir / "a.db");
  auto outer = Transaction::begin(connection);
  ASSERT_THAT(outer, IsOk());
  // No write group is open, so this is a second plain BEGIN and not a savepoint. The failed result
  // holds no guard, so nothing rolls the outer transaction back when it ends.
  auto inner = Transaction::begin(connection);
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().message, "cannot start a transaction within a transaction");
  EXPECT_TRUE(connection.in_transaction());  // the outer one is untouched
}

// A store file in WAL mode with full syncs, as the state store opens it, holding table t.
Connection open_synced(const std::filesystem::path& path) {
  Connection connection = test_support::open_connection(path);
  test_support::execute_or_fail(
      connection,
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS t (x)");
  return connection;
}

// With `commit` false it still returns success, and the guard drops the row on the way out. The
// insert is declared after the guard and is therefore finalized before any rollback.
DbResult<void> insert_in_transaction(Connection& connection, std::int64_t value, bool commit) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto insert = connection.prepare("INSERT INTO t VALUES (?1)");
  if (!insert) return std::unexpected(insert.error());
  if (auto done = insert->bind_int64(1, value).execute(); !done) return done;
  if (!commit) return {};
  return transaction->commit();
}

TEST(SqliteWriteGroup, WritesOfTheGroupShareOneCommit) {
  ScratchDir dir;
  SqliteFaultVfs vfs;
  Connection connection = open_synced(dir / "a.db");
  StatementLog log(connection);
  // Creating the table and switching to WAL sync the disk too, so the counts start again once the
  // setup is done.
  vfs.reset_counts();
  ASSERT_THAT(connection.begin_group(), IsOk());
  EXPECT_TRUE(connection.group_open());
  for (std::int64_t value = 1; value <= 3; ++value) {
    ASSERT_THAT(insert_in_transaction(connection, value, true), IsOk());
  }
  // A write without a Transaction joins the group's open transaction as well. The zero below
  // covers all four inserts.
  test_support::execute_or_fail(connection, "INSERT INTO t VALUES (4)");
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Sync), 0u);
  EXPECT_TRUE(log.saw("SAVEPOINT part"));
  EXPECT_TRUE(log.saw("RELEASE part"));

  ASSERT_THAT(connection.commit_group(), IsOk());
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal), 1u);
  EXPECT_TRUE(connection.in_transaction());  // grouping goes on
  // Nothing written since: neither commit reaches the disk.
  ASSERT_THAT(connection.commit_group(), IsOk());
  // Closing commits a transaction that has changed nothing, so the total number of syncs stays at
  // 1.
  ASSERT_THAT(connection.end_group(), IsOk());
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Sync), 1u);
  EXPECT_FALSE(connection.group_open());
  EXPECT_FALSE(connection.in_transaction());

  // After the group every write commits by itself again.
  test_support::execute_or_fail(connection, "INSERT INTO t VALUES (5)");
  EXPECT_EQ(vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal), 2u);
  Connection reader = test_support::open_connection(dir / "a.db");
  // A separate connection sees only what was committed: three guarded inserts, the plain one, and
  // the one made after the group.
  EXPECT_EQ(count_rows(reader), 5);
}

TEST(SqliteWriteGroup, ATransactionEndedWithoutCommitTakesOnlyItsOwnWrites) {
  ScratchDir dir;
  const auto path = dir / "a.db";
  {
    Connection connection = open_synced(path);
    ASSERT_THAT(connection.begin_group(), IsOk());
    ASSERT_THAT(insert_in_transaction(connection, 1, true), IsOk());
    // Only the savepoint is undone. A full rollback would also lose the 1 and leave the 3 outside
    // the group's transaction.
    ASSERT_THAT(insert_in_transaction(connection, 2, false), IsOk());  // dropped
    ASSERT_THAT(insert_in_transaction(connection, 3, true), IsOk());
    EXPECT_TRUE(connection.in_transaction());
    ASSERT_THAT(connection.end_group(), IsOk());
  }
  Connection reader = test_support::open_connection(path);
  auto values = reader.prepare("SELECT group_concat(x) FROM t");
  ASSERT_THAT(values, IsOk());
  ASSERT_EQ(values->step(), true);
  EXPECT_EQ(values->text(0), "1,3");
}

TEST(SqliteWriteGroup, AFailedCommitEndsTheGroupsEffectsUntilItCloses) {
  ScratchDir dir;
  const auto path = dir / "a.db";
  {
    SqliteFaultVfs vfs;
    Connection connection = open_synced(path);
    ASSERT_THAT(connection.begin_group(), IsOk());
    ASSERT_THAT(insert_in_transaction(connection, 1, true), IsOk());
    vfs.fail_at(SqliteFaultVfs::Op::Sync, 1, SQLITE_IOERR_FSYNC, SqliteFaultVfs::Files::Wal);
    auto committed = connection.commit_group();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().extended_code, SQLITE_IOERR_FSYNC);
    // From here the disk works again, so the errors below can only come from what the group
    // remembers, not from the fault.
    vfs.disarm();
    // Every later commit point and transaction gives the same error, so no effect that the
    // lost writes were to guard can follow.
    EXPECT_EQ(connection.commit_group(), committed);
    EXPECT_EQ(insert_in_transaction(connection, 2, true), committed);
    // Closing returns the old error and still closes the group, which is what lets the next insert
    // succeed.
    EXPECT_EQ(connection.end_group(), committed);
    EXPECT_FALSE(connection.group_open());
    EXPECT_FALSE(connection.in_transaction());
    // Closed: the connection works as before.
    ASSERT_THAT(insert_in_transaction(connection, 3, true), IsOk());
  }
  Connection reader = test_support::open_connection(path);
  // Only the 3 is there: the 1 was lost with the failed commit, and the 2 was refused before it
  // could run.
  EXPECT_EQ(count_rows(reader), 1);
}

TEST(SqliteWriteGroup, AGroupThatSqliteRolledBackIsReportedLost) {
  ScratchDir dir;
  Connection connection = open_synced(dir / "a.db");
  test_support::execute_or_fail(connection,
                                "CREATE TABLE u (x PRIMARY KEY); INSERT INTO u VALUES (1)");
  struct Case {
    const char* name;
    bool transaction_first;  // the loss is met by a transaction rather than a commit point
  };
  // The cases share one connection, so the second also needs the first `end_group` to have cleared
  // the remembered failure.
  const Case cases[] = {{"commit point", false}, {"transaction", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(connection.begin_group(), IsOk());
    ASSERT_THAT(insert_in_transaction(connection, 1, true), IsOk());
    // OR ROLLBACK ends the whole transaction, as SQLite does itself after some I/O errors.
    auto insert = connection.prepare("INSERT OR ROLLBACK INTO u VALUES (1)");
    ASSERT_THAT(insert, IsOk());
    ASSERT_FALSE(insert->execute().has_value());
    ASSERT_FALSE(connection.in_transaction());
    // In SQLite a SAVEPOINT outside a transaction opens one, and its RELEASE commits it. If the
    // loss went unnoticed, the 2 would become durable although the 1 before it was gone.
    DbResult<void> first = c.transaction_first ? insert_in_transaction(connection, 2, true)
                                               : connection.commit_group();
    ASSERT_FALSE(first.has_value());
    // The conflict was already returned to the insert that caused it. The lost group is noticed by
    // the layer itself, so its error is a plain message without SQLite codes.
    EXPECT_EQ(first.error().kind, DbErrorKind::Message);
    EXPECT_EQ(connection.commit_group(), first);
    EXPECT_EQ(connection.end_group(), first);
    EXPECT_EQ(count_rows(connection), 0);
  }
}

TEST(SqliteWriteGroup, OutsideAGroupTheCommitsDoNothing) {
  ScratchDir dir;
  Connection connection = open_synced(dir / "a.db");
  auto transaction = Transaction::begin(connection);
  ASSERT_THAT(transaction, IsOk());
  // The check is on the group, not on the open transaction. A COMMIT here would end the caller's
  // transaction behind its guard.
  EXPECT_THAT(connection.commit_group(), IsOk());
  EXPECT_THAT(connection.end_group(), IsOk());
  EXPECT_TRUE(connection.in_transaction());  // the plain transaction is untouched
}

TEST(SqliteWriteGroupDeathTest, TheGroupCommitsOnlyBetweenTransactions) {
  ScratchDir dir;
  Connection connection = open_synced(dir / "a.db");
  ASSERT_THAT(connection.begin_group(), IsOk());
  auto transaction = Transaction::begin(connection);
  ASSERT_THAT(transaction, IsOk());
  // COMMIT also ends any open savepoints, so committing now would make half of a guarded unit
  // durable and leave its guard with nothing to release or roll back to.
  EXPECT_DEATH((void)connection.commit_group(), "a write group commits between transactions");
}

TEST(DbError, TextsNameWhatFailed) {
  struct Case {
    DbError error;
    std::string text;
  };
  // Each kind prints only the fields it fills: a missing row has none, while a failed conversion
  // gives column, name, storage type and reason. A plain message comes through unchanged.
  const Case cases[] = {
      {DbError::sqlite(5, 5, "database is locked"),
       "errore SQLite 5 (codice esteso 5): database is locked"},
      {DbError::wrong_type(3, "size", ValueType::Text),
       "tipo di valore non valido nella colonna 3 (size): TEXT"},
      {DbError::no_row(), "nessuna riga restituita"},
      {DbError::conversion(2, "payload", ValueType::Text, "missing field `sha256`"),
       "conversione non riuscita nella colonna 2 (payload, TEXT): missing field `sha256`"},
      {DbError::text("versione dello schema non supportata: 2"),
       "versione dello schema non supportata: 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_text(), c.text);
}

}  // namespace db_sqlite_test
}  // namespace
}  // namespace engine::db
