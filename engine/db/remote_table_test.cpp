/*
 * Checks the stored copy of the server's tree: rows read back, stored values that are tolerated or
 * refused, full listings, change pages with subtree deletes, and writes that must happen whole or
 * not at all. The tests write through the table's own functions, at times alter the stored rows by
 * SQL, and then compare load_remote and the cursor. The last test forks a writer and kills it;
 * writer and test agree on one byte through a pipe for each committed page, and page_rows gives
 * every row its page number so that a mixture of pages shows.
 */
#include "engine/db/remote_table.h"

#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_remote_table_test {

using ::testing_support::IsOk;

using protocol::AvailabilityStatus;
using protocol::NodeId;
using protocol::NodeKind;
using protocol::ReadOnlyReason;
using test_support::delete_change;
using test_support::open_store;
using test_support::query_text;
using test_support::run_sql;
using test_support::sample_entry;
using test_support::sample_folder;
using test_support::ScratchDir;
using test_support::StoreFaultPoint;
using test_support::TriggerEvent;
using test_support::upsert_change;
using test_support::value_or_fail;

std::set<std::string> remote_ids(StateDb& db) {
  // A set, so that a comparison looks at which nodes are stored and not at their order, which has
  // a test of its own.
  std::set<std::string> ids;
  for (const auto& [id, row] : value_or_fail(load_remote(db))) ids.insert(id.text());
  return ids;
}

std::optional<std::string> cursor_of(StateDb& db) {
  // The optional is passed on, so where no cursor is stored a comparison with a text fails as an
  // ordinary expectation.
  return value_or_fail(db.get_meta(meta_key::kCursor));
}

TEST(EntryToRemoteRow, CopiesEveryKeptMemberAndRenamesTheSharingFlag) {
  protocol::Entry entry = sample_entry("n1", "p1");
  entry.shared_with_others = true;
  const RemoteRow row = entry_to_remote_row(entry);
  EXPECT_EQ(row.node_id, NodeId("n1"));
  EXPECT_EQ(row.parent_id, std::optional<NodeId>(NodeId("p1")));
  EXPECT_EQ(row.name, entry.name);
  EXPECT_EQ(row.kind, NodeKind::File);
  EXPECT_EQ(row.size, entry.size);
  EXPECT_EQ(row.sha256, entry.sha256);
  EXPECT_EQ(row.revision, entry.revision);
  EXPECT_EQ(row.status, entry.status);
  EXPECT_EQ(row.read_only, entry.read_only);
  // Both flags are false by default in RemoteRow, so true here shows that they were copied from
  // the entry.
  EXPECT_TRUE(row.downloadable);
  EXPECT_TRUE(row.shared);
  EXPECT_EQ(row.web_url, entry.web_url);
}

