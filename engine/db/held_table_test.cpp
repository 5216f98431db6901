/*
 * Exercises the held-path functions against a new database in each test, writing through
 * upsert_held and delete_held and judging the outcome by what load_held returns. The last test
 * instead hands a shared helper a list of column assignments that store a blob where text belongs,
 * and expects the load to fail.
 */
#include "engine/db/held_table.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_held_table_test {

using ::testing_support::IsOk;

using test_support::open_store;
using test_support::ScratchDir;
using test_support::value_or_fail;

TEST(HeldTable, HoldsAreKeyedByPathInByteOrder) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_held(db, "b/x", "d1", "rejected"), IsOk());
  ASSERT_THAT(upsert_held(db, "a b", std::nullopt, "mass_rejected"), IsOk());
  ASSERT_THAT(upsert_held(db, "a/b", "d2", "folder_too_deep"), IsOk());
  // The empty path is an ordinary key that sorts before the others, and the reason is free text
  // that is not checked against a list.
  ASSERT_THAT(upsert_held(db, "", std::nullopt, "any text at all"), IsOk());
  const std::map<std::string, HeldRow> expected{
      {"", HeldRow{std::nullopt, "any text at all"}},
      {"a b", HeldRow{std::nullopt, "mass_rejected"}},
      {"a/b", HeldRow{"d2", "folder_too_deep"}},
      {"b/x", HeldRow{"d1", "rejected"}},
  };
  EXPECT_EQ(value_or_fail(load_held(db)), expected);
}

TEST(HeldTable, UpsertReplacesDigestAndReasonAnAbsentDigestIncluded) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_held(db, "p", "d1", "rejected"), IsOk());
  // An upsert that skipped absent values would leave "d1" standing beside the new reason.
  ASSERT_THAT(upsert_held(db, "p", std::nullopt, "forbidden"), IsOk());
  EXPECT_EQ(value_or_fail(load_held(db)),
            (std::map<std::string, HeldRow>{{"p", HeldRow{std::nullopt, "forbidden"}}}));
  ASSERT_THAT(upsert_held(db, "p", "d3", "read_only"), IsOk());
  EXPECT_EQ(value_or_fail(load_held(db)).at("p"), (HeldRow{"d3", "read_only"}));
}

TEST(HeldTable, DeleteReleasesOnlyThatPath) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_held(db, "p", "d1", "rejected"), IsOk());
  ASSERT_THAT(upsert_held(db, "q", "d2", "rejected"), IsOk());
  ASSERT_THAT(delete_held(db, "p"), IsOk());
  // The DELETE matches no row here and still succeeds, so callers need not check for a hold first.
  ASSERT_THAT(delete_held(db, "never held"), IsOk());
  EXPECT_EQ(value_or_fail(load_held(db)).size(), 1u);
  EXPECT_TRUE(value_or_fail(load_held(db)).contains("q"));
}

TEST(HeldTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  // The number in each case is the column's position in the SELECT of load_held, so reordering
  // that SELECT means changing these cases too.
  test_support::expect_wrong_type_fails(
      "held", [](StateDb& db) { ASSERT_THAT(upsert_held(db, "p", "d1", "rejected"), IsOk()); },
      [](StateDb& db) { return test_support::as_void(load_held(db)); },
      {
          {"path=X'00'", 0, "path", ValueType::Blob},
          {"sha256=X'00'", 1, "sha256", ValueType::Blob},
          {"reason=X'00'", 2, "reason", ValueType::Blob},
      });
}

}  // namespace db_held_table_test
}  // namespace
}  // namespace engine::db
