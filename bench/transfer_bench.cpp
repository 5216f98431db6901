// Transfers: how closely eight paced threads, four per direction, keep to the bandwidth limits
// on the real clock ("upload_rate_ratio" and "download_rate_ratio": achieved aggregate rate over
// the limit, which should stay within a few percent of 1), and the cost of hashing upload
// content through our hasher in the pieces the transfers use against OpenSSL's one-shot
// EVP_Digest over the same bytes ("ratio" of times; its inverse is the rate ratio).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/ratio.h"
#include "engine/local_digest.h"
#include "engine/transfer/bandwidth.h"
#include "protocol/content_digest.h"

namespace {

using engine::bandwidth::Direction;
using Clock = std::chrono::steady_clock;

constexpr auto kPacedFor = std::chrono::milliseconds(2'000);
// The floor of the chunk sizes, so that each thread paces many chunks within the window.
constexpr std::uint64_t kChunk = 65'536;

// Four threads of one direction pace chunks until the window ends; the rate is the bytes over
// the time until the last reservation was slept out.
void BM_PacedRateOverLimit(benchmark::State& state) {
  const auto limit = static_cast<std::uint64_t>(state.range(0));
  double ratios[2] = {0, 0};
  for (auto _ : state) {
    engine::bandwidth::set_limits(limit, limit);
    std::atomic<std::uint64_t> bytes[2] = {0, 0};
    std::atomic<Clock::rep> last_end[2] = {0, 0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      const Direction direction = i % 2 == 0 ? Direction::Upload : Direction::Download;
      const auto d = static_cast<std::size_t>(direction);
      threads.emplace_back([&, direction, d] {
        while (Clock::now() - start < kPacedFor) {
          engine::bandwidth::pace(direction, kChunk);
          bytes[d] += kChunk;
        }
        const Clock::rep end = (Clock::now() - start).count();
        Clock::rep seen = last_end[d].load();
        while (seen < end && !last_end[d].compare_exchange_weak(seen, end)) {
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t d = 0; d < 2; ++d) {
      const double seconds =
          std::chrono::duration<double>(Clock::duration(last_end[d].load())).count();
      const double rate_kbps = static_cast<double>(bytes[d].load()) / 1024.0 / seconds;
      ratios[d] = rate_kbps / static_cast<double>(limit);
    }
    engine::bandwidth::set_limits(0, 0);
  }
  state.counters["upload_rate_ratio"] = ratios[0];
  state.counters["download_rate_ratio"] = ratios[1];
}
BENCHMARK(BM_PacedRateOverLimit)
    ->Arg(500)
    ->Arg(4'000)
    ->Arg(40'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 64 MiB hashed in the transfers' pieces: the chunk ceiling of a session upload and the piece of
// a local file digest.
void BM_UploadHashingAgainstEvpDigest(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> content(64u << 20);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
  std::string ours_digest;
  std::uint8_t bare_digest[EVP_MAX_MD_SIZE];
  bench::ratio(
      state,
      [&] {
        protocol::Sha256Hasher hasher;
        const std::span<const std::uint8_t> all(content);
        for (std::size_t at = 0; at < all.size(); at += piece) {
          hasher.update(all.subspan(at, std::min(piece, all.size() - at)));
        }
        ours_digest = hasher.finish_hex();
        benchmark::DoNotOptimize(ours_digest);
      },
      [&] {
        unsigned int length = 0;
        EVP_Digest(content.data(), content.size(), bare_digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(bare_digest);
      });
}
BENCHMARK(BM_UploadHashingAgainstEvpDigest)
    ->Arg(4'194'304)
    ->Arg(static_cast<std::int64_t>(engine::kDigestPieceBytes))
    ->Arg(65'536)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
