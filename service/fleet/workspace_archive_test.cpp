// Retiring workspace members and moving their folders into the archive folder, on a started
// fleet over a real scratch root; move failures come through the injectable move calls.
#include "service/fleet/workspace_archive.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/workspace_names.h"
#include "service/root/posix_root_fs.h"
#include "testing/expected_matchers.h"
#include "testing/fs/fault_root_fs.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_workspace_archive_test {

namespace fs = std::filesystem;
using state::ArchiveReason;
using test_support::FleetWorld;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In seconds; the tests multiply by 1000 where the code under test works in milliseconds.
constexpr std::uint64_t kMarch5 = 1'772'668'800;  // 2026-03-05T00:00:00Z

// Fails the first `failures` no-replace renames with `err`; the rest go to the system.
class FailingMoves final : public platform::std_fs::FsCalls {
 public:
  // FailingMoves(EEXIST, 1) refuses the first rename and passes the second to the system.
  FailingMoves(int err, int failures) : err_(err), failures_(failures) {}
  int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const override {
    ++calls_;
    // The error is handed back as the return value, and refused calls count too, so calls() gives
    // every attempt made.
    if (calls_ <= failures_) return err_;
    return platform::std_fs::system_move_syscalls().rename_noreplace(from_dir, from, to_dir, to);
  }
  int calls() const { return calls_; }

 private:
  int err_;
  int failures_;
  // Mutable because the overridden rename_noreplace is const but still has to count.
  mutable int calls_ = 0;
};

// The code under test logs the notice with the bare id; the event expected here carries the member
// key, "ws:" and the id.
ServiceEvent archived_notice(const std::string& id, const std::string& name,
                             const std::string& path, ArchiveReason reason) {
  return ServiceEvent{"ws:" + id, name, NoticeView(NoticeView::WorkspaceArchived{path, reason})};
}

// A started fleet with the workspaces folder "Spazi" and the workspace folders given, each
// holding a file and recorded in the layout, with a store on disk.
struct ArchiveWorld {
  // Declared before the fleet, which is started from it: members are built in this order and
  // destroyed in reverse, so the world outlives the fleet.
  FleetWorld w;
  FleetContext fleet;

  explicit ArchiveWorld(std::initializer_list<std::pair<std::string, std::string>> folders)
      : fleet(w.start_or_abort()) {
    // One hour past midnight UTC, so the folders archived in these tests are dated 2026-03-05.
    w.clock().set_unix_secs(kMarch5 + 3600);
    fleet.roots.layout.folder_name = "Spazi";
    for (const auto& [id, folder] : folders) {
      w.write_file(w.make_folder("Spazi/" + folder) / "nota.txt", "testo " + id);
      // No member is opened for these workspaces, so the name expected in queue entries, such as
      // "WS 1", is the server name stored here.
      fleet.roots.layout.folders[id] = state::SpaceFolder{folder, "WS " + id};
      fs::create_directories(w.state() / "spazi");
      // The content does not matter, since no member opens this store; the tests check only
      // whether the file is still there.
      w.write_file(store(id), "non un database");
    }
  }
  fs::path store(const std::string& id) const {
    return member_db_path(fleet.roots.state_folder, kWorkspaceStores, id);
  }
  // The archive folder's name when the layout's archive_name is left unset.
  fs::path archive() const { return w.root() / "Spazi" / "Non più sincronizzati"; }
};

