// What filling a catalogue text costs over having its template: ui_text::text with 0, 2 and 5
// parameters, each against copying the same template text, timed in the same run. The 5-
// parameter case fills a text with three placeholders and passes two names it lacks, as callers
// do when one argument list serves several keys. "ratio" is text / copy.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "ui_text/ui_text.h"

namespace {

using ui_text::TextParam;
using ui_text::UiLanguage;

constexpr int kCallsPerIteration = 1000;

void compare(benchmark::State& state, std::string_view key, const std::vector<TextParam>& params) {
  const std::string_view template_text = *ui_text::lookup(UiLanguage::Italian, key);
  bench::ratio(
      state,
      [&] {
        for (int i = 0; i < kCallsPerIteration; ++i) {
          benchmark::DoNotOptimize(ui_text::text(UiLanguage::Italian, key, params));
        }
      },
      [&] {
        for (int i = 0; i < kCallsPerIteration; ++i) {
          benchmark::DoNotOptimize(std::string(template_text));
        }
      });
}

void BM_TextWithoutParameters(benchmark::State& state) {
  compare(state, "state.stopped.local_root_unavailable", {});
}
BENCHMARK(BM_TextWithoutParameters)->Unit(benchmark::kMillisecond);

void BM_TextWithTwoParameters(benchmark::State& state) {
  compare(state, "tray.tooltip", {{"app", "Velucarta"}, {"state", "Tutto aggiornato"}});
}
BENCHMARK(BM_TextWithTwoParameters)->Unit(benchmark::kMillisecond);

void BM_TextWithFiveParameters(benchmark::State& state) {
  compare(state, "event.read_only_violation_copy",
          {{"path", "Contratti/2026/fornitura.docx"},
           {"reason", "periodo di conservazione"},
           {"conflict_copy", "Contratti/2026/fornitura (copia in conflitto di Anna).docx"},
           {"space", "Ufficio legale"},
           {"count", "1"}});
}
BENCHMARK(BM_TextWithFiveParameters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
