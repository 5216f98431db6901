// The status of the running service as the front end reads it: the service's own state, quota,
// pending decisions, the account and its summary, one row per member and the blocks of the
// workspaces, shares and Plesk backup. Bring-up writes its first contents and the fleet keeps it
// current inside `ServiceShared`; a snapshot is a plain copy, which the bridge writes as JSON in
// member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync_state.h"
#include "service/error_view.h"
#include "service/signin/account_view.h"
#include "service/views/account_summary_view.h"
#include "service/views/blocks.h"
#include "service/views/member_views.h"

namespace service {

struct StatusView {
  // The service's state as bring-up set it; each member's current state is in `perimeters`.
  engine::SyncState state;
  bool paused = false;
  std::optional<std::uint64_t> quota_used;
  std::optional<std::uint64_t> quota_total;  // absent when unlimited or unknown
  std::uint64_t pending_mass_changes = 0;
  std::optional<std::uint64_t> next_retry_at_ms;  // milliseconds since 1970
  bool local_watch_limited = false;
  std::optional<AccountView> account;
  std::vector<PerimeterView> perimeters;
  WorkspacesView workspaces;
  SharesView shares;
  std::optional<PleskBackupView> plesk_backup;
  AccountKind account_kind = AccountKind::Unknown;
  std::optional<UploadGuardView> upload_guard;
  std::optional<AccountSummaryView> capabilities;
  std::uint64_t pending_deletes = 0;
  std::optional<std::string> account_settings_url;
  std::optional<std::string> logo;
  std::optional<std::string> logo_dark;
  bool wipe_requested = false;
  bool first_choice = false;
  // Not a member of the status record: the status reply carries it as its error, beside the
  // status, so the page shows the failure's own text (see SharedState::connection_error).
  std::optional<ServiceErrorView> connection_error;

  friend bool operator==(const StatusView&, const StatusView&) = default;
};

}  // namespace service
