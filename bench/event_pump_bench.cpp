// What the event pump's bookkeeping costs beyond the page's text: 100,000 mixed events (synced
// items, errors that repeat, progress, the fleet's state, locked files, web to-do lists) through
// the pump with a shell that does nothing, against the same events written with
// `view::write_notice` alone, compared through the shared ratio helper.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/bridge/event_pump.h"
#include "app/core/app.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/view/notice_json.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/clock.h"

namespace {

using engine::EngineEvent;
using service::ServiceEvent;
using E = engine::EngineEventCases;

// A multiple of the eight kinds `mixed_events` cycles through: at full size each case label gets
// 12,500 events.
constexpr std::size_t kEvents = 100'000;

// Drops what it is given, so closures passed to `post` never run and the openers never call back.
// The queries answer as a desktop with its windows and tray present would, while both file pickers
// answer as if cancelled.
class NoopShell final : public app::Shell {
 public:
  void post(std::function<void()>) override {}
  bool has_window(std::string_view) override { return true; }
  // The payload is marked as used so the compiler can't discard the work of building it.
  void emit_all(std::string, std::optional<std::string> payload) override {
    benchmark::DoNotOptimize(payload);
  }
  void emit_to(std::string, std::string, std::optional<std::string>) override {}
  void refresh_tray() override {}
  bool tray_available() override { return true; }
  void notify_engine_event(const ServiceEvent&) override {}
  void show_translated(std::string, TextArgs) override {}
  void update_nav_pane_entry(std::optional<std::string>) override {}
  void open_url(std::string, Opened) override {}
  void open_folder(std::string, Opened) override {}
  void reveal_path(std::string) override {}
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::optional<std::string> save_file_dialog(std::string) override { return std::nullopt; }
  void request_attention(std::string, app::AttentionKind) override {}
  void hide_panel() override {}
  void show_main_window() override {}
  void navigate_main_window(std::string) override {}
  void flush_window_geometry() override {}
  void exit(int) override {}
  void restart() override {}
};

std::vector<ServiceEvent> mixed_events(std::size_t count) {
  std::vector<ServiceEvent> events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // 50 divides 500, so the document number fixes the folder and there are at most 500 paths.
    // Kinds repeat every 8 events, so a locked path comes back after 1,000: events 5 and 1005 name
    // the same file.
    const std::string path = fmt::format("cartella {}/documento-{}.pdf", i % 50, i % 500);
    EngineEvent body;
    switch (i % 8) {
      case 0:
      case 1:
        body =
            E::ItemSynced{path, protocol::ChangeDirection::Download, engine::SyncAction::Modified};
        break;
      case 2:
      case 3:  // the same failure again and again, as a file failing on every pass
        // Three names in turn: events 2, 3, 10 and 11 give 2, 0, 1 and 2.
        body = E::ItemError{fmt::format("bloccato-{}.docx", i % 3),
                            engine::SyncError(engine::SyncErrorCases::RetriesExhausted{5})};
        break;
      case 4:
        body = E::Progress{i, i / 2, i * 10, i * 20};
        break;
      case 5:
        body = E::Locked{path};
        break;
      case 6:
        // Pushed here and not after the switch, because the shared push would tie the event to
        // "personal"; `continue` skips it.
        events.push_back(ServiceEvent{
            std::nullopt, std::nullopt,
            EngineEvent(E::StateChanged{engine::SyncState(engine::SyncStateCases::Syncing{})})});
        continue;
      default:
        // Successive lists differ, as 8 steps move `i % 7` on by one: events 7, 15 and 23 give 0,
        // 1 and 2.
        events.push_back(
            ServiceEvent{std::nullopt, std::nullopt,
                         service::NoticeView(service::NoticeViewCases::WebTodo{
                             {{"review", i % 7, "https://archivio.example/da-fare"}}})});
        continue;
    }
    events.push_back(ServiceEvent{"personal", std::nullopt, std::move(body)});
  }
  return events;
}

void BM_PumpAgainstBareWriter(benchmark::State& state) {
  // Built once, outside the compared callables, so anything the pump remembers in it carries over
  // between iterations.
  const app::App app(app::AppFolders::from({"/nonexistent-bench-home", {}, {}, {}}),
                     std::make_shared<platform::SystemClock>(), std::make_shared<NoopShell>(),
                     app::bridge::Seams::system());
  const std::vector<ServiceEvent> events = mixed_events(bench::scaled(kEvents));
  std::vector<ServiceEvent> batch;
  bench::ratio(
      state,
      [&] {
        // Moving leaves the batch's events used up, so it has to be refilled from `events` before
        // it is read again.
        for (ServiceEvent& event : batch) app::bridge::engine_event_pump(app, std::move(event));
      },
      [&] {
        // Reads by const reference and leaves the batch intact.
        for (const ServiceEvent& event : batch) {
          std::string text = app::view::write_notice(event);
          benchmark::DoNotOptimize(text);
        }
      },
      [&] { batch = events; });
}

BENCHMARK(BM_PumpAgainstBareWriter)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(2));

}  // namespace

BENCHMARK_MAIN();
