// The Plesk backup member on a real engine over the fake server: the free-space rule through its
// seam, the module and the member refresh, the two commands, the cycle guard and the start-up
// step, with the layouts reloaded from disk where a restart matters.
#include "service/fleet/plesk_sync/plesk_member.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/plesk_sync/plesk_removal.h"
#include "service/state/markers.h"
#include "service/state/plesk_layout.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plesk_world.h"

namespace service::fleet::plesk_sync {
namespace {
namespace fleet_plesk_sync_plesk_member_test {

namespace fs = std::filesystem;
using test_support::PleskWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing_support::IsOk;

// 1024 * 1024 * 1024 bytes, the size of the margin in the free-space tests. The same figure
// appears written out in the expected shortage log line, so the two have to change together.
constexpr std::uint64_t kGiB = 1073741824;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string instead of throwing, so a comparison with "alfa" fails as an ordinary expectation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True only when the folder carries the Plesk marker and the marker names this world's owner; a
// missing marker or one with another owner counts as not marked.
bool marked(PleskWorld& p, const fs::path& folder) {
  return state::RootMarker::read(folder.string(), state::kPleskMarker) ==
         std::optional<state::RootMarker>(p.world().owner());
}

// Returns a snapshot by value, so it has to be taken again after each step whose effect on the
// view matters. The shared state must already hold a Plesk view, because the pointer is not
// checked.
PleskBackupView view_of(PleskWorld& p) { return *p.world().shared_state().plesk_backup; }

// A first installation leaves the copy out; selecting it before the server has been asked only
// turns the switch, and the first refresh opens a read-only member that downloads the backup.
TEST(PleskMember, SelectedBeforeAnyFolderIsKnownItOpensAtTheFirstRefresh) {
  PleskWorld p;
  p.put_backup_file("a.txt", "alfa");
  FleetContext& fleet = p.restart();
  EXPECT_TRUE(fleet.roots.plesk_layout.deselected);
  EXPECT_FALSE(view_of(p).selected);

  // No folder is known yet, so there is nothing to open. The choice still has to reach the disk at
  // once, which is why the next check loads the layout from the state directory instead of looking
  // at the one in memory.
  set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), true);
  EXPECT_FALSE(fleet.members.plesk_member.has_value());
  EXPECT_FALSE(state::PleskLayout::load(p.world().state().string()).deselected);

  // This refresh does the whole chain in one turn: it asks the server, takes the announced folder,
  // picks the name, writes the marker and opens the engine.
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  ASSERT_TRUE(fleet.members.plesk_member.has_value());
  EXPECT_EQ(fleet.roots.plesk_layout.folder_name, std::optional<std::string>("Backup Plesk"));
  EXPECT_TRUE(fleet.roots.plesk_layout.created);
  EXPECT_EQ(fleet.roots.plesk_layout.folder_id, std::optional<std::string>("plesk"));
  EXPECT_TRUE(marked(p, p.root() / "Backup Plesk"));
  EXPECT_THAT(p.lines_with("aperta in"),
              ElementsAre("INFO cartella Backup Plesk aperta in Backup Plesk (sola lettura)"));
  const engine::EngineConfig& config = fleet.members.plesk_member->config();
  // All three rights are off, which is what keeps the engine from sending anything. The next flag
  // makes it delete an unchanged copy for good when the server has removed the file.
  EXPECT_EQ(config.rights, (engine::PerimeterRights{false, false, false}));
  EXPECT_TRUE(config.delete_unchanged_permanently);
  EXPECT_FALSE(config.upload_guard);
  EXPECT_TRUE(p.world().shared_state().member_states.contains("plesk"));

  const PleskBackupView view = view_of(p);
  EXPECT_TRUE(view.available);
  EXPECT_TRUE(view.selected);
  // "alfa" is four bytes in one file, so the figures are those the server announced; no cycle has
  // run yet.
  EXPECT_EQ(view.size, 4u);
  EXPECT_EQ(view.files, 1u);
  EXPECT_EQ(view.folder, std::optional<std::string>("Backup Plesk"));

