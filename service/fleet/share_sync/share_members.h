// The share members: every folder shared with the account that the user chose to synchronise
// runs as a read-only member of its own, in a folder of the shares folder inside the synced root.
// This unit lays the shares folder out, names each share's folder, opens and closes members,
// follows a share's rename and edit-right changes, and gives a share's local copy up when the
// share is revoked, deselected or its folder was deleted by the user.
//
// Rules the operations keep together:
// - A share member never changes the server, whatever its edit right: its rights are all
//   refused, it has no upload guard, no cross-move board and no root web link.
// - A share's id is the server's digits; any other id is refused before a folder or a store is
//   made for it, since it names the store file and the member key.
// - A share's folder leaves the disk only through the recycle bin (or, on a volume without one,
//   the local-copies area), and only when its ".~sync-share" marker holds exactly the share's
//   id; a folder without that marker stays where it is. A folder queued for removal is taken
//   back, not named anew, when its share is selected again, and the queue never touches the
//   folder of a share that is selected or open.
// - A share's store is deleted only while no member of that share is open.
//
// Fleet thread: every operation checks that it runs on the context's owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/shared_folder.h"
#include "service/fleet/drop_reasons.h"
#include "service/fleet/fleet_context.h"
#include "service/notice_view.h"

namespace service::fleet::share_sync {

// Whether `id` is a share id as the server gives them (digits); the refusal of any other is
// logged at AVVISO.
[[nodiscard]] bool accept_share_id(std::string_view id);

// The share's display label, "{name} (di {owner})" by default, one valid folder name.
std::string share_label(const RootLayouts& roots, const platform::NamePolicy& names,
                        const protocol::SharedFolder& share);

// Brings a selected share to a running member: its edit right and list cursor followed, a
// rename followed (closing and reopening an open member), a queued folder taken back, the
// shares folder and the share's folder set up, the member opened.
void ensure_share(MemberTable& members, RootLayouts& roots, const FleetFlags& flags,
                  const MemberOpener& opener, const protocol::SharedFolder& share);

// Opens the member on the share's recorded folder; nothing without a folder entry or without
// the shares folder. Failures are logged and leave no member.
void open_share_member(MemberTable& members, RootLayouts& roots, const FleetFlags& flags,
                       const MemberOpener& opener, const protocol::SharedFolder& share);

// The folder name for the share: its label, else disambiguated by its id's last characters.
std::string choose_folder_name(const RootLayouts& roots, const platform::NamePolicy& names,
                               const protocol::SharedFolder& share);

// Renames the share's folder when its name or its owner's changed; a target already there, or a
// folder not there, renames nothing. The entry takes the new names in every case.
void follow_rename(RootLayouts& roots, const MemberOpener& opener,
                   const protocol::SharedFolder& share);

// Takes the share out of synchronisation: the member closed and forgotten, the folder queued for
// the recycle bin (or the store deleted when the folder is gone already), the notice raised.
void remove_share(MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                  const std::string& id, ShareDropReason reason);

// Moves the queued share folders to the recycle bin; a folder that cannot be moved yet stays
// queued for the next call.
void process_pending_removals(const MemberTable& members, RootLayouts& roots,
                              const MemberOpener& opener);

// Closes every share member and forgets the share list; folders, entries, selections and stores
// stay.
void close_all_shares(MemberTable& members, ServerPicture& server, const MemberOpener& opener);

// "sh:{id}" leaves the status map and the role warnings.
void forget_member_status(const MemberOpener& opener, std::string_view id);

// Logs the notice and hands it to the application as the member "sh:{id}" named `label`.
void raise_notice(const MemberOpener& opener, std::string_view id,
                  const std::optional<std::string>& label, NoticeView notice);

// The store of the share `id` and its companions, unless a member of that id is open.
void delete_db(const MemberTable& members, const RootLayouts& roots, std::string_view id);

// Saves "condivisi.json"; a failure is logged at ERRORE and the layout in memory stays.
void save_layout(const RootLayouts& roots);

}  // namespace service::fleet::share_sync
