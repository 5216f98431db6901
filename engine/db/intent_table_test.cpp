/*
 * Checks that intents survive a round trip through the database, in order and with the ids handed
 * out at insertion. Each test opens its own database, so ids from one cannot affect another, and
 * expectations use the returned ids or their order, not fixed numbers.
 */
#include "engine/db/intent_table.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_intent_table_test {

using ::testing_support::IsOk;

using test_support::open_store;
using test_support::ScratchDir;
using test_support::value_or_fail;

TEST(IntentTable, IntentsComeBackOldestFirstWithTheirIds) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t first =
      value_or_fail(insert_intent(db, ".~sync-staging/old-1", "a/doc.txt", "e1"));
  const std::int64_t second =
      value_or_fail(insert_intent(db, ".~sync-staging/old-2", "b", std::nullopt));
  // The load sorts by id, so a later insert must get the larger one for the order to mean age.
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
  // The newest row is deleted on purpose: a table that assigned the highest stored id plus one
  // would now hand out `second` again.
  ASSERT_THAT(delete_intent(db, second), IsOk());
  ASSERT_THAT(delete_intent(db, 12345), IsOk());
  const std::int64_t third = value_or_fail(insert_intent(db, "x3", "o3", std::nullopt));
  EXPECT_GT(third, second);
  const auto rows = value_or_fail(load_intents(db));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first);
  EXPECT_EQ(rows[1].id, third);
}

TEST(IntentTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  // Positions start at 1 because column 0 of the SELECT is the integer id, and the three text
  // columns follow it.
  test_support::expect_wrong_type_fails(
      "intents", [](StateDb& db) { ASSERT_THAT(insert_intent(db, "x", "o", "e"), IsOk()); },
      [](StateDb& db) { return test_support::as_void(load_intents(db)); },
      {
          {"aside=X'00'", 1, "aside", ValueType::Blob},
          {"original=X'00'", 2, "original", ValueType::Blob},
          {"expected=X'00'", 3, "expected", ValueType::Blob},
      });
}

}  // namespace db_intent_table_test
}  // namespace
}  // namespace engine::db
