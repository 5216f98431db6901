// StdFs against another program on the same machine that changes the synced root while an
// operation runs: what it swaps in never makes the operation reach outside the root, and what it
// creates is never replaced.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "testing/run_counts.h"

namespace platform {
namespace {
namespace fs_std_fs_race_tsan_test {

using std_fs::UniqueFd;
using std_fs::test::ScratchDir;
using std_fs::test::ScratchHome;

class LocalDisk : public std_fs::VolumeProbe {
 public:
  std::optional<std_fs::VolumeFacts> facts(const std::string&) const override {
    return std_fs::VolumeFacts{0xEF53, 8, 1};
  }
  std::optional<bool> removable(std::uint32_t, std::uint32_t) const override { return false; }
};

// Rounds of each race; more through VELUCARTA_RACE_ROUNDS.
int race_rounds() {
  return static_cast<int>(::testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 400));
}

bool write_new(int dir, const char* name, const std::string& content) {
  UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return fd.valid() &&
         ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

TEST(StdFsRace, ALinkSwappedIntoThePathNeverLetsTheTrashTakeWhatIsOutside) {
  ScratchHome user;
  ScratchDir root;
  ScratchDir outside;
  outside.write("f", "outside");
  root.write("d/f", "inside");
  // "d" and "l" trade places again and again: "d" is now the real folder, now a link out.
  root.symlink("l", outside.path());
  UniqueFd inside(::open((root / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(inside.valid());
  auto fs = StdFs::new_(root.path(), LocalDisk());
  ASSERT_TRUE(fs.has_value());

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string d = root / "d";
    const std::string l = root / "l";
    while (!done.load()) {
      ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
    }
  });
  int trashed = 0;
  int inside_left = 0;  // trashed, yet the entry inside is still there: something else went
  const int rounds = race_rounds();
  for (int round = 0; round < rounds; ++round) {
    if (fs->delete_to_trash(RelPath{"d", "f"})) {
      ++trashed;
      // Made again through the real folder's own descriptor, never through the swapped path.
      if (!write_new(inside.get(), "f", "inside")) {
        ++inside_left;
      }
    }
  }
  done = true;
  swapper.join();

  EXPECT_GT(trashed, 0);
  EXPECT_EQ(inside_left, 0);
  EXPECT_EQ(outside.read("f"), "outside");
  std::vector<std::string> outside_names;
  for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
    outside_names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(outside_names, std::vector<std::string>{"f"});
  int in_trash = 0;
  std::error_code no_trash_yet;
  for (const auto& entry :
       std::filesystem::directory_iterator(user.dir() / "data/Trash/files", no_trash_yet)) {
    ++in_trash;
    EXPECT_EQ(user.dir().read("data/Trash/files/" + entry.path().filename().string()), "inside")
        << entry.path();
  }
  EXPECT_EQ(in_trash, trashed);
}

TEST(StdFsRace, ARenameNeverReplacesAFileAnotherProgramPutsAtTheTarget) {
  ScratchDir root;
  root.write("a", "source");
  UniqueFd dir(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto fs = StdFs::new_(root.path(), LocalDisk());
  ASSERT_TRUE(fs.has_value());

  // The other program makes "b" a second name of "a" (so that the two look like one entry),
  // takes that name away again and puts a file of its own there, which it then checks.
  std::atomic<bool> done{false};
  std::atomic<int> created{0};
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int n = 0; !done.load(); ++n) {
      if (::linkat(dir.get(), "a", dir.get(), "b", 0) != 0) {
        continue;
      }
      // Long enough for a rename to see the second name, then gone in an instant.
      for (int i = 0; i < 20; ++i) {
        std::this_thread::yield();
      }
      ::unlinkat(dir.get(), "b", 0);
      const std::string mine = "mine " + std::to_string(n);
      if (!write_new(dir.get(), "b", mine)) {
        continue;
      }
      ++created;
      struct stat made {};
      ::fstatat(dir.get(), "b", &made, AT_SYMLINK_NOFOLLOW);
      for (int i = 0; i < 50; ++i) {
        std::this_thread::yield();
      }
      struct stat now {};
      if (::fstatat(dir.get(), "b", &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != made.st_ino ||
          root.read("b") != mine) {
        ++lost;
        continue;  // not ours any more: left alone
      }
      ::unlinkat(dir.get(), "b", 0);
    }
  });
  // On a small, busy machine the other program may not get to put a file there within the
  // rounds, sharing a core with this loop: until it has (the case means nothing before), each
  // round leaves it the core with "a" in place and "b" free, and the rounds go on for a minute
  // at most.
  const int rounds = race_rounds() * 25;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int round = 0;
       round < rounds || (created.load() == 0 && std::chrono::steady_clock::now() < give_up);
       ++round) {
    if (fs->rename(RelPath{"a"}, RelPath{"b"})) {
      // It found "b" free: the source goes back for the next round.
      ::renameat2(dir.get(), "b", dir.get(), "a", RENAME_NOREPLACE);
    }
    if (created.load() == 0) {
      std::this_thread::yield();
    }
  }
  done = true;
  other.join();

  EXPECT_GT(created.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(root.read("a"), "source");
}

}  // namespace fs_std_fs_race_tsan_test
}  // namespace
}  // namespace platform