TEST(DatedArchiveName, TheUtcDateOfTheWallClock) {
  struct Case {
    std::uint64_t unix_ms;
    std::string name;
  };
  // The March cases pin both edges of a UTC day: its first millisecond, its last (86,399 seconds
  // and 999 ms later) and the first of the next day. The last case is a leap day in a century
  // year.
  const std::vector<Case> cases = {
      {0, "Progetti (1970-01-01)"},
      {kMarch5 * 1000, "Progetti (2026-03-05)"},
      {(kMarch5 + 86'399) * 1000 + 999, "Progetti (2026-03-05)"},
      {(kMarch5 + 86'400) * 1000, "Progetti (2026-03-06)"},
      {951'782'400'000, "Progetti (2000-02-29)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dated_archive_name("Progetti", c.unix_ms), c.name) << c.unix_ms;
  }
}

// Covers the early return of retire_workspace_member: the member, its state and its warned mark
// go, while the queue and the saved layout stay untouched.
TEST(RetireWorkspaceMember, WithoutAFolderOnlyTheMemberGoesAndNothingIsSaved) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  fleet.roots.layout.folder_name = "Spazi";
  w.open_workspace(fleet, "7", "Alfa");
  // Drops only the layout's entry. The directory stays on disk, and the last check makes sure that
  // retiring leaves it there.
  fleet.roots.layout.folders.erase("7");
  w.shared().with([](SharedState& s) { s.role_warned.insert("ws:7"); });

  retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), "7",
                          ArchiveReason::Revoked);
  EXPECT_FALSE(fleet.members.workspace_members.contains("7"));
  const SharedState shared = w.shared_state();
  EXPECT_FALSE(shared.member_states.contains("ws:7"));
  EXPECT_FALSE(shared.role_warned.contains("ws:7"));
  EXPECT_THAT(fleet.roots.layout.pending_archive, IsEmpty());
  // The folder name was set only in memory, so a save during the retirement would have made it
  // show up here.
  EXPECT_EQ(state::Layout::load(w.state().string()).folder_name, std::nullopt);  // not saved
  EXPECT_TRUE(fs::exists(w.root() / "Spazi" / "Alfa"));
}

// The whole path with a member that is really open: close, queue, move, staging and store removal,
// archived record, notice, log line and save.
TEST(RetireWorkspaceMember, AnOpenMembersFolderMovesUnderItsDatedNameAndItsStoreGoes) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  w.clock().set_unix_secs(kMarch5 + 60);
  fleet.roots.layout.folder_name = "Spazi";
  w.open_workspace(fleet, "7", "Alfa");
  w.write_file(w.root() / "Spazi/Alfa/nota.txt", "mia");
  // Stands for a partial download left by the engine; it has to disappear from the moved folder
  // while the user's file beside it stays.
  fs::create_directories(w.root() / "Spazi/Alfa/.~sync-staging/dl-1");
  const fs::path store = member_db_path(fleet.roots.state_folder, kWorkspaceStores, "7");
  ASSERT_TRUE(fs::exists(store));

  retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), "7",
                          ArchiveReason::Deselected);
  const fs::path moved = w.root() / "Spazi/Non più sincronizzati/Alfa (2026-03-05)";
  EXPECT_TRUE(fs::exists(moved / "nota.txt"));
  EXPECT_FALSE(fs::exists(moved / ".~sync-staging"));
  EXPECT_FALSE(fs::exists(w.root() / "Spazi/Alfa"));
  EXPECT_FALSE(fs::exists(store));
  const std::string path = "Spazi/Non più sincronizzati/Alfa (2026-03-05)";
  // The time is the clock's reading in milliseconds, 60 seconds after midnight, and not the
  // midnight of the date in the folder's name.
  EXPECT_THAT(fleet.roots.layout.archived,
              ElementsAre(state::ArchivedSpace{"7", "WS 7", path, ArchiveReason::Deselected,
                                               (kMarch5 + 60) * 1000}));
  EXPECT_THAT(fleet.roots.layout.pending_archive, IsEmpty());
  EXPECT_THAT(w.notices(),
              ElementsAre(archived_notice("7", "WS 7", path, ArchiveReason::Deselected)));
  EXPECT_THAT(w.lines(),
              Contains("INFO spazio 7 (Deselected): cartella messa da parte in " + path));
  // Comparing the whole layout shows that the final save came after the archived entry was added
  // and the queue emptied.
  EXPECT_EQ(state::Layout::load(w.state().string()), fleet.roots.layout);
}

TEST(SetMemberAside, TwoFoldersOfOneNameOnOneDayAreNumbered) {
  ArchiveWorld a({{"1", "Progetti"}});
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "1",
                          ArchiveReason::Revoked);
  // The first move freed the name "Progetti", so a second folder can take it and ask for the same
  // dated name on the same day.
  a.w.write_file(a.w.make_folder("Spazi/Progetti") / "nota.txt", "di nuovo");
  // Workspace 2 is given no store on disk; its move is recorded all the same.
  a.fleet.roots.layout.folders["2"] = state::SpaceFolder{"Progetti", "WS 2"};
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "2",
                          ArchiveReason::Revoked);

  EXPECT_TRUE(fs::exists(a.archive() / "Progetti (2026-03-05)" / "nota.txt"));
  EXPECT_TRUE(fs::exists(a.archive() / "Progetti (2026-03-05) (2)" / "nota.txt"));
  ASSERT_EQ(a.fleet.roots.layout.archived.size(), 2u);
  EXPECT_EQ(a.fleet.roots.layout.archived[1].path,
            "Spazi/Non più sincronizzati/Progetti (2026-03-05) (2)");
}

