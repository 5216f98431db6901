/*
 * Tests the writers from one list of cases. A case holds the call, the change it should make to a
 * snapshot of the tables, and the statements at which a trigger can make it fail. seed fills a
 * store, read_tables takes the snapshot, the case's effect turns that into the expected state, and
 * expect_effect runs the writer and compares. The same list serves a plain run, repeated runs
 * after failures, and the check that a failed writer changes nothing, so a new writer needs only
 * new entries in writer_cases.
 */
#include "engine/db/base_writers.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/content_table.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_base_writers_test {

using ::testing_support::IsOk;

using protocol::NodeId;
using test_support::open_store;
using test_support::query_text;
using test_support::sample_base;
using test_support::ScratchDir;
using test_support::StoreFaultPoint;
using test_support::TriggerEvent;
using test_support::value_or_fail;

// Every table a writer may touch, read back whole, so that a test sees what a writer changed
// and that it changed nothing else.
struct Tables {
  BaseRows base;
  // Keyed by the text of the node id; a node without a measured value has no entry.
  std::map<std::string, std::int64_t> entropy;
  // The ids of the queued operations joined by commas, "1,2,3" after seeding.
  std::string op_ids;
  std::map<std::string, HeldRow> held;
  // Keyed by the placement's number, not by its node: the seeded b1 is found under 11 and b2 under
  // 12.
  std::map<std::uint64_t, NodeId> placements;
  std::optional<std::string> evicting;
  // No case changes the cursor; it is the control showing that removing "evicting" leaves other
  // meta keys alone.
  std::optional<std::string> cursor;

  friend bool operator==(const Tables&, const Tables&) = default;
};

Tables read_tables(StateDb& db) {
  Tables t;
  t.base = value_or_fail(load_base(db));
  // Entropy is looked up id by id, so a case that touches the entropy of another node must add
  // that node here. b3 and b4 are not seeded; cases below add their base rows.
  for (const char* id : {"b1", "b2", "b3", "b4"}) {
    if (auto value = value_or_fail(get_entropy(db, NodeId(id)))) t.entropy[id] = *value;
  }
  // Over an empty queue group_concat yields NULL, which becomes the empty string here.
  t.op_ids = query_text(db.connection(), "SELECT group_concat(id, ',') FROM ops").value_or("");
  t.held = value_or_fail(load_held(db));
  t.placements = value_or_fail(load_placements(db));
  t.evicting = value_or_fail(db.get_meta(meta_key::kEvicting));
  t.cursor = value_or_fail(db.get_meta(meta_key::kCursor));
  return t;
}

// Two synced files with their entropy and placements, three queued operations (ids 1 to 3),
// two holds, an eviction in progress and a cursor.
void seed(StateDb& db) {
  for (const char* id : {"b1", "b2"}) {
    ASSERT_THAT(upsert_base(db, sample_base(id)), IsOk());
  }
  ASSERT_THAT(upsert_entropy(db, NodeId("b1"), 5000), IsOk());
  ASSERT_THAT(upsert_entropy(db, NodeId("b2"), 6000), IsOk());
  // The cases name the operations by the ids 1, 2 and 3, which these inserts receive in a new
  // store; changing their number or order changes what the cases mean.
  for (const char* key : {"k1", "k2", "k3"}) {
    ASSERT_THAT(
        insert_op(db, key, OpKind::Trash{NodeId(key), protocol::Revision("r"), std::nullopt}),
        IsOk());
  }
  // One hold has a digest and the other has none, so that the snapshot covers both forms.
  ASSERT_THAT(upsert_held(db, "a/held.txt", "h1", "invalid_name"), IsOk());
  ASSERT_THAT(upsert_held(db, "other", std::nullopt, "forbidden"), IsOk());
  ASSERT_THAT(upsert_placement(db, NodeId("b1"), 11), IsOk());
  ASSERT_THAT(upsert_placement(db, NodeId("b2"), 12), IsOk());
  ASSERT_THAT(db.set_meta(meta_key::kEvicting, "1"), IsOk());
  ASSERT_THAT(db.set_meta(meta_key::kCursor, "c"), IsOk());
}

// Sets its own parent, revision and size, so that overwriting a seeded row is visible in the
// snapshot.
BaseRow changed_base(const char* id) {
  BaseRow row = sample_base(id, "p9");
  row.revision = protocol::Revision("rev-new");
  row.size = 99;
  return row;
}

// One call of a writer with its expected outcome and its fault points. A fault point names the
// table, the event and an optional condition for the trigger that aborts the statement. The steps
// may leave out statements that another case of the same writer covers, as "complete_op over a
// stored base row" does.
struct WriterCase {
  const char* label;
  // Must give the same outcome when called again, because expect_effect calls it once per fault
  // point and then twice more: five times for a case with three steps.
  std::function<DbResult<void>(StateDb&)> write;
  // What the writer changes in the seeded tables.
  std::function<void(Tables&)> effect;
  std::vector<StoreFaultPoint> steps;
};

