// The watcher's reader thread against the owner's thread: destroyed in the middle of a storm of
// events, and arming a tree while another thread keeps making folders in it.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "platform/watch/dir_watcher.h"
#include "platform/watch/watch_test_support.h"
#include "testing/expected_matchers.h"
#include "testing/run_counts.h"

namespace platform {
namespace {
namespace watch_dir_watcher_tsan_test {

using std_fs::test::ScratchDir;
using ::testing_support::IsOk;
using watch_test::Recorder;

// Rounds of each race; more through VELUCARTA_RACE_ROUNDS.
int rounds() {
  // The default of 100 makes 2 rounds and 1000 makes 11; a value below 100 still makes one.
  return static_cast<int>(::testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 100) / 100 + 1);
}

// Failures are passed over: the storm cares only about causing events, and a file that could not
// be made shows up in the other test as a missing report.
void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)::write(fd, "x", 1);
    ::close(fd);
  }
}

TEST(DirWatcherRace, DestroyedDuringAStormItReturnsAndNoCallbackFollows) {
  for (int round = 0; round < rounds(); ++round) {
    ScratchDir dir;
    for (int f = 0; f < 4; ++f) dir.mkdir(watch_test::numbered("d", f));
    // These are declared outside the block below because the callback refers to them and has to
    // find them alive until the watcher is gone.
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    std::atomic<bool> storm_on{true};
    Recorder recorder;
    std::thread storm;
    {
      auto watcher =
          DirWatcher::start([&, record = recorder.callback()](const WatchResult& result) {
            if (destroyed.load()) ++late;
            record(result);
          });
      // A fatal assertion is possible only while no thread has started. Once storm runs, returning
      // early would destroy a thread not yet joined and end the process, so the later check is an
      // EXPECT.
      ASSERT_THAT(watcher, IsOk());
      EXPECT_THAT(watcher->watch_tree(dir.path()), IsOk());
      storm = std::thread([&] {
        // At i = 21 the file d1/f21 is written, renamed and deleted; at i = 22 d2/f22 is written
        // and d2/sub2 is made with a file inside. Calls that find nothing to rename or delete just
        // fail.
        for (int i = 0; storm_on.load(); ++i) {
          const std::string folder = dir / watch_test::numbered("d", i % 4);
          const std::string name = folder + watch_test::numbered("/f", i % 50);
          touch(name);
          if (i % 3 == 0) ::rename(name.c_str(), (name + ".moved").c_str());
          if (i % 7 == 0) ::unlink((name + ".moved").c_str());
          if (i % 11 == 0) {
            const std::string sub = folder + watch_test::numbered("/sub", i % 5);
            ::mkdir(sub.c_str(), 0755);
            touch(sub + "/inner");
          }
        }
      });
      EXPECT_TRUE(recorder.wait_for(
          [](const std::vector<WatchResult>& results) { return results.size() >= 500; }));
    }  // the watcher goes here, with events still pouring in
    // Set only after the destructor has returned, so a callback running during the destruction is
    // not counted as late.
    destroyed = true;
    storm_on = false;
    storm.join();
    EXPECT_EQ(late.load(), 0);
  }
}

TEST(DirWatcherRace, FoldersMadeWhileTheTreeIsArmedAreAllWatched) {
  constexpr int kChains = 40;
  constexpr int kDepth = 4;
  for (int round = 0; round < rounds(); ++round) {
    ScratchDir dir;
    // The existing folders give watch_tree more to walk, so that the maker's folders appear while
    // it is at work.
    for (int i = 0; i < 200; ++i) dir.mkdir(watch_test::numbered("existing/e", i));
    Recorder recorder;
    auto watcher = DirWatcher::start(recorder.callback());
    ASSERT_THAT(watcher, IsOk());
    std::vector<std::string> leaves;
    for (int c = 0; c < kChains; ++c) {
      std::string leaf = dir / watch_test::numbered("chain", c);
      for (int d = 0; d < kDepth; ++d) leaf += watch_test::numbered("/level", d);
      leaves.push_back(leaf);
    }
    std::thread maker([&] {
      for (const std::string& leaf : leaves) std::filesystem::create_directories(leaf);
    });
    EXPECT_THAT(watcher->watch_tree(dir.path()), IsOk());
    // Joined before the files are written, since touch needs each leaf to exist. The reader may
    // still be catching up, so a file can be reported by event or found in a new folder.
    maker.join();
    for (const std::string& leaf : leaves) touch(leaf + "/f");
    const bool all = recorder.wait_for([&](const std::vector<WatchResult>& results) {
      std::size_t found = 0;
      for (const std::string& leaf : leaves) {
        const std::string file = leaf + "/f";
        for (const WatchResult& result : results) {
          // Creating and writing a file may both name it, so the search stops at the first match
          // and counts each leaf once.
          if (result && result->paths == std::vector<std::string>{file}) {
            ++found;
            break;
          }
        }
      }
      return found == leaves.size();
    });
    EXPECT_TRUE(all) << "a folder made while arming was left unwatched";
  }
}

}  // namespace watch_dir_watcher_tsan_test
}  // namespace
}  // namespace platform
