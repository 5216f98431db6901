// Fleet start-up on scratch folders, real stores and a real personal engine over the fake
// server. Each ctest case runs in its own process, so the log one case opens never reaches
// another.
#include "service/fleet/start_fleet.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "service/fleet/fleet_context.h"
#include "service/state/layout.h"
#include "service/state/markers.h"
#include "service/state/plesk_layout.h"
#include "service/state/shares_layout.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"
#include "testing/state_db_rows.h"

namespace service::fleet {
namespace {
namespace fleet_start_fleet_test {

namespace fs = std::filesystem;
using test_support::FleetWorld;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::IsOk;

const http::Space kPersonal = http::Space::personal();

// Matches on part of a line, so callers can leave out the level prefix and the folder name. Lines
// come back in log order, and an empty result means the text was never logged.
std::vector<std::string> lines_with(const FleetWorld& w, std::string_view text) {
  std::vector<std::string> found;
  for (const std::string& line : w.lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// ASSERT macros need a void function, so a failed start is reported with EXPECT and then aborts;
// going on would dereference an expected that holds no value.
FleetContext started(FleetWorld& w) {
  auto fleet = start_fleet(w.start());
  EXPECT_THAT(fleet, IsOk());
  if (!fleet) std::abort();
  return std::move(*fleet);
}

// The workspaces folder is adopted only when it is a real folder directly in the root whose
// marker names this very account.
TEST(StartFleet, AWorkspacesFolderIsAdoptedByThisAccountsMarkerOnly) {
  struct Case {
    std::string what;
    std::function<void(FleetWorld&)> arrange;
    // The folder name expected both in memory and on disk, or nothing when the folder must be
    // ignored.
    std::optional<std::string> adopted;
  };
  const std::vector<Case> cases = {
      {"marked by this account",
       [](FleetWorld& w) { w.mark("Spazi di lavoro", state::kWorkspacesMarker, w.owner()); },
       "Spazi di lavoro"},
      {"marked by another e-mail",
       [](FleetWorld& w) {
         // Only the e-mail differs here, and only the server in the next case, so each half of the
         // identity is shown to matter on its own.
         w.mark("Spazi di lavoro", state::kWorkspacesMarker,
                {w.owner().server_url, "altro@example.test"});
       },
       std::nullopt},
      {"marked by another server",
       [](FleetWorld& w) {
         w.mark("Spazi di lavoro", state::kWorkspacesMarker,
                {"https://altro.example", w.owner().email});
       },
       std::nullopt},
      {"a damaged layout reads as the default one",
       [](FleetWorld& w) {
         // The broken JSON loads as a default layout with no folder name, which is what lets
         // recognition by marker run and find the folder again.
         w.write_file(w.state() / "spazi.json", "{\"folder_name\": [rotto");
         w.mark("Spazi di lavoro", state::kWorkspacesMarker, w.owner());
       },
       "Spazi di lavoro"},
      {"a link to a marked folder outside the root",
       [](FleetWorld& w) {
         // The marker outside is valid and names the right account, so being a link is the only
         // reason left to refuse the folder.
         const fs::path outside = w.data() / "fuori";
         fs::create_directories(outside);
         ASSERT_THAT(
             state::RootMarker::write(w.owner(), outside.string(), state::kWorkspacesMarker),
             IsOk());
         fs::create_directory_symlink(outside, w.root() / "Spazi di lavoro");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh world, so neither markers nor log lines carry over from the case
    // before.
    FleetWorld w;
    c.arrange(w);
    FleetContext fleet = started(w);
    EXPECT_EQ(fleet.roots.layout.folder_name, c.adopted) << c.what;
    // Reading the layout back from disk shows that the adoption was saved and does not live only
    // in the context.
    const state::Layout saved = state::Layout::load(w.state().string());
    EXPECT_EQ(saved.folder_name, c.adopted) << c.what;
    const auto recognised = lines_with(w, "cartella degli spazi riconosciuta");
    if (c.adopted) {
      EXPECT_EQ(saved.archive_name, std::optional<std::string>("Non più sincronizzati"));
      EXPECT_THAT(recognised, Contains("INFO cartella degli spazi riconosciuta: Spazi di lavoro"));
      EXPECT_EQ(w.shared_state().workspaces.folder_name, c.adopted);
    } else {
      // A refused folder leaves no trace: nothing is logged, and the archive name is not given its
      // default either.
      EXPECT_THAT(recognised, IsEmpty()) << c.what;
      EXPECT_EQ(saved.archive_name, std::nullopt) << c.what;
    }
  }
}

TEST(StartFleet, OfTwoMarkedSharesFoldersTheFirstInByteOrderIsAdopted) {
  FleetWorld w;
  w.mark("condivisi", state::kSharedMarker, w.owner());  // lower case sorts after
  // This folder is marked second, so creation order would favour the other one. Byte order decides
  // instead: "C" is 67 and "c" is 99.
  w.mark("Condivisi con me", state::kSharedMarker, w.owner());
  FleetContext fleet = started(w);
  EXPECT_EQ(fleet.roots.shares_layout.folder_name, std::optional<std::string>("Condivisi con me"));
  EXPECT_EQ(fleet.roots.shares_layout.aside_name,
            std::optional<std::string>("Copie locali non sincronizzate"));
  // Comparing the whole layout catches a field that was changed in memory after the save.
  EXPECT_EQ(state::SharesLayout::load(w.state().string()), fleet.roots.shares_layout);
  EXPECT_THAT(w.lines(), Contains("INFO cartella delle condivise riconosciuta: Condivisi con me"));
}

// Both one-time steps leave their mark in the file and say so once; the second start changes
// and logs nothing.
TEST(StartFleet, TheOneTimeMigrationsRunOnce) {
  struct Case {
    std::string what;
    std::optional<std::string> plesk_folder;
    bool deselected;
    bool ask_continue;  // after
    std::string message;
  };
  // The first case has a folder and is not deselected, so it takes the asking branch. The second
  // is stopped by deselected and the third by the missing folder, and both end up excluded.
  const std::vector<Case> cases = {
      {"a copy being synchronised", "Backup Plesk", false, true,
       "INFO cartella Backup Plesk: dalla 1.4.0 esclusa di default, si chiede se continuare"},
      {"a copy already deselected", "Backup Plesk", true, false,
       "INFO cartella Backup Plesk: esclusa di default (1.4.0)"},
      {"no copy", std::nullopt, false, false,
       "INFO cartella Backup Plesk: esclusa di default (1.4.0)"},
  };
  for (const Case& c : cases) {
    FleetWorld w;
    state::Layout layout;
    layout.folders["w1"] = state::SpaceFolder{"Alfa", "Alfa"};
    layout.folders["w2"] = state::SpaceFolder{"Beta", "Beta"};
    // With w2 excluded, only w1 is left to become selected, which is also why the log line ends in
    // (1).
    layout.excluded.insert("w2");
    ASSERT_THAT(state::Layout::save(layout, w.state().string()), IsOk());
    state::PleskLayout plesk;
    plesk.folder_name = c.plesk_folder;
    plesk.deselected = c.deselected;
    ASSERT_THAT(state::PleskLayout::save(plesk, w.state().string()), IsOk());

    { FleetContext first = started(w); }
    const state::Layout migrated = state::Layout::load(w.state().string());
    EXPECT_TRUE(migrated.selection_v16);
    EXPECT_EQ(migrated.selected, state::IdSet({"w1"}));
    const state::PleskLayout plesk_after = state::PleskLayout::load(w.state().string());
    EXPECT_EQ(plesk_after.version, 1u) << c.what;
    EXPECT_EQ(plesk_after.ask_continue, c.ask_continue) << c.what;
    // In these cases the two flags are opposites: a copy either goes on while the user is asked,
    // or is excluded without a question.
    EXPECT_EQ(plesk_after.deselected, !c.ask_continue) << c.what;
    EXPECT_THAT(w.lines(), Contains("INFO spazi di lavoro: sincronizzati quelli già sul PC (1)"));
    EXPECT_THAT(w.lines(), Contains(c.message)) << c.what;

    // The log keeps growing across both starts, so the second one is judged only by the lines
    // after this count. The first context has already been destroyed, which lets the second start
    // open the same store.
    const std::size_t before = w.lines().size();
    { FleetContext second = started(w); }
    EXPECT_EQ(state::Layout::load(w.state().string()), migrated);
    EXPECT_EQ(state::PleskLayout::load(w.state().string()), plesk_after);
    const auto later = w.lines();
    for (std::size_t i = before; i < later.size(); ++i) {
      // Both Plesk messages contain "1.4.0", so this one search rules out either of them.
      EXPECT_EQ(later[i].find("1.4.0"), std::string::npos) << later[i];
      EXPECT_EQ(later[i].find("già sul PC"), std::string::npos) << later[i];
    }
  }
}

TEST(StartFleet, TheSpecialFoldersComeFromTheLayoutsAndThePleskArchiveNameIsChosenOnce) {
  FleetWorld w;
  w.make_folder("Non più sincronizzati");  // taken: the archive gets the product's name
  state::Layout layout;
  // The name is already set, so no marker is needed: recognition returns early and the name goes
  // straight into the special folders.
  layout.folder_name = "Spazi di lavoro";
  ASSERT_THAT(state::Layout::save(layout, w.state().string()), IsOk());
  state::PleskLayout plesk;
  // With no folder_name in this layout, the name pending removal is the one that must appear under
  // the Plesk key.
  plesk.pending_removal = "Vecchio Backup";
  plesk.aside_name = "Backup Plesk - copie locali";
  // Version 1 skips the one-time step, so the test sees only the choice of the archive name.
  plesk.version = 1;
  ASSERT_THAT(state::PleskLayout::save(plesk, w.state().string()), IsOk());

  FleetContext fleet = started(w);
  const std::string archive = "Non più sincronizzati (Velucarta)";
  EXPECT_EQ(fleet.roots.plesk_layout.archive_name, std::optional<std::string>(archive));
  // The saved name is what later starts reuse; without it the choice would be made again against
  // whatever the root holds then.
  EXPECT_EQ(state::PleskLayout::load(w.state().string()).archive_name,
            std::optional<std::string>(archive));
  const platform::NamePolicy names(platform::NamePlatform::Linux);
  for (const std::string name :
       {"Spazi di lavoro", "Vecchio Backup", "Backup Plesk - copie locali", archive.c_str()}) {
    EXPECT_TRUE(fleet.special_folders->for_each(names, name)) << name;
  }
  // The folder that was already there is not the archive and must stay an ordinary folder for the
  // personal engine.
  EXPECT_FALSE(fleet.special_folders->for_each(names, "Non più sincronizzati"));
}

TEST(StartFleet, ADamagedPersonalStoreIsSetAsideAndStartUpGoesOn) {
  FleetWorld w;
  // The clock is fixed because the aside name carries the time in milliseconds: 1,700,000,123
  // seconds become the suffix 1700000123000.
  w.clock().set_unix_secs(1'700'000'123);
  w.write_file(w.database(), "questo non è un database SQLite, solo testo qualsiasi........");
  // SQLite finds a write-ahead log by the database name plus "-wal". The leftover must therefore
  // move along with the damaged file, or it would sit beside the new store.
  w.write_file(fs::path(w.database().string() + "-wal"), "resti");
  FleetContext fleet = started(w);
  const std::string aside = "stato.db.corrotto-1700000123000";
  EXPECT_TRUE(fs::exists(w.state() / aside));
  EXPECT_TRUE(fs::exists(w.state() / (aside + "-wal")));
  EXPECT_THAT(w.lines(), Contains("AVVISO stato locale rovinato: messo da parte come " + aside));
  // The new store starts with an empty base, as on a first start.
  EXPECT_THAT(fleet.members.personal.base_is_empty(), testing_support::IsOkAndHolds(true));
  EXPECT_TRUE(fs::exists(w.database()));
}

TEST(StartFleet, ASoundOrMissingStoreOpensWithoutAWarning) {
  FleetWorld w;
  { FleetContext first = started(w); }
  { FleetContext second = started(w); }
  // The first start finds no store and creates one, the second opens that same store. Neither may
  // be mistaken for a damaged one.
  EXPECT_THAT(lines_with(w, "stato locale rovinato"), IsEmpty());
}

TEST(StartFleet, ARootThatIsNoFolderFailsBeforeAnyEngineOpens) {
  FleetWorld w;
  // The root folder goes first so that a plain file can take its path. The loop order matters too:
  // the second round deletes the file written by the first and leaves nothing there.
  fs::remove(w.root());
  for (const bool file : {true, false}) {
    if (file) w.write_file(w.root(), "un file");
    if (!file) fs::remove(w.root());  // missing altogether
    auto fleet = start_fleet(w.start());
    ASSERT_FALSE(fleet.has_value());
    EXPECT_EQ(fleet.error().kind, ServiceErrorKind::LocalFolder);
    EXPECT_FALSE(fs::exists(w.database())) << "no store is created";
  }
}

TEST(StartFleet, AStoreThatCannotBeOpenedIsInternalAndNothingIsPublished) {
  FleetWorld w;
  // SQLite cannot open a folder as a database, while the root stays usable, so the failure comes
  // from opening the engine and not from the earlier root check.
  fs::create_directories(w.database());  // a folder where the store should be
  auto fleet = start_fleet(w.start());
  ASSERT_FALSE(fleet.has_value());
  EXPECT_EQ(fleet.error().kind, ServiceErrorKind::Internal);
  const SharedState after = w.shared_state();
  // No value means never published. A successful start leaves a default view here instead, so the
  // two outcomes can be told apart.
  EXPECT_EQ(after.plesk_backup, std::nullopt);
  EXPECT_TRUE(after.member_states.empty());
  EXPECT_TRUE(w.events().empty());
}

TEST(StartFleet, TheFirstChoiceMarkerInTheDataFolder) {
  // Two steps up from conto lead through /dati/stati to /dati, where the file name is added.
  EXPECT_EQ(first_choice_marker_path("/dati/stati/conto"),
            std::optional<std::string>("/dati/prima-scelta.json"));
  EXPECT_EQ(first_choice_marker_path("/dati/stati/conto/"),
            std::optional<std::string>("/dati/prima-scelta.json"));
  // The root directory is a valid second ancestor, so this is the shortest absolute path that
  // still gives a marker.
  EXPECT_EQ(first_choice_marker_path("/stati/conto"),
            std::optional<std::string>("/prima-scelta.json"));
  // The first step reaches "/", whose parent is "/" again, so there is no second ancestor. The
  // relative name below fails one step earlier, with an empty parent.
  EXPECT_EQ(first_choice_marker_path("/conto"), std::nullopt);
  EXPECT_EQ(first_choice_marker_path("conto"), std::nullopt);
}

// Nothing synchronised yet: the choice is pending, the marker stays and the personal engine
// reads the remote tree without bringing anything down.
TEST(StartFleet, AFirstChoiceOnAnEmptyBaseHoldsThePersonalEngine) {
  FleetWorld w;
  const fs::path marker = w.data() / "prima-scelta.json";
  // Start-up looks only at whether the marker exists and does not read its content. It is found
  // here because the data folder lies two levels above the state folder.
  w.write_file(marker, "{\"pending\":true}\n");
  auto folder = w.model().put_folder(kPersonal, protocol::NodeId("0"), "Progetti");
  ASSERT_THAT(folder, IsOk());
  // A file inside the folder gives the engine something it would normally download, so an
  // untouched root shows that the hold works.
  ASSERT_THAT(w.model().put_file(kPersonal, protocol::NodeId(folder->id), "a.txt",
                                 test_support::Content::text("a")),
              IsOk());

  FleetContext fleet = started(w);
  EXPECT_TRUE(fleet.flags.first_choice);
  EXPECT_TRUE(w.shared_state().first_choice);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_THAT(w.lines(), Contains("INFO prima scelta delle cartelle: niente sul PC finché "
                                  "l'utente non sceglie"));
  EXPECT_TRUE(fleet.members.personal.first_choice_hold());

  // The passes have to succeed under the hold: the remote folder shows up in the tree, yet nothing
  // is created in the root.
  ASSERT_THAT(fleet.members.personal.run_passes(5), IsOk());
  auto tree = fleet.members.personal.folder_tree();
  ASSERT_THAT(tree, IsOk());
  ASSERT_EQ(tree->folders.size(), 1u);
  EXPECT_EQ(tree->folders[0].name, "Progetti");
  EXPECT_FALSE(fs::exists(w.root() / "Progetti"));
}

TEST(StartFleet, AFirstChoiceMarkerAfterAnEarlierSyncIsDropped) {
  FleetWorld w;
  const fs::path marker = w.data() / "prima-scelta.json";
  w.write_file(marker, "{\"pending\":true}\n");
  {
    // The inner block closes this handle before start-up opens the store. One base row is enough
    // for base_is_empty to be false, so the marker is treated as out of date.
    auto db = test_support::open_store(w.database());
    ASSERT_THAT(engine::db::upsert_base(db, test_support::sample_base("n1")), IsOk());
  }
  FleetContext fleet = started(w);
  EXPECT_FALSE(fleet.flags.first_choice);
  EXPECT_FALSE(w.shared_state().first_choice);
  // Deleting the marker keeps a later start with an empty base from holding the engine because of
  // it.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fleet.members.personal.first_choice_hold());
  EXPECT_THAT(lines_with(w, "prima scelta"), IsEmpty());
}

TEST(StartFleet, NoMarkerNoFirstChoice) {
  FleetWorld w;
  FleetContext fleet = started(w);
  // The base is empty here as well, so an empty base alone does not start a first choice; the
  // marker is needed too.
  EXPECT_FALSE(fleet.flags.first_choice);
  EXPECT_FALSE(fleet.members.personal.first_choice_hold());
}

// What the context holds once started, and what the application sees of it.
TEST(StartFleet, TheContextStartsWithThePersonalMemberAloneAndTheFirstViews) {
  FleetWorld w;
  FleetContext fleet = started(w);
  EXPECT_TRUE(fleet.members.workspace_members.empty());
  EXPECT_TRUE(fleet.members.share_members.empty());
  EXPECT_FALSE(fleet.members.plesk_member.has_value());
  EXPECT_FALSE(fleet.server.server_workspaces.has_value());
  EXPECT_EQ(fleet.flags.account_kind, AccountKind::Unknown);
  EXPECT_EQ(fleet.members.personal.cross_move()->member_key, "personal");
  // Pointer equality is the point: an equal but separate board would not let members see each
  // other's entries.
  EXPECT_EQ(fleet.members.personal.cross_move()->board, fleet.cross_moves);
  // The account kind is not known yet: deletions wait for the user.
  ASSERT_TRUE(fleet.members.personal.config().protection.has_value());
  EXPECT_TRUE(fleet.members.personal.config().protection->confirm);
  EXPECT_TRUE(fleet.members.personal.config().upload_guard);

  const SharedState s = w.shared_state();
  // The optional must hold a default view, not be empty, which proves that the Plesk view was
  // published even with no copy present.
  EXPECT_EQ(s.plesk_backup, std::optional<PleskBackupView>(PleskBackupView{}));
  EXPECT_EQ(s.shares, SharesView{});
  EXPECT_EQ(s.workspaces, WorkspacesView{});
  ASSERT_NE(s.selection, nullptr);
}

TEST(StartFleet, TheConfiguredProtectionReachesThePersonalEngine) {
  FleetWorld w;
  auto start = w.start();
  start.protection = ProtectionSettings{3, false, {"*.tmp", "Cache/"}};
  auto fleet = start_fleet(std::move(start));
  ASSERT_THAT(fleet, IsOk());
  const auto& config = fleet->members.personal.config();
  ASSERT_TRUE(config.protection.has_value());
  // The settings are not handed over as they stand: with 3 as the first value, the engine is
  // expected to hold a threshold of 5 and a window of 30,000 ms, or 30 seconds.
  EXPECT_EQ(config.protection->threshold, 5u);
  EXPECT_EQ(config.protection->window_ms, 30'000u);
  ASSERT_EQ(config.exclusions.patterns.size(), 2u);
  // Patterns keep their order, so index 1 is "Cache/", whose trailing slash limits it to folders.
  EXPECT_TRUE(config.exclusions.patterns[1].dir_only);
  EXPECT_TRUE(config.exclusions.base.components().empty());
}

}  // namespace fleet_start_fleet_test
}  // namespace
}  // namespace service::fleet
