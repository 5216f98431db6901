// The Plesk backup member: the organisation's Plesk backup folder kept as a read-only local
// copy, member key "plesk", in a folder directly inside the synced root with its own store
// "backup-plesk.db". Its engine sends nothing to the server, and a file the server removed that
// is unchanged locally is deleted for good rather than sent to the recycle bin.
//
// The copy is left out unless the user selects it; before it is opened, and at every refresh
// while it is, the disk must hold what is still to come plus a margin (free_space_rule.h). A
// shortage closes the member and is reported once; the view shows its latest figures.
//
// The account's module is taken as off only when the account answer says so: a modules list
// without "plesk_backup", or, without one, a features list that leaves it out. An answer with
// neither (an older or a thin answer) leaves the module as it was, so one sparse answer never
// gives the copy up.
//
// The marker ".~sync-plesk-backup" is what later allows the folder to be deleted or moved with
// everything in it, so it is written only into an empty folder (one the fleet has just made,
// as a rule). A folder that holds other things and was never opened as the member is not
// adopted: the member gets a new free name instead.
//
// Fleet thread; every operation checks it owns the context.
#pragma once

#include <optional>

#include "protocol/account_status.h"
#include "protocol/plesk_backup.h"
#include "service/fleet/fleet_context.h"
#include "service/notice_view.h"

namespace service::fleet::plesk_sync {

// What the account answer says of the module: on, off, or nothing.
std::optional<bool> module_state(const protocol::AccountStatus& account);

// Brings the member in line with the folder the server announced: a new folder resets the
// local state, the free-space rule may close it, a closed member opens, an open one takes the
// folder's cursor.
void open_plesk_member(MemberTable& members, RootLayouts& roots, FleetFlags& flags,
                       const MemberOpener& opener, protocol::PleskBackupFolder folder);

// Writes the layout; a failure is logged at ERRORE and the layout in memory stays.
void save_layout(const RootLayouts& roots);

// Logs the notice and hands it to the application for member "plesk", with no member name.
void raise_notice(const MemberOpener& opener, NoticeView notice);

// Replaces the Plesk backup view in the shared state.
void publish_view(const FleetFlags& flags, const ServerPicture& server, const RootLayouts& roots,
                  const MemberOpener& opener);

// The account data arrived: the module follows what they say.
void follow_module(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                   FleetFlags& flags, const MemberOpener& opener,
                   const protocol::AccountStatus& account);

// The member's turn in the fleet's member refresh: pending moves and deletions are worked off,
// the server is asked for the folder (once the personal member has had a good turn, or a
// folder is already known) and the member follows the answer.
void refresh_member(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                    FleetFlags& flags, const MemberOpener& opener);

// The user's switch for the copy.
void set_selected(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                  FleetFlags& flags, const MemberOpener& opener, bool selected);

// The user's answer to whether to keep a copy that was synchronised before the copy was left
// out by default: keep, or move it into the archive folder.
void answer_choice(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                   FleetFlags& flags, const MemberOpener& opener, bool keep);

// Before the open member's cycle: false, and no cycle, when its folder is gone (the copy is
// given up as removed by the user) or cannot be looked at now.
bool check_before_cycle(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                        FleetFlags& flags, const MemberOpener& opener);

// After the open member's cycle ended stopped: a server that withdrew the backup gives the copy
// up; any other stop is logged and the member stays open.
void check_after_stopped_cycle(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                               FleetFlags& flags, const MemberOpener& opener);

}  // namespace service::fleet::plesk_sync
