/*
 * Checks how records of bulk changes are written to, changed in, removed from and read back out of
 * the mass table. The tests write with upsert_mass and compare whole records from load_mass, so a
 * lost member or a changed order shows up. Where a round trip could hide a mistake, plain SQL
 * reads the stored text or plants a value directly. Tests and table cases that open a store make a
 * new one in their own scratch directory, so no rows carry over.
 */
#include "engine/db/mass_table.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_mass_table_test {

using ::testing_support::IsOk;

using test_support::open_store;
using test_support::query_text;
using test_support::run_sql;
using test_support::ScratchDir;
using test_support::value_or_fail;

// The second sample text holds quotes, a backslash and a line break, which must survive the stored
// list text. DeleteUpload and Pending are also what unreadable texts fall back to, so a test of
// that fallback has to set other values first.
MassChange sample_change(const char* id) {
  return MassChange{id,
                    MassCategory::DeleteUpload,
                    MassState::Pending,
                    {"n1", "n2"},
                    {"dir/", "dir/a \"quoted\" \\ name\n.txt"},
                    {"Condivisa con Anna"}};
}

// Sorting by id would give 0-second, a-first, m-third, so the expected list can only come from the
// order of first storing.
TEST(MassTable, RecordsReadBackInTheOrderFirstStored) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  MassChange empty{"a-first", MassCategory::ModifyDownload, MassState::Approved, {}, {}, {}};
  MassChange second = sample_change("0-second");
  // A UTF-8 name and an empty text: the empty one must come back as an element, leaving two
  // entries and not one.
  second.sample = {"caff\xc3\xa8/", ""};
  ASSERT_THAT(upsert_mass(db, empty), IsOk());
  ASSERT_THAT(upsert_mass(db, second), IsOk());
  ASSERT_THAT(upsert_mass(db, sample_change("m-third")), IsOk());
  EXPECT_EQ(value_or_fail(load_mass(db)),
            (std::vector<MassChange>{empty, second, sample_change("m-third")}));
}

TEST(MassTable, CategoriesAndStatesAreStoredAsTheirTexts) {
  struct Case {
    MassCategory category;
    MassState state;
    const char* category_text;
    const char* state_text;
  };
  const Case cases[] = {
      {MassCategory::DeleteUpload, MassState::Pending, "delete_upload", "pending"},
      {MassCategory::DeleteDownload, MassState::Approved, "delete_download", "approved"},
      {MassCategory::ModifyUpload, MassState::Rejected, "modify_upload", "rejected"},
      {MassCategory::ModifyDownload, MassState::Pending, "modify_download", "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category_text);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    MassChange change = sample_change("m");
    change.category = c.category;
    change.state = c.state;
    ASSERT_THAT(upsert_mass(db, change), IsOk());
    // The column is read directly because a load after the upsert would also succeed with another
    // spelling used both ways. No WHERE is needed, as this case's store holds one row.
    EXPECT_EQ(query_text(db.connection(), "SELECT category FROM mass"), c.category_text);
    EXPECT_EQ(query_text(db.connection(), "SELECT state FROM mass"), c.state_text);
    EXPECT_EQ(value_or_fail(load_mass(db)), std::vector<MassChange>{change});
  }
}

TEST(MassTable, UpsertOfAStoredIdKeepsItsCategoryAndTakesEverythingElse) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_mass(db, sample_change("m")), IsOk());
  ASSERT_THAT(upsert_mass(db, sample_change("other")), IsOk());
  // Differs from the stored record in each member but the id; the empty last list must replace the
  // stored one.
  MassChange again{"m", MassCategory::ModifyUpload, MassState::Approved, {"n9"}, {"z"}, {}};
  ASSERT_THAT(upsert_mass(db, again), IsOk());
  const auto rows = value_or_fail(load_mass(db));
  ASSERT_EQ(rows.size(), 2u);
  MassChange expected = again;
  expected.category = MassCategory::DeleteUpload;
  // The rewritten record keeps its place ahead of the other one, so an upsert does not move it to
  // the end.
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1], sample_change("other"));
}

