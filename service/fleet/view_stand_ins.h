// The view of the Plesk backup member, in the empty form it has until the member's own
// publication step takes its place: no Plesk backup folder offered. Published at start-up and
// after every member report, as the real step will be.
//
// Fleet thread.
#pragma once

#include "service/fleet/fleet_context.h"

namespace service::fleet {

void publish_plesk_view(FleetContext& fleet);

}  // namespace service::fleet
