// What the folder-size sum pays for never following anything (statx with the mount check, one
// descriptor at a time with the checked way back up) over the plainest walk: a tree of 100,000
// entries summed by tree_size against getdents64 and fstatat in the same run.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "service/state/folder_scan.h"

namespace {

void BM_TreeSizeRatio(benchmark::State& state) {
  const std::string& root = bench_support::disk_tree().root();
  if (service::state::tree_size(root) != bench_support::walk_bare_from(root).bytes) std::abort();
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(service::state::tree_size(root)); },
      [&] { benchmark::DoNotOptimize(bench_support::walk_bare_from(root).bytes); });
}
BENCHMARK(BM_TreeSizeRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
