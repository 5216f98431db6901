// What deleting a former Plesk backup folder pays for its care (the marker read through the
// folder's descriptor, read-only cleared first, one walk that never follows a link or enters a
// mount, the checked way back up) over the plainest removal: a tree of 100,000 entries deleted
// by remove_plesk_folder against nftw(FTW_DEPTH | FTW_PHYS) with remove(), each on a fresh copy
// of the tree made untimed before it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdio.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "service/state/plesk_folder.h"

namespace {

const service::state::RootMarker kAccount{"https://archivio.example", "anna@example.it"};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : -1;
}

void BM_RemovePleskFolderRatio(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
  const std::string scratch = ::mkdtemp(pattern.data());
  const std::string folder = scratch + "/Backup Plesk";
  auto prepare = [&] {
    ::mkdir(folder.c_str(), 0755);
    bench_support::fill_tree(folder);
    if (!service::state::RootMarker::write(kAccount, folder, service::state::kPleskMarker)) {
      std::abort();
    }
  };
  bench::ratio(
      state,
      [&] {
        if (!service::state::remove_plesk_folder(folder, kAccount)) std::abort();
      },
      [&] {
        if (::nftw(folder.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS) != 0) std::abort();
      },
      prepare);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}
BENCHMARK(BM_RemovePleskFolderRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(20));

}  // namespace

BENCHMARK_MAIN();
