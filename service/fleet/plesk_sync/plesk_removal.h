// Giving up the local copy of the Plesk backup folder, and finishing what that leaves to do.
//
// A copy is given up for one of three reasons. Deselected: the user no longer wants it; the
// folder is deleted. Unavailable: the server no longer offers it (or the module is off); the
// folder is moved into the archive folder rather than deleted, since the server may have
// withdrawn its own copy and files the user put there were never sent anywhere. FolderRemoved:
// the user deleted the folder; only the member's store goes.
//
// A folder is deleted or moved only when it carries this account's ".~sync-plesk-backup"
// marker. The marker refusal (PermissionDenied with state::kNoPleskMarkerText) abandons the
// entry and leaves the folder where it is; any other failure keeps the entry in the layout, so
// a later refresh, also after a restart, tries again. While a deletion or a move is pending and
// no member folder is named, "plesk" stays a special folder, so the personal engine keeps away
// from the old folder until it is gone.
//
// The member's store is never deleted while a Plesk member is open: a member opened again
// before an old folder could be removed owns that store.
//
// Fleet thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/fleet/drop_reasons.h"
#include "service/fleet/fleet_context.h"
#include "service/service_shared.h"

namespace service::fleet::plesk_sync {

// "Unavailable", "Deselected", "FolderRemoved".
std::string_view drop_reason_name(PleskDropReason reason);

// Closes the member and gives its local copy up for `reason`.
void drop_local_copy(MemberTable& members, RootLayouts& roots, FleetFlags& flags,
                     const MemberOpener& opener, PleskDropReason reason);

// Deletes the folder named by pending_removal, when there is one.
void finish_pending_removal(const MemberTable& members, RootLayouts& roots,
                            const MemberOpener& opener);

// Moves the folder named by pending_archive into the archive folder, when there is one.
void set_aside(const MemberTable& members, RootLayouts& roots, const MemberOpener& opener);

// Deletes "backup-plesk.db" and its companions, unless a Plesk member is open.
void delete_db(const MemberTable& members, const RootLayouts& roots);

// The member's entry of the status map and of the role warnings go.
void forget_shared_status(ServiceShared& shared);

// The date of `unix_ms` in UTC as "YYYY-MM-DD".
std::string utc_date(std::uint64_t unix_ms);

}  // namespace service::fleet::plesk_sync