// Entries written by a listing read back as their rows: optional members absent or present,
// both kinds, flags either way, and sizes that need all 64 bits.
TEST(RemoteTable, ListedEntriesReadBackAsTheirRows) {
  // Each case alters a complete sample entry, so its label names all that differs from that
  // sample.
  struct Case {
    const char* label;
    std::function<void(protocol::Entry&)> change;
  };
  // The two large sizes do not fit a signed 64-bit column as numbers and are kept by their bits:
  // the largest lies in the table as -1 and must read back as 2^64-1. The name with odd bytes is
  // built with its length, 5, because the text would otherwise end at the zero byte after the
  // first letter.
  const Case cases[] = {
      {"every member present", [](protocol::Entry&) {}},
      {"every optional member absent",
       [](protocol::Entry& e) {
         e.parent_id.reset();
         e.sha256.reset();
         e.read_only.reset();
         e.web_url.reset();
       }},
      {"a folder, scanning, not downloadable, not shared",
       [](protocol::Entry& e) {
         e.kind = NodeKind::Folder;
         e.status = AvailabilityStatus::Scanning;
         e.downloadable = false;
         e.shared_with_others = false;
       }},
      {"rejected and under legal hold",
       [](protocol::Entry& e) {
         e.status = AvailabilityStatus::Rejected;
         e.read_only = ReadOnlyReason::LegalHold;
       }},
      {"read-only for the Plesk backup",
       [](protocol::Entry& e) { e.read_only = ReadOnlyReason::PleskBackup; }},
      {"read-only by permission",
       [](protocol::Entry& e) { e.read_only = ReadOnlyReason::Permission; }},
      {"the largest size",
       [](protocol::Entry& e) { e.size = std::numeric_limits<std::uint64_t>::max(); }},
      {"a size with only the top bit", [](protocol::Entry& e) { e.size = std::uint64_t{1} << 63; }},
      {"an empty name and odd bytes",
       [](protocol::Entry& e) { e.name = std::string("a\0b'\"", 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    protocol::Entry entry = sample_entry("n1", "p1");
    c.change(entry);
    ASSERT_THAT(replace_remote_listing(db, std::vector{entry}, "c1"), IsOk());
    const auto rows = value_or_fail(load_remote(db));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, entry.id);
    // The listing binds the entry's members straight to the columns, while the expected row comes
    // from entry_to_remote_row. The two mappings are written separately, and a member added to one
    // and not to the other shows here.
    EXPECT_EQ(rows.begin()->second, entry_to_remote_row(entry));
  }
}

TEST(RemoteTable, AbsentMembersAreStoredAsNull) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  protocol::Entry entry = sample_entry("n1");
  entry.parent_id.reset();
  entry.sha256.reset();
  entry.read_only.reset();
  entry.web_url.reset();
  ASSERT_THAT(replace_remote_listing(db, std::vector{entry}, "c1"), IsOk());
  // Asked in SQL, because a load shows a column only as the reader maps it. The conditions are
  // joined by AND on a single row, so one column holding an empty text instead of NULL turns the
  // count into 0.
  EXPECT_EQ(query_text(db.connection(),
                       "SELECT count(*) FROM remote WHERE parent_id IS NULL AND sha256 IS NULL "
                       "AND read_only IS NULL AND web_url IS NULL"),
            "1");
}

TEST(RemoteTable, UpsertOverwritesEveryColumnOfTheStoredRow) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  RemoteRow first = entry_to_remote_row(sample_entry("n1", "p1"));
  ASSERT_THAT(upsert_remote(db, first), IsOk());
  // The second version differs in kind, parent, revision and both flags, and lacks two optional
  // members the first may have set. An absent member must overwrite the stored column with NULL,
  // not leave the old value standing.
  protocol::Entry other = sample_folder("n1", "p2");
  other.read_only.reset();
  other.web_url.reset();
  other.downloadable = false;
  other.shared_with_others = false;
  other.revision = protocol::Revision("rev-2");
  const RemoteRow second = entry_to_remote_row(other);
  ASSERT_THAT(upsert_remote(db, second), IsOk());
  const auto rows = value_or_fail(load_remote(db));
  // The conflict on node_id must turn the second insert into an update, so there is still one row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(NodeId("n1")), second);
}

TEST(RemoteTable, RowsAreKeyedInByteOrderOfTheirIds) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  for (const char* id : {"b", "a\xc3\xa9", "B", "a", "ab", "\xff"}) {
    ASSERT_TRUE(upsert_remote(db, entry_to_remote_row(sample_entry(id))).has_value());
  }
  std::vector<std::string> order;
  for (const auto& [id, row] : value_or_fail(load_remote(db))) order.push_back(id.text());
  // Compared as unsigned bytes: B is 0x42, a is 0x61, b is 0x62. After the shared a, nothing comes
  // before 0x62 and 0x62 before 0xc3, which gives a, ab, a\xc3\xa9. With signed characters \xff
  // would come first instead of last.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "a\xc3\xa9", "b", "\xff"}));
}