std::vector<WriterCase> writer_cases() {
  return {
      {"reject_op",
       [](StateDb& db) { return reject_op(db, 1, "a/new.txt", "dd"); },
       [](Tables& t) {
         // Of the seeded "1,2,3" op 1 goes. The condition OLD.id = 1 in the first fault point ties
         // the fault to that row.
         t.op_ids = "2,3";
         t.held["a/new.txt"] = HeldRow{"dd", "rejected"};
       },
       {{"delete op", "ops", TriggerEvent::Delete, "OLD.id = 1"},
        {"upsert held", "held", TriggerEvent::Insert, ""}}},
      {"reject_op of a path already held replaces its hold",
       [](StateDb& db) { return reject_op(db, 1, "a/held.txt", std::nullopt); },
       [](Tables& t) {
         t.op_ids = "2,3";
         // The seeded digest "h1" must not survive, as this rejection came without one.
         t.held["a/held.txt"] = HeldRow{std::nullopt, "rejected"};
       },
       {{"upsert held", "held", TriggerEvent::Insert, ""}}},
      {"complete_op",
       [](StateDb& db) { return complete_op(db, changed_base("b3"), 2, "a/held.txt"); },
       [](Tables& t) {
         // b3 has no seeded row, so this is a plain insert; the next case overwrites b1. Both are
         // faulted by an Insert event.
         t.base[NodeId("b3")] = changed_base("b3");
         t.op_ids = "1,3";
         t.held.erase("a/held.txt");
       },
       {{"upsert base", "base", TriggerEvent::Insert, ""},
        {"delete op", "ops", TriggerEvent::Delete, ""},
        {"delete held", "held", TriggerEvent::Delete, ""}}},
      {"complete_op over a stored base row",
       [](StateDb& db) { return complete_op(db, changed_base("b1"), 2, "never-held"); },
       [](Tables& t) {
         // The holds stay as seeded, since "never-held" names none and releasing an absent hold
         // succeeds.
         t.base[NodeId("b1")] = changed_base("b1");
         t.op_ids = "1,3";
       },
       {{"upsert base", "base", TriggerEvent::Insert, ""}}},
      {"commit_placement",
       [](StateDb& db) { return commit_placement(db, changed_base("b1"), NodeId("b1")); },
       [](Tables& t) {
         t.base[NodeId("b1")] = changed_base("b1");
         // Only b1's placement goes; 12, that of b2, has to remain.
         t.placements.erase(11);
       },
       {{"upsert base", "base", TriggerEvent::Insert, ""},
        {"delete placement", "placements", TriggerEvent::Delete, ""}}},
      {"update_held",
       [](StateDb& db) {
         return update_held(db, "a/held.txt", "h1", "invalid_name",
                            platform::RelPath{"b", "moved.txt"});
       },
       [](Tables& t) {
         // The digest and reason move to the new path, and the hold of "other" is untouched.
         t.held.erase("a/held.txt");
         t.held["b/moved.txt"] = HeldRow{"h1", "invalid_name"};
       },
       {{"delete held", "held", TriggerEvent::Delete, ""},
        {"upsert held", "held", TriggerEvent::Insert, ""}}},
      {"evict_base",
       [](StateDb& db) { return evict_base(db, NodeId("b1")); },
       [](Tables& t) {
         // The placement 11 of b1 is left in the expected state: an eviction does not touch
         // placements.
         t.base.erase(NodeId("b1"));
         t.entropy.erase("b1");
         t.evicting.reset();
       },
       {{"delete base", "base", TriggerEvent::Delete, ""},
        {"delete content", "content", TriggerEvent::Delete, ""},
        {"delete meta", "meta", TriggerEvent::Delete, ""}}},
      {"evict_base of a node without a base row still ends the eviction",
       [](StateDb& db) { return evict_base(db, NodeId("nobody")); },
       [](Tables& t) { t.evicting.reset(); },
       {{"delete meta", "meta", TriggerEvent::Delete, ""}}},
      {"record_base_drop_op",
       [](StateDb& db) { return record_base_drop_op(db, changed_base("b4"), 3); },
       [](Tables& t) {
         t.base[NodeId("b4")] = changed_base("b4");
         t.op_ids = "1,2";
       },
       {{"upsert base", "base", TriggerEvent::Insert, ""},
        {"delete op", "ops", TriggerEvent::Delete, ""}}},
      {"drop_op_record_base with a row",
       [](StateDb& db) { return drop_op_record_base(db, changed_base("b2"), 3); },
       [](Tables& t) {
         // b2 is already stored, so the row is replaced here, while the record_base_drop_op case
         // above adds a new one.
         t.base[NodeId("b2")] = changed_base("b2");
         t.op_ids = "1,2";
       },
       {{"upsert base", "base", TriggerEvent::Insert, ""},
        {"delete op", "ops", TriggerEvent::Delete, ""}}},
      {"drop_op_record_base without a row only drops the op",
       [](StateDb& db) { return drop_op_record_base(db, std::nullopt, 3); },
       [](Tables& t) { t.op_ids = "1,2"; },
       {{"delete op", "ops", TriggerEvent::Delete, ""}}},
      {"forget_base_and_op",
       [](StateDb& db) { return forget_base_and_op(db, NodeId("b2"), 1); },
       [](Tables& t) {
         t.base.erase(NodeId("b2"));
         // The entropy goes through delete_base, which is why the content table is a fault point
         // of this writer.
         t.entropy.erase("b2");
         t.op_ids = "2,3";
       },
       {{"delete base", "base", TriggerEvent::Delete, ""},
        {"delete content", "content", TriggerEvent::Delete, ""},
        {"delete op", "ops", TriggerEvent::Delete, ""}}},
      {"forget_base_and_hold with a hold",
       [](StateDb& db) {
         return forget_base_and_hold(db, NodeId("b2"),
                                     NewHold{platform::RelPath{"x", "y.txt"}, "hh", "unsyncable"});
       },
       [](Tables& t) {
         t.base.erase(NodeId("b2"));
         t.entropy.erase("b2");
         // The hold is keyed by the path's text, its parts joined with '/'.
         t.held["x/y.txt"] = HeldRow{"hh", "unsyncable"};
       },
       {{"delete base", "base", TriggerEvent::Delete, ""},
        {"delete content", "content", TriggerEvent::Delete, ""},
        {"upsert held", "held", TriggerEvent::Insert, ""}}},
      {"forget_base_and_hold without a hold",
       [](StateDb& db) { return forget_base_and_hold(db, NodeId("b1"), std::nullopt); },
       [](Tables& t) {
         t.base.erase(NodeId("b1"));
         // Without a hold to write, both seeded holds stay as they are.
         t.entropy.erase("b1");
       },
       {{"delete base", "base", TriggerEvent::Delete, ""},
        {"delete content", "content", TriggerEvent::Delete, ""}}},
  };
}

