// What the member sink costs beyond its log line: 100,000 `ItemSynced` events of a workspace
// member through a `MemberSink` (log in a scratch folder, an empty callback) against the same
// lines written straight to the log, compared through the shared ratio helper.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/text/render.h"
#include "service/fleet/member_sink.h"
#include "service/logfile.h"

namespace {

using engine::EngineEvent;

const int kEvents = static_cast<int>(bench::scaled(100'000));

void BM_SinkAgainstBareLog(benchmark::State& state) {
  // The process id in the folder name keeps two runs at the same time from sharing, or removing,
  // each other's logs.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("velucarta-sink-bench-{}", ::getpid());
  if (!service::logfile::init((dir / "logs").string()).has_value()) {
    state.SkipWithError("the log folder cannot be made");
    return;
  }
  auto shared = std::make_shared<service::ServiceShared>();
  // The callback does no work of its own; DoNotOptimize keeps the compiler from dropping the event
  // it is handed.
  const service::EventCallback callback =
      std::make_shared<const std::function<void(service::ServiceEvent)>>(
          [](service::ServiceEvent event) { benchmark::DoNotOptimize(event); });
  // The id "ws:7" and the folder "Spazi/Alfa" are written out again in the lines built below, so a
  // change to either must be made in both places.
  service::fleet::MemberSink sink({"ws:7", std::nullopt, "Spazi/Alfa", "Alfa"}, shared, callback);

  std::vector<EngineEvent> events;
  std::vector<std::string> lines;
  events.reserve(kEvents);
  lines.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    EngineEvent event =
        EngineEvent::ItemSynced{fmt::format("cartella/documento-{}.pdf", i),
                                protocol::ChangeDirection::Download, engine::SyncAction::Modified};
    // Rendered before the timed loops, so the bare side pays only for the log call. For i = 0 the
    // path cartella/documento-0.pdf becomes Spazi/Alfa/cartella/documento-0.pdf. The text has to
    // be taken before the event is moved into the vector.
    lines.push_back("evento ws:7 " +
                    platform::render::to_text(EngineEvent::map_paths(
                        event, [](std::string_view p) { return "Spazi/Alfa/" + std::string(p); })));
    events.push_back(std::move(event));
  }
  std::vector<EngineEvent> batch;
  bench::ratio(
      state,
      [&] {
        for (EngineEvent& event : batch) sink.emit(std::move(event));
      },
      [&] {
        for (const std::string& line : lines) service::logfile::info(line);
      },
      [&] {
        // The sink loop moves its events out of the batch, which also starts empty, so it is
        // filled here by copying; `events` itself is never moved from.
        batch = events;
        std::filesystem::remove_all(dir / "logs");
        std::filesystem::create_directories(dir / "logs");
      });
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_SinkAgainstBareLog)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(10));

}  // namespace

BENCHMARK_MAIN();