// Texts another version may have written read as the nearest member value instead of failing.
TEST(RemoteTable, StoredTextsReadForgivingly) {
  // `update` is the SET clause run on the one stored row, and `check` looks at the member that the
  // altered column feeds.
  struct Case {
    const char* update;
    std::function<void(const RemoteRow&)> check;
  };
  // The match on kind is exact, so 'Folder' with a capital is a file. A flag is true for any
  // number but 0, hence 7 and -1, and a size of -1 has all 64 bits set, the largest unsigned
  // value.
  const Case cases[] = {
      {"kind='directory'", [](const RemoteRow& r) { EXPECT_EQ(r.kind, NodeKind::File); }},
      {"kind='Folder'", [](const RemoteRow& r) { EXPECT_EQ(r.kind, NodeKind::File); }},
      {"kind='folder'", [](const RemoteRow& r) { EXPECT_EQ(r.kind, NodeKind::Folder); }},
      {"kind=''", [](const RemoteRow& r) { EXPECT_EQ(r.kind, NodeKind::File); }},
      {"status='gone'",
       [](const RemoteRow& r) { EXPECT_EQ(r.status, AvailabilityStatus::Available); }},
      {"status='scanning'",
       [](const RemoteRow& r) { EXPECT_EQ(r.status, AvailabilityStatus::Scanning); }},
      {"status='rejected'",
       [](const RemoteRow& r) { EXPECT_EQ(r.status, AvailabilityStatus::Rejected); }},
      {"read_only='unknown'",
       [](const RemoteRow& r) { EXPECT_EQ(r.read_only, ReadOnlyReason::Permission); }},
      {"read_only=''",
       [](const RemoteRow& r) { EXPECT_EQ(r.read_only, ReadOnlyReason::Permission); }},
      {"read_only='legal_hold'",
       [](const RemoteRow& r) { EXPECT_EQ(r.read_only, ReadOnlyReason::LegalHold); }},
      {"read_only='retention'",
       [](const RemoteRow& r) { EXPECT_EQ(r.read_only, ReadOnlyReason::Retention); }},
      {"read_only='plesk_backup'",
       [](const RemoteRow& r) { EXPECT_EQ(r.read_only, ReadOnlyReason::PleskBackup); }},
      {"read_only=NULL", [](const RemoteRow& r) { EXPECT_FALSE(r.read_only.has_value()); }},
      {"downloadable=7", [](const RemoteRow& r) { EXPECT_TRUE(r.downloadable); }},
      {"downloadable=0", [](const RemoteRow& r) { EXPECT_FALSE(r.downloadable); }},
      {"shared=-1", [](const RemoteRow& r) { EXPECT_TRUE(r.shared); }},
      {"shared=0", [](const RemoteRow& r) { EXPECT_FALSE(r.shared); }},
      {"size=-1",
       [](const RemoteRow& r) { EXPECT_EQ(r.size, std::numeric_limits<std::uint64_t>::max()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_TRUE(upsert_remote(db, entry_to_remote_row(sample_entry("n1"))).has_value());
    // Plain SQL can store what the typed writers have no value for, such as the kind 'directory'
    // or the flag 7.
    run_sql(db.connection(), fmt::format("UPDATE remote SET {}", c.update));
    const auto rows = value_or_fail(load_remote(db));
    // An assertion that ends the test, because begin() of an empty result must not be read below.
    ASSERT_EQ(rows.size(), 1u);
    c.check(rows.begin()->second);
  }
}

// A value of another storage type than its member fails the whole load, naming the column;
// NULL is such a value wherever the member is not optional.
TEST(RemoteTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  // The numbers are positions in the SELECT of load_remote, from 0 for node_id to 11 for web_url.
  // The values are chosen to survive SQLite's conversions: an integer column would turn 2.0 into
  // the integer 2, but 1.5 stays a real and 'yes' stays a text.
  test_support::expect_wrong_type_fails(
      "remote",
      [](StateDb& db) {
        ASSERT_TRUE(upsert_remote(db, entry_to_remote_row(sample_entry("n1"))).has_value());
        // The cases damage n2 alone and leave n1 readable, so the load must fail although one row
        // is good.
        ASSERT_TRUE(upsert_remote(db, entry_to_remote_row(sample_entry("n2"))).has_value());
      },
      [](StateDb& db) { return test_support::as_void(load_remote(db)); },
      {
          {"size='12 bytes' WHERE node_id='n2'", 4, "size", ValueType::Text},
          {"size=1.5 WHERE node_id='n2'", 4, "size", ValueType::Real},
          {"node_id=X'6e33' WHERE node_id='n2'", 0, "node_id", ValueType::Blob},
          {"parent_id=X'00' WHERE node_id='n2'", 1, "parent_id", ValueType::Blob},
          {"name=X'00' WHERE node_id='n2'", 2, "name", ValueType::Blob},
          {"kind=X'00' WHERE node_id='n2'", 3, "kind", ValueType::Blob},
          {"sha256=X'00' WHERE node_id='n2'", 5, "sha256", ValueType::Blob},
          {"revision=X'00' WHERE node_id='n2'", 6, "revision", ValueType::Blob},
          {"status=X'00' WHERE node_id='n2'", 7, "status", ValueType::Blob},
          {"read_only=X'00' WHERE node_id='n2'", 8, "read_only", ValueType::Blob},
          {"downloadable='yes' WHERE node_id='n2'", 9, "downloadable", ValueType::Text},
          {"shared=0.5 WHERE node_id='n2'", 10, "shared", ValueType::Real},
          {"web_url=X'00' WHERE node_id='n2'", 11, "web_url", ValueType::Blob},
      });
}

TEST(RemoteTable, NullWhereTheMemberIsRequiredFailsTheLoad) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // A table of an older hand-made store without the NOT NULL constraints.
  run_sql(db.connection(),
          "DROP TABLE remote; CREATE TABLE remote (node_id TEXT PRIMARY KEY, parent_id TEXT, "
          "name TEXT, kind TEXT, size INTEGER, sha256 TEXT, revision TEXT, status TEXT, "
          "read_only TEXT, downloadable INTEGER, shared INTEGER, web_url TEXT)");
  // These are the columns whose members are not optional, apart from the key itself. The table
  // made above still needs its PRIMARY KEY: the upsert names ON CONFLICT(node_id), which SQLite
  // refuses without a unique constraint on that column.
  for (const char* column :
       {"name", "kind", "size", "revision", "status", "downloadable", "shared"}) {
    SCOPED_TRACE(column);
    // Each round starts again from one complete row, so the column set to NULL below is the sole
    // reason for the failure.
    run_sql(db.connection(), "DELETE FROM remote");
    ASSERT_TRUE(upsert_remote(db, entry_to_remote_row(sample_entry("n1"))).has_value());
    run_sql(db.connection(), fmt::format("UPDATE remote SET {}=NULL", column));
    auto rows = load_remote(db);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, DbErrorKind::WrongType);
    EXPECT_EQ(rows.error().column_name, column);
    EXPECT_EQ(rows.error().found, ValueType::Null);
  }
}

TEST(ReplaceRemoteListing, ReplacesEveryRowAndStoresTheCursor) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(replace_remote_listing(db, std::vector{sample_entry("a"), sample_entry("b")}, "c1"),
              IsOk());
  // The two listings share b: a must go, b must be overwritten without a conflict, and c must
  // arrive.
  ASSERT_THAT(replace_remote_listing(db, std::vector{sample_entry("b"), sample_entry("c")}, "c2"),
              IsOk());
  EXPECT_EQ(remote_ids(db), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(cursor_of(db), "c2");
}

TEST(ReplaceRemoteListing, AnEmptyListingEmptiesTheTableAndStillStoresTheCursor) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(replace_remote_listing(db, std::vector{sample_entry("a")}, "c1"), IsOk());
  // A listing without entries is a valid state of the server, not a failure, so the old row goes
  // and the cursor still moves on.
  ASSERT_THAT(replace_remote_listing(db, std::span<const protocol::Entry>{}, "c2"), IsOk());
  EXPECT_TRUE(remote_ids(db).empty());
  EXPECT_EQ(cursor_of(db), "c2");
}

