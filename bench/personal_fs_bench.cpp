// What the personal member's view adds to a root listing: 10,000 entries in the root, five of
// them registered special folders, listed through service::PersonalFs (one name test per entry
// under the special folders' read lock) against StdFs listing the same root in the same run.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "platform/fs/std_fs.h"
#include "service/root/personal_fs.h"

namespace {

constexpr int kEntries = 10'000;

struct FlatRoot {
  bench_support::ScratchDir dir;
  std::shared_ptr<service::SpecialFolders> folders = std::make_shared<service::SpecialFolders>();

  FlatRoot() {
    const std::string_view keys[] = {
        service::special_folder_key::kWorkspaces, service::special_folder_key::kShared,
        service::special_folder_key::kPlesk, service::special_folder_key::kPleskAside,
        service::special_folder_key::kPleskArchive};
    for (int i = 0; i < 5; ++i) {
      const std::string name = bench_support::numbered("Cartella speciale ", i);
      if (::mkdir((dir.root() + "/" + name).c_str(), 0755) != 0) std::abort();
      folders->set(keys[i], name);
    }
    for (int i = 5; i < kEntries; ++i) {
      bench_support::write_named_file(dir.root(), bench_support::numbered("documento ", i, ".txt"));
    }
  }
};

platform::StdFs open_fs(const std::string& root) {
  auto fs = platform::StdFs::new_(root);
  if (!fs) std::abort();
  return std::move(*fs);
}

void BM_PersonalRootListingRatio(benchmark::State& state) {
  static const FlatRoot root;
  platform::StdFs plain = open_fs(root.dir.root());
  service::PersonalFs personal(open_fs(root.dir.root()),
                               platform::NamePolicy(platform::NamePlatform::Linux), root.folders);
  auto listed = personal.read_dir_detailed({});
  if (!listed || listed->entries.size() != kEntries - 5) std::abort();
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(personal.read_dir_detailed({})); },
      [&] { benchmark::DoNotOptimize(plain.read_dir_detailed({})); });
}
BENCHMARK(BM_PersonalRootListingRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
