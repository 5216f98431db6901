/*
 * Builds small worlds of remote rows, synced entries and local files with PlanWorld and checks
 * what the tree queries answer about them. Where a query needs a PlanContext, the test finishes
 * the world first and then calls context(); the context refers to the world's own remote rows, so
 * the world has to outlive it. The ancestry and read-only tests pass w.remote() straight in, which
 * lets them add rows between checks. Long chains and cycles are built on purpose, to show that the
 * walks end and where their bound lies.
 */
#include "engine/plan/tree_queries.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"
#include "testing/small_stack.h"

namespace engine::plan {
namespace {
namespace plan_tree_queries_test {

using test_support::PlanWorld;
using testing_support::IsOk;

NodeId id(std::string text) { return NodeId(std::move(text)); }

// Built in two steps: g++ 12 warns wrongly about "x" + std::to_string(i).
std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

// Keeps "no path" apart from the root's path: none stays none, while the root becomes the empty
// string.
std::optional<std::string> text_of(const std::optional<RelPath>& path) {
  if (!path) return std::nullopt;
  return join_path(*path);
}

TEST(RemotePath, NewNodesTakeTheirParentsFolderPathAndNoneWhereThereIsNoFolder) {
  PlanWorld w;
  w.remote_folder("n", "0", "New");
  w.remote_file("n1", "n", "a.txt");
  w.synced_folder("s", "0", "Synced");
  w.remote_file("s1", "s", "b.txt");
  // A base folder whose local folder is gone.
  w.synced_folder("g", "0", "Gone");
  w.remote_file("g1", "g", "c.txt");
  // Only the local folder goes. The remote and base rows of "g" stay, so "g1" has a known parent
  // that offers no place on disk.
  ASSERT_THAT(w.fs().remove_dir(split_path("Gone")), IsOk());
  // A node the server now lists as a folder, paired with a local file.
  w.synced_file("f", "0", "Plain");
  // Changes the remote kind alone. The paired local entry is still a file, so "f" gives no folder
  // path and its child "f1" gets none either.
  w.remote()[id("f")].kind = protocol::NodeKind::Folder;
  w.remote_file("f1", "f", "d.txt");
  // The parent id "missing" has no remote row, unlike "g", whose row exists but whose folder does
  // not.
  w.remote_file("orphan", "missing", "e.txt");
  PlanContext c = w.context();
  struct Case {
    std::string node;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"n", "New"},
      {"n1", "New/a.txt"},
      {"s1", "Synced/b.txt"},
      {"g1", std::nullopt},
      {"f1", std::nullopt},
      {"orphan", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(text_of(remote_path(c, id(k.node))), k.path) << k.node;
    // The first call stores its answer in the context, so this one checks that the stored answer,
    // none included, reads back the same.
    EXPECT_EQ(text_of(remote_path(c, id(k.node))), k.path) << k.node << ", asked again";
  }
  // The root gives an empty path, not none; a caller that took the two for the same would lose
  // every child of the root.
  EXPECT_EQ(text_of(folder_local_path(c, PlanWorld::kRoot)), "");
  EXPECT_EQ(text_of(folder_local_path(c, id("s"))), "Synced");
  EXPECT_EQ(text_of(folder_local_path(c, id("f"))), std::nullopt);
  EXPECT_EQ(text_of(expected_local_path(c, w.remote().at(id("s1")))), "Synced/b.txt");
  // The root's row has no parent to take a folder path from, so the result is none and not an
  // empty path.
  EXPECT_EQ(text_of(expected_local_path(c, w.remote().at(PlanWorld::kRoot))), std::nullopt);
}

TEST(RemotePath, ACycleOfParentsGivesNoneAndReturns) {
  PlanWorld w;
  w.remote_folder("a", "b", "a");
  w.remote_folder("b", "a", "b");
  w.remote_file("c", "a", "c.txt");
  PlanContext c = w.context();
  // Even were the cycle's nodes placeable, their paths are being computed when met again.
  for (const char* node : {"a", "b"})
    c.placements.insert_or_assign(id(node), Placement::Placeable{});
  // The chain runs c, a, b and back to a, whose path is still being computed at that point; that
  // reads as none and passes down to "c".
  EXPECT_EQ(remote_path(c, id("c")), std::nullopt);
  EXPECT_EQ(remote_path(c, id("a")), std::nullopt);
}

// A recursive walk would need a stack frame for each level, so both chains are asked for on a
// small stack, one that ends at the root and one that never does.
TEST(RemotePath, DeepChainsAreWalkedInALoop) {
  PlanWorld w;
  // Reached from the root: a thousand one-letter folders fit the path limit.
  std::string parent = "0";
  // A thousand names of one letter joined by 999 slashes make a text of 1999 characters.
  for (int i = 1; i <= 1000; ++i) {
    const std::string node = numbered("r", i);
    w.remote_folder(node, parent, "x");
    parent = node;
  }
  // Cut off from the root, a hundred thousand deep.
  parent = "missing";
  for (int i = 1; i <= 100'000; ++i) {
    const std::string node = numbered("d", i);
    w.remote_folder(node, parent, "y");
    parent = node;
  }
  PlanContext c = w.context();
  // A node below a missing parent is not placeable by itself (see "lost" in the Placeable test),
  // which would end the walk at the first folder. Setting the verdict by hand makes the walk climb
  // the whole chain.
  for (int i = 1; i <= 100'000; ++i) {
    c.placements.insert_or_assign(id(numbered("d", i)), Placement::Placeable{});
  }
  std::optional<RelPath> reached;
  // Starts as the root path, not none, so the check for none below can pass only if the call
  // really gave that answer.
  std::optional<RelPath> cut_off = RelPath{};
  test_support::on_small_stack([&] {
    reached = remote_path(c, id("r1000"));
    cut_off = remote_path(c, id("d100000"));
  });
  // Checked out here and not in the lambda, because a failing ASSERT only returns from the
  // function it stands in, and the size below must not be read from an empty optional.
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->size(), 1000u);
  EXPECT_EQ(cut_off, std::nullopt);
}

TEST(ParentNodeOfLocal, TheRootForTheRootsEntriesElseTheFoldersNode) {
  PlanWorld w;
  w.synced_folder("d", "0", "Docs");
  w.local_file("top.txt");
  w.local_file("Docs/in.txt");
  w.local_file("Fresh/in.txt");
  const PlanContext c = w.context();
  // Dereferences the look-up without a test, so each path passed in must be an entry of the scan.
  const auto at = [&](const char* path) { return *c.inputs.local.position(split_path(path)); };
  EXPECT_EQ(parent_node_of_local(c, at("top.txt")), PlanWorld::kRoot);
  // The folder's own entry lies in the root, so its parent is the root and not its own node "d".
  EXPECT_EQ(parent_node_of_local(c, at("Docs")), PlanWorld::kRoot);
  EXPECT_EQ(parent_node_of_local(c, at("Docs/in.txt")), id("d"));
  // "Fresh" exists only locally and has no node. The answer must be none, since giving the root
  // would place the file one level too high.
  EXPECT_EQ(parent_node_of_local(c, at("Fresh/in.txt")), std::nullopt);
}

TEST(Placeable, TheRootAndNodesWithoutAPlaceableVerdictAreNot) {
  PlanWorld w;
  // Set before context() is called, like the rest of the world, so that "x.log" meets the pattern
  // when its verdict is made.
  w.exclusions = compile_exclusions({"*.log"});
  w.remote_file("ok", "0", "ok.txt");
  w.remote_file("x", "0", "x.log");
  w.remote_file("long", "0", std::string(300, 'n'));
  w.remote_file("lost", "missing", "lost.txt");
  const PlanContext c = w.context();
  struct Case {
    std::string node;
    bool placeable;
  };
  for (const Case& k : {Case{"0", false}, Case{"ok", true}, Case{"x", false}, Case{"long", false},
                        Case{"lost", false}}) {
    EXPECT_EQ(is_placeable(c, id(k.node)), k.placeable) << k.node;
    // The two tests are exact opposites for every case, the root included: it is not placeable,
    // and it counts as "unplaceable or root".
    EXPECT_EQ(is_unplaceable_or_root(c, id(k.node)), !k.placeable) << k.node;
    EXPECT_EQ(placeable_remote_row(c, id(k.node)) != nullptr, k.placeable) << k.node;
  }
  // Compares addresses, not contents: the pointer leads to the row in the world's own map, so it
  // is good only as long as that row is.
  EXPECT_EQ(placeable_remote_row(c, id("ok")), &w.remote().at(id("ok")));
}

TEST(IsRemoteAncestorOrSelf, WalksParentsBoundedAndEndsCycles) {
  PlanWorld w;
  w.remote_folder("a", "0", "a");
  w.remote_folder("b", "a", "b");
  w.remote_folder("p", "q", "p");
  w.remote_folder("q", "p", "q");
  struct Case {
    std::string node, ancestor;
    bool answer;
  };
  // "p" and "q" are each other's parent, so a search for "a" must give up instead of circling. "x"
  // has no row at all, yet it is still its own ancestor, because that needs no look-up.
  for (const Case& k :
       {Case{"a", "a", true}, Case{"b", "a", true}, Case{"b", "0", true}, Case{"a", "b", false},
        Case{"p", "a", false}, Case{"x", "x", true}, Case{"x", "0", false}}) {
    EXPECT_EQ(is_remote_ancestor_or_self(w.remote(), id(k.node), id(k.ancestor)), k.answer)
        << k.node << " in " << k.ancestor;
  }
  // Beyond the bound the answer is false.
  std::string parent = "0";
  // Node cN lies N parent steps below the root. The two checks after the loop enclose the bound:
  // 4000 steps must still arrive and 5000 must not, so a kMaxParentSteps outside that range fails
  // here.
  for (int i = 1; i <= 5000; ++i) {
    const std::string node = numbered("c", i);
    w.remote_folder(node, parent, "c");
    parent = node;
  }
  EXPECT_TRUE(is_remote_ancestor_or_self(w.remote(), id("c4000"), PlanWorld::kRoot));
  EXPECT_FALSE(is_remote_ancestor_or_self(w.remote(), id("c5000"), PlanWorld::kRoot));
}

TEST(HasTooDeepDescendant, OnlyPairedFoldersStrictlyBelowThatLieTooDeep) {
  PlanWorld w;
  w.synced_folder("a", "0", "a");
  w.synced_folder("b", "a", "b");
  // The hold sits on "a/b", a folder paired with node "b". It counts for "a" and for the root
  // above it, but not for "a/b" itself, which is not strictly below itself.
  w.hold("a/b", std::string(kFolderTooDeepReason));
  w.local_folder("n/m");  // too deep as well, but paired with nothing
  w.hold("n/m", std::string(kFolderTooDeepReason));
  const PlanContext c = w.context();
  struct Case {
    std::string path;
    bool answer;
  };
  for (const Case& k : {Case{"", true}, Case{"a", true}, Case{"a/b", false}, Case{"n", false},
                        Case{"elsewhere", false}}) {
    EXPECT_EQ(has_too_deep_descendant(c, split_path(k.path)), k.answer) << k.path;
  }
}

TEST(InheritedReadOnly, TheNearestReasonUpTheChainOrPermissionWithoutTheWriteRight) {
  PlanWorld w;
  // remote_folder and remote_file return the stored row by reference, so the reason is set on the
  // row in place.
  w.remote_folder("h", "0", "Held").read_only = protocol::ReadOnlyReason::LegalHold;
  w.remote_folder("i", "h", "Inner");
  w.remote_file("r", "i", "r.txt").read_only = protocol::ReadOnlyReason::Retention;
  w.remote_file("f", "i", "f.txt");
  w.remote_file("free", "0", "free.txt");
  using R = protocol::ReadOnlyReason;
  struct Case {
    std::string node;
    bool may_write;
    std::optional<R> reason;
  };
  // "f" passes "i", which has no reason, and finds LegalHold on "h"; "r" stops at its own
  // Retention and never gets that far. Without the write right even an unknown node gives
  // Permission, as no row is needed for that.
  const Case cases[] = {
      {"f", true, R::LegalHold},         {"r", true, R::Retention},
      {"free", true, std::nullopt},      {"unknown", true, std::nullopt},
      {"unknown", false, R::Permission}, {"free", false, R::Permission},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(inherited_read_only(w.remote(), k.may_write, id(k.node)), k.reason) << k.node;
  }
  // A reason more than the bound above gives none.
  std::string parent = "h";
  // The chain hangs below "h", so cN is N steps from the legal hold: c4000 still finds it, c5000
  // runs out of steps first.
  for (int i = 1; i <= 5000; ++i) {
    const std::string node = numbered("c", i);
    w.remote_folder(node, parent, "c");
    parent = node;
  }
  EXPECT_EQ(inherited_read_only(w.remote(), true, id("c4000")), R::LegalHold);
  EXPECT_EQ(inherited_read_only(w.remote(), true, id("c5000")), std::nullopt);
}

TEST(TopMissingAncestor, ClimbsBaseFoldersWithoutALocalEntry) {
  PlanWorld w;
  w.synced_folder("a", "0", "a");
  w.synced_folder("b", "a", "b");
  w.synced_file("c", "b", "c.txt");
  w.synced_folder("k", "0", "kept");
  w.synced_folder("l", "k", "lost");
  w.synced_file("m", "l", "m.txt");
  // Removed from the bottom up, so each folder is already empty when its turn comes. The base rows
  // remain, which is what makes these nodes missing ones.
  ASSERT_THAT(w.fs().remove_file(split_path("a/b/c.txt")), IsOk());
  ASSERT_THAT(w.fs().remove_dir(split_path("a/b")), IsOk());
  ASSERT_THAT(w.fs().remove_dir(split_path("a")), IsOk());
  ASSERT_THAT(w.fs().remove_file(split_path("kept/lost/m.txt")), IsOk());
  ASSERT_THAT(w.fs().remove_dir(split_path("kept/lost")), IsOk());
  const PlanContext c = w.context();
  struct Case {
    std::string node, top;
  };
  // From "c" the climb goes through "b" to "a" and ends there, as the next parent is the root.
  // From "m" it ends at "l", because "kept" still has its local entry.
  for (const Case& k : {Case{"c", "a"}, Case{"b", "a"}, Case{"a", "a"}, Case{"m", "l"},
                        Case{"l", "l"}, Case{"unknown", "unknown"}}) {
    EXPECT_EQ(top_missing_ancestor(c, id(k.node)), id(k.top)) << k.node;
  }
}

TEST(LocalIndexOfPath, FindsTheEntryByItsFoldedKey) {
  // The name rules and the file system are set up alike, both ignoring case.
  PlanWorld w(platform::NamePlatform::Windows,
              test_support::MemFs::Options{.case_insensitive = true});
  w.local_file("Docs/Report.txt");
  const PlanContext c = w.context();
  EXPECT_EQ(local_index_of_path(c, split_path("DOCS/report.TXT")),
            c.inputs.local.position(split_path("Docs/Report.txt")));
  EXPECT_EQ(local_index_of_path(c, split_path("Docs/other.txt")), std::nullopt);
  // The expected path is built with the same rules object, one component at a time, so the test
  // does not depend on which folded form the rules choose.
  EXPECT_EQ(normalize_components(w.names(), split_path("A/b")),
            RelPath(std::vector<std::string>{w.names().normalize_name("A"),
                                             w.names().normalize_name("b")}));
}

}  // namespace plan_tree_queries_test
}  // namespace
}  // namespace engine::plan
