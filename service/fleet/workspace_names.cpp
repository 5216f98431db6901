/*
 * Derives local folder names and archive paths for workspaces from the layout in RootLayouts. A
 * server name is first made into a base name, then numbered until a predicate built from the
 * layout's claims and the folder's entries stops rejecting it. The archive folder's name feeds
 * both that predicate and the archive path, so a new workspace name steers clear of the folder
 * that set-aside copies go to.
 */
#include "service/fleet/workspace_names.h"

#include <vector>

#include "service/fleet/root_folders.h"
#include "service/state/folder_names.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"

namespace service::fleet {

std::string archive_folder_name(const RootLayouts& roots) {
  return roots.layout.archive_name.value_or(roots.folder_names.archived_folder);
}

std::string workspace_archive_area(const RootLayouts& roots, std::string_view folder) {
  if (!roots.layout.folder_name) return {};
  const std::vector<std::string> area{*roots.layout.folder_name, archive_folder_name(roots),
                                      std::string(folder)};
  return folder_path(roots.synced_root, area);
}

std::function<bool(const std::string&)> workspace_name_taken(const RootLayouts& roots,
                                                             const platform::NamePolicy& names,
                                                             std::string_view id) {
  // `holder` stays empty while the layout has no workspaces folder, and the recorded claims then
  // decide alone.
  state::MemberFolderClaims claims{.own_id = std::string(id),
                                   .companion = archive_folder_name(roots),
                                   .others = {},
                                   .holder = roots.layout.folder_name,
                                   .marker = state::kWorkspaceMarker};
  // Leaving out the workspace's own id lets it keep its recorded folder: with "a" at "Progetti",
  // naming "a" again gives "Progetti", not "Progetti (2)".
  for (const auto& [other, entry] : roots.layout.folders) {
    if (other != id) claims.others.push_back(entry.folder);
  }
  for (const state::PendingArchive& entry : roots.layout.pending_archive) {
    if (entry.id != id) claims.others.push_back(entry.folder);
  }
  return state::member_name_taken(names, roots.synced_root, claims);
}

std::string workspace_folder_name(const RootLayouts& roots, const platform::NamePolicy& names,
                                  std::string_view id, std::string_view server_name) {
  const std::string base = state::local_folder_name(names, server_name, id);
  return state::unique_folder_name(names, base, workspace_name_taken(roots, names, id));
}

}  // namespace service::fleet
