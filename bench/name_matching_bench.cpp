// How the planner's name questions grow with the size of a folder: one remote_child_by_name and
// one conflict_name_for per child, over folders of 5,000 and of 50,000 remote children, timed in
// the same run. The shared ratio helper times the large folder's loop as "ours" and the small
// one's as "bare"; "exponent" is the growth of the whole loop, log(median_ratio) / log(10), from
// the medians of the repeated loops: about 1 while each question costs a look-up, 2 were each
// one to scan the folder.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/plan/name_matching.h"
#include "testing/harness/plan_world.h"

namespace {

using engine::plan::NodeId;
using engine::plan::PlanContext;

struct Folder {
  explicit Folder(int children) {
    for (int i = 0; i < children; ++i) {
      const std::string name = fmt::format("documento {:06}.txt", i);
      world.remote_file(fmt::format("n{:06}", i), "0", name);
      names.push_back(name);
    }
    context = std::make_unique<PlanContext>(world.context());
  }

  // The per-folder tables are built again in each timed loop: building them is part of the cost.
  void forget() { context->child_names.clear(); }

  void ask_all() {
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(engine::plan::remote_child_by_name(
          *context, test_support::PlanWorld::kRoot, name, NodeId()));
      benchmark::DoNotOptimize(
          engine::plan::conflict_name_for(*context, platform::RelPath{name}, false));
    }
  }

  test_support::PlanWorld world;
  std::vector<std::string> names;
  std::unique_ptr<PlanContext> context;
};

void BM_NameQuestionsGrowthExponent(benchmark::State& state) {
  static Folder small(5'000);
  static Folder large(50'000);
  bench::ratio(
      state, [] { large.ask_all(); }, [] { small.ask_all(); },
      [] {
        small.forget();
        large.forget();
      });
  const double ratio = state.counters["median_ratio"];
  state.counters["exponent"] = ratio > 0 ? std::log(ratio) / std::log(10.0) : 0;
}
BENCHMARK(BM_NameQuestionsGrowthExponent)
    ->MinTime(bench::min_seconds(2))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
