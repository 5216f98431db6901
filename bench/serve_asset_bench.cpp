// Serving the page's script out of the asset table against a bare Brotli decode of the same
// stored bytes into a buffer of the known size: what the lookup, the size check and the answer's
// headers cost on top of the decompression itself.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "app/assets/front_end_assets.h"
#include "app/assets/serve_asset.h"
#include "bench/ratio.h"

namespace {

const app::assets::AssetEntry& script() {
  for (const auto& entry : app::assets::front_end_assets().entries) {
    if (entry.path.starts_with("/assets/index-") && entry.path.ends_with(".js")) return entry;
  }
  std::abort();
}

void BM_ServeScript(benchmark::State& state) {
  const auto& entry = script();
  bench::ratio(
      state,
      [&] {
        auto response = app::assets::serve_asset(entry.path);
        benchmark::DoNotOptimize(response.body.data());
      },
      [&] {
        std::string out(entry.original_size, '\0');
        std::size_t size = out.size();
        BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
      });
  state.counters["script_bytes"] = static_cast<double>(entry.original_size);
}
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
