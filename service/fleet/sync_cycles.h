// The sync cycles of one turn of the fleet loop: which members have work, the cycles in their
// fixed order (personal, the online-only eviction of deselected workspaces, workspaces, shares,
// the Plesk backup copy), the merge of their outcomes, and what the merged outcome does to the
// loop: its next wait, the failure count, the maintenance, legal, address and blocking states.
//
// The check for work costs at most one server call a turn (the personal archive's latest
// cursor, asked only when nothing forces the turn and no retry is due); the other members are
// judged from the cursors their last listing left beside them. When the personal member stops,
// nothing else runs in that turn.
//
// Fleet thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "service/fleet/cycle_outcome.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"

namespace service::fleet {

inline constexpr std::uint64_t kPassesPerCycle = 50;

// At most 50 passes, then how they ended: a store error Failed, a stop Stopped, a last pass
// that ran to its end Done, one cut short by maintenance Maintenance with what is left of the
// engine's back-off, any other cut-short pass Failed.
CycleOutcome run_sync_cycle(engine::Engine& engine);

// The engine's cursor cannot be read or is absent, the server's is not known, the two differ,
// or a failed item's retry time has come.
bool member_has_work(engine::Engine& engine, const std::optional<std::string>& latest_cursor);

// The workspace ids due for a cycle, in id order, leaving out those being evicted.
std::vector<std::string> members_with_work(MemberTable& members, const state::Layout& layout,
                                           bool forced);
// The share ids due for a cycle, in id order.
std::vector<std::string> collect_due_members(MemberTable& members, bool forced);

// The check for work and the cycles of one turn; the merged outcome. `full_scan_due`: the
// forced full cycle's time has come.
CycleOutcome run_due_cycles(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                            bool full_scan_due);

// Asks whether the server wants a remote wipe; when it does, halts the loop for good.
bool halt_when_wipe_requested(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);

// What the merged outcome does to the loop, its log lines and the shared retry time included.
void handle_outcome(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                    const CycleOutcome& outcome, bool full_scan_due);

}  // namespace service::fleet
