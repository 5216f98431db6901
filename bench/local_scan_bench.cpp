// The local side of a pass on disk. The scan of a 100,000-entry tree through StdFs (the walk,
// the filters, the scan's own records and look-ups) against the bare getdents64 and fstatat
// walk of the same tree, with the heap the finished scan keeps per entry; and the digest of a
// 64 MiB file with hash_local_file against a bare read loop into the same SHA-256. Each ratio
// is ours over the bare form's time, measured in the same iteration.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/disk_tree.h"
#include "bench/heap_count.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/exclusions.h"
#include "engine/local_digest.h"
#include "engine/local_scan.h"
#include "platform/fs/name_rules.h"
#include "platform/fs/std_fs.h"
#include "protocol/content_digest.h"

namespace {

using bench_support::disk_tree;
using bench_support::g_heap_bytes;

const platform::NamePolicyRules kLinux{platform::NamePolicy{platform::NamePlatform::Linux}};

platform::StdFs open_fs(const std::string& root) {
  auto fs = platform::StdFs::new_(root);
  if (!fs) std::abort();
  return std::move(*fs);
}

engine::LocalScan scan(platform::StdFs& fs) {
  static const engine::Exclusions exclusions =
      engine::compile_exclusions({"*.tmp", "cache/", "progetti/vecchi"});
  auto scanned = engine::scan_local_tree(fs, kLinux, exclusions, {});
  if (!scanned) std::abort();
  return std::move(*scanned);
}

void BM_LocalScan(benchmark::State& state) {
  platform::StdFs fs = open_fs(disk_tree().root());
  std::size_t entries = 0;
  double heap_per_entry = 0;
  for (auto _ : state) {
    const std::int64_t before = g_heap_bytes.load();
    const engine::LocalScan made = scan(fs);
    entries = made.entries().size();
    heap_per_entry = static_cast<double>(g_heap_bytes.load() - before) /
                     static_cast<double>(entries == 0 ? 1 : entries);
    benchmark::DoNotOptimize(made.position(made.entries().back().path));
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["heap_bytes_per_entry"] = heap_per_entry;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_LocalScan)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

void BM_LocalScanRatio(benchmark::State& state) {
  platform::StdFs fs = open_fs(disk_tree().root());
  bench::ratio(
      state, [&] { benchmark::DoNotOptimize(scan(fs).entries().size()); },
      [&] { benchmark::DoNotOptimize(bench_support::walk_bare_from(disk_tree().root()).entries); });
}
BENCHMARK(BM_LocalScanRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

constexpr std::size_t kFileBytes = 64u << 20;

// One 64 MiB file of varied bytes, made once per run and removed at exit.
class BigFile {
 public:
  BigFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
    root_ = ::mkdtemp(pattern.data());
    std::vector<char> piece(1 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 2654435761u);
    const int fd = ::open((root_ + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (std::size_t written = 0; written < kFileBytes; written += piece.size()) {
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        std::abort();
      }
    }
    ::close(fd);
  }
  ~BigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const BigFile& big_file() {
  static const BigFile made;
  return made;
}

// The baseline: read() in pieces of the same size into the same hasher.
std::string bare_digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  protocol::Sha256Hasher hasher;
  std::vector<std::uint8_t> buffer(engine::kDigestPieceBytes);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return hasher.finish_hex();
}

void BM_HashLocalFileRatio(benchmark::State& state) {
  platform::StdFs fs = open_fs(big_file().root());
  const std::string path = big_file().root() + "/big.bin";
  bench::ratio(
      state,
      [&] {
        engine::HashOutcome outcome = engine::hash_local_file(fs, platform::RelPath{"big.bin"});
        if (!outcome.is<engine::FileDigest>()) std::abort();
        benchmark::DoNotOptimize(outcome);
      },
      [&] { benchmark::DoNotOptimize(bare_digest(path)); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_HashLocalFileRatio)->Unit(benchmark::kMillisecond)->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
