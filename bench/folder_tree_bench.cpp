// What building the selection view's folder tree costs over the least any build must do: one
// pass over the remote rows that looks up each row's parent and its base row. Two shapes:
// - a wide space of about 990,000 rows (11,110 folders four levels deep, 88 files in each,
//   half of them synced), the size of a large archive;
// - a chain of 4,000 folders with one file in each, where a walk per file up to the root
//   would cost files times depth (8 million steps) instead of one pass.
#include <cstdint>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/db/base_table.h"
#include "engine/plan/selection_tree.h"
#include "testing/remote_tree.h"

namespace {

using engine::RemoteRows;
using protocol::NodeId;
using engine::db::BaseRows;

struct Space {
  RemoteRows remote;
  BaseRows base;
  std::set<NodeId> online_only;
};

void add_files(Space& space, const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string id = fmt::format("{}-{}", folder, i);
    space.remote.emplace(NodeId(id), test_support::remote_file(id, folder, 4096 + i));
    if (i % 2 == 0) {
      engine::db::BaseRow row;
      row.node_id = NodeId(id);
      row.parent_id = NodeId(folder);
      row.size = 4096 + i;
      space.base.emplace(row.node_id, row);
    }
  }
}

Space wide_space() {
  Space space;
  space.remote.emplace(NodeId("0"), test_support::remote_folder("0", "", ""));
  std::vector<std::string> level{"0"};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      for (int i = 0; i < 10; ++i) {
        const std::string id = fmt::format("{}.{}", parent, i);
        space.remote.emplace(
            NodeId(id), test_support::remote_folder(id, parent, fmt::format("Cartella {}", i)));
        next.push_back(id);
      }
    }
    level = std::move(next);
  }
  std::vector<std::string> folders;
  for (const auto& [id, row] : space.remote) {
    if (row.kind == protocol::NodeKind::Folder && id.text() != "0") folders.push_back(id.text());
  }
  for (const std::string& folder : folders) add_files(space, folder, 88);
  space.online_only.insert(NodeId("0.3"));
  return space;
}

Space deep_space() {
  Space space;
  std::string parent = "0";
  for (int depth = 1; depth <= 4000; ++depth) {
    const std::string id = fmt::format("d{}", depth);
    space.remote.emplace(NodeId(id), test_support::remote_folder(id, parent, id));
    add_files(space, id, 1);
    parent = id;
  }
  return space;
}

// The baseline: every row's parent and base row looked up once, the totals summed.
std::uint64_t one_pass(const Space& space) {
  std::uint64_t sum = 0;
  for (const auto& [id, row] : space.remote) {
    if (row.parent_id && space.remote.contains(*row.parent_id)) sum += row.size;
    if (const auto synced = space.base.find(id); synced != space.base.end()) {
      sum += synced->second.size;
    }
  }
  return sum;
}

void run(benchmark::State& state, const Space& space) {
  const NodeId root("0");
  bench::ratio(
      state,
      [&] {
        benchmark::DoNotOptimize(
            engine::plan::selection_tree(space.remote, space.base, root, space.online_only));
      },
      [&] { benchmark::DoNotOptimize(one_pass(space)); });
  state.counters["rows"] = static_cast<double>(space.remote.size());
}

void BM_SelectionTreeWideRatio(benchmark::State& state) {
  static const Space space = wide_space();
  run(state, space);
}
BENCHMARK(BM_SelectionTreeWideRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

void BM_SelectionTreeDeepRatio(benchmark::State& state) {
  static const Space space = deep_space();
  run(state, space);
}
BENCHMARK(BM_SelectionTreeDeepRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
