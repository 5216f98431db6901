// The status of the running service as the page reads it every few seconds, and the list of mass
// changes waiting for the user. Every member is always written, an absent value as null; the
// blocks of the workspaces, the shares and the Plesk backup are objects even before the service
// knows anything of them, while "account" and "capabilities" are null until an account is read.
//   {"state":{"state":"syncing"},"paused":false,"quota_used":null,...,"first_choice":false}
#pragma once

#include <string>
#include <vector>

#include "app/core/encodings.h"
#include "service/views/account_summary_view.h"
#include "service/views/blocks.h"
#include "service/views/member_views.h"
#include "service/views/status_view.h"

namespace app::view {

// The status record's value, as the status reply embeds it, and its text.
Json status_value(const service::StatusView& status);
std::string write_status(const service::StatusView& status);

// The answer of pending_mass_changes: an array of mass-change objects, in order.
std::string write_mass_changes(const std::vector<service::MassChangeView>& changes);

Json write_perimeter(const service::PerimeterView& perimeter);
Json write_workspaces(const service::WorkspacesView& block);
Json write_workspace(const service::WorkspaceView& workspace);
Json write_shares(const service::SharesView& block);
Json write_share(const service::ShareView& share);
Json write_account_summary(const service::AccountSummaryView& summary);
// One member per kind that has a count, in the kinds' declaration order; {} when none.
Json write_module_counts(const protocol::ModuleCounts& counts);
Json write_mass_change(const service::MassChangeView& change);

}  // namespace app::view