TEST(MassTable, DeleteDropsOneRecord) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_mass(db, sample_change("m")), IsOk());
  ASSERT_THAT(upsert_mass(db, sample_change("k")), IsOk());
  ASSERT_THAT(delete_mass(db, "m"), IsOk());
  // Deleting an id that was not stored succeeds and leaves the remaining record alone.
  ASSERT_THAT(delete_mass(db, "never"), IsOk());
  EXPECT_EQ(value_or_fail(load_mass(db)), std::vector<MassChange>{sample_change("k")});
}

// A damaged text never fails the load: the member reads as its default and the rest of the
// record as stored. This is how two parallel lists can end up of different lengths.
TEST(MassTable, DamagedTextsReadAsDefaults) {
  // The update text is the SET clause that plants the value; expected edits the record as written
  // into what the load must return.
  struct Case {
    const char* update;
    std::function<void(MassChange&)> expected;
  };
  // A list is taken whole or not at all: ["n1",2] gives an empty list, not one holding n1.
  // Whitespace around a valid array is accepted, state texts match by exact case, and the last row
  // is a known category that must be read as itself.
  const Case cases[] = {
      {"items='not json'", [](MassChange& m) { m.items.clear(); }},
      {"items='[\"n1\",2]'", [](MassChange& m) { m.items.clear(); }},
      {"items='{\"a\":\"b\"}'", [](MassChange& m) { m.items.clear(); }},
      {"items='[\"n1\"] x'", [](MassChange& m) { m.items.clear(); }},
      {"items=''", [](MassChange& m) { m.items.clear(); }},
      {"sample='[\"a\"'", [](MassChange& m) { m.sample.clear(); }},
      {"shared='null'", [](MassChange& m) { m.shared.clear(); }},
      {"items=' [ \"n7\" ]\n'", [](MassChange& m) { m.items = {"n7"}; }},
      {"state='done'", [](MassChange& m) { m.state = MassState::Pending; }},
      {"state='Approved'", [](MassChange& m) { m.state = MassState::Pending; }},
      {"category='delete'", [](MassChange& m) { m.category = MassCategory::DeleteUpload; }},
      {"category='modify_download'",
       [](MassChange& m) { m.category = MassCategory::ModifyDownload; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    MassChange change = sample_change("m");
    // Neither value is a default, so a fallback to DeleteUpload or Pending can be told from the
    // stored value.
    change.category = MassCategory::ModifyUpload;
    change.state = MassState::Approved;
    ASSERT_THAT(upsert_mass(db, change), IsOk());
    run_sql(db.connection(), fmt::format("UPDATE mass SET {}", c.update));
    c.expected(change);
    EXPECT_EQ(value_or_fail(load_mass(db)), std::vector<MassChange>{change});
  }
}

// A list column holding no text at all is a wrong storage type, not a damaged list.
TEST(MassTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  // Each row overwrites one column with a blob and gives the column's index, its name and the type
  // found.
  test_support::expect_wrong_type_fails(
      "mass", [](StateDb& db) { ASSERT_THAT(upsert_mass(db, sample_change("m")), IsOk()); },
      [](StateDb& db) { return test_support::as_void(load_mass(db)); },
      {
          {"id=X'5b5d'", 0, "id", ValueType::Blob},
          {"category=X'5b5d'", 1, "category", ValueType::Blob},
          {"state=X'5b5d'", 2, "state", ValueType::Blob},
          {"items=X'5b5d'", 3, "items", ValueType::Blob},
          {"sample=X'5b5d'", 4, "sample", ValueType::Blob},
          {"shared=X'5b5d'", 5, "shared", ValueType::Blob},
      });
}

}  // namespace db_mass_table_test
}  // namespace
}  // namespace engine::db
