// What the fleet's file listing pays for never following anything and for its checks (statx with
// the mount check, the checked way back up, the UTF-8 and name tests, one path per file) over the
// plainest walk: the 100,000-entry tree listed by service::scan_tree against getdents64 and
// fstatat in the same run.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "service/root/folder_walks.h"

namespace {

std::size_t scan(const std::string& root) {
  std::vector<platform::RelPath> out;
  if (service::scan_tree([](std::string_view) { return true; }, root, out, {})) std::abort();
  return out.size();
}

void BM_ScanTreeRatio(benchmark::State& state) {
  const std::string& root = bench_support::disk_tree().root();
  const bench_support::BareWalk bare = bench_support::walk_bare_from(root);
  // Every entry but the folders is a file the scan lists.
  if (scan(root) != bare.entries - bench_support::kTreeFolders) std::abort();
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(scan(root)); },
      [&] { benchmark::DoNotOptimize(bench_support::walk_bare_from(root).entries); });
}
BENCHMARK(BM_ScanTreeRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
