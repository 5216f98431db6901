/*
 * Builds one SelectionView from the fleet's own state and applies a change of choice for a single
 * workspace. Publishing gathers the personal engine's tree and cursor, the server's workspace
 * list, the layout's choices and the free space, then replaces one pointer in the shared state. A
 * selection change edits the layout and saves it, retires the workspace if only its folder
 * remains, and then publishes, so the views are built from the final layout. Both entry points
 * first check the owner.
 */
#include "service/fleet/selection.h"

#include <memory>
#include <utility>

#include "service/fleet/fleet_context.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/workspace_archive.h"
#include "service/logfile.h"

namespace service::fleet {

void publish_selection(FleetContext& fleet) {
  fleet.check_owner();
  SelectionView view;
  view.first_choice = fleet.flags.first_choice;
  if (auto tree = fleet.members.personal.folder_tree()) {
    view.folders.reserve(tree->folders.size());
    // Names are moved out of the nodes, so they must not be read from the tree after this loop;
    // the totals copied below are unaffected.
    for (engine::plan::FolderNode& node : tree->folders) {
      std::optional<std::string> parent;
      if (node.parent) parent = node.parent->text();
      view.folders.push_back(TreeNodeView{node.id.text(), std::move(parent), std::move(node.name),
                                          node.size, node.files, node.local_size,
                                          node.online_only});
    }
    view.root_files_size = tree->root_files_size;
    view.root_files = tree->root_files;
    view.total_size = tree->total_size;
    view.total_files = tree->total_files;
    view.total_local = tree->total_local;
  }
  const auto cursor = fleet.members.personal.cursor();
  // Ready needs both layers: a cursor read that gave a result, and a value inside it.
  view.ready = cursor && cursor->has_value();
  view.workspaces_available = fleet.flags.workspaces_active.value_or(false);
  if (fleet.server.server_workspaces) {
    for (const protocol::WorkspaceInfo& info : *fleet.server.server_workspaces) {
      view.spaces.push_back(SpaceRowView{
          info.id, info.name, fleet.roots.layout.selected.contains(info.id), info.size_bytes,
          info.file_count, fleet.roots.layout.evicting.contains(info.id)});
    }
  }
  if (fleet.environment.free_space) {
    if (auto free = fleet.environment.free_space(fleet.roots.synced_root)) view.free_disk = *free;
  }
  auto snapshot = std::make_shared<const SelectionView>(std::move(view));
  fleet.shared->with([&](SharedState& s) { s.selection = std::move(snapshot); });
}

void apply_workspace_selection(FleetContext& fleet, const std::string& id, bool selected) {
  fleet.check_owner();
  log_line(logfile::kInfo,
           "spazio " + id + ": " + (selected ? "da sincronizzare" : "da non sincronizzare più"));
  fleet.roots.layout.set_selected(id, selected);
  // The eviction mark goes before the save, so one write records both the choice and the cancelled
  // eviction.
  if (selected) {
    fleet.roots.layout.evicting.erase(id);
    save_layout(fleet.roots);
  } else {
    // The choice is saved before either branch, so it is already on disk when eviction or
    // retirement begins, and also when neither applies.
    save_layout(fleet.roots);
    if (fleet.members.workspace_members.contains(id)) {
      fleet.roots.layout.evicting.insert(id);
      save_layout(fleet.roots);
    } else if (fleet.roots.layout.folders.contains(id)) {
      retire_workspace_member(fleet.members, fleet.server, fleet.roots, fleet.opener(), id,
                              state::ArchiveReason::Deselected);
    }
  }
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  publish_selection(fleet);
}

}  // namespace service::fleet
