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
#include "service/views/account_summary_view.h"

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

// The free-space shortage of the Plesk backup copy, in bytes.
struct PleskShortage {
  std::uint64_t required = 0;
  std::uint64_t available = 0;

  friend bool operator==(const PleskShortage&, const PleskShortage&) = default;
};

// The fleet's flags: what it has learnt of the account and of its own progress that changes what a
// step does. Each says what holds while it is set and what ends it.
struct FleetFlags {
  // While set, every engine, also one opened later, is paused for the user; the user's resume
  // ends it.
  bool user_paused = false;
  // The kind of account the protections follow, as the last account refresh gave it; Unknown
  // (deletions over the threshold wait for the user) until the first refresh.
  AccountKind account_kind = AccountKind::Unknown;
  // While true the workspace list is read and its members kept open; false drops them. None until
  // the first account refresh; each refresh sets it anew, and the server's feature_disabled
  // answer to the list sets it false.
  std::optional<bool> workspaces_active;
  // The organisation's choice for new workspaces, from the last account data: while true a new
  // workspace is synchronised, else it stays online only. Read again when the list holds a
  // workspace not decided yet.
  std::optional<bool> workspaces_default_sync;
  // Set once the account data were read, so the choice above is known; until then new workspaces
  // stay undecided. Never cleared.
  bool workspaces_default_known = false;
  // While set the user has been told the workspaces went away (the view shows them disabled);
  // the next list the server gives ends it, with the notice that they are back.
  bool workspaces_unavailable_notified = false;
  // As workspaces_active, for the account's shares module and the share members.
  std::optional<bool> shares_active;
  // While set nothing is brought to this computer: the personal engine holds after its listing
  // until the user's first choice of folders, which ends it. Set at start only, for an empty
  // member with the first-choice marker.
  bool first_choice = false;
  // Set once the personal member's turn has ended done: from then on the workspace, share and
  // Plesk lists are read even while their folders have no name yet. Never cleared.
  bool first_sync_done = false;
  // Set once the cached ransomware list went to the engines that watch uploads; from then on only
  // a fresh list goes to them again.
  bool ransomware_given = false;
  // Whether the account's Plesk backup module is on; none until the first account refresh, which
  // sets it anew each time.
  std::optional<bool> plesk_module;
  // While set the Plesk copy waits for free space (its member closed, the view shows what is
  // missing); a later check that finds enough, or the member going, ends it.
  std::optional<PleskShortage> plesk_no_space;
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
