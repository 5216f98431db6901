/*
 * Exercises the storing, loading and deleting of base rows against stores opened in scratch
 * directories. Most tests write rows with upsert_base, some then alter stored cells with raw SQL,
 * and read the table back through load_base, so that writer and reader are checked as a pair.
 * Where a test runs a list of cases in a loop, each case opens its own store and starts from an
 * empty table. The deletion tests also look at the content table, because delete_base drops a
 * node's entropy together with its row.
 */
#include "engine/db/base_table.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/db/content_table.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_base_table_test {

using ::testing_support::IsOk;

using protocol::AvailabilityStatus;
using protocol::NodeId;
using protocol::NodeKind;
using test_support::open_store;
using test_support::query_text;
using test_support::run_sql;
using test_support::sample_base;
using test_support::ScratchDir;
using test_support::value_or_fail;

// Each case changes a few members of one sample row and requires the loaded row to be equal to it
// through BaseRow's defaulted comparison. A member added to BaseRow joins that comparison by
// itself, but its unusual values need a case here.
TEST(BaseTable, RowsReadBackAsWritten) {
  struct Case {
    const char* label;
    std::function<void(BaseRow&)> change;
  };
  const Case cases[] = {
      {"every member present", [](BaseRow&) {}},
      {"no digest and no file id",
       [](BaseRow& r) {
         // Both optionals must come back empty, not as an empty digest or as 0; the case with a
         // file id of 0 below is the counterpart.
         r.sha256.reset();
         r.file_id.reset();
       }},
      {"a read-only folder, scanning",
       [](BaseRow& r) {
         r.kind = NodeKind::Folder;
         r.read_only = true;
         r.status = AvailabilityStatus::Scanning;
       }},
      {"rejected", [](BaseRow& r) { r.status = AvailabilityStatus::Rejected; }},
      {"the largest size and file id",
       [](BaseRow& r) {
         // SQLite integers are signed, so the upper half of the unsigned range has to survive the
         // way through negative numbers. The two values differ by one so that size and file id
         // cannot be mistaken for each other.
         r.size = std::numeric_limits<std::uint64_t>::max();
         r.file_id = std::numeric_limits<std::uint64_t>::max() - 1;
       }},
      {"a file id of 0", [](BaseRow& r) { r.file_id = 0; }},
      {"a time one second before 1970", [](BaseRow& r) { r.mtime_ns = -1'000'000'000; }},
      {"the earliest time",
       [](BaseRow& r) { r.mtime_ns = std::numeric_limits<std::int64_t>::min(); }},
      {"the remote and local names differ",
       [](BaseRow& r) {
         // Here ':' and '?' of the server name are '_' on disk; with equal names, a mix-up of the
         // two columns would go unnoticed.
         r.name = "Report: final?.txt";
         r.local_name = "Report_ final_.txt";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    BaseRow row = sample_base("n1", "p1");
    c.change(row);
    ASSERT_THAT(upsert_base(db, row), IsOk());
    const auto rows = value_or_fail(load_base(db));
    ASSERT_EQ(rows.size(), 1u);
    // The key is checked besides the row, since comparing the row alone would not show that it was
    // filed under another id.
    EXPECT_EQ(rows.begin()->first, NodeId("n1"));
    EXPECT_EQ(rows.begin()->second, row);
  }
}

// Rows stored in an order unlike their ids' byte order each read back whole under their own id.
TEST(BaseTable, RowsStoredOutOfOrderReadBackUnderTheirIds) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  std::vector<BaseRow> written;
  // The ids are picked for byte order: 'N' sorts before 'n', "n10" before "n2" because '1' is
  // below '2', and "\xff" comes last, which it would not if bytes were compared as signed
  // characters.
  for (const char* id : {"n3", "n10", "\xff", "n1", "N2", "n2"}) {
    BaseRow row = sample_base(id, "p1");
    // Name and size (1 for the first row, 6 for the last) differ from row to row, so a row loaded
    // under a neighbour's id fails the comparison below.
    row.name = fmt::format("name of {}", id);
    row.size = written.size() + 1;
    ASSERT_THAT(upsert_base(db, row), IsOk());
    written.push_back(std::move(row));
  }
  const auto rows = value_or_fail(load_base(db));
  // The iteration order is checked first; the lookups by id follow separately.
  std::vector<std::string> order;
  for (const auto& [id, row] : rows) order.push_back(id.text());
  EXPECT_EQ(order, (std::vector<std::string>{"N2", "n1", "n10", "n2", "n3", "\xff"}));
  for (const BaseRow& row : written) {
    ASSERT_TRUE(rows.contains(row.node_id)) << row.node_id.text();
    EXPECT_EQ(rows.at(row.node_id), row);
  }
}

// The second row keeps the id n1 and sets all the other columns, so that one left out of the
// overwrite would keep the first row's value.
TEST(BaseTable, UpsertOverwritesEveryColumn) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_base(db, sample_base("n1", "p1")), IsOk());
  BaseRow second = sample_base("n1", "p2");
  second.name = "other";
  second.local_name = "other-local";
  second.kind = NodeKind::Folder;
  second.revision = protocol::Revision("r2");
  // An empty optional has to replace a stored digest with null rather than leave the old one
  // standing; the same goes for the file id below.
  second.sha256.reset();
  second.status = AvailabilityStatus::Rejected;
  second.read_only = true;
  second.file_id.reset();
  second.size = 1;
  second.mtime_ns = -5;
  ASSERT_THAT(upsert_base(db, second), IsOk());
  // Comparing the whole container also shows that the id still has one row, not two.
  EXPECT_EQ(value_or_fail(load_base(db)), (BaseRows{{NodeId("n1"), second}}));
}

// A value of the right storage type but unknown meaning does not fail the load: the kind
// 'directory' reads as File, the status 'gone' as Available, a flag of 5 as true, and a file id of
// -1 as the largest unsigned value.
TEST(BaseTable, StoredTextsAndFlagsReadForgivingly) {
  struct Case {
    const char* update;
    std::function<void(const BaseRow&)> check;
  };
  const Case cases[] = {
      {"kind='directory'", [](const BaseRow& r) { EXPECT_EQ(r.kind, NodeKind::File); }},
      {"kind='folder'", [](const BaseRow& r) { EXPECT_EQ(r.kind, NodeKind::Folder); }},
      {"status='gone'",
       [](const BaseRow& r) { EXPECT_EQ(r.status, AvailabilityStatus::Available); }},
      {"status='rejected'",
       [](const BaseRow& r) { EXPECT_EQ(r.status, AvailabilityStatus::Rejected); }},
      {"read_only=5", [](const BaseRow& r) { EXPECT_TRUE(r.read_only); }},
      {"read_only=0", [](const BaseRow& r) { EXPECT_FALSE(r.read_only); }},
      {"file_id=-1",
       [](const BaseRow& r) { EXPECT_EQ(r.file_id, std::numeric_limits<std::uint64_t>::max()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_THAT(upsert_base(db, sample_base("n1")), IsOk());
    // The update has no WHERE clause, so it relies on the store holding a single row.
    run_sql(db.connection(), fmt::format("UPDATE base SET {}", c.update));
    const auto rows = value_or_fail(load_base(db));
    ASSERT_EQ(rows.size(), 1u);
    c.check(rows.begin()->second);
  }
}

// Each entry gives the damaging update, then the column number counted from 0, the column name and
// the storage type that the error must report. The numeric columns get fractions such as 2.5,
// because a column of integer affinity would turn 2.0 into an integer.
TEST(BaseTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  test_support::expect_wrong_type_fails(
      "base",
      [](StateDb& db) {
        // Only n1 is damaged; the intact n2 shows that one bad cell is enough to fail the whole
        // load.
        ASSERT_THAT(upsert_base(db, sample_base("n1")), IsOk());
        ASSERT_THAT(upsert_base(db, sample_base("n2")), IsOk());
      },
      [](StateDb& db) { return test_support::as_void(load_base(db)); },
      {
          {"node_id=X'01' WHERE node_id='n1'", 0, "node_id", ValueType::Blob},
          {"parent_id=X'01' WHERE node_id='n1'", 1, "parent_id", ValueType::Blob},
          {"name=X'01' WHERE node_id='n1'", 2, "name", ValueType::Blob},
          {"local_name=X'01' WHERE node_id='n1'", 3, "local_name", ValueType::Blob},
          {"kind=X'01' WHERE node_id='n1'", 4, "kind", ValueType::Blob},
          {"revision=X'01' WHERE node_id='n1'", 5, "revision", ValueType::Blob},
          {"sha256=X'01' WHERE node_id='n1'", 6, "sha256", ValueType::Blob},
          {"status=X'01' WHERE node_id='n1'", 7, "status", ValueType::Blob},
          {"read_only='true' WHERE node_id='n1'", 8, "read_only", ValueType::Text},
          {"file_id='inode' WHERE node_id='n1'", 9, "file_id", ValueType::Text},
          {"file_id=2.5 WHERE node_id='n1'", 9, "file_id", ValueType::Real},
          {"size='big' WHERE node_id='n1'", 10, "size", ValueType::Text},
          {"mtime_ns=1.25 WHERE node_id='n1'", 11, "mtime_ns", ValueType::Real},
      });
}

TEST(BaseTable, DeleteBaseDropsTheRowAndItsEntropyOnly) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  for (const char* id : {"n1", "n2"}) {
    ASSERT_THAT(upsert_base(db, sample_base(id)), IsOk());
    // Both nodes get the same entropy, and n2 is the control that must keep its row and its value.
    ASSERT_THAT(upsert_entropy(db, NodeId(id), 7000), IsOk());
  }
  ASSERT_THAT(delete_base(db, NodeId("n1")), IsOk());
  const auto rows = value_or_fail(load_base(db));
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.contains(NodeId("n2")));
  EXPECT_EQ(value_or_fail(get_entropy(db, NodeId("n1"))), std::nullopt);
  EXPECT_EQ(value_or_fail(get_entropy(db, NodeId("n2"))), std::optional<std::int64_t>(7000));
  // Nothing stored under the id is no error, and it opens no transaction of its own.
  ASSERT_THAT(delete_base(db, NodeId("n1")), IsOk());
  EXPECT_FALSE(db.connection().in_transaction());
}

// The test owns the transaction and lets it end without a commit. If delete_base began one itself,
// SQLite would refuse it, and if it committed, the row would be gone afterwards.
TEST(BaseTable, DeleteBaseComposesInsideACallersTransaction) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(upsert_base(db, sample_base("n1")), IsOk());
  {
    auto transaction = Transaction::begin(db.connection());
    ASSERT_THAT(transaction, IsOk());
    ASSERT_THAT(delete_base(db, NodeId("n1")), IsOk());
    // Abandoned: the deletion goes with it.
  }
  // Counted after the block, because the rollback happens when the transaction object is
  // destroyed.
  EXPECT_EQ(query_text(db.connection(), "SELECT count(*) FROM base"), "1");
}

}  // namespace db_base_table_test
}  // namespace
}  // namespace engine::db