  p.sync();
  EXPECT_EQ(read_file(p.root() / "Backup Plesk" / "a.txt"), "alfa");
  // Nothing made locally goes to the server.
  p.world().write_file(p.root() / "Backup Plesk" / "mio.txt", "locale");
  // The first cycle ran before mio.txt existed, so a second one is needed to give the engine the
  // chance to send it.
  p.sync();
  EXPECT_EQ(p.world().model().entry_at(http::Space::plesk_backup(), "/mio.txt"), std::nullopt);

  // The default exclusion ran once: the user's choice survives a restart.
  p.restart();
  // The restart built the layout again from disk. The context is fetched anew through p.fleet()
  // from here on, since the reference taken before the restart belongs to the earlier context.
  EXPECT_FALSE(p.fleet().roots.plesk_layout.deselected);
  FleetContext& f = p.fleet();
  refresh_member(f.members, f.server, f.roots, f.flags, f.opener());
  EXPECT_TRUE(p.fleet().members.plesk_member.has_value());
}

TEST(PleskMember, NoPleskRequestBeforeThePersonalMembersFirstGoodTurn) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  // Holds back the request while no folder is known. Two refreshes follow, so that a gate which
  // merely skipped the first turn would be noticed.
  fleet.flags.first_sync_done = false;
  set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), true);
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  // Counting requests shows that the server was not asked at all, which a closed member alone
  // would not prove.
  EXPECT_EQ(p.world().api().hooks().count_of(test_support::ApiOp::PleskBackup), 0u);
  EXPECT_FALSE(fleet.members.plesk_member.has_value());

  fleet.flags.first_sync_done = true;
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_EQ(p.world().api().hooks().count_of(test_support::ApiOp::PleskBackup), 1u);
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
}

// The seam's figure at the boundary: 4 bytes to come plus the 1 GiB margin.
TEST(PleskMember, TheFreeSpaceBoundaryThroughTheSeam) {
  // With 4 bytes to come, the need is 1073741824 + 4 = 1073741828. Free space equal to it opens
  // the member, and 1073741827, one byte less, does not, so the comparison must accept equality.
  // Each figure gets its own world, so no open member or earlier shortage carries over.
  for (const auto& [free, opens] : {std::pair{kGiB + 4, true}, std::pair{kGiB + 3, false}}) {
    PleskWorld p;
    p.put_backup_file("a.txt", "alfa");
    p.set_free(free);
    FleetContext& fleet = p.restart();
    set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), true);
    refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
    EXPECT_EQ(fleet.members.plesk_member.has_value(), opens) << free;
    // The recorded shortage is the exact counterpart of the open member: it is set when space
    // closes it and empty otherwise.
    EXPECT_EQ(fleet.flags.plesk_no_space.has_value(), !opens) << free;
  }
}

TEST(PleskMember, AShortageIsReportedOnceAndTheViewFollowsItsNumbers) {
  PleskWorld p;
  p.put_backup_file("a.txt", "alfa");
  FleetContext& fleet = p.restart();
  p.select_and_open();
  p.sync();  // the whole backup is local: the margin alone is required

  // Nothing is left to download, so the need is 0 + 1073741824, and 100 bytes fall short. This
  // shows that an already open member is checked again at a refresh.
  p.set_free(100);
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_FALSE(fleet.members.plesk_member.has_value());
  // Closing must also withdraw the member's published state, or the application would go on
  // showing a member that no longer runs.
  EXPECT_FALSE(p.world().shared_state().member_states.contains("plesk"));
  // The need comes first and the free space second.
  EXPECT_EQ(view_of(p).no_space, std::optional<DiskNeedView>(DiskNeedView{kGiB, 100}));

  // Still short, but with a different figure. The view must move from 100 to 50, while the log
  // line and the notice below keep the 100 of the first report and are not repeated.
  p.set_free(50);
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_EQ(view_of(p).no_space, std::optional<DiskNeedView>(DiskNeedView{kGiB, 50}));
  EXPECT_THAT(p.lines_with("insufficiente"),
              ElementsAre("AVVISO cartella Backup Plesk: spazio sul disco insufficiente (100 "
                          "liberi, 1073741824 necessari)"));
  EXPECT_THAT(p.notices(), ElementsAre(NoticeView{NoticeView::PleskBackupNoSpace{kGiB, 100}}));

  // 2147483648 bytes are more than enough, so the member opens again without any action by the
  // user. The second refresh checks that the line about the regained space is written once, at the
  // change and not at every turn.
  p.set_free(2 * kGiB);
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
  EXPECT_EQ(view_of(p).no_space, std::nullopt);
  EXPECT_THAT(p.lines_with("ora c'è spazio"), SizeIs(1));
}

