// What the remote wipe pays for its care (the root judged and its marker read through its
// descriptor, one walk that never follows a link or enters a mount and reads every entry
// without following, the checked way back up, the counting) over the plainest removal: a tree of
// 100,000 entries below a synced root deleted by wipe_local_data against nftw(FTW_DEPTH |
// FTW_PHYS) with remove(), each on a fresh copy of the tree made untimed before it.
// VELUCARTA_BENCH_SHORT takes a tree of a hundredth of the size.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "service/wipe/wipe_tree.h"

namespace {

const service::state::FolderOwner kAccount =
    service::state::FolderOwner::for_account("https://archivio.example", "anna@example.it");

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : -1;
}

// 100 folders of 999 files (10 of 99 in a short run), one file in ten with content.
void fill(const std::string& root) {
  const bool short_run = std::getenv("VELUCARTA_BENCH_SHORT") != nullptr;
  const int folders = short_run ? 10 : 100;
  const int files = short_run ? 99 : 999;
  for (int d = 0; d < folders; ++d) {
    const std::string folder = root + "/folder " + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < files; ++f) {
      const std::string file = folder + "/document " + std::to_string(f) + ".txt";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f % 10 == 0) (void)::write(fd, "some content", 12);
      ::close(fd);
    }
  }
}

void BM_WipeLocalDataRatio(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
  const std::string scratch = ::mkdtemp(pattern.data());
  const std::string root = scratch + "/root";
  auto prepare = [&] {
    ::mkdir(root.c_str(), 0755);
    fill(root);
    if (!service::state::FolderOwner::write(kAccount, root)) std::abort();
  };
  bench::ratio(
      state,
      [&] {
        const service::WipeResult result =
            service::wipe_local_data(root, kAccount, std::nullopt, {});
        if (result.skipped || result.counts.errors != 0) std::abort();
      },
      [&] {
        if (::nftw(root.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS) != 0) std::abort();
      },
      prepare);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}
BENCHMARK(BM_WipeLocalDataRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(20));

}  // namespace

BENCHMARK_MAIN();
