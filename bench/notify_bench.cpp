// What the notifications cost the thread that delivers service events on the commonest event, a
// progress report, which gives no notification: `notify::notify_engine_event` on a `Progress`
// event against one bare read of the settings file it would otherwise have to load. The ratio
// stays far below 1 because deciding that nothing is shown reads no file.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/core/app.h"
#include "app/notify/notify.h"
#include "app/settings/settings.h"
#include "bench/ratio.h"
#include "platform/check.h"
#include "platform/fs/whole_file.h"
#include "testing/scratch_app.h"

namespace {

void BM_ProgressEventVsSettingsRead(benchmark::State& state) {
  app::test::ScratchApp scratch;
  app::Settings settings;
  settings.language = "it";
  settings.notify_conflicts = false;
  CHECK(app::Settings::save(scratch.app, settings).has_value());
  const std::string path = *app::Settings::file_path(scratch.app);
  const service::ServiceEvent progress{
      std::string("personal"), std::nullopt,
      engine::EngineEvent{engine::EngineEvent::Progress{3, 4, 5, 9}}};
  bench::ratio(
      state, [&] { app::notify::notify_engine_event(scratch.app, progress); },
      [&] { benchmark::DoNotOptimize(platform::std_fs::read_whole_file(path)); });
}
BENCHMARK(BM_ProgressEventVsSettingsRead);

}  // namespace

BENCHMARK_MAIN();