TEST(SetMemberAside, ANameTakenBetweenTheListingAndTheMoveTakesTheNextNumber) {
  ArchiveWorld a({{"1", "Progetti"}});
  // The dated name is free on disk, but the first rename reports it as taken. The code adds it to
  // the taken names and tries "(2)", which makes two calls and leaves the plain name unused.
  FailingMoves moves(EEXIST, 1);
  const root::PosixRootFs failing(moves);
  a.fleet.roots.fs = &failing;
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "1",
                          ArchiveReason::Revoked);
  EXPECT_EQ(moves.calls(), 2);
  EXPECT_TRUE(fs::exists(a.archive() / "Progetti (2026-03-05) (2)" / "nota.txt"));
  EXPECT_THAT(a.fleet.roots.layout.pending_archive, IsEmpty());
}

// EBUSY, unlike EEXIST, is not answered with another name: the entry is kept at once and waits for
// the next call.
TEST(SetMemberAside, AFailedMoveKeepsTheEntryAndItsStoreUntilTheNextCall) {
  ArchiveWorld a({{"1", "Uno"}, {"2", "Due"}});
  FailingMoves moves(EBUSY, 1);
  const root::PosixRootFs failing(moves);
  a.fleet.roots.fs = &failing;
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "1",
                          ArchiveReason::Revoked);
  EXPECT_THAT(a.w.lines(),
              Contains(::testing::StartsWith("AVVISO spazio 1: cartella non ancora spostata (")));
  EXPECT_THAT(a.fleet.roots.layout.pending_archive,
              ElementsAre(state::PendingArchive{"1", "WS 1", "Uno", ArchiveReason::Revoked}));
  EXPECT_TRUE(fs::exists(a.store("1")));
  EXPECT_TRUE(fs::exists(a.w.root() / "Spazi/Uno/nota.txt"));
  EXPECT_THAT(a.w.notices(), IsEmpty());
  // The kept entry must also be in the saved layout, or a restart would lose the pending move.
  EXPECT_EQ(state::Layout::load(a.w.state().string()).pending_archive,
            a.fleet.roots.layout.pending_archive);

  // The next retirement processes the whole queue: the kept entry moves first.
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "2",
                          ArchiveReason::Revoked);
  EXPECT_THAT(a.fleet.roots.layout.pending_archive, IsEmpty());
  EXPECT_FALSE(fs::exists(a.store("1")));
  EXPECT_TRUE(fs::exists(a.archive() / "Uno (2026-03-05)" / "nota.txt"));
  EXPECT_TRUE(fs::exists(a.archive() / "Due (2026-03-05)" / "nota.txt"));
  ASSERT_EQ(a.fleet.roots.layout.archived.size(), 2u);
  // The kept entry was queued ahead of workspace 2, so it is also the first in the archived list.
  EXPECT_EQ(a.fleet.roots.layout.archived[0].id, "1");
}

// A folder that cannot be looked at is neither moved nor taken for gone: its entry and store
// wait for a call that can see it, and nothing else in the queue waits for it.
TEST(SetMemberAside, AFolderThatCannotBeLookedAtWaitsWithItsStore) {
  ArchiveWorld a({{"1", "Uno"}, {"2", "Due"}});
  test_support::FaultRootFs faults;
  // Makes looking at "Spazi/Uno" fail with an error that does not count as gone, so the entry is
  // kept instead of dropped.
  faults.fail({"Spazi", "Uno"});
  a.fleet.roots.fs = &faults;
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "1",
                          ArchiveReason::Revoked);
  // This call goes over both entries: workspace 1 fails again and stays, and workspace 2, queued
  // behind it, still moves.
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "2",
                          ArchiveReason::Revoked);
  EXPECT_THAT(a.fleet.roots.layout.pending_archive,
              ElementsAre(state::PendingArchive{"1", "WS 1", "Uno", ArchiveReason::Revoked}));
  EXPECT_TRUE(fs::exists(a.store("1")));
  EXPECT_TRUE(fs::exists(a.w.root() / "Spazi/Uno/nota.txt"));
  EXPECT_THAT(a.w.lines(),
              Contains(::testing::StartsWith("AVVISO spazio 1: cartella non ancora spostata (")));
  EXPECT_FALSE(fs::exists(a.store("2")));
  EXPECT_TRUE(fs::exists(a.archive() / "Due (2026-03-05)" / "nota.txt"));

  faults.heal();
  // No new retirement is needed, since the queued entry holds all that the move requires.
  set_member_aside(a.fleet.members, a.fleet.roots, a.fleet.opener());
  EXPECT_THAT(a.fleet.roots.layout.pending_archive, IsEmpty());
  EXPECT_FALSE(fs::exists(a.store("1")));
  EXPECT_TRUE(fs::exists(a.archive() / "Uno (2026-03-05)" / "nota.txt"));
}

