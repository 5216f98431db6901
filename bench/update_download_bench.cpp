// What installing an update costs over a plain download: `updates::download` and
// `updates::verify` of a 100 MiB package from the loopback update site (TLS, the piecewise
// BLAKE2b-512, the write beside the program, the signature checks) against curl fetching the same
// file from the same site to disk. Both are timed in the same iteration, alternating which goes
// first; "ratio" = ours / bare.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "app/updates/package.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/check.h"
#include "testing/app/update_world.h"
#include "testing/test_ca.h"

namespace {

constexpr std::size_t kPackageBytes = 100ULL * 1024 * 1024;

std::string package_bytes() {
  std::mt19937_64 random(7);
  std::string bytes(kPackageBytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

void BM_DownloadAndVerifyAgainstCurl(benchmark::State& state) {
  test_support::UpdateWorld world;
  const std::string package = package_bytes();
  const app::updates::PendingUpdate update{
      .version = "1.7.4",
      .url = world.site.url() + "/package",
      .signature = test_support::UpdateWorld::package_signature(package, "1.7.4"),
      .target = world.platform_key};
  world.site.put("/package", package);
  const std::string copy = world.home.path() + "/curl-copy";
  const std::string curl = "curl --silent --fail --cacert " +
                           test_support::shared_test_ca().ca_file().string() + " -o " + copy + " " +
                           update.url;

  bench::ratio(
      state,
      [&] {
        auto downloaded = app::updates::download(world.app, update);
        CHECK(downloaded.has_value(), "the package downloads");
        CHECK(app::updates::verify(world.app, *downloaded).has_value(), "the package verifies");
        benchmark::DoNotOptimize(downloaded->size());
      },
      [&] {
        CHECK(std::system(curl.c_str()) == 0, "curl fetches the package");
        std::filesystem::remove(copy);
      });
}
BENCHMARK(BM_DownloadAndVerifyAgainstCurl)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
