/*
 * Runs numbered_name, move_no_replace, has_exact_name and respell on real files in a scratch
 * folder. The moves reach the kernel through a MoveSyscalls object, and two subclasses override
 * single calls: one refuses or fails chosen steps, the other looks names up without regard to
 * case. Their refusals steer a move from road to road: a no-replace rename, then for a file a hard
 * link and an unlink, then a rename after a look at the target. Inodes, contents and listings show
 * what ended up where, and call counts show which road was taken.
 */
#include "platform/fs/posix_move.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_posix_move_test {

using test::ScratchDir;

TEST(NumberedName, PutsTheNumberBeforeTheLastExtension) {
  // A dot at the very front does not start an extension: ".env" gets its number at the end, while
  // ".config.json" is split at its second dot. A trailing dot counts as an empty extension. The
  // number 12345678901 is above 4294967295, so a count cut to 32 bits would show here.
  const std::tuple<const char*, std::uint64_t, const char*> cases[] = {
      {"report.final.pdf", 2, "report.final (2).pdf"},
      {"a.txt", 3, "a (3).txt"},
      {".env", 2, ".env (2)"},
      {".config.json", 2, ".config (2).json"},
      {"README", 2, "README (2)"},
      {"archive.", 2, "archive (2)."},
      {"x", 12345678901ULL, "x (12345678901)"},
      {"è già.tar", 10, "è già (10).tar"},
  };
  for (auto [name, n, expected] : cases) {
    EXPECT_EQ(numbered_name(name, n), expected) << name;
  }
}

// Stands for a volume without the no-replace rename (and, optionally, without hard links), or
// injects a failure into one step, while the real calls do the work.
class FakeVolume : public MoveSyscalls {
 public:
  bool noreplace_refused = true;
  int link_error = 0;    // the link fails with this errno
  int unlink_error = 0;  // unlinking the source fails with this errno
  // The overrides are const, hence mutable; the concurrent test calls them from eight threads on
  // one object, hence atomic.
  mutable std::atomic<int> links{0};
  mutable std::atomic<int> checked_renames{0};

  int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const override {
    // EINVAL is what a file system without the no-replace flag answers, and it sends the move on
    // to the next road.
    return noreplace_refused ? EINVAL : MoveSyscalls::rename_noreplace(from_dir, from, to_dir, to);
  }
  int rename_replacing(int from_dir, const char* from, int to_dir, const char* to) const override {
    ++checked_renames;
    return MoveSyscalls::rename_replacing(from_dir, from, to_dir, to);
  }
  int link(int from_dir, const char* from, int to_dir, const char* to) const override {
    ++links;
    return link_error != 0 ? link_error : MoveSyscalls::link(from_dir, from, to_dir, to);
  }
  int unlink(int dir, const char* name) const override {
    // Only the source of a link-and-unlink move is ever named "from*" in these tests.
    if (unlink_error != 0 && std::string_view(name).starts_with("from")) {
      // Nothing on disk changes here. Unlinking "to" still does its real work, which lets a move
      // take back the new name.
      return unlink_error;
    }
    return MoveSyscalls::unlink(dir, name);
  }
};

