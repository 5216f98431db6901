/*
 * Merges two cycle outcomes into the one that counts, and computes the waits after a failure or
 * during maintenance, in milliseconds. The waits take their random part from the caller's `Rng`.
 * Their sums and products saturate, so a huge value from the server stays huge instead of wrapping
 * round to a short wait.
 */
#include "service/fleet/cycle_outcome.h"

#include <algorithm>

#include "engine/saturating.h"
#include "platform/text/render.h"

namespace service::fleet {
namespace {

constexpr std::uint64_t kMinFailureDelayMs = 1000;
// Keeps the shift in `failure_delay` well under 64 bits, past which it would be undefined.
constexpr std::uint32_t kMaxBackoffExponent = 20;
constexpr std::uint64_t kMaintenanceFloorMs = 300'000;

// Higher wins the merge before the data of the two are compared.
int rank(const CycleOutcome& outcome) {
  if (outcome.is<CycleOutcome::Stopped>()) return 3;
  if (outcome.is<CycleOutcome::Failed>()) return 2;
  if (outcome.is<CycleOutcome::Maintenance>()) return 1;
  return 0;
}

std::uint64_t extra_jitter(const FleetTimings& timings, Rng& rng) {
  return rng.draw(0, timings.jitter_ms / 4);
}

}  // namespace

void render_to(std::string& out, const CycleOutcome& outcome) {
  if (const auto* failed = outcome.get_if<CycleOutcome::Failed>()) {
    platform::render::RecordWriter(out, "Failed")
        .field("retry_after_s", failed->retry_after_s)
        .finish();
  } else if (const auto* maintenance = outcome.get_if<CycleOutcome::Maintenance>()) {
    platform::render::RecordWriter(out, "Maintenance")
        .field("wait_ms", maintenance->wait_ms)
        .finish();
  } else {
    out += outcome.is<CycleOutcome::Stopped>() ? "Stopped" : "Done";
  }
}

CycleOutcome merge_outcomes(const CycleOutcome& a, const CycleOutcome& b) {
  const int rank_a = rank(a);
  const int rank_b = rank(b);
  if (rank_a != rank_b) return rank_a > rank_b ? a : b;
  if (const auto* failed_a = a.get_if<CycleOutcome::Failed>()) {
    const auto& retry_a = failed_a->retry_after_s;
    // Equal ranks mean that `b` is Failed too, so this pointer is not null.
    const auto& retry_b = b.get_if<CycleOutcome::Failed>()->retry_after_s;
    if (!retry_b) return a;
    if (!retry_a) return b;
    return *retry_a >= *retry_b ? a : b;
  }
  if (const auto* maintenance_a = a.get_if<CycleOutcome::Maintenance>()) {
    // The shorter wait wins here, while between two failures the longer one does; a tie keeps `a`.
    return maintenance_a->wait_ms <= b.get_if<CycleOutcome::Maintenance>()->wait_ms ? a : b;
  }
  return a;
}

std::uint64_t failure_delay(std::uint32_t failures_before,
                            std::optional<std::uint64_t> retry_after_s, const FleetTimings& timings,
                            Rng& rng) {
  const std::uint32_t exponent = std::min(failures_before, kMaxBackoffExponent);
  // With an interval of 30,000 ms and 3 earlier failures this is 240,000; a backoff cap of 100,000
  // then limits the draw to between 1,000 and 100,000.
  const std::uint64_t grown =
      engine::saturating_mul(timings.interval_ms, std::uint64_t{1} << exponent);
  const std::uint64_t cap = std::min(grown, timings.backoff_cap_ms);
  std::uint64_t delay = cap <= kMinFailureDelayMs ? cap : rng.draw(kMinFailureDelayMs, cap);
  if (retry_after_s) {
    const std::uint64_t server_wait = engine::saturating_add(
        engine::saturating_mul(*retry_after_s, 1000), extra_jitter(timings, rng));
    // The server's wait is a lower limit and is not held to the backoff cap.
    delay = std::max(delay, server_wait);
  }
  return delay;
}

std::uint64_t maintenance_delay(std::uint64_t wait_ms, const FleetTimings& timings, Rng& rng) {
  const std::uint64_t jittered = engine::saturating_add(wait_ms, extra_jitter(timings, rng));
  // Jitter can lift a short wait to 300,000 ms at most: 299,900 plus 500 gives 300,000, and a wait
  // of 400,000 comes back unchanged.
  return std::min(jittered, std::max(wait_ms, kMaintenanceFloorMs));
}

}  // namespace service::fleet
