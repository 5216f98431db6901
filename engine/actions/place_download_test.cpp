/*
 * Drives one download at a time through the engine and checks what it leaves in the folder, the
 * database, the pass context and the event list. A case puts a server entry into a DownloadWorld,
 * may write a local file or arm a fault, then calls download with the digest the plan expected of
 * the local file. The parameterised suite follows a placement through moving the old file aside,
 * renaming the staged one in, and undoing or replaying that when a rename fails. The other suite
 * covers outcomes that place nothing. Hooks and faults have to be armed before download, because
 * the placement runs inside that call.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/base_table.h"
#include "engine/db/intent_table.h"
#include "engine/db/placement_table.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/refusals.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/download_world.h"
#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace actions_place_download_test {

using plan::PlanAction;
using platform::FsError;
using platform::FsErrorKind;
using protocol::ClientError;
using protocol::NodeId;
using test_support::ApiOp;
using test_support::DownloadWorld;
using test_support::FsCall;
using test_support::FsOp;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;
using E = EngineEvent;

const ItemOutcome kDone = ItemOutcome::Done{};
const ItemOutcome kFailed = ItemOutcome::Failed{};

// Events are compared as JSON text, so an expectation is built as a real event and serialised the
// same way; one comparison then covers the event's kind and its fields.
std::string text(const EngineEvent& event) { return to_json_text(event); }
std::string synced(std::string path, SyncAction action) {
  return text(E::ItemSynced{std::move(path), protocol::ChangeDirection::Download, action});
}
std::string sha(std::string_view content) { return platform::sha256_hex(content); }

// Once a.txt has been moved aside, its `nth` later rename (0: every one) fails with `kind`.
void fail_renames_once_aside(DownloadWorld& w, std::uint64_t nth, FsErrorKind kind) {
  // The fault is armed after the successful rename whose source is a.txt, so moving the file aside
  // goes through and nth counts from the rename after it. The hook holds w by reference, so the
  // world has to outlive it.
  w.f.fault_fs().set_after_hook([&w, nth, kind](const FsCall& call, bool ok) {
    if (ok && call.op == FsOp::Rename && call.path == split_path("a.txt")) {
      w.f.fault_fs().inject_fault(FsOp::Rename, std::nullopt, nth, FsError{"refused", kind});
    }
  });
}

// The next pass's replay, the faults gone.
void replay_without_faults(DownloadWorld& w) {
  // Clearing the faults alone would not do: the hook would arm a new one the next time a.txt is
  // renamed away.
  w.f.fault_fs().set_after_hook({});
  w.f.fault_fs().clear_faults();
  EXPECT_THAT(Peer::replay_intents(w.f.engine()), testing_support::IsOkAndHolds(StageFlow::Go));
}

// Every case runs on the in-memory root and on a real one on disk.
class Placement : public testing::TestWithParam<bool> {
 protected:
  Placement() : w(GetParam()) {}
  DownloadWorld w;
};

// The lambda turns the bool into a readable suffix, as in
// Roots/Placement.ANewFileIsPlacedWithItsBaseRow/MemFs.
INSTANTIATE_TEST_SUITE_P(Roots, Placement, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StdFs" : "MemFs"; });

// The creation path: no local file exists and no expected digest is passed.
TEST_P(Placement, ANewFileIsPlacedWithItsBaseRow) {
  const protocol::Entry e = w.put("a.txt", "hello");
  EXPECT_EQ(w.download(e, "a.txt"), kDone);

  EXPECT_EQ(w.read("a.txt"), "hello");
  const auto meta = w.meta("a.txt");
  ASSERT_TRUE(meta.has_value());
  const auto base = value_or_fail(db::load_base(w.f.db()));
  // An assertion rather than an expectation, because at() below throws when the row is missing.
  ASSERT_EQ(base.count(e.id), 1u);
  const db::BaseRow& row = base.at(e.id);
  // The file id and time are compared with metadata read back from the root, since the row has to
  // describe the file as it lies there. The size 5 is the length of "hello".
  EXPECT_EQ(row.file_id, std::optional(meta->file_id));
  EXPECT_EQ(row.size, 5u);
  EXPECT_EQ(row.mtime_ns, meta->mtime_ns);
  EXPECT_EQ(row.sha256, std::optional(sha("hello")));
  EXPECT_EQ(row.revision, e.revision);
  EXPECT_EQ(row.local_name, "a.txt");
  // Later actions of the same pass work from these maps, so they have to agree with the stored
  // row.
  EXPECT_EQ(w.pass.base_rows.at(e.id), row);
  EXPECT_EQ(w.pass.node_by_path.at(split_path("a.txt")), e.id);
  EXPECT_THAT(w.placements(), IsEmpty());
  EXPECT_THAT(w.intents(), IsEmpty());
  EXPECT_THAT(w.staging(), IsEmpty());
  EXPECT_THAT(w.events(), ElementsAre(synced("a.txt", SyncAction::Created)));
}

// The digest passed to download matches the local "old", so the content moved aside counts as the
// version being replaced and is discarded.
TEST_P(Placement, AReplacedFileLeavesNoAsideBehind) {
  const protocol::Entry e = w.put("a.txt", "new content");
  w.write("a.txt", "old");
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kDone);

  EXPECT_EQ(w.read("a.txt"), "new content");
  EXPECT_THAT(w.intents(), IsEmpty());
  EXPECT_THAT(w.placements(), IsEmpty());
  EXPECT_THAT(w.staging(), IsEmpty());
  // The listing shows that the aside file is really gone from the folder, not just forgotten by
  // the database. The empty staging folder stays.
  EXPECT_THAT(w.root(), ElementsAre(".~sync-staging", "a.txt"));
  EXPECT_THAT(w.events(), ElementsAre(synced("a.txt", SyncAction::Modified)));
}

TEST_P(Placement, AFileChangedAfterPlanningIsKeptAsAConflictCopy) {
  const protocol::Entry e = w.put("a.txt", "server");
  w.write("a.txt", "old");
  // Another program writes the file between the plan and the placement.
  w.f.fault_fs().set_before_hook([&](const FsCall& call) {
    // Runs just before a.txt is moved aside, the last moment for another writer to slip in. The
    // content check stops it from writing again on a later rename, as the file then reads "edited"
    // or "server".
    if (call.op == FsOp::Rename && call.path == split_path("a.txt") && w.read("a.txt") == "old") {
      w.write("a.txt", "edited");
    }
  });
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kDone);

  EXPECT_EQ(w.read("a.txt"), "server");
  const std::vector<std::string> names = w.root();
  // The names come sorted: ".~sync-staging", then the copy, then "a.txt", since the space after
  // "a" sorts before the dot. That is why the copy is at index 1.
  ASSERT_EQ(names.size(), 3u);
  const std::string copy = names[1];
  EXPECT_TRUE(copy.starts_with("a (copia in conflitto di PC ")) << copy;
  EXPECT_EQ(w.read(copy), "edited");
  EXPECT_THAT(w.intents(), IsEmpty());
  EXPECT_THAT(w.staging(), IsEmpty());
  EXPECT_THAT(w.events(),
              ElementsAre(text(E::Conflict{"a.txt", copy}), synced("a.txt", SyncAction::Modified)));
}

// A digest is passed but no file was written, as if it had been deleted after planning. The event
// still says Modified: the action follows the planned digest, not what was found on disk.
TEST_P(Placement, AFileThatVanishedMeanwhileIsReplacedAllTheSame) {
  const protocol::Entry e = w.put("a.txt", "server");
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kDone);

  EXPECT_EQ(w.read("a.txt"), "server");
  EXPECT_THAT(w.intents(), IsEmpty());
  EXPECT_THAT(w.events(), ElementsAre(synced("a.txt", SyncAction::Modified)));
}

TEST_P(Placement, AReadOnlyPlacementGetsTheAttribute) {
  const protocol::Entry e = w.put("a.txt", "server");
  EXPECT_EQ(w.download(e, "a.txt", std::nullopt, true), kDone);

  const auto meta = w.meta("a.txt");
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(meta->readonly);
  // The recorded id has to be that of the file as it stands with the attribute set.
  EXPECT_EQ(value_or_fail(db::load_base(w.f.db())).at(e.id).file_id, std::optional(meta->file_id));
}

TEST_P(Placement, AFailedFinalRenamePutsTheOriginalBack) {
  const protocol::Entry e = w.put("a.txt", "server");
  w.write("a.txt", "old");
  // The staged name is built from node id and revision, so the fault can be tied to that one
  // source path. Moving a.txt aside and putting it back are other sources and still succeed.
  const RelPath staged{".~sync-staging", staging_name(e.id, e.revision)};
  w.f.fault_fs().inject_fault(FsOp::Rename, staged, 1, FsError{"full", FsErrorKind::NoSpace});
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kFailed);

  // With the original back under its name there is nothing left to replay, so the intent has to be
  // gone too.
  EXPECT_EQ(w.read("a.txt"), "old");
  EXPECT_THAT(w.intents(), IsEmpty());
  // The staged download stays for the next attempt of the same revision.
  EXPECT_THAT(w.staging(), ElementsAre(staged.components().back()));
  // The failing call named the staged path, yet the user is told about a.txt.
  EXPECT_THAT(w.events(),
              ElementsAre(text(E::ItemError{"a.txt", SyncError::LocalFs{FsErrorKind::NoSpace}})));
}

TEST_P(Placement, AFailingPutBackKeepsTheIntentForTheReplay) {
  const protocol::Entry e = w.put("a.txt", "server");
  w.write("a.txt", "old");
  // Once the original is aside, no rename succeeds any more.
  fail_renames_once_aside(w, 0, FsErrorKind::Locked);
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kFailed);
  // Neither the staged file nor the original could be renamed to a.txt, so the name is empty and
  // the intent is what still leads to the old content.
  EXPECT_EQ(w.read("a.txt"), std::nullopt);
  const auto intents = w.intents();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(w.read(intents[0].aside), "old");
  EXPECT_EQ(intents[0].original, "a.txt");
  // Marked to be put back, not discarded as the replaced content.
  EXPECT_EQ(intents[0].expected, std::nullopt);

  replay_without_faults(w);
  EXPECT_EQ(w.read("a.txt"), "old");
  EXPECT_THAT(w.intents(), IsEmpty());
}

TEST_P(Placement, TheConflictCopyFailingKeepsTheIntent) {
  const protocol::Entry e = w.put("a.txt", "server");
  // The content differs from the expected digest, so it has to be kept as a conflict copy. With
  // nth 1 the first rename after the move aside fails, which is the one making that copy.
  w.write("a.txt", "edited");
  fail_renames_once_aside(w, 1, FsErrorKind::PermissionDenied);
  EXPECT_EQ(w.download(e, "a.txt", sha("old")), kFailed);
  ASSERT_EQ(w.intents().size(), 1u);

  replay_without_faults(w);
  // The replay puts the edited file back under its own name, so the local change survives the
  // failed attempt.
  EXPECT_EQ(w.read("a.txt"), "edited");
  EXPECT_THAT(w.intents(), IsEmpty());
}

// The outcomes that place nothing, on the in-memory root.
class Outcomes : public testing::Test {
 protected:
  DownloadWorld w{false};
};

TEST_F(Outcomes, NoJobMeansFailedWithoutARetryTime) {
  // Each setup breaks one precondition after the entry has been put; path is the local target to
  // download to.
  struct Case {
    const char* what;
    std::function<void(DownloadWorld&, const protocol::Entry&)> setup;
    const char* path;
  };
  const std::vector<Case> cases{
      {"unknown node",
       [](DownloadWorld& w, const protocol::Entry& e) { w.pass.remote_rows.erase(e.id); }, "a.txt"},
      {"not downloadable",
       [](DownloadWorld& w, const protocol::Entry& e) {
         w.pass.remote_rows.at(e.id).downloadable = false;
       },
       "a.txt"},
      {"no digest",
       [](DownloadWorld& w, const protocol::Entry& e) {
         w.pass.remote_rows.at(e.id).sha256.reset();
       },
       "a.txt"},
      {"folder missing", [](DownloadWorld&, const protocol::Entry&) {}, "d/a.txt"},
      {"folder is a file", [](DownloadWorld& w, const protocol::Entry&) { w.write("d", "x"); },
       "d/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case, so rows, files and request counts of one do not leak into the
    // next.
    DownloadWorld world(false);
    const protocol::Entry e = world.put("a.txt", "server");
    c.setup(world, e);
    EXPECT_EQ(world.download(e, c.path), kFailed);
    EXPECT_FALSE(world.pass.retry);
    // No content request at all shows that the item is refused before the download starts, not
    // after it.
    EXPECT_EQ(world.f.api().hooks().count_of(ApiOp::DownloadContent), 0u);
    EXPECT_THAT(world.events(), IsEmpty());
    EXPECT_THAT(world.staging(), IsEmpty());
  }
}

TEST_F(Outcomes, AContentThatDoesNotMatchIsNotPlaced) {
  const protocol::Entry e = w.put("a.txt", "server");
  // Just the digest in the pass's row changes; the server still sends "server", so the bytes
  // arrive and then fail the comparison.
  w.pass.remote_rows.at(e.id).sha256 = sha("something else");
  EXPECT_EQ(w.download(e, "a.txt"), kFailed);
  EXPECT_EQ(w.read("a.txt"), std::nullopt);
  EXPECT_THAT(w.events(), IsEmpty());
}

TEST_F(Outcomes, ALocalFailureIsReportedUnderTheTarget) {
  const protocol::Entry e = w.put("a.txt", "server");
  // Without a path and with nth 0, every creation of a new file fails. Whatever file was being
  // created, the event has to name the target.
  w.f.fault_fs().inject_fault(FsOp::CreateNewFile, std::nullopt, 0,
                              FsError{"full", FsErrorKind::NoSpace});
  EXPECT_EQ(w.download(e, "a.txt"), kFailed);
  EXPECT_THAT(w.events(),
              ElementsAre(text(E::ItemError{"a.txt", SyncError::LocalFs{FsErrorKind::NoSpace}})));
}

TEST_F(Outcomes, AStagingFolderThatIsAFileFailsTheItem) {
  // The world starts with an empty staging folder, which must go before a file can take its name.
  ASSERT_THAT(w.f.fs().remove_dir(RelPath{".~sync-staging"}), IsOk());
  w.write(".~sync-staging", "x");
  const protocol::Entry e = w.put("a.txt", "server");
  EXPECT_EQ(w.download(e, "a.txt"), kFailed);
  EXPECT_EQ(w.read("a.txt"), std::nullopt);
  EXPECT_EQ(w.read(".~sync-staging"), "x");
}

TEST_F(Outcomes, AnInfectedFileIsRejectedOnce) {
  const protocol::Entry e = w.put("a.txt", "server");
  // The fault covers two requests, so a second attempt that did reach the server would be refused
  // as well and could raise a second event. Exactly one is expected below.
  w.f.api().hooks().add_fault(
      {.op = ApiOp::DownloadContent,
       .error = ClientError::api(test_support::api_error(Code::FileInfected)),
       .count = 2});
  EXPECT_EQ(w.download(e, "a.txt"), kFailed);
  EXPECT_EQ(w.download(e, "a.txt"), kFailed);

  EXPECT_EQ(value_or_fail(db::load_remote(w.f.db())).at(e.id).status,
            protocol::AvailabilityStatus::Rejected);
  // The rejection has to be in the pass's copy as well as in the database, or the rest of the pass
  // would work with the old status.
  EXPECT_EQ(w.pass.remote_rows.at(e.id).status, protocol::AvailabilityStatus::Rejected);
  EXPECT_THAT(w.events(), ElementsAre(text(E::Rejected{"a.txt", std::nullopt})));
  EXPECT_EQ(w.read("a.txt"), std::nullopt);
}

TEST_F(Outcomes, OtherServerFailuresGoThroughTheReaction) {
  struct Case {
    const char* what;
    ClientError error;
    ItemOutcome outcome;
  };
  const std::vector<Case> cases{
      {"not found", ClientError::api(test_support::api_error(Code::NotFound)), kFailed},
      {"maintenance", ClientError::api(test_support::api_error(Code::Maintenance)),
       ItemOutcome::Halted{}},
      {"network", ClientError::network("down"), kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadWorld world(false);
    const protocol::Entry e = world.put("a.txt", "server");
    world.f.api().hooks().add_fault({.op = ApiOp::DownloadContent, .error = c.error});
    EXPECT_EQ(world.download(e, "a.txt"), c.outcome);
    // Contains leaves room for further events from the reaction; the item error has to be among
    // them.
    EXPECT_THAT(world.events(),
                testing::Contains(text(E::ItemError{"a.txt", item_sync_error(c.error)})));
    EXPECT_EQ(world.read("a.txt"), std::nullopt);
  }
}

TEST_F(Outcomes, AStoreErrorBeforeTheMoveAsideTouchesNothing) {
  const protocol::Entry e = w.put("a.txt", "server");
  w.write("a.txt", "old");
  // The trigger aborts the insert of the intent, which is recorded before a.txt is renamed. The
  // file therefore still has its name and content when the item stops.
  ASSERT_THAT(test_support::add_abort_trigger(w.f.db().connection(), "no_intents", "intents",
                                              test_support::TriggerEvent::Insert),
              IsOk());
  EXPECT_TRUE(w.download(e, "a.txt", sha("old")).is<ItemOutcome::Stop>());
  EXPECT_EQ(w.read("a.txt"), "old");
  EXPECT_THAT(w.events(), IsEmpty());
}

}  // namespace actions_place_download_test
}  // namespace
}  // namespace engine
