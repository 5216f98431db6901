// How one member's sync cycle ended, how the outcomes of a turn's cycles merge into one, and the
// waits an outcome asks for: the failure back-off and the maintenance wait.
//
// The merge keeps the outcome that says most about what the loop must do next: a stop first
// (only the personal member brings one), then a failure (one with the server's Retry-After over
// one without, the longer Retry-After of two), then maintenance (the shorter wait), and a
// finished cycle last. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/sync_state.h"
#include "service/fleet/loop_state.h"
#include "service/fleet_timings.h"

namespace service::fleet {

struct CycleOutcomeCases {
  // The cycle, or the check for changes, failed; with the server's Retry-After when it gave one.
  struct Failed {
    std::optional<std::uint64_t> retry_after_s;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The cycle ran to its end, or no cycle was needed.
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  // The archive is in maintenance; what is left of the engine's own back-off (0 for none).
  struct Maintenance {
    std::uint64_t wait_ms = 0;
    friend bool operator==(const Maintenance&, const Maintenance&) = default;
  };
  // The engine stopped; why is read from its state.
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };

  using Variant = std::variant<Failed, Done, Maintenance, Stopped>;

  friend bool operator==(const CycleOutcomeCases&, const CycleOutcomeCases&) = default;
};

class CycleOutcome : public CycleOutcomeCases, public engine::OneOf<CycleOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;
  CycleOutcome() : OneOf(Done{}) {}

  friend bool operator==(const CycleOutcome&, const CycleOutcome&) = default;
};

// "Failed { retry_after_s: Some(120) }", "Done", "Maintenance { wait_ms: 0 }", "Stopped".
void render_to(std::string& out, const CycleOutcome& outcome);

CycleOutcome merge_outcomes(const CycleOutcome& a, const CycleOutcome& b);

// The wait after a failed cycle, `failures_before` being the failures in a row before this one:
// a draw in [1000, cap] (the cap itself when it is 1000 or less), the cap doubling from
// `interval_ms` with each failure (the exponent stops at 20) up to `backoff_cap_ms`; with a
// Retry-After, at least that long plus a draw in [0, jitter_ms / 4].
std::uint64_t failure_delay(std::uint32_t failures_before,
                            std::optional<std::uint64_t> retry_after_s, const FleetTimings& timings,
                            Rng& rng);

// The wait while the archive is in maintenance: the engine's wait and a small jitter, never more
// than the longer of that wait and five minutes.
std::uint64_t maintenance_delay(std::uint64_t wait_ms, const FleetTimings& timings, Rng& rng);

}  // namespace service::fleet
