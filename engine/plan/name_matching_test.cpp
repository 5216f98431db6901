/*
 * Tests the name look-ups, the conflict-copy names and the notices against small worlds of remote,
 * local and synced items. Each test arranges a PlanWorld, takes a PlanContext from it and calls
 * the functions on that context, so items and flags have to be in place before `context()`. Id "0"
 * is the root folder. Tests that depend on case folding use Windows rules with a case-insensitive
 * file system; the others keep the world's defaults.
 */
#include "engine/plan/name_matching.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plan/name_forms.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"

namespace engine::plan {
namespace {
namespace plan_name_matching_test {

using test_support::PlanWorld;
using testing_support::IsOk;

NodeId id(std::string text) { return NodeId(std::move(text)); }

TEST(RemoteChildByName, UnderWindowsRulesTheFoldedKeyFindsOnlyAPlaceableChild) {
  PlanWorld w(platform::NamePlatform::Windows,
              test_support::MemFs::Options{.case_insensitive = true});
  // Twins by case: the smaller id is placed, the other has a Collision verdict.
  w.remote_file("1", "0", "report.txt");
  w.remote_file("2", "0", "REPORT.txt");
  PlanContext c = w.context();
  // The premise of the look-ups below: without this verdict, 2 would answer to the folded key as
  // well, and excluding 1 would find it.
  ASSERT_TRUE(c.placements.at(id("2")).is<platform::NameIssue>());
  EXPECT_EQ(remote_child_by_name(c, PlanWorld::kRoot, "Report.txt", NodeId()), id("1"));
  // Not the twin whose name cannot be placed, although it carries the same key.
  EXPECT_EQ(remote_child_by_name(c, PlanWorld::kRoot, "Report.txt", id("1")), std::nullopt);
  // Its own name in the `decomposed` form still finds it.
  EXPECT_EQ(remote_child_by_name(c, PlanWorld::kRoot, "REPORT.txt", id("1")), id("2"));
}

TEST(RemoteChildByName, TheFirstMatchInIdOrderNeverTheExcludedNode) {
  PlanWorld w;
  w.remote_folder("d", "0", "Docs");
  // Added as 9, 3, 5, so the expected answers 3 and, without 3, 5 can only come from id order, not
  // from the order of arrival.
  w.remote_file("9", "d", "a.txt");
  w.remote_file("3", "d", "a.txt");
  w.remote_file("5", "d", "a.txt");
  w.remote_file("4", "d", "Caf\xC3\xA9");  // NFC
  w.remote_file("e", "d", "x.log");
  w.exclusions = compile_exclusions({"*.log"});
  PlanContext c = w.context();
  struct Case {
    std::string name;
    std::string excluded;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"a.txt", "", "3"},          {"a.txt", "3", "5"},
      {"a.txt", "5", "3"},         {"Cafe\xCC\x81", "", "4"},  // the same name decomposed
      {"x.log", "", "e"},  // the same name, whatever its verdict
      {"b.txt", "", std::nullopt},
  };
  for (const Case& k : cases) {
    const std::optional<NodeId> found = remote_child_by_name(c, id("d"), k.name, id(k.excluded));
    EXPECT_EQ(found ? std::optional(found->text()) : std::nullopt, k.found)
        << k.name << " without " << k.excluded;
  }
  // Node 9 is a file, so it has no remote children and the look-up ends at the null table.
  EXPECT_EQ(remote_child_by_name(c, id("9"), "a.txt", NodeId()), std::nullopt);
}

TEST(SiblingsOf, TheNewEntriesOfAFolderUnderOneName) {
  // "é" composed and decomposed; the Kelvin sign, whose form is the ASCII "K".
  const std::string composed = "caf\xC3\xA9.txt";
  const std::string decomposed = "cafe\xCC\x81.txt";
  const std::string kelvin = "\xE2\x84\xAA.txt";
  PlanWorld w;
  w.local_file("Docs/" + composed);
  w.local_file("Docs/" + decomposed);
  w.local_file("Docs/K.txt");
  w.local_file("Docs/" + kelvin);
  w.local_file("Docs/a.txt");
  w.local_file("Other/" + composed);
  const PlanContext c = w.context();
  // The sibling lists hold scan positions, so expected paths are turned into positions first. The
  // path has to be in the scan, as the result is dereferenced unchecked.
  const auto at = [&](const std::string& path) {
    return *c.inputs.local.position(split_path(path));
  };
  const std::vector<std::size_t>* cafe =
      siblings_of(c, "Docs", unicode::normalize(composed, c.inputs.decomposed));
  ASSERT_NE(cafe, nullptr);
  // The order within a list is left open; only its members are compared.
  EXPECT_THAT(*cafe,
              ::testing::UnorderedElementsAre(at("Docs/" + composed), at("Docs/" + decomposed)));
  const std::vector<std::size_t>* k =
      siblings_of(c, "Docs", unicode::normalize("K.txt", c.inputs.decomposed));
  ASSERT_NE(k, nullptr);
  EXPECT_THAT(*k, ::testing::UnorderedElementsAre(at("Docs/K.txt"), at("Docs/" + kelvin)));
  // A name alone in its folder under its form has no list.
  EXPECT_EQ(siblings_of(c, "Docs", "a.txt"), nullptr);
  // The same name exists in `Docs`, but lists are keyed by parent and form together, so the single
  // entry in `Other` has none.
  EXPECT_EQ(siblings_of(c, "Other", unicode::normalize(composed, c.inputs.decomposed)), nullptr);
  EXPECT_EQ(siblings_of(c, "", "a.txt"), nullptr);
}

// NFC and NFD leave ASCII text unchanged and do not fold case, so `a.txt` and `A.txt` keep
// separate forms and no list arises.
TEST(SiblingsOf, NoneWhereEveryNameIsAscii) {
  PlanWorld w;
  w.local_file("Docs/a.txt");
  w.local_file("Docs/A.txt");
  w.local_file("b.txt");
  EXPECT_TRUE(w.context().siblings.empty());
}

TEST(ConflictNameFor, AFreeNameBesideTheItemLocallyAndRemotely) {
  // The text expected from the world's conflict label, device label and clock. It goes before a
  // file's extension, and a number follows it from the second try on.
  const std::string tag = " (copia in conflitto di PC 2024-03-05 1407)";
  struct Case {
    std::string what;
    std::string path;
    bool is_dir;
    std::function<void(PlanWorld&)> arrange;
    std::string copy;
  };
  const Case cases[] = {
      {"the first choice", "Docs/report.docx", false, [](PlanWorld&) {},
       "Docs/report" + tag + ".docx"},
      {"a folder keeps its dots", "Docs/Progetti.2024", true, [](PlanWorld&) {},
       "Docs/Progetti.2024" + tag},
      {"taken by a remote child of the folder", "Docs/report.docx", false,
       [&tag](PlanWorld& w) { w.remote_file("t", "d", "report" + tag + ".docx"); },
       "Docs/report" + tag + " 2.docx"},
      {"taken by a local entry under another case, then remotely", "Docs/report.docx", false,
       [&tag](PlanWorld& w) {
         // Under Windows rules this entry has the same key as the first candidate, and the remote
         // file below holds the one ending in " 2", so the third try is the first free name.
         w.local_file("Docs/REPORT" + tag + ".DOCX");
         w.remote_file("t", "d", "report" + tag + " 2.docx");
       },
       "Docs/report" + tag + " 3.docx"},
      {"in the root", "top.txt", false,
       [&tag](PlanWorld& w) { w.remote_file("t", "0", "top" + tag + ".txt"); },
       "top" + tag + " 2.txt"},
      {"in a folder no node backs, only local names count", "Fresh/a.txt", false,
       [&tag](PlanWorld& w) {
         // `Fresh` exists only on the local side, so no remote table is consulted and the local
         // copy alone pushes the result to " 2".
         w.local_file("Fresh/a.txt");
         w.local_file("Fresh/a" + tag + ".txt");
       },
       "Fresh/a" + tag + " 2.txt"},
  };
  for (const Case& k : cases) {
    PlanWorld w(platform::NamePlatform::Windows,
                test_support::MemFs::Options{.case_insensitive = true});
    // Shared by all cases. The item asked about need not exist, as with `Docs/Progetti.2024`: only
    // its parent is looked up, to find the remote folder.
    w.synced_folder("d", "0", "Docs");
    w.synced_file("r", "d", "report.docx");
    // Runs after the shared folder exists, since some cases add children to node "d", and before
    // the context is taken.
    k.arrange(w);
    PlanContext c = w.context();
    EXPECT_EQ(join_path(conflict_name_for(c, split_path(k.path), k.is_dir)), k.copy) << k.what;
  }
}

TEST(ConflictNameFor, RemoteNamesCompareInTheDecomposedForm) {
  const std::string tag = " (copia in conflitto di PC 2024-03-05 1407)";
  PlanWorld w;
  w.synced_file("r", "0", "Caf\xC3\xA9.txt");
  // The first choice's name held by the server in NFD.
  w.remote_file("t", "0", "Cafe\xCC\x81" + tag + ".txt");
  PlanContext c = w.context();
  // Compared byte by byte, the first choice would look free, since the local name is composed and
  // the remote one decomposed. The result keeps the composed bytes of the path given; only the
  // comparison normalises.
  EXPECT_EQ(join_path(conflict_name_for(c, split_path("Caf\xC3\xA9.txt"), false)),
            "Caf\xC3\xA9" + tag + " 2.txt");
}

TEST(ReportIncompatibleName, OnlyForANameIssueWithTheRemoteTextAndParent) {
  PlanWorld w;
  w.exclusions = compile_exclusions({"*.log"});
  w.remote_folder("d", "0", "Docs").web_url = "https://archivio.example/d";
  // 300 characters against a limit of 255: the one node here whose verdict is a NameIssue.
  w.remote_file("long", "d", std::string(300, 'n'));
  w.remote_file("ok", "d", "ok.txt");
  w.remote_file("x", "d", "x.log");
  // Its parent id names no remote row, so the node hangs from nothing the world knows.
  w.remote_file("lost", "missing", "lost.txt");
  PlanContext c = w.context();
  // A placeable node, an excluded one, one with an unknown parent and an id the world never had:
  // each must pass without a notice.
  for (const char* node : {"ok", "x", "lost", "unknown"}) report_incompatible_name(c, id(node));
  EXPECT_TRUE(c.plan.notices.empty());
  report_incompatible_name(c, id("long"));
  EXPECT_THAT(c.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::IncompatibleName{
                  "/Docs/" + std::string(300, 'n'), id("d"), "https://archivio.example/d",
                  platform::NameIssue::name_too_long(300, 255)})));
}

