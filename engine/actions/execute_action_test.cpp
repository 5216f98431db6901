/*
 * Runs single plan actions through the engine against an in-memory file system and a database,
 * then checks the outcome, the disk, the stored rows, the pass maps and the emitted events. A test
 * seeds these places separately: files on disk, server rows in the pass, base rows in both
 * database and pass. An action that lacks the row or folder it depends on is expected to fail and
 * leave the disk alone. Taking events empties the queue, so a test that runs several actions takes
 * them between runs to see what each one emitted. Helpers that compute names, parents and rows are
 * tested first, without running an action.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/engine.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/state_db_rows.h"

namespace engine {
namespace {
namespace actions_execute_action_test {

using plan::PlanAction;
using platform::FsError;
using platform::FsErrorKind;
using protocol::NodeId;
using protocol::Revision;
using test_support::EngineFixture;
using test_support::FsOp;
using testing_support::IsOk;
using Peer = EngineTestPeer;

// The root id passed to the engine, distinct from the ids of the items, so a fallback to the root
// shows up in a comparison.
const NodeId kRoot("root");
const ItemOutcome kDone = ItemOutcome::Done{};
const ItemOutcome kFailed = ItemOutcome::Failed{};

// The revision is derived from the id, so "7" gives "r-7". Files share one digest of 64 letters a;
// a test that needs equal or differing content has to overwrite it.
db::RemoteRow remote_row(std::string_view id, std::string_view parent, std::string_view name,
                         protocol::NodeKind kind = protocol::NodeKind::File) {
  db::RemoteRow row;
  row.node_id = NodeId(std::string(id));
  row.parent_id = NodeId(std::string(parent));
  row.name = std::string(name);
  row.kind = kind;
  row.revision = Revision("r-" + std::string(id));
  // A folder keeps an empty digest, which is what the handlers are expected to store for it.
  if (kind == protocol::NodeKind::File) row.sha256 = std::string(64, 'a');
  return row;
}

// An engine on MemFs with a pass context, and the calls the tests make on it.
struct Exec {
  explicit Exec(EngineFixture::Options options = {}) : f(std::move(options)) { f.open_or_fail(); }

  // The pass is kept between calls, so a second action on the same Exec sees what the first one
  // recorded there.
  ItemOutcome run(const PlanAction& action) {
    return Peer::execute_action(f.engine(), action, kRoot, pass);
  }
  // Reads the database instead of the pass, so a test can prove that both were updated and agree.
  db::BaseRows base() {
    return test_support::value_or_fail(db::load_base(f.db()));
  }
  // Writes the row to the table and to both pass maps, since handlers look a node up by id and by
  // path. It creates no file and does not fit the row's own parent or name to the given path. If
  // the write fails, the assertion returns before the pass is touched.
  void add_base(const db::BaseRow& row, const RelPath& path) {
    ASSERT_THAT(db::upsert_base(f.db(), row), IsOk());
    pass.base_rows[row.node_id] = row;
    pass.node_by_path[path] = row.node_id;
  }

  EngineFixture f;
  // Replacing this with an empty context starts a new pass, while the database, the clock and the
  // engine in the fixture carry on.
  PassContext pass;
};

// The direction is Download because the actions checked with it apply a server change to the local
// tree.
std::string synced(std::string path, SyncAction action) {
  return to_json_text(EngineEvent::ItemSynced{std::move(path), protocol::ChangeDirection::Download,
                                              action});
}

// Identity, parent, name and revision come from the server row; local name, file id, size and time
// come from the scan. For a file, a given digest of c's wins over the server's a's, and without
// one the server's is kept. A folder drops even a digest that was given.
TEST(BaseRowFromScan, TakesTheServerViewAndTheLocalFacts) {
  const platform::FsMeta meta{.kind = platform::FsEntryKind::File,
                              .size = 5,
                              .mtime_ns = 9,
                              .file_id = 42,
                              .readonly = false};
  struct Case {
    const char* what;
    db::RemoteRow remote;
    RelPath path;
    std::optional<std::string> digest;
    std::optional<std::string> parent;
    std::string local_name;
    std::optional<std::string> sha256;
  };
  // Without a parent id the row must fall back to the root id passed in, instead of storing an
  // empty parent.
  db::RemoteRow top = remote_row("7", "p", "Srv.txt");
  top.parent_id.reset();
  const Case cases[] = {
      {"digest given", remote_row("7", "p", "Srv.txt"), {"a", "b.txt"}, std::string(64, 'c'),
       "p", "b.txt", std::string(64, 'c')},
      {"server digest kept", remote_row("7", "p", "Srv.txt"), {"b.txt"}, std::nullopt, "p",
       "b.txt", std::string(64, 'a')},
      {"folder has none", remote_row("7", "p", "D", protocol::NodeKind::Folder), {"d"},
       std::string(64, 'c'), "p", "d", std::nullopt},
      {"no parent is the root", top, {"x"}, std::nullopt, "root", "x", std::string(64, 'a')},
      {"empty path", remote_row("7", "p", "Srv.txt"), {}, std::nullopt, "p", "", std::string(64, 'a')},
  };
  for (const Case& c : cases) {
    const db::BaseRow row = base_row_from_scan(c.remote, kRoot, LocalEntry{c.path, meta}, c.digest);
    EXPECT_EQ(row.node_id, NodeId("7")) << c.what;
    EXPECT_EQ(row.parent_id.text(), *c.parent) << c.what;
    EXPECT_EQ(row.name, c.remote.name) << c.what;
    // The two names are kept apart: Srv.txt found at a/b.txt keeps name Srv.txt and gets
    // local_name b.txt. An empty path has no last component, so its local name is empty.
    EXPECT_EQ(row.local_name, c.local_name) << c.what;
    EXPECT_EQ(row.revision, c.remote.revision) << c.what;
    EXPECT_EQ(row.sha256, c.sha256) << c.what;
    EXPECT_EQ(row.file_id, std::optional<std::uint64_t>(42)) << c.what;
    EXPECT_EQ(row.size, 5u) << c.what;
    EXPECT_EQ(row.mtime_ns, 9) << c.what;
  }
}

// The parent is found by path in the pass, not by asking the disk. A top-level path gives the root
// id without needing a map entry; the root itself has no parent. For b/x, where b is unknown, the
// answer is empty and not the root, so an item cannot land in the wrong folder.
TEST(ParentNodeId, RootTopAndBaseTree) {
  PassContext pass;
  pass.node_by_path[RelPath{"a"}] = NodeId("A");
  struct Case {
    RelPath path;
    std::optional<NodeId> parent;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"x"}, kRoot},
      {{"a", "x"}, NodeId("A")},
      {{"b", "x"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parent_node_id(pass, c.path, kRoot), c.parent) << c.path.text();
}

// The name is built from the bytes of both ids in hex: A is 41 and 1 is 31, z is 7a. Hex keeps
// separators and other special characters of an id out of the file name, and the same node and
// revision lead to the same staged file again.
TEST(StagingName, HexOfNodeAndRevision) {
  EXPECT_EQ(staging_name(NodeId("A1"), Revision("z")), "dl-4131-7a");
  // Both dashes remain even when the ids are empty, so the two parts stay distinguishable.
  EXPECT_EQ(staging_name(NodeId(""), Revision("")), "dl--");
}

TEST(UploadTarget, OverwriteOrNewFileInTheParent) {
  Exec e;
  e.pass.node_by_path[RelPath{"a"}] = NodeId("A");
  // For an overwrite, the node and the revision to match are taken from the action, so the upload
  // is tied to the version the plan saw.
  const auto over = e.f.engine().upload_target(
      {"a", "f"}, PlanAction::Overwrite{NodeId("9"), Revision("r")}, e.pass, kRoot);
  ASSERT_TRUE(over && over->overwrite());
  EXPECT_EQ(over->overwrite()->node_id, NodeId("9"));
  EXPECT_EQ(over->overwrite()->if_match, Revision("r"));
  // With no overwrite given, the folder a is resolved through the pass to node A and the last path
  // component becomes the new file's name.
  const auto fresh = e.f.engine().upload_target({"a", "f"}, std::nullopt, e.pass, kRoot);
  ASSERT_TRUE(fresh && fresh->new_file());
  EXPECT_EQ(*fresh->new_file(), (protocol::CommitTarget::NewFile{NodeId("A"), "f"}));
  // Folder b has no node in the pass, so there is no target at all.
  const auto orphan = e.f.engine().upload_target({"b", "f"}, std::nullopt, e.pass, kRoot);
  EXPECT_FALSE(orphan);
}

TEST(ConflictCopyPath, SkipsNamesTakenLocallyOrOnTheServer) {
  Exec e;
  // With the clock fixed, the candidates below differ because names are taken, not because time
  // went by.
  e.f.clock().set_unix_secs(0);
  e.f.mem_fs().add_file({"d", "f.txt"}, "x");
  // Ties the local folder to its server node; without this entry the server rows under D could not
  // be matched to the folder d.
  e.pass.node_by_path[RelPath{"d"}] = NodeId("D");
  const RelPath first = e.f.engine().conflict_copy_path({"d", "f.txt"}, false, e.pass);
  // Two components: the copy stays one level deep, like its original.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first.components().back(), "f.txt");
  // Taken on disk: the next candidate.
  e.f.mem_fs().add_file(first, "y");
  const RelPath second = e.f.engine().conflict_copy_path({"d", "f.txt"}, false, e.pass);
  EXPECT_NE(second, first);
  // Taken on the server in the same folder: skipped too; in another folder it does not count.
  e.pass.remote_rows[NodeId("s")] = remote_row("s", "D", second.components().back());
  e.pass.remote_rows[NodeId("o")] = remote_row("o", "E", "unrelated");
  const RelPath third = e.f.engine().conflict_copy_path({"d", "f.txt"}, false, e.pass);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  // At the top, the server folder is the stored root id.
  ASSERT_THAT(e.f.db().set_meta(db::meta_key::kRootId, "D"), IsOk());
  e.f.mem_fs().add_file({"f.txt"}, "x");
  const RelPath top = e.f.engine().conflict_copy_path({"f.txt"}, false, e.pass);
  // The server row named like the second candidate has parent D, which is now also the root, so
  // that name is refused at the top although no local file there has it.
  EXPECT_NE(top.components().back(), second.components().back());
}

TEST(ExecuteAction, UpdateBaseWritesTheRowAndThePass) {
  Exec e;
  e.f.mem_fs().add_file({"a.txt"}, "abc");
  // The action carries no path, so the path, size and other local facts of the new row have to
  // come from the scan stored in the pass.
  e.pass.local_scan = *scan_local_tree(e.f.fs(), platform::NamePolicyRules(platform::NamePolicy(
                                                      platform::NamePlatform::Linux)),
                                       {}, {});
  const PlanAction missing = PlanAction::UpdateBase{NodeId("7"), 0, std::nullopt};
  // Without a server row there is no name or revision to record, so the action fails and writes
  // nothing.
  EXPECT_EQ(e.run(missing), kFailed);
  EXPECT_TRUE(e.base().empty());

  e.pass.remote_rows[NodeId("7")] = remote_row("7", "root", "a.txt");
  EXPECT_EQ(e.run(PlanAction::UpdateBase{NodeId("7"), 0, std::string(64, 'd')}), kDone);
  const auto base = e.base();
  ASSERT_TRUE(base.contains(NodeId("7")));
  // The digest of d's from the action wins over the a's of the server row.
  EXPECT_EQ(base.at(NodeId("7")).sha256, std::string(64, 'd'));
  EXPECT_EQ(base.at(NodeId("7")).size, 3u);
  // Pass and database must hold the same row, because later actions of the pass read the pass and
  // the next pass loads the database.
  EXPECT_EQ(e.pass.base_rows.at(NodeId("7")), base.at(NodeId("7")));
  EXPECT_EQ(e.pass.node_by_path.at(RelPath{"a.txt"}), NodeId("7"));
  // Updating the base changes nothing the user can see, so no event is emitted.
  EXPECT_TRUE(e.f.take_events().empty());
}

// Position and revision are separate here. Parent and names are rewritten on each successful
// rebase, but the revision moves on just when the server digest equals the base digest. A newer
// revision beside the old digest would claim content that the local file does not have.
TEST(ExecuteAction, RebasePositionTakesTheRevisionOnlyForTheSameContent) {
  Exec e;
  const PlanAction rebase = PlanAction::RebasePosition{NodeId("7"), NodeId("P"), "N", "n"};
  // No base row means nothing to reposition; that counts as done and must not create a row.
  EXPECT_EQ(e.run(rebase), kDone);
  EXPECT_TRUE(e.base().empty());

  db::BaseRow row = test_support::sample_base("7");
  e.add_base(row, {"x"});
  db::RemoteRow remote = remote_row("7", "P", "N");
  // Equal digests make this a pure move, so the revision may be taken over.
  remote.sha256 = row.sha256;
  e.pass.remote_rows[NodeId("7")] = remote;
  EXPECT_EQ(e.run(rebase), kDone);
  db::BaseRow stored = e.base().at(NodeId("7"));
  EXPECT_EQ(stored.parent_id, NodeId("P"));
  EXPECT_EQ(stored.name, "N");
  EXPECT_EQ(stored.local_name, "n");
  EXPECT_EQ(stored.revision, remote.revision);
  EXPECT_EQ(e.pass.base_rows.at(NodeId("7")), stored);

  e.pass.remote_rows[NodeId("7")].sha256 = std::string(64, 'e');
  e.pass.remote_rows[NodeId("7")].revision = Revision("newer");
  EXPECT_EQ(e.run(rebase), kDone);
  // The local variable is a copy made before the edits above, so this expects the old revision r-7
  // and not "newer".
  EXPECT_EQ(e.base().at(NodeId("7")).revision, remote.revision);
}

TEST(ExecuteAction, ForgetBaseDropsRowsAndWritesTheHold) {
  Exec e;
  e.add_base(test_support::sample_base("7"), {"x"});
  // A second path for the same node: forgetting has to clear the map by node id, since removing
  // one known path would leave this entry behind.
  e.pass.node_by_path[RelPath{"y"}] = NodeId("7");
  // The hold has a path of its own, d/x, which need not be the path of the forgotten item. It is
  // stored under the joined text.
  const PlanAction forget =
      PlanAction::ForgetBase{NodeId("7"), PlanAction::Hold{{"d", "x"}, std::nullopt, "too_deep"}};
  EXPECT_EQ(e.run(forget), kDone);
  EXPECT_TRUE(e.base().empty());
  EXPECT_TRUE(e.pass.base_rows.empty());
  EXPECT_TRUE(e.pass.node_by_path.empty());
  const auto held = test_support::value_or_fail(db::load_held(e.f.db()));
  ASSERT_TRUE(held.contains("d/x"));
  EXPECT_EQ(held.at("d/x").reason, "too_deep");
}

TEST(ExecuteAction, LocalMkdirRecordsTheFolder) {
  Exec e;
  EXPECT_EQ(e.run(PlanAction::LocalMkdir{NodeId("D"), {"d"}}), kFailed);
  // The star unwraps the result of the call; the optional inside tells whether an entry exists. So
  // this line proves that the failed action created no folder.
  EXPECT_FALSE(*e.f.fs().metadata({"d"}));
  e.pass.remote_rows[NodeId("D")] = remote_row("D", "root", "d", protocol::NodeKind::Folder);
  EXPECT_EQ(e.run(PlanAction::LocalMkdir{NodeId("D"), {"d"}}), kDone);
  EXPECT_TRUE(*e.f.fs().metadata({"d"}));
  EXPECT_EQ(e.base().at(NodeId("D")).sha256, std::nullopt);
  EXPECT_EQ(e.pass.node_by_path.at(RelPath{"d"}), NodeId("D"));
  EXPECT_EQ(e.f.take_event_texts(), std::vector<std::string>{synced("d", SyncAction::Created)});
}

// Every handler reports a failed local step the same way: by the failure's kind.
TEST(ExecuteAction, FileSystemFailureRule) {
  // One failing step per handler: the operation and path where the fault is planted, and the path
  // the event must name. The action is built by a function, so each run gets a new one.
  struct Op {
    const char* what;
    FsOp op;
    RelPath fault_path;
    std::string event_path;
    std::function<PlanAction()> action;
  };
  const std::vector<Op> ops = {
      {"SetReadonly", FsOp::SetReadonly, {"f"}, "f",
       [] { return PlanAction::SetReadonly{{"f"}, true}; }},
      {"LocalMkdir", FsOp::CreateDir, {"n"}, "n",
       [] { return PlanAction::LocalMkdir{NodeId("N"), {"n"}}; }},
      {"LocalMove", FsOp::Rename, {"f"}, "f",
       [] { return PlanAction::LocalMove{NodeId("F"), {"f"}, {"g"}, kRoot, "g"}; }},
      {"LocalDelete", FsOp::DeleteToTrash, {"f"}, "f",
       [] {
         // The digest has to match the seeded content, or the handler would keep the file as
         // edited and never reach the trash step under test.
         return PlanAction::LocalDelete{NodeId("F"), {"f"}, platform::sha256_hex("body")};
       }},
      {"LocalRmdir", FsOp::RemoveDir, {"d"}, "d",
       [] { return PlanAction::LocalRmdir{NodeId("D"), {"d"}}; }},
      {"ConflictCopy", FsOp::Rename, {"f"}, "f",
       [] { return PlanAction::ConflictCopy{std::nullopt, {"f"}, false, std::nullopt}; }},
  };
  // A silent kind still makes the action fail, but without an event.
  struct Kind {
    FsErrorKind kind;
    bool silent;
  };
  const Kind kinds[] = {{FsErrorKind::NotFound, true},
                        {FsErrorKind::AlreadyExists, true},
                        {FsErrorKind::Locked, false},
                        {FsErrorKind::PermissionDenied, false},
                        {FsErrorKind::NoSpace, false}};
  for (const Op& op : ops) {
    for (const Kind& k : kinds) {
      // The move's already_exists looks for an occupant instead; it has its own test.
      if (op.op == FsOp::Rename && k.kind == FsErrorKind::AlreadyExists) continue;
      // A new engine for each pair keeps faults, events and per-pass state of one run out of the
      // next. Six handlers by five kinds, less the two skipped renames, make 28 runs.
      Exec e;
      e.f.mem_fs().add_file({"f"}, "body");
      e.f.mem_fs().add_dir({"d"});
      // Lets LocalMkdir get past its check for a server row and reach the folder creation that is
      // to fail.
      e.pass.remote_rows[NodeId("N")] = remote_row("N", "root", "n", protocol::NodeKind::Folder);
      e.f.mem_fs().inject_fault(op.op, op.fault_path, 0, FsError{"boom", k.kind});
      const std::string label = std::string(op.what) + " " + std::string(wire_name(k.kind));
      EXPECT_EQ(e.run(op.action()), kFailed) << label;
      std::vector<std::string> expected;
      // A locked file has its own event; the other reported kinds share ItemError, which carries
      // the kind.
      if (k.kind == FsErrorKind::Locked) {
        expected.push_back(to_json_text(EngineEvent::Locked{op.event_path}));
      } else if (!k.silent) {
        expected.push_back(
            to_json_text(EngineEvent::ItemError{op.event_path, SyncError::LocalFs{k.kind}}));
      }
      EXPECT_EQ(e.f.take_event_texts(), expected) << label;
    }
  }
}

TEST(ExecuteAction, LocalMoveNeedsAFolderToMoveInto) {
  // The destination folder p is missing in the first round and is a file in the second; both are
  // refused.
  for (const bool parent_is_file : {false, true}) {
    Exec e;
    e.f.mem_fs().add_file({"f"}, "x");
    if (parent_is_file) e.f.mem_fs().add_file({"p"}, "y");
    e.pass.node_by_path[RelPath{"f"}] = NodeId("F");
    EXPECT_EQ(e.run(PlanAction::LocalMove{NodeId("F"), {"f"}, {"p", "f"}, NodeId("P"), "f"}),
              kFailed);
    // The check comes before the rename, so the file system is not even asked to move the file.
    EXPECT_EQ(e.f.mem_fs().calls(FsOp::Rename), 0u);
    EXPECT_TRUE(*e.f.fs().metadata({"f"}));
    EXPECT_TRUE(e.f.take_events().empty());
  }
}

TEST(ExecuteAction, LocalMoveWaitsUnderATemporaryNameBesideAMovingOccupant) {
  Exec e;
  e.f.mem_fs().add_file({"a"}, "1");
  e.f.mem_fs().add_file({"b"}, "2");
  db::BaseRow row = test_support::sample_base("F");
  e.add_base(row, {"a"});
  e.add_base(test_support::sample_base("G"), {"b"});
  const PlanAction move = PlanAction::LocalMove{NodeId("F"), {"a"}, {"b"}, kRoot, "b"};

  // The occupant stays: nothing moves.
  EXPECT_EQ(e.run(move), kFailed);
  EXPECT_TRUE(*e.f.fs().metadata({"a"}));

  // G is now known to be leaving b later in the pass. F can therefore step aside and wait, which
  // also resolves a swap of two names, where neither could go first.
  e.pass.moving_nodes.insert(NodeId("G"));
  EXPECT_EQ(e.run(move), kDone);
  // The suffix is the node id in hex: F is 46. That makes the waiting name specific to the node.
  const RelPath temp{".~sync-mv-46"};
  EXPECT_TRUE(*e.f.fs().metadata(temp));
  EXPECT_FALSE(*e.f.fs().metadata({"a"}));
  // The pass has to follow the file to its waiting name, or later actions would look for it at a.
  EXPECT_EQ(e.pass.node_by_path.at(temp), NodeId("F"));
  EXPECT_FALSE(e.pass.node_by_path.contains(RelPath{"a"}));
  EXPECT_EQ(e.base().at(NodeId("F")).local_name, ".~sync-mv-46");
  // The server name is already the final one while local_name holds the temporary one; the
  // difference shows that the move is still to be finished.
  EXPECT_EQ(e.base().at(NodeId("F")).name, "b");
  EXPECT_EQ(e.f.take_event_texts(),
            std::vector<std::string>{synced(".~sync-mv-46", SyncAction::Moved)});

  // The node itself holding the name (a respelling the file system refused) is no occupant.
  e.f.mem_fs().add_file({"c"}, "3");
  e.pass.node_by_path[RelPath{"c"}] = NodeId("H");
  // H is marked as moving on purpose: without the check that the occupant is H itself, the handler
  // would take the branch with the temporary name.
  e.pass.moving_nodes.insert(NodeId("H"));
  e.f.mem_fs().inject_fault(FsOp::Rename, RelPath{"c"}, 0,
                            FsError{"exists", FsErrorKind::AlreadyExists});
  EXPECT_EQ(e.run(PlanAction::LocalMove{NodeId("H"), {"c"}, {"c"}, kRoot, "c"}), kFailed);
}

// The digest of "old" does not match "edited", so the file stays and just its base row goes. The
// action is done, and the file is then a local item without a base.
TEST(ExecuteAction, LocalDeleteKeepsAnEditedFile) {
  Exec e;
  e.f.mem_fs().add_file({"f"}, "edited");
  e.add_base(test_support::sample_base("F"), {"f"});
  EXPECT_EQ(e.run(PlanAction::LocalDelete{NodeId("F"), {"f"}, platform::sha256_hex("old")}), kDone);
  EXPECT_TRUE(*e.f.fs().metadata({"f"}));
  EXPECT_TRUE(e.base().empty());
  EXPECT_FALSE(e.pass.base_rows.contains(NodeId("F")));
  EXPECT_TRUE(e.f.take_events().empty());
}

TEST(ExecuteAction, LocalDeletePermanentOnlyWhenUntouchedSinceHashing) {
  for (const bool touched : {false, true}) {
    EngineFixture::Options options;
    options.config.delete_unchanged_permanently = true;
    Exec e(options);
    // A read-only file must be removable too, in both rounds.
    e.f.mem_fs().add_file({"f"}, "body", /*readonly=*/true);
    e.add_base(test_support::sample_base("F"), {"f"});
    // The digest reads the metadata twice; a third look that fails means the file cannot be
    // shown to be the one that was hashed.
    if (touched) {
      e.f.mem_fs().inject_fault(FsOp::Metadata, RelPath{"f"}, 3,
                                FsError{"gone", FsErrorKind::Other});
    }
    EXPECT_EQ(e.run(PlanAction::LocalDelete{NodeId("F"), {"f"}, platform::sha256_hex("body")}),
              kDone);
    EXPECT_FALSE(*e.f.fs().metadata({"f"}));
    // An untouched file is deleted for good and leaves the trash empty; one that could not be
    // confirmed goes to the trash, where it can be recovered.
    EXPECT_EQ(e.f.mem_fs().trashed().size(), touched ? 1u : 0u);
    EXPECT_TRUE(e.base().empty());
    EXPECT_EQ(test_support::value_or_fail(db::load_recent(e.f.db())).size(), 1u);
    std::vector<std::string> events;
    // The warning precedes the deletion event, so the order of the list matters.
    if (touched) events.push_back(to_json_text(EngineEvent::ModifiedWhileRemoved{"f"}));
    events.push_back(synced("f", SyncAction::Deleted));
    EXPECT_EQ(e.f.take_event_texts(), events);
  }
}

