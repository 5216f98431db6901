/*
 * Runs the removal, the move aside and the read-only clearing on real trees in a scratch
 * directory, and checks both the returned result and what is left on disk. The removal and move
 * cases build their folders with make_backup, then vary one thing, such as the marker, a link or
 * the mode bits. Cases that depend on permissions or mounts run in a child process, which answers
 * with a string: empty for success, kSkip in front where the environment cannot run the case,
 * anything else for a failure.
 */
#include "service/state/plesk_folder.h"

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_plesk_folder_test {

using platform::FsErrorKind;
using platform::NamePlatform;
using platform::NamePolicy;
using platform::std_fs::test::ScratchDir;
using ::testing::Field;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// The marker identity is the pair of server and email. The foreign markers below change one half
// at a time, so both halves have to be compared.
const RootMarker kAccount{"https://archivio.example", "anna@example.it"};
constexpr NamePolicy kLinux{NamePlatform::Linux};

// Kind and message are both matched: an ordinary permission failure has the same kind, and without
// the text it would pass for a refusal.
const auto IsRefused = IsErrorThat(
    ::testing::AllOf(Field(&platform::FsError::kind, FsErrorKind::PermissionDenied),
                     Field(&platform::FsError::message, std::string(kNoPleskMarkerText))));

// A marked Plesk backup folder at `relative` with a little tree inside.
void make_backup(const ScratchDir& dir, const std::string& relative,
                 const RootMarker& marker = kAccount) {
  dir.write(relative + "/site/index.html", "<html>");
  dir.write(relative + "/db.sql", "create table");
  // A failed assertion returns from this helper only, so the calling test runs on with an unmarked
  // folder.
  ASSERT_THAT(RootMarker::write(marker, dir / relative, kPleskMarker), IsOk());
}

TEST(RemovePleskFolder, DeletesOnlyAMarkedRealFolder) {
  ScratchDir dir;
  // Neither path has been made by this test, so there is no marker to read either: absence has to
  // count as done before a missing marker can count as a refusal.
  EXPECT_THAT(remove_plesk_folder(dir / "root/missing", kAccount), IsOk());
  EXPECT_THAT(remove_plesk_folder(dir / "no-parent/missing", kAccount), IsOk());

  make_backup(dir, "root/Backup Plesk");
  EXPECT_THAT(remove_plesk_folder(dir / "root/Backup Plesk", kAccount), IsOk());
  EXPECT_FALSE(dir.exists("root/Backup Plesk"));

  // Same server, other email: a marker is present but belongs to another account. Reading db.sql
  // back shows that nothing was deleted before the check.
  make_backup(dir, "root/Other", {kAccount.server_url, "marco@example.it"});
  EXPECT_THAT(remove_plesk_folder(dir / "root/Other", kAccount), IsRefused);
  EXPECT_EQ(dir.read("root/Other/db.sql"), "create table");

  dir.mkdir("root/Unmarked");
  EXPECT_THAT(remove_plesk_folder(dir / "root/Unmarked", kAccount), IsRefused);
  EXPECT_TRUE(dir.exists("root/Unmarked"));

  // The folder behind the link carries a valid marker, so only the rule against following links
  // can produce this refusal.
  make_backup(dir, "elsewhere");
  dir.symlink("root/Link", dir / "elsewhere");
  EXPECT_THAT(remove_plesk_folder(dir / "root/Link", kAccount), IsRefused);
  EXPECT_EQ(dir.read("elsewhere/db.sql"), "create table");
  // A plain file exists, so it is not "missing", and it is expected to give the refusal and not a
  // NotADirectory error.
  dir.write("root/file", "x");
  EXPECT_THAT(remove_plesk_folder(dir / "root/file", kAccount), IsRefused);
  EXPECT_TRUE(dir.exists("root/file"));
}

TEST(RemovePleskFolder, RemovesLinksAsLinksAndReadOnlyTrees) {
  ScratchDir dir;
  make_backup(dir, "root/Backup");
  dir.write("outside/precious", "keep");
  // The link target is made read-only so that clearing permissions through a link would show as a
  // change from 0444.
  ASSERT_EQ(::chmod((dir / "outside/precious").c_str(), 0444), 0);
  dir.symlink("root/Backup/site/to-outside", dir / "outside");
  dir.symlink("root/Backup/to-file", dir / "outside/precious");
  // The write bits go only after the tree is complete, because a 0555 folder takes no new entries
  // from an ordinary user.
  ASSERT_EQ(::chmod((dir / "root/Backup/site/index.html").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "root/Backup/site").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((dir / "root/Backup").c_str(), 0555), 0);
  EXPECT_THAT(remove_plesk_folder(dir / "root/Backup", kAccount), IsOk());
  EXPECT_FALSE(dir.exists("root/Backup"));
  EXPECT_EQ(dir.read("outside/precious"), "keep");
  EXPECT_EQ(dir.mode("outside/precious"), 0444u);
  EXPECT_EQ(dir.mode("outside"), 0755u);
}

// Root ignores permissions: the read-only tree is deleted by a user who needs the write bits.
TEST(RemovePleskFolder, AReadOnlyTreeOfTheUsersOwnIsDeleted) {
  ScratchDir dir;
  // The child gives up its privileges before it creates "Backup" here, so the scratch directory
  // must be writable for other users.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    if (auto refused = platform::std_fs::test::drop_privileges(); !refused.empty()) return refused;
    // Built after the privileges are dropped, so that the tree belongs to the user who deletes it;
    // only an owner may change the mode of a file.
    make_backup(dir, "Backup");
    for (const char* file : {"Backup/db.sql", "Backup/site/index.html"}) {
      if (::chmod((dir / file).c_str(), 0444) != 0) return "chmod file";
    }
    for (const char* folder : {"Backup/site", "Backup"}) {
      if (::chmod((dir / folder).c_str(), 0555) != 0) return "chmod folder";
    }
    // Tries to create a folder inside a 0555 one. If that works, mode bits do not bind this user
    // and a successful deletion would prove nothing, so the case is skipped. The checks run left
    // to right, each needing the one before.
    if (::mkdir((dir / "probe").c_str(), 0755) != 0 ||
        ::chmod((dir / "probe").c_str(), 0555) != 0 ||
        ::mkdir((dir / "probe/x").c_str(), 0755) == 0) {
      return std::string(platform::std_fs::test::kSkip) + "permissions are not enforced here";
    }
    auto removed = remove_plesk_folder(dir / "Backup", kAccount);
    if (!removed) return "not removed: " + removed.error().message;
    return dir.exists("Backup") ? "still there" : "";
  });
  if (verdict.starts_with(platform::std_fs::test::kSkip)) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

