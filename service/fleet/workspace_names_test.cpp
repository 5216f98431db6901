// Workspace folder names and the member protection settings, on a started fleet over a real
// scratch root.
#include "service/fleet/workspace_names.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/members.h"
#include "service/state/markers.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_workspace_names_test {

namespace fs = std::filesystem;
using test_support::FleetWorld;
using testing_support::IsOk;

// Builds the predicate twice, before and after a workspaces folder exists, so that claims from the
// layout are checked apart from those found on disk.
TEST(WorkspaceNameTaken, LayoutClaimsAndTheWorkspacesFolderEntries) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  fleet.roots.layout.folders["own"] = {"Mine", "Mine"};
  fleet.roots.layout.folders["other"] = {"Theirs", "Theirs"};
  // The third value of each entry is the folder claimed. "Leaving" belongs to another id and is
  // taken, while "Old mine" belongs to "own" and stays free for it.
  fleet.roots.layout.pending_archive = {{"own", "Old", "Old mine", state::ArchiveReason::Revoked},
                                        {"gone", "Gone", "Leaving", state::ArchiveReason::Revoked}};

  // No workspaces folder yet: the layout alone, the default archive name even without a folder.
  auto taken = workspace_name_taken(fleet.roots, fleet.names, "own");
  EXPECT_TRUE(taken(fleet.roots.folder_names.archived_folder));
  EXPECT_TRUE(taken("Theirs"));
  EXPECT_TRUE(taken("Leaving"));
  EXPECT_FALSE(taken("Mine"));
  EXPECT_FALSE(taken("Old mine"));

  fleet.roots.layout.folder_name = "Spazi";
  fleet.roots.layout.archive_name = "Archivio";
  const fs::path spazi = w.make_folder("Spazi");
  w.make_folder("Spazi/Marked own");
  ASSERT_THAT(
      state::write_text_marker((spazi / "Marked own").string(), state::kWorkspaceMarker, "own"),
      IsOk());
  // The right kind of marker with another workspace's id still leaves the name taken.
  w.make_folder("Spazi/Marked other");
  ASSERT_THAT(
      state::write_text_marker((spazi / "Marked other").string(), state::kWorkspaceMarker, "other"),
      IsOk());
  w.make_folder("Spazi/Unmarked");
  // The id matches here but the marker is a share's, so kind and id must both agree before a
  // folder counts as the workspace's own.
  w.make_folder("Spazi/Marked as a share");
  ASSERT_THAT(
      state::write_text_marker((spazi / "Marked as a share").string(), state::kShareMarker, "own"),
      IsOk());
  w.write_file(spazi / "A file", "");
  // The link leads to a folder that carries the right marker, yet its name is expected to be
  // taken: the entry itself has to be the marked folder, not a link to it.
  fs::create_directory_symlink(spazi / "Marked own", spazi / "Link to own");
  // The predicate has to be made again after the folders are in place, because it lists the
  // workspaces folder once, on creation, and copies the layout's names at that point.
  taken = workspace_name_taken(fleet.roots, fleet.names, "own");
  EXPECT_FALSE(taken("Marked own"));
  EXPECT_TRUE(taken("Marked other"));
  EXPECT_TRUE(taken("Unmarked"));
  EXPECT_TRUE(taken("Marked as a share"));
  EXPECT_TRUE(taken("A file"));
  EXPECT_TRUE(taken("Link to own"));
  EXPECT_TRUE(taken("Archivio"));
  // Once the layout names its own archive folder, the default name is no longer claimed and a
  // workspace could use it.
  EXPECT_FALSE(taken(fleet.roots.folder_names.archived_folder));
  EXPECT_FALSE(taken("Nothing here"));
  // No case folding on Linux.
  EXPECT_FALSE(taken("UNMARKED"));
}

