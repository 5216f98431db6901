/*
 * Answers the loop's calls with the least work: two timer gates decide whether a turn goes on, and
 * the other steps only check the calling thread. A gate that is not due writes the time left into
 * the loop's timeout and returns Wait; one that is due requests a cycle and lets the turn
 * continue.
 */
#include "service/fleet/loop_stand_ins.h"

#include <algorithm>

#include "service/fleet/members.h"
#include "service/service_shared.h"

namespace service::fleet {

void apply_command(FleetContext& fleet, LoopState&, const LoopInputs&, const Command&) {
  fleet.check_owner();
}

TurnFlow recheck_legal(FleetContext& fleet, LoopState& loop, const LoopInputs&) {
  if (!loop.legal_recheck_at) return TurnFlow::Continue;
  const std::uint64_t now = fleet.environment.loop_clock->now_ms();
  if (now < *loop.legal_recheck_at) {
    loop.timeout = *loop.legal_recheck_at - now;
    return TurnFlow::Wait;
  }
  loop.cycle_requested = true;
  return TurnFlow::Continue;
}

TurnFlow check_ip_denial(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs) {
  if (!loop.ip_denial) return TurnFlow::Continue;
  const std::uint64_t now = fleet.environment.loop_clock->now_ms();
  if (now < loop.ip_denial->retry_at) {
    // With 60000 ms left and a network check of 5000 ms the wait is 5000, so the turn ends early
    // enough to look at the network again.
    loop.timeout = std::min(loop.ip_denial->retry_at - now, inputs.timings.network_check_ms);
    return TurnFlow::Wait;
  }
  loop.ip_denial.reset();
  loop.cycle_requested = true;
  return TurnFlow::Continue;
}

void refresh_account(FleetContext& fleet, LoopState&, const LoopInputs&) { fleet.check_owner(); }

void reset_daily(FleetContext& fleet) { fleet.check_owner(); }

void refresh_members(FleetContext& fleet) { fleet.check_owner(); }

void refresh_ransomware_list(FleetContext& fleet) { fleet.check_owner(); }

}  // namespace service::fleet
