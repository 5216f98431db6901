/*
 * Exercises the placements table through its three functions on a real store in a scratch folder.
 * Each test writes rows with upsert_placement and reads them back with load_placements, comparing
 * whole maps so that an extra or missing row fails too.
 */
#include "engine/db/placement_table.h"

#include <limits>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_placement_table_test {

using ::testing_support::IsOk;

using protocol::NodeId;
using test_support::open_store;
using test_support::ScratchDir;
using test_support::value_or_fail;

TEST(PlacementTable, PlacementsAreKeyedByFileId) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // The largest unsigned value does not fit a signed 64-bit column, so it comes back intact only
  // if the conversions in upsert and load undo each other.
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  ASSERT_THAT(upsert_placement(db, NodeId("a"), 30), IsOk());
  ASSERT_THAT(upsert_placement(db, NodeId("b"), kTop), IsOk());
  ASSERT_THAT(upsert_placement(db, NodeId("c"), 2), IsOk());
  EXPECT_EQ(
      value_or_fail(load_placements(db)),
      (std::map<std::uint64_t, NodeId>{{2, NodeId("c")}, {30, NodeId("a")}, {kTop, NodeId("b")}}));
}

TEST(PlacementTable, UpsertMovesANodeToItsNewFileIdAndDeleteDropsIt) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_placement(db, NodeId("a"), 30), IsOk());
  ASSERT_THAT(upsert_placement(db, NodeId("a"), 31), IsOk());
  EXPECT_EQ(value_or_fail(load_placements(db)),
            (std::map<std::uint64_t, NodeId>{{31, NodeId("a")}}));
  ASSERT_THAT(delete_placement(db, NodeId("a")), IsOk());
  // Deleting a node that has no row must succeed as well.
  ASSERT_THAT(delete_placement(db, NodeId("never")), IsOk());
  EXPECT_TRUE(value_or_fail(load_placements(db)).empty());
}

// Inodes are handed out again once freed, so two rows can share a file id; the load keeps the
// node id first in byte order, whichever row was stored first.
TEST(PlacementTable, OfTwoNodesOnOneFileIdTheFirstInByteOrderIsKept) {
  // The smallest id stands in the middle, last and first in turn. Byte order compares '1' with
  // '2', so n10 precedes n2, which a numeric order would reverse.
  for (const auto& order :
       {std::vector<const char*>{"n2", "n10", "n3"}, std::vector<const char*>{"n3", "n2", "n10"},
        std::vector<const char*>{"n10", "n3", "n2"}}) {
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    for (const char* id : order) ASSERT_THAT(upsert_placement(db, NodeId(id), 7), IsOk());
    // A row on another file id shows that the choice is made per id and does not drop unrelated
    // placements.
    ASSERT_THAT(upsert_placement(db, NodeId("x"), 8), IsOk());
    EXPECT_EQ(value_or_fail(load_placements(db)),
              (std::map<std::uint64_t, NodeId>{{7, NodeId("n10")}, {8, NodeId("x")}}));
  }
}

// The numbers 0 and 1 are column positions in the load's SELECT, node_id then file_id, so
// reordering that list means changing these cases.
TEST(PlacementTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  test_support::expect_wrong_type_fails(
      "placements", [](StateDb& db) { ASSERT_THAT(upsert_placement(db, NodeId("a"), 1), IsOk()); },
      [](StateDb& db) { return test_support::as_void(load_placements(db)); },
      {
          {"node_id=X'00'", 0, "node_id", ValueType::Blob},
          {"file_id='inode'", 1, "file_id", ValueType::Text},
          {"file_id=1.5", 1, "file_id", ValueType::Real},
      });
}

}  // namespace db_placement_table_test
}  // namespace
}  // namespace engine::db
