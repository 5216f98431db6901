// The member reports: a rebuild, from every member engine, of what `ServiceShared` holds about
// the members: the status map, the members the user sees (`PerimeterView`), the mass changes
// awaiting the user's decision with their totals, the upload-guard status merged over the
// personal archive and the workspaces, the personal quota and the user-pause flag.
//
// Everything is read from the engines first, the guard statuses included, and swapped in whole
// under one short lock: only the fleet thread changes engines, so the snapshot is the same as
// reading the guard under the lock, and a status read of the application never waits for the
// engines' store reads. An engine that cannot list its mass changes counts as having none, one
// that cannot give its guard status is left out of the merge; neither is logged.
//
// Fleet thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/db/mass_change_summary.h"
#include "engine/guard/guard_record.h"
#include "service/fleet/fleet_context.h"
#include "service/views/member_views.h"

namespace service::fleet {

// The rows of one member's pending mass changes. `folder` is the member's folder text below the
// synced root (none for the personal archive, whose rows keep the engine's id and paths);
// `keep_shared` keeps the engine's shared folders (the personal archive and workspaces).
std::vector<MassChangeView> mass_change_rows(const std::vector<engine::PendingMassChange>& pending,
                                             const std::string& member_key,
                                             const std::optional<std::string>& folder,
                                             const std::optional<std::string>& space,
                                             bool keep_shared);

// One member's guard status, as it joins the merge, with the member's folder text ("" for the
// personal archive).
struct GuardPart {
  engine::UploadGuardStatus status;
  std::string folder;
};

// The merge: counters summed, reported when any member's outcome is known, the first
// restore-point link, the sample paths below their members' folders. None for no part.
std::optional<UploadGuardView> merge_guard_statuses(const std::vector<GuardPart>& parts);

void gather_member_reports(FleetContext& fleet, bool paused);

}  // namespace service::fleet
