/*
 * Checks reading and replacing of whole files against a real scratch folder: which names are
 * refused, which mode the target ends with, and what a failure or a kill in between leaves behind.
 * The plain tests go through the system's own calls. The later ones hand replace_file a
 * ReplaceSyscalls of their own: one records the order of the calls and can fail a chosen one, the
 * other kills a forked child after a chosen one. Many cases leave a ".tmp" behind on purpose,
 * since a later write has to succeed over it.
 */
#include "platform/fs/whole_file.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"

namespace platform::std_fs {
namespace {
namespace fs_whole_file_test {

using test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::Field;
using ::testing_support::IsErrorThat;
using ::testing_support::IsOk;
using ::testing_support::IsOkAndHolds;

TEST(ReadWholeFile, ReadsOnlyARegularFile) {
  ScratchDir dir;
  // The explicit length keeps the NUL; from the bare literal the string would end after "a".
  dir.write("file", std::string("a\0b\n", 4));
  dir.write("empty", "");
  dir.mkdir("folder");
  dir.symlink("link", dir / "file");
  dir.fifo("fifo");
  EXPECT_THAT(read_whole_file(dir / "file"), IsOkAndHolds(Eq(std::string("a\0b\n", 4))));
  EXPECT_THAT(read_whole_file(dir / "empty"), IsOkAndHolds(Eq("")));

  struct Case {
    const char* name;
    WholeFileFailure failure;
  };
  // The failures arise at different points: "missing/below" gives ENOENT and "file/below" ENOTDIR,
  // both Missing; "link" fails in the open with ELOOP; "folder" and "fifo" do open and are refused
  // by the file type check after it.
  for (const Case c :
       {Case{"missing", WholeFileFailure::Missing},
        Case{"missing/below", WholeFileFailure::Missing},
        Case{"file/below", WholeFileFailure::Missing}, Case{"folder", WholeFileFailure::NotRegular},
        Case{"link", WholeFileFailure::NotRegular},
        // Opened without blocking although no writer ever comes.
        Case{"fifo", WholeFileFailure::NotRegular}}) {
    EXPECT_THAT(read_whole_file(dir / c.name),
                IsErrorThat(Field(&WholeFileError::failure, c.failure)))
        << c.name;
  }
}

TEST(ReadWholeFile, RefusesAFileAboveTheCap) {
  ScratchDir dir;
  dir.write("file", "12345");
  // The cap is inclusive: 5 bytes pass a cap of 5, and a cap of 4 refuses them by the size from
  // fstat, before any read.
  EXPECT_THAT(read_whole_file(dir / "file", 5), IsOkAndHolds(Eq("12345")));
  EXPECT_THAT(read_whole_file(dir / "file", 4),
              IsErrorThat(Field(&WholeFileError::failure, WholeFileFailure::TooLarge)));
}

TEST(ReplaceFile, ReplacesTheTargetOverALeftoverTmp) {
  ScratchDir dir;
  dir.write("state.json", "old");
  // Without truncation the end of this longer text would follow "new" in the target.
  dir.write("state.json.tmp", "a leftover much longer than the new text");
  ASSERT_THAT(replace_file(dir.path(), "state.json", "new"), IsOk());
  EXPECT_EQ(dir.read("state.json"), "new");
  EXPECT_FALSE(dir.exists("state.json.tmp"));

  // An empty text skips the write loop, yet the file must still be created and renamed into place.
  ASSERT_THAT(replace_file(dir.path(), "fresh", ""), IsOk());
  EXPECT_EQ(dir.read("fresh"), "");
}

TEST(ReplaceFile, StateFilesAreTheOwnersAloneWhateverTheUmask) {
  ScratchDir dir;
  // With a umask of 0 nothing is taken off the modes asked for, so 0600 and 0644 come from the
  // code alone.
  test::ScopedUmask umask(0);
  struct Case {
    const char* what;
    const char* leftover_tmp;  // a ".tmp" left behind first, with this mode
    mode_t leftover_mode;
    FileAccess access;
    mode_t expected;
  };
  // Opening an existing file ignores the mode passed for creation, so the leftovers would hand
  // 0666 or 0200 on to the target if it were not set outright. A 0200 leftover can still be
  // opened, as the ".tmp" is opened for writing only.
  const Case cases[] = {
      {"a new state file", nullptr, 0, FileAccess::OwnerOnly, 0600},
      {"over a leftover readable by all", "state.tmp", 0666, FileAccess::OwnerOnly, 0600},
      {"over a leftover the owner cannot read", "state.tmp", 0200, FileAccess::OwnerOnly, 0600},
      {"a marker among the user's files", nullptr, 0, FileAccess::UserFiles, 0644},
  };
  for (const Case& c : cases) {
    // Each case starts without a target. The ".tmp" needs no removal, as the last rename took it
    // away.
    std::filesystem::remove(dir / "state");
    if (c.leftover_tmp != nullptr) {
      dir.write(c.leftover_tmp, "left");
      ASSERT_EQ(::chmod((dir / c.leftover_tmp).c_str(), c.leftover_mode), 0);
    }
    // A first write and a rewrite over it.
    for (const char* text : {"one", "two"}) {
      ASSERT_THAT(replace_file(dir.path(), "state", text, c.access), IsOk()) << c.what;
      EXPECT_EQ(test::mode_of(dir / "state"), c.expected) << c.what << ", " << text;
      EXPECT_EQ(dir.read("state"), text) << c.what;
    }
  }
}

TEST(ReplaceFile, AFileOfTheUsersGetsTheModeItHadWhateverTheUmask) {
  ScratchDir dir;
  dir.write("bookmarks.tmp", "left");
  ASSERT_EQ(::chmod((dir / "bookmarks.tmp").c_str(), 0666), 0);
  // A umask of 0077 would cut 0664 down to 0600, so only a mode set after creation passes here.
  // Just the first round meets the leftover; the others create their ".tmp" anew.
  for (const mode_t umask : {0000u, 0077u}) {
    test::ScopedUmask scoped(umask);
    // 0400 as the last mode leaves a read-only target for the next umask's round: the rename needs
    // write permission on the folder, not on the file it replaces.
    for (const mode_t mode : {0600u, 0640u, 0664u, 0400u}) {
      ASSERT_THAT(replace_file_with_mode(dir.path(), "bookmarks", "x", mode), IsOk());
      EXPECT_EQ(test::mode_of(dir / "bookmarks"), mode) << umask << " " << mode;
    }
  }
  EXPECT_FALSE(dir.exists("bookmarks.tmp"));
}

TEST(ReplaceFile, NeverWritesThroughALinkOrIntoAFifo) {
  ScratchDir dir;
  dir.write("outside", "kept");
  dir.symlink("marker", dir / "outside");
  dir.symlink("other.tmp", dir / "outside");
  ASSERT_THAT(replace_file(dir.path(), "marker", "new"), IsOk());
  EXPECT_EQ(dir.read("outside"), "kept");
  EXPECT_EQ(dir.read("marker"), "new");
  // The link replaced, not followed.
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report a regular file either way.
  ASSERT_EQ(::lstat((dir / "marker").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A link at the ".tmp" name is refused, and what it points at keeps its text.
  EXPECT_THAT(replace_file(dir.path(), "other", "new"), IsErrorThat(testing::_));
  EXPECT_EQ(dir.read("outside"), "kept");

  // A FIFO with a reader at the ".tmp" name: opened, refused, nothing written into it.
  dir.fifo("piped.tmp");
  // The reader has to be open first: without one, a non-blocking open for writing fails with ENXIO
  // and the file type check would never be reached.
  const int reader = ::open((dir / "piped.tmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THAT(replace_file(dir.path(), "piped", "new"), IsErrorThat(testing::_));
  char buffer[8];
  // 0 means end of file: no writer holds the FIFO any more and no bytes were left in it.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);
  EXPECT_FALSE(dir.exists("piped"));
}

TEST(ReplaceFile, MissingFolderFails) {
  ScratchDir dir;
  EXPECT_THAT(replace_file(dir / "missing", "x", "t"),
              IsErrorThat(Field(&FsError::kind, FsErrorKind::NotFound)));
}

// Records the calls, and can fail one of them.
class RecordingSyscalls : public ReplaceSyscalls {
 public:
  // Mutable because the overridden calls are const.
  mutable std::vector<std::string> calls;
  // Matched against "open_dir", "open_tmp", "write", "fsync file", "fsync dir" and "rename",
  // without the file names that `calls` records; empty fails none.
  std::string fail;  // the call that fails with EIO
  // Lets fsync tell the folder from the file, as both arrive as bare descriptors.
  mutable int dir_fd = -1;

  int open_dir(const char* path) const override {
    calls.push_back("open_dir");
    dir_fd = ReplaceSyscalls::open_dir(path);
    return failing("open_dir") ? -1 : dir_fd;
  }
  int open_tmp(int dir, const char* name, mode_t mode) const override {
    calls.push_back(std::string("open_tmp ") + name);
    return failing("open_tmp") ? -1 : ReplaceSyscalls::open_tmp(dir, name, mode);
  }
  // More than 2 remaining bytes are halved: "abcd" goes as 2 and 2, the 8 bytes of "new text" as
  // 4, 2 and 2.
  ssize_t write(int fd, const char* data, std::size_t size) const override {
    calls.push_back("write");
    // Short writes: the text goes in two pieces.
    return failing("write") ? -1 : ReplaceSyscalls::write(fd, data, size > 2 ? size / 2 : size);
  }
  int fsync(int fd) const override {
    calls.push_back(fd == dir_fd ? "fsync dir" : "fsync file");
    return failing(calls.back()) ? -1 : ReplaceSyscalls::fsync(fd);
  }
  int rename(int dir, const char* from, const char* to) const override {
    calls.push_back(std::string("rename ") + from + " " + to);
    return failing("rename") ? -1 : ReplaceSyscalls::rename(dir, from, to);
  }

 private:
  // Sets errno as a failing system call does, because replace_file builds its error from it right
  // after the -1.
  bool failing(const std::string& call) const {
    if (call != fail) return false;
    errno = EIO;
    return true;
  }
};

TEST(ReplaceFile, SyncsTheTextBeforeTheRenameAndTheFolderAfterIt) {
  ScratchDir dir;
  RecordingSyscalls calls;
  ASSERT_THAT(replace_file(dir.path(), "f", "abcd", FileAccess::OwnerOnly, calls), IsOk());
  EXPECT_THAT(calls.calls, ElementsAre("open_dir", "open_tmp f.tmp", "write", "write", "fsync file",
                                       "rename f.tmp f", "fsync dir"));
  EXPECT_EQ(dir.read("f"), "abcd");
}

TEST(ReplaceFile, AFailedStepKeepsTheOldTarget) {
  // "fsync dir" is left out: by then the rename has happened and the target holds the new text.
  for (const char* step : {"open_dir", "open_tmp", "write", "fsync file", "rename"}) {
    ScratchDir dir;
    dir.write("f", "old");
    RecordingSyscalls calls;
    calls.fail = step;
    EXPECT_THAT(replace_file(dir.path(), "f", "new text", FileAccess::OwnerOnly, calls),
                IsErrorThat(Field(&FsError::kind, FsErrorKind::Other)))
        << step;
    EXPECT_EQ(dir.read("f"), "old") << step;
    // A failed rename comes after the text was written and synced, so the ".tmp" is complete.
    if (std::string(step) == "rename") {
      EXPECT_EQ(dir.read("f.tmp"), "new text");
    }
    // The next write goes through over whatever was left.
    ASSERT_THAT(replace_file(dir.path(), "f", "newer"), IsOk());
    EXPECT_EQ(dir.read("f"), "newer");
  }
}

// Runs the real calls and kills the process at one step: after the call numbered `kill_after`
// in the order open_tmp, write (half of the text), fsync file, rename, fsync dir.
class KillingSyscalls : public ReplaceSyscalls {
 public:
  // Counts from 1. open_dir is not overridden and so not counted.
  explicit KillingSyscalls(int kill_after) : kill_after_(kill_after) {}

  int open_tmp(int dir, const char* name, mode_t mode) const override {
    return step(ReplaceSyscalls::open_tmp(dir, name, mode));
  }
  ssize_t write(int fd, const char* data, std::size_t size) const override {
    // Only the first write is cut short, so the text takes exactly two writes.
    const std::size_t now = halved_ ? size : size / 2;
    halved_ = true;
    return step(ReplaceSyscalls::write(fd, data, now));
  }
  // Both syncs come through here: the file's is step 4 and the folder's step 6.
  int fsync(int fd) const override { return step(ReplaceSyscalls::fsync(fd)); }
  int rename(int dir, const char* from, const char* to) const override {
    return step(ReplaceSyscalls::rename(dir, from, to));
  }

 private:
  template <typename T>
  T step(T result) const {
    // The real call has already run when the count is checked, so its effect is on the file
    // system. SIGKILL cannot be caught, so no destructor tidies up.
    if (++done_ == kill_after_) ::raise(SIGKILL);
    return result;
  }
  int kill_after_;
  mutable int done_ = 0;
  mutable bool halved_ = false;
};

TEST(ReplaceFile, AKillAtAnyStepLeavesTheOldOrTheNewText) {
  // The lengths differ, 3010 and 5010 bytes, and the first write carries 2505, so a partial text
  // equals neither.
  const std::string old_text = "{\"old\":\"" + std::string(3000, 'o') + "\"}";
  const std::string new_text = "{\"new\":\"" + std::string(5000, 'n') + "\"}";
  // open_tmp, write (half), write (rest), fsync file, rename, fsync dir.
  for (int kill_after = 1; kill_after <= 6; ++kill_after) {
    ScratchDir dir;
    dir.write("f", old_text);
    // Only the child dies; the parent stays to look at the folder. What the kernel has accepted
    // survives a killed process, so this tests the order of the steps, not what the syncs put on
    // disk.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const KillingSyscalls calls(kill_after);
      (void)replace_file(dir.path(), "f", new_text, FileAccess::OwnerOnly, calls);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that got through with fewer steps than kill_after would exit normally and fail here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_after;
    const std::string found = dir.read("f").value_or("(none)");
    // Up to the rename the old text, from it on the new one; never a mixture or nothing.
    EXPECT_TRUE(found == (kill_after >= 5 ? new_text : old_text))
        << "killed after step " << kill_after << ", found " << found.size() << " bytes";
    ASSERT_THAT(replace_file(dir.path(), "f", "after"), IsOk());
    EXPECT_EQ(dir.read("f"), "after");
  }
}

}  // namespace fs_whole_file_test
}  // namespace
}  // namespace platform::std_fs
