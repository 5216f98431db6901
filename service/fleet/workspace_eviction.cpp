/*
 * Finishes workspaces the user has deselected. Each call asks the engine of an evicting workspace
 * to remove a bounded share of its local copies; a workspace whose engine reports completion, or
 * that has no open member, leaves `Layout::evicting` and has its folder cleared. Clearing lists
 * what is left, closes the member, and then removes the files, the empty folders and the folder
 * itself. Where the scan stops or the folder cannot be removed whole, the workspace goes to
 * `retire_workspace_member` instead. Both entry points change the fleet's layout and member table
 * and must run on the owner thread.
 */
#include "service/fleet/workspace_eviction.h"

#include <vector>

#include <fmt/format.h>

#include "engine/eviction.h"
#include "engine/local_scan.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/workspace_archive.h"
#include "service/fleet/workspace_names.h"
#include "service/logfile.h"
#include "service/root/folder_walks.h"
#include "service/state/markers.h"

namespace service::fleet {
namespace {

using platform::FsEntryKind;
using platform::FsErrorKind;
using platform::RelPath;

RelPath child(const RelPath& parent, const std::string& name) {
  RelPath path = parent;
  path.push_back(name);
  return path;
}

// Removes the folders below `path` that hold nothing, deepest first; true when nothing else is
// left below it. At the top, the member's own marker and staging folder do not count.
bool prune_empty_folders(platform::FileSystem& fs, const RelPath& path) {
  auto listing = fs.read_dir_detailed(path);
  // A folder that cannot be listed counts as not empty, so the folders above it stay too.
  if (!listing) return false;
  // Links are not removed here: a single one is enough to keep its folder and those above it.
  bool empty = listing->links.empty();
  for (const platform::DirEntry& entry : listing->entries) {
    if (path.is_root() &&
        (entry.name == state::kWorkspaceMarker || entry.name == engine::kStagingFolderName)) {
      continue;
    }
    if (entry.meta.kind != FsEntryKind::Dir) {
      empty = false;
      continue;
    }
    const RelPath below = child(path, entry.name);
    // The loop goes on after a failure, so the other empty branches are still removed.
    if (!prune_empty_folders(fs, below) || !fs.remove_dir(below)) empty = false;
  }
  return empty;
}

// The staging folder with what the engine left in it: partial downloads of the server's files.
void remove_staging(platform::FileSystem& fs, const RelPath& path) {
  auto listing = fs.read_dir_detailed(path);
  if (!listing) return;
  // Links get a plain file removal and no recursion, so the walk stays inside the staging folder.
  for (const std::string& link : listing->links) (void)fs.remove_file(child(path, link));
  for (const platform::DirEntry& entry : listing->entries) {
    const RelPath below = child(path, entry.name);
    if (entry.meta.kind == FsEntryKind::Dir) {
      remove_staging(fs, below);
    } else {
      (void)fs.remove_file(below);
    }
  }
  (void)fs.remove_dir(path);
}

// True when the folder is gone as a whole: its listed files in the recycle bin, then its marker,
// staging folder, empty folders and the folder itself removed.
bool clear_folder(const RootLayouts& roots, const std::string& folder,
                  const std::vector<RelPath>& files) {
  const std::vector<std::string> components{*roots.layout.folder_name, folder};
  auto fs = member_fs(roots, components);
  // A missing folder counts as cleared if the scan found no file. With files listed, or with
  // another kind of failure, the caller has to retire the workspace.
  if (!fs) return fs.error().kind == FolderProblem::Kind::Missing && files.empty();
  fs->set_trash_fallback_dir(workspace_archive_area(roots, folder));
  for (const RelPath& file : files) {
    auto trashed = fs->delete_to_trash(file);
    // A file that vanished since the scan needs no recycling. Another error stops here, with the
    // marker still in place and the earlier files already in the bin.
    if (!trashed && trashed.error().kind != FsErrorKind::NotFound) return false;
  }
  if (!prune_empty_folders(*fs, RelPath{})) return false;
  remove_staging(*fs, RelPath{std::string(engine::kStagingFolderName)});
  (void)fs->remove_file(RelPath{std::string(state::kWorkspaceMarker)});
  // This removal decides the result. Failures to remove the staging folder or the marker are
  // ignored above, because what they leave behind keeps the folder from being removed here.
  auto parent = member_fs(roots, std::vector<std::string>{components.front()});
  return parent && parent->remove_dir(RelPath{folder});
}

}  // namespace

void evict_deselected_workspaces(FleetContext& fleet) {
  fleet.check_owner();
  // A copy of the ids, since the loop erases from `evicting`.
  const std::vector<std::string> ids(fleet.roots.layout.evicting.begin(),
                                     fleet.roots.layout.evicting.end());
  for (const std::string& id : ids) {
    if (const auto member = fleet.members.workspace_members.find(id);
        member != fleet.members.workspace_members.end()) {
      auto complete = member->second.engine.evict_local_copies(engine::kEvictionBudget);
      if (!complete) {
        log_line(logfile::kWarning, fmt::format("spazio {}: sgombero non riuscito ({})", id,
                                                complete.error().to_text()));
        continue;
      }
      // Not finished within this turn's budget: the id stays in `evicting` and the next call goes
      // on from there.
      if (!*complete) continue;
    }
    // The id leaves the set before the clearing. If the process ends in between, an unselected
    // workspace still has its folder entry, and the next refresh retires it as deselected.
    fleet.roots.layout.evicting.erase(id);
    save_layout(fleet.roots);
    clear_evicted_workspace(fleet, id);
  }
}

void clear_evicted_workspace(FleetContext& fleet, const std::string& id) {
  fleet.check_owner();
  const auto known = fleet.roots.layout.folders.find(id);
  if (known == fleet.roots.layout.folders.end() || !fleet.roots.layout.folder_name) {
    retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), id,
                            state::ArchiveReason::Deselected);
    return;
  }
  const std::string folder = known->second.folder;
  const std::vector<std::string> components{*fleet.roots.layout.folder_name, folder};
  std::vector<RelPath> files;
  // The filter accepts every name. A scan that stopped leaves `files` incomplete, so nothing is
  // recycled on the strength of it and the folder is retired as it stands.
  const bool stopped = scan_tree([](std::string_view) { return true; },
                                 folder_path(fleet.roots.synced_root, components), files, {});
  if (stopped) {
    retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), id,
                            state::ArchiveReason::Deselected);
    return;
  }
  // The engine goes before its files and its store.
  fleet.members.workspace_members.erase(id);
  forget_workspace_member(fleet.opener(), id);
  // The folder entry is still in the layout here, so a folder cleared halfway can be retired under
  // it.
  if (!clear_folder(fleet.roots, folder, files)) {
    retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), id,
                            state::ArchiveReason::Deselected);
    return;
  }
  log_line(logfile::kInfo, fmt::format("spazio {}: copie locali eliminate (solo online)", id));
  fleet.roots.layout.folders.erase(id);
  delete_member_db(fleet.members, fleet.roots, id);
  save_layout(fleet.roots);
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  update_member_status(*fleet.shared, fleet.events);
}

}  // namespace service::fleet
