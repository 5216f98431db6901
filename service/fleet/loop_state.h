// What the fleet loop keeps between its turns: the random generator that jitters its waits, its
// deadlines and flags, and the messages it took from the channel ahead of time. Also what every
// step of a turn is given besides the fleet: the account client, the logo settings and the
// timings.
//
// Every instant is a reading of the loop's monotonic clock in milliseconds; `timeout` is the
// limit of the next wait. Owned by the fleet thread; no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "protocol/account_status.h"
#include "service/fleet/account_client.h"
#include "service/fleet/run_loop.h"
#include "service/fleet_message.h"
#include "service/fleet_timings.h"

namespace service::fleet {

// splitmix64: small, fast and the same on every machine, so a seed replays a run of waits.
class Rng {
 public:
  static constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // One step of the generator.
  std::uint64_t next();
  // A value in [lo, hi]. A range of one value (or an empty one, answered with `lo`) takes no
  // step, so a zero jitter leaves the sequence of the other draws as it was.
  std::uint64_t draw(std::uint64_t lo, std::uint64_t hi);

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// The seed from the wall clock in nanoseconds since 1970 (none before 1970) and the process id,
// so that two processes started in the same nanosecond still draw apart.
std::uint64_t loop_seed(std::optional<std::uint64_t> unix_ns, std::uint32_t process_id);
// The same from the system clock and this process.
std::uint64_t system_loop_seed();

// The waits drawn from the timings.
std::uint64_t first_cycle_delay(const FleetTimings& timings, Rng& rng);
// After a good cycle, and while paused or blocked.
std::uint64_t idle_delay(const FleetTimings& timings, Rng& rng);

// An address denial waiting for its retry time or a change of network.
struct IpDenial {
  std::uint64_t retry_at = 0;
  std::optional<std::string> fingerprint;
};

struct LoopState {
  // The state a loop starts with at `now`.
  static LoopState start(std::uint64_t seed, const FleetTimings& timings, std::uint64_t now);

  Rng rng{0};
  std::uint64_t timeout = 0;
  std::uint32_t failures = 0;  // saturating
  bool user_paused = false;
  bool cycle_requested = true;
  std::uint64_t next_full_scan = 0;
  bool watch_limited = false;
  bool in_maintenance = false;
  std::uint64_t next_account_refresh = 0;
  std::uint64_t next_daily = 0;
  bool legal_pending = false;
  std::optional<std::uint64_t> legal_recheck_at;
  std::optional<std::uint64_t> legal_fast_until;
  std::optional<IpDenial> ip_denial;
  bool blocked = false;
  bool wipe_halted = false;
  bool token_warning_given = false;
  std::deque<FleetMessage> deferred;
  std::optional<protocol::AccountStatus> last_account;
};

inline constexpr std::uint64_t kDayMs = 86'400'000;
// The wait of every turn once a remote wipe has halted the loop.
inline constexpr std::uint64_t kWipeHaltedWaitMs = 3'600'000;

// What every step of a turn is given besides the fleet and the loop state.
struct LoopInputs {
  std::shared_ptr<AccountClient> account;  // may be null
  LogoSettings logos;
  FleetTimings timings;
};

// Whether a step lets the turn go on, or ends it (the loop waits for `timeout`).
enum class TurnFlow : std::uint8_t { Continue, Wait };

}  // namespace service::fleet
