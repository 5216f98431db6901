// What keeping the personal engine out of the other members' folders costs on the planner's
// path: `SpecialFolderPolicy::check_path_length` over 100,000 paths of a synced root with the
// five special folders set, against the platform's own rules over the same paths in the same
// run, both called through the interface the engine holds. Some paths start in a special folder
// (a member's folder the personal engine still meets), most do not.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "platform/fs/name_rules.h"
#include "service/state/special_folders.h"

namespace {

using Path = platform::RelPath;

constexpr std::size_t kPaths = 100'000;

std::vector<Path> paths() {
  // The top of a personal archive: its own folders, the five members' folders, loose files.
  const std::vector<std::string> tops{
      "Documenti",    "Foto 2024",     "Progetti",         "Contabilità",
      "Scrivania",    "Archivio 2019", "Clienti - Rossi",  "Preventivi e contratti",
      "Musica",       "Video",         "Spazi di lavoro",  "Condivisi con me",
      "Backup Plesk", "note.txt",      "Lettera Però.odt", "Backup Plesk - copie locali"};
  const std::vector<std::string> folders{"2023",     "bozze",      "Fatture", "Riunioni del lunedì",
                                         "immagini", "consegnati", "vecchi"};
  std::vector<Path> out;
  out.reserve(kPaths);
  for (std::size_t i = 0; i < kPaths; ++i) {
    Path path{tops[(i * 7) % tops.size()]};
    const std::size_t depth = i % 6;
    for (std::size_t d = 0; d < depth; ++d) path.push_back(folders[(i + d * 3) % folders.size()]);
    if (depth > 0) path.push_back(fmt::format("relazione-{}.pdf", i));
    out.push_back(std::move(path));
  }
  return out;
}

void BM_SpecialFolderPolicyAgainstBareRules(benchmark::State& state) {
  const platform::NamePolicy linux_policy(platform::NamePlatform::Linux);
  auto folders = std::make_shared<service::SpecialFolders>();
  folders->set(service::special_folder_key::kWorkspaces, "Spazi di lavoro");
  folders->set(service::special_folder_key::kShared, "Condivisi con me");
  folders->set(service::special_folder_key::kPlesk, "Backup Plesk");
  folders->set(service::special_folder_key::kPleskAside, "Backup Plesk - copie locali");
  folders->set(service::special_folder_key::kPleskArchive, "Backup Plesk archiviati");
  const service::SpecialFolderPolicy special(linux_policy, folders);
  const platform::NamePolicyRules bare_rules(linux_policy);
  const platform::NameRules& ours = special;
  const platform::NameRules& bare = bare_rules;
  const std::vector<Path> all = paths();
  constexpr std::size_t kRootLen = 24;  // "/home/utente/Velucarta"

  std::size_t reserved = 0;
  bench::ratio(
      state,
      [&] {
        std::size_t issues = 0;
        for (const Path& p : all) issues += ours.check_path_length(kRootLen, p) ? 1 : 0;
        reserved = issues;
        benchmark::DoNotOptimize(issues);
      },
      [&] {
        std::size_t issues = 0;
        for (const Path& p : all) issues += bare.check_path_length(kRootLen, p) ? 1 : 0;
        benchmark::DoNotOptimize(issues);
      });
  state.counters["reserved"] = static_cast<double>(reserved);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPaths));
}
BENCHMARK(BM_SpecialFolderPolicyAgainstBareRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
