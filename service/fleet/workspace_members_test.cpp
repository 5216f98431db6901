// The workspace refresh on real engines over the fake server: workspaces are added, renamed,
// re-permissioned and removed in the model, names and markers live on a real scratch root, and
// move failures come through the injectable move calls.
#include "service/fleet/workspace_members.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/members.h"
#include "service/fleet/workspace_archive.h"
#include "service/root/posix_root_fs.h"
#include "service/state/markers.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_workspace_members_test {

namespace fs = std::filesystem;
using state::ArchiveReason;
using test_support::ApiOp;
using test_support::FleetWorld;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::IsOk;

// The clock is set one minute past this midnight, which fixes the dated suffix that archived
// folders get in the expectations below.
constexpr std::uint64_t kMarch5 = 1'772'668'800;  // 2026-03-05T00:00:00Z
const std::string kFolder = "Spazi di lavoro";
const std::string kArchive = "Non più sincronizzati";

// A fleet past its first good cycle, workspaces active, the account data read once and the
// organisation choosing to synchronise new workspaces.
struct RefreshWorld {
  // Declared before `fleet`, which is built from it; members are destroyed in reverse order, so
  // the world outlives the fleet.
  FleetWorld w;
  FleetContext fleet;

  RefreshWorld() : fleet(w.start_or_abort()) {
    w.clock().set_unix_secs(kMarch5 + 60);
    fleet.flags.workspaces_active = true;
    fleet.flags.first_sync_done = true;
    fleet.flags.workspaces_default_known = true;
    // This sets the choice on the fake server's account, not in the flags, so a refresh has to
    // fetch it. The tests that count account requests rely on that.
    organisation_default(true);
  }
  void organisation_default(std::optional<bool> sync) {
    w.model().edit_account(
        [sync](protocol::AccountStatus& a) { a.workspaces_default_sync = sync; });
  }
  void add(
      const std::string& id, const std::string& name,
      protocol::WorkspacePermissions permissions = test_support::WorkspaceSeed::all_permissions()) {
    // The root id differs from the workspace id ("r1" for "1"), so one used in place of the other
    // would not match.
    w.model().add_workspace(
        {.id = id, .name = name, .root_id = "r" + id, .permissions = permissions});
  }
  // Void because ASSERT_THAT returns from the function it stands in. A failure ends this helper
  // and marks the test failed, but the test body goes on.
  void refresh() {
    ASSERT_THAT(
        refresh_workspaces(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener()),
        IsOk());
  }
  // Holds while the workspaces folder has its plain name. Tests that force another name build
  // their paths themselves.
  fs::path folder(const std::string& name) const { return w.root() / kFolder / name; }
  bool open(const std::string& id) const { return fleet.members.workspace_members.contains(id); }
  // Empty when the layout has no entry, so a test can compare with a name directly or check for
  // absence.
  std::optional<std::string> folder_of(const std::string& id) const {
    const auto found = fleet.roots.layout.folders.find(id);
    if (found == fleet.roots.layout.folders.end()) return std::nullopt;
    return found->second.folder;
  }
  std::size_t calls(ApiOp op) { return w.api().hooks().count_of(op); }
};

