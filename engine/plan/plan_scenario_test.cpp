// Sequences of plans carried out on an in-memory disk and server, each round planned from what
// the previous one left.
#include "testing/harness/plan_scenario.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plan/node_decision.h"
#include "testing/expected_matchers.h"

namespace engine::plan {
namespace {
namespace plan_plan_scenario_test {

using test_support::Content;
using test_support::PlanScenario;
using ::testing::ElementsAre;
using testing_support::IsOk;
using A = PlanAction;

RelPath path(std::string_view text) { return split_path(text); }

// The kind of each action, with the last name it moves or renames to.
std::vector<std::string> steps(const Plan& plan) {
  std::vector<std::string> out;
  for (const PlanAction& action : plan.actions) {
    std::string step(action.variant_name());
    const auto with = [&](std::string_view text) {
      step += ' ';
      step += text;
    };
    if (const auto* local = action.get_if<A::LocalMove>()) with(join_path(local->to));
    if (const auto* remote = action.get_if<A::RemoteMove>()) with(remote->new_name);
    if (const auto* made = action.get_if<A::RemoteMkdir>()) with(join_path(made->path));
    out.push_back(std::move(step));
  }
  return out;
}

// The server's id of the node at `at` ("/A/b.txt").
NodeId node_at(PlanScenario& s, std::string_view at) {
  const std::optional<protocol::Entry> entry = s.server().entry_at(s.space(), at);
  EXPECT_TRUE(entry.has_value()) << at;
  return entry ? entry->id : NodeId();
}

NodeId put_folder(PlanScenario& s, const NodeId& parent, std::string name) {
  auto made = s.server().put_folder(s.space(), parent, std::move(name));
  EXPECT_THAT(made, IsOk());
  return made ? made->id : NodeId();
}

NodeId put_file(PlanScenario& s, const NodeId& parent, std::string name, std::string_view text) {
  auto made = s.server().put_file(s.space(), parent, std::move(name), Content::text(text));
  EXPECT_THAT(made, IsOk());
  return made ? made->id : NodeId();
}

void rename(PlanScenario& s, std::string_view from, std::string_view to) {
  ASSERT_THAT(s.world().fs().rename(path(from), path(to)), IsOk());
}

// Synced A/B, A/x.txt and A/B/f.txt; then another device moves B out to the top and A into B.
// The id of A.
NodeId move_folder_into_its_former_child(PlanScenario& s) {
  const NodeId a = put_folder(s, s.root(), "A");
  const NodeId b = put_folder(s, a, "B");
  put_file(s, a, "x.txt", "x");
  put_file(s, b, "f.txt", "f");
  s.settle();
  EXPECT_THAT(s.server().move_as_other(s.space(), b, s.root(), "B"), IsOk());
  EXPECT_THAT(s.server().move_as_other(s.space(), a, b, "A"), IsOk());
  return a;
}

TEST(PlanScenario, ANewFolderTakesTheNameOfTheSyncedFolderMovedIntoIt) {
  PlanScenario s;
  const NodeId a = put_folder(s, s.root(), "A");
  put_file(s, a, "x.txt", "old content");
  s.settle();
  // The user renames A, makes a new A and moves the old folder into it as A/old.
  rename(s, "A", "moving");
  s.world().local_folder("A");
  rename(s, "moving", "A/old");

  // First the old folder frees its name on the server.
  EXPECT_THAT(steps(s.round()), ElementsAre("RemoteMove " + temporary_name(a)));
  const std::vector<Plan> rest = s.settle();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_THAT(steps(rest[0]), ElementsAre("RemoteMkdir A"));
  EXPECT_THAT(steps(rest[1]), ElementsAre("RemoteMove old"));
  EXPECT_THAT(s.server_tree(), ElementsAre("/A", "/A/old", "/A/old/x.txt=old content"));
  EXPECT_EQ(node_at(s, "/A/old"), a);
  EXPECT_THAT(s.local_tree(), ElementsAre("A/", "A/old/", "A/old/x.txt=old content"));
}

TEST(PlanScenario, AFolderMovedOnTheServerIntoItsFormerChildIsFollowedThroughItsTemporaryName) {
  PlanScenario s;
  const NodeId a = move_folder_into_its_former_child(s);

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  EXPECT_THAT(steps(plans[0]), ::testing::Contains("LocalMove " + temporary_name(a)));
  EXPECT_THAT(s.local_tree(), ElementsAre("B/", "B/A/", "B/f.txt=f", "B/A/x.txt=x"));
  EXPECT_THAT(s.server_tree(),
              ::testing::UnorderedElementsAre("/B", "/B/A", "/B/A/x.txt=x", "/B/f.txt=f"));
}

TEST(PlanScenario, AFolderParkedOnItsWayIntoItsFormerChildWaitsUntilTheChildHasLeftIt) {
  PlanScenario s;
  const NodeId a = move_folder_into_its_former_child(s);

  // A is parked first, which leaves B's move naming a path that is gone.
  EXPECT_THAT(steps(s.round()), ElementsAre("LocalMove " + temporary_name(a), "LocalMove B"));
  // A's place is inside it: only B moves, out of A.
  EXPECT_THAT(steps(s.round()), ElementsAre("LocalMove B"));
  s.settle();
  EXPECT_THAT(s.local_tree(), ElementsAre("B/", "B/A/", "B/f.txt=f", "B/A/x.txt=x"));
}

TEST(PlanScenario, WhatIsMadeInsideAParkedFolderWaitsUntilTheFolderHasReachedItsPlace) {
  PlanScenario s;
  const NodeId a = move_folder_into_its_former_child(s);
  s.round();
  s.world().local_folder(temporary_name(a) + "/New");

  const Plan parked = s.round();
  for (const PlanAction& action : parked.actions) EXPECT_FALSE(action.is<A::RemoteMkdir>());
  s.settle();
  EXPECT_THAT(s.local_tree(), ElementsAre("B/", "B/A/", "B/f.txt=f", "B/A/New/", "B/A/x.txt=x"));
  EXPECT_THAT(s.server_tree(), ::testing::Contains("/B/A/New"));
}

// The user gives a folder inside A the name the folder parked on its way into A will take
// there: the parked folder frees no name on the server, so the renamed one is set aside as a
// conflict copy rather than waiting for the name.
TEST(PlanScenario, ALocalRenameToTheNameOfAParkedFolderBecomesAConflictCopy) {
  PlanScenario s;
  const NodeId a = put_folder(s, s.root(), "A");
  const NodeId b = put_folder(s, a, "B");
  put_file(s, put_folder(s, b, "Docs"), "d.txt", "d");
  put_file(s, a, "x.txt", "x");
  s.settle();
  rename(s, "A/B/Docs", "A/B/A");
  ASSERT_THAT(s.server().move_as_other(s.space(), b, s.root(), "B"), IsOk());
  ASSERT_THAT(s.server().move_as_other(s.space(), a, b, "A"), IsOk());

  s.settle();
  EXPECT_EQ(node_at(s, "/B/A"), a);
  const std::vector<std::string> local = s.local_tree();
  EXPECT_THAT(local, ::testing::Contains("B/A/x.txt=x"));
  EXPECT_THAT(local, ::testing::Contains(
                         ::testing::MatchesRegex("B/A \\(copia in conflitto di PC .*\\)/d.txt=d")));
  EXPECT_EQ(s.server_tree().size(), local.size());
}

// Another device renames A to a name the volume cannot hold and moves B, inside it, to A's
// place: A's local folder waits for its child, so B steps out beside it first.
TEST(PlanScenario, AnItemMovedByTheServerToThePlaceOfTheFolderItLiesInStepsOutFirst) {
  PlanScenario s;
  const NodeId a = put_folder(s, s.root(), "A");
  const NodeId b = put_folder(s, a, "B");
  put_file(s, b, "f.txt", "f");
  s.settle();
  ASSERT_THAT(s.server().move_as_other(s.space(), a, s.root(), "a/b"), IsOk());
  ASSERT_THAT(s.server().move_as_other(s.space(), b, s.root(), "A"), IsOk());

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  EXPECT_THAT(steps(plans[0]), ElementsAre("LocalMove " + temporary_name(b)));
  EXPECT_EQ(node_at(s, "/A"), b);
  EXPECT_THAT(s.local_tree(), ElementsAre("A/", "A/f.txt=f"));
}

TEST(PlanScenario, ALocalSwapOfTwoNamesGoesThroughATemporaryNameOnTheServer) {
  PlanScenario s;
  const NodeId one = put_file(s, s.root(), "a.txt", "first");
  put_file(s, s.root(), "b.txt", "second");
  s.settle();
  rename(s, "a.txt", "t");
  rename(s, "b.txt", "a.txt");
  rename(s, "t", "b.txt");

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  EXPECT_THAT(steps(plans[0]), ::testing::Contains("RemoteMove " + temporary_name(one)));
  EXPECT_THAT(s.server_tree(), ElementsAre("/a.txt=second", "/b.txt=first"));
  EXPECT_EQ(node_at(s, "/b.txt"), one);
}

TEST(PlanScenario, TemporaryNamesLeftByAnInterruptedPlanAreFinishedOrSetAside) {
  PlanScenario s;
  const NodeId a = put_folder(s, s.root(), "A");
  put_file(s, a, "x.txt", "x");
  s.settle();
  // The server holds the folder under its temporary name, recorded in its base row, as a plan
  // stopped half-way leaves it; a local item under a temporary name belongs to no node.
  ASSERT_THAT(s.server().move_as_other(s.space(), a, s.root(), temporary_name(a)), IsOk());
  s.world().base().at(a).name = temporary_name(a);
  s.world().local_file(".~sync-mv-7a7a", "left over");

  s.settle();
  EXPECT_EQ(node_at(s, "/A"), a);
  const std::vector<std::string> local = s.local_tree();
  EXPECT_THAT(local, ::testing::Contains("A/x.txt=x"));
  EXPECT_THAT(local, ::testing::Not(::testing::Contains(::testing::StartsWith(".~sync-mv-"))));
  EXPECT_THAT(local, ::testing::Contains(::testing::StartsWith("file recuperato")));
  EXPECT_EQ(s.server_tree().size(), local.size());
}

// The folder is found where the scan found it, as the engine finds a parent, rather than at its
// base position: a file made in a folder the user renamed to a name the server refuses goes up
// into that folder under its server name.
TEST(PlanScenario, AFileMadeInAFolderRenamedToANameTheServerRefusesGoesUpIntoIt) {
  PlanScenario s;
  put_file(s, put_folder(s, s.root(), "A"), "x.txt", "x");
  s.settle();
  rename(s, "A", "a\\b");
  s.world().local_file("a\\b/new.txt", "new");

  s.settle();
  EXPECT_THAT(s.server_tree(), ElementsAre("/A", "/A/new.txt=new", "/A/x.txt=x"));
  EXPECT_THAT(s.local_tree(), ElementsAre("a\\b/", "a\\b/new.txt=new", "a\\b/x.txt=x"));
}

TEST(PlanScenario, ACaseOnlyRenameReachesTheServerAsOneRename) {
  PlanScenario s(platform::NamePlatform::Windows, {.case_insensitive = true});
  put_file(s, s.root(), "report.txt", "r");
  s.settle();
  rename(s, "report.txt", "Report.txt");

  const std::vector<Plan> plans = s.settle();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_THAT(steps(plans[0]), ElementsAre("RemoteMove Report.txt"));
  EXPECT_THAT(s.server_tree(), ElementsAre("/Report.txt=r"));
}

// The server holds one name in two compositions, a file and a folder; the volume holds only
// one of them, the file. What lies in the folder waits with it instead of being downloaded
// below the file at every pass.
TEST(PlanScenario, AFolderWhosePathAFileTakesGetsNothingDownloadedInside) {
  PlanScenario s(platform::NamePlatform::Windows, {.case_insensitive = true});
  put_file(s, s.root(), "caf\xC3\xA9", "file");
  s.settle();
  put_file(s, put_folder(s, s.root(), "cafe\xCC\x81"), "Report.txt", "inside");

  const std::vector<Plan> plans = s.settle();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].deferred, 2u);
  EXPECT_THAT(s.local_tree(), ElementsAre("caf\xC3\xA9=file"));
}

TEST(PlanScenario, ItemsNewOnBothSidesPairWithoutATransfer) {
  PlanScenario s;
  // The same name in two Unicode compositions, the same content.
  put_file(s, s.root(), "\xC3\xA9t\xC3\xA9.txt", "same");
  s.world().local_file("e\xCC\x81te\xCC\x81.txt", "same");
  put_folder(s, s.root(), "Both");
  s.world().local_folder("Both");

  const std::vector<Plan> plans = s.settle();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_THAT(steps(plans[0]), ElementsAre("UpdateBase", "UpdateBase"));
  EXPECT_THAT(s.local_tree(), ElementsAre("Both/", "e\xCC\x81te\xCC\x81.txt=same"));
}

TEST(PlanScenario, BothSidesEditedGiveAConflictCopyThatIsUploadedBesideTheServersVersion) {
  PlanScenario s;
  const NodeId f = put_file(s, s.root(), "f.txt", "v1");
  s.settle();
  ASSERT_THAT(s.server().replace_content(s.space(), f, Content::text("server")), IsOk());
  ASSERT_THAT(s.world().fs().remove_file(path("f.txt")), IsOk());
  s.world().local_file("f.txt", "local");

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  ASSERT_GE(plans.size(), 2u);
  EXPECT_THAT(steps(plans[0]), ElementsAre("ConflictCopy"));
  EXPECT_THAT(steps(plans[1]), ::testing::UnorderedElementsAre("Download", "Upload"));
  const std::vector<std::string> local = s.local_tree();
  ASSERT_EQ(local.size(), 2u);
  EXPECT_THAT(local[0], ::testing::MatchesRegex("f \\(copia in conflitto di PC .*\\)\\.txt=local"));
  EXPECT_EQ(local[1], "f.txt=server");
  EXPECT_THAT(s.server_tree(), ElementsAre("/" + local[0], "/f.txt=server"));
}

TEST(PlanScenario, ANewRemoteFileInANewRemoteFolderAndAnInterruptedDownloadsFile) {
  PlanScenario s;
  const NodeId d = put_folder(s, s.root(), "Docs");
  put_file(s, d, "a.txt", "a");
  const NodeId placed = put_file(s, s.root(), "placed.txt", "placed");
  // A download that wrote its file and stopped before recording it.
  s.world().local_file("placed.txt", "placed");
  const LocalScan scan = s.world().scan();
  s.world().placements.emplace(
      scan.entries()[scan.position(path("placed.txt")).value()].meta.file_id, placed);

  const std::vector<Plan> plans = s.settle();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_THAT(steps(plans[0]),
              ::testing::UnorderedElementsAre("UpdateBase", "LocalMkdir", "Download"));
  EXPECT_THAT(s.local_tree(), ElementsAre("Docs/", "placed.txt=placed", "Docs/a.txt=a"));
}

// The placed file is recorded, then forgotten and held where it lies, since the server's name
// for it cannot be a local name and without the move right the local one cannot be sent: a
// placements row still naming it would pair the two again at every round.
TEST(PlanScenario, AnInterruptedDownloadsFileIsClaimedOnceThroughItsPlacementsRow) {
  PlanScenario s;
  put_folder(s, s.root(), "a");
  const NodeId placed = put_file(s, s.root(), "a/b", "placed");
  s.settle();
  s.world().may_move = false;
  s.world().local_file("a/b", "placed");
  const LocalScan scan = s.world().scan();
  s.world().placements.emplace(
      scan.entries()[scan.position(path("a/b")).value()].meta.file_id, placed);

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  EXPECT_THAT(steps(plans[0]), ElementsAre("UpdateBase"));
  EXPECT_TRUE(s.world().placements.empty());
  EXPECT_FALSE(s.world().base().contains(placed));
  EXPECT_THAT(s.local_tree(), ElementsAre("a/", "a/b=placed"));
}

TEST(PlanScenario, AFolderRemovedLocallyWhoseChildTheServerChangedComesBackWithTheChild) {
  PlanScenario s;
  const NodeId d = put_folder(s, s.root(), "Docs");
  const NodeId x = put_file(s, d, "x.txt", "old");
  put_file(s, d, "y.txt", "y");
  s.settle();
  ASSERT_THAT(s.world().fs().remove_file(path("Docs/x.txt")), IsOk());
  ASSERT_THAT(s.world().fs().remove_file(path("Docs/y.txt")), IsOk());
  ASSERT_THAT(s.world().fs().remove_dir(path("Docs")), IsOk());
  ASSERT_THAT(s.server().replace_content(s.space(), x, Content::text("newer")), IsOk());

  const std::vector<Plan> plans = s.settle();
  ASSERT_FALSE(plans.empty());
  for (const Plan& plan : plans) {
    for (const PlanAction& action : plan.actions) {
      if (const auto* trashed = action.get_if<A::RemoteTrash>()) {
        EXPECT_NE(trashed->node, d) << "the folder holding a changed child is trashed";
        EXPECT_NE(trashed->node, x) << "a child the server changed is trashed";
      }
    }
  }
  // The unchanged child's removal reaches the server; the changed one comes back.
  EXPECT_THAT(s.local_tree(), ElementsAre("Docs/", "Docs/x.txt=newer"));
  EXPECT_THAT(s.server_tree(), ElementsAre("/Docs", "/Docs/x.txt=newer"));
}

TEST(PlanScenario, AFolderMadeWhereADeletedOneFreedItsFileIdIsNoMove) {
  PlanScenario s(platform::NamePlatform::Linux, {.reuse_freed_ids = true});
  const NodeId old = put_folder(s, s.root(), "Old");
  s.settle();
  ASSERT_THAT(s.world().fs().remove_dir(path("Old")), IsOk());
  s.world().local_folder("New");

  const std::vector<Plan> plans = s.settle();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_THAT(steps(plans[0]), ::testing::UnorderedElementsAre("RemoteMkdir New", "RemoteTrash"));
  EXPECT_THAT(s.server_tree(), ElementsAre("/New"));
  EXPECT_NE(node_at(s, "/New"), old);
}

TEST(PlanScenario, WithoutTheWriteRightNothingReachesTheServer) {
  PlanScenario s;
  put_file(s, s.root(), "shared.txt", "theirs");
  s.settle();
  s.world().may_write = false;
  s.world().fs().set_local_copies_dir("/copies");
  s.world().local_file("mine.txt", "mine");

  s.settle();
  EXPECT_THAT(s.server_tree(), ElementsAre("/shared.txt=theirs"));
  EXPECT_THAT(s.local_tree(), ElementsAre("shared.txt=theirs"));
}

// Without the write right a new local file "d/x" is set aside; the server then makes a folder
// "d/x", and a file made in it is set aside too, beside the earlier file rather than below it.
TEST(PlanScenario, WhatIsSetAsideInAFolderWhoseNameAFileSetAsideEarlierHoldsIsKeptBesideIt) {
  PlanScenario s;
  const NodeId d = put_folder(s, s.root(), "d");
  s.settle();
  s.world().may_write = false;
  s.world().fs().set_local_copies_dir("/copies");
  s.world().local_file("d/x", "first");
  s.settle();
  put_folder(s, d, "x");
  s.settle();
  s.world().local_file("d/x/y.txt", "second");

  s.settle();
  EXPECT_THAT(s.local_tree(), ElementsAre("d/", "d/x/"));
  EXPECT_EQ(s.world().fs().read_absolute("/copies/d/x"), "first");
  EXPECT_EQ(s.world().fs().read_absolute("/copies/d/x (2)/y.txt"), "second");
}

}  // namespace plan_plan_scenario_test
}  // namespace
}  // namespace engine::plan
