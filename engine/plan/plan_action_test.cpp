/*
 * Checks the order of plan actions, their mass-change keys, cloning, debug text, and how emitted
 * outcomes build up a plan. Several tests are tables that pair an action with a result written by
 * hand. Actions are move-only, so the tables are filled by moving, and an expected order is given
 * as positions in the appended list. Sorted lists are compared through their rendered text, which
 * also makes a failure readable. The last test ties emit and well_formed from plan.h to
 * sort_actions.
 */
#include "engine/plan/plan_action.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plan/plan.h"
#include "platform/text/render.h"

namespace engine::plan {
namespace {
namespace plan_plan_action_test {

using db::MassCategory;
using A = PlanAction;

const std::string kDigest(64, 'a');

NodeId id(std::string text) { return NodeId(std::move(text)); }
Revision rev(std::string text) { return Revision(std::move(text)); }
// The number of components this split yields is the depth the tests expect: "a/b/c" gives 3.
RelPath p(std::string_view text) { return split_path(text); }

std::string text_of(const PlanAction& action) { return platform::render::to_text(action); }

// Keys are written out as rank, depth and text, so a wrong entry in the rank table shows here.
// ForgetBase appears twice because its depth depends on the hold.
TEST(ActionSortKey, RanksEveryCaseByItsPath) {
  struct Case {
    PlanAction action;
    ActionSortKey key;
  };
  std::vector<Case> cases;
  cases.push_back({A::UpdateBase{id("1"), 4, kDigest}, {0, 0, ""}});
  cases.push_back({A::RebasePosition{id("1"), id("0"), "n", "n"}, {0, 0, ""}});
  cases.push_back({A::ForgetBase{id("1"), std::nullopt}, {0, 0, ""}});
  cases.push_back({A::ForgetBase{id("1"), A::Hold{p("a/b"), std::nullopt, "read_only"}},
                   {0, 2, "a/b"}});
  cases.push_back({A::ConflictCopy{std::nullopt, p("a/b/c"), false, std::nullopt}, {1, 3, "a/b/c"}});
  cases.push_back({A::SetReadonly{p("x"), true}, {1, 1, "x"}});
  // Ranked by `from`, hence depth 2 and "from/f", though the target has one component.
  cases.push_back({A::LocalMove{id("1"), p("from/f"), p("to"), id("0"), "to"}, {2, 2, "from/f"}});
  cases.push_back({A::RemoteMove{id("1"), rev("r"), p("f"), "g", std::nullopt}, {2, 1, "f"}});
  cases.push_back({A::LocalMkdir{id("1"), p("d/e")}, {3, 2, "d/e"}});
  cases.push_back({A::RemoteMkdir{p("d")}, {3, 1, "d"}});
  cases.push_back({A::Download{id("1"), p("a/x"), std::nullopt, false}, {4, 2, "a/x"}});
  cases.push_back({A::Upload{p("u"), std::nullopt, kDigest, {}}, {4, 1, "u"}});
  cases.push_back({A::LocalDelete{id("1"), p("a/b/c.txt"), kDigest}, {5, -3, "a/b/c.txt"}});
  cases.push_back({A::LocalRmdir{id("1"), p("a/b")}, {5, -2, "a/b"}});
  cases.push_back({A::RemoteTrash{id("1"), rev("r"), p("z")}, {5, -1, "z"}});
  for (const Case& c : cases) {
    EXPECT_EQ(action_sort_key(c.action), c.key) << text_of(c.action);
  }
  // Same rank and depth, told apart by the path's text: "a/b" sorts after "a-b".
  cases.push_back({A::Upload{p("a-b"), std::nullopt, kDigest, {}}, {4, 1, "a-b"}});
  cases.push_back({A::Upload{p("a/b"), std::nullopt, kDigest, {}}, {4, 2, "a/b"}});
  // Ties with "a/b" on rank 4 and depth 2, so the joined text decides: '-' is a smaller byte than
  // '/', and "a-b/x" comes first. Comparing name by name would put "a" before "a-b" and give the
  // opposite.
  cases.push_back({A::Download{id("2"), p("a-b/x"), std::nullopt, false}, {4, 2, "a-b/x"}});
  // All 18 by 18 ordered pairs, each action against itself included: comparing without building
  // texts must agree with comparing the full keys, in both directions.
  for (const Case& a : cases) {
    for (const Case& b : cases) {
      EXPECT_EQ(compare_actions(a.action, b.action), a.key <=> b.key)
          << text_of(a.action) << " against " << text_of(b.action);
    }
  }
}

std::vector<std::string> names_of(const std::vector<PlanAction>& actions) {
  std::vector<std::string> out;
  for (const PlanAction& action : actions) out.push_back(text_of(action));
  return out;
}

struct OrderCase {
  std::string what;
  std::vector<PlanAction> appended;
  // Entry k tells which appended action must stand at place k after the sort: {1, 0} swaps two.
  std::vector<std::size_t> expected;  // positions in `appended`
};

// Takes pointers because the elements of an initializer_list are const, and a const PlanAction
// cannot be moved from. The named actions are left moved-from.
std::vector<PlanAction> list(std::initializer_list<PlanAction*> actions) {
  std::vector<PlanAction> out;
  for (PlanAction* action : actions) out.push_back(std::move(*action));
  return out;
}

TEST(SortActions, PutsParentsFirstMovesBeforeTransfersAndDeletionsDeepestFirst) {
  std::vector<OrderCase> cases;
  {
    PlanAction rmdir = A::LocalRmdir{id("1"), p("a/b")};
    PlanAction del = A::LocalDelete{id("2"), p("a/b/c.txt"), kDigest};
    cases.push_back({"a file before its folder", list({&rmdir, &del}), {1, 0}});
  }
  {
    PlanAction down = A::Download{id("2"), p("a/x"), std::nullopt, false};
    PlanAction mkdir = A::LocalMkdir{id("1"), p("a")};
    cases.push_back({"a folder before what is placed in it", list({&down, &mkdir}), {1, 0}});
  }
  {
    PlanAction up = A::Upload{p("x/y"), std::nullopt, kDigest, {}};
    PlanAction move = A::RemoteMove{id("1"), rev("r"), p("x/y"), "z", std::nullopt};
    cases.push_back({"a move frees the path an upload then takes", list({&up, &move}), {1, 0}});
  }
  {
    PlanAction ab = A::Upload{p("ab"), std::nullopt, kDigest, {}};
    PlanAction a = A::Upload{p("a"), std::nullopt, kDigest, {}};
    PlanAction ac = A::Upload{p("a/c"), std::nullopt, kDigest, {}};
    PlanAction b = A::Upload{p("b"), std::nullopt, kDigest, {}};
    // Depth 1 first, as "a", "ab", "b"; then "a/c" at depth 2, although its text sorts before
    // "ab".
    cases.push_back({"a prefix first; depth before text", list({&ab, &ac, &a, &b}), {2, 0, 3, 1}});
  }
  {
    PlanAction z = A::LocalDelete{id("1"), p("z"), kDigest};
    PlanAction ab = A::RemoteTrash{id("2"), rev("r"), p("a/b")};
    PlanAction abc = A::RemoteTrash{id("3"), rev("r"), p("a/b/c")};
    PlanAction ac = A::LocalRmdir{id("4"), p("a/a")};
    // The depths are -1, -2, -3 and -2 in append order. The tie at -2 is settled by "a/a" before
    // "a/b", although the two are different cases.
    cases.push_back({"deletions deepest first, then by text", list({&z, &ab, &abc, &ac}),
                     {2, 3, 1, 0}});
  }
  {
    PlanAction up = A::Upload{p("a"), std::nullopt, kDigest, {}};
    PlanAction mk = A::RemoteMkdir{p("b")};
    PlanAction deep = A::LocalMove{id("1"), p("q/r/s/t"), p("u"), id("0"), "u"};
    PlanAction copy = A::ConflictCopy{id("2"), p("q/r/s/t/v"), false, std::nullopt};
    PlanAction base = A::UpdateBase{id("3"), 0, std::nullopt};
    PlanAction hold = A::ForgetBase{id("4"), A::Hold{p("h"), std::nullopt, "invalid_name"}};
    PlanAction forget = A::ForgetBase{id("5"), std::nullopt};
    // Rank outweighs depth: the copy at depth 5 goes before the move at depth 4 and the folder at
    // depth 1. Within rank 0, base and forget tie at depth 0 and keep their order, while the
    // hold's path puts it after both at depth 1.
    cases.push_back({"the six groups", list({&up, &mk, &deep, &copy, &base, &hold, &forget}),
                     {4, 6, 5, 3, 2, 1, 0}});
  }
  {
    PlanAction b1 = A::UpdateBase{id("9"), 1, std::nullopt};
    PlanAction b2 = A::RebasePosition{id("1"), id("0"), "n", "n"};
    PlanAction b3 = A::UpdateBase{id("5"), 0, std::nullopt};
    PlanAction d1 = A::Download{id("7"), p("same"), std::nullopt, false};
    PlanAction d2 = A::Upload{p("same"), std::nullopt, kDigest, {}};
    // Node ids and scan positions are not part of the key, so nodes 9, 1, 5 stay as appended; the
    // download and the upload tie on rank 4 and "same".
    cases.push_back({"equal keys keep their order", list({&d1, &b1, &d2, &b2, &b3}),
                     {1, 3, 4, 0, 2}});
  }
  for (OrderCase& c : cases) {
    std::vector<std::string> expected;
    // Taken before the sort, which rearranges `appended` in place and would leave the positions
    // naming other actions.
    for (std::size_t i : c.expected) expected.push_back(text_of(c.appended[i]));
    sort_actions(c.appended);
    EXPECT_THAT(names_of(c.appended), ::testing::ElementsAreArray(expected)) << c.what;
  }

  std::vector<PlanAction> none;
  sort_actions(none);
  EXPECT_TRUE(none.empty());
}

TEST(SortActions, KeepsTheAppendOrderOfALargeListOfEqualKeys) {
  // Enough actions that no small-list shortcut decides.
  std::vector<PlanAction> actions;
  for (int i = 0; i < 100; ++i) {
    // Odd numbers get depth -2 and even ones -1: two groups of 50 equal keys, interleaved so that
    // the already-sorted shortcut does not apply.
    actions.push_back(A::RemoteTrash{id(std::to_string(i)), rev("r"), p(i % 2 ? "x/y" : "x")});
  }
  sort_actions(actions);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& trash = *actions[i].get_if<A::RemoteTrash>();
    const int n = std::stoi(trash.node.text());
    // Odd ids come first in append order, 1 to 99, then the even ones, 0 to 98: place 49 holds 99
    // and place 50 holds 0.
    EXPECT_EQ(n, i < 50 ? static_cast<int>(2 * i + 1) : static_cast<int>(2 * (i - 50)));
  }
}

TEST(MassChangeKey, CountsDeletionsAndReplacementsOnly) {
  struct Case {
    PlanAction action;
    std::optional<std::pair<MassCategory, NodeId>> key;
  };
  std::vector<Case> cases;
  cases.push_back({A::RemoteTrash{id("t"), rev("r"), p("a")},
                   std::pair{MassCategory::DeleteUpload, id("t")}});
  cases.push_back({A::LocalDelete{id("d"), p("a"), kDigest},
                   std::pair{MassCategory::DeleteDownload, id("d")}});
  cases.push_back({A::LocalRmdir{id("r"), p("a")}, std::pair{MassCategory::DeleteDownload, id("r")}});
  // Upload has no node field, so "o" can only come from its Overwrite.
  cases.push_back({A::Upload{p("a"), A::Overwrite{id("o"), rev("r")}, kDigest, {}},
                   std::pair{MassCategory::ModifyUpload, id("o")}});
  cases.push_back({A::Upload{p("a"), std::nullopt, kDigest, {}}, std::nullopt});
  cases.push_back({A::Download{id("w"), p("a"), kDigest, false},
                   std::pair{MassCategory::ModifyDownload, id("w")}});
  cases.push_back({A::Download{id("w"), p("a"), std::nullopt, false}, std::nullopt});
  cases.push_back({A::LocalMove{id("m"), p("a"), p("b"), id("0"), "b"}, std::nullopt});
  cases.push_back({A::RemoteMove{id("m"), rev("r"), p("a"), "b", std::nullopt}, std::nullopt});
  cases.push_back({A::ForgetBase{id("f"), std::nullopt}, std::nullopt});
  cases.push_back({A::ConflictCopy{id("c"), p("a"), false, std::nullopt}, std::nullopt});
  cases.push_back({A::RemoteMkdir{p("a")}, std::nullopt});
  for (const Case& c : cases) EXPECT_EQ(mass_change_key(c.action), c.key) << text_of(c.action);
}

TEST(PlanAction, CloneIsADeepCopyAndRenderingsShowShortDigests) {
  const PlanAction upload = A::Upload{p("a/b.txt"), A::Overwrite{id("7"), rev("3")},
                                      std::string(64, 'f'), platform::FsMeta{}};
  PlanAction copy = upload.clone();
  EXPECT_EQ(copy, upload);
  copy = A::RemoteMkdir{p("other")};
  EXPECT_EQ(upload.get_if<A::Upload>()->path, p("a/b.txt"));

  // Fields follow the order of the add_fields calls, and the 64 digest characters shrink to 12.
  EXPECT_EQ(text_of(upload),
            "Upload { path: \"a/b.txt\", overwrite: Some(Overwrite { node: NodeId(\"7\"), "
            "if_match: Revision(\"3\") }), hash: sha256:ffffffffffff, meta: FsMeta { kind: File, "
            "size: 0, mtime_ns: 0, file_id: 0, readonly: false } }");
  EXPECT_EQ(text_of(A::ForgetBase{id("1"), A::Hold{p("x"), std::nullopt, "read_only"}}),
            "ForgetBase { node: NodeId(\"1\"), hold: Some(Hold { path: \"x\", sha256: None, "
            "reason: \"read_only\" }) }");
  EXPECT_EQ(text_of(A::UpdateBase{id("1"), 2, std::nullopt}),
            "UpdateBase { node: NodeId(\"1\"), idx: 2, hash: None }");
}

TEST(NodeOutcome, EmittingAddsActionsMovesAndDeferredItems) {
  Plan plan;
  // Nothing and Crossed add no action and are not counted as deferred; the totals below come from
  // the other five calls.
  emit(plan, NodeOutcome::Nothing{});
  emit(plan, NodeOutcome::Crossed{});
  emit(plan, NodeOutcome::Deferred{});
  emit(plan, NodeOutcome::Deferred{});
  emit(plan, PlanAction(A::RemoteMove{id("m"), rev("r"), p("a"), "b", std::nullopt}));
  emit(plan, PlanAction(A::LocalMkdir{id("d"), p("d")}));
  emit(plan, PlanAction(A::LocalMove{id("l"), p("x"), p("y"), id("0"), "y"}));
  EXPECT_EQ(plan.deferred, 2u);
  EXPECT_EQ(plan.actions.size(), 3u);
  // Both kinds of move are noted by node; the folder creation "d" is not.
  EXPECT_EQ(plan.moved, (std::set<NodeId>{id("l"), id("m")}));
  // The calls came with ranks 2, 3, 2, and a plan is well formed only in sorted order.
  sort_actions(plan.actions);
  EXPECT_TRUE(plan.well_formed());

  // A move not noted, or an order broken, breaks the plan's rules.
  Plan unnoted;
  // Added to the list directly, past emit, so the node is missing from `moved`.
  unnoted.actions.push_back(A::LocalMove{id("l"), p("x"), p("y"), id("0"), "y"});
  EXPECT_FALSE(unnoted.well_formed());
  Plan unsorted;
  unsorted.actions.push_back(A::Upload{p("a"), std::nullopt, kDigest, {}});
  // Rank 0 after rank 4, with no sort_actions call in between.
  unsorted.actions.push_back(A::UpdateBase{id("1"), 0, std::nullopt});
  EXPECT_FALSE(unsorted.well_formed());

  const NodeOutcome outcome = PlanAction(A::LocalMkdir{id("d"), p("d")});
  EXPECT_EQ(outcome.clone(), outcome);
  EXPECT_EQ(platform::render::to_text(NodeOutcome::Deferred{}), "Deferred");
}

}  // namespace plan_plan_action_test
}  // namespace
}  // namespace engine::plan
