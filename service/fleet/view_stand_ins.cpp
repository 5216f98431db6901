#include "service/fleet/view_stand_ins.h"

namespace service::fleet {

void publish_plesk_view(FleetContext& fleet) {
  fleet.check_owner();
  fleet.shared->with([](SharedState& s) { s.plesk_backup = PleskBackupView{}; });
}

}  // namespace service::fleet
