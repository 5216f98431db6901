/*
 * Turns a byte count and a KB/s limit into a span of time on the direction's own timeline, then
 * sleeps until that span ends. `pace` computes the span with `delay_ns`, moves the next-free
 * instant under the mutex and sleeps only after releasing it. The limits and the clock pointer are
 * atomics and are read outside that mutex.
 */
#include "engine/transfer/bandwidth.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>

#include "engine/saturating.h"

namespace engine::bandwidth {
namespace {

constexpr std::uint64_t kMinChunk = 65'536;
constexpr std::uint64_t kBytesPerKb = 1'024;
constexpr std::uint64_t kChunkSecondsOfKb = 2 * kBytesPerKb;  // two seconds at the limit

class ProcessClock final : public PacingClock {
 public:
  std::uint64_t now_ns() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  }
  void sleep_ns(std::uint64_t ns) override {
    timespec left{static_cast<std::time_t>(ns / 1'000'000'000),
                  static_cast<long>(ns % 1'000'000'000)};
    // A signal ends the sleep early with EINTR and leaves the remaining time in `left`, so the
    // loop sleeps out the rest. That works only for a relative sleep, hence the flags of 0.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }
};

struct PacingState {
  std::atomic<std::uint64_t> limits[2] = {0, 0};
  std::atomic<PacingClock*> clock{nullptr};
  std::mutex next_free_mutex;  // guards next_free
  std::optional<std::uint64_t> next_free[2];
};

// Leaked: a detached worker may still pace while the process ends.
PacingState& state() {
  static PacingState* const pacing = new PacingState();
  return *pacing;
}

PacingClock& clock() {
  static ProcessClock process;
  // The acquire pairs with the release store in `set_pacing_clock_for_testing`, so a replacement
  // is seen fully built.
  PacingClock* replaced = state().clock.load(std::memory_order_acquire);
  return replaced != nullptr ? *replaced : process;
}

std::size_t index(Direction direction) { return static_cast<std::size_t>(direction); }

// bytes / (limit × 1024) seconds in whole nanoseconds, rounded to the nearest.
std::uint64_t delay_ns(std::uint64_t bytes, std::uint64_t limit_kbps) {
  // One byte at 3 KB/s: 1e9 / 3072 = 325'520.83, which rounds to 325'521 ns.
  const double ns =
      std::round(static_cast<double>(bytes) * 1e9 /
                 (static_cast<double>(limit_kbps) * static_cast<double>(kBytesPerKb)));
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a delay becomes
  // kSaturated instead.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  return ns < kTwoTo64 ? static_cast<std::uint64_t>(ns) : kSaturated;
}

}  // namespace

void set_limits(std::uint64_t upload_kbps, std::uint64_t download_kbps) {
  state().limits[index(Direction::Upload)].store(upload_kbps, std::memory_order_relaxed);
  state().limits[index(Direction::Download)].store(download_kbps, std::memory_order_relaxed);
}

std::uint64_t limit(Direction direction) {
  return state().limits[index(direction)].load(std::memory_order_relaxed);
}

void pace(Direction direction, std::uint64_t bytes) {
  const std::uint64_t limit_kbps = limit(direction);
  if (bytes == 0 || limit_kbps == 0) return;
  const std::uint64_t delay = delay_ns(bytes, limit_kbps);
  PacingClock& pacing_clock = clock();
  std::uint64_t wait = 0;
  {
    std::lock_guard lock(state().next_free_mutex);
    const std::uint64_t now = pacing_clock.now_ns();
    std::optional<std::uint64_t>& next_free = state().next_free[index(direction)];
    // An instant already past counts as now. At 500 KB/s, two calls of 1'024'000 bytes at the same
    // instant t reserve up to t + 2 s and t + 4 s.
    const std::uint64_t start = next_free && *next_free > now ? *next_free : now;
    const std::uint64_t end = saturating_add(start, delay);
    next_free = end;
    // Cannot wrap below zero: `start` is at least `now`, and the addition saturates.
    wait = end - now;
  }
  pacing_clock.sleep_ns(std::min(wait, kMaxSleepNs));
}

std::uint64_t chunk_length(std::uint64_t limit_kbps, std::uint64_t max_chunk_size) {
  if (limit_kbps == 0) return max_chunk_size;
  std::uint64_t chunk = saturating_mul(limit_kbps, kChunkSecondsOfKb);
  if (chunk <= kMinChunk) chunk = kMinChunk;
  // Applied after the floor, so a ceiling below 65'536 wins: limit 1 with a ceiling of 1'000 gives
  // 1'000.
  if (chunk >= max_chunk_size) chunk = max_chunk_size;
  return chunk;
}

void set_pacing_clock_for_testing(PacingClock* replacement) {
  std::lock_guard lock(state().next_free_mutex);
  state().clock.store(replacement, std::memory_order_release);
  // The stored instants are readings of the previous clock and mean nothing on the new one.
  state().next_free[0].reset();
  state().next_free[1].reset();
}

std::optional<std::uint64_t> next_free_for_testing(Direction direction) {
  std::lock_guard lock(state().next_free_mutex);
  return state().next_free[index(direction)];
}

}  // namespace engine::bandwidth