class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("src");
    dir_.mkdir("dst");
    src_.reset(::open((dir_ / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    dst_.reset(::open((dir_ / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Declared first, so destroyed last: both descriptors are closed before the tree is removed.
  ScratchDir dir_;
  UniqueFd src_;
  UniqueFd dst_;
};

TEST_F(MoveTest, EveryRoadMovesToAFreeNameAndKeepsTheInode) {
  struct Road {
    const char* name;
    bool noreplace_refused;
    int link_error;
    bool is_dir;
    int expected_links;
    int expected_checked;
  };
  // The two counts prove which road ran. With EPERM for links, a file has its link tried once,
  // counted although it fails, and the checked rename then does the move: 1 and 1. A folder cannot
  // be hard-linked, so it goes straight to the checked rename: 0 and 1.
  const Road roads[] = {
      {"no-replace rename, file", false, 0, false, 0, 0},
      {"no-replace rename, folder", false, 0, true, 0, 0},
      {"link and unlink, file", true, 0, false, 1, 0},
      {"checked rename, folder", true, 0, true, 0, 1},
      {"checked rename, file on a volume without hard links", true, EPERM, false, 1, 1},
      {"checked rename, file when links are not offered", true, EOPNOTSUPP, false, 1, 1},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    FakeVolume volume;
    volume.noreplace_refused = road.noreplace_refused;
    volume.link_error = road.link_error;
    if (road.is_dir) {
      dir_.mkdir("src/from");
      dir_.write("src/from/inside", "kept");
    } else {
      dir_.write("src/from", "content");
    }
    // Read before the move: the same number at the new name shows that the entry itself moved and
    // was not copied.
    const ino_t inode = dir_.inode("src/from");
    auto moved = move_no_replace(volume, src_.get(), "from", dst_.get(), "to", road.is_dir);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, MoveResult::Moved);
    EXPECT_FALSE(dir_.exists("src/from"));
    EXPECT_EQ(dir_.inode("dst/to"), inode);
    EXPECT_EQ(dir_.read(road.is_dir ? "dst/to/inside" : "dst/to"),
              road.is_dir ? "kept" : "content");
    EXPECT_EQ(volume.links.load(), road.expected_links);
    EXPECT_EQ(volume.checked_renames.load(), road.expected_checked);
    std::filesystem::remove_all(dir_ / "dst/to");
  }
}

TEST_F(MoveTest, EveryRoadRefusesATakenNameAndTouchesNeither) {
  struct Road {
    const char* name;
    bool noreplace_refused;
    int link_error;
  };
  // The link error matters to files only: a folder is not linked, so it takes the checked rename
  // in both the second and the third row.
  const Road roads[] = {
      {"no-replace rename", false, 0},
      {"link and unlink", true, 0},
      {"checked rename", true, EPERM},
  };
  // What the target is: a file, an empty folder (a plain rename would replace it), a folder
  // with entries, a dangling link.
  const char* targets[] = {"file", "empty folder", "full folder", "dangling link"};
  for (const Road& road : roads) {
    for (bool is_dir : {false, true}) {
      for (const char* target : targets) {
        SCOPED_TRACE(std::string(road.name) + (is_dir ? ", folder onto " : ", file onto ") +
                     target);
        FakeVolume volume;
        volume.noreplace_refused = road.noreplace_refused;
        volume.link_error = road.link_error;
        if (is_dir) {
          dir_.mkdir("src/from");
        } else {
          dir_.write("src/from", "mine");
        }
        const std::string_view kind(target);
        if (kind == "file") {
          dir_.write("dst/to", "theirs");
        } else if (kind == "empty folder") {
          dir_.mkdir("dst/to");
        } else if (kind == "full folder") {
          dir_.mkdir("dst/to");
          dir_.write("dst/to/x", "theirs");
        } else {
          dir_.symlink("dst/to", "nowhere");
        }
        // Read without following a link, so for the dangling link this is the number of the link
        // itself.
        const ino_t target_inode = dir_.inode("dst/to");
        auto moved = move_no_replace(volume, src_.get(), "from", dst_.get(), "to", is_dir);
        ASSERT_TRUE(moved.has_value()) << moved.error().err;
        EXPECT_EQ(*moved, MoveResult::Taken);
        EXPECT_TRUE(dir_.exists("src/from"));
        EXPECT_EQ(dir_.inode("dst/to"), target_inode);
        std::filesystem::remove_all(dir_ / "src/from");
        std::filesystem::remove_all(dir_ / "dst/to");
      }
    }
  }
}

// These errors stop the move, unlike EPERM and EOPNOTSUPP, which only say that links are not to be
// had and lead on to the checked rename. Zero checked renames shows that nothing else was tried
// after the link.
TEST_F(MoveTest, LinkFailuresThatNoOtherMoveAvoidsAreReported) {
  // ENOSPC and ENAMETOOLONG end the move; the source is left where it was.
  for (int err : {ENOSPC, ENAMETOOLONG, ENOENT, EBUSY}) {
    SCOPED_TRACE(err);
    FakeVolume volume;
    volume.link_error = err;
    dir_.write("src/from", "mine");
    auto moved = move_no_replace(volume, src_.get(), "from", dst_.get(), "to", false);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), (MoveError{.err = err, .at_target = false}));
    EXPECT_EQ(volume.checked_renames.load(), 0);
    EXPECT_TRUE(dir_.exists("src/from"));
    EXPECT_FALSE(dir_.exists("dst/to"));
  }
}

// By default the volume refuses the no-replace rename, so the file is linked to "to" for real, and
// then unlinking "from" fails. The file has two names at that moment, and the move has to drop the
// new one before it reports the error.
TEST_F(MoveTest, SourceThatCannotBeUnlinkedLosesItsNewNameAgain) {
  FakeVolume volume;
  volume.unlink_error = EBUSY;
  dir_.write("src/from", "mine");
  auto moved = move_no_replace(volume, src_.get(), "from", dst_.get(), "to", false);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), (MoveError{.err = EBUSY, .at_target = false}));
  EXPECT_EQ(dir_.read("src/from"), "mine");
  EXPECT_FALSE(dir_.exists("dst/to"));
}

