// The three reads the front end makes of the running service: the status, the folder selection
// and the pending mass changes, each a complete copy taken out of `ServiceShared`. The lock is
// held for the copy only; the selection is shared as one immutable value, so only its pointer is
// taken under the lock and its rows are copied after the lock is released. Nothing is derived,
// filtered or reordered beyond putting the status's members in their places.
//
// Safe from any thread.
#pragma once

#include <vector>

#include "service/service_shared.h"
#include "service/views/member_views.h"
#include "service/views/selection_view.h"
#include "service/views/status_view.h"

namespace service {

// The status as the shared state holds it. Its `state` is the one bring-up gave the service
// (Syncing) and nobody changes: each member's own state is in `perimeters`, and the fleet-wide
// state the fleet reports lives in `SharedState::state`, not here.
StatusView status_from(const SharedState& state);

StatusView status_snapshot(ServiceShared& shared);
SelectionView selection_snapshot(ServiceShared& shared);
std::vector<MassChangeView> pending_mass_changes_snapshot(ServiceShared& shared);

}  // namespace service
