// What the front end's commands do to the members, to the loop and to the shared state, all but
// sync_now and shutdown, which steer the loop itself. Members are visited in one order: the
// personal archive, workspaces by id, shares by id, the Plesk backup copy.
//
// A command that names a member, workspace or share the fleet does not know does nothing. The
// engines' errors are dropped (the cycle that follows shows the state), except a folder choice
// that could not be stored, which is logged.
//
// Fleet thread.
#pragma once

#include <string>
#include <string_view>

#include "service/command.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"

namespace service::fleet {

// Applies one command other than sync_now and shutdown. Whether a cycle follows is the loop's
// affair.
void apply_command(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                   const Command& command);

// The member a pending mass-change id belongs to and the id that member's engine knows it by.
// "plesk|{id}" is the Plesk backup copy's, "sh:{share}|{id}" a share's, "ws:{workspace}|{id}" a
// workspace's; any other id, a prefix without its "|" included, is the personal archive's whole.
struct MassChangeRoute {
  enum class Member : std::uint8_t { Personal, Workspace, Share, Plesk };
  Member member = Member::Personal;
  std::string member_id;  // the workspace or share id; empty otherwise
  std::string change_id;

  friend bool operator==(const MassChangeRoute&, const MassChangeRoute&) = default;
};

MassChangeRoute route_mass_change(std::string_view id);

}  // namespace service::fleet