TEST_F(MoveTest, OtherRenameFailuresAreTheSourcesAndTargetCheckFailuresTheTargets) {
  // A folder moved into itself: the kernel refuses with EINVAL on every road.
  dir_.mkdir("src/from");
  UniqueFd inside(::open((dir_ / "src/from").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (bool refused : {false, true}) {
    FakeVolume volume;
    // When not refused, EINVAL comes from the kernel's own no-replace rename, the same errno that
    // stands for a missing flag. Both passes must still end with EINVAL, blamed on the source.
    volume.noreplace_refused = refused;
    auto moved = move_no_replace(volume, src_.get(), "from", inside.get(), "self", true);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), (MoveError{.err = EINVAL, .at_target = false}));
  }
  // The checked road cannot look at the target: the failure is the target's.
  FakeVolume volume;
  // Longer than the 255 bytes Linux file systems commonly allow a name, so looking at the target
  // fails before any rename. The source is a folder and the no-replace rename is refused, which
  // leads straight to the checked road.
  const std::string long_name(300, 'n');
  auto moved = move_no_replace(volume, src_.get(), "from", dst_.get(), long_name, true);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), (MoveError{.err = ENAMETOOLONG, .at_target = true}));
}

// Either road leaves the choice to the kernel: a no-replace rename and a hard link both fail when
// the name exists, with no gap between looking and taking, so exactly one of the eight can win.
TEST_F(MoveTest, ConcurrentMovesOntoOneNameKeepEveryFile) {
  constexpr int kThreads = 8;
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "link and unlink" : "no-replace rename");
    FakeVolume volume;
    volume.noreplace_refused = refused;
    for (int i = 0; i < kThreads; ++i) {
      dir_.write("src/from" + std::to_string(i), std::to_string(i));
    }
    std::atomic<int> moved{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto result = move_no_replace(volume, src_.get(), "from" + std::to_string(i), dst_.get(),
                                      "to", false);
        // A failed move raises neither count, so the expected 1 and 7 also show that no thread met
        // an error.
        if (result && *result == MoveResult::Moved) ++moved;
        if (result && *result == MoveResult::Taken) ++taken;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(moved.load(), 1);
    EXPECT_EQ(taken.load(), kThreads - 1);
    // The one that moved is at "to"; every other is still in place.
    std::set<std::string> contents;
    contents.insert(*dir_.read("dst/to"));
    for (int i = 0; i < kThreads; ++i) {
      if (auto left = dir_.read("src/from" + std::to_string(i))) contents.insert(*left);
    }
    // Each file holds its own number, so one content at "to" and seven in src make 8; an
    // overwritten file would leave fewer.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads));
    std::filesystem::remove_all(dir_ / "src");
    std::filesystem::remove_all(dir_ / "dst/to");
    dir_.mkdir("src");
    // The old descriptor still refers to the deleted folder, so the next pass needs one for the
    // new folder. dst itself stays, and its descriptor with it.
    src_.reset(::open((dir_ / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
}

TEST(HasExactName, ComparesBytewise) {
  ScratchDir dir;
  dir.write("Report.txt", "");
  dir.mkdir("folder");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Reading the listing twice from one descriptor starts over each time.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(has_exact_name(fd.get(), "Report.txt"), true);
    EXPECT_EQ(has_exact_name(fd.get(), "report.txt"), false);
    EXPECT_EQ(has_exact_name(fd.get(), "folder"), true);
    EXPECT_EQ(has_exact_name(fd.get(), "."), false);
  }
}

// A folder that takes two spellings for one name, as vfat or ext4 with casefold do (none can be
// mounted on this machine): every name is looked up without regard to case, so a no-replace
// move onto another spelling of a name that is there finds it taken, even when that name is the
// entry being moved, and a replacing rename between two spellings of one entry is accepted and
// changes nothing.
class CaseInsensitiveFolder : public MoveSyscalls {
 public:
  std::string taken_meanwhile;  // a spelling another program takes just before our last step
  mutable int replacing_renames = 0;

  int rename_replacing(int from_dir, const char* from, int to_dir, const char* to) const override {
    ++replacing_renames;
    if (::strcasecmp(from, to) == 0) {
      return 0;
    }
    return MoveSyscalls::rename_replacing(from_dir, from, to_dir, to);
  }
  int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) const override {
    // Answered even with no such entry on disk, where the walk below would find nothing.
    if (to == taken_meanwhile) {
      return EEXIST;
    }
    bool taken = false;
    (void)for_each_entry(to_dir, [&](std::string_view entry, unsigned char) {
      // Assigned, not accumulated, so the walk has to end at the first match, which returning
      // false asks for; a later entry would otherwise reset it. The copy gives strcasecmp a
      // terminated string.
      taken = ::strcasecmp(std::string(entry).c_str(), to) == 0;
      return !taken;
    });
    return taken ? EEXIST : MoveSyscalls::rename_noreplace(from_dir, from, to_dir, to);
  }
};

// Sorted because the iterator gives no fixed order. Dot files are included, so a leftover
// temporary name shows up in a comparison.
std::vector<std::string> listing(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The spelling has to change by way of a temporary name: once "Report" has moved there, no entry
// matches "report" any more and the last move goes through. ".~sync-case-1" is occupied here, so
// another temporary name must serve, and the final listing shows it gone again.
TEST(Respell, OnACaseInsensitiveFolderKeepsTheEntryAndChangesOnlyItsSpelling) {
  for (bool is_dir : {false, true}) {
    SCOPED_TRACE(is_dir ? "folder" : "file");
    ScratchDir dir;
    if (is_dir) {
      dir.mkdir("Report/inside");
    } else {
      dir.write("Report", "content");
    }
    // A temporary name already in use is passed over.
    dir.write(".~sync-case-1", "someone else's");
    const ino_t inode = dir.inode("Report");
    UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CaseInsensitiveFolder folder;
    // The folder refuses the direct move, since the new spelling names the entry itself.
    EXPECT_EQ(folder.rename_noreplace(fd.get(), "Report", fd.get(), "report"), EEXIST);
    auto result = respell(folder, fd.get(), "Report", "report", is_dir);
    ASSERT_TRUE(result.has_value()) << result.error().err;
    EXPECT_EQ(*result, MoveResult::Moved);
    // A replacing rename between the two spellings would report success and leave "Report" as it
    // was, so respell must not rely on one.
    EXPECT_EQ(folder.replacing_renames, 0);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{".~sync-case-1", "report"}));
    EXPECT_EQ(dir.inode("report"), inode);
    EXPECT_EQ(dir.read(".~sync-case-1"), "someone else's");
    if (is_dir) {
      EXPECT_TRUE(dir.exists("report/inside"));
    } else {
      EXPECT_EQ(dir.read("report"), "content");
    }
  }
}