// Runs the writer of `c` on a seeded store and requires exactly its effect: once, or, when
// `after_failures`, twice after a failed run at each of its fault points. The writers' statements
// are kept prepared between calls, so a failed run must leave none of its bindings or
// unfinished steps to the runs after it.
void expect_effect(const WriterCase& c, bool after_failures) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  seed(db);
  Tables expected = read_tables(db);
  // The expected state is the seeded one with the case's change applied, so a table that the
  // effect does not mention must stay equal to its seed.
  c.effect(expected);
  if (after_failures) {
    for (const StoreFaultPoint& point : c.steps) {
      SCOPED_TRACE(point.label);
      ASSERT_THAT(test_support::add_abort_trigger(db.connection(), "fault", point.table,
                                                  point.event, point.condition),
                  IsOk());
      // Only the failure is required here; that the tables keep their contents is checked by the
      // all-or-nothing test.
      EXPECT_FALSE(c.write(db).has_value());
      // The trigger has to go before the next fault point and before the real runs, or it would
      // abort those as well.
      ASSERT_THAT(test_support::drop_trigger(db.connection(), "fault"), IsOk());
    }
  }
  // The second run meets tables that already hold the result, for instance an op that is already
  // dropped, and must end in the same state.
  for (int run = 0; run < (after_failures ? 2 : 1); ++run) {
    auto written = c.write(db);
    ASSERT_THAT(written, IsOk()) << written.error().to_text();
    // A transaction left open would make the next run fail at its start.
    EXPECT_FALSE(db.connection().in_transaction());
    const Tables after = read_tables(db);
    // Compared table by table rather than as whole Tables, so that a failure names the table that
    // differs.
    EXPECT_EQ(after.base, expected.base);
    EXPECT_EQ(after.entropy, expected.entropy);
    EXPECT_EQ(after.op_ids, expected.op_ids);
    EXPECT_EQ(after.held, expected.held);
    EXPECT_EQ(after.placements, expected.placements);
    EXPECT_EQ(after.evicting, expected.evicting);
    EXPECT_EQ(after.cursor, expected.cursor);
  }
}

TEST(BaseWriters, EachWriterChangesExactlyItsRows) {
  for (const WriterCase& c : writer_cases()) {
    SCOPED_TRACE(c.label);
    expect_effect(c, false);
  }
}

// Here each case first fails at its fault points and then has to succeed on the same connection.
TEST(BaseWriters, EachWriterRunsCleanlyTwiceAfterFailedRuns) {
  for (const WriterCase& c : writer_cases()) {
    SCOPED_TRACE(c.label);
    expect_effect(c, true);
  }
}

TEST(BaseWriters, EachWriterFailingAtAnyStepLeavesEveryTableAsItWas) {
  for (const WriterCase& c : writer_cases()) {
    SCOPED_TRACE(c.label);
    // The case's effect is not passed: after a failure the expected state is simply the seeded
    // one.
    test_support::expect_all_or_nothing(seed, c.write, c.steps);
  }
}

}  // namespace db_base_writers_test
}  // namespace
}  // namespace engine::db