// No workspaces folder is set, so the numbering here comes from the layout's claims and the
// default archive name alone.
TEST(WorkspaceFolderName, CleanedThenNumberedWhileTaken) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  fleet.roots.layout.folders["a"] = {"Progetti", "Progetti"};
  struct Case {
    std::string id;
    std::string server_name;
    std::string folder;
  };
  // The Italian name for "c" collides with the default archive folder and gets a number. A name of
  // only dots falls back to one made from the id, a separator or control character turns into an
  // underscore, and 300 letters are cut to 100.
  const std::vector<Case> cases = {
      {"b", "Progetti", "Progetti (2)"},
      {"a", "Progetti", "Progetti"},  // its own folder
      {"c", "Non più sincronizzati", "Non più sincronizzati (2)"},
      {"d", "..", "_d"},
      {"e", "a/b", "a_b"},
      {"f", std::string("x\x01y"), "x_y"},
      {"g", std::string(300, 'n'), std::string(100, 'n')},
  };
  // The results are not written back to the layout, so the cases stay independent: "Progetti (2)"
  // given to "b" is not yet a claim.
  for (const Case& c : cases) {
    EXPECT_EQ(workspace_folder_name(fleet.roots, fleet.names, c.id, c.server_name), c.folder)
        << c.server_name;
  }
  // With "Progetti" and "Progetti (2)" both recorded for other ids, the first free number for "h"
  // is 3.
  fleet.roots.layout.folders["b"] = {"Progetti (2)", "Progetti"};
  EXPECT_EQ(workspace_folder_name(fleet.roots, fleet.names, "h", "Progetti"), "Progetti (3)");
}

TEST(WorkspaceArchiveArea, TheMembersFolderInsideTheArchiveFolder) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  // Without a workspaces folder there is nothing to join the path to, so the result is empty
  // rather than a path directly under the root.
  EXPECT_EQ(workspace_archive_area(fleet.roots, "Alfa"), "");
  fleet.roots.layout.folder_name = "Spazi";
  EXPECT_EQ(workspace_archive_area(fleet.roots, "Alfa"),
            (w.root() / "Spazi" / fleet.roots.folder_names.archived_folder / "Alfa").string());
  fleet.roots.layout.archive_name = "Archivio";
  EXPECT_EQ(workspace_archive_area(fleet.roots, "Alfa"),
            (w.root() / "Spazi/Archivio/Alfa").string());
}

TEST(MemberProtectionConfig, TheFleetsSettingsForEachKindOfMember) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  fleet.protection = ProtectionSettings{2, false, {"bozze/"}};
  fleet.flags.account_kind = AccountKind::Personal;

  // On a personal account the workspace ends with 0 as its last deletion value, while the share
  // below gets the 2 from the settings.
  const MemberProtection workspace = member_protection(fleet.protection, fleet.flags.account_kind,
                                                       MemberKind::Workspace, "Spazi/Alfa");
  EXPECT_EQ(workspace.deletion, (DeletionSettings{5, 30'000, 0}));
  EXPECT_TRUE(workspace.upload_guard);
  EXPECT_EQ(workspace.exclusions, member_exclusions(fleet.protection, "Spazi/Alfa"));
  // The base is held as separate lower-cased components, so "Spazi/Alfa" becomes "spazi" and
  // "alfa".
  EXPECT_EQ(workspace.exclusions.base.components(), (std::vector<std::string>{"spazi", "alfa"}));

  const MemberProtection share =
      member_protection(fleet.protection, fleet.flags.account_kind, MemberKind::Share, "C/Uno");
  EXPECT_EQ(share.deletion, (DeletionSettings{5, 30'000, 2}));
  EXPECT_FALSE(share.upload_guard);

  // Only the account kind changes, and the workspace's confirmation value goes from the personal
  // account's 0 to 1.
  fleet.flags.account_kind = AccountKind::Unknown;
  EXPECT_EQ(member_protection(fleet.protection, fleet.flags.account_kind, MemberKind::Workspace, "")
                .deletion.confirmation,
            1);
}

}  // namespace fleet_workspace_names_test
}  // namespace
}  // namespace service::fleet