TEST(ReplaceRemoteListing, ALaterEntryOfTheSameIdWins) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // The name tells apart entries that share an id, since they are otherwise the same sample.
  const auto named = [](const char* id, const char* name) {
    protocol::Entry entry = sample_entry(id);
    entry.name = name;
    return entry;
  };
  // Among entries of other ids on either side, some listed before and some after.
  ASSERT_THAT(replace_remote_listing(db,
                                     std::vector{named("b", "b"), named("a", "first"),
                                                 named("\xff", "ff"), named("a", "second"),
                                                 named("B", "B"), named("a", "third")},
                                     "c1"),
              IsOk());
  std::vector<std::pair<std::string, std::string>> stored;
  // The listing sorts its entries to B, then a three times as first, second, third, then b and
  // \xff. Each a overwrites the one before, so "third" stays; a sort that did not keep equal ids
  // in list order could leave another. The vector also checks the order of the load.
  for (const auto& [id, row] : value_or_fail(load_remote(db))) stored.emplace_back(id.text(), row.name);
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{
                        {"B", "B"}, {"a", "third"}, {"b", "b"}, {"\xff", "ff"}}));
}

// A tree of folders r/ (f1/ (f2/ (x)), y) and s/ (z), the shape the change pages work on.
std::vector<protocol::Entry> sample_tree() {
  return {sample_folder("r"),      sample_folder("f1", "r"), sample_folder("f2", "f1"),
          sample_entry("x", "f2"), sample_entry("y", "r"),   sample_folder("s"),
          sample_entry("z", "s")};
}

