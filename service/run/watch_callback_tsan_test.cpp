// The watcher's callback under the real folder watcher of a scratch tree: what each result the
// watcher delivers sends on the fleet's channel. The callback's messages are taken off the
// channel right after each call, on the watcher's thread, so the channel's folding of repeated
// changes cannot hide how many each result sent.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/watch/dir_watcher.h"
#include "service/run/watch_callback.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace service {
namespace {
namespace run_watch_callback_tsan_test {

namespace fs = std::filesystem;
using testing_support::IsOk;

constexpr std::chrono::seconds kDeadline{60};
constexpr std::string_view kMarkerPrefix = "~segno-";

struct Seen {
  std::vector<std::string> paths;  // empty for an error
  std::size_t changes = 0;         // LocalChange messages the call sent
  std::size_t limits = 0;
};

class Observed {
 public:
  explicit Observed(std::string root) : root_(std::move(root)) {
    auto [sender, receiver] = make_fleet_channel();
    auto inbox = std::make_shared<FleetReceiver>(std::move(receiver));
    platform::WatchCallback inner = watch_callback(std::move(sender));
    auto watcher = platform::DirWatcher::start(
        [this, inner, inbox](const platform::WatchResult& result) {
          inner(result);
          Seen seen;
          if (result) seen.paths = result->paths;
          for (;;) {
            FleetInbox::Taken taken = inbox->try_receive();
            const auto* message = std::get_if<FleetMessage>(&taken);
            if (message == nullptr) break;
            seen.changes += message->is<FleetMessage::LocalChange>() ? 1 : 0;
            seen.limits += message->is<FleetMessage::WatchLimited>() ? 1 : 0;
          }
          const std::lock_guard lock(seen_mutex_);
          seen_.push_back(std::move(seen));
          arrived_.notify_all();
        },
        watch_options(&platform::system_watch_syscalls()));
    EXPECT_THAT(watcher, IsOk());
    if (watcher) watcher_.emplace(std::move(*watcher));
    if (watcher_) {
      EXPECT_THAT(watcher_->watch_tree(root_), IsOk());
    }
  }

  // Makes a marker file in the root and waits until its creation arrives: everything the
  // watcher delivered before it, the markers' own results left out. The kernel queues one
  // watcher's events in order, so nothing of what came before is still to come.
  std::vector<Seen> settle() {
    const std::string marker = root_ + "/" + std::string(kMarkerPrefix) + std::to_string(++made_);
    std::ofstream(marker).put('x');
    std::unique_lock lock(seen_mutex_);
    const bool came = arrived_.wait_for(lock, kDeadline, [&] {
      return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) {
        return std::find(s.paths.begin(), s.paths.end(), marker) != s.paths.end();
      });
    });
    EXPECT_TRUE(came) << "the marker's creation never arrived";
    std::vector<Seen> before;
    for (Seen& s : seen_) {
      const bool is_marker = std::any_of(s.paths.begin(), s.paths.end(), [](const auto& p) {
        return fs::path(p).filename().string().starts_with(kMarkerPrefix);
      });
      if (!is_marker) before.push_back(std::move(s));
    }
    seen_.clear();
    return before;
  }

  const std::string& root() const { return root_; }

 private:
  const std::string root_;
  std::mutex seen_mutex_;  // guards seen_
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
  int made_ = 0;
  // Last: it stops before the rest goes, so no callback runs on a half-destroyed recorder.
  std::optional<platform::DirWatcher> watcher_;
};

std::size_t changes_in(const std::vector<Seen>& seen) {
  std::size_t total = 0;
  for (const Seen& s : seen) total += s.changes;
  return total;
}

// Each result sent exactly one change, and there was at least one.
void expect_one_change_each(const std::vector<Seen>& seen) {
  ASSERT_FALSE(seen.empty()) << "the watcher saw nothing";
  for (const Seen& s : seen) {
    EXPECT_EQ(s.changes, 1u) << (s.paths.empty() ? std::string("(no path)") : s.paths.front());
    EXPECT_EQ(s.limits, 0u);
  }
}

void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

TEST(WatchCallbackWithTheWatcher, ASavedFileAndARenameEachGiveAChange) {
  test_support::ScratchDir scratch;
  fs::create_directories(scratch / "cartella");
  Observed watched(scratch.path().string());
  ASSERT_TRUE(watched.settle().empty()) << "nothing happened yet";

  write(scratch / "cartella" / "nota.txt", "prima stesura");
  expect_one_change_each(watched.settle());

  fs::rename(scratch / "cartella" / "nota.txt", scratch / "cartella" / "appunti.txt");
  expect_one_change_each(watched.settle());
}

TEST(WatchCallbackWithTheWatcher, ADownloadThroughStagingAtAnyDepthGivesNoChange) {
  test_support::ScratchDir scratch;
  fs::create_directories(scratch / "a" / "b");
  Observed watched(scratch.path().string());

  for (const fs::path& staging :
       {scratch / ".~sync-staging", scratch / "a" / "b" / ".~sync-staging"}) {
    fs::create_directory(staging);
    write(staging / "dl-1", "contenuto scaricato");
    fs::create_directory(staging / "sotto");
    write(staging / "sotto" / "dl-2", "altro contenuto");
    fs::remove(staging / "sotto" / "dl-2");
    EXPECT_EQ(changes_in(watched.settle()), 0u) << staging;
  }
}

TEST(WatchCallbackWithTheWatcher, ADownloadMovedIntoPlaceGivesOneChange) {
  test_support::ScratchDir scratch;
  fs::create_directories(scratch / ".~sync-staging");
  Observed watched(scratch.path().string());
  write(scratch / ".~sync-staging" / "dl-1", "contenuto scaricato");
  ASSERT_EQ(changes_in(watched.settle()), 0u);

  fs::rename(scratch / ".~sync-staging" / "dl-1", scratch / "relazione.pdf");
  expect_one_change_each(watched.settle());
}

}  // namespace run_watch_callback_tsan_test
}  // namespace
}  // namespace service
