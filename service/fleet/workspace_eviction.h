// The end of a workspace the user keeps online only: once its engine has removed the unchanged
// local copies (a bounded number per turn, so one turn never stalls on a large workspace), the
// member closes and what is left of its folder goes away, and nothing the user may still want
// is lost on the way:
// - the files still listed go to the recycle bin, never deleted for good (on a volume without
//   one, into the member's area in the archive folder);
// - then the member's own marker and staging folder go, and the folders left empty, deepest
//   first;
// - anything else still there (a file written meanwhile, a name the listing skips or cannot
//   hold) keeps the folder: the workspace is retired as deselected, which moves the folder with
//   what it holds into the archive folder.
//
// Fleet thread.
#pragma once

#include <string>

#include "service/fleet/fleet_context.h"

namespace service::fleet {

// One step of every workspace in `Layout::evicting`, in id order.
void evict_deselected_workspaces(FleetContext& fleet);

// The folder of a workspace whose copies are evicted cleared as above, its member closed and its
// store deleted; or the workspace retired as deselected when that cannot be done whole.
void clear_evicted_workspace(FleetContext& fleet, const std::string& id);

}  // namespace service::fleet
