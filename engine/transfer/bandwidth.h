// The two process-wide bandwidth limits, one for uploads and one for downloads, that every
// transfer of every engine shares. The application sets them (`set_limits`) whenever the user
// changes them and when the service starts; transfers read them to size their chunks
// (`chunk_length`) and call `pace` after every chunk, which puts the calling thread to sleep
// long enough that the sum of all rates of that direction stays under its limit.
//
// Pacing runs on the process's own monotonic clock, through a seam (`PacingClock`) that tests
// replace with a virtual one. Each direction keeps the earliest instant its next chunk may
// begin; a call reserves the span after the previous reservation, so waits of concurrent
// transfers add up, while idle time is never saved up. A single sleep never exceeds 60 s; the
// reservation is not shortened by that cap, so the next call waits for the rest.
//
// Thread-safe: the limits are atomics read without a lock; the two next-free instants sit behind
// one mutex that is held only to read the clock and move one instant, never while sleeping.
#pragma once

#include <cstdint>
#include <optional>

namespace engine::bandwidth {

enum class Direction : std::uint8_t { Upload = 0, Download = 1 };

// KB/s (1 KB = 1024 bytes); 0 is unlimited. The next-free instants are left as they are: a
// transfer sees the new limit at its next chunk.
void set_limits(std::uint64_t upload_kbps, std::uint64_t download_kbps);
std::uint64_t limit(Direction direction);

// Waits the calling thread's turn for `bytes` just sent or received: at once when the limit is
// 0 or no bytes went, else after the reservation of bytes / (limit × 1024) s that follows the
// direction's earlier ones, at most 60 s.
void pace(Direction direction, std::uint64_t bytes);

// The bytes of one chunk under a limit: two seconds' worth (limit × 2048), at least 65536, at
// most `max_chunk_size`; `max_chunk_size` when unlimited.
std::uint64_t chunk_length(std::uint64_t limit_kbps, std::uint64_t max_chunk_size);

inline constexpr std::uint64_t kMaxSleepNs = 60'000'000'000;

// Monotonic nanoseconds and sleeping, process-wide. Implementations are called from any thread.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  virtual std::uint64_t now_ns() = 0;
  virtual void sleep_ns(std::uint64_t ns) = 0;
};

// The clock pacing uses from now on (null: the process's steady clock), and the next-free
// instants forgotten. For tests; `clock` must outlive its use.
void set_pacing_clock_for_testing(PacingClock* clock);

// The next-free instant of a direction in the pacing clock's nanoseconds; none before the first
// paced chunk. For tests.
std::optional<std::uint64_t> next_free_for_testing(Direction direction);

}  // namespace engine::bandwidth
