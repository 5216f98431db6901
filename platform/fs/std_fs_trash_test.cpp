// The trash tests each run in a process of their own: GLib reads the user's folders
// (HOME, XDG_DATA_HOME) once per process, so every test re-executes the test program
// (the "threadsafe" death-test style) and points them at its own scratch folder before the
// first GLib call.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/posix_trash.h"
#include "platform/fs/std_fs.h"

namespace platform {
namespace {

using std_fs::test::ChildChecks;
using std_fs::test::ScratchDir;

class LocalDisk : public std_fs::VolumeProbe {
 public:
  std::optional<std_fs::VolumeFacts> facts(const std::string&) const override {
    return std_fs::VolumeFacts{0xEF53, 8, 1};
  }
  std::optional<bool> removable(std::uint32_t, std::uint32_t) const override { return false; }
};

// The user's folders of one test process: its home, with the data folder (where the trash
// lives) inside, on the same volume as the scratch roots.
struct TestHome {
  ScratchDir home;
  TestHome() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  }
};

// Runs `body` in a fresh process; it reports through its exit code and prints what went
// wrong. Everything the body makes lives inside it, so it is cleaned up before the exit.
#define VELUCARTA_IN_FRESH_PROCESS(body)            \
  do {                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    EXPECT_EXIT(                                    \
        {                                           \
          const std::string failures = (body)();    \
          std::fputs(failures.c_str(), stderr);     \
          std::exit(failures.empty() ? 0 : 1);      \
        },                                          \
        ::testing::ExitedWithCode(0), "");          \
  } while (false)

TEST(StdFsTrash, FilesAndTreesGoToTheUsersTrashWithTheirOriginalPlace) {
  VELUCARTA_IN_FRESH_PROCESS([]() -> std::string {
    TestHome user;
    const ScratchDir& home = user.home;
    ScratchDir root;
    root.write("docs/a.txt", "a");
    root.write("docs/tree/deep/b.txt", "b");
    ScratchDir outside;
    outside.write("target", "t");
    root.symlink("docs/link", outside / "target");
    ChildChecks checks;
    auto fs = StdFs::new_(root.path(), LocalDisk());
    checks.that(fs.has_value() && !fs->no_recycle_bin(), "a local volume has a trash");
    for (const char* name : {"a.txt", "tree", "link"}) {
      auto trashed = fs->delete_to_trash(RelPath{"docs", name});
      checks.that(trashed.has_value(), std::string("trash ") + name + ": " +
                                           (trashed ? std::string() : trashed.error().message));
    }
    checks.that(
        !root.exists("docs/a.txt") && !root.exists("docs/tree") && !root.exists("docs/link"),
        "gone from the root");
    checks.equal(home.read("data/Trash/files/a.txt").value_or("<none>"), std::string("a"),
                 "file in the trash");
    checks.equal(home.read("data/Trash/files/tree/deep/b.txt").value_or("<none>"), std::string("b"),
                 "tree in the trash");
    // The link itself went, never what it points to.
    checks.that(std::filesystem::is_symlink(home / "data/Trash/files/link"), "link trashed");
    checks.that(outside.read("target") == "t", "link target untouched");
    const std::string info = home.read("data/Trash/info/a.txt.trashinfo").value_or("");
    checks.that(info.find("Path=" + root / "docs/a.txt") != std::string::npos,
                "the trash remembers the original place: " + info);
    return checks.verdict();
  });
}

TEST(StdFsTrash, ATrashThatCannotBeMadeFailsAndLeavesTheEntry) {
  VELUCARTA_IN_FRESH_PROCESS([]() -> std::string {
    TestHome user;
    ScratchDir root;
    root.write("f.txt", "keep");
    // The data folder is a file: no trash folder can be made inside it.
    user.home.write("data", "not a folder");
    ChildChecks checks;
    auto fs = StdFs::new_(root.path(), LocalDisk());
    auto trashed = fs->delete_to_trash(RelPath{"f.txt"});
    const std::string prefix = "cestino non disponibile per " + root / "f.txt" + ": ";
    checks.that(!trashed, "trash fails");
    if (!trashed) {
      checks.that(trashed.error().kind == FsErrorKind::Locked, "kind Locked");
      checks.that(trashed.error().message.starts_with(prefix) &&
                      trashed.error().message.size() > prefix.size(),
                  "message with the trash's own reason: " + trashed.error().message);
    }
    checks.equal(root.read("f.txt").value_or("<none>"), std::string("keep"), "entry stays");
    return checks.verdict();
  });
}

TEST(StdFsTrash, NetworkOrRemovableVolumesNeverUseTheTrash) {
  class Share : public std_fs::VolumeProbe {
   public:
    std::optional<std_fs::VolumeFacts> facts(const std::string&) const override {
      return std_fs::VolumeFacts{0x6969, 0, 40};
    }
    std::optional<bool> removable(std::uint32_t, std::uint32_t) const override {
      return std::nullopt;
    }
  };
  VELUCARTA_IN_FRESH_PROCESS([]() -> std::string {
    TestHome user;
    const ScratchDir& home = user.home;
    ScratchDir root;
    ScratchDir areas;
    root.write("docs/a.txt", "a");
    ChildChecks checks;
    auto fs = StdFs::new_(root.path(), Share());
    fs->set_trash_fallback_dir(areas / "cestino");
    checks.that(fs->delete_to_trash(RelPath{"docs", "a.txt"}).has_value(), "deleted");
    checks.equal(areas.read("cestino/docs/a.txt").value_or("<none>"), std::string("a"),
                 "in the fallback area");
    checks.that(!home.exists("data/Trash"), "the user's trash untouched");
    return checks.verdict();
  });
}

TEST(IsSameFolder, ComparesTheOpenedFolderWithWhatThePathReachesNow) {
  ScratchDir dir;
  dir.mkdir("a");
  dir.mkdir("b");
  dir.symlink("to_a", dir / "a");
  std_fs::UniqueFd a(::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "a"), true);
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "to_a"), true);  // the root's own link
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "b"), false);
  // Swapped since it was opened: the path now reaches another folder.
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), RENAME_EXCHANGE),
      0);
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "a"), false);
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "b"), true);
  EXPECT_EQ(std_fs::is_same_folder(a.get(), dir / "gone"), std::unexpected(ENOENT));
}

}  // namespace
}  // namespace platform
