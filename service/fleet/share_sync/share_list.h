// Which shares run as share members, and what the front end is told about them: the account's
// shares module followed, the server's share list reconciled with the layout (new shares become
// known and are announced, never selected; departed ones are revoked), the user's choice
// applied, a share member's folder and stop reason checked around its cycle, and the shares
// block of `ServiceShared` rebuilt.
//
// While the module is not known to be on, the list is not read, so nothing is added, revoked or
// set up; the user's choice is still stored and a deselection still gives the local copy up.
//
// Fleet thread: every operation checks that it runs on the context's owner (through the opener).
#pragma once

#include <string>

#include "protocol/account_status.h"
#include "protocol/server_info.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/member_opener.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/server_state.h"

namespace service::fleet::share_sync {

// After every account refresh: keeps `shares_active` in step with the account, logging each
// change, and closes every share member whenever the module is found off.
void follow_module_state(MemberTable& members, ServerPicture& server, const RootLayouts& roots,
                         FleetFlags& flags, const MemberOpener& opener,
                         const protocol::AccountStatus& account, const protocol::ServerInfo* info);

// Reads the server's share list and reconciles it with the layout, once the module is on and
// either the personal member has synchronised once or the shares folder exists.
void refresh_share_list(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                        FleetFlags& flags, const MemberOpener& opener);

// The user's choice for one share: stored, then the share set up (when the last list holds it)
// or its local copy given up.
void set_share_selected(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                        const FleetFlags& flags, const MemberOpener& opener, const std::string& id,
                        bool selected);

// Before a share member's cycle: false, with the share retired, when its folder is gone.
[[nodiscard]] bool check_before_cycle(MemberTable& members, RootLayouts& roots,
                                      const MemberOpener& opener, const std::string& id);

// After a share member's cycle that ended stopped: a share the server revoked is retired at
// once; any other stop is logged and the member stays open.
void check_after_cycle(MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                       const std::string& id);

// Replaces the shares block of `ServiceShared` as a whole.
void publish_shares_view(const FleetFlags& flags, const ServerPicture& server,
                         const RootLayouts& roots, const MemberOpener& opener);

}  // namespace service::fleet::share_sync
