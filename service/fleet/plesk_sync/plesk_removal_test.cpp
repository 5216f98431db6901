// Giving up the Plesk backup copy: which folders may be deleted or moved, what is retried, and
// what survives a restart.
#include "service/fleet/plesk_sync/plesk_removal.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/state/markers.h"
#include "service/state/plesk_layout.h"
#include "service/state/special_folders.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plesk_world.h"

namespace service::fleet::plesk_sync {
namespace {
namespace fleet_plesk_sync_plesk_removal_test {

namespace fs = std::filesystem;
using test_support::PleskWorld;
using ::testing::ElementsAre;
using ::testing::SizeIs;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder `name` given up by deletion or by archiving, and the pending entry worked off.
void give_up(FleetContext& fleet, const std::string& name, bool archive) {
  // The entry is set in memory only; the function under test does the saving, which is what the
  // callers then check through `saved`.
  if (archive) {
    fleet.roots.plesk_layout.pending_archive = name;
    set_aside(fleet.members, fleet.roots, fleet.opener());
  } else {
    fleet.roots.plesk_layout.pending_removal = name;
    finish_pending_removal(fleet.members, fleet.roots, fleet.opener());
  }
}

// Loads the layout afresh from the state folder, so expectations see what a restart would see and
// not what the running fleet holds.
state::PleskLayout saved(PleskWorld& p) {
  return state::PleskLayout::load(p.world().state().string());
}

TEST(PleskRemoval, APendingRemovalWhoseFolderIsGoneCountsAsDone) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  // No folder of this name was created, so the deletion meets a missing path and has to report
  // success.
  fleet.roots.plesk_layout.pending_removal = "Vecchio Backup";
  finish_pending_removal(fleet.members, fleet.roots, fleet.opener());
  EXPECT_EQ(saved(p).pending_removal, std::nullopt);
  EXPECT_THAT(p.lines_with("eliminata"), ElementsAre("INFO cartella Vecchio Backup eliminata"));
}

// Neither road touches a folder that does not carry this account's marker: the entry goes, the
// folder stays as it is.
TEST(PleskRemoval, AnUnmarkedOrForeignFolderIsNeverDeletedOrMoved) {
  // `arrange` runs after the folder and its file exist and adds only the marker variant under
  // test.
  struct Case {
    std::string what;
    std::function<void(PleskWorld&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no marker", [](PleskWorld&) {}},
      {"another account's marker",
       [](PleskWorld& p) {
         // The server is the owner's and only the user differs, so a matching server alone must
         // not be enough.
         p.world().mark("Vecchio Backup", state::kPleskMarker,
                        {p.world().owner().server_url, "altro@example.test"});
       }},
      {"a marker that is a link to this account's marker",
       [](PleskWorld& p) {
         // The target is a valid marker for this very account; a check that followed the link
         // would accept the folder.
         const fs::path outside = p.world().data() / "fuori";
         fs::create_directories(outside);
         ASSERT_THAT(
             state::RootMarker::write(p.world().owner(), outside.string(), state::kPleskMarker),
             testing_support::IsOk());
         fs::create_symlink(outside / std::string(state::kPleskMarker),
                            p.root() / "Vecchio Backup" / std::string(state::kPleskMarker));
       }},
      {"a marker that is a folder",
       [](PleskWorld& p) {
         // The right name is present but is a directory, so testing for mere existence would
         // wrongly pass.
         fs::create_directories(p.root() / "Vecchio Backup" / std::string(state::kPleskMarker));
       }},
  };
  // Two roads times four cases make eight runs, each with its own PleskWorld, so log lines and
  // pending entries do not carry over and SizeIs(1) holds per run.
  for (const bool archive : {false, true}) {
    for (const Case& c : cases) {
      PleskWorld p;
      FleetContext& fleet = p.restart();
      p.world().make_folder("Vecchio Backup");
      p.world().write_file(p.root() / "Vecchio Backup" / "mio.txt", "mio");
      c.arrange(p);
      give_up(fleet, "Vecchio Backup", archive);
      EXPECT_EQ(read_file(p.root() / "Vecchio Backup" / "mio.txt"), "mio") << c.what;
      EXPECT_THAT(p.lines_with("senza segno: lasciata dov'è"), SizeIs(1)) << c.what;
      EXPECT_EQ(saved(p).pending_removal, std::nullopt) << c.what;
      EXPECT_EQ(saved(p).pending_archive, std::nullopt) << c.what;
      // set_aside picks the archive folder's name before it tries the move, yet a refusal must not
      // leave an empty archive folder on disk.
      EXPECT_FALSE(fs::exists(p.root() / "Non più sincronizzati")) << c.what;
    }
  }
}

TEST(PleskRemoval, ALinkToAMarkedFolderOutsideTheRootIsNotFollowed) {
  for (const bool archive : {false, true}) {
    PleskWorld p;
    FleetContext& fleet = p.restart();
    const fs::path outside = p.world().data() / "fuori";
    fs::create_directories(outside);
    // The outside folder carries a correct marker, so the link itself is the only ground for
    // refusing.
    ASSERT_THAT(state::RootMarker::write(p.world().owner(), outside.string(), state::kPleskMarker),
                testing_support::IsOk());
    p.world().write_file(outside / "mio.txt", "mio");
    fs::create_directory_symlink(outside, p.root() / "Vecchio Backup");
    give_up(fleet, "Vecchio Backup", archive);
    EXPECT_EQ(read_file(outside / "mio.txt"), "mio") << archive;
    // The link has to survive as well: neither its target nor the entry in the root may be
    // touched.
    EXPECT_TRUE(fs::is_symlink(p.root() / "Vecchio Backup")) << archive;
    // Cleared entries show that the link was given up for good and is not retried at each refresh.
    EXPECT_EQ(saved(p).pending_removal, std::nullopt) << archive;
    EXPECT_EQ(saved(p).pending_archive, std::nullopt) << archive;
  }
}

// Run as root, the deletion is made to fail half-way by a child without root's rights: the
// folder it may empty loses its files, the one it may not keeps them, and the entry stays on
// disk for the next start, which finishes the job.
TEST(PleskRemoval, ADeletionFailingHalfWayStaysPendingAndIsRetriedAfterARestart) {
  // Both chown to another user and setresuid in the child need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take rights away in a child";
  PleskWorld p;
  // A pointer, because the second restart below hands out a new context to work with.
  FleetContext* fleet = &p.restart();
  p.world().mark("Vecchio Backup", state::kPleskMarker, p.world().owner());
  const fs::path old = p.root() / "Vecchio Backup";
  fs::create_directories(old / "sotto");
  p.world().write_file(old / "a.txt", "a");
  p.world().write_file(old / "sotto" / "b.txt", "b");
  constexpr uid_t kNobody = 65534;
  // The child must reach the folder: the scratch folders are the owner's alone.
  for (fs::path up = p.root(); up != up.parent_path() && up != fs::temp_directory_path();
       up = up.parent_path()) {
    fs::permissions(up, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  // Removing a file takes write permission on the folder that holds it, so owning `old` lets the
  // child unlink a.txt.
  ASSERT_EQ(::chown(old.c_str(), kNobody, kNobody), 0);  // the child may empty this one
  // Root still owns "sotto": with 0755 the child can list it but cannot remove b.txt, and so the
  // deletion stops there.
  ASSERT_EQ(::chmod((old / "sotto").c_str(), 0755), 0);  // but not this one
  fleet->roots.plesk_layout.pending_removal = "Vecchio Backup";
  // Saved while still root, so the restart finds the entry whether or not the child is able to
  // write the state folder.
  plesk_sync::save_layout(fleet->roots);

  // The child works on its own copy of memory; the parent learns of the outcome only through the
  // exit code and the disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    // Exit code 0 means the entry was kept, 1 that it was cleared, 2 that the rights could not be
    // dropped. _exit skips destructors and exit handlers, which would otherwise tear down the
    // parent's test world from the child.
    finish_pending_removal(fleet->members, fleet->roots, fleet->opener());
    ::_exit(fleet->roots.plesk_layout.pending_removal ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the entry stays after a failed deletion";
  EXPECT_FALSE(fs::exists(old / "a.txt")) << "the deletion got half-way";
  EXPECT_TRUE(fs::exists(old / "sotto" / "b.txt"));

  fleet = &p.restart();
  // This value can only have come from disk, since the restart loads the layout anew.
  EXPECT_EQ(fleet->roots.plesk_layout.pending_removal,
            std::optional<std::string>("Vecchio Backup"));
  // With the module off no member is to be opened, yet the refresh still has to work off the
  // pending entry.
  fleet->flags.plesk_module = false;
  refresh_member(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(saved(p).pending_removal, std::nullopt);
}

TEST(PleskRemoval, AMoveThatFailsStaysPendingAcrossARestart) {
  PleskWorld p;
  // Noon UTC, 43200 seconds after the midnight used in DatesAreWrittenInUtc, so the date is well
  // away from either edge of the day.
  p.world().clock().set_unix_secs(1772712000);  // 2026-03-05
  FleetContext* fleet = &p.restart();
  p.world().mark("Vecchio Backup", state::kPleskMarker, p.world().owner());
  // A file where the archive folder should be: the move cannot be made.
  p.world().write_file(p.root() / "Non più sincronizzati", "intralcio");
  fleet->roots.plesk_layout.pending_archive = "Vecchio Backup";
  set_aside(fleet->members, fleet->roots, fleet->opener());
  EXPECT_THAT(p.lines_with("non ancora spostata"), SizeIs(1));
  // An obstacle at the archive path is not the marker refusal, so the entry must be kept.
  EXPECT_EQ(saved(p).pending_archive, std::optional<std::string>("Vecchio Backup"));

  // With the obstacle gone, the same entry can succeed after the restart without being queued
  // again.
  fs::remove(p.root() / "Non più sincronizzati");
  fleet = &p.restart();
  fleet->flags.plesk_module = false;
  refresh_member(fleet->members, fleet->server, fleet->roots, fleet->flags, fleet->opener());
  EXPECT_TRUE(fs::exists(p.root() / "Non più sincronizzati" / "Vecchio Backup (2026-03-05)"));
  EXPECT_EQ(saved(p).pending_archive, std::nullopt);
}

TEST(PleskRemoval, TwoCopiesArchivedOnOneDayGetTwoNames) {
  PleskWorld p;
  p.world().clock().set_unix_secs(1772712000);
  FleetContext& fleet = p.restart();
  for (int i = 0; i < 2; ++i) {
    // Set up anew in each pass, because the first set_aside moved the folder away. The file holds
    // the pass number, which tells the two archives apart afterwards.
    p.world().mark("Backup Plesk", state::kPleskMarker, p.world().owner());
    p.world().write_file(p.root() / "Backup Plesk" / "n.txt", std::to_string(i));
    fleet.roots.plesk_layout.pending_archive = "Backup Plesk";
    set_aside(fleet.members, fleet.roots, fleet.opener());
  }
  const fs::path archive = p.root() / "Non più sincronizzati";
  EXPECT_EQ(read_file(archive / "Backup Plesk (2026-03-05)" / "n.txt"), "0");
  // The date name is already taken in the second pass, so a counter is added and the first archive
  // keeps its contents.
  EXPECT_EQ(read_file(archive / "Backup Plesk (2026-03-05) (2)" / "n.txt"), "1");
}

// An old folder finished while a new member is open leaves the new member's store and special
// folder alone.
TEST(PleskRemoval, FinishingAnOldFolderLeavesTheOpenMemberAlone) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  p.select_and_open();
  // Without a store at this point the later check that it survives would say nothing about the
  // removal.
  ASSERT_TRUE(fs::exists(p.store()));
  // Both passes share one open member; only the old folder is made again.
  for (const bool archive : {false, true}) {
    p.world().mark("Vecchio Backup", state::kPleskMarker, p.world().owner());
    give_up(fleet, "Vecchio Backup", archive);
    EXPECT_FALSE(fs::exists(p.root() / "Vecchio Backup")) << archive;
    EXPECT_TRUE(fs::exists(p.store())) << archive;
    // The open member's folder is named in the layout, so release_old_folder must leave its
    // special folder entry in place.
    EXPECT_TRUE(fleet.special_folders->for_each(fleet.names, "Backup Plesk")) << archive;
  }
}

TEST(PleskRemoval, TheStoreAndItsCompanionsGoOnlyWhileNoMemberIsOpen) {
  PleskWorld p;
  FleetContext& fleet = p.restart();
  // The empty suffix is the database itself; the others are the side files SQLite keeps next to
  // it.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    p.world().write_file(p.store().string() + suffix, "x");
  }
  // No member was opened in this test, so the guard in delete_db lets the deletion through.
  delete_db(fleet.members, fleet.roots);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(p.store().string() + suffix)) << suffix;
  }
}

TEST(PleskRemoval, DatesAreWrittenInUtc) {
  EXPECT_EQ(utc_date(0), "1970-01-01");
  // 20517 whole days of 86400000 ms, so the time of day is exactly zero.
  EXPECT_EQ(utc_date(1772668800000), "2026-03-05");  // midnight
  // One more millisecond would be 2026-03-06; rounding to seconds instead of cutting would fail
  // here.
  EXPECT_EQ(utc_date(1772755199999), "2026-03-05");  // the day's last millisecond
}

}  // namespace fleet_plesk_sync_plesk_removal_test
}  // namespace
}  // namespace service::fleet::plesk_sync