TEST(ReportReadOnly, AViolationWithTheWriteRightElseTheRolesRestriction) {
  PlanWorld w;
  PlanContext with = w.context();
  report_read_only(with, "a.txt", protocol::ReadOnlyReason::LegalHold);
  // The first report is already made when the right is withdrawn, so each notice belongs to one
  // setting.
  w.may_write = false;
  PlanContext without = w.context();
  report_read_only(without, "a.txt", protocol::ReadOnlyReason::LegalHold);
  EXPECT_THAT(with.plan.notices, ::testing::ElementsAre(PlanNotice(PlanNotice::ReadOnlyViolation{
                                     "a.txt", protocol::ReadOnlyReason::LegalHold})));
  // The 2 is the numeric value of `Restriction::ChangeRefused`, so renumbering that enum would
  // fail here.
  EXPECT_THAT(without.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::RoleRestricted{"a.txt", 2})));
}

TEST(ReportCrossMove, CrossedAlwaysAndANoticeOnlyForTheTopOfTheMissingSubtree) {
  PlanWorld w;
  w.synced_folder("a", "0", "a");
  w.synced_file("f", "a", "f.txt");
  // The file goes first, so that the folder is empty when it is removed. Both nodes keep their
  // synced state but have no local copy, which makes `a` the top of the missing subtree.
  ASSERT_THAT(w.fs().remove_file(split_path("a/f.txt")), IsOk());
  ASSERT_THAT(w.fs().remove_dir(split_path("a")), IsOk());
  PlanContext c = w.context();
  // The child still gets Crossed; it only stays silent because its folder is missing too.
  EXPECT_EQ(report_cross_move(c, id("f"), split_path("a/f.txt")),
            NodeOutcome(NodeOutcome::Crossed{}));
  EXPECT_TRUE(c.plan.notices.empty());
  EXPECT_EQ(report_cross_move(c, id("a"), split_path("a")), NodeOutcome(NodeOutcome::Crossed{}));
  EXPECT_THAT(c.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::CrossPerimeterMove{id("a"), "a"})));
}

}  // namespace plan_name_matching_test
}  // namespace
}  // namespace engine::plan
