// The bookkeeping over members, the member reports and the context's owner, on a started fleet
// with real engines over the fake server. Each ctest case runs in its own process.
#include "service/fleet/members.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/mass_table.h"
#include "engine/db/meta_keys.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_reports.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/start_fleet.h"
#include "service/state/member_client.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"
#include "testing/state_db_rows.h"

namespace service::fleet {
namespace {
namespace fleet_members_test {

namespace fs = std::filesystem;
using engine::SyncState;
using test_support::FleetWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::IsOk;

FleetContext started(FleetWorld& w) { return w.start_or_abort(); }

void open_workspace(FleetContext& fleet, FleetWorld& w, const std::string& id,
                    const std::string& folder) {
  w.open_workspace(fleet, id, folder);
}

// The rows pin two separate rules. The threshold is held to 5 at least and 500 at most. The
// confirmation is 2 for a Share or Plesk member whatever the switch says; for the others it is 1
// when deletes are to be confirmed or the account kind is Unknown, Organization or PublicAdmin,
// and 0 for a Personal account with the switch off.
TEST(DeletionSettings, ThresholdClampedAndConfirmationByAccountAndMember) {
  using K = AccountKind;
  using M = MemberKind;
  struct Case {
    // The value before clamping: 0 and 3 become 5, 501 and 100'000 become 500, while 5, 6 and 500
    // pass unchanged.
    std::uint64_t threshold;
    bool confirm_deletes;
    K kind;
    M member;
    std::uint64_t clamped;
    std::uint8_t confirmation;
  };
  const std::vector<Case> cases = {
      {0, true, K::Unknown, M::Personal, 5, 1},
      {3, true, K::Unknown, M::Personal, 5, 1},
      {5, true, K::Business, M::Workspace, 5, 1},
      {6, true, K::Business, M::Workspace, 6, 1},
      {500, true, K::Personal, M::Personal, 500, 1},
      {501, true, K::Personal, M::Personal, 500, 1},
      {100'000, true, K::Personal, M::Personal, 500, 1},
      {50, false, K::Personal, M::Personal, 50, 0},
      {50, false, K::Personal, M::Workspace, 50, 0},
      {50, false, K::Unknown, M::Personal, 50, 1},
      {50, false, K::Organization, M::Workspace, 50, 1},
      {50, false, K::PublicAdmin, M::Personal, 50, 1},
      {50, true, K::Personal, M::Share, 50, 2},
      {50, false, K::Business, M::Share, 50, 2},
      {0, false, K::Personal, M::Plesk, 5, 2},
  };
  for (const Case& c : cases) {
    const ProtectionSettings protection{c.threshold, c.confirm_deletes, {}};
    const DeletionSettings settings = deletion_settings(protection, c.kind, c.member);
    // The 30'000 is the same for each row: it depends on neither the protection settings, the
    // account kind nor the member kind.
    EXPECT_EQ(settings, (DeletionSettings{c.clamped, 30'000, c.confirmation}))
        << c.threshold << " " << static_cast<int>(c.kind) << " " << static_cast<int>(c.member);
    const engine::MassChangeRule rule = mass_change_rule(settings);
    // The engine's rule has room for a yes or no only, so a confirmation of 2 reaches it as false,
    // just like 0.
    EXPECT_EQ(rule, (engine::MassChangeRule{c.clamped, 30'000, c.confirmation == 1}));
  }
}

TEST(ApplyProtection, EveryEngineGetsItsMembersSettings) {
  FleetWorld w;
  state::Layout layout;
  layout.folder_name = "Spazi";
  // Written to disk before the start, whereas the tests below set the folder name on the layout of
  // a fleet that already runs.
  ASSERT_THAT(state::Layout::save(layout, w.state().string()), IsOk());
  FleetContext fleet = started(w);
  open_workspace(fleet, w, "7", "Alfa");
  // The kind has to be set before the settings are applied, because it takes part in the
  // confirmation: with the switch off, Personal gives 0 where Unknown would give 1.
  fleet.flags.account_kind = AccountKind::Personal;
  // 1000 lies above the upper limit and so shows up as 500 in both engines; of the two exclusion
  // rules the second holds only blanks.
  fleet.protection = ProtectionSettings{1000, false, {"bozze/vecchie", "  "}};
  apply_protection(fleet);

  const auto& personal = fleet.members.personal.config();
  EXPECT_EQ(personal.protection, (engine::MassChangeRule{500, 30'000, false}));
  EXPECT_TRUE(personal.upload_guard);
  ASSERT_EQ(personal.exclusions.patterns.size(), 1u);  // the blank rule is refused
  // The personal archive starts at the synced root, so its exclusion rules need no base path.
  EXPECT_TRUE(personal.exclusions.base.components().empty());
  const auto& workspace = fleet.members.workspace_members.at("7").engine.config();
  EXPECT_EQ(workspace.protection, (engine::MassChangeRule{500, 30'000, false}));
  EXPECT_TRUE(workspace.upload_guard);
  // The base is the workspace's place below the synced root, Spazi/Alfa, in lower case. With it a
  // rule written from the root can be matched against paths that the engine sees from its own
  // folder.
  EXPECT_EQ(workspace.exclusions.base.components(), (std::vector<std::string>{"spazi", "alfa"}));
}

// A wipe counts as requested in two independent ways: the given client has it on record, or a
// member stopped for it while the server is known to support device wipes. The rows cover each
// half alone, and a server that is unknown or lacks the support.
TEST(RemoteWipe, TheClientsRecordOrAStoppedMemberOnAServerThatSupportsIt) {
  struct Case {
    bool client_given;
    bool client_recorded;
    std::optional<bool> server_supports;  // none: no server information
    bool member_stopped;
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, true, std::nullopt, false, true}, {true, true, false, false, true},
      {false, true, true, false, false},       {true, false, std::nullopt, true, false},
      {true, false, false, true, false},       {true, false, true, true, true},
      {false, false, true, true, true},        {true, false, true, false, false},
  };
  for (const Case& c : cases) {
    // World and fleet are built anew for each row, so that a recorded wipe or a stopped member
    // cannot carry over into the next one.
    FleetWorld w;
    FleetContext fleet = started(w);
    w.account().set_wipe_requested(c.client_recorded);
    // Without a value the server information stays as the start left it, which sets "unknown"
    // apart from a server that answers no.
    if (c.server_supports) {
      fleet.server.server_info = protocol::ServerInfo{};
      fleet.server.server_info->device_wipe = *c.server_supports;
    }
    if (c.member_stopped) {
      // One stopped member is enough: the personal archive is put at Idle beside the stopped
      // workspace, and the wipe is still expected where the server supports it.
      w.shared().with([](SharedState& s) {
        s.member_states["ws:1"] = SyncState::Stopped{engine::StopReason::DeviceWipe{}};
        s.member_states["personal"] = SyncState::Idle{};
      });
    }
    // The record is set on the world's account even when null is passed here, so the third row
    // shows that a record counts only through the client handed in.
    EXPECT_EQ(remote_wipe_requested(fleet, c.client_given ? &w.account() : nullptr), c.expected)
        << c.client_given << c.client_recorded << c.server_supports.value_or(false)
        << c.member_stopped;
  }
}

TEST(DropWorkspaceMembers, TheNoticeGoesOutOnceAndOnlyWhenSomethingWasThere) {
  FleetWorld w;
  FleetContext fleet = started(w);
  // Counts over the whole list of events and not just the newest, so the figures below are running
  // totals: 0, then 1, and still 1 after the last drop.
  const auto notices = [&] {
    std::size_t n = 0;
    for (const ServiceEvent& event : w.events()) {
      const auto* notice = std::get_if<NoticeView>(&event.payload);
      if (notice != nullptr && notice->is<NoticeView::WorkspacesUnavailable>()) ++n;
    }
    return n;
  };
  // With no workspace open there is nothing to announce, and the notified flag must stay down too,
  // or it would hold back the notice when workspaces really go.
  drop_workspace_members(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_EQ(notices(), 0u);
  EXPECT_FALSE(fleet.flags.workspaces_unavailable_notified);

  fleet.roots.layout.folder_name = "Spazi";
  open_workspace(fleet, w, "7", "Alfa");
  // An empty list is still a value: the server has answered. The drop must bring it back to no
  // answer at all, as checked below.
  fleet.server.server_workspaces.emplace();
  // The state is written by hand so that its removal is tested whatever opening the workspace has
  // published.
  w.shared().with([](SharedState& s) { s.member_states["ws:7"] = SyncState::Syncing{}; });
  fleet.cross_moves->put("ws:7", {});
  drop_workspace_members(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_EQ(notices(), 1u);
  EXPECT_TRUE(fleet.members.workspace_members.empty());
  EXPECT_FALSE(fleet.server.server_workspaces.has_value());
  EXPECT_FALSE(w.shared_state().member_states.contains("ws:7"));
  EXPECT_TRUE(w.shared_state().workspaces.disabled);
  EXPECT_TRUE(fs::exists(w.root() / "Spazi" / "Alfa")) << "the folders stay";
  EXPECT_EQ(fleet.roots.layout.folders.size(), 1u) << "the layout stays";

  // The second drop finds no members left, so the total must not move.
  drop_workspace_members(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener());
  EXPECT_EQ(notices(), 1u);
}

TEST(SetAllUserPaused, EveryEngineFollowsTheSwitch) {
  FleetWorld w;
  FleetContext fleet = started(w);
  fleet.roots.layout.folder_name = "Spazi";
  open_workspace(fleet, w, "7", "Alfa");
  // One call has to reach the flag, the personal engine and the workspace engine; a workspace
  // opened earlier must not keep running.
  set_all_user_paused(fleet, true);
  const SyncState paused = SyncState::Paused{engine::PauseReason::User};
  EXPECT_TRUE(fleet.flags.user_paused);
  EXPECT_EQ(fleet.members.personal.state(), paused);
  EXPECT_EQ(fleet.members.workspace_members.at("7").engine.state(), paused);
  set_all_user_paused(fleet, false);
  // Lifting the pause puts the engine at Syncing and not at Idle, since it has yet to find out
  // what changed in the meantime.
  EXPECT_EQ(fleet.members.workspace_members.at("7").engine.state(),
            SyncState(SyncState::Syncing{}));
}

TEST(PublishWorkspaceView, RowsFollowTheServersListAndTheLayout) {
  FleetWorld w;
  FleetContext fleet = started(w);
  protocol::WorkspaceInfo a;
  a.id = "2";
  a.name = "Beta";
  a.role = protocol::WorkspaceRole::Admin;
  a.role_label = "Amministratore";
  a.permissions.delete_ = true;
  a.permissions.restore = true;
  protocol::WorkspaceInfo b;
  b.id = "1";
  b.name = "Alfa";
  // Id 2 comes before id 1 on purpose: the rows below must keep the server's order, so sorting by
  // id or by name would fail the test.
  fleet.server.server_workspaces = std::vector<protocol::WorkspaceInfo>{a, b};
  fleet.roots.layout.folder_name = "Spazi";
  fleet.roots.layout.folders["2"] = state::SpaceFolder{"Beta", "Beta"};
  // Only workspace 2 has a folder and a selection in the layout; workspace 1 is known from the
  // server alone and shows what a row looks like without them.
  fleet.roots.layout.selected.insert("2");
  fleet.flags.workspaces_active = true;
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());

  const WorkspacesView view = w.shared_state().workspaces;
  EXPECT_TRUE(view.available);
  EXPECT_EQ(view.folder_name, std::optional<std::string>("Spazi"));
  EXPECT_EQ(view.archive_name, std::optional<std::string>("Non più sincronizzati"));
  ASSERT_EQ(view.spaces.size(), 2u);
  // The folder is given from the synced root, "Spazi" joined with the workspace's own "Beta". Only
  // delete_ and restore were granted, hence the single false among the closing flags.
  EXPECT_EQ(view.spaces[0],
            (WorkspaceView{"2", "Beta", protocol::WorkspaceRole::Admin, "Amministratore", true,
                           "Spazi/Beta", true, false, true}));
  EXPECT_EQ(view.spaces[1].id, "1");
  EXPECT_FALSE(view.spaces[1].selected);
  EXPECT_EQ(view.spaces[1].folder, std::nullopt);

  // The archive's name is published only while the workspaces have a folder, so taking the
  // folder's name away must clear it on the next publication.
  fleet.roots.layout.folder_name.reset();
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  EXPECT_EQ(w.shared_state().workspaces.archive_name, std::nullopt);
}

// The personal archive and a workspace, each with a pending mass change and a paused guard,
// and the personal quota: the rows, the views and the merged guard as the application reads
// them.
TEST(GatherMemberReports, RowsQuotaAndGuardOfThePersonalArchiveAndAWorkspace) {
  FleetWorld w;
  {
    // The personal store is filled before the fleet starts, and the inner block gives the handle
    // up first, so that the engine finds these rows when it opens the same database.
    auto db = test_support::open_store(w.database());
    ASSERT_THAT(engine::db::upsert_mass(db, {"m1",
                                             engine::db::MassCategory::DeleteUpload,
                                             engine::db::MassState::Pending,
                                             {"n1", "n2", "n3"},
                                             {"a.txt", "b.txt", "Cartella/"},
                                             {"Condivisa"}}),
                IsOk());
    // Four counts separated by tabs, then a sample path on its own line. The workspace's record
    // further down has the same shape, and the merged guard adds the two column by column.
    ASSERT_THAT(db.set_meta(engine::db::meta_key::kGuardPaused, "1\t0\t2\t0\nx.docx"), IsOk());
    ASSERT_THAT(db.set_meta(engine::db::meta_key::kGuardRestore, "null"), IsOk());
  }
  state::Layout layout;
  layout.folder_name = "Spazi";
  ASSERT_THAT(state::Layout::save(layout, w.state().string()), IsOk());
  FleetContext fleet = started(w);
  {
    // The store is opened here before the workspace exists, so its parent folder has to be made by
    // hand.
    fs::create_directories(w.state() / kWorkspaceStores);
    auto db = test_support::open_store(member_db_path(w.state().string(), kWorkspaceStores, "7"));
    ASSERT_THAT(engine::db::upsert_mass(db, {"m2",
                                             engine::db::MassCategory::ModifyDownload,
                                             engine::db::MassState::Pending,
                                             {"n9"},
                                             {"z.txt"},
                                             {"Sub"}}),
                IsOk());
    ASSERT_THAT(db.set_meta(engine::db::meta_key::kGuardPaused, "4\t0\t0\t1\nx.docx"), IsOk());
    ASSERT_THAT(db.set_meta(engine::db::meta_key::kGuardReported, "1"), IsOk());
    ASSERT_THAT(
        db.set_meta(engine::db::meta_key::kGuardRestore, "\"https://archivio.example/ripristino\""),
        IsOk());
  }
  open_workspace(fleet, w, "7", "Alfa");
  protocol::Quota quota;
  quota.used = 1234;
  quota.total = 9999;
  quota.unlimited = true;
  fleet.members.personal.note_quota(quota);
  // Clears what noting the quota may have published, so that the figure checked below can only
  // come from gathering the reports.
  w.shared().with([](SharedState& s) { s.quota.reset(); });
  // Read from the engine to supply the whole_folder value that the first row is compared with,
  // instead of fixing that value here.
  auto personal_pending = fleet.members.personal.pending_mass_changes();
  ASSERT_THAT(personal_pending, IsOk());
  ASSERT_EQ(personal_pending->size(), 1u);
  gather_member_reports(fleet, true);

  const SharedState s = w.shared_state();
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.quota, (SharedQuota{1234, std::nullopt}));  // unlimited: no total
  ASSERT_EQ(s.mass_changes.size(), 2u);
  // The personal archive's change keeps its bare id and its paths as stored, because its paths
  // already start at the synced root.
  EXPECT_EQ(s.mass_changes[0], (MassChangeView{"m1",
                                               protocol::MassChangeKind::Delete,
                                               protocol::ChangeDirection::Upload,
                                               {"a.txt", "b.txt", "Cartella/"},
                                               "personal",
                                               std::nullopt,
                                               {"Condivisa"},
                                               (*personal_pending)[0].whole_folder}));
  // A workspace's change carries the member's key in its id, "ws:7|m2", so that equal ids from two
  // stores stay apart, and its paths gain the prefix Spazi/Alfa to read from the synced root.
  EXPECT_EQ(s.mass_changes[1], (MassChangeView{"ws:7|m2",
                                               protocol::MassChangeKind::Modify,
                                               protocol::ChangeDirection::Download,
                                               {"Spazi/Alfa/z.txt"},
                                               "ws:7",
                                               "WS 7",
                                               {"Spazi/Alfa/Sub"},
                                               false}));
  EXPECT_EQ(s.pending_mass_changes, 2u);
  // Of the three deleted paths "Cartella/" is left out, which gives 2; the workspace's change is a
  // modification and adds nothing.
  EXPECT_EQ(s.pending_deletes, 2u);  // the folder's entry does not count
  ASSERT_EQ(s.perimeters.size(), 2u);
  EXPECT_EQ(s.perimeters[0].perimeter, "personal");
  EXPECT_EQ(s.perimeters[0].folder, std::nullopt);
  EXPECT_EQ(s.perimeters[0].pending_mass_changes, 1u);
  EXPECT_EQ(s.perimeters[1],
            (PerimeterView{"ws:7", "7", std::nullopt, "WS 7", "Spazi/Alfa",
                           protocol::WorkspaceRole::Editor, "Redattore",
                           fleet.members.workspace_members.at("7").engine.state(), 1}));
  EXPECT_EQ(s.member_states.size(), 2u);
  ASSERT_TRUE(s.upload_guard.has_value());
  // The counts are sums over both members: 1+4=5, 0+0=0, 2+0=2 and 0+1=1. The link is the
  // workspace's, as the personal record holds null, and the two samples named x.docx stay distinct
  // through their folders.
  EXPECT_EQ(*s.upload_guard, (UploadGuardView{5,
                                              0,
                                              2,
                                              1,
                                              true,
                                              "https://archivio.example/ripristino",
                                              true,
                                              {"/x.docx", "Spazi/Alfa/x.docx"}}));
}

TEST(GatherMemberReports, NoGuardPausedGivesNoGuardAndFailuresCountAsNothing) {
  FleetWorld w;
  FleetContext fleet = started(w);
  // Stale values are planted and counted first, so that the empty results below prove that
  // gathering replaces the old reports instead of adding to them.
  w.shared().with([](SharedState& s) {
    s.upload_guard = UploadGuardView{};
    s.mass_changes.push_back(MassChangeView{});
    s.recount_pending();
  });
  gather_member_reports(fleet, false);
  const SharedState s = w.shared_state();
  EXPECT_EQ(s.upload_guard, std::nullopt);
  EXPECT_THAT(s.mass_changes, IsEmpty());
  EXPECT_EQ(s.pending_mass_changes, 0u);
  EXPECT_EQ(s.quota, std::nullopt);  // no account check yet: left as it was
  // The personal archive has its row even with nothing pending and no workspace open.
  EXPECT_THAT(s.perimeters, ElementsAre(::testing::Field(&PerimeterView::perimeter, "personal")));
}

// Merging adds the counts, puts each sample below its member's folder with exactly one slash
// ("x.docx" in the root gives "/x.docx", "/y" in Spazi/A gives "Spazi/A/y") and takes the link
// from the first part that has one, here the third.
TEST(MergeGuardStatuses, SamplesBelowTheirMembersAndTheFirstLink) {
  using engine::GuardReported;
  using engine::UploadGuardStatus;
  // No parts means no guard at all, which differs from a guard whose counts are zero.
  EXPECT_EQ(merge_guard_statuses({}), std::nullopt);
  const std::vector<GuardPart> parts = {
      {UploadGuardStatus{1, 0, 0, 0, {"x.docx"}, GuardReported::Unknown, std::nullopt, false}, ""},
      {UploadGuardStatus{0, 1, 0, 0, {"/y"}, GuardReported::No, std::nullopt, true}, "Spazi/A"},
      {UploadGuardStatus{0, 0, 1, 0, {}, GuardReported::Unknown, "https://a.example/r", true},
       "Spazi/B"},
  };
  EXPECT_EQ(
      merge_guard_statuses(parts),
      (UploadGuardView{1, 1, 1, 0, true, "https://a.example/r", true, {"/x.docx", "Spazi/A/y"}}));
  // A part that knows nothing of a report or a restore point still yields a guard, with both flags
  // false.
  const std::vector<GuardPart> quiet = {
      {UploadGuardStatus{1, 0, 0, 0, {}, GuardReported::Unknown, std::nullopt, false}, ""}};
  const auto merged = merge_guard_statuses(quiet);
  ASSERT_TRUE(merged.has_value());
  EXPECT_FALSE(merged->reported);
  EXPECT_FALSE(merged->restore_point_known);
}

TEST(FleetContextDeathTest, AFleetOperationOffTheOwningThreadAborts) {
  // In this style the death test's child process runs the test afresh from its beginning instead
  // of going on from a fork, which matters in a test that starts threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FleetWorld w;
  FleetContext fleet = started(w);
  EXPECT_DEATH(
      {
        std::thread other([&] {
          publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
        });
        other.join();
      },
      "fleet operation called off the fleet thread");
  // Ownership passes to the runner thread and stays there after the thread has ended, so from here
  // on the test's own thread is the wrong one.
  std::thread runner([&] { fleet.bind_to_this_thread(); });
  runner.join();
  EXPECT_DEATH(set_all_user_paused(fleet, true), "fleet operation called off the fleet thread");
  // The handover works a single time: even the thread that started the fleet cannot take it back.
  EXPECT_DEATH(fleet.bind_to_this_thread(), "handed to the fleet thread once only");
}

}  // namespace fleet_members_test
}  // namespace
}  // namespace service::fleet
