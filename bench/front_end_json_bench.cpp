// What writing the two largest documents the page polls costs over the bare JSON writer: a
// status with 500 shares, 200 workspaces and 100 perimeters (read every 10 s), and a selection
// with 100,000 folders (read every 1.5 s while its dialog is open). Ours builds the ordered value
// from the records and writes it; the baseline is `nlohmann::json::dump()` of the same document
// already held as a parsed value. Each run reports "ratio" = ours / bare.
#include <nlohmann/json.hpp>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/view/command_answers.h"
#include "app/view/status_json.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/check.h"

namespace {

using engine::SyncState;
using S = engine::SyncStateCases;

// Fills the view with fixed values and the loop index alone, so repeated runs write the same
// document and their ratios stay comparable.
service::StatusView large_status() {
  service::StatusView status;
  // The overall state is syncing while the perimeters below are idle, so the document holds more
  // than one kind of state.
  status.state = SyncState(S::Syncing{});
  status.quota_used = 123456789;
  status.quota_total = 987654321;
  service::AccountView account;
  account.email = "anna@example.com";
  account.display_name = "Anna Bianchi";
  account.tenant_name = "Studio";
  for (int i = 0; i < 20; ++i) {
    account.groups.push_back({fmt::format("g{}", i), fmt::format("Gruppo {}", i),
                              protocol::WorkspaceRole::Editor, "Redattore"});
  }
  status.account = account;
  for (int i = 0; i < 100; ++i) {
    status.perimeters.push_back(
        {fmt::format("ws:{}", i), fmt::format("{}", i), std::nullopt, fmt::format("Spazio {}", i),
         fmt::format("Spazi di lavoro/Spazio {}", i), protocol::WorkspaceRole::Contributor,
         "Collaboratore", SyncState(S::Idle{}), 0});
  }
  status.workspaces.available = true;
  status.workspaces.folder_name = "Spazi di lavoro";
  for (int i = 0; i < 200; ++i) {
    // The quotation marks inside the name must be escaped in JSON, so both the writer under test
    // and the bare dump do escaping work here, not just plain copying.
    status.workspaces.spaces.push_back({fmt::format("{}", i), fmt::format("Spazio \"{}\"", i),
                                        protocol::WorkspaceRole::Admin, "Amministratore",
                                        i % 2 == 0, fmt::format("Spazi di lavoro/Spazio {}", i),
                                        true, true, false});
  }
  status.shares.available = true;
  for (int i = 0; i < 500; ++i) {
    // The flag from i % 3 is true for 167 of the 500 shares, and the size grows from 0 to 499,000.
    status.shares.shares.push_back({fmt::format("s{}", i), fmt::format("Cartella {}", i),
                                    "Marco Rossi", "2026-01-02T03:04:05Z", i % 3 == 0, true,
                                    fmt::format("Condivisi con me/Cartella {}", i),
                                    1000u * static_cast<unsigned>(i), 10});
  }
  service::AccountSummaryView summary;
  summary.display_name = "Anna Bianchi";
  summary.module_counts[protocol::WebLinkKind::Trash] = 3;
  status.capabilities = summary;
  return status;
}

// Builds a three-level forest: indexes 0 to 99 are roots, 100 to 9,999 hang under them, and the
// rest hang under indexes 100 to 999.
service::SelectionView large_selection() {
  service::SelectionView selection;
  selection.ready = true;
  for (int i = 0; i < 100000; ++i) {
    // An id is 1000 + i and a parent id 1000 + i / 100, so folder 250 (id 1250) sits under id
    // 1002. As i / 100 is below i, a parent precedes its children and no cycle can form. The
    // largest size, 4096 * 99,999 = 409,595,904, still fits a 32-bit unsigned.
    selection.folders.push_back(
        {fmt::format("{}", 1000 + i),
         i < 100 ? std::nullopt : std::optional<std::string>(fmt::format("{}", 1000 + i / 100)),
         fmt::format("Cartella {}", i), 4096u * static_cast<unsigned>(i), 12, 2048, i % 7 == 0});
  }
  return selection;
}

// The view and the parsed value are built once, before the ratio helper runs, so neither side's
// time includes making its input.
void BM_StatusVsBareDump(benchmark::State& state) {
  const service::StatusView status = large_status();
  // Parsing the writer's own output gives the baseline the same content, and malformed output
  // would throw here before anything is timed.
  const nlohmann::json parsed = nlohmann::json::parse(app::view::write_status(status));
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(app::view::write_status(status)); },
      [&] { benchmark::DoNotOptimize(parsed.dump()); });
}
BENCHMARK(BM_StatusVsBareDump)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(2));

void BM_SelectionVsBareDump(benchmark::State& state) {
  const service::SelectionView selection = large_selection();
  const nlohmann::json parsed = nlohmann::json::parse(app::view::write_selection(selection));
  // Checked before timing, since a writer that dropped folders would do less work and make the
  // comparison meaningless.
  CHECK(parsed["folders"].size() == 100000, "the selection holds every folder");
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(app::view::write_selection(selection)); },
      [&] { benchmark::DoNotOptimize(parsed.dump()); });
}
BENCHMARK(BM_SelectionVsBareDump)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(2));

}  // namespace

BENCHMARK_MAIN();
