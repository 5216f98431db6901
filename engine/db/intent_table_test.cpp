#include "engine/db/intent_table.h"

#include <gtest/gtest.h>

#include "testing/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {

using test_support::open_store;
using test_support::run_sql;
using test_support::ScratchDir;
using test_support::value_or_fail;

TEST(IntentTable, IntentsComeBackOldestFirstWithTheirIds) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t first =
      value_or_fail(insert_intent(db, ".~sync-staging/old-1", "a/doc.txt", "e1"));
  const std::int64_t second =
      value_or_fail(insert_intent(db, ".~sync-staging/old-2", "b", std::nullopt));
  EXPECT_LT(first, second);
  EXPECT_EQ(value_or_fail(load_intents(db)),
            (std::vector<IntentRow>{{first, ".~sync-staging/old-1", "a/doc.txt", "e1"},
                                    {second, ".~sync-staging/old-2", "b", std::nullopt}}));
}

TEST(IntentTable, DeleteDropsOneIntentAndIdsAreNotReused) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t first = value_or_fail(insert_intent(db, "x1", "o1", std::nullopt));
  const std::int64_t second = value_or_fail(insert_intent(db, "x2", "o2", std::nullopt));
  ASSERT_TRUE(delete_intent(db, second).has_value());
  ASSERT_TRUE(delete_intent(db, 12345).has_value());
  const std::int64_t third = value_or_fail(insert_intent(db, "x3", "o3", std::nullopt));
  EXPECT_GT(third, second);
  const auto rows = value_or_fail(load_intents(db));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first);
  EXPECT_EQ(rows[1].id, third);
}

TEST(IntentTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  for (const char* update : {"aside=X'00'", "original=X'00'", "expected=X'00'"}) {
    SCOPED_TRACE(update);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_TRUE(insert_intent(db, "x", "o", "e").has_value());
    run_sql(db.connection(), std::string("UPDATE intents SET ").append(update));
    auto rows = load_intents(db);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, DbErrorKind::WrongType);
  }
}

}  // namespace
}  // namespace engine::db
