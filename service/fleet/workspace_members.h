// Keeping the workspace members in step with the server's list of workspaces: the refresh that
// the fleet loop calls, the opening of one member, and the follow-up of a workspace the server
// renamed.
//
// The refresh does anything only while workspaces are active for the account, and not before
// the personal archive finished one good cycle unless a workspaces folder is already recorded:
// the workspaces folder is made lazily, when the first selected workspace is placed. A
// workspace listed before the account data were read stays undecided; afterwards it is decided
// by the organisation's choice. Workspaces the server no longer lists are retired (their
// folders moved into the archive folder), open members follow their rights and names, and
// selected workspaces without a member are placed and opened, except while the user's first
// folder choice is pending. Workspaces being evicted are left to the eviction.
//
// A refresh makes one list request and at most one account request, and keeps nothing but the
// last list. Folders and markers are reached beneath the synced root, never through a link;
// folder moves never replace anything.
//
// Fleet thread.
#pragma once

#include "http/sync_api.h"
#include "protocol/workspace.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/member_opener.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/server_state.h"

namespace service::fleet {

// The refresh. Fails only when the list cannot be read (other than because the server turned
// workspaces off, which closes every member and succeeds); nothing changes then.
[[nodiscard]] http::ApiResult<void> refresh_workspaces(MemberTable& members, ServerPicture& server,
                                                       RootLayouts& roots, FleetFlags& flags,
                                                       const MemberOpener& opener);

// Opens the member of the listed workspace in its recorded folder. A failure is logged (or,
// where nothing can be said, silent) and leaves no member: the next refresh tries again.
void open_workspace_member(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                           const FleetFlags& flags, const MemberOpener& opener,
                           const protocol::WorkspaceInfo& info);

// Follows a server rename of the workspace: its folder moves to the new name when that is free
// (never replacing anything), and the new server name is recorded either way.
void follow_workspace_rename(RootLayouts& roots, const MemberOpener& opener,
                             const protocol::WorkspaceInfo& info);

}  // namespace service::fleet
