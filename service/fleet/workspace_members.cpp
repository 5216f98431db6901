/*
 * Brings the open workspace members and the saved layout into line with the server's list. A
 * refresh passes its gates, reads the list, retires the ids no longer on it, fetches the
 * organisation's default if a workspace is undecided, and then walks the listed workspaces one by
 * one. The walk decides, skips, updates, places or retires. Placing records a folder in the layout
 * before an engine is opened on it, and a rename closes the engine before the folder moves. These
 * steps change the same layout, member table and flags in place, so their order matters.
 */
#include "service/fleet/workspace_members.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_config.h"
#include "platform/fs/name_rules.h"
#include "platform/fs/std_fs.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/workspace_archive.h"
#include "service/fleet/workspace_names.h"
#include "service/logfile.h"
#include "service/notice_view.h"
#include "service/own_folder.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"
#include "service/state/member_client.h"

namespace service::fleet {
namespace {

void log_info(const std::string& message) { log_line(logfile::kInfo, message); }

// The text goes into the log line of an opened member. The switch has no default, so a compiler
// can point out an enumerator added later; until then such a role reads as "Unknown".
std::string role_name(protocol::WorkspaceRole role) {
  switch (role.value()) {
    case protocol::WorkspaceRole::Admin:
      return "Admin";
    case protocol::WorkspaceRole::Editor:
      return "Editor";
    case protocol::WorkspaceRole::Contributor:
      return "Contributor";
    case protocol::WorkspaceRole::Unknown:
      break;
  }
  return "Unknown";
}

// The log tests compare this text literally, including the field names: `delete_` is printed
// without its underscore and `move_` with it.
std::string rights_text(const engine::PerimeterRights& rights) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  return std::string("PerimeterRights { delete: ") + flag(rights.delete_) +
         ", move_: " + flag(rights.move_) + ", write: " + flag(rights.write) + " }";
}

// The server's permissions supply delete and move; write is fixed to true. A workspace listed with
// neither permission gives {false, false, true}. Both the opening and the update go through here,
// so their rights compare equal while the server changes nothing.
engine::PerimeterRights listed_rights(const protocol::WorkspaceInfo& info) {
  return engine::PerimeterRights{info.permissions.delete_, info.permissions.move, true};
}

// The synced root itself, opened; the error the fleet reports when it is not there.
std::expected<void, platform::FsError> synced_root_present(const RootLayouts& roots) {
  if (find_folder(roots, {})) return {};
  return std::unexpected(platform::FsError{"cartella sincronizzata non raggiungibile",
                                           platform::FsErrorKind::NotFound});
}

// `components` below the synced root, made where missing.
std::expected<void, platform::FsError> made_below_root(const RootLayouts& roots,
                                                       const std::vector<std::string>& components) {
  // The root is checked first, so that a missing one is reported as such and not as a failure to
  // make the folder below it.
  if (auto present = synced_root_present(roots); !present) {
    return std::unexpected(std::move(present.error()));
  }
  auto made = make_folder(roots, components);
  if (!made) return std::unexpected(std::move(made.error().error));
  return {};
}

// Chooses the workspaces folder when none is recorded, then makes it and its account marker.
// False when it cannot be made: the workspace being placed waits for the next refresh.
bool ensure_workspaces_folder(RootLayouts& roots, const MemberOpener& opener) {
  if (!roots.layout.folder_name) {
    // The configured name is tried first, then the name with the app's label, then the labelled
    // name with a counter. With the first two taken, the result ends in " (2)".
    const std::string name = state::free_folder_name_in(opener.names, roots.synced_root,
                                                        roots.folder_names.workspaces_folder,
                                                        roots.folder_names.app_name);
    log_info("cartella degli spazi: " + name);
    opener.special_folders->set(special_folder_key::kWorkspaces, name);
    roots.layout.folder_name = name;
    if (!roots.layout.archive_name) roots.layout.archive_name = roots.folder_names.archived_folder;
    // The name is saved before the folder exists. If making it fails, the next refresh finds
    // `folder_name` set, skips this block and tries the same name again.
    save_layout(roots);
  }
  const std::vector<std::string> path{*roots.layout.folder_name};
  auto made = made_below_root(roots, path);
  if (!made) {
    log_line(logfile::kError, "cartella degli spazi non creata: " + made.error().message);
    return false;
  }
  // Comparing first avoids a write at each placement. The result of the write is ignored, since
  // the next placement compares again.
  if (roots.fs->read_account_marker(roots.synced_root, path, state::kWorkspacesMarker) !=
      opener.account) {
    // The folder holds no member's data of its own: a marker of another account is rewritten.
    (void)state::RootMarker::write(opener.account, folder_path(roots.synced_root, path),
                                   state::kWorkspacesMarker);
  }
  return true;
}

// The first queued entry with this id, or null. The pointer goes into the vector itself and is
// valid until `pending_archive` changes.
const state::PendingArchive* queued_entry(const RootLayouts& roots, const std::string& id) {
  for (const state::PendingArchive& entry : roots.layout.pending_archive) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// A selected workspace without a member: its folder recorded (taken back from the archive
// queue when it waits there), then the member opened.
void place_and_open(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                    const FleetFlags& flags, const MemberOpener& opener,
                    const protocol::WorkspaceInfo& info) {
  auto& queue = roots.layout.pending_archive;
  if (const state::PendingArchive* queued = queued_entry(roots, info.id)) {
    // Folder and name are copied out before the erase, which makes `queued` invalid. The erase
    // gets its position from the pointer's distance to the start of the vector.
    roots.layout.folders[info.id] = state::SpaceFolder{queued->folder, queued->name};
    queue.erase(queue.begin() + (queued - queue.data()));
    // Saved at once: the file must not keep queueing a folder that is in use again.
    save_layout(roots);
  }
  // An entry taken back from the queue also arrives here. It carries the name the server had when
  // it was queued, so a rename made since then is followed before the engine opens.
  if (roots.layout.folders.contains(info.id)) {
    follow_workspace_rename(roots, opener, info);
  } else {
    const std::string folder = workspace_folder_name(roots, opener.names, info.id, info.name);
    // Recorded and saved before the opening: a member that fails to open keeps this folder, and
    // the next refresh does not choose another.
    roots.layout.folders[info.id] = state::SpaceFolder{folder, info.name};
    save_layout(roots);
  }
  open_workspace_member(members, server, roots, flags, opener, info);
}

// Brings an open member up to date. `member` refers into `workspace_members`, so it must not be
// used after the erase below; `info` belongs to the caller's list and stays valid.
void update_member(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                   const FleetFlags& flags, const MemberOpener& opener, WorkspaceMember& member,
                   const protocol::WorkspaceInfo& info) {
  member.cursor = info.cursor;
  member.role = info.role;
  member.role_label = info.role_label;
  const engine::PerimeterRights rights = listed_rights(info);
  // The engine is told, and the log written, when the rights differ from the last ones applied. A
  // refresh without a change stays silent.
  if (member.rights != rights) {
    log_info("spazio " + info.id + ": permessi " + rights_text(rights));
    member.engine.set_perimeter_rights(rights);
    member.rights = rights;
  }
  member.name = info.name;
  const auto folder = roots.layout.folders.find(info.id);
  // The comparison is with the name recorded in the layout, because `member.name` has just been
  // overwritten. With the names equal, the engine keeps running undisturbed.
  if (folder == roots.layout.folders.end() || folder->second.server_name == info.name) return;
  // The engine closes before its folder moves, and opens again on the folder's new place.
  members.workspace_members.erase(info.id);
  follow_workspace_rename(roots, opener, info);
  open_workspace_member(members, server, roots, flags, opener, info);
}

// Settles an undecided workspace for good and saves the answer. An organisation without a choice
// counts as online only, because the empty optional falls back to false.
void decide(RootLayouts& roots, const FleetFlags& flags, const protocol::WorkspaceInfo& info) {
  const bool selected = flags.workspaces_default_sync.value_or(false);
  log_info("spazio " + info.id + " nuovo: " + (selected ? "da sincronizzare" : "solo online"));
  roots.layout.set_selected(info.id, selected);
  save_layout(roots);
}

// The order of the checks is the rule here. A decision comes first, so that a new workspace is
// handled in the same pass; eviction comes before selection, because an evicting workspace still
// has a folder entry and would otherwise be retired by the last branch.
void walk_listed(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                 const FleetFlags& flags, const MemberOpener& opener,
                 const protocol::WorkspaceInfo& info) {
  if (roots.layout.is_undecided(info.id)) {
    if (!flags.workspaces_default_known) return;
    decide(roots, flags, info);
  }
  if (roots.layout.evicting.contains(info.id)) return;
  if (roots.layout.selected.contains(info.id)) {
    // The pending first choice holds back placing and updating, but not the decision above or the
    // retirement below.
    if (flags.first_choice) return;
    if (const auto member = members.workspace_members.find(info.id);
        member != members.workspace_members.end()) {
      update_member(members, server, roots, flags, opener, member->second, info);
    } else if (ensure_workspaces_folder(roots, opener)) {
      place_and_open(members, server, roots, flags, opener, info);
    }
    return;
  }
  // Not selected but still holding a folder: either the user has just deselected it, or an
  // eviction ended before its clearing was complete.
  if (roots.layout.folders.contains(info.id)) {
    retire_workspace_member(members, server, roots, opener, info.id,
                            state::ArchiveReason::Deselected);
  }
}

}  // namespace

http::ApiResult<void> refresh_workspaces(MemberTable& members, ServerPicture& server,
                                         RootLayouts& roots, FleetFlags& flags,
                                         const MemberOpener& opener) {
  opener.check_owner();
  // The flag is optional: an account whose state is not known yet is treated like one with
  // workspaces off, and the server is not asked.
  if (flags.workspaces_active != true) return {};
  if (!flags.first_sync_done && !roots.layout.folder_name) return {};

  auto listed = opener.client->workspaces();
  if (!listed) {
    const protocol::ClientError& error = listed.error();
    // This one error is an answer and not a failure. The members are closed, their folders and
    // layout entries stay where they are, and the refresh succeeds.
    if (error.kind() == protocol::ClientError::Kind::Api &&
        error.api_error().code == protocol::ErrorCode::FeatureDisabled) {
      flags.workspaces_active = false;
      drop_workspace_members(members, server, roots, flags, opener);
      return {};
    }
    log_line(logfile::kWarning, "elenco degli spazi non letto: " + error.text());
    return std::unexpected(error);
  }
  // Reached after a good list. Clearing the flag first makes this a single notice per outage.
  if (flags.workspaces_unavailable_notified) {
    flags.workspaces_unavailable_notified = false;
    log_notice(opener.events, std::nullopt, std::nullopt,
               NoticeView(NoticeView::WorkspacesAvailable{}));
  }

  std::set<std::string> ids;
  for (const protocol::WorkspaceInfo& info : *listed) ids.insert(info.id);
  server.server_workspaces = *listed;

  // The ids are collected before anything is retired, since retiring changes both containers being
  // walked. The set merges an id found in both and gives id order: members "a" and "b" and a bare
  // folder entry "c" are retired as a, b, c.
  std::set<std::string> gone;
  for (const auto& [id, folder] : roots.layout.folders) {
    if (!ids.contains(id)) gone.insert(id);
  }
  for (const auto& [id, member] : members.workspace_members) {
    if (!ids.contains(id)) gone.insert(id);
  }
  for (const std::string& id : gone) {
    retire_workspace_member(members, server, roots, opener, id, state::ArchiveReason::Revoked);
  }

  // The account is asked for when a listed workspace waits for a decision. If the request fails,
  // the default read earlier stays in force for this pass.
  if (flags.workspaces_default_known) {
    const bool undecided = std::any_of(
        listed->begin(), listed->end(),
        [&](const protocol::WorkspaceInfo& info) { return roots.layout.is_undecided(info.id); });
    if (undecided) {
      if (auto account = opener.client->account()) {
        flags.workspaces_default_sync = account->workspaces_default_sync;
      }
    }
  }

  for (const protocol::WorkspaceInfo& info : *listed)
    walk_listed(members, server, roots, flags, opener, info);

  set_member_aside(members, roots, opener);
  publish_workspace_view(flags, server, roots, opener);
  return {};
}

void open_workspace_member(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                           const FleetFlags& flags, const MemberOpener& opener,
                           const protocol::WorkspaceInfo& info) {
  opener.check_owner();
  const auto entry = roots.layout.folders.find(info.id);
  // Without a recorded folder there is nothing to open. `place_and_open` and `update_member` both
  // see to the entry before calling.
  if (entry == roots.layout.folders.end() || !roots.layout.folder_name) return;
  const std::string folder = entry->second.folder;
  const std::vector<std::string> path{*roots.layout.folder_name, folder};

  http::SyncApiHandle bound = opener.client->for_workspace(info.id);
  // The handle is empty when the client cannot address a single workspace. Checked before the
  // member's folder is made, so that none is left behind without a member.
  if (!bound) {
    log_line(logfile::kWarning, "il client non gestisce gli spazi di lavoro");
    return;
  }
  auto client = std::make_shared<MemberClient>(info.root_id, std::move(bound));

  auto made = made_below_root(roots, path);
  if (!made) {
    log_line(logfile::kError,
             "cartella dello spazio " + info.id + " non creata: " + made.error().message);
    return;
  }
  // The marker ties the folder to the workspace id. A folder that carries the id is chosen again
  // later even when the layout has lost its entry.
  if (roots.fs->read_text_marker(roots.synced_root, path, state::kWorkspaceMarker) != info.id) {
    // A failed write leaves the member running all the same; the next opening writes again.
    (void)state::write_text_marker(folder_path(roots.synced_root, path), state::kWorkspaceMarker,
                                   info.id);
  }

  auto fs = member_fs(roots, path);
  if (!fs) return;
  // Set before `fs` is moved into the recipe, so the engine's own deletions have this fallback as
  // well.
  fs->set_trash_fallback_dir(workspace_archive_area(roots, folder));

  // The folder for the stores must exist before the engine opens its database in it.
  if (!make_own_folder_logged(platform::std_fs::path_in(roots.state_folder, kWorkspaceStores))) {
    return;
  }

  const std::string key = workspace_key(info.id);
  const std::string member_path = workspace_folder_text(roots, folder);
  MemberSink::Member sink_member{key, roots.synced_root, member_path, info.name};
  // A copy of the shared configuration: the rights set below belong to this member alone.
  engine::EngineConfig config = opener.engine_config;
  config.rights = listed_rights(info);
  MemberRecipe recipe{
      .db_path = member_db_path(roots.state_folder, kWorkspaceStores, info.id),
      .fs = std::make_unique<platform::StdFs>(std::move(*fs)),
      .names = std::make_shared<platform::NamePolicyRules>(opener.names),
      .client = std::move(client),
      .sink = std::make_unique<MemberSink>(std::move(sink_member), opener.shared, opener.events),
      .config = std::move(config),
  };
  auto opened = open_member_engine(std::move(recipe), opener.environment);
  if (!opened) {
    log_line(logfile::kError, "motore dello spazio " + info.id + " non aperto: Db(" +
                                  opened.error().to_text() + ")");
    return;
  }
  // Valid until `*opened` is moved into the table at the end. The settings and the state are
  // therefore handled before that move.
  engine::Engine& engine = *opened;
  engine.set_cross_move_board(key, opener.cross_moves);
  install_protection(engine, member_protection(opener.protection, flags.account_kind,
                                               MemberKind::Workspace, member_path));
  engine.set_user_paused(flags.user_paused);
  engine.set_root_web_url(info.web_url);
  // The list is handed over at opening when the server supports it and a copy is cached; otherwise
  // the engine starts without one.
  if (server.server_info && server.server_info->supports_ransomware_list() &&
      opener.ransomware.cache) {
    engine.set_ransomware_list(opener.ransomware.cache->list);
  }
  // The first pass of a newly opened member lists the whole workspace.
  (void)engine.forget_cursor();

  log_info("spazio " + info.id + " aperto nella cartella " + folder + " (" + role_name(info.role) +
           ")");
  // The state is published under the same key that was given to the sink, "ws:1" for workspace 1,
  // which is how the rest of the service finds this member.
  const engine::SyncState state = engine.state();
  opener.shared->with([&](SharedState& s) { s.member_states.insert_or_assign(key, state); });
  members.workspace_members.insert_or_assign(
      info.id, WorkspaceMember{std::move(*opened), info.name, folder, info.role_label, info.cursor,
                               listed_rights(info), info.role});
}

// Must run with the member closed, because the folder may move: `update_member` erases it first,
// and `place_and_open` has none. It returns at once when the recorded server name already matches.
void follow_workspace_rename(RootLayouts& roots, const MemberOpener& opener,
                             const protocol::WorkspaceInfo& info) {
  opener.check_owner();
  const auto entry = roots.layout.folders.find(info.id);
  if (entry == roots.layout.folders.end() || entry->second.server_name == info.name) return;
  const std::string old_folder = entry->second.folder;
  const std::string new_folder = workspace_folder_name(roots, opener.names, info.id, info.name);
  // Names that normalise to the same text count as the same folder, so no move is tried for them.
  // The entry then keeps its old spelling of the folder and takes the new server name.
  if (opener.names.normalize_name(old_folder) != opener.names.normalize_name(new_folder) &&
      roots.layout.folder_name) {
    const std::string holder = *roots.layout.folder_name;
    const std::vector<std::string> holder_path{holder};
    const std::vector<std::string> old_path{holder, old_folder};
    // Three outcomes: true when the folder moved, false when there was nothing to move or the new
    // name was taken, and an error otherwise. Only the error is logged as a warning; false keeps
    // the old folder without a word.
    auto renamed = [&]() -> std::expected<bool, platform::FsError> {
      if (auto old = find_folder(roots, old_path); !old) {
        if (old.error().gone()) return false;
        return std::unexpected(std::move(old.error().error));
      }
      auto moved = roots.fs->move_folder(roots.synced_root, holder_path, old_folder, holder_path,
                                         new_folder);
      if (!moved) return std::unexpected(std::move(moved.error()));
      return *moved == root::FolderMove::Moved;
    }();
    if (!renamed) {
      log_line(logfile::kWarning, "spazio " + info.id + ": cartella non rinominata (" +
                                      renamed.error().message + "), resta " + old_folder);
    } else if (*renamed) {
      log_info("spazio " + info.id + " rinominato: cartella " + old_folder + " → " + new_folder);
      // The entry changes after the move has succeeded, so it names the folder that is really
      // there.
      entry->second.folder = new_folder;
      log_notice(
          opener.events, info.id, info.name,
          NoticeView(NoticeView::WorkspaceRenamed{workspace_folder_text(roots, old_folder),
                                                  workspace_folder_text(roots, new_folder)}));
    }
  }
  // Recorded even when the folder stayed. Otherwise each refresh would see a difference, close the
  // engine and try the move again.
  entry->second.server_name = info.name;
  save_layout(roots);
}

}  // namespace service::fleet