TEST(PleskMember, UnreadableFreeSpaceOpensAsIfThereWereRoom) {
  PleskWorld p;
  // The seam returns an error instead of a figure. An unknown amount must not keep the backup
  // closed, so the member opens and the failure is left in the log as a warning.
  p.set_free(std::unexpected(platform::FsError{"statfs rotto", platform::FsErrorKind::Other}));
  FleetContext& fleet = p.restart();
  set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), true);
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
  EXPECT_THAT(p.lines_with("spazio libero"),
              ElementsAre("AVVISO spazio libero sul disco non letto: statfs rotto"));
}

TEST(PleskMember, AFolderRenewedUnderANewIdKeepsTheLocalFilesAndStartsAFreshStore) {
  PleskWorld p;
  p.put_backup_file("a.txt", "alfa");
  FleetContext& fleet = p.restart();
  p.select_and_open();
  p.sync();
  // The base has to hold something first, otherwise finding it empty after the renewal would prove
  // nothing.
  ASSERT_THAT(fleet.members.plesk_member->base_is_empty(), testing_support::IsOkAndHolds(false));

  // The server's folder now has the id "plesk-2" where the layout remembers "plesk". That
  // difference is what makes the refresh reset the local state.
  p.world().model().renew_plesk_backup();
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  ASSERT_TRUE(fleet.members.plesk_member.has_value());
  // What the old store knew refers to the previous folder, so the reopened member starts from an
  // empty base, in the same refresh.
  EXPECT_THAT(fleet.members.plesk_member->base_is_empty(), testing_support::IsOkAndHolds(true));
  EXPECT_EQ(fleet.roots.plesk_layout.folder_id, std::optional<std::string>("plesk-2"));
  EXPECT_EQ(fleet.roots.plesk_layout.folder_name, std::optional<std::string>("Backup Plesk"));
  // No cycle has run since the renewal, so this content is the copy kept on disk and not a new
  // download.
  EXPECT_EQ(read_file(p.root() / "Backup Plesk" / "a.txt"), "alfa");
  EXPECT_THAT(p.lines_with("ricreata"), SizeIs(1));
}

// The user deleted the folder: noticed before a cycle and at a refresh alike.
TEST(PleskMember, AFolderDeletedByTheUserIsForgotten) {
  // Both roads must end in the same saved state, so the expectations are shared and the flag is
  // printed to tell which one failed.
  for (const bool at_refresh : {false, true}) {
    PleskWorld p;
    p.put_backup_file("a.txt", "alfa");
    FleetContext& fleet = p.restart();
    p.select_and_open();
    p.sync();
    fs::remove_all(p.root() / "Backup Plesk");

    if (at_refresh) {
      refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
    } else {
      // False tells the caller to skip the cycle; by then the member has already been closed and
      // forgotten.
      EXPECT_FALSE(check_before_cycle(fleet.members, fleet.server, fleet.roots, fleet.flags,
                                      fleet.opener()));
    }
    EXPECT_FALSE(fleet.members.plesk_member.has_value()) << at_refresh;
    const state::PleskLayout saved = state::PleskLayout::load(p.world().state().string());
    // Deleting the folder counts as leaving the copy out. Without this saved choice the next
    // refresh would make the folder again and download everything.
    EXPECT_TRUE(saved.deselected) << at_refresh;
    EXPECT_EQ(saved.folder_name, std::nullopt) << at_refresh;
    // The folder is already gone, so neither a deletion nor a move may be left waiting for a later
    // refresh.
    EXPECT_EQ(saved.pending_removal, std::nullopt) << at_refresh;
    EXPECT_EQ(saved.pending_archive, std::nullopt) << at_refresh;
    EXPECT_FALSE(fs::exists(p.store())) << at_refresh;
    EXPECT_THAT(p.notices(), ElementsAre(NoticeView{NoticeView::PleskBackupFolderRemoved{}}));
    EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk")) << "not downloaded again";
  }
}