TEST(ExecuteAction, LocalDeleteOfAFileChangingWhileReadFailsSilently) {
  Exec e;
  e.f.mem_fs().add_file({"f"}, "body");
  e.add_base(test_support::sample_base("F"), {"f"});
  // Changing the time during the read makes the digest unreliable: it may describe a mix of old
  // and new content.
  e.f.mem_fs().set_read_hook(
      [&](const RelPath& path, std::uint64_t) { e.f.mem_fs().set_mtime(path, 123456); });
  EXPECT_EQ(e.run(PlanAction::LocalDelete{NodeId("F"), {"f"}, platform::sha256_hex("body")}),
            kFailed);
  EXPECT_TRUE(*e.f.fs().metadata({"f"}));
  // The base row is kept, so the deletion can be planned again.
  EXPECT_EQ(e.base().size(), 1u);
  EXPECT_TRUE(e.f.take_events().empty());
}

TEST(ExecuteAction, LocalRmdirPastClutterAndJunk) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    ItemOutcome outcome;
    bool folder_stays;
    std::size_t trashed;
  };
  // Clutter is matched without regard to case and goes to the trash when nothing else is in the
  // folder. As soon as another file is present the clutter stays too, hence 0 trashed in the last
  // two cases. Junk lets the action finish with the folder left standing; an ordinary file makes
  // it fail.
  const Case cases[] = {
      {"empty", {}, kDone, false, 0},
      {"clutter", {"Thumbs.DB", "._x"}, kDone, false, 2},
      {"junk only", {"Thumbs.db", "x.tmp"}, kDone, true, 0},
      {"an ordinary file", {"Thumbs.db", "keep.txt"}, kFailed, true, 0},
  };
  for (const Case& c : cases) {
    Exec e;
    e.f.mem_fs().add_dir({"d"});
    for (const std::string& name : c.files) e.f.mem_fs().add_file({"d", name}, "x");
    e.add_base(test_support::sample_base("D"), {"d"});
    EXPECT_EQ(e.run(PlanAction::LocalRmdir{NodeId("D"), {"d"}}), c.outcome) << c.what;
    EXPECT_EQ(e.f.fs().metadata({"d"})->has_value(), c.folder_stays) << c.what;
    EXPECT_EQ(e.f.mem_fs().trashed().size(), c.trashed) << c.what;
    // The base row goes exactly when the action is done, even where the folder itself stays.
    EXPECT_EQ(e.base().empty(), c.outcome == kDone) << c.what;
    // The recent row exists after a failure as well, so it does not depend on the folder being
    // removed.
    EXPECT_EQ(test_support::value_or_fail(db::load_recent(e.f.db())).size(), 1u) << c.what;
    // Unlike the deletion of a file, a finished folder removal emits no event.
    std::vector<std::string> events;
    if (c.outcome == kFailed) {
      events.push_back(
          to_json_text(EngineEvent::ItemError{"d", SyncError::LocalFs{FsErrorKind::DirNotEmpty}}));
    }
    EXPECT_EQ(e.f.take_event_texts(), events) << c.what;
  }
}

