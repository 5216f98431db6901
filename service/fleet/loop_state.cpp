/*
 * Produces the loop's starting state and its randomised waits from one seeded generator. The start
 * seeds it and takes the first wait from it, and later waits advance the same state. The order of
 * draws therefore matters: with an equal seed, one draw more or less changes the waits after it.
 */
#include "service/fleet/loop_state.h"

#include <chrono>
#include <limits>

#include <unistd.h>

#include "engine/saturating.h"

namespace service::fleet {

std::uint64_t Rng::next() {
  state_ += kGamma;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t Rng::draw(std::uint64_t lo, std::uint64_t hi) {
  if (hi <= lo) return lo;
  const std::uint64_t result = next();
  const std::uint64_t span = hi - lo;
  // For the full range span + 1 would wrap to 0 and the modulo below would divide by zero.
  if (span == std::numeric_limits<std::uint64_t>::max()) return result;
  // With lo 10, hi 14 and a result of 23 this gives 10 + 23 % 5 = 13.
  return lo + result % (span + 1);
}

std::uint64_t loop_seed(std::optional<std::uint64_t> unix_ns, std::uint32_t process_id) {
  const std::uint64_t clock_part = unix_ns ? *unix_ns ^ Rng::kGamma : Rng::kGamma;
  return clock_part ^ (static_cast<std::uint64_t>(process_id) << 32);
}

std::uint64_t system_loop_seed() {
  // A seed, not a timer: the loop's deadlines all read its own clock.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::optional<std::uint64_t> unix_ns;
  if (since.count() >= 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    // Wrapping on purpose: only the bits matter.
    unix_ns = static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000ULL +
              static_cast<std::uint64_t>(rest.count());
  }
  return loop_seed(unix_ns, static_cast<std::uint32_t>(::getpid()));
}

std::uint64_t first_cycle_delay(const FleetTimings& timings, Rng& rng) {
  return rng.draw(0, timings.jitter_ms);
}

std::uint64_t idle_delay(const FleetTimings& timings, Rng& rng) {
  // An interval of 30000 and a jitter of 5000 draw from 25000 to 35000; a jitter at or above the
  // interval puts the floor at 0, where the unsigned subtraction would otherwise wrap.
  const std::uint64_t lo =
      timings.interval_ms > timings.jitter_ms ? timings.interval_ms - timings.jitter_ms : 0;
  return rng.draw(lo, engine::saturating_add(timings.interval_ms, timings.jitter_ms));
}

LoopState LoopState::start(std::uint64_t seed, const FleetTimings& timings, std::uint64_t now) {
  LoopState state;
  state.rng = Rng(seed);
  state.timeout = first_cycle_delay(timings, state.rng);
  state.next_full_scan = now;
  state.next_account_refresh = now;
  state.next_daily = engine::saturating_add(now, kDayMs);
  return state;
}

}  // namespace service::fleet