TEST(PleskMember, AMemberWhoseFolderIsThereRunsItsCycle) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  p.select_and_open();
  // The counterpart of the deleted folder: the check lets the cycle run and leaves the member as
  // it was.
  EXPECT_TRUE(
      check_before_cycle(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener()));
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
}

TEST(PleskMember, DeselectingDeletesTheMarkedFolderAndItsStore) {
  PleskWorld p;
  p.put_backup_file("a.txt", "alfa");
  FleetContext& fleet = p.restart();
  p.select_and_open();
  p.sync();
  // Makes sure there is a store to delete, so that its absence after the switch means something.
  ASSERT_TRUE(fs::exists(p.store()));

  // One call closes the member, then deletes the folder and the store. The folder may go with
  // everything in it because the member opened it and left its marker there.
  set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), false);
  EXPECT_FALSE(fleet.members.plesk_member.has_value());
  EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk"));
  EXPECT_FALSE(fs::exists(p.store()));
  // The shared stem "eliminat" catches both lines and fixes their order: first the copy is given
  // up, with the reason Deselected, then the folder is reported as deleted.
  EXPECT_THAT(p.lines_with("eliminat"),
              ElementsAre("INFO cartella Backup Plesk: copia locale eliminata (Deselected)",
                          "INFO cartella Backup Plesk eliminata"));
  // The user asked for this, so there is nothing to announce, unlike when the folder disappears or
  // the backup is withdrawn.
  EXPECT_THAT(p.notices(), IsEmpty());
  const state::PleskLayout saved = state::PleskLayout::load(p.world().state().string());
  EXPECT_TRUE(saved.deselected);
  // The deletion succeeded at once; a removal still recorded here would be worked off at a later
  // refresh.
  EXPECT_EQ(saved.pending_removal, std::nullopt);

  // Deselected stays deselected at the next refresh: nothing opens.
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_FALSE(fleet.members.plesk_member.has_value());
  EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk"));
}