// Without a node the action concerns an item that has no base row to drop.
PlanAction conflict(const RelPath& path, bool is_dir = false,
                    std::optional<NodeId> node = std::nullopt) {
  return PlanAction::ConflictCopy{std::move(node), path, is_dir, std::nullopt};
}

TEST(ConflictCopy, RenamesBesideTheItemAndTakesItsHold) {
  Exec e;
  e.f.mem_fs().add_file({"f.txt"}, "mine", /*readonly=*/true);
  e.add_base(test_support::sample_base("F"), {"f.txt"});
  ASSERT_THAT(db::upsert_held(e.f.db(), "f.txt", std::nullopt, "rejected"), IsOk());
  EXPECT_EQ(e.run(conflict({"f.txt"}, false, NodeId("F"))), kDone);
  EXPECT_FALSE(*e.f.fs().metadata({"f.txt"}));
  EXPECT_TRUE(e.base().empty());
  EXPECT_TRUE(e.pass.node_by_path.empty());
  const auto held = test_support::value_or_fail(db::load_held(e.f.db()));
  // One hold in total: it moves from f.txt to the copy and is not duplicated.
  ASSERT_EQ(held.size(), 1u);
  // The copy's name is learned from the hold and then looked up on disk and in the event, so the
  // three have to agree.
  const std::string copy = held.begin()->first;
  EXPECT_EQ(held.begin()->second.reason, "rejected");
  const auto meta = *e.f.fs().metadata(split_path(copy));
  ASSERT_TRUE(meta);
  // The original was read-only; the copy has to be writable, since it now belongs to the user.
  EXPECT_FALSE(meta->readonly);
  EXPECT_EQ(e.f.take_event_texts(),
            std::vector<std::string>{to_json_text(EngineEvent::Conflict{"f.txt", copy})});
  // Once per path per pass.
  e.f.mem_fs().add_file({"f.txt"}, "again");
  EXPECT_EQ(e.run(conflict({"f.txt"})), kFailed);
  EXPECT_TRUE(*e.f.fs().metadata({"f.txt"}));
}

