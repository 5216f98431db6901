/*
 * Arranges a small world of remote nodes, base rows and local entries for each test and checks
 * what planning makes of it. Most tests take a PlanContext from `w.context()` and look at its
 * placement verdicts, its pairing and indexes, or the prefix that too_deep_prefix finds through
 * it; the last one looks at a whole plan. The world has to be fully arranged first, since the
 * checks read the context taken from it and not the world's later state. Verdicts are compared as
 * rendered text in id order.
 */
#include "engine/plan/plan_context.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/render.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"

namespace engine::plan {
namespace {
namespace plan_plan_context_test {

using test_support::PlanWorld;
using testing_support::IsOk;

NodeId id(std::string text) { return NodeId(std::move(text)); }

// "id: verdict" for every node with a verdict, the root left out.
std::vector<std::string> verdicts(const PlanContext& context) {
  // Sorted by id, so that the expected lists do not depend on the order in which for_each visits
  // the nodes. The map holds pointers into the context and is used only within this call.
  const std::map<NodeId, const Placement*> by_id = [&] {
    std::map<NodeId, const Placement*> out;
    context.placements.for_each(
        [&](const NodeId& node, const Placement& placement) { out.emplace(node, &placement); });
    return out;
  }();
  // Holds copies of the text and nothing from the context, which lets callers pass a temporary
  // `w.context()`.
  std::vector<std::string> out;
  for (const auto& [node, placement] : by_id) {
    if (node == PlanWorld::kRoot) continue;
    out.push_back(node.text() + ": " + platform::render::to_text(*placement));
  }
  return out;
}

TEST(PlacementWalk, ServerOnlyNamesAndNothingBelowANodeThatIsNotPlaceable) {
  PlanWorld w;
  w.exclusions = compile_exclusions({"*.log", "cache/"});
  // No exclusion pattern matches this name; it is ServerOnly as junk.
  w.remote_file("j", "0", "Thumbs.db");
  w.remote_file("x", "0", "run.log");
  w.remote_folder("c", "0", "cache");
  // Gets no verdict at all, and neither does ds1 below: the walk stops at a folder that is not
  // placeable, so both ids are absent from the expected list.
  w.remote_file("c1", "c", "inside");
  w.remote_file("cf", "0", "Cache");  // a file: the folder-only rule does not apply
  w.remote_file("nd", "0", "scanning.bin").downloadable = false;
  w.remote_folder("ds", "0", "Deselected");
  w.remote_file("ds1", "ds", "inside");
  w.deselected.insert(id("ds"));
  w.remote_file("long", "0", std::string(300, 'n'));
  w.remote_folder("ok", "0", "ok");
  w.remote_file("ok1", "ok", "fine.txt");
  // Has no base row, and that makes it ServerOnly; the next test gives the same name a base row
  // and gets Placeable.
  w.remote_file("mv", "0", ".~sync-mv-6162");
  const PlanContext context = w.context();
  EXPECT_THAT(
      verdicts(context),
      ::testing::ElementsAre("c: ServerOnly", "cf: Placeable", "ds: ServerOnly", "j: ServerOnly",
                             "long: NameTooLong { len: 300, max: 255 }", "mv: ServerOnly",
                             "nd: ServerOnly", "ok: Placeable", "ok1: Placeable", "x: ServerOnly"));
  // Only the node whose name cannot be placed keeps its remote text.
  EXPECT_EQ(context.remote_texts,
            (std::unordered_map<NodeId, std::string>{{id("long"), "/" + std::string(300, 'n')}}));
  // Holds even for the name that is too long: at this stage its issue stands only in the verdict
  // and no notice has been raised for it.
  EXPECT_TRUE(context.plan.notices.empty());
}

TEST(PlacementWalk, ATemporaryMoveNameWithABaseRowIsPlacedLikeAnyOther) {
  PlanWorld w;
  w.synced_file("mv", "0", ".~sync-mv-6162");
  w.synced_folder("mvd", "0", ".~sync-mv-6d76");
  // Shows that the walk also goes on below such a folder: the child gets a verdict of its own.
  w.remote_file("mvd1", "mvd", "child");
  EXPECT_THAT(verdicts(w.context()),
              ::testing::ElementsAre("mv: Placeable", "mvd: Placeable", "mvd1: Placeable"));
}

TEST(PlacementWalk, APathBeyondThePlatformLimitIsTooLong) {
  PlanWorld w;
  std::string parent = "0";
  // The root "/mem" (4) plus 16 names of 250 bytes and their separators is 4020; the 17th
  // folder goes past 4095.
  for (int i = 1; i <= 17; ++i) {
    std::string node = "f";
    node += std::to_string(i);
    w.remote_folder(node, parent, std::string(250, 'a'));
    // Each folder becomes the parent of the next, which makes one chain and not 17 siblings of the
    // same name.
    parent = node;
  }
  const PlanContext context = w.context();
  EXPECT_EQ(platform::render::to_text(context.placements.at(id("f16"))), "Placeable");
  // 4020 for the path down to f16, plus a separator and 250 bytes, gives 4271. Each name alone is
  // within the limit for names, so only the whole path can fail.
  EXPECT_EQ(platform::render::to_text(context.placements.at(id("f17"))),
            "PathTooLong { len: 4271, max: 4095 }");
}

TEST(PlacementWalk, AServerRenameIntoAnExcludedNameIsReportedForTheLocalCopy) {
  PlanWorld w;
  w.synced_folder("d", "0", "Docs");
  w.synced_folder("e", "0", "Other");
  w.synced_file("g", "0", "gone.txt");
  // Leaves node g with its base row and remote row but no local file, the case in which a rename
  // has nothing to report.
  ASSERT_THAT(w.fs().remove_file(split_path("gone.txt")), IsOk());
  w.remote()[id("d")].name = "Docs.log";
  w.remote()[id("e")].name = "Other.tmp";  // junk: renamed too, reported alike
  w.remote()[id("g")].name = "gone.log";   // no local copy left to tell about
  w.exclusions = compile_exclusions({"*.log"});
  const PlanContext context = w.context();
  EXPECT_THAT(verdicts(context),
              ::testing::ElementsAre("d: ServerOnly", "e: ServerOnly", "g: ServerOnly"));
  // Three nodes are ServerOnly but only two have a local copy. Each notice pairs the path the copy
  // still has with the new name on the server.
  ASSERT_EQ(context.plan.notices.size(), 2u);
  EXPECT_EQ(context.plan.notices[0], PlanNotice(PlanNotice::RenamedToExcluded{"Docs", "Docs.log"}));
  EXPECT_EQ(context.plan.notices[1],
            PlanNotice(PlanNotice::RenamedToExcluded{"Other", "Other.tmp"}));
}

TEST(PlacementWalk, CaseTwinsUnderWindowsRulesCollideAndTheTieRulesPickOne) {
  struct Case {
    std::string what;
    std::function<void(PlanWorld&)> arrange;
    std::vector<std::string> verdicts;
  };
  // The loser's Collision carries the winner's name as `other`. In the first two cases the winner
  // is node 2, which shows that a local file or a base row outweighs the smaller id.
  const Case cases[] = {
      {"the one whose local file sits there",
       [](PlanWorld& w) {
         w.remote_file("1", "0", "A.TXT");
         w.synced_file("2", "0", "a.txt");
       },
       {"1: Collision { other: \"a.txt\" }", "2: Placeable"}},
      {"else the one with a base row",
       [](PlanWorld& w) {
         w.remote_file("1", "0", "A.TXT");
         w.synced_file("2", "0", "a.txt");
         // Only the base row is left to tell the twins apart. ASSERT_THAT returns from the
         // enclosing function, so it needs this lambda to return void.
         ASSERT_THAT(w.fs().remove_file(split_path("a.txt")), IsOk());
       },
       {"1: Collision { other: \"a.txt\" }", "2: Placeable"}},
      {"else the smaller id",
       [](PlanWorld& w) {
         // Added before node 1, so that node 1 cannot win merely by having been added first.
         w.remote_file("2", "0", "a.txt");
         w.remote_file("1", "0", "A.TXT");
       },
       {"1: Placeable", "2: Collision { other: \"A.TXT\" }"}},
  };
  for (const Case& c : cases) {
    PlanWorld w(platform::NamePlatform::Windows,
                test_support::MemFs::Options{.case_insensitive = true});
    c.arrange(w);
    EXPECT_THAT(verdicts(w.context()), ::testing::ElementsAreArray(c.verdicts)) << c.what;
  }
}

TEST(MakeContext, PairsAndAnchorsLocalEntriesAndIndexesTheRest) {
  PlanWorld w;
  w.synced_folder("d", "0", "Docs");
  w.synced_file("f", "d", "a.txt");
  w.local_file("Docs/new.txt");
  w.local_file("Docs/Zeta");
  // Moves the synced file away from its base path. The pairing has to recognise it at Docs/b.txt,
  // while new.txt and Zeta stay without a node.
  ASSERT_THAT(w.fs().rename(split_path("Docs/a.txt"), split_path("Docs/b.txt")), IsOk());
  const PlanContext context = w.context();
  std::map<RelPath, NodeId> anchored;
  // `matched` runs parallel to the scan's entries, so one index gives both the node and its path.
  for (std::size_t i = 0; i < context.matched.size(); ++i) {
    if (context.matched[i]) anchored.emplace(w.last_scan().entries()[i].path, *context.matched[i]);
  }
  EXPECT_EQ(anchored, (std::map<RelPath, NodeId>{{split_path("Docs"), id("d")},
                                                 {split_path("Docs/b.txt"), id("f")}}));
  // Counts f although its file has moved: the last check finds the position of Docs/b.txt under
  // it.
  EXPECT_EQ(context.local_by_node.size(), 2u);
  EXPECT_EQ(context.base_children.find(PlanWorld::kRoot)->ids(), std::vector<NodeId>{id("d")});
  EXPECT_EQ(context.remote_children.find(id("d"))->ids(), std::vector<NodeId>{id("f")});
  // No two new entries share a name form.
  EXPECT_TRUE(context.siblings.empty());
  // The key here is the byte 0x00, then "Docs", then "b.txt"; looking it up must lead to the same
  // scan position as the pairing did.
  EXPECT_EQ(context.loose.position(loose_key(w.names(), split_path("Docs/b.txt"))),
            context.local_by_node.at(id("f")));
}

TEST(MakeContext, ARootRowNamingItsOwnDescendantAsParentIsWalkedOnce) {
  // With "b" the parent links form the ring 0, a, b, 0; with "0" the root is its own child. Unless
  // the root is skipped when met as a child, the walk would go round again.
  for (const char* parent : {"b", "0"}) {
    PlanWorld w;
    w.remote_folder("a", "0", "a");
    w.remote_folder("b", "a", "b");
    w.remote_file("c", "b", "c.txt");
    w.remote()[PlanWorld::kRoot].parent_id = id(parent);
    const PlanContext context = w.context();
    EXPECT_THAT(verdicts(context),
                ::testing::ElementsAre("a: Placeable", "b: Placeable", "c: Placeable"))
        << parent;
    EXPECT_EQ(platform::render::to_text(context.placements.at(PlanWorld::kRoot)), "Placeable");
  }
}

TEST(TooDeepPrefix, BelowAtAndBeyondTheLimitForFoldersAndFiles) {
  PlanWorld w;
  w.max_folder_depth = 3;
  w.synced_folder("a", "0", "a");
  w.synced_folder("b", "a", "b");
  w.synced_folder("c", "b", "c");
  w.synced_folder("d", "c", "d");  // the server already holds a/b/c/d, four deep
  w.local_folder("x/y/z/w");
  w.hold("h/held", std::string(kFolderTooDeepReason));
  w.hold("h/other", "read_only");
  const PlanContext context = w.context();
  struct Case {
    std::string path;
    bool is_dir;
    std::optional<std::string> prefix;
  };
  // With a limit of 3, a folder may lie 3 deep and a file 4. Beyond that the prefix is the first 3
  // + 1 components: the file x/y/z/w/v is 5 deep and yields x/y/z/w. The path h/held/f is only 3
  // deep, so its prefix comes from the hold alone.
  const Case cases[] = {
      {"x/y/z", true, std::nullopt},
      {"x/y/z", false, std::nullopt},
      {"x/y/z/w", true, "x/y/z/w"},      // a folder one level beyond
      {"x/y/z/w", false, std::nullopt},  // a file may sit one level more
      {"x/y/z/w/v", false, "x/y/z/w"},   // its folder is too deep
      {"x/y/z/w/v/u", true, "x/y/z/w"},
      {"a/b/c/d", true, std::nullopt},  // the server's own folder at that depth
      {"a/b/c/d/e", false, std::nullopt},
      {"h/held/f", false, "h/held"},  // held as too deep, whatever the limit
      {"h/held", true, "h/held"},
      {"h/other/f", false, std::nullopt},  // held for another reason
  };
  for (const Case& c : cases) {
    const std::optional<RelPath> prefix = too_deep_prefix(context, split_path(c.path), c.is_dir);
    // Compared as text so that a failure shows readable paths; nullopt stands for a path with
    // nothing too deep.
    EXPECT_EQ(prefix ? std::optional<std::string>(join_path(*prefix)) : std::nullopt, c.prefix)
        << c.path << (c.is_dir ? " (folder)" : " (file)");
  }
}

TEST(BuildPlan, AnEmptySpaceGivesAnEmptyPlan) {
  PlanWorld w;
  const Plan plan = w.plan();
  EXPECT_TRUE(plan.actions.empty());
  EXPECT_TRUE(plan.notices.empty());
  EXPECT_EQ(plan.deferred, 0u);
  EXPECT_EQ(plan.scanning, 0u);
  EXPECT_TRUE(plan.moved.empty());
  // Asks only that no entry has a node, and so holds for an empty list as well as for a list of
  // empty anchors.
  EXPECT_TRUE(
      std::ranges::none_of(plan.anchors, [](const auto& node) { return node.has_value(); }));
  EXPECT_TRUE(plan.well_formed());
}

}  // namespace plan_plan_context_test
}  // namespace
}  // namespace engine::plan