TEST(RemovePleskFolder, AMountPointInsideIsNotEntered) {
  ScratchDir dir;
  make_backup(dir, "root/Backup");
  dir.mkdir("root/Backup/mounted");
  dir.write("other/kept", "mounted content");
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    // The namespace comes first, so that the mount is made inside it and not in the one the test
    // runner lives in.
    if (auto refused = platform::std_fs::test::enter_mount_namespace(); !refused.empty()) {
      return refused;
    }
    if (auto refused = platform::std_fs::test::mount_at(dir / "other", dir / "root/Backup/mounted");
        !refused.empty()) {
      return refused;
    }
    // Three things must hold: the call reports failure, the mounted content survives, and db.sql
    // is gone, which shows that the removal carries on around the mount point. The messages add
    // up, so one verdict can name several broken rules.
    auto removed = remove_plesk_folder(dir / "root/Backup", kAccount);
    std::string out;
    if (removed) out += "reported deleted; ";
    if (dir.read("other/kept") != "mounted content") out += "mount entered; ";
    if (dir.exists("root/Backup/db.sql")) out += "the rest kept; ";
    return out;
  });
  if (verdict.starts_with(platform::std_fs::test::kSkip)) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "");
}

TEST(RemovePleskFolder, AVeryDeepTreeIsDeleted) {
  ScratchDir dir;
  make_backup(dir, "Backup");
  int fd = ::open((dir / "Backup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 5000 levels of "d/" make a path of about 10000 bytes, beyond Linux's PATH_MAX of 4096, so the
  // tree is built through descriptors. Deleting it by full paths, or with one open descriptor per
  // level under a common limit of 1024, would fail.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    // Checked after the parent is closed, so a failed open leaves no descriptor behind; the loop
    // holds two at most.
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  EXPECT_THAT(remove_plesk_folder(dir / "Backup", kAccount), IsOk());
  EXPECT_FALSE(dir.exists("Backup"));
}

TEST(SetPleskFolderAside, MovesUnderTheNextFreeDatedName) {
  ScratchDir dir;
  make_backup(dir, "root/Backup Plesk");
  dir.mkdir("root/Backup Plesk/.~sync-staging/part");
  dir.write("root/Backup Plesk/.~sync-staging/part/chunk", "x");
  dir.write("outside/target", "t");
  ASSERT_EQ(::chmod((dir / "outside/target").c_str(), 0444), 0);
  dir.symlink("root/Backup Plesk/site/link", dir / "outside/target");
  ASSERT_EQ(::chmod((dir / "root/Backup Plesk/db.sql").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "root/Backup Plesk/site").c_str(), 0555), 0);
  // A folder takes the plain dated name and a file takes "(2)", so the first free name is "(3)".
  // An entry of either type blocks a name.
  dir.mkdir("root/Archivio/Backup Plesk (2025-03-01)");
  dir.write("root/Archivio/Backup Plesk (2025-03-01) (2)", "a file takes the name too");

  const auto moved = set_plesk_folder_aside(dir / "root/Backup Plesk", dir / "root/Archivio",
                                            "2025-03-01", kAccount, kLinux);
  ASSERT_THAT(moved, IsOkAndHolds(std::string("Backup Plesk (2025-03-01) (3)")));
  const std::string placed = "root/Archivio/Backup Plesk (2025-03-01) (3)";
  EXPECT_FALSE(dir.exists("root/Backup Plesk"));
  EXPECT_FALSE(dir.exists(placed + "/.~sync-plesk-backup"));
  EXPECT_FALSE(dir.exists(placed + "/.~sync-staging"));
  EXPECT_EQ(dir.read(placed + "/site/index.html"), "<html>");
  // The owner's write bit is added and the rest is kept: 0444 becomes 0644, and 0555 becomes 0755.
  EXPECT_EQ(dir.mode(placed + "/db.sql"), 0644u);
  EXPECT_EQ(dir.mode(placed + "/site"), 0755u);
  // The link is moved as a link, and its target keeps 0444 although the clearing passed over the
  // link.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / (placed + "/site/link")));
  EXPECT_EQ(dir.mode("outside/target"), 0444u);
}

TEST(SetPleskFolderAside, RefusesUnmarkedFoldersAndBadNames) {
  ScratchDir dir;
  const auto aside = [&](const std::string& relative) {
    return set_plesk_folder_aside(dir / relative, dir / "aside", "2025-03-01", kAccount, kLinux);
  };
  // Unlike removal, where a missing folder is a success, a move has no new name to give back, so
  // it is refused.
  EXPECT_THAT(aside("missing"), IsRefused);
  make_backup(dir, "foreign", {"https://altro.example", kAccount.email});
  EXPECT_THAT(aside("foreign"), IsRefused);
  make_backup(dir, "elsewhere");
  dir.symlink("link", dir / "elsewhere");
  EXPECT_THAT(aside("link"), IsRefused);
  // The refusals above must come before the aside parent is created, or an empty "aside" would be
  // left behind.
  EXPECT_FALSE(dir.exists("aside"));

  // The byte 0xFF never occurs in valid UTF-8, though a Linux file system can store it in a name.
  // The marker is valid, so the name alone causes the error.
  make_backup(dir, "bad\xFF");
  EXPECT_THAT(aside("bad\xFF"),
              IsErrorThat(::testing::AllOf(
                  Field(&platform::FsError::kind, FsErrorKind::Other),
                  Field(&platform::FsError::message, std::string(kBadFolderNameText)))));
  EXPECT_TRUE(dir.exists("bad\xFF/.~sync-plesk-backup"));

  // The aside parent cannot be made: that error, and the folder stays where it was.
  make_backup(dir, "kept");
  // "blocker" is a file, so no folder can be made beneath it.
  dir.write("blocker", "a file");
  const auto blocked =
      set_plesk_folder_aside(dir / "kept", dir / "blocker/aside", "d", kAccount, kLinux);
  EXPECT_THAT(blocked, IsErrorThat(Field(&platform::FsError::kind, FsErrorKind::NotADirectory)));
  // The marker must survive a failed move: without it, the next attempt would be refused.
  EXPECT_TRUE(dir.exists("kept/.~sync-plesk-backup"));
}

TEST(ClearReadonlyTree, GivesFoldersAndFilesTheirOwnersBitsAndFollowsNothing) {
  ScratchDir dir;
  dir.write("tree/sub/file", "f");
  dir.write("tree/rw", "w");
  dir.write("outside/file", "o");
  dir.symlink("tree/link", dir / "outside");
  // The linked folder and its file lose their write bits too, so that following tree/link would be
  // visible in their modes.
  ASSERT_EQ(::chmod((dir / "outside/file").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((dir / "tree/sub/file").c_str(), 0440), 0);
  ASSERT_EQ(::chmod((dir / "tree/rw").c_str(), 0604), 0);
  ASSERT_EQ(::chmod((dir / "tree/sub").c_str(), 0500), 0);
  ASSERT_EQ(::chmod((dir / "tree").c_str(), 0555), 0);
  // Nothing is returned, so the modes are the only evidence. Each read-only entry gains 0200 and
  // nothing else: 0500 becomes 0700 and 0440 becomes 0640, with the bits of group and others
  // unchanged.
  clear_readonly_tree(dir / "tree");
  EXPECT_EQ(dir.mode("tree"), 0755u);
  EXPECT_EQ(dir.mode("tree/sub"), 0700u);
  EXPECT_EQ(dir.mode("tree/sub/file"), 0640u);
  EXPECT_EQ(dir.mode("tree/rw"), 0604u);  // not read-only: untouched
  EXPECT_EQ(dir.mode("outside"), 0555u);
  EXPECT_EQ(dir.mode("outside/file"), 0444u);
}

}  // namespace state_plesk_folder_test
}  // namespace
}  // namespace service::state
