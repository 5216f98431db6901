#include "service/fleet/workspace_names.h"

#include <vector>

#include "service/fleet/root_folders.h"
#include "service/state/folder_names.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"

namespace service::fleet {

std::string archive_folder_name(const FleetContext& fleet) {
  return fleet.layout.archive_name.value_or(fleet.folder_names.archived_folder);
}

std::string workspace_archive_area(const FleetContext& fleet, std::string_view folder) {
  if (!fleet.layout.folder_name) return {};
  const std::vector<std::string> area{*fleet.layout.folder_name, archive_folder_name(fleet),
                                      std::string(folder)};
  return folder_path(fleet.synced_root, area);
}

std::function<bool(const std::string&)> workspace_name_taken(const FleetContext& fleet,
                                                             std::string_view id) {
  state::MemberFolderClaims claims{.own_id = std::string(id),
                                   .companion = archive_folder_name(fleet),
                                   .others = {},
                                   .holder = fleet.layout.folder_name,
                                   .marker = state::kWorkspaceMarker};
  for (const auto& [other, entry] : fleet.layout.folders) {
    if (other != id) claims.others.push_back(entry.folder);
  }
  for (const state::PendingArchive& entry : fleet.layout.pending_archive) {
    if (entry.id != id) claims.others.push_back(entry.folder);
  }
  return state::member_name_taken(fleet.names, fleet.synced_root, claims);
}

std::string workspace_folder_name(const FleetContext& fleet, std::string_view id,
                                  std::string_view server_name) {
  const std::string base = state::local_folder_name(fleet.names, server_name, id);
  return state::unique_folder_name(fleet.names, base, workspace_name_taken(fleet, id));
}

}  // namespace service::fleet
