/*
 * Replaces the shares view and the selection view in the shared state with empty ones, after
 * checking the caller through the fleet's owner check.
 */
#include "service/fleet/view_stand_ins.h"

#include <memory>

namespace service::fleet {

void publish_shares_view(FleetContext& fleet) {
  fleet.check_owner();
  fleet.shared->with([](SharedState& s) { s.shares = SharesView{}; });
}

void publish_selection(FleetContext& fleet) {
  fleet.check_owner();
  auto empty = std::make_shared<const SelectionView>();
  fleet.shared->with([&](SharedState& s) { s.selection = std::move(empty); });
}

}  // namespace service::fleet