// Every road by which the backup stops being offered archives the copy instead of deleting it:
// the server may have withdrawn its own copy, and the user's own files there were never sent.
TEST(PleskMember, ACopyThatIsNoLongerOfferedIsArchivedNotDeleted) {
  struct Case {
    std::string what;
    // Makes the backup unavailable and also runs the fleet step that notices it, so the loop below
    // needs just this one call before checking the result.
    std::function<void(PleskWorld&)> withdraw;
  };
  // The error is placed on the next request by number: if one Plesk request has been made so far,
  // the fault goes on the second. Requests spent on opening the member are thus left alone, and
  // the refresh that follows meets the error.
  const auto fault = [](PleskWorld& p, protocol::ErrorCode code) {
    protocol::ApiError error;
    error.code = code;
    p.world().api().hooks().add_fault(
        {.op = test_support::ApiOp::PleskBackup,
         .error = protocol::ClientError::api(error),
         .nth = p.world().api().hooks().count_of(test_support::ApiOp::PleskBackup) + 1});
    FleetContext& f = p.fleet();
    refresh_member(f.members, f.server, f.roots, f.flags, f.opener());
  };
  const std::vector<Case> cases = {
      {"modules without it",
       [](PleskWorld& p) {
         p.world().model().edit_account(
             [](protocol::AccountStatus& a) { a.modules = std::vector<std::string>{"altro"}; });
         FleetContext& f = p.fleet();
         follow_module(f.members, f.server, f.roots, f.flags, f.opener(), p.account());
       }},
      {"features without it",
       [](PleskWorld& p) {
         // A non-empty features list without "plesk_backup" turns the module off, even when a
         // modules list names it.
         p.world().model().edit_account(
             [](protocol::AccountStatus& a) { a.features = {"shared"}; });
         FleetContext& f = p.fleet();
         follow_module(f.members, f.server, f.roots, f.flags, f.opener(), p.account());
       }},
      {"plesk_backup_disabled",
       [&](PleskWorld& p) { fault(p, protocol::ErrorCode::PleskBackupDisabled); }},
      {"feature_disabled", [&](PleskWorld& p) { fault(p, protocol::ErrorCode::FeatureDisabled); }},
      {"no folder in the answer",
       [](PleskWorld& p) {
         p.world().model().remove_plesk_backup();
         FleetContext& f = p.fleet();
         refresh_member(f.members, f.server, f.roots, f.flags, f.opener());
       }},
      {"the engine stopped by the server",
       [](PleskWorld& p) {
         // The account says nothing new here. The cycle itself runs into the missing folder and
         // stops, so it has to run before the check, which then decides that the copy is given up.
         p.world().model().remove_plesk_backup();
         p.sync();
         FleetContext& f = p.fleet();
         check_after_stopped_cycle(f.members, f.server, f.roots, f.flags, f.opener());
       }},
  };
  for (const Case& c : cases) {
    PleskWorld p;
    // The clock is set before anything is archived because the date becomes part of the folder
    // name. The value is noon UTC, so a time zone a few hours either way gives the same day.
    p.world().clock().set_unix_secs(1772712000);  // 2026-03-05
    p.put_backup_file("a.txt", "alfa");
    FleetContext& fleet = p.restart();
    p.select_and_open();
    p.sync();
    // Written after the last cycle and absent from the server, this file exists nowhere else. It
    // is what a deletion would lose and what the archive has to preserve.
    p.world().write_file(p.root() / "Backup Plesk" / "mio.txt", "mai inviato");

    c.withdraw(p);
    EXPECT_FALSE(fleet.members.plesk_member.has_value()) << c.what;
    const fs::path archived = p.root() / "Non più sincronizzati" / "Backup Plesk (2026-03-05)";
    EXPECT_EQ(read_file(archived / "mio.txt"), "mai inviato") << c.what;
    EXPECT_EQ(read_file(archived / "a.txt"), "alfa") << c.what;
    // The marker is what allows a folder to be deleted with its contents, so it must not travel
    // into the archive.
    EXPECT_FALSE(fs::exists(archived / std::string(state::kPleskMarker))) << c.what;
    EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk")) << c.what;
    EXPECT_FALSE(fs::exists(p.store())) << c.what;
    // The order matters: first the news that the backup is no longer offered, then where the files
    // went, as a path relative to the synced root.
    EXPECT_THAT(p.notices(), ElementsAre(NoticeView{NoticeView::PleskBackupRemoved{}},
                                         NoticeView{NoticeView::PleskBackupArchived{
                                             "Non più sincronizzati/Backup Plesk (2026-03-05)"}}))
        << c.what;
    EXPECT_THAT(p.lines_with("copia locale eliminata"),
                ElementsAre("INFO cartella Backup Plesk: copia locale eliminata (Unavailable)"))
        << c.what;
    EXPECT_FALSE(view_of(p).available) << c.what;
    const state::PleskLayout saved = state::PleskLayout::load(p.world().state().string());
    EXPECT_EQ(saved.folder_name, std::nullopt) << c.what;
    EXPECT_EQ(saved.pending_archive, std::nullopt) << c.what;
    EXPECT_EQ(saved.pending_removal, std::nullopt) << c.what;
    // Losing the backup is not the user's choice, so the selection stays on, in contrast to a
    // folder the user deleted.
    EXPECT_FALSE(saved.deselected) << c.what;
  }
}

TEST(PleskMember, AnAccountAnswerWithoutModulesOrFeaturesChangesNothing) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  p.select_and_open();
  protocol::AccountStatus thin = p.account();
  // An absent modules list and an empty one differ: the absent one says nothing, while an empty
  // one would turn the module off and archive the copy.
  thin.modules.reset();
  thin.features.clear();
  EXPECT_EQ(module_state(thin), std::nullopt);

  follow_module(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), thin);
  EXPECT_EQ(fleet.flags.plesk_module, std::optional<bool>(true));
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
  EXPECT_TRUE(fs::exists(p.root() / "Backup Plesk"));
  EXPECT_TRUE(view_of(p).available);
}

