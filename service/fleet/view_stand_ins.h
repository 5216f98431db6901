// The views of the share members and the folder selection, in the empty form they have until
// those members' own publication steps take their place: no shares, an empty selection.
// Published at start-up and after every member report, as the real steps will be.
//
// Fleet thread.
#pragma once

#include "service/fleet/fleet_context.h"

namespace service::fleet {

void publish_shares_view(FleetContext& fleet);
void publish_selection(FleetContext& fleet);

}  // namespace service::fleet