TEST(ApplyChangePage, AppliesChangesStrictlyInOrder) {
  // `after` holds the ids left in the table once the page has been applied to sample_tree.
  struct Case {
    const char* label;
    std::vector<protocol::Change> page;
    std::set<std::string> after;
  };
  // Deleting f1 takes f1, f2 and x and leaves r, y, s and z. The two cases with "new" hold the
  // same kinds of change in opposite order: stored under f2 before the delete it goes too, stored
  // under f1 after the delete it stays, although its parent is no longer in the table. No parent
  // is required for a row to be stored.
  const Case cases[] = {
      {"a delete removes the folder and everything below it, however deep",
       {delete_change("r")},
       {"s", "z"}},
      {"a delete of an inner folder keeps its parent and siblings",
       {delete_change("f1")},
       {"r", "y", "s", "z"}},
      {"a delete of a file removes only the file",
       {delete_change("x")},
       {"r", "f1", "f2", "y", "s", "z"}},
      {"a delete of an id that is not stored changes no row",
       {delete_change("nope")},
       {"r", "f1", "f2", "x", "y", "s", "z"}},
      {"delete then upsert of one node ends with the node present",
       {delete_change("y"), upsert_change(sample_entry("y", "r"))},
       {"r", "f1", "f2", "x", "y", "s", "z"}},
      {"an upsert below a folder deleted later in the page goes with it",
       {upsert_change(sample_entry("new", "f2")), delete_change("f1")},
       {"r", "y", "s", "z"}},
      {"an upsert after the delete of its parent stays",
       {delete_change("f1"), upsert_change(sample_entry("new", "f1"))},
       {"r", "y", "s", "z", "new"}},
      {"an upsert without an entry does nothing",
       {protocol::Change{protocol::ChangeKind::Upsert, NodeId("ghost"), std::nullopt}},
       {"r", "f1", "f2", "x", "y", "s", "z"}},
      {"an empty page changes no row", {}, {"r", "f1", "f2", "x", "y", "s", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_THAT(replace_remote_listing(db, sample_tree(), "c0"), IsOk());
    ASSERT_THAT(apply_change_page(db, c.page, "c1"), IsOk());
    EXPECT_EQ(remote_ids(db), c.after);
    // The cursor moves in every case, also where the page changed no row.
    EXPECT_EQ(cursor_of(db), "c1");
  }
}

TEST(ApplyChangePage, AnUpsertTakesTheEntryWholeOverTheStoredRow) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(replace_remote_listing(db, sample_tree(), "c0"), IsOk());
  // The node x moves from f2 to s, gets another name and loses its link in one upsert. No delete
  // is involved: a move is just a new parent_id in the same row.
  protocol::Entry moved = sample_entry("x", "s");
  moved.name = "renamed";
  moved.web_url.reset();
  ASSERT_THAT(apply_change_page(db, std::vector{upsert_change(moved)}, "c1"), IsOk());
  EXPECT_EQ(value_or_fail(load_remote(db)).at(NodeId("x")), entry_to_remote_row(moved));
}

TEST(ApplyChangePage, TheSubtreeDeleteReachesAnyDepth) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  // The nodes d0 to d2999 form one chain, each the parent of the next. Deleting d1 must take 2999
  // rows and leave d0 and the unrelated node. The recursive query keeps its pending rows in a
  // queue, so depth costs no nesting; SQLite's recursive triggers stop at 1000 levels by default.
  constexpr int kDepth = 3000;
  std::vector<protocol::Entry> chain{sample_folder("d0")};
  for (int i = 1; i < kDepth; ++i) {
    chain.push_back(sample_folder(fmt::format("d{}", i), fmt::format("d{}", i - 1)));
  }
  // A row outside the chain, to show that the delete follows parent links and does not empty the
  // table.
  chain.push_back(sample_entry("other"));
  ASSERT_THAT(replace_remote_listing(db, chain, "c0"), IsOk());
  ASSERT_THAT(apply_change_page(db, std::vector{delete_change("d1")}, "c1"), IsOk());
  EXPECT_EQ(remote_ids(db), (std::set<std::string>{"d0", "other"}));
}

