/*
 * Tests the queue of pending server operations and the plan actions that create, move or trash
 * server nodes, against an engine on an in-memory file system and a modelled server. Setup makes a
 * node on the server, on the local disk, in the base table and in the pass maps, so that both
 * sides start in step. Queue tests insert rows, inject faults or failure records and run one stage
 * in a fresh pass; action tests run single plan actions in a pass whose maps and sets they prepare
 * first. Both then compare the recorded API calls with the queue, base, event and failure state
 * left behind.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/queue_table.h"
#include "engine/db/recent_table.h"
#include "engine/engine.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/state_db_rows.h"

namespace engine {
namespace {
namespace pass_queued_ops_test {

using plan::PlanAction;
using protocol::ClientError;
using protocol::NodeId;
using protocol::Revision;
using test_support::ApiCall;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::Fault;
using test_support::FaultPoint;
using test_support::value_or_fail;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;

const NodeId kRoot("0");
const http::Space kSpace = http::Space::personal();

ClientError api(Code code) { return ClientError::api(test_support::api_error(code)); }

// Renders the event to the JSON text that take_event_texts() gives, so tests can compare whole
// events as strings. The direction is fixed to Upload, as these events report changes sent to the
// server.
std::string synced(std::string_view path, SyncAction action) {
  return to_json_text(
      EngineEvent::ItemSynced{std::string(path), protocol::ChangeDirection::Upload, action});
}

std::string item_error(std::string_view path, Code code) {
  return to_json_text(EngineEvent::ItemError{std::string(path), SyncError::Server{code}});
}

// An engine on MemFs in step with a server tree the test builds, its queue and a pass.
struct Queue {
  // The root's id goes into the meta table once the database is open, because these tests run
  // queue and actions without a pass start that would supply it. It must match the kRoot that
  // act() hands over.
  explicit Queue(EngineFixture::Options options = {}) : f(std::move(options)) {
    f.open_or_fail();
    EXPECT_THAT(f.db().set_meta(db::meta_key::kRootId, kRoot.text()), IsOk());
  }

  // A node made on the server at `path` and synced: its base row, its local copy, the pass maps.
  protocol::Entry synced_node(std::string_view path, bool folder) {
    const RelPath at = split_path(path);
    const std::optional<RelPath> up = parent_path(at);
    // A parent folder must have been made through this helper in the same pass, before its
    // children: at() throws on an unknown path. Since run() replaces the pass, nodes below a
    // folder have to be set up before it.
    const NodeId parent = up->is_root() ? kRoot : pass.node_by_path.at(*up);
    auto made = folder ? f.model().put_folder(kSpace, parent, std::string(at.components().back()))
                       : f.model().put_file(kSpace, parent, std::string(at.components().back()),
                                            test_support::Content::text(path));
    // The helper returns a value, so the fatal ASSERT macros cannot be used here; a failed
    // creation is reported and the code still goes on to dereference the result.
    EXPECT_TRUE(made.has_value());
    if (folder) {
      f.mem_fs().add_dir(at);
    } else {
      // The file's text is its own path, the same text given to the server model above, so both
      // sides hold equal content. For "a.txt" that is 5 bytes.
      f.mem_fs().add_file(at, path);
    }
    // The first star unwraps the result, the second the optional that tells whether something
    // exists at the path.
    const platform::FsMeta meta = **f.fs().metadata(at);
    db::BaseRow row = base_row_from_scan(db::entry_to_remote_row(*made), kRoot,
                                         LocalEntry{at, meta}, std::nullopt);
    EXPECT_THAT(db::upsert_base(f.db(), row), IsOk());
    // The row goes into the pass as well as the database because act() works on the current pass,
    // while run() starts from an empty one and has only the stored rows to go by.
    pass.base_rows[row.node_id] = row;
    pass.node_by_path[at] = row.node_id;
    // The entry is a snapshot: its revision stays the one from creation, which the queued
    // operations then send as if_match even when the model's node has moved on.
    return *made;
  }
  protocol::Entry folder(std::string_view path) { return synced_node(path, true); }
  protocol::Entry file(std::string_view path) { return synced_node(path, false); }

  // Gives each row its own fresh idempotency key and returns the row id, from which op_key()
  // builds the name of its failure record.
  std::int64_t queue(OpKind op) {
    const std::string key = value_or_fail(f.db().new_uuid());
    return value_or_fail(db::insert_op(f.db(), key, op));
  }
  std::vector<db::OpRow> ops() { return value_or_fail(db::load_ops(f.db())); }
  db::BaseRows base() { return value_or_fail(db::load_base(f.db())); }
  std::optional<std::string> meta(std::string_view key) {
    return value_or_fail(f.db().get_meta(key));
  }

  // One queued stage in a fresh pass, as the next pass would run it.
  db::DbResult<StageFlow> run() {
    // Emptying the pass first means that what a test reads from it afterwards was put there by
    // this run, not by the setup or an earlier run.
    pass = PassContext{};
    return Peer::run_queued_ops(f.engine(), pass);
  }
  // Unlike run(), this keeps the current pass, so moving_nodes and trashed_paths set by a test are
  // seen by the action, and successive actions share one pass.
  ItemOutcome act(const PlanAction& action) {
    return Peer::execute_action(f.engine(), action, kRoot, pass);
  }

  // The calls that change the server, in the order they were made.
  std::vector<ApiCall> changes() {
    // Calls that were refused or whose answer was lost are counted too, so two entries can stand
    // for one operation. Upload calls are left out; tests about them look at the raw call list or
    // at the queue.
    std::vector<ApiCall> out;
    for (ApiCall& call : f.api().hooks().calls()) {
      if (call.op == ApiOp::CreateFolder || call.op == ApiOp::MoveNode ||
          call.op == ApiOp::TrashNode) {
        out.push_back(std::move(call));
      }
    }
    return out;
  }

  EngineFixture f;
  PassContext pass;
};

// With the default parent this is a rename at the top level; another parent makes it a real move.
// The name is copied, not moved, because it fills both the server name and the local name.
OpKind move_of(const protocol::Entry& entry, std::string name, NodeId parent = kRoot) {
  return OpKind::Move{.node = entry.id,
                      .if_match = entry.revision,
                      .new_parent = std::move(parent),
                      .new_name = name,
                      .local_name = name};
}

OpKind trash_of(const protocol::Entry& entry) {
  return OpKind::Trash{.node = entry.id, .if_match = entry.revision, .operation = std::nullopt};
}

OpKind create_of(std::string path, NodeId parent = kRoot) {
  // The name has to be taken before the path is moved into the operation below. For "docs" it is
  // "docs"; for a nested path it is the last component, and the caller must then pass the matching
  // parent.
  std::string name(split_path(path).components().back());
  return OpKind::CreateFolder{.local_path = std::move(path),
                              .parent = std::move(parent),
                              .name = std::move(name),
                              .dir_file_id = 77};
}

// The target is a new "a.txt" in the root whatever the path says. The size is used for both the
// operation and its stat snapshot, so the two agree; the digest is not computed from the file, so
// a test whose upload must succeed sets it afterwards.
OpKind upload_of(std::string path, std::uint64_t size, std::int64_t mtime, std::uint64_t id) {
  return OpKind::Upload{.local_path = std::move(path),
                        .target = protocol::CommitTarget::NewFile{kRoot, "a.txt"},
                        .size = size,
                        .sha256 = std::string(64, 'c'),
                        .stat = StatSnap{.file_id = id, .size = size, .mtime_ns = mtime},
                        .upload_id = std::nullopt,
                        .committing = false,
                        .direct = false};
}

// The key under which the engine's failure book keeps a queue row: row 7 is found under "op:7",
// apart from plan items, whose keys hold a kind and a path.
std::string op_key(std::int64_t id) { return "op:" + std::to_string(id); }

TEST(QueuedOps, RowsAreSentInQueueingOrderUnderTheirKeysAndDropWithTheirBaseChange) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  const protocol::Entry c = q.file("c.txt");
  q.f.take_events();
  q.queue(create_of("docs"));
  q.queue(move_of(a, "b.txt"));
  q.queue(trash_of(c));
  // Read before the run, since rows that succeed are deleted and their keys could no longer be
  // compared with the calls.
  const std::vector<db::OpRow> rows = q.ops();

  EXPECT_THAT(q.run(), testing_support::IsOkAndHolds(StageFlow::Go));
  const std::vector<ApiCall> calls = q.changes();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].idempotency_key, rows[i].key) << i;
  EXPECT_EQ(calls[0].folder, (http::FolderRequest{kRoot, "docs"}));
  EXPECT_EQ(calls[1].move, (http::MoveRequest{a.id, a.revision, kRoot, "b.txt"}));
  // The last field is the recursive flag: false for a file, true for a folder.
  EXPECT_EQ(calls[2].trash, (http::TrashRequest{c.id, c.revision, std::nullopt, false}));

  EXPECT_TRUE(q.ops().empty());
  EXPECT_TRUE(q.f.model().entry_at(kSpace, "/docs").has_value());
  EXPECT_TRUE(q.f.model().entry_at(kSpace, "/b.txt").has_value());
  EXPECT_FALSE(q.f.model().entry_at(kSpace, "/c.txt").has_value());

  const auto base = q.base();
  const NodeId docs = q.f.model().entry_at(kSpace, "/docs")->id;
  ASSERT_TRUE(base.contains(docs));
  EXPECT_EQ(base.at(docs).local_name, "docs");
  // This is the dir_file_id set by create_of, carried from the queued row into the new base row.
  EXPECT_EQ(base.at(docs).file_id, 77u);
  EXPECT_EQ(base.at(docs).kind, protocol::NodeKind::Folder);
  EXPECT_EQ(base.at(a.id).name, "b.txt");
  EXPECT_EQ(base.at(a.id).local_name, "b.txt");
  // The base must take the revision the move produced, not the one the row was queued with; a
  // stale one would be sent as the if_match of the next change.
  EXPECT_EQ(base.at(a.id).revision, q.f.model().entry_at(kSpace, "/b.txt")->revision);
  EXPECT_FALSE(base.contains(c.id));
  EXPECT_EQ(value_or_fail(db::load_recent(q.f.db())).size(), 1u);

  // ElementsAre admits no further event, so the queued move and trash raise none; only the
  // folder's creation is announced.
  EXPECT_THAT(q.f.take_event_texts(), testing::ElementsAre(synced("docs", SyncAction::Created)));
  // The marks outlive the rows: the queue is empty by now, yet the pass still knows the folder by
  // path and file id and the moved and trashed nodes by id.
  EXPECT_TRUE(q.pass.queued_paths.contains("docs"));
  EXPECT_TRUE(q.pass.queued_nodes.contains(a.id));
  EXPECT_TRUE(q.pass.queued_nodes.contains(c.id));
  EXPECT_TRUE(q.pass.queued_file_ids.contains(77));
}

TEST(QueuedOps, AFolderThenAnUploadAreSentInThatOrder) {
  Queue q;
  q.f.mem_fs().add_file(split_path("a.txt"), "contenuto");
  const platform::FsMeta meta = **q.f.fs().metadata(split_path("a.txt"));
  OpKind upload = upload_of("a.txt", meta.size, meta.mtime_ns, meta.file_id);
  // The digest must be that of the text on disk for the upload to go through, just as size, time
  // and file id above come from the file's real metadata.
  std::get<OpKind::Upload>(upload.get()).sha256 = test_support::Content::text("contenuto").sha256();
  q.queue(create_of("docs"));
  q.queue(std::move(upload));

  ASSERT_THAT(q.run(), IsOk());
  std::vector<ApiOp> sent;
  for (const ApiCall& call : q.f.api().hooks().calls()) {
    // An upload may begin with either of the two upload calls. Both are collected, and the check
    // below asks only that the call after the folder's creation is not another creation, leaving
    // the choice of route open.
    if (call.op == ApiOp::CreateFolder || call.op == ApiOp::OpenUpload ||
        call.op == ApiOp::DirectUpload) {
      sent.push_back(call.op);
    }
  }
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], ApiOp::CreateFolder);
  EXPECT_NE(sent[1], ApiOp::CreateFolder);
  EXPECT_TRUE(q.ops().empty());
  EXPECT_TRUE(q.f.model().entry_at(kSpace, "/a.txt").has_value());
}

// A row whose answer was lost, or whose engine went away before its request, is sent again
// under the same key: the server carries each operation out once.
TEST(QueuedOps, ARowIsResentUnderItsKeyAfterALostAnswerOrARestart) {
  // AnswerLost lets the server do the work and then fails the call, so the retry meets an
  // operation already done. EngineDropped restarts before any request, so the stored row alone
  // must bring the operation back.
  enum class Loss { AnswerLost, EngineDropped };
  struct Case {
    const char* what;
    ApiOp op;
    Loss loss;
  };
  const Case cases[] = {
      {"folder, answer lost", ApiOp::CreateFolder, Loss::AnswerLost},
      {"move, answer lost", ApiOp::MoveNode, Loss::AnswerLost},
      {"trash, answer lost", ApiOp::TrashNode, Loss::AnswerLost},
      {"folder, restart", ApiOp::CreateFolder, Loss::EngineDropped},
      {"move, restart", ApiOp::MoveNode, Loss::EngineDropped},
      {"trash, restart", ApiOp::TrashNode, Loss::EngineDropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Queue q;
    const protocol::Entry a = q.file("a.txt");
    if (c.op == ApiOp::CreateFolder) q.queue(create_of("docs"));
    if (c.op == ApiOp::MoveNode) q.queue(move_of(a, "b.txt"));
    if (c.op == ApiOp::TrashNode) q.queue(trash_of(a));
    // The key is kept aside because the row is gone once the resend succeeds.
    const std::string key = q.ops().at(0).key;
    if (c.loss == Loss::AnswerLost) {
      q.f.api().hooks().add_fault(
          Fault{c.op, ClientError::network("risposta persa"), 1, 1, FaultPoint::After});
      // A lost answer does not fail the stage, and the row stays. The second run follows without
      // moving the clock, so a network failure must not put the row into back-off.
      ASSERT_THAT(q.run(), IsOk());
      EXPECT_EQ(q.ops().size(), 1u);
    } else {
      q.f.reopen();
    }
    ASSERT_THAT(q.run(), IsOk());
    EXPECT_TRUE(q.ops().empty());
    for (const ApiCall& call : q.changes()) EXPECT_EQ(call.idempotency_key, key);
    // With a lost answer the operation is sent twice under one key; after a restart it is sent
    // once, as the first engine never ran its queue.
    EXPECT_EQ(q.changes().size(), c.loss == Loss::AnswerLost ? 2u : 1u);

    const std::vector<protocol::Entry> entries = q.f.model().entries(kSpace);
    if (c.op == ApiOp::CreateFolder) {
      // Two requests but one folder: the shared key keeps the repeat from creating a second one.
      EXPECT_EQ(std::ranges::count_if(entries, [](const auto& e) { return e.name == "docs"; }), 1);
    }
    if (c.op == ApiOp::MoveNode) {
      EXPECT_EQ(q.f.model().entry(kSpace, a.id)->name, "b.txt");
    }
    if (c.op == ApiOp::TrashNode) {
      EXPECT_EQ(q.f.model().trash(kSpace).size(), 1u);
    }
  }
}

TEST(QueuedOps, RowsInBackOffWaitUnlessTheirUploadChanged) {
  struct Case {
    const char* what;
    bool upload;
    bool file_changed;
    bool due;
    bool waits;
  };
  const Case cases[] = {
      {"move in back-off", false, false, false, true},
      {"move whose time came", false, false, true, false},
      {"upload of an unchanged file", true, false, false, true},
      {"upload of an edited file", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Queue q;
    const protocol::Entry a = q.file("a.txt");
    const platform::FsMeta meta = **q.f.fs().metadata(split_path("a.txt"));
    const std::int64_t id =
        q.queue(c.upload ? upload_of("a.txt", meta.size, meta.mtime_ns, meta.file_id)
                         : move_of(a, "b.txt"));
    if (c.file_changed) {
      // Replacing the file changes what the row's snapshot recorded: the size alone goes from 5
      // bytes ("a.txt") to 15 ("altro contenuto"). The snapshot was taken above, so it still
      // describes the old file.
      ASSERT_THAT(q.f.fs().remove_file(split_path("a.txt")), IsOk());
      q.f.mem_fs().add_file(split_path("a.txt"), "altro contenuto");
    }
    // A due record has its retry time equal to the present moment, the boundary that already
    // counts as reached; the others lie 60000 ms ahead.
    const std::uint64_t retry_at = q.f.clock().now_ms() + (c.due ? 0 : 60000);
    Peer::failed_items(q.f.engine())[op_key(id)] =
        FailedItem{"x", "a.txt", std::nullopt, 1, retry_at};

    ASSERT_THAT(q.run(), IsOk());
    EXPECT_EQ(q.pass.report.skipped, c.waits ? 1u : 0u);
    const FailedItems& book = q.f.engine().failed_items();
    if (c.waits) {
      ASSERT_TRUE(book.contains(op_key(id)));
      EXPECT_EQ(book.at(op_key(id)).retry_at_ms, retry_at);
    } else {
      // A row that ran may fail again and get a new record under the same key, so the test only
      // requires that the old record, recognised by its retry time, is gone.
      EXPECT_FALSE(book.contains(op_key(id)) && book.at(op_key(id)).retry_at_ms == retry_at);
    }
    // changes() does not list upload calls, so this count says something only about the moves.
    if (!c.upload) {
      EXPECT_EQ(q.changes().size(), c.waits ? 0u : 1u);
    }
  }
}

TEST(QueuedOps, OlderFailuresOfTheItemAreAdoptedByItsRow) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  const protocol::Entry d = q.file("d.txt");
  const std::int64_t move = q.queue(move_of(a, "b.txt"));
  const std::int64_t create = q.queue(create_of("docs"));
  const std::uint64_t later = q.f.clock().now_ms() + 60000;
  FailedItems& book = Peer::failed_items(q.f.engine());
  // The recorded path is neither the old name a.txt nor the new b.txt, so the move's row can only
  // find this record through the node id.
  book["RemoteMove:x.txt"] = FailedItem{"RemoteMove", "x.txt", a.id, 2, later};
  // No node id here, as the folder does not exist on the server yet: the row for "docs" must find
  // the record by its path.
  book["RemoteMkdir:docs"] = FailedItem{"RemoteMkdir", "docs", std::nullopt, 3, later};
  book["Upload:d.txt"] = FailedItem{"Upload", "d.txt", d.id, 1, later};
  // A move of a node whose place is unknown has no path: it adopts nothing by path.
  const std::int64_t unknown = q.queue(OpKind::Move{.node = NodeId("404"),
                                                    .if_match = Revision("1"),
                                                    .new_parent = kRoot,
                                                    .new_name = "x",
                                                    .local_name = "x"});
  // A record with an empty path would match the move of the unknown node if its lack of a path
  // were taken for an empty one. Its survival below shows that it is not.
  book["Other:"] = FailedItem{"Other", "", std::nullopt, 1, later};

  ASSERT_THAT(q.run(), IsOk());
  EXPECT_EQ(q.pass.report.skipped, 2u);  // both now wait under their rows' keys
  EXPECT_EQ(q.changes().size(), 1u);  // only the move of the node without a place
  const FailedItems& after = q.f.engine().failed_items();
  ASSERT_TRUE(after.contains(op_key(move)));
  // The attempt counts move over unchanged, 2 for the move and 3 for the folder, so a retry goes
  // on from the earlier failures and does not begin at one.
  EXPECT_EQ(after.at(op_key(move)).attempts, 2u);
  ASSERT_TRUE(after.contains(op_key(create)));
  EXPECT_EQ(after.at(op_key(create)).attempts, 3u);
  EXPECT_FALSE(after.contains("RemoteMove:x.txt"));
  EXPECT_FALSE(after.contains("RemoteMkdir:docs"));
  EXPECT_TRUE(after.contains("Upload:d.txt"));  // another item's
  EXPECT_TRUE(after.contains("Other:"));
  EXPECT_FALSE(after.contains(op_key(unknown)));
}

TEST(QueuedOps, UploadsWaitUnlookedDuringAStorageHoldAndStaleRecordsGo) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  const platform::FsMeta meta = **q.f.fs().metadata(split_path("a.txt"));
  const std::int64_t upload = q.queue(upload_of("a.txt", meta.size, meta.mtime_ns, meta.file_id));
  q.queue(move_of(a, "b.txt"));
  FailedItems& book = Peer::failed_items(q.f.engine());
  const std::uint64_t later = q.f.clock().now_ms() + 60000;
  book[op_key(upload)] = FailedItem{"Upload", "a.txt", std::nullopt, 1, later};
  book[op_key(999)] = FailedItem{"Move", "gone.txt", std::nullopt, 1, later};
  // From here uploads are on hold until the same moment as the records' retry time, so the hold
  // and the back-off both apply to the upload's row.
  Peer::storage_full_until(q.f.engine()) = later;

  ASSERT_THAT(q.run(), IsOk());
  // The hold comes before the back-off check: the upload would count as skipped for its record, as
  // in the back-off test, but under a hold the row is passed over without being counted.
  EXPECT_EQ(q.pass.report.skipped, 0u);
  EXPECT_EQ(q.changes().size(), 1u);  // the move goes
  EXPECT_EQ(q.ops().size(), 1u);      // the upload stays queued
  EXPECT_TRUE(q.pass.queued_paths.contains("a.txt"));
  // The upload's record goes although its row stays queued, because the row was not looked at in
  // this run; the record of row 999 goes because no such row exists.
  EXPECT_FALSE(q.f.engine().failed_items().contains(op_key(upload)));
  EXPECT_FALSE(q.f.engine().failed_items().contains(op_key(999)));
}

TEST(QueuedOps, AnUnreadableQueueEndsThePassAndAHaltingFailureStopsTheStage) {
  {
    Queue q;
    q.queue(create_of("docs"));
    // The payload stays valid JSON but names no known operation. The run must then return an
    // error, not pass over the row, since what it stood for is unknown.
    test_support::run_sql(q.f.db().connection(), "UPDATE ops SET payload='{\"Nope\":{}}'");
    EXPECT_FALSE(q.run().has_value());
  }
  {
    Queue q;
    q.queue(create_of("docs"));
    q.queue(create_of("more"));
    q.f.api().hooks().add_fault(Fault{ApiOp::CreateFolder, api(Code::Maintenance)});
    EXPECT_THAT(q.run(), testing_support::IsOkAndHolds(StageFlow::Halt));
    EXPECT_EQ(q.changes().size(), 1u);  // the second row waits for the next pass
    // The refused row is kept along with the one never tried, so the next pass can send both.
    EXPECT_EQ(q.ops().size(), 2u);
  }
}

// What each refusal of a queued move does to the row, the base, the planner's restriction
// cache, the member's rights and the meta keys the plan handler reads.
TEST(QueuedOps, MoveRefusals) {
  struct Case {
    Code code;
    bool in_place;
    bool row_kept;
    bool base_forgotten;
    std::optional<std::uint8_t> restriction;
    bool move_right;
    std::optional<std::string> event_key;  // with the path "a.txt"
    std::optional<std::string_view> meta_key;
  };
  // The destination matters for two codes. A role refusal takes away the move right only when the
  // move goes to another folder, and Forbidden caches 1 in place but 2 elsewhere. Only a
  // cross-space refusal forgets the base row, and only Internal, which may pass, keeps the queue
  // row.
  const Case cases[] = {
      {Code::WorkspaceRoleForbidden, true, false, false, 0, true, {}, {}},
      {Code::WorkspaceRoleForbidden, false, false, false, 0, false, {}, {}},
      {Code::InvalidRequest, true, false, false, 1, true, "ir:invalid_request:a.txt", {}},
      {Code::Forbidden, true, false, false, 1, true, "ir:forbidden:a.txt", {}},
      {Code::Forbidden, false, false, false, 2, true, "ir:forbidden:a.txt", {}},
      {Code::CrossSpaceMoveForbidden, false, false, true, {}, true, "xs:a.txt", {}},
      {Code::NameConflict, true, false, false, {}, true, {}, db::meta_key::kLastNameConflict},
      {Code::FolderTooDeep, false, false, false, {}, true, {}, db::meta_key::kLastTooDeep},
      {Code::Internal, true, true, false, {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(protocol::ErrorCode(c.code).wire_name()) +
                 (c.in_place ? " in place" : " elsewhere"));
    Queue q;
    const protocol::Entry a = q.file("a.txt");
    const protocol::Entry other = q.file("other.txt");
    const protocol::Entry docs = q.folder("docs");
    // Drops the events of the setup, so that those read later come from the run.
    q.f.take_events();
    q.queue(move_of(a, "b.txt", c.in_place ? kRoot : docs.id));
    protocol::ApiError refusal = test_support::api_error(c.code);
    // A name conflict carries the entry that holds the name. Its id is what the meta key must
    // contain afterwards, whereas for a too deep folder the key holds the id of the moved node
    // itself.
    if (c.code == Code::NameConflict) refusal.current = other;
    q.f.api().hooks().add_fault(Fault{ApiOp::MoveNode, ClientError::api(refusal)});

    ASSERT_THAT(q.run(), IsOk());
    EXPECT_EQ(q.ops().size(), c.row_kept ? 1u : 0u);
    EXPECT_EQ(q.base().contains(a.id), !c.base_forgotten);
    const auto& cache = Peer::restriction_cache(q.f.engine());
    if (c.restriction) {
      ASSERT_TRUE(cache.contains(a.id));
      EXPECT_EQ(cache.at(a.id), *c.restriction);
    } else {
      EXPECT_FALSE(cache.contains(a.id));
    }
    EXPECT_EQ(q.f.engine().config().rights.move_, c.move_right);
    const auto& open = Peer::attention(q.f.engine());
    if (c.event_key) {
      EXPECT_TRUE(open.contains(*c.event_key));
      EXPECT_THAT(q.f.take_event_texts(), testing::Contains(item_error("a.txt", c.code)));
    }
    if (c.code == Code::NameConflict) {
      EXPECT_EQ(q.meta(*c.meta_key), other.id.text());
    }
    if (c.code == Code::FolderTooDeep) {
      EXPECT_EQ(q.meta(*c.meta_key), a.id.text());
    }
    if (c.row_kept) {
      EXPECT_TRUE(q.f.engine().failed_items().contains(op_key(q.ops().at(0).id)));
    }
  }
}

TEST(QueuedOps, TrashRefusals) {
  struct Case {
    Code code;
    bool row_kept;
    bool base_forgotten;
    bool cursor_dropped;
    std::optional<std::string> event_key;
    bool delete_right;
  };
  // FolderNotEmpty also drops the cursor, because the server holds children the engine does not
  // know of: without a cursor the next intake lists the whole tree again. NotFound removes the
  // queue row but leaves the base row alone.
  const Case cases[] = {
      {Code::NotFound, false, false, false, {}, true},
      {Code::WorkspaceRoleForbidden, false, true, false, {}, false},
      {Code::FolderNotEmpty, false, true, true, "tr:folder_not_empty:a.txt", true},
      {Code::InvalidRequest, false, true, false, "tr:invalid_request:a.txt", true},
      {Code::Internal, true, false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(protocol::ErrorCode(c.code).wire_name()));
    Queue q;
    const protocol::Entry a = q.file("a.txt");
    // Stores a cursor in every case, so that its absence afterwards can only come from the
    // refusal.
    ASSERT_THAT(q.f.db().set_meta(db::meta_key::kCursor, "c-1"), IsOk());
    q.f.take_events();
    q.queue(trash_of(a));
    q.f.api().hooks().add_fault(Fault{ApiOp::TrashNode, api(c.code)});

    ASSERT_THAT(q.run(), IsOk());
    EXPECT_EQ(q.ops().size(), c.row_kept ? 1u : 0u);
    EXPECT_EQ(q.base().contains(a.id), !c.base_forgotten);
    EXPECT_EQ(q.meta(db::meta_key::kCursor).has_value(), !c.cursor_dropped);
    EXPECT_EQ(q.f.engine().config().rights.delete_, c.delete_right);
    if (c.event_key) {
      EXPECT_TRUE(Peer::attention(q.f.engine()).contains(*c.event_key));
      EXPECT_THAT(q.f.take_event_texts(), testing::Contains(item_error("a.txt", c.code)));
    }
    // This case has no event_key, so the block above has not already taken the events read here.
    if (c.code == Code::WorkspaceRoleForbidden) {
      EXPECT_THAT(q.f.take_event_texts(),
                  testing::Contains(to_json_text(
                      EngineEvent::RoleRestricted{"a.txt", RestrictedAction::Delete})));
    }
    // The fault answers in the server's place, so the node is still there in all cases, NotFound
    // included.
    EXPECT_TRUE(q.f.model().entry(kSpace, a.id).has_value());
  }
}

TEST(QueuedOps, AFolderTrashWaitsForWhatTheServerAddedToIt) {
  Queue q;
  const protocol::Entry docs = q.folder("docs");
  const protocol::Entry empty = q.folder("empty");
  // Added on the server alone, with no base row or local file, so the engine can learn of it only
  // by asking before it trashes the folder.
  ASSERT_TRUE(q.f.model().put_file(kSpace, docs.id, "new.txt", test_support::Content::text("x")));
  q.queue(trash_of(docs));
  q.queue(trash_of(empty));

  ASSERT_THAT(q.run(), IsOk());
  const std::vector<ApiCall> calls = q.changes();
  ASSERT_EQ(calls.size(), 1u);  // only the empty folder, sent recursive
  EXPECT_EQ(calls[0].trash, (http::TrashRequest{empty.id, empty.revision, std::nullopt, true}));
  // The row for "docs" is dropped too although nothing was sent for it, while its base row stays.
  EXPECT_TRUE(q.ops().empty());
  EXPECT_TRUE(q.base().contains(docs.id));
  EXPECT_TRUE(q.f.model().entry_at(kSpace, "/docs/new.txt").has_value());
  // Without a protection rule a whole folder's trash counts as a recent deletion too.
  EXPECT_EQ(value_or_fail(db::load_recent(q.f.db())).size(), 1u);
}

TEST(QueuedOps, ARecursiveTrashUnderProtectionAddsNoRecentDeletion) {
  EngineFixture::Options options;
  // With a rule set, the recursive trash of an empty folder no longer counts as a recent deletion,
  // as it does in the test above; the file's trash still does, which gives one from two.
  options.config.protection = MassChangeRule{};
  Queue q(std::move(options));
  const protocol::Entry empty = q.folder("empty");
  const protocol::Entry file = q.file("a.txt");
  q.queue(trash_of(empty));
  q.queue(trash_of(file));
  ASSERT_THAT(q.run(), IsOk());
  EXPECT_EQ(q.changes().size(), 2u);
  EXPECT_EQ(value_or_fail(db::load_recent(q.f.db())).size(), 1u);  // the file's alone
}

// --- The plan actions that change the server ------------------------------------------------

TEST(RemoteActions, AFolderIsCreatedOnlyWhileItIsStillAFolderLocally) {
  Queue q;
  const protocol::Entry docs = q.folder("docs");
  q.f.mem_fs().add_dir(split_path("docs/new"));
  q.f.mem_fs().add_file(split_path("docs/was-a-folder"), "x");

  EXPECT_EQ(q.act(PlanAction::RemoteMkdir{split_path("docs/new")}),
            ItemOutcome(ItemOutcome::Done{}));
  // The action looks at the disk again when it runs: here a file stands where the plan saw a
  // folder, next nothing does, and last the parent folder is unknown to the pass. All three fail
  // without a request.
  EXPECT_EQ(q.act(PlanAction::RemoteMkdir{split_path("docs/was-a-folder")}),
            ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(q.act(PlanAction::RemoteMkdir{split_path("docs/gone")}),
            ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(q.act(PlanAction::RemoteMkdir{split_path("nowhere/new")}),
            ItemOutcome(ItemOutcome::Failed{}));

  const std::vector<ApiCall> calls = q.changes();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].folder, (http::FolderRequest{docs.id, "new"}));
  EXPECT_TRUE(q.ops().empty());
  EXPECT_TRUE(q.f.model().entry_at(kSpace, "/docs/new").has_value());
  // The new folder is entered in the pass at once, so a later action of the same pass can find it
  // as a parent.
  EXPECT_TRUE(q.pass.node_by_path.contains(split_path("docs/new")));
}

TEST(RemoteActions, ARenameInPlaceAtTheTopGoesToTheRoot) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  ASSERT_THAT(q.f.mem_fs().rename(split_path("a.txt"), split_path("b.txt")), IsOk());
  EXPECT_EQ(
      q.act(PlanAction::RemoteMove{a.id, a.revision, split_path("b.txt"), "b.txt", std::nullopt}),
      ItemOutcome(ItemOutcome::Done{}));
  ASSERT_EQ(q.changes().size(), 1u);
  // The action names no new parent, but the request always needs one; for a node at the top it is
  // the root's id.
  EXPECT_EQ(q.changes()[0].move, (http::MoveRequest{a.id, a.revision, kRoot, "b.txt"}));
  EXPECT_EQ(q.base().at(a.id).local_name, "b.txt");
}

TEST(RemoteActions, SwappedNamesGoThroughATemporaryName) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  const protocol::Entry b = q.file("b.txt");
  // Marks both nodes as due to move in this pass. That tells the handler that b.txt will be freed,
  // so "a" steps aside to a temporary name when the server refuses the one it wants.
  q.pass.moving_nodes = {a.id, b.id};
  const ItemOutcome first =
      q.act(PlanAction::RemoteMove{a.id, a.revision, split_path("b.txt"), "b.txt", std::nullopt});
  EXPECT_EQ(first, ItemOutcome(ItemOutcome::Done{}));
  // The temporary name is a fixed prefix and the hex of the bytes of the node's id, so two nodes
  // never share one: an id of "12" would give ".~sync-mv-3132".
  const std::string temp = ".~sync-mv-" + db::hex_lower(std::string_view(a.id.text()));
  EXPECT_EQ(q.f.model().entry(kSpace, a.id)->name, temp);
  // The base follows the server to the temporary name, so the step that is still to come remains
  // visible as a difference from the local name.
  EXPECT_EQ(q.base().at(a.id).name, temp);
  EXPECT_EQ(q.meta(db::meta_key::kLastNameConflict), std::nullopt);

  // The same refusal by a node that stays put is an ordinary failure.
  q.pass.moving_nodes = {b.id};
  // Now "b" asks for the temporary name that "a" bears. As "a" is no longer among the moving
  // nodes, the name will not be freed and there is no detour.
  EXPECT_EQ(
      q.act(PlanAction::RemoteMove{b.id, b.revision, split_path("c.txt"), temp, std::nullopt}),
      ItemOutcome(ItemOutcome::Failed{}));
  EXPECT_EQ(q.f.model().entry(kSpace, b.id)->name, "b.txt");
  EXPECT_TRUE(q.ops().empty());
}

TEST(RemoteActions, AMoveTooDeepIsHeldAndAnnounced) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  const protocol::Entry docs = q.folder("docs");
  q.f.take_events();
  q.f.api().hooks().add_fault(Fault{ApiOp::MoveNode, api(Code::FolderTooDeep)});
  EXPECT_EQ(
      q.act(PlanAction::RemoteMove{a.id, a.revision, split_path("docs/a.txt"), "a.txt", docs.id}),
      ItemOutcome(ItemOutcome::Failed{}));
  const auto held = value_or_fail(db::load_held(q.f.db()));
  // The hold is kept under the path the node was to reach, not under its present server path
  // a.txt.
  ASSERT_TRUE(held.contains("docs/a.txt"));
  EXPECT_EQ(held.at("docs/a.txt").reason, "folder_too_deep");
  EXPECT_EQ(held.at("docs/a.txt").sha256, std::nullopt);
  EXPECT_TRUE(Peer::attention(q.f.engine()).contains("deep:docs/a.txt"));
  EXPECT_THAT(q.f.take_event_texts(),
              testing::ElementsAre(item_error("docs/a.txt", Code::FolderTooDeep)));
  // A queued move leaves the node's id under this key for the plan handler. Here the handler has
  // dealt with the refusal itself, so nothing may remain that a later move could take for its own.
  EXPECT_EQ(q.meta(db::meta_key::kLastTooDeep), std::nullopt);
}

TEST(RemoteActions, TrashesUnderOneFolderShareTheirDeletionId) {
  EngineFixture::Options options;
  options.config.group_trash = true;
  Queue q(std::move(options));
  const protocol::Entry docs = q.folder("docs");
  const protocol::Entry x = q.file("docs/x.txt");
  const protocol::Entry y = q.file("docs/y.txt");
  const protocol::Entry z = q.file("z.txt");
  // Lists all paths to be trashed in the pass up front. The children are sent before "docs", so
  // this is how they can tell that they belong to its deletion.
  q.pass.trashed_paths = {split_path("docs"), split_path("docs/x.txt"), split_path("docs/y.txt"),
                          split_path("z.txt")};
  // Children first, as the plan orders them.
  for (const auto& [entry, path] : {std::pair{x, "docs/x.txt"}, std::pair{y, "docs/y.txt"},
                                    std::pair{docs, "docs"}, std::pair{z, "z.txt"}}) {
    EXPECT_EQ(q.act(PlanAction::RemoteTrash{entry.id, entry.revision, split_path(path)}),
              ItemOutcome(ItemOutcome::Done{}))
        << path;
  }
  const std::vector<ApiCall> calls = q.changes();
  ASSERT_EQ(calls.size(), 4u);
  // The first call is for x.txt, so the shared id already exists before the folder's own turn;
  // z.txt has no trashed folder above it and gets a different one.
  const std::optional<std::string> folder_id = calls[0].trash->operation_id;
  ASSERT_TRUE(folder_id.has_value());
  EXPECT_EQ(calls[1].trash->operation_id, folder_id);
  EXPECT_EQ(calls[2].trash->operation_id, folder_id);
  ASSERT_TRUE(calls[3].trash->operation_id.has_value());
  EXPECT_NE(calls[3].trash->operation_id, folder_id);
}

TEST(RemoteActions, ATrashEndsTheCrossPerimeterWaitOfItsNode) {
  Queue q;
  const protocol::Entry a = q.file("a.txt");
  Peer::cross_perimeter_waits(q.f.engine())[a.id] = "a.txt";
  q.f.take_events();
  EXPECT_EQ(q.act(PlanAction::RemoteTrash{a.id, a.revision, split_path("a.txt")}),
            ItemOutcome(ItemOutcome::Done{}));
  // The order counts: first the deletion, then the end of the wait, with false as the event's
  // flag.
  EXPECT_THAT(q.f.take_event_texts(),
              testing::ElementsAre(synced("a.txt", SyncAction::Deleted),
                                   to_json_text(EngineEvent::CrossPerimeterMove{"a.txt", false})));
  EXPECT_TRUE(Peer::cross_perimeter_waits(q.f.engine()).empty());
}

TEST(RemoteActions, WithoutTheDeleteRightNothingIsSentAndTheTopFolderIsAnnouncedOnce) {
  EngineFixture::Options options;
  options.config.rights.delete_ = false;
  Queue q(std::move(options));
  const protocol::Entry docs = q.folder("docs");
  const protocol::Entry x = q.file("docs/x.txt");
  const protocol::Entry y = q.file("docs/y.txt");
  q.pass.trashed_paths = {split_path("docs"), split_path("docs/x.txt"), split_path("docs/y.txt")};
  q.f.take_events();
  for (const auto& [entry, path] :
       {std::pair{x, "docs/x.txt"}, std::pair{y, "docs/y.txt"}, std::pair{docs, "docs"}}) {
    EXPECT_EQ(q.act(PlanAction::RemoteTrash{entry.id, entry.revision, split_path(path)}),
              ItemOutcome(ItemOutcome::Failed{}));
  }
  EXPECT_TRUE(q.changes().empty());
  EXPECT_TRUE(q.ops().empty());
  // The base rows are forgotten even though the server keeps the nodes, the same outcome as a role
  // refusal of a queued trash.
  EXPECT_TRUE(q.base().empty());
  // One event for three actions, naming "docs" although x.txt is handled first: the topmost
  // trashed folder is found through trashed_paths, not from the order of the actions.
  EXPECT_THAT(q.f.take_event_texts(), testing::ElementsAre(to_json_text(EngineEvent::RoleRestricted{
                                          "docs", RestrictedAction::Delete})));
}

}  // namespace pass_queued_ops_test
}  // namespace
}  // namespace engine
