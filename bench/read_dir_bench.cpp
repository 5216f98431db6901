// What a full local scan pays for StdFs's care over a bare walk: a tree of 100,000 entries
// walked with read_dir_detailed (the root opened afresh, every folder reached beneath it
// without following links, statx with the mount check, the UTF-8 check, the entry records)
// against the plainest walk the kernel allows, getdents64 and fstatat on descriptors opened
// as it goes. The ratio benchmark times both in the same iteration and reports ours / bare.
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/fs/std_fs.h"

namespace {

using bench_support::disk_tree;
using bench_support::walk_bare_from;

// The walk through the file system's own interface, as the local scan does it.
std::uint64_t walk_std_fs(platform::StdFs& fs, const platform::RelPath& path) {
  auto listing = fs.read_dir_detailed(path);
  if (!listing) {
    std::abort();
  }
  std::uint64_t count = listing->entries.size() + listing->links.size();
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.meta.kind == platform::FsEntryKind::Dir) {
      platform::RelPath child = path;
      child.push_back(entry.name);
      count += walk_std_fs(fs, child);
    }
  }
  return count;
}

platform::StdFs make_fs() {
  auto fs = platform::StdFs::new_(disk_tree().root());
  if (!fs) {
    std::abort();
  }
  return std::move(*fs);
}

void BM_ReadDirDetailedWalk(benchmark::State& state) {
  platform::StdFs fs = make_fs();
  std::uint64_t entries = 0;
  for (auto _ : state) {
    entries = walk_std_fs(fs, platform::RelPath{});
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_ReadDirDetailedWalk)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

void BM_BareGetdentsFstatatWalk(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    entries = walk_bare_from(disk_tree().root()).entries;
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_BareGetdentsFstatatWalk)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

// Both walks in every iteration: "ratio" is our time over the bare walk's.
void BM_OverheadRatio(benchmark::State& state) {
  platform::StdFs fs = make_fs();
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(walk_std_fs(fs, platform::RelPath{})); },
      [&] { benchmark::DoNotOptimize(walk_bare_from(disk_tree().root()).entries); });
}
BENCHMARK(BM_OverheadRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