// Rows come from the server: parent links that loop must end the walk, not run it forever.
TEST(ApplyChangePage, TheSubtreeDeleteEndsOnAParentCycle) {
  struct Case {
    const char* label;
    std::vector<protocol::Entry> rows;
    const char* deleted;
    std::set<std::string> after;
  };
  // In the loop of three, a lies under c, b under a and c under b. Deleting b finds c and d, then
  // a under c, then b again under a; b is already in the set, so UNION adds nothing and the walk
  // ends with all four. Deleting d finds no children and leaves the loop as it is.
  const Case cases[] = {
      {"a node that is its own parent",
       {sample_folder("a", "a"), sample_entry("k", "a"), sample_entry("keep")},
       "a",
       {"keep"}},
      {"a loop of three with a child hanging off it",
       {sample_folder("a", "c"), sample_folder("b", "a"), sample_folder("c", "b"),
        sample_entry("d", "b"), sample_entry("keep", "0")},
       "b",
       {"keep"}},
      {"a node hanging off a loop goes alone",
       {sample_folder("a", "c"), sample_folder("b", "a"), sample_folder("c", "b"),
        sample_entry("d", "b"), sample_entry("keep", "0")},
       "d",
       {"a", "b", "c", "keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_THAT(replace_remote_listing(db, c.rows, "c0"), IsOk());
    ASSERT_THAT(apply_change_page(db, std::vector{delete_change(c.deleted)}, "c1"), IsOk());
    EXPECT_EQ(remote_ids(db), c.after);
  }
}

TEST(ApplyChangePage, BaseRowsOfDeletedNodesStay) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  ASSERT_THAT(replace_remote_listing(db, sample_tree(), "c0"), IsOk());
  // The base row has the same id as x, which lies three folders below r, so the delete of r takes
  // x from `remote`. Its base row must stay, as the subtree statement deletes from `remote` alone.
  ASSERT_THAT(upsert_base(db, test_support::sample_base("x", "f2")), IsOk());
  ASSERT_THAT(apply_change_page(db, std::vector{delete_change("r")}, "c1"), IsOk());
  EXPECT_EQ(value_or_fail(load_base(db)).size(), 1u);
}

// A function returning void, because the ASSERT macros of GoogleTest return without a value and do
// not compile in a function that gives a result.
void seed_tree(StateDb& db) {
  ASSERT_THAT(replace_remote_listing(db, sample_tree(), "c0"), IsOk());
}

TEST(ReplaceRemoteListing, FailingAtAnyStepLeavesRowsAndCursorAsTheyWere) {
  const std::vector<protocol::Entry> listing{sample_entry("n1"), sample_entry("n2"),
                                             sample_entry("n3")};
  // The points follow the order of the writes: the table is emptied, n1 to n3 are stored by id,
  // then the cursor is set. A failure at n3 comes after the old tree is gone and two new rows are
  // in, and a failure at the cursor comes after all rows, so both need the whole transaction
  // rolled back.
  test_support::expect_all_or_nothing(
      seed_tree, [&](StateDb& db) { return replace_remote_listing(db, listing, "c1"); },
      {
          {"emptying the table", "remote", TriggerEvent::Delete, ""},
          {"the first row", "remote", TriggerEvent::Insert, ""},
          {"the last row", "remote", TriggerEvent::Insert, "NEW.node_id = 'n3'"},
          {"the cursor", "meta", TriggerEvent::Insert, "NEW.key = 'cursor'"},
      });
}

TEST(ApplyChangePage, FailingAtAnyStepLeavesRowsAndCursorAsTheyWere) {
  // The page mixes both kinds of change: f2 goes and takes x with it, y2 is new, z moves from s to
  // r, and s goes last. As z has moved by then, the delete of s removes only s.
  const std::vector<protocol::Change> page{
      delete_change("f2"), upsert_change(sample_entry("y2", "r")),
      upsert_change(sample_entry("z", "r")), delete_change("s")};
  // The point for z is an insert although its row exists: in SQLite an upsert fires BEFORE INSERT
  // triggers even when it ends as an update. The point for x fails inside a single statement,
  // halfway through a subtree.
  test_support::expect_all_or_nothing(
      seed_tree, [&](StateDb& db) { return apply_change_page(db, page, "c1"); },
      {
          {"the first delete", "remote", TriggerEvent::Delete, "OLD.node_id = 'f2'"},
          {"a row below the first delete", "remote", TriggerEvent::Delete, "OLD.node_id = 'x'"},
          {"the first upsert", "remote", TriggerEvent::Insert, "NEW.node_id = 'y2'"},
          {"an upsert over a stored row", "remote", TriggerEvent::Insert, "NEW.node_id = 'z'"},
          {"the last delete", "remote", TriggerEvent::Delete, "OLD.node_id = 's'"},
          {"the cursor", "meta", TriggerEvent::Insert, "NEW.key = 'cursor'"},
      });
}

// Every page writes all its rows with its number as revision and the same number as cursor, so
// a store whose rows and cursor disagree shows a page stored in part.
std::vector<protocol::Entry> page_rows(int page) {
  std::vector<protocol::Entry> rows;
  // The ids n0 to n149 are the same on every page, so a page changes the revisions and not the set
  // of rows; the test counts on exactly 150.
  for (int i = 0; i < 150; ++i) {
    protocol::Entry entry = sample_entry(fmt::format("n{}", i));
    entry.revision = protocol::Revision(std::to_string(page));
    rows.push_back(std::move(entry));
  }
  return rows;
}

// Applies pages 1, 2, 3, ... until killed, writing one byte to `done_fd` after each page the
// store reported as committed.
[[noreturn]] void apply_pages_forever(const std::filesystem::path& path, int done_fd) {
  // The child opens its own connection, since one opened before a fork must not be used after it.
  auto db = StateDb::open(path);
  // Leaves by _exit, because exit would run the handlers and flush the buffers that the child
  // copied from the test process. The codes 2, 3 and 4 tell a failed open, write and report apart.
  if (!db) _exit(2);
  for (int page = 1;; ++page) {
    std::vector<protocol::Entry> rows = page_rows(page);
    const std::string cursor = std::to_string(page);
    DbResult<void> written;
    // Pages 3, 6, 9 and so on are full listings and the others are change pages, so the kill can
    // fall in either writer.
    if (page % 3 == 0) {
      written = replace_remote_listing(*db, rows, cursor);
    } else {
      std::vector<protocol::Change> changes;
      // Each change page first drops a node and then stores it again, so a partial page can
      // also show as a missing row.
      changes.push_back(delete_change(fmt::format("n{}", page % 150)));
      for (protocol::Entry& row : rows) changes.push_back(upsert_change(std::move(row)));
      written = apply_change_page(*db, changes, cursor);
    }
    if (!written) _exit(3);
    const char done = 1;
    // Sent after the writer has returned success, so the bytes in the pipe never outnumber the
    // committed pages. A kill between the commit and this write leaves one page unreported.
    if (write(done_fd, &done, 1) != 1) _exit(4);
  }
}

// Kills and reaps the child when the test leaves early.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    // A pid of 0 means that the child has been reaped already. The test for a positive pid
    // matters, as kill with 0 would signal the test's whole process group.
    if (pid > 0) {
      kill(pid, SIGKILL);
      // Waits for the killed child, which would otherwise remain as a zombie until the test
      // process ends.
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits up to `timeout` for one byte; false when none came.
bool await_byte(int fd, std::chrono::milliseconds timeout) {
  pollfd poller{fd, POLLIN, 0};
  // A timeout gives 0 and an error -1, and both count as no byte. If the writer has exited, poll
  // reports the closed pipe at once and the read below gives 0, so the caller does not sit out the
  // full timeout.
  if (poll(&poller, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte = 0;
  return read(fd, &byte, 1) == 1;
}

// The bytes already waiting, without blocking.
int drain(int fd) {
  int count = 0;
  char buffer[256];
  for (;;) {
    pollfd poller{fd, POLLIN, 0};
    // A timeout of 0 makes poll answer at once, so the read below is not reached while an open
    // pipe is empty.
    if (poll(&poller, 1, 0) != 1) return count;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Once the writer is dead, poll keeps reporting the closed pipe, and the read of 0 bytes is
    // what ends the loop. With 300 bytes waiting, the reads give 256, then 44, then 0.
    if (got <= 0) return count;
    count += static_cast<int>(got);
  }
}

// A process killed while it applies pages leaves, after reopening, the rows and the cursor of
// one and the same page (never a page in part, never rows without their cursor), and no page it
// was told was committed is lost. The kill falls at a random moment within the next few pages,
// scaled to how long the first page took, so it lands mid-page on a fast or a slow build alike.
TEST(ApplyChangePage, AKilledWriterLeavesRowsAndCursorOfOnePage) {
  using std::chrono::steady_clock;
  // A fixed seed repeats the same series of draws from run to run, though the moment of the kill
  // still varies with the speed of the machine.
  std::mt19937 random(20260101);
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  // The time limit is looked at between rounds, so a round that has begun is finished.
  for (int round = 0; round < 12 && steady_clock::now() < deadline; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ScratchDir dir;
    const auto path = dir / "stato.db";
    {
      // Closed at the end of this block, before the fork, so that no open SQLite connection is
      // carried into the child. Page 0 gives the store a complete state before the first page of
      // the writer.
      StateDb db = open_store(path);
      ASSERT_THAT(replace_remote_listing(db, page_rows(0), "0"), IsOk());
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto started = steady_clock::now();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Without its own copy of the read end, the child cannot write on into the pipe after the
      // test process has gone.
      close(fds[0]);
      apply_pages_forever(path, fds[1]);
    }
    // The test must give up its write end: while it held one, the pipe would not report its end
    // when the child stops.
    close(fds[1]);
    ChildGuard guard{child};
    ASSERT_TRUE(await_byte(fds[0], std::chrono::seconds(20))) << "no page was ever committed";
    const auto first_page = steady_clock::now() - started;
    // If the first page took 10 ms, measured from before the fork and so including the opening of
    // the store, the kill comes 0 to 30 ms after its byte.
    std::uniform_int_distribution<long long> delay(
        0, 3 * std::chrono::duration_cast<std::chrono::microseconds>(first_page).count());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting here before the pipe is drained means that the child can add no more bytes, so the
    // count below is final.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child is reaped and its pid may be given to another process, so the guard must no longer
    // signal it.
    guard.pid = 0;
    // A writer that ended by _exit has failed at a step of its own and was not interrupted. The
    // raw status is printed; on Linux the exit code 3 appears as 768.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << status;
    // The 1 stands for the byte that await_byte has already taken. With four more in the pipe,
    // pages 1 to 5 were reported as committed.
    const int committed = 1 + drain(fds[0]);
    close(fds[0]);

    StateDb db = open_store(path);
    const std::optional<std::string> cursor = cursor_of(db);
    ASSERT_TRUE(cursor.has_value());
    // Not an equality: the writer can commit page 6 and be killed before it sends the byte, which
    // leaves 5 reported and the cursor at 6. A cursor below the count would mean a lost commit.
    EXPECT_GE(std::stoi(*cursor), committed);
    const auto rows = value_or_fail(load_remote(db));
    // A change page stopped after its delete would leave 149 rows.
    EXPECT_EQ(rows.size(), 150u);
    for (const auto& [id, row] : rows) {
      // A row with another revision belongs to another page than the cursor, so rows and cursor
      // were not stored together.
      ASSERT_EQ(row.revision.text(), *cursor) << "row " << id.text();
    }
  }
}

}  // namespace db_remote_table_test
}  // namespace
}  // namespace engine::db
