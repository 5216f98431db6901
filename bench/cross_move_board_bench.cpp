// What asking the cross-move board costs as it grows: 100,000 `get` calls on boards of 100,000
// and 1,000,000 items spread over 5 members, against the same lookups in one bare
// std::unordered_set of the same records, compared through the shared ratio helper; the ratio
// should stay flat from the small board to the large one.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/cross_move_board.h"

namespace {

using engine::plan::CrossMoveItem;

constexpr int kMembers = 5;
const int kQueries = static_cast<int>(bench::scaled(100'000));

CrossMoveItem item(std::int64_t n) {
  return CrossMoveItem{fmt::format("documento-{}.pdf", n), static_cast<std::uint64_t>(n * 37),
                       1'700'000'000'000 + n};
}

void BM_BoardGetAgainstBareSet(benchmark::State& state) {
  const auto items = static_cast<std::int64_t>(state.range(0));
  engine::CrossMoveBoard board;
  std::unordered_set<CrossMoveItem, engine::CrossMoveItemHash> bare;
  bare.reserve(static_cast<std::size_t>(items));
  const std::int64_t per_member = items / kMembers;
  for (int m = 0; m < kMembers; ++m) {
    std::vector<CrossMoveItem> list;
    list.reserve(static_cast<std::size_t>(per_member));
    for (std::int64_t i = 0; i < per_member; ++i) list.push_back(item(m * per_member + i));
    for (const CrossMoveItem& x : list) bare.insert(x);
    board.put(fmt::format("ws:{}", m), std::move(list));
  }
  // Half the queries hit, half miss, spread over the whole board.
  std::vector<CrossMoveItem> queries;
  queries.reserve(kQueries);
  for (int q = 0; q < kQueries; ++q) {
    const std::int64_t n = (static_cast<std::int64_t>(q) * 7919) % items;
    queries.push_back(q % 2 == 0 ? item(n) : item(items + n));
  }

  bench::ratio(
      state,
      [&] {
        std::size_t hits = 0;
        for (const CrossMoveItem& x : queries) hits += board.get("personal", x) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
      },
      [&] {
        std::size_t hits = 0;
        for (const CrossMoveItem& x : queries) hits += bare.contains(x) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
      });
  state.counters["items"] = static_cast<double>(items);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BoardGetAgainstBareSet)->Arg(static_cast<std::int64_t>(bench::scaled(100'000)))
    ->Arg(static_cast<std::int64_t>(bench::scaled(1'000'000)))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