TEST(PleskMember, WhatTheAccountAnswerSaysOfTheModule) {
  struct Case {
    std::optional<std::vector<std::string>> modules;
    std::vector<std::string> features;
    std::optional<bool> state;
  };
  // A modules list without the key means off, whatever the features say, as in the last row. When
  // modules name it, a non-empty features list that leaves it out still means off, while an empty
  // features list has no say. Without modules the features decide alone, and with both missing the
  // answer is nothing.
  const std::vector<Case> cases = {
      {std::nullopt, {}, std::nullopt},
      {std::nullopt, {"plesk_backup"}, true},
      {std::nullopt, {"shared"}, false},
      {std::vector<std::string>{"plesk_backup"}, {}, true},
      {std::vector<std::string>{"plesk_backup"}, {"plesk_backup"}, true},
      {std::vector<std::string>{"plesk_backup"}, {"shared"}, false},
      {std::vector<std::string>{}, {}, false},
      {std::vector<std::string>{"altro"}, {"plesk_backup"}, false},
  };
  for (const Case& c : cases) {
    protocol::AccountStatus status;
    status.modules = c.modules;
    status.features = c.features;
    EXPECT_EQ(module_state(status), c.state)
        << testing::PrintToString(c.modules) << " " << testing::PrintToString(c.features);
  }
}

// A folder of the user's at the recorded name is not taken over: the marker would later let the
// fleet delete it with everything in it.
TEST(PleskMember, AFolderOfTheUsersAtTheRecordedNameIsNotAdopted) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  // A recorded name is no proof of ownership: the folder on disk has no marker and holds a
  // document, so it must be treated as the user's.
  fleet.roots.plesk_layout.folder_name = "Backup Plesk";  // recorded, never opened
  p.world().make_folder("Backup Plesk");
  p.world().write_file(p.root() / "Backup Plesk" / "tesi.docx", "mia");

  p.select_and_open();
  EXPECT_EQ(fleet.roots.plesk_layout.folder_name,
            std::optional<std::string>("Backup Plesk (Velucarta)"));
  // The marker goes into the newly made folder, and the user's folder is left without one. That
  // difference decides what the deselection below may delete.
  EXPECT_TRUE(marked(p, p.root() / "Backup Plesk (Velucarta)"));
  EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk" / std::string(state::kPleskMarker)));
  EXPECT_EQ(read_file(p.root() / "Backup Plesk" / "tesi.docx"), "mia");
  EXPECT_THAT(p.lines_with("contiene già"),
              ElementsAre("AVVISO cartella Backup Plesk: Backup Plesk contiene già altri file, si "
                          "usa Backup Plesk (Velucarta)"));

  // Given up later, the user's folder stays where it is.
  set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), false);
  EXPECT_EQ(read_file(p.root() / "Backup Plesk" / "tesi.docx"), "mia");
  EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk (Velucarta)"));
}

TEST(PleskMember, AnEmptyFolderAtTheRecordedNameIsAdopted) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  fleet.roots.plesk_layout.folder_name = "Backup Plesk";
  // Same recorded name and again no marker, but nothing inside that a later deletion could take
  // away. So the folder is adopted and marked, and no second name is needed.
  p.world().make_folder("Backup Plesk");
  p.select_and_open();
  EXPECT_EQ(fleet.roots.plesk_layout.folder_name, std::optional<std::string>("Backup Plesk"));
  EXPECT_TRUE(marked(p, p.root() / "Backup Plesk"));
}

