/*
 * Checks the operation queue against a real store in a scratch directory: order, ids, whole
 * rewrites, and payloads or storage types that must fail a load. The tests write through
 * insert_op, update_op and delete_op, put in by SQL what those functions would not write, and
 * compare what load_ops returns.
 */
#include "engine/db/queue_table.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/state_db_rows.h"

namespace engine::db {
namespace {
namespace db_queue_table_test {

using ::testing_support::IsOk;

using protocol::NodeId;
using protocol::Revision;
using test_support::open_store;
using test_support::query_text;
using test_support::run_sql;
using test_support::ScratchDir;
using test_support::value_or_fail;

OpKind upload() {
  return OpKind::Upload{.local_path = "Progetti/relazione.docx",
                        .target = protocol::CommitTarget::NewFile{NodeId("0"), "relazione.docx"},
                        .size = 48213,
                        .sha256 = std::string(64, 'a'),
                        .stat = {.file_id = 977, .size = 48213, .mtime_ns = -1'000'000'000},
                        .upload_id = std::nullopt,
                        .committing = false,
                        .direct = false};
}

OpKind trash() { return OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}; }

TEST(QueueTable, OperationsComeBackInQueueingOrderWithKeyAndPayload) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::vector<OpKind> ops{
      OpKind::CreateFolder{"Progetti", NodeId("0"), "Progetti", std::nullopt}, upload(),
      OpKind::Move{NodeId("5"), Revision("r5"), NodeId("6"), "nuovo.txt", "nuovo.txt"}, trash()};
  std::vector<OpRow> expected;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string key = fmt::format("key-{}", i);
    const std::int64_t id = value_or_fail(insert_op(db, key, ops[i]));
    // The expected row takes the id that the insert gave, so the test does not depend on where ids
    // start.
    expected.push_back(OpRow{id, key, ops[i]});
  }
  EXPECT_EQ(value_or_fail(load_ops(db)), expected);
  // The highest id belongs to the operation inserted last, the trash. Reading its column by SQL
  // shows that the text of serialize() is stored as it is, which a round trip through load_ops
  // would not show.
  EXPECT_EQ(query_text(db.connection(), "SELECT payload FROM ops ORDER BY id DESC LIMIT 1"),
            trash().serialize());
}

TEST(QueueTable, IdsIncreaseAndAreNeverReused) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t first = value_or_fail(insert_op(db, "k1", trash()));
  const std::int64_t second = value_or_fail(insert_op(db, "k2", trash()));
  EXPECT_GT(second, first);
  // The newest row is the one to delete: a plain SQLite rowid is the largest stored id plus one,
  // so with ids 1 and 2, deleting 2 would give 2 out again.
  ASSERT_THAT(delete_op(db, second), IsOk());
  const std::int64_t third = value_or_fail(insert_op(db, "k3", trash()));
  EXPECT_GT(third, second);
  const auto rows = value_or_fail(load_ops(db));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first);
  EXPECT_EQ(rows[1].id, third);
}

TEST(QueueTable, UpdateRewritesOnePayloadWhole) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t id = value_or_fail(insert_op(db, "k1", upload()));
  const std::int64_t other = value_or_fail(insert_op(db, "k2", trash()));
  // A copy of the Upload alternative, taken out so that one member can change; the second row in
  // the comparison below shows that the update stays within its own id.
  OpKind::Upload opened = std::get<OpKind::Upload>(upload().get());
  opened.upload_id = "up-77";
  ASSERT_THAT(update_op(db, id, opened), IsOk());
  ASSERT_THAT(update_op(db, 999, opened), IsOk());  // not stored: nothing changes
  EXPECT_EQ(value_or_fail(load_ops(db)),
            (std::vector<OpRow>{{id, "k1", opened}, {other, "k2", trash()}}));
}

// One payload that does not decode fails the whole queue, naming the payload column and
// carrying the decoder's reason; no partial queue is handed out.
TEST(QueueTable, APayloadThatDoesNotDecodeFailsTheWholeLoad) {
  // Among these are text that is not JSON, one good object followed by another, an Upload lacking
  // members, and an operation name without its members.
  const char* payloads[] = {
      "not json",
      R"({"Trash":{"node":"1","if_match":"2"}} {"Trash":{"node":"1","if_match":"2"}})",
      R"({"Upload":{"local_path":"a"}})",
      R"({"Delete":{"node":"1"}})",
      R"("Trash")",
      "",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    ScratchDir dir;
    StateDb db = open_store(dir / "stato.db");
    ASSERT_THAT(insert_op(db, "k1", trash()), IsOk());
    // The bad row lies between two good ones, so a load that skipped it or stopped early would
    // return rows instead of an error.
    const std::int64_t bad = value_or_fail(insert_op(db, "k2", trash()));
    ASSERT_THAT(insert_op(db, "k3", trash()), IsOk());
    // The payload goes between SQL quotes unescaped, so one added to the list must not hold a
    // single quote.
    run_sql(db.connection(), fmt::format("UPDATE ops SET payload='{}' WHERE id={}", payload, bad));
    auto rows = load_ops(db);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, DbErrorKind::Conversion);
    EXPECT_EQ(rows.error().column, 2);
    EXPECT_EQ(rows.error().column_name, "payload");
    EXPECT_EQ(rows.error().found, ValueType::Text);
    EXPECT_FALSE(rows.error().message.empty());
  }
}

TEST(QueueTable, APayloadDecodingWithWhitespaceAroundIsRead) {
  ScratchDir dir;
  StateDb db = open_store(dir / "stato.db");
  const std::int64_t id = value_or_fail(insert_op(db, "k1", trash()));
  // The payload now starts with a space and ends with a space and a real newline.
  run_sql(db.connection(),
          fmt::format("UPDATE ops SET payload=' {} \n' WHERE id={}", trash().serialize(), id));
  EXPECT_EQ(value_or_fail(load_ops(db)), (std::vector<OpRow>{{id, "k1", trash()}}));
}

TEST(QueueTable, AValueOfTheWrongStorageTypeFailsTheLoad) {
  // The numbers count the columns of the SELECT in load_ops from 0: key is 1, payload is 2. SQLite
  // does not convert a blob to suit a column's type, so both stay blobs.
  test_support::expect_wrong_type_fails(
      "ops", [](StateDb& db) { ASSERT_THAT(insert_op(db, "k", trash()), IsOk()); },
      [](StateDb& db) { return test_support::as_void(load_ops(db)); },
      {
          {"key=X'00'", 1, "key", ValueType::Blob},
          {"payload=X'7b7d'", 2, "payload", ValueType::Blob},
      });
}

}  // namespace db_queue_table_test
}  // namespace
}  // namespace engine::db