// Two copies of the same content are allowed and the third within the window is refused. With x,
// y, x the content changes each time, so the count does not build up. A folder has no content to
// compare, so repeats at its path are enough.
TEST(ConflictCopy, RepeatedConflictGuardOverPasses) {
  struct Case {
    const char* what;
    bool is_dir;
    std::vector<std::string> contents;  // one per pass; empty for a folder
    std::uint64_t gap_ms;               // between passes
    std::vector<bool> copied;
  };
  const Case cases[] = {
      {"same file content within the window", false, {"x", "x", "x"}, 1000, {true, true, false}},
      {"other content each time", false, {"x", "y", "x"}, 1000, {true, true, true}},
      {"after the window", false, {"x", "x", "x"}, 300000, {true, true, true}},
      {"folder", true, {"", "", ""}, 1000, {true, true, false}},
  };
  for (const Case& c : cases) {
    Exec e;
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      // A fresh context lifts the limit of one conflict per path and pass. The history the guard
      // relies on must therefore outlive the pass.
      e.pass = PassContext{};
      if (c.is_dir) {
        e.f.mem_fs().add_dir({"d"});
      } else {
        e.f.mem_fs().add_file({"d"}, c.contents[i]);
      }
      const ItemOutcome outcome = e.run(conflict({"d"}, c.is_dir));
      EXPECT_EQ(outcome, c.copied[i] ? kDone : kFailed) << c.what << " pass " << i;
      // A refused item stays at its path, whereas a copied one has been renamed away and is
      // created again in the next round.
      EXPECT_EQ(e.f.fs().metadata({"d"})->has_value(), !c.copied[i]) << c.what << " pass " << i;
      const auto events = e.f.take_event_texts();
      if (!c.copied[i]) {
        EXPECT_EQ(events, std::vector<std::string>{to_json_text(
                              EngineEvent::ItemError{"d", SyncError::RepeatedConflict{2}})})
            << c.what;
      }
      // Time moves after each pass, so with a gap of 1000 the three conflicts happen at 0, 1000
      // and 2000 ms from the start.
      e.f.clock().advance(c.gap_ms);
    }
  }
}

