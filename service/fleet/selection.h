// The user's choice of what is kept on this computer, as the fleet applies and shows it: the
// snapshot the folder-selection dialog reads (the personal archive's folder tree with its
// online-only marks and totals, the workspaces with their choice, the first-choice flag and the
// free disk space), and one workspace's selection change.
//
// The snapshot is built whole outside the lock and swapped in as one shared value, so a reader
// never sees parts of two snapshots. What cannot be read is shown empty (no tree, not ready,
// no free space), silently.
//
// A workspace deselected while its member is open keeps the member until the eviction has
// removed its local copies; selecting it again calls the eviction off. A deselected workspace
// with a folder but no member is retired at once, its folder moved into the archive folder.
//
// Fleet thread.
#pragma once

#include <string>

#include "service/fleet/fleet_context.h"

namespace service::fleet {

void publish_selection(FleetContext& fleet);

void apply_workspace_selection(FleetContext& fleet, const std::string& id, bool selected);

}  // namespace service::fleet
