// What the upload guard's scan costs beyond the reads it needs: a plan of 500 overwrites of
// 1 MiB files on an in-memory root, scanned by the engine (seen map read and written, head and
// middle sampled, entropy and signature judged, stored entropy looked up), against the same
// 1000 samples read bare through FileSystem::read_at, compared through the shared ratio helper.
// The ratio should stay small: the measure is one pass over at most 64 KiB per file.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/engine.h"
#include "engine/guard/entropy.h"
#include "engine/rel_path_ops.h"
#include "platform/check.h"
#include "testing/harness/engine_fixture.h"

namespace {

using engine::plan::PlanAction;

const int kFiles = static_cast<int>(bench::scaled(500));
constexpr std::uint64_t kFileSize = 1 << 20;

std::string document(int seed) {
  std::string content = "PK\x03\x04";
  std::uint64_t x = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(seed + 1);
  while (content.size() < kFileSize) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    content.push_back(static_cast<char>(x & 0x3F));  // six bits per byte: a compressed look
  }
  return content;
}

void BM_GuardScanAgainstBareReads(benchmark::State& state) {
  test_support::EngineFixture::Options options;
  options.config.upload_guard = true;
  test_support::EngineFixture fixture(options);
  CHECK(fixture.open().has_value(), "bench engine");
  std::vector<platform::RelPath> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(engine::split_path(fmt::format("doc/file-{:03}.docx", i)));
    fixture.mem_fs().add_file(paths.back(), document(i));
  }
  std::vector<PlanAction> plan;
  auto fill = [&] {
    plan.clear();
    for (int i = 0; i < kFiles; ++i) {
      PlanAction::Upload up;
      up.path = paths[static_cast<std::size_t>(i)];
      up.overwrite =
          PlanAction::Overwrite{protocol::NodeId(std::to_string(i)), protocol::Revision("r")};
      up.hash = std::string(64, '0');
      up.meta.size = kFileSize;
      plan.emplace_back(std::move(up));
    }
  };
  engine::PassContext pass;
  bench::ratio(
      state,
      [&] {
        auto scanned = fixture.engine().guard_scan(plan, pass);
        CHECK(scanned.has_value(), "bench scan");
        benchmark::DoNotOptimize(plan.size());
      },
      [&] {
        std::uint64_t bytes = 0;
        for (const platform::RelPath& path : paths) {
          auto head = fixture.fs().read_at(path, 0, engine::kSampleLength);
          auto middle = fixture.fs().read_at(path, kFileSize / 2, engine::kSampleLength);
          CHECK(head.has_value() && middle.has_value(), "bench read");
          bytes += head->size() + middle->size();
        }
        benchmark::DoNotOptimize(bytes);
      },
      fill);
}
BENCHMARK(BM_GuardScanAgainstBareReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
