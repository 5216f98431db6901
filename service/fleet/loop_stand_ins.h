// Stand-ins for the steps of the fleet loop that the command and server-state code will
// provide, under the names and signatures the loop calls. Each does the least that keeps the
// loop sound: a message or a timer it does not know changes nothing.
//
// Fleet thread.
#pragma once

#include <string>

#include "http/sync_api.h"
#include "service/command.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/fleet/workspace_archive.h"
#include "service/fleet/workspace_members.h"
#include "service/state/layout.h"

namespace service::fleet {

// Commands and the server-state timers. The loop keeps the deadlines of the account refresh and
// the daily reset and requests the cycle after the reset; these do the work.

// A command other than sync_now and shutdown.
void apply_command(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                   const Command& command);
// While a legal re-check is set: Wait with `timeout` until it is due, then ask again.
TurnFlow recheck_legal(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);
// While an address denial holds: Wait with `timeout` until it passes or the network changes.
TurnFlow check_ip_denial(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);
void refresh_account(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs);
// Every member's change cursor forgotten.
void reset_daily(FleetContext& fleet);
// Workspaces, shares and the Plesk backup folder brought in line with the server.
void refresh_members(FleetContext& fleet);
void refresh_ransomware_list(FleetContext& fleet);

}  // namespace service::fleet
