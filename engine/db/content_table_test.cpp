/*
 * Checks the entropy lookup and its upsert on stores in scratch directories. The tests cover an
 * absent value, a replaced one, one of the wrong storage type, and the reuse of the lookup's
 * prepared statement.
 */
#include "engine/db/content_table.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_content_table_test {

using ::testing_support::IsOk;

using protocol::NodeId;
using test_support::open_store;
using test_support::run_sql;
using test_support::ScratchDir;
using test_support::value_or_fail;

// A real 0 is stored for another node, so that a measured zero and a missing value are told apart
// in the same table.
TEST(ContentTable, AnUnmeasuredNodeHasNoValueNotZero) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_entropy(db, NodeId("other"), 0), IsOk());
  EXPECT_EQ(value_or_fail(get_entropy(db, NodeId("n1"))), std::nullopt);
  EXPECT_EQ(value_or_fail(get_entropy(db, NodeId("other"))), std::optional<std::int64_t>(0));
}

TEST(ContentTable, UpsertReplacesTheValue) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_entropy(db, NodeId("n1"), 7999), IsOk());
  ASSERT_THAT(upsert_entropy(db, NodeId("n1"), 12), IsOk());
  EXPECT_EQ(value_or_fail(get_entropy(db, NodeId("n1"))), std::optional<std::int64_t>(12));
}

// The guard looks values up file after file; the lookup keeps one prepared statement for it.
TEST(ContentTable, RepeatedLookupsShareOneCachedStatement) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_entropy(db, NodeId("n1"), 1), IsOk());
  // Taken after the upsert, so that any statement it cached is not counted against the lookup.
  const std::size_t before = db.connection().statement_cache().size();
  for (int i = 0; i < 5; ++i) {
    // Hits (i = 0, 2, 4) and misses (i = 1, 3) alternate, so a binding or row left over from the
    // previous lookup would show up as a wrong answer.
    EXPECT_EQ(value_or_fail(get_entropy(db, NodeId(i % 2 == 0 ? "n1" : "n2"))),
              i % 2 == 0 ? std::optional<std::int64_t>(1) : std::nullopt);
  }
  EXPECT_EQ(db.connection().statement_cache().size(), before + 1);
}

TEST(ContentTable, AValueOfTheWrongStorageTypeFailsTheLookup) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_entropy(db, NodeId("n1"), 1), IsOk());
  // 'high' does not look like a number, so SQLite keeps it as text even in an integer column.
  run_sql(db.connection(), "UPDATE content SET entropy='high'");
  auto value = get_entropy(db, NodeId("n1"));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, DbErrorKind::WrongType);
  EXPECT_EQ(value.error().found, ValueType::Text);
}

}  // namespace db_content_table_test
}  // namespace
}  // namespace engine::db
