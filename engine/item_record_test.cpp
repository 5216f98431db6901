/*
 * Checks how a planned action becomes its failed-item record, how defer_failed_items uses such
 * records to hold actions back, and how base_path_of rebuilds a path from parent links. The record
 * and path tests work on contexts and rows built by hand. The back-off tests open an engine
 * through the fixture, and the first of them fills its book through Peer, with retry times set
 * around one reading of the fixture's clock.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/node_tree.h"
#include "testing/harness/engine_fixture.h"

namespace engine {
namespace {
namespace item_record_test {

using plan::PlanAction;
using protocol::NodeId;
using protocol::Revision;
using testing::ElementsAre;
using Peer = EngineTestPeer;

// Longer than the twelve digits a label shows, so the label test sees the cut.
constexpr std::string_view kDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

RelPath p(std::string_view text) { return split_path(text); }
NodeId n(std::string_view id) { return NodeId(std::string(id)); }

// An empty record means the action must give none.
struct RecordCase {
  std::string name;
  PlanAction action;
  std::optional<ItemRecord> record;
};

// Download has a test of its own below, since its label also depends on the pass's remote rows.
// For the variants here the label is the bare variant name and the key is that name, a colon and
// the path.
TEST(ItemRecord, EveryVariantNamesItsPathAndNode) {
  // The node defaults to none, so a row that passes no node also checks that the record carries
  // none, even where the action itself holds one, as LocalMove does.
  const auto rec = [](std::string key, std::string label, std::string_view path,
                      std::optional<NodeId> node = std::nullopt) {
    return std::optional(ItemRecord{std::move(key), std::move(label), p(path), std::move(node)});
  };
  std::vector<RecordCase> cases;
  // Actions that only write the base have no path to be booked under, so they can never be held
  // back.
  cases.push_back({"update base", PlanAction::UpdateBase{n("1"), 0, std::nullopt}, std::nullopt});
  cases.push_back({"rebase", PlanAction::RebasePosition{n("1"), n("0"), "a", "a"}, std::nullopt});
  // ForgetBase has a record only through its hold: none without one, and the hold's own path "h/x"
  // in the next case.
  cases.push_back({"forget", PlanAction::ForgetBase{n("1"), std::nullopt}, std::nullopt});
  cases.push_back({"forget and hold",
                   PlanAction::ForgetBase{n("1"), PlanAction::Hold{p("h/x"), std::nullopt, "r"}},
                   rec("ForgetBase:h/x", "ForgetBase", "h/x")});
  cases.push_back({"conflict copy", PlanAction::ConflictCopy{n("1"), p("c"), false, std::nullopt},
                   rec("ConflictCopy:c", "ConflictCopy", "c")});
  cases.push_back({"read-only", PlanAction::SetReadonly{p("r"), true},
                   rec("SetReadonly:r", "SetReadonly", "r")});
  // Moves are booked under the path they start from. The destination is in neither key nor label,
  // so a move planned again to another place still meets the same entry.
  cases.push_back({"local move",
                   PlanAction::LocalMove{n("1"), p("a/from"), p("b/to"), n("2"), "to"},
                   rec("LocalMove:a/from", "LocalMove", "a/from")});
  // Of the variants in this table, only this one and RemoteTrash pass their node on to the record.
  cases.push_back({"remote move",
                   PlanAction::RemoteMove{n("3"), Revision("4"), p("m/from"), "x", std::nullopt},
                   rec("RemoteMove:m/from", "RemoteMove", "m/from", n("3"))});
  cases.push_back({"local folder", PlanAction::LocalMkdir{n("1"), p("d")},
                   rec("LocalMkdir:d", "LocalMkdir", "d")});
  cases.push_back({"remote folder", PlanAction::RemoteMkdir{p("e/f")},
                   rec("RemoteMkdir:e/f", "RemoteMkdir", "e/f")});
  cases.push_back({"upload",
                   PlanAction::Upload{p("docs/a.txt"), std::nullopt, std::string(kDigest), {}},
                   rec("Upload:docs/a.txt", "Upload", "docs/a.txt")});
  cases.push_back({"local delete", PlanAction::LocalDelete{n("1"), p("g"), std::string(kDigest)},
                   rec("LocalDelete:g", "LocalDelete", "g")});
  cases.push_back({"local folder delete", PlanAction::LocalRmdir{n("1"), p("h")},
                   rec("LocalRmdir:h", "LocalRmdir", "h")});
  cases.push_back({"trash", PlanAction::RemoteTrash{n("9"), Revision("2"), p("t")},
                   rec("RemoteTrash:t", "RemoteTrash", "t", n("9"))});
  // An empty pass is enough, because only downloads look anything up in it.
  const PassContext pass;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_record(c.action, pass), c.record);
  }
}

TEST(ItemRecord, ADownloadsLabelFollowsItsNodesRemoteVersion) {
  PassContext pass;
  db::RemoteRow row;
  row.node_id = n("7");
  row.revision = Revision("12");
  row.sha256 = std::string(kDigest);
  // The map gets a copy, so the same row can be altered below and stored again for node 8 without
  // a digest.
  pass.remote_rows[n("7")] = row;
  row.node_id = n("8");
  row.sha256.reset();
  pass.remote_rows[n("8")] = row;
  const auto label = [&](std::string_view node) {
    // Reading through the optional needs no check, since a Download has a path and therefore a
    // record.
    return item_record(PlanAction::Download{n(node), p("d/f"), std::nullopt, false}, pass)->label;
  };
  EXPECT_EQ(label("7"), "Download rev 12 ba7816bf8f01");
  EXPECT_EQ(label("8"), "Download rev 12 -");
  // Node 9 has no remote row, so the whole version shrinks to a dash.
  EXPECT_EQ(label("9"), "Download -");
  // The key leaves the version out. A new revision therefore still finds the old entry, and the
  // differing label then shows that the entry is out of date.
  EXPECT_EQ(item_record(PlanAction::Download{n("7"), p("d/f"), std::nullopt, false}, pass)->key,
            "Download:d/f");
}

// --- The back-off filter ------------------------------------------------------------------------

TEST(DeferFailedItems, ItemsWaitForTheirRetryTimeAndTheBookFollowsThePlan) {
  // The book gets one entry for each way the filter can go: waiting, due, changed, no longer
  // planned, and belonging to a queued operation.
  test_support::EngineFixture f;
  Engine& engine = f.open_or_fail();
  const std::uint64_t now = f.clock().now_ms();
  PassContext pass;
  db::RemoteRow row;
  row.node_id = n("7");
  row.revision = Revision("3");
  pass.remote_rows[n("7")] = row;
  FailedItems& book = Peer::failed_items(engine);
  book["Upload:wait"] = FailedItem{"Upload", "wait", std::nullopt, 1, now + 1};
  // Due exactly now: the filter holds an item back only while now is less than its retry time, so
  // equality lets it run.
  book["Upload:due"] = FailedItem{"Upload", "due", std::nullopt, 2, now};
  // Booked for revision 2, while the remote row says 3 and has no digest. The label is now
  // "Download rev 3 -", so the entry is erased and the download kept, although its retry time is
  // still a millisecond away.
  book["Download:d"] = FailedItem{"Download rev 2 -", "d", std::nullopt, 1, now + 1};
  // No action in the plan names this path, so the entry is pruned at the end.
  book["Upload:gone"] = FailedItem{"Upload", "gone", std::nullopt, 1, now + 1};
  // Nothing in the plan matches this one either, but the "op:" prefix exempts it from pruning.
  book["op:4"] = FailedItem{"Upload", "q", std::nullopt, 1, now + 1};

  std::vector<PlanAction> plan;
  plan.push_back(PlanAction::Upload{p("wait"), std::nullopt, std::string(kDigest), {}});
  // Without a record there is no key to look up, so this action passes through in its place.
  plan.push_back(PlanAction::UpdateBase{n("5"), 0, std::nullopt});
  plan.push_back(PlanAction::Upload{p("due"), std::nullopt, std::string(kDigest), {}});
  plan.push_back(PlanAction::Download{n("7"), p("d"), std::nullopt, false});
  const auto kept = engine.defer_failed_items(std::move(plan), pass);

  std::vector<std::string> names;
  for (const PlanAction& action : kept) {
    names.push_back(std::string(action.variant_name()));
  }
  // The waiting upload is dropped; the download whose remote revision changed runs at once.
  EXPECT_THAT(names, ElementsAre("UpdateBase", "Upload", "Download"));
  EXPECT_EQ(pass.report.skipped, 1u);
  std::vector<std::string> keys;
  for (const auto& [key, item] : book) keys.push_back(key);
  // The due upload's entry stays although its action runs: the filter erases only entries whose
  // label changed or whose item left the plan. Upper case sorts before lower case in byte order,
  // so "op:4" comes last.
  EXPECT_THAT(keys, ElementsAre("Upload:due", "Upload:wait", "op:4"));
}

// An empty book returns the plan at once, with nothing counted as skipped.
TEST(DeferFailedItems, AnEmptyBookKeepsThePlanAsItIs) {
  test_support::EngineFixture f;
  Engine& engine = f.open_or_fail();
  PassContext pass;
  std::vector<PlanAction> plan;
  plan.push_back(PlanAction::RemoteMkdir{p("a")});
  EXPECT_EQ(engine.defer_failed_items(std::move(plan), pass).size(), 1u);
  EXPECT_EQ(pass.report.skipped, 0u);
}

// --- Base paths ---------------------------------------------------------------------------------

db::BaseRow base(std::string id, std::string parent, std::string local_name) {
  db::BaseRow row;
  row.node_id = NodeId(std::move(id));
  row.parent_id = NodeId(std::move(parent));
  // The two names differ, so a path built from the server's name would fail the tests. This line
  // must come before the next one, which moves local_name away.
  row.name = "server-" + local_name;
  row.local_name = std::move(local_name);
  return row;
}

TEST(BasePathOf, LocalNamesFromTheRootDown) {
  BaseRows rows;
  // Row 2 hangs under 1 and 1 under the root; row 3 names a parent with no row; rows 4 and 5 are
  // each other's parent.
  for (auto row : {base("1", "r", "Docs"), base("2", "1", "a.txt"), base("3", "9", "lost"),
                   base("4", "5", "x"), base("5", "4", "y")}) {
    rows[row.node_id] = row;
  }
  EXPECT_EQ(base_path_of(rows, n("2"), n("r")), std::optional(p("Docs/a.txt")));
  // The root has the empty path without needing a row of its own.
  EXPECT_EQ(base_path_of(rows, n("r"), n("r")), std::optional(RelPath{}));
  EXPECT_EQ(base_path_of(rows, n("3"), n("r")), std::nullopt);  // parent without a row
  EXPECT_EQ(base_path_of(rows, n("4"), n("r")), std::nullopt);  // a cycle
  EXPECT_EQ(base_path_of(rows, n("6"), n("r")), std::nullopt);  // no row at all
  // No root id stored reads as the empty text.
  rows[n("7")] = base("7", "", "top");
  EXPECT_EQ(base_path_of(rows, n("7"), NodeId()), std::optional(p("top")));
}

TEST(BasePathOf, AChainDeeperThanTheBoundHasNoPath) {
  BaseRows rows;
  std::string parent = "r";
  // Builds one chain a step longer than the bound. Each row is the parent of the next, so a row's
  // id is also the number of names in its path.
  for (std::size_t depth = 1; depth <= kMaxParentSteps + 1; ++depth) {
    const std::string id = std::to_string(depth);
    rows[NodeId(id)] = base(id, parent, "f");
    parent = id;
  }
  // The row with id kMaxParentSteps has exactly that many names and still gets a path; the row one
  // deeper, checked last, gets none.
  const auto deepest_allowed = base_path_of(rows, NodeId(std::to_string(kMaxParentSteps)), n("r"));
  ASSERT_TRUE(deepest_allowed.has_value());
  EXPECT_EQ(deepest_allowed->size(), kMaxParentSteps);
  EXPECT_EQ(base_path_of(rows, NodeId(std::to_string(kMaxParentSteps + 1)), n("r")), std::nullopt);
}

}  // namespace item_record_test
}  // namespace
}  // namespace engine