TEST(ConflictCopy, WithoutTheWriteRightSetsTheItemAside) {
  EngineFixture::Options options;
  options.config.rights.write = false;
  Exec e(options);
  // Without the write right a copy inside the tree could not be uploaded, so the item is moved to
  // a folder outside it.
  e.f.mem_fs().set_local_copies_dir("/copies");
  e.f.mem_fs().add_file({"a", "f"}, "mine");
  ASSERT_THAT(db::upsert_held(e.f.db(), "a/f", std::nullopt, "rejected"), IsOk());
  EXPECT_EQ(e.run(conflict({"a", "f"})), kDone);
  EXPECT_FALSE(*e.f.fs().metadata({"a", "f"}));
  // The hold is dropped instead of moved, because the item no longer has a path in the tree.
  EXPECT_TRUE(test_support::value_or_fail(db::load_held(e.f.db())).empty());
  const auto events = e.f.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* aside = std::get_if<EngineEvent::LocalCopySetAside>(&events[0].value());
  ASSERT_TRUE(aside);
  EXPECT_EQ(aside->path, "a/f");
  // The reported place is an absolute path, not one relative to the tree, and the content must
  // have survived the move.
  EXPECT_EQ(e.f.mem_fs().read_absolute(aside->aside), std::optional<std::string>("mine"));
}

TEST(ConflictCopy, ATemporaryMoveNameIsCopiedUnderTheRecoveredName) {
  Exec e;
  e.f.mem_fs().add_file({".~sync-mv-46"}, "x");
  // No base row tells what the file was called, so the copy gets a generic name instead of one
  // built on the temporary name, which would mean nothing to the user.
  EXPECT_EQ(e.run(conflict({".~sync-mv-46"})), kDone);
  const auto events = e.f.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* made = std::get_if<EngineEvent::Conflict>(&events[0].value());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->conflict_copy.starts_with("file recuperato")) << made->conflict_copy;
  EXPECT_TRUE(*e.f.fs().metadata(split_path(made->conflict_copy)));
}

}  // namespace actions_execute_action_test
}  // namespace
}  // namespace engine