TEST(Respell, OnACaseSensitiveFolderAFreeSpellingIsAPlainMove) {
  ScratchDir dir;
  dir.write("Report", "content");
  const ino_t inode = dir.inode("Report");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto result = respell(system_move_syscalls(), fd.get(), "Report", "report", false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, MoveResult::Moved);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"report"});
  EXPECT_EQ(dir.inode("report"), inode);
}

TEST(Respell, ASpellingHeldByAnotherEntryIsNeverReplaced) {
  struct Case {
    const char* label;
    bool case_insensitive;
  };
  for (const Case& c : {Case{"taken meanwhile on a case-insensitive folder", true},
                        Case{"another file on a case-sensitive folder", false}}) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("Report", "content");
    if (!c.case_insensitive) {
      dir.write("report", "another program's");
    }
    UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CaseInsensitiveFolder folder;
    // Refuses "report" both to the direct move and to the one from the temporary name. The entry
    // must then go back to "Report", which the folder allows since nothing matches that name by
    // then. Only the first case passes this folder on; the second uses the real calls.
    folder.taken_meanwhile = "report";
    const MoveSyscalls& calls = c.case_insensitive ? static_cast<const MoveSyscalls&>(folder)
                                                   : system_move_syscalls();
    auto result = respell(calls, fd.get(), "Report", "report", false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, MoveResult::Taken);
    EXPECT_EQ(dir.read("Report"), "content");
    if (!c.case_insensitive) {
      EXPECT_EQ(dir.read("report"), "another program's");
    }
    EXPECT_FALSE(dir.exists(".~sync-case-1"));
  }
}

}  // namespace fs_posix_move_test
}  // namespace
}  // namespace platform::std_fs
