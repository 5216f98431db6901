// Retiring a workspace member and moving its folder into the archive folder. A workspace that
// leaves the server's list or that the user deselects is never deleted from this computer: its
// member closes, its folder is queued in the layout's archive queue and then moved, by a move
// that never replaces anything, into "{workspaces folder}/{archive folder}" under the dated name
// "{folder} ({YYYY-MM-DD})" (numbered "(2)", "(3)" ... while that is taken). Only after the move
// is the member's store deleted; a move that fails keeps the entry queued, and its store, for
// the next call. The queue survives restarts in "spazi.json".
//
// A queued folder that is gone (missing, not a folder, a link) has nothing left to move: its
// store is deleted and its entry dropped. Any other failure to look at it keeps the entry, so a
// passing error never forgets an archiving.
//
// Fleet thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/fleet/member_opener.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/server_state.h"
#include "service/state/layout.h"

namespace service::fleet {

// How many archived folders the layout remembers, newest kept.
inline constexpr std::size_t kArchivedKept = 20;

// "{folder} ({YYYY-MM-DD})" with the UTC date of the wall-clock reading `unix_ms`.
std::string dated_archive_name(std::string_view folder, std::uint64_t unix_ms);

// "Revoked" or "Deselected", as the log writes the reason.
std::string_view archive_reason_name(state::ArchiveReason reason);

// Closes the workspace's member, forgets its key and, when it has a folder, queues the folder
// for the archive folder and processes the queue.
void retire_workspace_member(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                             const MemberOpener& opener, const std::string& id,
                             state::ArchiveReason reason);

// Moves every queued folder it can into the archive folder; the others stay queued in order.
// Does nothing while there is no workspaces folder.
void set_member_aside(const MemberTable& members, RootLayouts& roots, const MemberOpener& opener);

}  // namespace service::fleet
