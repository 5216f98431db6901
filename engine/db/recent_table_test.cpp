/*
 * Checks the table of remembered changes: reading back, unknown categories, wrong types, the edge
 * of the pruning window, and the re-dating of old times. Each test fills a store of its own
 * through insert_recent, and the pruning and re-dating tests compare just the sorted times.
 */
#include "engine/db/recent_table.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_recent_table_test {

using ::testing_support::IsOk;

using test_support::open_store;
using test_support::run_sql;
using test_support::ScratchDir;
using test_support::value_or_fail;

std::vector<std::int64_t> times_of(StateDb& db) {
  std::vector<std::int64_t> times;
  for (const RecentEvent& event : value_or_fail(load_recent(db))) times.push_back(event.at_ms);
  // load_recent promises no order by time, so the times are sorted before a comparison; equal
  // times stay in the list.
  std::sort(times.begin(), times.end());
  return times;
}

TEST(RecentTable, AnEmptyTableGivesNoEvents) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  EXPECT_TRUE(value_or_fail(load_recent(db)).empty());
}

TEST(RecentTable, EventsReadBackWithTheirCategories) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // Times out of order, one of them negative, and 5 twice with different categories: a row per
  // event must come back, not one per time.
  const std::vector<RecentEvent> events{{5, MassCategory::ModifyUpload},
                                        {-3, MassCategory::DeleteDownload},
                                        {5, MassCategory::ModifyDownload},
                                        {9, MassCategory::DeleteUpload}};
  for (const RecentEvent& e : events) ASSERT_THAT(insert_recent(db, e.at_ms, e.category), IsOk());
  EXPECT_EQ(value_or_fail(load_recent(db)), events);
}

TEST(RecentTable, AnUnknownCategoryReadsAsDeleteUploadAndAWrongTypeFails) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(insert_recent(db, 1, MassCategory::ModifyUpload), IsOk());
  // The row was stored as ModifyUpload, so the DeleteUpload read below can come only from the
  // fallback for unknown texts.
  run_sql(db.connection(), "UPDATE recent SET category='renamed'");
  EXPECT_EQ(value_or_fail(load_recent(db)),
            (std::vector<RecentEvent>{{1, MassCategory::DeleteUpload}}));
  // SQLite keeps a text that is no number as text even in an integer column, so the reader finds
  // the wrong type.
  run_sql(db.connection(), "UPDATE recent SET at_ms='soon'");
  auto events = load_recent(db);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().kind, DbErrorKind::WrongType);
  EXPECT_EQ(events.error().column_name, "at_ms");
}

TEST(RecentTable, PruneForgetsWhatIsOlderThanTheWindow) {
  struct Case {
    const char* label;
    std::uint64_t now_ms;
    std::uint64_t window_ms;
    std::vector<std::int64_t> kept;
  };
  // Stored: -5, 0, 399, 400, 1000.
  const Case cases[] = {
      {"the cutoff is now minus the window", 1000, 600, {400, 1000}},
      {"a window as long as the clock has run gives the cutoff 0", 600, 600, {0, 399, 400, 1000}},
      {"a longer window stops at 0 too", 100, 600000, {0, 399, 400, 1000}},
      {"a window of 0 keeps what was seen now", 1000, 0, {1000}},
  };
  // The row at -5 goes in each case, as the cutoff does not fall below 0. With 100 and 600000 the
  // cutoff is 0 and the row at 0 stays; with 1000 and 0 it is 1000, and the row at exactly 1000
  // stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    for (std::int64_t at : {-5, 0, 399, 400, 1000}) {
      ASSERT_THAT(insert_recent(db, at, MassCategory::DeleteUpload), IsOk());
    }
    ASSERT_THAT(prune_recent(db, c.now_ms, c.window_ms), IsOk());
    EXPECT_EQ(times_of(db), c.kept);
  }
}

TEST(RecentTable, RetimeCountsEveryEventAsSeenNow) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // One time lies beyond the new reading of 42, as after a restart of the clock, so times must
  // move back as well as forward.
  for (std::int64_t at : {-5, 7, 1'000'000}) {
    ASSERT_THAT(insert_recent(db, at, MassCategory::ModifyDownload), IsOk());
  }
  ASSERT_THAT(retime_recent(db, 42), IsOk());
  EXPECT_EQ(times_of(db), (std::vector<std::int64_t>{42, 42, 42}));
}

}  // namespace db_recent_table_test
}  // namespace
}  // namespace engine::db