// An older layout with a copy in use: the copy goes on, the question is raised once across
// restarts, and "stop" moves the copy into the archive folder under a dated name.
TEST(PleskMember, TheQuestionToAnOlderInstallationAndItsStopAnswer) {
  PleskWorld p;
  p.world().clock().set_unix_secs(1772712000);  // 2026-03-05
  p.put_backup_file("a.txt", "alfa");
  // The folder needs its marker before the start, since it stands for a copy that was already
  // opened as the member; without it, a folder with files would be passed over for a new name.
  p.world().mark("Backup Plesk", state::kPleskMarker, p.world().owner());
  state::PleskLayout old;
  old.folder_name = "Backup Plesk";
  old.created = true;
  old.folder_id = "plesk";
  ASSERT_THAT(state::PleskLayout::save(old, p.world().state().string()), IsOk());

  // A pointer rather than a reference, because the second restart below replaces the context and
  // the variable has to follow it.
  FleetContext* fleet = &p.restart();
  EXPECT_TRUE(fleet->roots.plesk_layout.ask_continue);
  EXPECT_FALSE(fleet->roots.plesk_layout.deselected);
  EXPECT_TRUE(view_of(p).ask_continue);
  // An open question does not hold the copy back: the member opens and goes on synchronising until
  // the user answers.
  refresh_member(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener());
  EXPECT_TRUE(fleet->members.plesk_member.has_value());
  p.sync();
  // A second turn in the same run, which must not raise the question again. With the refresh after
  // the restart, three refreshes in two runs lead to a single notice.
  refresh_member(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener());

  fleet = &p.restart();
  EXPECT_EQ(fleet->roots.plesk_layout.version, 1u);
  refresh_member(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener());
  EXPECT_THAT(p.notices(), ElementsAre(NoticeView{NoticeView::PleskBackupChoice{}}));

  // Keep is false, so the copy is moved and not deleted, although the user is the one giving it
  // up; deselecting through the switch deletes it.
  answer_choice(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener(), false);
  EXPECT_FALSE(fleet->members.plesk_member.has_value());
  const fs::path archived = p.root() / "Non più sincronizzati" / "Backup Plesk (2026-03-05)";
  EXPECT_EQ(read_file(archived / "a.txt"), "alfa");
  EXPECT_FALSE(fs::exists(p.root() / "Backup Plesk"));
  EXPECT_FALSE(fs::exists(p.store()));
  // The notice with the question is already in the list, so the new one is looked for at the end.
  EXPECT_EQ(p.notices().back(), NoticeView{NoticeView::PleskBackupArchived{
                                    "Non più sincronizzati/Backup Plesk (2026-03-05)"}});
  const state::PleskLayout saved = state::PleskLayout::load(p.world().state().string());
  EXPECT_TRUE(saved.deselected);
  EXPECT_FALSE(saved.ask_continue);
  // The record that the question was raised outlives the answer, so a later start has no reason to
  // ask again.
  EXPECT_TRUE(saved.ask_notified);
  EXPECT_EQ(saved.folder_name, std::nullopt);
  EXPECT_EQ(saved.pending_archive, std::nullopt);
  EXPECT_FALSE(view_of(p).ask_continue);
}

TEST(PleskMember, KeepingTheCopyOnlyClearsTheQuestion) {
  PleskWorld p;
  p.world().mark("Backup Plesk", state::kPleskMarker, p.world().owner());
  state::PleskLayout old;
  // Here just the name is recorded, with no folder id. The marker on disk is enough for the folder
  // to be taken up again under the same name.
  old.folder_name = "Backup Plesk";
  ASSERT_THAT(state::PleskLayout::save(old, p.world().state().string()), IsOk());
  FleetContext& fleet = p.restart();
  refresh_member(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  ASSERT_TRUE(fleet.members.plesk_member.has_value());

  // The member must stay open through the answer: keeping clears the question and leaves both the
  // selection and the recorded folder as they were.
  answer_choice(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), true);
  EXPECT_TRUE(fleet.members.plesk_member.has_value());
  const state::PleskLayout saved = state::PleskLayout::load(p.world().state().string());
  EXPECT_FALSE(saved.ask_continue);
  EXPECT_TRUE(saved.ask_notified);
  EXPECT_FALSE(saved.deselected);
  EXPECT_EQ(saved.folder_name, std::optional<std::string>("Backup Plesk"));
}

}  // namespace fleet_plesk_sync_plesk_member_test
}  // namespace
}  // namespace service::fleet::plesk_sync
