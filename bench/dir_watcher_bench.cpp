// What the folder watcher costs: arming a 10,000-folder tree (each folder opened beneath the
// root, checked, watched through its descriptor) against the bare walk over the same tree; and
// creating 100,000 files in watched folders, until the last one's event has arrived, against
// the creations alone. VELUCARTA_BENCH_SHORT takes a tenth of each.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/watch/dir_watcher.h"

namespace {

void BM_ArmTreeRatio(benchmark::State& state) {
  bench_support::ScratchDir dir;
  // Every entry a folder: a tree of folders two wide.
  const std::size_t folders = bench::scaled(10000);
  bench_support::fill_sized_tree(dir.root(), folders, 2, 2);
  if (bench_support::walk_bare_from(dir.root()).entries != folders) std::abort();
  bench::ratio(
      state,
      [&] {
        auto watcher = platform::DirWatcher::start([](const platform::WatchResult&) {});
        if (!watcher || !watcher->watch_tree(dir.root())) std::abort();
      },
      [&] { benchmark::DoNotOptimize(bench_support::walk_bare_from(dir.root()).entries); });
}
BENCHMARK(BM_ArmTreeRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(2));

constexpr int kFolders = 100;

// Tells when the event of one file has arrived, or that events were lost on the way.
class LastEvent {
 public:
  void expect(std::string path) {
    const std::lock_guard lock(mutex_);
    expected_ = std::move(path);
    arrived_ = false;
  }
  void see(const platform::WatchEvent& event) {
    const bool lost = event.change == platform::WatchEvent::Change::Any;
    const std::lock_guard lock(mutex_);
    if (lost) ++overflows_;
    if (lost || (!event.paths.empty() && event.paths.back() == expected_)) {
      arrived_ = true;
      changed_.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_; });
  }
  int overflows() {
    const std::lock_guard lock(mutex_);
    return overflows_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string expected_;
  bool arrived_ = false;
  int overflows_ = 0;
};

// The folders `root`/0 .. `root`/99, emptied.
void fresh_folders(const std::string& root) {
  std::filesystem::remove_all(root);
  ::mkdir(root.c_str(), 0755);
  for (int f = 0; f < kFolders; ++f) {
    ::mkdir(bench_support::numbered(root + "/", static_cast<std::uint64_t>(f)).c_str(), 0755);
  }
}

std::string file_path(const std::string& root, std::size_t i) {
  std::string path = bench_support::numbered(root + "/", i % kFolders, "/file ");
  path += std::to_string(i);
  return path;
}

// Creates `count` empty files spread over the folders. Opened for reading, so each file gives
// one event, its creation.
void create_files(const std::string& root, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open(file_path(root, i).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
  }
}

void BM_CreateFilesRatio(benchmark::State& state) {
  bench_support::ScratchDir dir;
  const std::string watched = dir.root() + "/watched";
  const std::string bare = dir.root() + "/bare";
  const std::size_t files = bench::scaled(100000);
  LastEvent last;
  std::optional<platform::DirWatcher> watcher;
  bench::ratio(
      state,
      [&] {
        last.expect(file_path(watched, files - 1));
        create_files(watched, files);
        last.wait();
      },
      [&] { create_files(bare, files); },
      [&] {
        watcher.reset();
        fresh_folders(watched);
        fresh_folders(bare);
        auto started = platform::DirWatcher::start([&](const platform::WatchResult& r) {
          if (r) last.see(*r);
        });
        if (!started || !started->watch_tree(watched)) std::abort();
        watcher.emplace(std::move(*started));
      });
  watcher.reset();
  state.counters["overflows"] = last.overflows();
}
BENCHMARK(BM_CreateFilesRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(20));

}  // namespace

BENCHMARK_MAIN();