// One row per state a listed workspace can be in when the refresh meets it.
TEST(RefreshWorkspaces, EachStateOfAListedWorkspace) {
  // `given` runs with workspace 1 on the server but before the refresh, `then` right after it. A
  // row with an empty `given` shows the world's default.
  struct Case {
    std::string row;
    std::function<void(RefreshWorld&)> given;
    std::function<void(RefreshWorld&)> then;
  };
  const std::vector<Case> cases = {
      {"undecided, the organisation's choice not known",
       [](RefreshWorld& r) { r.fleet.flags.workspaces_default_known = false; },
       [](RefreshWorld& r) {
         // No account request either: with the default unknown, the refresh leaves reading the
         // account data to others and the workspace to a later pass.
         EXPECT_TRUE(r.fleet.roots.layout.is_undecided("1"));
         EXPECT_FALSE(r.open("1"));
         EXPECT_FALSE(r.fleet.roots.layout.folder_name);
         EXPECT_EQ(r.calls(ApiOp::Account), 0u);
       }},
      {"undecided, the organisation synchronises new workspaces", [](RefreshWorld&) {},
       [](RefreshWorld& r) {
         // The full path in one pass: the account is read, the workspace selected, the workspaces
         // folder named and made, and the member opened.
         EXPECT_TRUE(r.fleet.roots.layout.selected.contains("1"));
         EXPECT_THAT(r.w.lines(), Contains("INFO spazio 1 nuovo: da sincronizzare"));
         EXPECT_TRUE(r.open("1"));
         EXPECT_EQ(r.folder_of("1"), "Uno");
         EXPECT_EQ(r.fleet.roots.layout.folder_name, kFolder);
         EXPECT_EQ(r.fleet.roots.layout.archive_name, kArchive);
         EXPECT_EQ(r.calls(ApiOp::Account), 1u);
       }},
      {"undecided, the organisation keeps new workspaces online only",
       [](RefreshWorld& r) { r.organisation_default(false); },
       [](RefreshWorld& r) {
         // Nothing selected means no workspaces folder: it is named when the first workspace is
         // placed, not when the list arrives.
         EXPECT_TRUE(r.fleet.roots.layout.excluded.contains("1"));
         EXPECT_THAT(r.w.lines(), Contains("INFO spazio 1 nuovo: solo online"));
         EXPECT_FALSE(r.open("1"));
         EXPECT_FALSE(r.fleet.roots.layout.folder_name);
       }},
      {"undecided, the organisation has no choice",
       [](RefreshWorld& r) { r.organisation_default(std::nullopt); },
       [](RefreshWorld& r) {
         // No choice gives the same result as an explicit false.
         EXPECT_TRUE(r.fleet.roots.layout.excluded.contains("1"));
         EXPECT_THAT(r.w.lines(), Contains("INFO spazio 1 nuovo: solo online"));
       }},
      {"being evicted",
       [](RefreshWorld& r) {
         // Unselected with a folder entry would be retired as deselected. Being in `evicting` is
         // the one thing that prevents it, so the entry and the empty archive queue are what this
         // row checks.
         r.fleet.roots.layout.set_selected("1", false);
         r.fleet.roots.layout.evicting.insert("1");
         r.fleet.roots.layout.folder_name = kFolder;
         r.fleet.roots.layout.folders["1"] = {"Uno", "Uno"};
       },
       [](RefreshWorld& r) {
         EXPECT_FALSE(r.open("1"));
         EXPECT_EQ(r.folder_of("1"), "Uno");
         EXPECT_THAT(r.fleet.roots.layout.pending_archive, IsEmpty());
       }},
      {"selected while the first choice is pending",
       [](RefreshWorld& r) {
         // The check comes before the workspaces folder is made, so not even its name is chosen.
         r.fleet.roots.layout.set_selected("1", true);
         r.fleet.flags.first_choice = true;
       },
       [](RefreshWorld& r) {
         EXPECT_FALSE(r.open("1"));
         EXPECT_FALSE(r.fleet.roots.layout.folder_name);
       }},
      {"selected, its folder waiting in the archive queue",
       [](RefreshWorld& r) {
         r.fleet.roots.layout.set_selected("1", true);
         r.fleet.roots.layout.folder_name = kFolder;
         // The file shows that the folder is taken back where it stands, with its contents, and
         // not made anew.
         r.w.write_file(r.w.make_folder(kFolder + "/Vecchio") / "nota.txt", "mia");
         r.fleet.roots.layout.pending_archive.push_back(
             {"1", "Uno", "Vecchio", ArchiveReason::Revoked});
       },
       [](RefreshWorld& r) {
         EXPECT_TRUE(r.open("1"));
         EXPECT_EQ(r.folder_of("1"), "Vecchio");
         EXPECT_THAT(r.fleet.roots.layout.pending_archive, IsEmpty());
         EXPECT_TRUE(fs::exists(r.folder("Vecchio") / "nota.txt"));
         // The archive folder was not made on the way: the queue entry was dropped before anything
         // acted on it.
         EXPECT_FALSE(fs::exists(r.w.root() / kFolder / kArchive));
       }},
      {"selected, with a folder entry",
       [](RefreshWorld& r) {
         r.fleet.roots.layout.set_selected("1", true);
         r.fleet.roots.layout.folder_name = kFolder;
         // The folder comes first, the server's name second. That name matches the list, so no
         // rename is followed and the folder stays "Altro" although the workspace is called "Uno".
         r.fleet.roots.layout.folders["1"] = {"Altro", "Uno"};
       },
       [](RefreshWorld& r) {
         EXPECT_TRUE(r.open("1"));
         EXPECT_EQ(r.folder_of("1"), "Altro");
         EXPECT_EQ(service::workspaces::read_workspace_marker(r.folder("Altro").string()), "1");
       }},
      {"online only, with a folder entry",
       [](RefreshWorld& r) {
         r.fleet.roots.layout.set_selected("1", false);
         r.fleet.roots.layout.folder_name = kFolder;
         // A real folder, so that the retirement has something to move into the archive.
         r.w.make_folder(kFolder + "/Uno");
         r.fleet.roots.layout.folders["1"] = {"Uno", "Uno"};
       },
       [](RefreshWorld& r) {
         EXPECT_FALSE(r.folder_of("1"));
         EXPECT_TRUE(fs::exists(r.w.root() / kFolder / kArchive / "Uno (2026-03-05)"));
         ASSERT_EQ(r.fleet.roots.layout.archived.size(), 1u);
         EXPECT_EQ(r.fleet.roots.layout.archived[0].reason, ArchiveReason::Deselected);
       }},
      {"online only, without a folder entry",
       [](RefreshWorld& r) { r.fleet.roots.layout.set_selected("1", false); },
       [](RefreshWorld& r) {
         // Neither selected nor holding a folder, so none of the branches applies and the layout
         // gains nothing.
         EXPECT_FALSE(r.open("1"));
         EXPECT_FALSE(r.fleet.roots.layout.folder_name);
         EXPECT_THAT(r.fleet.roots.layout.archived, IsEmpty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // A new world for each row, so that call counts and layouts do not carry over.
    RefreshWorld r;
    r.add("1", "Uno");
    c.given(r);
    // The saved file starts out equal to the layout in memory, including what `given` changed
    // behind its back.
    save_layout(r.fleet.roots);
    r.refresh();
    c.then(r);
    EXPECT_EQ(r.calls(ApiOp::Workspaces), 1u);
    // Comparing the saved layout with the one in memory catches a change that the refresh made but
    // did not save.
    EXPECT_EQ(state::Layout::load(r.w.state().string()), r.fleet.roots.layout);
  }
}

TEST(RefreshWorkspaces, TheGateKeepsTheServerUnaskedUntilItsTime) {
  // `asks` is the expected outcome, both for the list request and for the folder on disk.
  struct Case {
    std::string row;
    std::optional<bool> active;
    bool first_sync_done;
    bool folder_recorded;
    bool asks;
  };
  // The two rows before the first good cycle differ in the recorded folder alone: having one is
  // enough to let the refresh through. An unknown state and workspaces turned off stop it whatever
  // the rest says.
  const std::vector<Case> cases = {
      {"workspaces not known yet", std::nullopt, true, true, false},
      {"workspaces off", false, true, true, false},
      {"before the first good cycle", true, false, false, false},
      {"before the first good cycle, a folder recorded", true, false, true, true},
      {"after the first good cycle", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    RefreshWorld r;
    r.add("1", "Uno");
    r.fleet.flags.workspaces_active = c.active;
    r.fleet.flags.first_sync_done = c.first_sync_done;
    if (c.folder_recorded) r.fleet.roots.layout.folder_name = kFolder;
    r.refresh();
    EXPECT_EQ(r.calls(ApiOp::Workspaces), c.asks ? 1u : 0u);
    // Workspace 1 is selected by the organisation's default, so a refresh that asks also makes the
    // workspaces folder. Its existence is a second witness that the gate opened.
    EXPECT_EQ(fs::exists(r.w.root() / kFolder), c.asks);
  }
}

TEST(RefreshWorkspaces, AListTheServerRefusesOrCannotGive) {
  RefreshWorld r;
  r.add("1", "Uno");
  r.refresh();
  ASSERT_TRUE(r.open("1"));

  // `nth` counts the list requests of this world: the opening refresh made the first, so the
  // network fault hits the second and the refusal further down the third.
  r.w.api().hooks().add_fault(
      {.op = ApiOp::Workspaces, .error = protocol::ClientError::network("rete giù"), .nth = 2});
  // Called directly, since the helper expects success.
  const auto failed = refresh_workspaces(r.fleet.members, r.fleet.server, r.fleet.roots,
                                         r.fleet.flags, r.fleet.opener());
  EXPECT_EQ(failed, std::unexpected(protocol::ClientError::network("rete giù")));
  EXPECT_THAT(r.w.lines(), Contains("AVVISO elenco degli spazi non letto: " +
                                    protocol::ClientError::network("rete giù").text()));
  // A list that could not be read changes nothing: the member stays open and the previous list is
  // kept.
  EXPECT_TRUE(r.open("1"));
  EXPECT_TRUE(r.fleet.server.server_workspaces);

  protocol::ApiError off;
  off.code = protocol::ErrorCode::FeatureDisabled;
  r.w.api().hooks().add_fault(
      {.op = ApiOp::Workspaces, .error = protocol::ClientError::api(off), .nth = 3});
  r.refresh();
  // The refusal is a successful refresh that turns workspaces off. The member closes and the list
  // is dropped, but the folder and its entry stay for the day the feature returns.
  EXPECT_EQ(r.fleet.flags.workspaces_active, false);
  EXPECT_FALSE(r.open("1"));
  EXPECT_FALSE(r.fleet.server.server_workspaces);
  EXPECT_TRUE(fs::exists(r.folder("Uno")));  // nothing archived
  EXPECT_EQ(r.folder_of("1"), "Uno");

  // Back on: the first good list says so once.
  r.fleet.flags.workspaces_active = true;
  r.refresh();
  r.refresh();
  EXPECT_TRUE(r.open("1"));
  const std::vector<ServiceEvent> said = r.w.notices();
  // Exactly two notices: the second refresh after the return finds the flag already cleared, and
  // reopening the member adds none.
  EXPECT_THAT(
      said,
      ElementsAre(
          ServiceEvent{std::nullopt, std::nullopt, NoticeView(NoticeView::WorkspacesUnavailable{})},
          ServiceEvent{std::nullopt, std::nullopt, NoticeView(NoticeView::WorkspacesAvailable{})}));
}

TEST(RefreshWorkspaces, AnEmptyListRetiresEveryFolderAndMemberAsRevokedInIdOrder) {
  RefreshWorld r;
  // Added in reverse, so that the order expected below cannot come from the order of insertion.
  r.add("b", "Bi");
  r.add("a", "A");
  r.refresh();
  ASSERT_TRUE(r.open("a") && r.open("b"));
  // A folder entry without a member, as after an engine that did not open.
  r.w.make_folder(kFolder + "/Ci");
  // No workspace "c" was added to the server, so this entry is retired through the layout alone,
  // without a member to close.
  r.fleet.roots.layout.folders["c"] = {"Ci", "Ci"};
  r.w.model().remove_workspace("a");
  r.w.model().remove_workspace("b");

  r.refresh();
  EXPECT_TRUE(r.fleet.members.workspace_members.empty());
  EXPECT_TRUE(r.fleet.roots.layout.folders.empty());
  std::vector<std::string> archived;
  for (const ServiceEvent& event : r.w.notices()) {
    const auto& notice = std::get<NoticeView>(event.payload);
    const auto* moved = notice.get_if<NoticeView::WorkspaceArchived>();
    // Fatal, because the next lines dereference the pointer. It also proves that nothing but
    // archive notices was sent.
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->reason, ArchiveReason::Revoked);
    archived.push_back(*event.perimeter);
  }
  // "c" has no member yet takes its place in the same order, since folders and members are
  // gathered into one sorted set first.
  EXPECT_THAT(archived, ElementsAre("ws:a", "ws:b", "ws:c"));
  for (const std::string name : {"A", "Bi", "Ci"}) {
    EXPECT_TRUE(fs::exists(r.w.root() / kFolder / kArchive / (name + " (2026-03-05)"))) << name;
  }
  // The stores go with the folders. For "c" there was none to begin with.
  for (const std::string id : {"a", "b", "c"}) {
    EXPECT_FALSE(fs::exists(member_db_path(r.fleet.roots.state_folder, kWorkspaceStores, id)))
        << id;
  }
  EXPECT_FALSE(r.w.shared_state().member_states.contains("ws:a"));
}

TEST(RefreshWorkspaces, AWorkspaceListedBeforeTheAccountDataIsDecidedOnceTheyArrive) {
  RefreshWorld r;
  r.fleet.flags.workspaces_default_known = false;
  r.add("1", "Uno");
  r.refresh();
  EXPECT_TRUE(r.fleet.roots.layout.is_undecided("1"));
  // The line about a new workspace is written at the decision, so its absence shows that none was
  // made.
  EXPECT_THAT(r.w.lines(), Not(Contains(::testing::HasSubstr("nuovo"))));

  r.fleet.flags.workspaces_default_known = true;
  r.refresh();
  EXPECT_TRUE(r.open("1"));
  // Decided now: further refreshes read no account data.
  r.refresh();
  // One in total: the first refresh did not ask because the default was unknown, the second asked,
  // and the third had nothing left to decide.
  EXPECT_EQ(r.calls(ApiOp::Account), 1u);
}

TEST(RefreshWorkspaces, AFailedAccountReadKeepsThePreviousDefault) {
  RefreshWorld r;
  // The flags and the server disagree on purpose. The workspace ends up selected only if the value
  // in the flags is the one used.
  r.fleet.flags.workspaces_default_sync = true;
  r.organisation_default(false);
  r.add("1", "Uno");
  // The high count keeps the account request failing however often it is made.
  r.w.api().hooks().add_fault({.op = ApiOp::Account, .nth = 1, .count = 100});
  r.refresh();
  EXPECT_TRUE(r.fleet.roots.layout.selected.contains("1"));
  EXPECT_EQ(r.fleet.flags.workspaces_default_sync, true);
}

TEST(RefreshWorkspaces, FolderNamesAvoidEachOtherTheArchiveFolderAndForeignFolders) {
  RefreshWorld r;
  // A foreign folder of the workspaces folder's name, and of its labelled name.
  r.w.make_folder(kFolder);
  r.w.make_folder(kFolder + " (Velucarta)");
  // Both the plain and the labelled name are taken, which leaves the labelled name with a counter.
  const std::string holder = kFolder + " (Velucarta) (2)";
  r.add("1", "Progetti");
  r.add("2", "Progetti");
  // The third workspace carries the name reserved for the archive folder.
  r.add("3", kArchive);
  // The last two names cannot be used as folders as they stand: one means the parent folder, the
  // other holds a separator.
  r.add("4", "..");
  r.add("5", "a/b");
  r.refresh();
  EXPECT_EQ(r.fleet.roots.layout.folder_name, holder);
  EXPECT_TRUE(r.fleet.special_folders->for_each(r.fleet.names, holder));
  EXPECT_THAT(r.w.lines(), Contains("INFO cartella degli spazi: " + holder));
  EXPECT_EQ(state::RootMarker::read((r.w.root() / holder).string(), state::kWorkspacesMarker),
            r.w.owner());
  EXPECT_EQ(r.folder_of("1"), "Progetti");
  EXPECT_EQ(r.folder_of("2"), "Progetti (2)");
  // The archive folder does not exist at this point. Its name is avoided all the same, so a later
  // archiving finds it free.
  EXPECT_EQ(r.folder_of("3"), kArchive + " (2)");
  // Nothing usable is left of "..", so the folder is named after the workspace id, "4", behind an
  // underscore.
  EXPECT_EQ(r.folder_of("4"), "_4");
  EXPECT_EQ(r.folder_of("5"), "a_b");
  // Each folder holds the id of its own workspace, so the two called "Progetti" are told apart by
  // their markers.
  for (const std::string id : {"1", "2", "3", "4", "5"}) {
    EXPECT_TRUE(r.open(id)) << id;
    EXPECT_EQ(service::workspaces::read_workspace_marker(
                  (r.w.root() / holder / *r.folder_of(id)).string()),
              id);
  }
  EXPECT_THAT(r.w.lines(), Contains("INFO spazio 1 aperto nella cartella Progetti (Editor)"));
}

TEST(RefreshWorkspaces, TheWorkspacesFolderTakesTheLabelledNameBesideAForeignFolder) {
  RefreshWorld r;
  // A plain file blocks the name just as a folder does, and is left alone.
  r.w.write_file(r.w.root() / kFolder, "un file dell'utente");
  r.add("1", "Uno");
  r.refresh();
  EXPECT_EQ(r.fleet.roots.layout.folder_name, kFolder + " (Velucarta)");
  EXPECT_TRUE(fs::exists(r.w.root() / (kFolder + " (Velucarta)") / "Uno"));
}

TEST(RefreshWorkspaces, WhileTheFirstChoiceIsPendingDecisionsAndRetirementsStillHappen) {
  RefreshWorld r;
  // Workspace 1 is undecided and workspace 2 is unselected with a folder. The pending choice must
  // stop neither the decision for the first nor the archiving of the second, only the placing.
  r.fleet.flags.first_choice = true;
  r.fleet.roots.layout.folder_name = kFolder;
  r.w.make_folder(kFolder + "/Due");
  r.fleet.roots.layout.set_selected("2", false);
  r.fleet.roots.layout.folders["2"] = {"Due", "Due"};
  r.add("1", "Uno");
  r.add("2", "Due");
  r.refresh();
  EXPECT_TRUE(r.fleet.roots.layout.selected.contains("1"));
  EXPECT_FALSE(r.open("1"));
  EXPECT_FALSE(r.folder_of("1"));
  EXPECT_FALSE(r.folder_of("2"));
  EXPECT_TRUE(fs::exists(r.w.root() / kFolder / kArchive / "Due (2026-03-05)"));
}

TEST(RefreshWorkspaces, AFolderWithThisWorkspacesMarkerIsReusedAnyOtherEntryIsNot) {
  RefreshWorld r;
  r.fleet.roots.layout.folder_name = kFolder;
  r.w.write_file(r.w.make_folder(kFolder + "/Mio") / "tenuto.txt", "mio");
  // The layout has no entry for this folder, so its marker is all that links it to workspace 1.
  ASSERT_THAT(state::write_text_marker(r.folder("Mio").string(), state::kWorkspaceMarker, "1"),
              IsOk());
  r.w.make_folder(kFolder + "/Altrui");
  ASSERT_THAT(state::write_text_marker(r.folder("Altrui").string(), state::kWorkspaceMarker, "x"),
              IsOk());
  // The third obstacle is a file without a marker, which cannot be reused whatever its name.
  r.w.write_file(r.w.root() / kFolder / "File", "");
  // The workspaces folder's marker names another account: it is rewritten.
  ASSERT_THAT(state::RootMarker::write({"https://altro.example", "altro@example.test"},
                                       (r.w.root() / kFolder).string(), state::kWorkspacesMarker),
              IsOk());
  r.add("1", "Mio");
  r.add("2", "Altrui");
  r.add("3", "File");
  r.refresh();
  // "Mio" is taken over with its contents. The folder with the marker "x" and the plain file both
  // push their workspaces to a name with a counter.
  EXPECT_EQ(r.folder_of("1"), "Mio");
  EXPECT_TRUE(fs::exists(r.folder("Mio") / "tenuto.txt"));
  EXPECT_EQ(r.folder_of("2"), "Altrui (2)");
  EXPECT_EQ(r.folder_of("3"), "File (2)");
  EXPECT_EQ(state::RootMarker::read((r.w.root() / kFolder).string(), state::kWorkspacesMarker),
            r.w.owner());
}

TEST(RefreshWorkspaces, AServerRenameMovesTheFolderAndReopensTheMember) {
  RefreshWorld r;
  r.add("1", "Uno");
  r.refresh();
  // A file of the user's, to prove that the folder is moved and not made anew under the new name.
  r.w.write_file(r.folder("Uno") / "nota.txt", "mia");
  r.w.model().rename_workspace("1", "Primo");
  r.refresh();
  EXPECT_EQ(r.folder_of("1"), "Primo");
  EXPECT_EQ(r.fleet.roots.layout.folders.at("1").server_name, "Primo");
  EXPECT_TRUE(fs::exists(r.folder("Primo") / "nota.txt"));
  EXPECT_FALSE(fs::exists(r.folder("Uno")));
  ASSERT_TRUE(r.open("1"));
  // The member's own record has the new folder too, since it was built again when the engine
  // reopened.
  EXPECT_EQ(r.fleet.members.workspace_members.at("1").folder, "Primo");
  EXPECT_EQ(r.fleet.members.workspace_members.at("1").name, "Primo");
  EXPECT_THAT(r.w.lines(), Contains("INFO spazio 1 rinominato: cartella Uno → Primo"));
  // The paths in the notice start at the synced root and include the workspaces folder.
  EXPECT_THAT(r.w.notices(), ElementsAre(ServiceEvent{"ws:1", "Primo",
                                                      NoticeView(NoticeView::WorkspaceRenamed{
                                                          kFolder + "/Uno", kFolder + "/Primo"})}));
}

TEST(RefreshWorkspaces, ARenameOntoATakenNameKeepsTheFolderAndRecordsTheNewName) {
  struct Case {
    std::string row;
    int err;
    bool warns;
  };
  // Both errors leave the folder in place. EEXIST means that the name is taken, an ordinary
  // outcome that is not logged; EBUSY is a real failure and gives a warning.
  const std::vector<Case> cases = {
      {"the name taken at the move", EEXIST, false},
      {"the move refused", EBUSY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    RefreshWorld r;
    r.add("1", "Uno");
    r.refresh();
    // Replaces the rename call alone and returns the error number as its result. The other calls
    // keep the behaviour of the base class, so reopening the member still works on the real disk.
    struct Refuse final : platform::std_fs::FsCalls {
      int err = 0;
      int rename_noreplace(int, const char*, int, const char*) const override { return err; }
    } refuse;
    refuse.err = c.err;
    const root::PosixRootFs refusing(refuse);
    // The layout keeps a plain pointer. `refusing` is declared after `r` and goes first, so the
    // system implementation is put back before the row ends.
    r.fleet.roots.fs = &refusing;
    r.w.model().rename_workspace("1", "Primo");
    r.refresh();
    EXPECT_EQ(r.folder_of("1"), "Uno");
    EXPECT_EQ(r.fleet.roots.layout.folders.at("1").server_name, "Primo");
    // The member was closed for the attempted move and must be open again on the old folder.
    EXPECT_TRUE(r.open("1"));
    EXPECT_TRUE(fs::exists(r.folder("Uno")));
    EXPECT_THAT(r.w.notices(), IsEmpty());
    const auto warning =
        Contains(::testing::StartsWith("AVVISO spazio 1: cartella non rinominata ("));
    if (c.warns) {
      EXPECT_THAT(r.w.lines(), warning);
      EXPECT_THAT(r.w.lines(), Contains(::testing::EndsWith("), resta Uno")));
    } else {
      EXPECT_THAT(r.w.lines(), Not(warning));
    }
    // Not tried again until the server renames it once more.
    r.fleet.roots.fs = &root::system_root_fs();
    // The move would succeed this time, yet the folder stays "Uno": the recorded server name is
    // already "Primo", so the refresh sees no rename.
    r.refresh();
    EXPECT_EQ(r.folder_of("1"), "Uno");
  }
}

TEST(RefreshWorkspaces, AnOpenMemberFollowsItsPermissions) {
  RefreshWorld r;
  r.add("1", "Uno");
  r.refresh();
  ASSERT_TRUE(r.open("1"));
  // The seed grants delete and move, and write is true for each listed workspace.
  EXPECT_EQ(r.fleet.members.workspace_members.at("1").engine.config().rights,
            (engine::PerimeterRights{true, true, true}));
  protocol::WorkspacePermissions fewer = test_support::WorkspaceSeed::all_permissions();
  fewer.delete_ = false;
  fewer.move = false;
  r.w.model().set_workspace_permissions("1", fewer);
  r.refresh();
  const WorkspaceMember& member = r.fleet.members.workspace_members.at("1");
  // Write stays true although the server took the other two away. The table and the engine are
  // checked separately, because the update sets each of them on its own.
  EXPECT_EQ(member.rights, (engine::PerimeterRights{false, false, true}));
  EXPECT_EQ(member.engine.config().rights, (engine::PerimeterRights{false, false, true}));
  EXPECT_THAT(r.w.lines(),
              Contains("INFO spazio 1: permessi PerimeterRights { delete: false, move_: false, "
                       "write: true }"));
  // Unchanged rights say nothing more.
  const std::size_t lines = r.w.lines().size();
  r.refresh();
  // The count of lines is the check: a refresh that applied the same rights again would log them
  // again.
  EXPECT_EQ(r.w.lines().size(), lines);
}

TEST(OpenWorkspaceMember, AMemberThatCannotOpenIsLoggedAndTriedAgainAtTheNextRefresh) {
  struct Case {
    std::string row;
    std::function<void(RefreshWorld&)> given;
    std::string line;
  };
  // The rows fail at successive stages: making the workspaces folder, making the member's folder,
  // and opening the engine.
  const std::vector<Case> cases = {
      {"the synced root is gone", [](RefreshWorld& r) { fs::remove_all(r.w.root()); },
       "ERRORE cartella degli spazi non creata: cartella sincronizzata non raggiungibile"},
      {"a file stands where the member folder goes",
       [](RefreshWorld& r) {
         // The folder is recorded beforehand. Otherwise the choice of a name would step around the
         // file and the opening would succeed.
         r.fleet.roots.layout.folder_name = kFolder;
         r.fleet.roots.layout.folders["1"] = {"Uno", "Uno"};
         r.w.make_folder(kFolder);
         r.w.write_file(r.folder("Uno"), "un file");
       },
       "ERRORE cartella dello spazio 1 non creata: "},
      {"the store cannot be opened",
       [](RefreshWorld& r) {
         // A directory at the path of the database, so that the store cannot be opened as a file.
         fs::create_directories(member_db_path(r.fleet.roots.state_folder, kWorkspaceStores, "1"));
       },
       "ERRORE motore dello spazio 1 non aperto: Db("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    RefreshWorld r;
    r.add("1", "Uno");
    // Selected by hand, so the rows do not depend on the account request or on a decision.
    r.fleet.roots.layout.set_selected("1", true);
    c.given(r);
    r.refresh();
    // Counts by prefix, since the end of some lines is the system's own error text.
    auto said = [&] {
      const std::vector<std::string> lines = r.w.lines();
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(c.line); });
    };
    EXPECT_FALSE(r.open("1"));
    EXPECT_EQ(said(), 1);
    r.refresh();
    EXPECT_FALSE(r.open("1"));
    // Two refreshes, two lines: a failed opening leaves no member, so the next refresh starts it
    // again from the beginning.
    EXPECT_EQ(said(), 2);
  }
}

TEST(OpenWorkspaceMember, TheMembersSettingsAndItsSetAsideArea) {
  RefreshWorld r;
  // Set before the refresh, because the protection is installed while the member is being opened.
  r.fleet.protection = ProtectionSettings{50, true, {"bozze"}};
  r.add("1", "Uno");
  r.refresh();
  ASSERT_TRUE(r.open("1"));
  const engine::EngineConfig& config = r.fleet.members.workspace_members.at("1").engine.config();
  EXPECT_TRUE(config.upload_guard);
  // The exclusions of a member start from its own folder, given relative to the synced root and in
  // normalised form: "Spazi di lavoro/Uno" becomes the two lower-case components.
  EXPECT_EQ(config.exclusions.base.components(),
            (std::vector<std::string>{"spazi di lavoro", "uno"}));
  EXPECT_EQ(r.w.shared_state().member_states.count("ws:1"), 1u);
  EXPECT_TRUE(fs::exists(member_db_path(r.fleet.roots.state_folder, kWorkspaceStores, "1")));
}

}  // namespace fleet_workspace_members_test
}  // namespace
}  // namespace service::fleet
