// What the support report and the address masking cost over the bare work they are made of:
// - `diagnostics_text` over a full log (the current file and five rotations of 2 MiB each, in a
//   scratch folder) against reading the same six files whole;
// - `redact_emails` over 12 MiB of log text with an address every few lines against a plain copy
//   of that text.
// Each ratio benchmark times ours and the bare form in the same iteration, alternating which
// goes first, and reports "ratio" = ours / bare.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include "app/commands/diagnostics.h"
#include "app/core/app.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/check.h"
#include "platform/fs/whole_file.h"
#include "service/logfile.h"
#include "testing/manual_clock.h"

namespace {

constexpr std::size_t kLogFileBytes = 2u << 20;
constexpr std::size_t kLogFiles = 6;

// Log lines as the service writes them, an address in every fourth and a name with accents in
// every seventh, until `bytes`.
std::string log_text(std::size_t bytes, int seed) {
  std::string text;
  text.reserve(bytes + 200);
  for (int i = 0; text.size() < bytes; ++i) {
    text += fmt::format("2026-03-05T14:{:02}:{:02}.042Z INFO ", (i / 60) % 60, i % 60);
    if (i % 4 == 0) {
      text += fmt::format("accesso di utente.{}@example.it al server {}\n", seed * 1000 + i, i);
    } else if (i % 7 == 0) {
      text += fmt::format("caricato /Documenti/Perché sì/città {}.pdf (12 KB)\n", i);
    } else {
      text += fmt::format("sincronizzazione dello spazio personale: {} elementi, @{} in coda\n",
                          i % 97, i % 13);
    }
  }
  return text;
}

struct Scratch {
  std::string home;
  std::unique_ptr<app::App> app;
  std::vector<std::string> logs;

  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velucarta-diagnostics-bench-XXXXXX").string();
    CHECK(::mkdtemp(pattern.data()) != nullptr, "a scratch folder for the benchmark");
    home = pattern;
    app = std::make_unique<app::App>(
        app::AppFolders::from({home, home + "/conf", home + "/data", std::nullopt}),
        std::make_shared<test_support::ManualClock>());
    CHECK(service::logfile::init(home + "/logs").has_value(), "the log folder");
    const std::size_t size = bench::scaled(kLogFileBytes);
    for (std::size_t i = 0; i < kLogFiles; ++i) {
      std::string name(service::logfile::kFileName);
      if (i > 0) {
        name += '.';
        name += std::to_string(i);
      }
      CHECK(
          platform::std_fs::replace_file(home + "/logs", name, log_text(size, static_cast<int>(i)))
              .has_value(),
          "a log file");
      logs.push_back(home + "/logs/" + name);
    }
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(home, error);
  }
};

void BM_DiagnosticsVsReadingTheLogWhole(benchmark::State& state) {
  Scratch scratch;
  CHECK(app::commands::read_log().size() == kLogFiles, "every log file is listed");
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(app::commands::diagnostics_text(*scratch.app)); },
      [&] {
        for (const std::string& path : scratch.logs) {
          benchmark::DoNotOptimize(platform::std_fs::read_whole_file(path));
        }
      });
}
BENCHMARK(BM_DiagnosticsVsReadingTheLogWhole)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::min_seconds(2));

void BM_RedactEmailsVsACopy(benchmark::State& state) {
  const std::string text = log_text(bench::scaled(12u << 20), 7);
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(app::commands::redact_emails(text)); },
      [&] {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_RedactEmailsVsACopy)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(2));

}  // namespace

BENCHMARK_MAIN();
