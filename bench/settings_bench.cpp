// What the settings file's own layer costs over the bare file operations it is made of, on one
// full record (every field, 200 exclusions, 20 links) in a scratch configuration folder:
// - `Settings::load` (read, parse into the record) against `read_whole_file` of the same bytes;
// - `Settings::save` (encode, check the old file reads, replace) against `replace_file` of the
//   same bytes, both syncing the file and the folder.
// Each ratio benchmark times ours and the bare form in the same iteration, alternating which
// goes first, and reports "ratio" = ours / bare.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include "app/core/app.h"
#include "app/settings/settings.h"
#include "bench/ratio.h"
#include "platform/check.h"
#include "platform/fs/whole_file.h"
#include "testing/manual_clock.h"

namespace {

using app::Settings;

app::Settings sample() {
  Settings s;
  s.language = "it";
  s.device_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.server_url = "https://archivio.example";
  s.email = "anna@example.com";
  s.local_root = "/home/anna/Velucarta";
  s.last_server_url = s.server_url;
  s.share_review_dismissed_ms = 1'700'000'000'000;
  s.notifications = true;
  s.proxy_mode = "manual";
  s.proxy_host = "proxy.example";
  s.proxy_port = 3128;
  s.proxy_user = "anna";
  s.delete_threshold = 10;
  s.confirm_deletes = true;
  s.theme = "dark";
  s.bandwidth_up_kbps = 500;
  s.bandwidth_down_kbps = 2000;
  s.notify_snooze_until_ms = 1'700'000'000'000;
  s.welcome_shown = true;
  s.exclusions.emplace();
  for (int i = 0; i < 200; ++i) s.exclusions->push_back(fmt::format("cartella {}/*.tmp", i));
  s.links.emplace();
  for (int i = 0; i < 20; ++i) {
    (*s.links)[fmt::format("link{}", i)] = fmt::format("https://w.example/pagina/{}", i);
  }
  return s;
}

struct Scratch {
  std::string home;
  std::unique_ptr<app::App> app;

  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velucarta-settings-bench-XXXXXX").string();
    CHECK(::mkdtemp(pattern.data()) != nullptr, "a scratch folder for the benchmark");
    home = pattern;
    app = std::make_unique<app::App>(
        app::AppFolders::from({home, home + "/conf", std::nullopt, std::nullopt}),
        std::make_shared<test_support::ManualClock>());
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(home, error);
  }
};

void BM_SettingsLoadVsBareRead(benchmark::State& state) {
  Scratch scratch;
  CHECK(Settings::save(*scratch.app, sample()).has_value());
  const std::string path = *Settings::file_path(*scratch.app);
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(Settings::load(*scratch.app)); },
      [&] { benchmark::DoNotOptimize(platform::std_fs::read_whole_file(path)); });
}
BENCHMARK(BM_SettingsLoadVsBareRead)->Unit(benchmark::kMicrosecond);

void BM_SettingsSaveVsBareReplace(benchmark::State& state) {
  Scratch scratch;
  const Settings record = sample();
  const std::string text = *record.encode();
  const std::string folder = *scratch.app->folders().config_dir();
  CHECK(Settings::save(*scratch.app, record).has_value());
  bench::ratio(
      state, [&] { CHECK(Settings::save(*scratch.app, record).has_value()); },
      [&] {
        CHECK(platform::std_fs::replace_file(folder, Settings::kFileName, text).has_value());
      });
}
BENCHMARK(BM_SettingsSaveVsBareReplace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
