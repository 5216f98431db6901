// What the front end's two polled reads cost while the fleet keeps writing: the status (100
// perimeters, 100 workspaces, 100 shares) and the folder selection (50,000 folders), each taken
// by its snapshot while a writer thread keeps replacing the perimeters and swapping in a new
// selection, against a bare copy of the same values. Besides the ratio, each run reports the
// longest time the writer waited for the lock ("longest_writer_wait_ms"): how long a snapshot
// can hold the fleet up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "service/service_shared.h"
#include "service/snapshots.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerimeters = 100;
constexpr int kFolders = 50'000;

std::vector<service::PerimeterView> perimeters(int generation) {
  std::vector<service::PerimeterView> rows(kPerimeters);
  for (int i = 0; i < kPerimeters; ++i) {
    rows[i].perimeter = fmt::format("ws:{}", i);
    rows[i].workspace_id = fmt::format("{}", i);
    rows[i].name = fmt::format("Spazio {} ({})", i, generation);
    rows[i].folder = fmt::format("Spazi di lavoro/Spazio {}", i);
    rows[i].role_label = "Redattore";
  }
  return rows;
}

std::shared_ptr<const service::SelectionView> selection(int generation) {
  auto view = std::make_shared<service::SelectionView>();
  view->ready = true;
  view->folders.resize(kFolders);
  for (int i = 0; i < kFolders; ++i) {
    service::TreeNodeView& node = view->folders[i];
    node.id = fmt::format("{}", 1000 + i);
    if (i >= 100) node.parent = fmt::format("{}", 1000 + i / 100);
    node.name = fmt::format("Cartella {} ({})", i, generation);
    node.size = 4096u * static_cast<unsigned>(i);
  }
  return view;
}

service::SharedState filled_state() {
  service::SharedState state;
  state.perimeters = perimeters(0);
  for (int i = 0; i < 100; ++i) {
    state.workspaces.spaces.push_back(
        {fmt::format("{}", i), fmt::format("Spazio {}", i), protocol::WorkspaceRole::Editor,
         "Redattore", true, fmt::format("Spazi di lavoro/Spazio {}", i), true, true, false});
    service::ShareView& share = state.shares.shares.emplace_back();
    share.id = fmt::format("s{}", i);
    share.name = fmt::format("Cartella {}", i);
    share.owner = "Marco Rossi";
  }
  state.selection = selection(0);
  return state;
}

// Keeps replacing the perimeters and the selection until stopped, as the fleet's report and
// selection steps do, noting its longest wait for the lock.
class Writer {
 public:
  // The values are made before the thread starts, so it writes from the first measured run on.
  explicit Writer(service::ServiceShared& shared)
      : shared_(shared),
        rows_{perimeters(1), perimeters(2)},
        views_{selection(1), selection(2)},
        thread_([this] { run(); }) {}
  ~Writer() {
    stop_ = true;
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  double longest_wait_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::duration(longest_wait_.load())).count();
  }

 private:
  void run() {
    for (std::size_t i = 0; !stop_.load(); ++i) {
      const Clock::time_point asked = Clock::now();
      shared_.with([&](service::SharedState& state) {
        const Clock::duration waited = Clock::now() - asked;
        longest_wait_ = std::max(longest_wait_.load(), waited.count());
        state.perimeters = rows_[i % 2];
        state.selection = views_[i % 2];
      });
      std::this_thread::yield();
    }
  }

  service::ServiceShared& shared_;
  const std::vector<service::PerimeterView> rows_[2];
  const std::shared_ptr<const service::SelectionView> views_[2];
  std::atomic<bool> stop_{false};
  std::atomic<Clock::rep> longest_wait_{0};
  std::thread thread_;
};

void BM_StatusSnapshotWhileWritten(benchmark::State& state) {
  service::ServiceShared shared(filled_state());
  const service::StatusView bare_values = service::status_from(filled_state());
  const Writer writer(shared);
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(service::status_snapshot(shared)); },
      [&] {
        service::StatusView copy = bare_values;
        benchmark::DoNotOptimize(copy);
      });
  state.counters["longest_writer_wait_ms"] = writer.longest_wait_ms();
}

void BM_SelectionSnapshotWhileWritten(benchmark::State& state) {
  service::ServiceShared shared(filled_state());
  const std::shared_ptr<const service::SelectionView> bare_values = selection(0);
  const Writer writer(shared);
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(service::selection_snapshot(shared)); },
      [&] {
        service::SelectionView copy = *bare_values;
        benchmark::DoNotOptimize(copy);
      });
  state.counters["longest_writer_wait_ms"] = writer.longest_wait_ms();
}

BENCHMARK(BM_StatusSnapshotWhileWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionSnapshotWhileWritten)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
