/*
 * Checks reconcile_pass against small trees: each test builds a PlanWorld, runs the pass on a
 * context taken from it and compares what was put into the plan. Actions are compared as ordered
 * lists before any sort, so an expectation has to follow the pass's own steps: new remote nodes by
 * id, then unclaimed local entries in scan order, then the decisions about base nodes. Most tests
 * are tables of cases, where the setup runs first and the expected result is worked out from the
 * finished world, because positions and file metadata exist only once the files do.
 */
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plan/node_decision.h"
#include "engine/plan/plan_context.h"
#include "protocol/content_digest.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"

namespace engine::plan {
namespace {
namespace plan_reconcile_pass_test {

using test_support::PlanWorld;
using testing_support::IsOk;
using A = PlanAction;
using N = PlanNotice;

NodeId id(std::string text) { return NodeId(std::move(text)); }
RelPath path(std::string_view text) { return split_path(text); }
std::string sha(std::string_view content) { return protocol::Sha256Hasher::digest_hex(content); }
const protocol::Revision kR1("r1");

// NFC and NFD spellings of one name.
const std::string kComposed = "\xC3\xA9.txt";
// Here the e and its accent are two code points. Its first byte, 0x65, sorts before the 0xC3 that
// opens the composed spelling, so in path order this name comes first; the sibling cases depend on
// that.
const std::string kDecomposed = "e\xCC\x81.txt";

// What one pass put into the plan, before the actions are sorted.
struct Emitted {
  // A case names only the fields it expects to be filled. The others are still compared, so
  // leaving one out asserts that it is empty or zero.
  std::vector<PlanAction> actions = {};
  std::vector<PlanNotice> notices = {};
  std::uint64_t deferred = 0;
  std::uint64_t scanning = 0;
};

// The fold pushes the arguments from left to right, and that order is part of what is compared.
// Called with no argument, it gives the empty list.
template <class... Action>
std::vector<PlanAction> actions(Action... action) {
  std::vector<PlanAction> out;
  (out.push_back(PlanAction(std::move(action))), ...);
  return out;
}

std::size_t position_of(PlanWorld& w, std::string_view at) {
  // The position is an index into a scan of the world as it is now, so it holds only while no file
  // is added, removed or renamed afterwards.
  const std::optional<std::size_t> found = w.scan().position(path(at));
  // An ASSERT cannot be used in a function that returns a value. A missing path is recorded as a
  // failure and 0 is returned, so the test goes on without reading an empty optional.
  EXPECT_TRUE(found.has_value()) << at;
  return found.value_or(0);
}

// The pass copies the scanned entry's metadata into the action, so the expected upload takes it
// from a scan too instead of making it up. The file must already exist: value() throws for a path
// the scan does not have.
A::Upload upload(PlanWorld& w, std::string_view at, std::string_view content) {
  const LocalScan scan = w.scan();
  return A::Upload{.path = path(at),
                   .overwrite = std::nullopt,
                   .hash = sha(content),
                   .meta = scan.entries()[scan.position(path(at)).value()].meta};
}

// The node stays empty because these copies are of local entries that no node claims.
A::ConflictCopy conflict(std::string_view at, bool dir) {
  return A::ConflictCopy{.node = std::nullopt, .path = path(at), .is_dir = dir, .readonly = {}};
}

struct Case {
  const char* name;
  std::function<void(PlanWorld&)> setup;
  // Receives the same world that setup filled, before the pass has run.
  std::function<Emitted(PlanWorld&)> expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh world for each case keeps holds, busy sets and placements from leaking into the next
    // one.
    PlanWorld w;
    k.setup(w);
    const Emitted want = k.expected(w);
    PlanContext c = w.context();
    reconcile_pass(c);
    EXPECT_EQ(c.plan.actions, want.actions);
    EXPECT_EQ(c.plan.notices, want.notices);
    // An outcome that waits leaves neither an action nor a notice, so this count is its only
    // trace.
    EXPECT_EQ(c.plan.deferred, want.deferred);
    EXPECT_EQ(c.plan.scanning, want.scanning);
    // The pass moves the decisions out of the context to emit them last; one left here would be a
    // decision stored after that step.
    EXPECT_TRUE(c.decisions.empty());
  }
}

TEST(ReconcilePass, NewRemoteNodesArePlacedByTheFirstRuleThatHolds) {
  run_cases({
      {"a new folder and the file in it are made locally",
       [](PlanWorld& w) {
         w.remote_folder("n", "0", "New");
         // The missing local folder does not hold the file back: its parent "n" has no base row,
         // so it counts as a folder this same plan creates. A parent with a base row but no local
         // folder would make the file wait.
         w.remote_file("m", "n", "x.txt");
       },
       [](PlanWorld&) {
         // By ascending id; the sort puts the folder first.
         return Emitted{.actions = actions(A::Download{.node = id("m"),
                                                       .path = path("New/x.txt"),
                                                       .replace = std::nullopt,
                                                       .readonly = false},
                                           A::LocalMkdir{.node = id("n"), .path = path("New")})};
       }},
      {"a file below a read-only folder is written read-only",
       [](PlanWorld& w) {
         // Only the folder carries the reason. The file's flag comes from the look-up through its
         // parents, and the folder's own action has no such flag.
         w.remote_folder("n", "0", "New").read_only = protocol::ReadOnlyReason::LegalHold;
         w.remote_file("m", "n", "x.txt");
       },
       [](PlanWorld&) {
         // By ascending id; the sort puts the folder first.
         return Emitted{.actions = actions(A::Download{.node = id("m"),
                                                       .path = path("New/x.txt"),
                                                       .replace = std::nullopt,
                                                       .readonly = true},
                                           A::LocalMkdir{.node = id("n"), .path = path("New")})};
       }},
      {"available without a digest, scanning, rejected",
       [](PlanWorld& w) {
         // The file is still marked available, so the digest check within that status is what
         // stops it. Of the three, only the scanning one also raises a counter.
         w.remote_file("a", "0", "a.txt").sha256.reset();
         w.remote_file("b", "0", "b.txt").status = protocol::AvailabilityStatus::Scanning;
         w.remote_file("c", "0", "c.txt").status = protocol::AvailabilityStatus::Rejected;
       },
       [](PlanWorld&) {
         return Emitted{.notices = {N::NotAvailable{"a.txt"}, N::Scanning{"b.txt"},
                                    N::Rejected{"c.txt"}},
                        .scanning = 1};
       }},
      {"a busy path and a busy content wait",
       [](PlanWorld& w) {
         // The contents differ so that each file is caught by one rule alone: a.txt by its path,
         // b.txt by its digest.
         w.remote_file("a", "0", "a.txt", "one");
         w.remote_file("b", "0", "b.txt", "two");
         w.busy_paths.insert("a.txt");
         w.busy_digests.insert(sha("two"));
       },
       [](PlanWorld&) { return Emitted{.deferred = 2}; }},
      {"no local path below a synced folder gone locally: counted, nothing emitted",
       [](PlanWorld& w) {
         w.synced_folder("d", "0", "Docs");
         // A failed ASSERT leaves only this lambda, so the case would still run on and be
         // compared.
         ASSERT_THAT(w.fs().remove_dir(path("Docs")), IsOk());
         w.remote_file("n", "d", "x.txt");
       },
       [](PlanWorld&) {
         // The folder's own decision lets its base go: a child it never synced is there.
         return Emitted{.actions = actions(A::ForgetBase{.node = id("d"), .hold = std::nullopt}),
                        .deferred = 1};
       }},
      {"a new local entry at the path pairs in the local step, by content",
       [](PlanWorld& w) {
         // place_new_remote gives nothing for these nodes, since an unmatched entry already stands
         // at each path. The action comes later from pair_with_new_remote, which is why the
         // expected order is that of the scan and not of the ids.
         w.remote_file("a", "0", "same.txt", "same");
         w.local_file("same.txt", "same");
         // "remote" has six bytes and "local" five, so the sizes alone settle the conflict and no
         // digest is needed. The "same" pair agrees in size and is settled by comparing digests.
         w.remote_file("b", "0", "other.txt", "remote");
         w.local_file("other.txt", "local");
         w.remote_folder("c", "0", "Both");
         w.local_folder("Both");
         // The kinds differ in both directions here and in the next pair; the copy is always made
         // of the local entry, with the local entry's kind.
         w.remote_folder("d", "0", "Folder");
         w.local_file("Folder", "a file");
         w.remote_file("e", "0", "File");
         w.local_folder("File");
       },
       [](PlanWorld& w) {
         // Scan order: "Both", "File", "Folder", "other.txt", "same.txt".
         return Emitted{.actions = actions(
                            A::UpdateBase{.node = id("c"), .idx = position_of(w, "Both"),
                                          .hash = std::nullopt},
                            conflict("File", true), conflict("Folder", false),
                            conflict("other.txt", false),
                            A::UpdateBase{.node = id("a"), .idx = position_of(w, "same.txt"),
                                          .hash = sha("same")})};
       }},
      {"names that differ only in composition pair through the loose key",
       [](PlanWorld& w) {
         // The loose key is asked only after the folded key has found nothing. The pairing then
         // records the position of the local spelling and renames nothing.
         w.remote_file("a", "0", kComposed, "same");
         w.local_file(kDecomposed, "same");
       },
       [](PlanWorld& w) {
         return Emitted{.actions = actions(A::UpdateBase{
                            .node = id("a"), .idx = position_of(w, kDecomposed),
                            .hash = sha("same")})};
       }},
  });
}

TEST(ReconcilePass, AFileAnInterruptedDownloadWroteIsAdoptedByItsFileId) {
  run_cases({
      {"the node's content: adopted where it lies, nothing transferred",
       [](PlanWorld& w) {
         w.remote_file("n", "0", "x.txt", "content");
         w.local_file("written.txt", "content");
         // The file lies under another name than the node's, so no path look-up could join them;
         // the file id does. Once claimed, the node is skipped in the placing loop, and so x.txt
         // is not downloaded as well.
         w.placements.emplace(w.scan().entries()[position_of(w, "written.txt")].meta.file_id,
                              id("n"));
       },
       [](PlanWorld& w) {
         return Emitted{.actions = actions(A::UpdateBase{
                            .node = id("n"), .idx = position_of(w, "written.txt"),
                            .hash = sha("content")})};
       }},
      {"other content: not claimed, the file is new and the node is downloaded",
       [](PlanWorld& w) {
         w.remote_file("n", "0", "x.txt", "content");
         // The file id still points to the node, but a claim also needs the digests to be equal.
         // Without it the two sides go their own ways.
         w.local_file("written.txt", "edited since");
         w.placements.emplace(w.scan().entries()[position_of(w, "written.txt")].meta.file_id,
                              id("n"));
       },
       [](PlanWorld& w) {
         return Emitted{.actions = actions(A::Download{.node = id("n"),
                                                       .path = path("x.txt"),
                                                       .replace = std::nullopt,
                                                       .readonly = false},
                                           upload(w, "written.txt", "edited since"))};
       }},
  });
}

TEST(ReconcilePass, UnclaimedLocalEntriesAreDecidedByTheFirstRuleThatHolds) {
  run_cases({
      {"temporary names become conflict copies, the bare prefix too",
       [](PlanWorld& w) {
         // The check for temporary names comes before every other rule, so such an entry never
         // reaches the server under that name.
         w.local_folder(".~sync-mv-");
         w.local_file(".~sync-mv-6162", "parked");
       },
       [](PlanWorld&) {
         return Emitted{.actions = actions(conflict(".~sync-mv-", true),
                                           conflict(".~sync-mv-6162", false))};
       }},
      {"too deep",
       [](PlanWorld& w) {
         // With a limit of 1 the folder "a" still fits and "a/b" does not. The notice names the
         // first prefix that is too deep, so it appears twice: once for the folder "a/b" and once
         // for the file "a/b/c.txt".
         w.max_folder_depth = 1;
         w.local_file("a/b/c.txt");
       },
       [](PlanWorld&) {
         return Emitted{.actions = actions(A::RemoteMkdir{.path = path("a")}),
                        .notices = {N::TooDeep{"a/b"}, N::TooDeep{"a/b"}}};
       }},
      {"held folder and what lies below it",
       [](PlanWorld& w) {
         w.local_file("kept/x.txt");
         w.hold("kept", "kept_by_user");
       },
       [](PlanWorld&) { return Emitted{}; }},
      {"a busy path and a busy file id wait",
       [](PlanWorld& w) {
         w.local_file("a.txt");
         w.local_file("b.txt");
         w.busy_paths.insert("a.txt");
         w.busy_file_ids.insert(w.scan().entries()[position_of(w, "b.txt")].meta.file_id);
       },
       [](PlanWorld&) { return Emitted{.deferred = 2}; }},
      {"without the write right: a conflict copy in a synced folder, nothing in a new one",
       [](PlanWorld& w) {
         // "New" lies in the root, which has a node, so it becomes a conflict copy. Its file has a
         // parent with neither a node nor a planned creation, and is passed over before the write
         // right is even asked.
         w.may_write = false;
         w.local_file("x.txt");
         w.local_file("New/y.txt");
       },
       [](PlanWorld&) {
         return Emitted{.actions = actions(conflict("New", true), conflict("x.txt", false))};
       }},
      {"a name the server refuses",
       [](PlanWorld& w) { w.local_file("a\\b.txt"); },
       [](PlanWorld&) { return Emitted{.notices = {N::InvalidName{"a\\b.txt"}}}; }},
      {"what lies in a new folder the server cannot take waits with it",
       [](PlanWorld& w) {
         // The backslash is part of one component, "a\b". As no creation is planned for that
         // folder, its two children yield nothing: one notice in all, and no deferred count.
         w.local_file("a\\b/x.txt");
         w.local_folder("a\\b/sub");
       },
       [](PlanWorld&) { return Emitted{.notices = {N::InvalidName{"a\\b"}}}; }},
      {"two new siblings equal in the decomposed form: the first in path order goes",
       [](PlanWorld& w) {
         // siblings_allow asks only about siblings that come before the entry. The decomposed name
         // has none and goes up; the composed one finds it there, not held, and is reported.
         w.local_file(kDecomposed, "one");
         w.local_file(kComposed, "two");
       },
       [](PlanWorld& w) {
         return Emitted{.actions = actions(upload(w, kDecomposed, "one")),
                        .notices = {N::NameConflict{kComposed}}};
       }},
      {"the first sibling held unchanged lets the second go",
       [](PlanWorld& w) {
         w.local_file(kDecomposed, "one");
         w.local_file(kComposed, "two");
         // The hold carries the digest of the file's present content, so the file counts as
         // unchanged and gives up its claim to the name.
         w.hold(kDecomposed, "kept_by_user", sha("one"));
       },
       [](PlanWorld& w) { return Emitted{.actions = actions(upload(w, kComposed, "two"))}; }},
      {"a synced sibling holds the name in another composition",
       [](PlanWorld& w) {
         w.synced_file("f", "0", kComposed, "synced");
         w.local_file(kDecomposed, "new");
       },
       [](PlanWorld&) { return Emitted{.notices = {N::NameConflict{kDecomposed}}}; }},
      {"a server item that has no local place holds the name",
       [](PlanWorld& w) {
         // A node that cannot be placed is left out of the new-remote tables, so the local entry
         // does not pair with it. Its name is still taken on the server, which the later look-up
         // among the folder's children finds.
         w.remote_folder("x", "0", "Shared").downloadable = false;
         w.local_folder("Shared");
         w.remote_file("y", "0", "r.txt").downloadable = false;
         w.local_file("r.txt");
       },
       [](PlanWorld&) {
         return Emitted{.actions = actions(conflict("Shared", true), conflict("r.txt", false))};
       }},
      {"new local items go to the server; a held unchanged one stays",
       [](PlanWorld& w) {
         // "Docs" has no node yet. Its file can go in the same plan only because the scan lists
         // the folder first and its planned creation is remembered.
         w.local_file("Docs/a.txt", "a");
         w.local_file("b.txt", "b");
         w.hold("b.txt", "kept_by_user", sha("b"));
       },
       [](PlanWorld& w) {
         // The folder's creation sorts before the upload into it.
         return Emitted{.actions = actions(A::RemoteMkdir{.path = path("Docs")},
                                           upload(w, "Docs/a.txt", "a"))};
       }},
  });
}

TEST(ReconcilePass, ANewFolderAtASyncedFolderPlaceParksTheOldOneUnderItsTemporaryName) {
  // The user renamed A, made a new A and moved the old one into it as A/old.
  PlanWorld w;
  w.synced_folder("a", "0", "A");
  w.synced_file("f", "a", "x.txt");
  // The detour through "moving" is needed because a folder cannot be moved into itself.
  ASSERT_THAT(w.fs().rename(path("A"), path("moving")), IsOk());
  w.local_folder("A");
  ASSERT_THAT(w.fs().rename(path("moving"), path("A/old")), IsOk());
  PlanContext c = w.context();
  // The new "A" stands where the remote tree wants node "a", whose local item is now at "A/old".
  // As that node's decision waits and its item lies below the new folder, the pass emits a move to
  // the temporary name within the old base parent, which frees the name "A".
  reconcile_pass(c);
  // The old folder's own decision waits for its new parent's node.
  EXPECT_EQ(c.plan.actions, actions(A::RemoteMove{.node = id("a"),
                                                  .if_match = kR1,
                                                  .from = path("A/old"),
                                                  .new_name = temporary_name(id("a")),
                                                  .new_parent = PlanWorld::kRoot}));
  EXPECT_EQ(c.plan.deferred, 1u);
}

TEST(ReconcilePass, ANameHeldOnTheServerWithNoRoomForAConflictCopyIsReportedInstead) {
  // Under a folder with a long name on a volume of short paths: the server's Docs and x.txt
  // have no local place (their paths are too long), and neither has a new local item of the
  // same name in the folder, when no conflict copy's name fits beside it either.
  struct Row {
    const char* name;
    std::size_t folder_name_length;
    bool room;
  };
  for (const Row& row : {Row{"room for a conflict copy's name", 150, true},
                         Row{"no room for any name but the item's own", 250, false}}) {
    SCOPED_TRACE(row.name);
    PlanWorld w(platform::NamePlatform::Windows);
    const std::string folder(row.folder_name_length, 'n');
    w.synced_folder("d", "0", folder);
    // With room, the paths fit and this flag is what denies the items a local place. Without room
    // the length alone does so: 250 characters and "/x.txt" make 256 even before the root is
    // added.
    w.remote_file("f", "d", "Docs").downloadable = !row.room;
    w.remote_file("g", "d", "x.txt").downloadable = !row.room;
    w.local_folder(folder + "/Docs");
    w.local_file(folder + "/x.txt");
    // Confirms the premise of the row: the check returns a value exactly when the path is too
    // long.
    ASSERT_EQ(w.names().check_path_length(w.fs().root_len(), path(folder + "/x.txt")).has_value(),
              !row.room);
    PlanContext c = w.context();
    reconcile_pass(c);
    if (row.room) {
      EXPECT_EQ(c.plan.actions,
                actions(conflict(folder + "/Docs", true), conflict(folder + "/x.txt", false)));
    } else {
      EXPECT_EQ(c.plan.actions, actions());
      // Only these two notices are required, since the server's own items with paths that are too
      // long may be reported beside them.
      EXPECT_THAT(c.plan.notices,
                  ::testing::IsSupersetOf({PlanNotice(N::NameConflict{folder + "/Docs"}),
                                           PlanNotice(N::NameConflict{folder + "/x.txt"})}));
    }
  }
}

TEST(ReconcilePass, ActionsStandInStepOrderBeforeTheSort) {
  PlanWorld w;
  w.synced_file("s", "0", "s.txt", "v1");
  // Only the remote digest moves on. The base row and the local file stay at "v1", which the
  // download must then name as the content it replaces.
  w.remote().at(id("s")).sha256 = sha("v2");
  // Ids and names run in opposite directions, and y.txt is created before x.txt, so an order taken
  // from names or from creation would not pass.
  w.remote_folder("b", "0", "A");
  w.remote_folder("a", "0", "B");
  w.local_file("y.txt", "y");
  w.local_file("x.txt", "x");
  PlanContext c = w.context();
  reconcile_pass(c);
  EXPECT_EQ(c.plan.actions,
            actions(A::LocalMkdir{.node = id("a"), .path = path("B")},
                    A::LocalMkdir{.node = id("b"), .path = path("A")}, upload(w, "x.txt", "x"),
                    upload(w, "y.txt", "y"),
                    A::Download{.node = id("s"),
                                .path = path("s.txt"),
                                .replace = sha("v1"),
                                .readonly = false}));
  EXPECT_TRUE(c.decisions.empty());
  // The entry sorts them and keeps the plan's rules.
  const Plan plan = w.plan();
  EXPECT_TRUE(plan.well_formed());
  // The same five actions must remain: sorting may move them but neither drops nor adds one.
  EXPECT_EQ(plan.actions.size(), 5u);
}

}  // namespace plan_reconcile_pass_test
}  // namespace
}  // namespace engine::plan