// Three ways for the folder to be gone. Each must end the entry with no archived record, no notice
// and no archive folder.
TEST(SetMemberAside, AGoneFolderIsDroppedSilentlyWithItsStore) {
  struct Case {
    std::string what;
    void (*replace)(const fs::path& folder);
  };
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& folder) { fs::remove_all(folder); }},
      {"a file",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         std::ofstream(folder) << "x";
       }},
      {"a link",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         // The link points at an existing directory, so code that followed it would find a folder;
         // the link itself has to count as gone.
         fs::create_directory_symlink(folder.parent_path(), folder);
       }},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, because one pass uses up both the queue entry and the store.
    ArchiveWorld a({{"1", "Uno"}});
    // Queued by hand and with the folder entry cleared, which is how the layout looks after a
    // retirement whose move failed.
    a.fleet.roots.layout.pending_archive.push_back({"1", "WS 1", "Uno", ArchiveReason::Revoked});
    a.fleet.roots.layout.folders.clear();
    c.replace(a.w.root() / "Spazi/Uno");
    set_member_aside(a.fleet.members, a.fleet.roots, a.fleet.opener());
    EXPECT_THAT(a.fleet.roots.layout.pending_archive, IsEmpty()) << c.what;
    EXPECT_THAT(a.fleet.roots.layout.archived, IsEmpty()) << c.what;
    EXPECT_FALSE(fs::exists(a.store("1"))) << c.what;
    // Holds because archive_one looks at the member's folder before it makes the archive folder.
    EXPECT_FALSE(fs::exists(a.archive())) << c.what;
    EXPECT_THAT(a.w.notices(), IsEmpty()) << c.what;
  }
}

// Without a folder name there is no path to move from or to, so the call returns before it touches
// the queue or the store.
TEST(SetMemberAside, WithoutAWorkspacesFolderTheQueueWaits) {
  ArchiveWorld a({{"1", "Uno"}});
  a.fleet.roots.layout.folder_name.reset();
  const std::vector<state::PendingArchive> queue = {
      {"1", "WS 1", "Uno", ArchiveReason::Deselected}};
  a.fleet.roots.layout.pending_archive = queue;
  set_member_aside(a.fleet.members, a.fleet.roots, a.fleet.opener());
  EXPECT_EQ(a.fleet.roots.layout.pending_archive, queue);
  EXPECT_TRUE(fs::exists(a.store("1")));
}

TEST(SetMemberAside, TheArchivedListKeepsTheNewestTwenty) {
  ArchiveWorld a({{"new", "Nuovo"}});
  // Fills the list to its limit with ids "0" to "19". The retirement makes it 21, so "0" is
  // dropped and "1" becomes the front.
  for (int i = 0; i < 20; ++i) {
    a.fleet.roots.layout.archived.push_back(
        {std::to_string(i), "old", "Spazi/x", ArchiveReason::Revoked, std::uint64_t(i)});
  }
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "new",
                          ArchiveReason::Revoked);
  ASSERT_EQ(a.fleet.roots.layout.archived.size(), kArchivedKept);
  EXPECT_EQ(a.fleet.roots.layout.archived.front().id, "1");
  EXPECT_EQ(a.fleet.roots.layout.archived.back().id, "new");
}

TEST(SetMemberAside, TheLayoutsArchiveNameIsUsed) {
  ArchiveWorld a({{"1", "Uno"}});
  // A name set in the layout replaces the default archive folder name that the other tests expect.
  a.fleet.roots.layout.archive_name = "Vecchi";
  retire_workspace_member(a.fleet.members, a.fleet.server, a.fleet.roots, a.fleet.opener(), "1",
                          ArchiveReason::Revoked);
  EXPECT_TRUE(fs::exists(a.w.root() / "Spazi/Vecchi/Uno (2026-03-05)/nota.txt"));
}

}  // namespace fleet_workspace_archive_test
}  // namespace
}  // namespace service::fleet
