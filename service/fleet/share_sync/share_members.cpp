#include "service/fleet/share_sync/share_members.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "http/sync_api.h"
#include "platform/fs/name_rules.h"
#include "platform/text/render.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/logfile.h"
#include "service/state/folder_scan.h"
#include "service/state/member_client.h"
#include "service/text.h"

namespace service::fleet::share_sync {
namespace {

constexpr std::string_view kRootUnreachable = "cartella sincronizzata non raggiungibile";


std::string_view reason_name(ShareDropReason reason) {
  switch (reason) {
    case ShareDropReason::Revoked:
      return "Revoked";
    case ShareDropReason::Deselected:
      return "Deselected";
    case ShareDropReason::FolderRemoved:
      break;
  }
  return "FolderRemoved";
}

std::string aside_name(const RootLayouts& roots) {
  return roots.shares_layout.aside_name.value_or(roots.folder_names.shares_aside_folder);
}

// The shares folder's path inside the synced root; the layout must name it.
std::string shares_folder_path(const RootLayouts& roots) {
  return folder_path(roots.synced_root, std::vector{*roots.shares_layout.folder_name});
}

// Whether the share's recorded folder is gone from the shares folder; none when looking failed
// otherwise, which says nothing about the folder.
std::optional<bool> share_folder_gone(const RootLayouts& roots, const std::string& folder) {
  if (!roots.shares_layout.folder_name) return true;
  const std::vector<std::string> path = {*roots.shares_layout.folder_name, folder};
  auto found = find_folder(roots, path);
  if (found) return false;
  if (found.error().gone()) return true;
  return std::nullopt;
}

// A share selected again while its old folder still waits in the removal queue gets that folder
// back: naming a new folder would leave the old one queued, and its removal would then take the
// running member's folder and store.
void take_back_queued_folder(state::SharesLayout& layout, const protocol::SharedFolder& share) {
  if (layout.folders.contains(share.id)) return;
  auto queued = std::find_if(layout.pending_removal.begin(), layout.pending_removal.end(),
                             [&](const state::PendingRemoval& e) { return e.id == share.id; });
  if (queued == layout.pending_removal.end()) return;
  layout.folders[share.id] = state::ShareFolder{queued->folder, share.name,
                                                share.owner.display_name, share.permissions.edit,
                                                /*created=*/true};
  layout.pending_removal.erase(queued);
}

// Names the shares folder in the synced root and records it.
void name_shares_folder(FleetContext& fleet) {
  const std::string name = state::free_folder_name_in(fleet.names, fleet.roots.synced_root,
                                                      fleet.roots.folder_names.shares_folder,
                                                      fleet.roots.folder_names.app_name);
  log_info("cartella delle condivise: " + name);
  fleet.special_folders->set(special_folder_key::kShared, name);
  fleet.roots.shares_layout.folder_name = name;
  if (!fleet.roots.shares_layout.aside_name) {
    fleet.roots.shares_layout.aside_name = fleet.roots.folder_names.shares_aside_folder;
  }
  share_sync::save_layout(fleet.roots);
}

// Makes the shares folder and its account marker; false when there is no shares folder.
bool make_shares_folder(FleetContext& fleet) {
  if (!find_folder(fleet.roots, {})) {
    log_error("cartella delle condivise non creata: " + std::string(kRootUnreachable));
    return false;
  }
  const std::vector<std::string> path = {*fleet.roots.shares_layout.folder_name};
  if (auto made = make_folder(fleet.roots, path); !made) {
    log_error("cartella delle condivise non creata: " + made.error().error.message);
    return false;
  }
  if (fleet.roots.fs->read_account_marker(fleet.roots.synced_root, path, state::kSharedMarker) !=
      fleet.account) {
    // The marker only lets start-up recognise the folder; a failed write costs nothing now.
    (void)state::RootMarker::write(fleet.account, shares_folder_path(fleet.roots),
                                   state::kSharedMarker);
  }
  return true;
}

// Renames `from` to `to` inside the shares folder, beneath the synced root and never replacing
// anything. False, with nothing renamed and nothing logged, when `from` is not a real folder or
// `to` is taken.
bool rename_share_folder(FleetContext& fleet, std::string_view id, const std::string& from,
                         const std::string& to) {
  const std::vector<std::string> shares = {*fleet.roots.shares_layout.folder_name};
  const std::vector<std::string> from_path = {shares.front(), from};
  if (!find_folder(fleet.roots, from_path)) return false;
  if (auto taken = fleet.roots.fs->has_entry(fleet.roots.synced_root, shares, to);
      !taken || *taken) {
    return false;
  }
  auto moved = fleet.roots.fs->move_folder(fleet.roots.synced_root, shares, from, shares, to);
  if (!moved) {
    log_warn("condivisione " + std::string(id) + ": cartella non rinominata (" +
             moved.error().message + "), resta " + from);
    return false;
  }
  if (*moved == root::FolderMove::Taken) return false;
  log_info("condivisione " + std::string(id) + " rinominata: cartella " + from + " → " + to);
  return true;
}

// Moves one queued folder to the recycle bin. True when the entry is done with (the folder gone
// or left in place without its marker), false when it must wait for a later turn.
bool remove_queued_folder(FleetContext& fleet, const state::PendingRemoval& entry) {
  const std::string& id = entry.id;
  const std::vector<std::string> path = {*fleet.roots.shares_layout.folder_name, entry.folder};
  if (auto found = find_folder(fleet.roots, path); !found) {
    if (!found.error().gone()) {
      log_warn("condivisione " + id + ": cartella non ancora tolta (" +
               found.error().error.message + "), nuovo tentativo più tardi");
      return false;
    }
    delete_db(fleet, id);
    return true;
  }
  if (fleet.roots.fs->read_text_marker(fleet.roots.synced_root, path, state::kShareMarker) != id) {
    log_warn("condivisione " + id + ": la cartella " + entry.folder +
             " non ha il suo segno, lasciata dov'è");
    delete_db(fleet, id);
    return true;
  }
  auto failed = [&](const std::string& text) {
    log_warn("condivisione " + id + ": cartella non ancora tolta (" + text +
             "), nuovo tentativo più tardi");
    return false;
  };
  if (!find_folder(fleet.roots, std::vector{*fleet.roots.shares_layout.folder_name})) {
    return failed("cartella delle condivise non raggiungibile");
  }
  static const platform::std_fs::SystemVolumeProbe probe;
  auto fs =
      platform::StdFs::new_(shares_folder_path(fleet.roots), probe, *fleet.environment.fs_calls);
  if (!fs) return failed(fs.error().message);
  fs->set_local_copies_dir(
      folder_path(shares_folder_path(fleet.roots), std::vector{aside_name(fleet.roots)}));
  // The layout's folder names are single valid components (checked when it is loaded).
  if (auto trashed = fs->delete_to_trash(platform::RelPath(std::vector{entry.folder})); !trashed) {
    return failed(trashed.error().message);
  }
  log_info("condivisione " + id + ": cartella " + entry.folder + " nel cestino del sistema");
  delete_db(fleet, id);
  return true;
}

}  // namespace

bool accept_share_id(std::string_view id) {
  if (http::is_share_id(id)) return true;
  log_warn("condivisione con un identificativo non valido ignorata: " +
           platform::render::quoted(id));
  return false;
}

std::string share_label(const RootLayouts& roots, const platform::NamePolicy& names,
                        const protocol::SharedFolder& share) {
  return state::SharesLayout::item_folder_name(names, roots.folder_names, share.name,
                                               share.owner.display_name, share.id);
}

void ensure_share(FleetContext& fleet, const protocol::SharedFolder& share) {
  fleet.check_owner();
  if (!accept_share_id(share.id)) return;
  auto& layout = fleet.roots.shares_layout;
  const std::string label = share_label(fleet.roots, fleet.names, share);
  if (auto entry = layout.folders.find(share.id);
      entry != layout.folders.end() && entry->second.edit != share.permissions.edit) {
    entry->second.edit = share.permissions.edit;
    share_sync::save_layout(fleet.roots);
    raise_notice(fleet, share.id, label,
                 NoticeView(NoticeView::ShareRightsChanged{label, share.permissions.edit}));
  }

  if (auto member = fleet.members.share_members.find(share.id);
      member != fleet.members.share_members.end()) {
    member->second.list_cursor = share.cursor;
    const auto entry = layout.folders.find(share.id);
    if (entry != layout.folders.end() && (entry->second.server_name != share.name ||
                                          entry->second.owner != share.owner.display_name)) {
      // Closing the engine closes its store before the folder moves under it.
      fleet.members.share_members.erase(member);
      follow_rename(fleet, share);
      open_share_member(fleet, share);
    }
    return;
  }

  take_back_queued_folder(fleet.roots.shares_layout, share);
  if (const auto entry = layout.folders.find(share.id);
      entry != layout.folders.end() && entry->second.created) {
    const std::optional<bool> gone = share_folder_gone(fleet.roots, entry->second.folder);
    // A folder that could not be looked at is left for the next list.
    if (!gone) return;
    if (*gone) {
      remove_share(fleet, share.id, ShareDropReason::FolderRemoved);
      return;
    }
  }

  if (!layout.folder_name) name_shares_folder(fleet);
  if (!make_shares_folder(fleet)) return;

  if (layout.folders.contains(share.id)) {
    follow_rename(fleet, share);
  } else {
    const std::string folder = choose_folder_name(fleet.roots, fleet.names, share);
    layout.folders[share.id] = state::ShareFolder{folder, share.name, share.owner.display_name,
                                                  share.permissions.edit, /*created=*/false};
    share_sync::save_layout(fleet.roots);
  }
  open_share_member(fleet, share);
}

void open_share_member(FleetContext& fleet, const protocol::SharedFolder& share) {
  fleet.check_owner();
  if (!accept_share_id(share.id)) return;
  auto& layout = fleet.roots.shares_layout;
  const auto entry = layout.folders.find(share.id);
  if (entry == layout.folders.end() || !layout.folder_name) return;
  const std::string folder = entry->second.folder;
  const std::vector<std::string> path = {*layout.folder_name, folder};

  http::SyncApiHandle client = fleet.client ? fleet.client->for_shared(share.id) : nullptr;
  if (!client) {
    log_warn("il client non gestisce le cartelle condivise");
    return;
  }
  if (!find_folder(fleet.roots, {})) {
    log_error("cartella della condivisione " + share.id +
              " non creata: " + std::string(kRootUnreachable));
    return;
  }
  if (auto made = make_folder(fleet.roots, path); !made) {
    log_error("cartella della condivisione " + share.id +
              " non creata: " + made.error().error.message);
    return;
  }
  if (fleet.roots.fs->read_text_marker(fleet.roots.synced_root, path, state::kShareMarker) !=
      share.id) {
    // Without its marker the folder is never sent to the recycle bin: the copy stays on disk.
    (void)state::write_text_marker(folder_path(fleet.roots.synced_root, path), state::kShareMarker,
                                   share.id);
  }

  auto fs = member_fs(fleet.roots, path);
  if (!fs) return;
  fs->set_local_copies_dir(
      folder_path(shares_folder_path(fleet.roots), std::vector{aside_name(fleet.roots), folder}));

  const std::string key = share_key(share.id);
  const std::string label = share_label(fleet.roots, fleet.names, share);
  const std::string prefix = share_folder_text(fleet.roots, folder);
  MemberSink::Member member{key, fleet.roots.synced_root, prefix, label};
  engine::EngineConfig config = fleet.engine_config;
  config.rights = engine::PerimeterRights{.delete_ = false, .move_ = false, .write = false};
  MemberRecipe recipe{
      .db_path = member_db_path(fleet.roots.state_folder, kShareStores, share.id),
      .fs = std::make_unique<platform::StdFs>(std::move(*fs)),
      .names = std::make_shared<platform::NamePolicyRules>(fleet.names),
      .client = std::make_shared<MemberClient>("0", std::move(client)),
      .sink = std::make_unique<MemberSink>(std::move(member), fleet.shared, fleet.events),
      .config = std::move(config),
  };
  auto opened = open_member_engine(std::move(recipe), fleet.environment);
  if (!opened) {
    log_error("motore della condivisione " + share.id + " non aperto: " + opened.error().to_text());
    return;
  }
  engine::Engine engine = std::move(*opened);
  // Confirmation not applicable and no upload guard: a share member sends nothing.
  install_protection(engine, member_protection_config(fleet, MemberKind::Share, prefix));
  engine.set_user_paused(fleet.flags.user_paused);
  // Every opening lists the share's whole tree again.
  (void)engine.forget_cursor();
  log_info("condivisione " + share.id + " aperta nella cartella " + folder + " (sola lettura)");
  if (!entry->second.created) {
    entry->second.created = true;
    share_sync::save_layout(fleet.roots);
  }
  const engine::SyncState state = engine.state();
  fleet.shared->with([&](SharedState& s) { s.member_states.insert_or_assign(key, state); });
  fleet.members.share_members.insert_or_assign(
      share.id, ShareMember{std::move(engine), label, folder, share.cursor});
}

std::string choose_folder_name(const RootLayouts& roots, const platform::NamePolicy& names,
                               const protocol::SharedFolder& share) {
  const auto taken = state::share_name_taken(names, roots.shares_layout, roots.folder_names,
                                             roots.synced_root, share.id);
  return state::disambiguated_share_name(names, share_label(roots, names, share), share.id, taken);
}

void follow_rename(FleetContext& fleet, const protocol::SharedFolder& share) {
  fleet.check_owner();
  auto& layout = fleet.roots.shares_layout;
  auto entry = layout.folders.find(share.id);
  if (entry == layout.folders.end()) return;
  if (entry->second.server_name == share.name && entry->second.owner == share.owner.display_name) {
    return;
  }
  const std::string renamed = choose_folder_name(fleet.roots, fleet.names, share);
  if (fleet.names.normalize_name(renamed) != fleet.names.normalize_name(entry->second.folder) &&
      layout.folder_name) {
    if (rename_share_folder(fleet, share.id, entry->second.folder, renamed)) {
      entry->second.folder = renamed;
    }
  }
  entry->second.server_name = share.name;
  entry->second.owner = share.owner.display_name;
  share_sync::save_layout(fleet.roots);
}

void remove_share(FleetContext& fleet, const std::string& id, ShareDropReason reason) {
  fleet.check_owner();
  auto& layout = fleet.roots.shares_layout;
  const auto entry = layout.folders.find(id);
  std::string label = id;
  if (auto member = fleet.members.share_members.find(id);
      member != fleet.members.share_members.end()) {
    label = member->second.label;
    // Closing the engine closes its store before anything of the share is removed.
    fleet.members.share_members.erase(member);
  } else if (entry != layout.folders.end()) {
    label = entry->second.folder;
  }
  forget_member_status(fleet, id);
  if (reason != ShareDropReason::Deselected) layout.selected.erase(id);
  if (entry == layout.folders.end()) {
    share_sync::save_layout(fleet.roots);
    return;
  }
  const std::string folder = entry->second.folder;
  layout.folders.erase(entry);
  log_info("condivisione " + id + ": copia locale tolta (" + std::string(reason_name(reason)) +
           ")");
  if (reason == ShareDropReason::FolderRemoved) {
    delete_db(fleet, id);
  } else {
    layout.pending_removal.push_back(state::PendingRemoval{id, folder});
  }
  share_sync::save_layout(fleet.roots);
  process_pending_removals(fleet);
  if (reason == ShareDropReason::Revoked) {
    raise_notice(fleet, id, label, NoticeView(NoticeView::ShareRevoked{label}));
  } else if (reason == ShareDropReason::FolderRemoved) {
    raise_notice(fleet, id, label, NoticeView(NoticeView::ShareFolderRemoved{label}));
  }
  update_member_status(*fleet.shared, fleet.events);
}

void process_pending_removals(FleetContext& fleet) {
  fleet.check_owner();
  auto& layout = fleet.roots.shares_layout;
  if (layout.pending_removal.empty() || !layout.folder_name) return;
  auto queued = std::exchange(layout.pending_removal, {});
  for (state::PendingRemoval& entry : queued) {
    // The folder of a share in use again is that member's folder now.
    const bool in_use =
        layout.selected.contains(entry.id) || fleet.members.share_members.contains(entry.id);
    if (in_use || !remove_queued_folder(fleet, entry)) {
      layout.pending_removal.push_back(std::move(entry));
    }
  }
  share_sync::save_layout(fleet.roots);
}

void close_all_shares(FleetContext& fleet) {
  fleet.check_owner();
  auto members = std::exchange(fleet.members.share_members, {});
  for (auto& [id, member] : members) {
    { auto closing = std::move(member.engine); }
    forget_member_status(fleet, id);
  }
  members.clear();
  fleet.server.server_shares.reset();
  update_member_status(*fleet.shared, fleet.events);
}

void forget_member_status(FleetContext& fleet, std::string_view id) {
  fleet.check_owner();
  const std::string key = share_key(id);
  fleet.shared->with([&](SharedState& s) {
    s.member_states.erase(key);
    s.role_warned.erase(key);
  });
}

void raise_notice(FleetContext& fleet, std::string_view id, const std::optional<std::string>& label,
                  NoticeView notice) {
  fleet.check_owner();
  log_info("avviso " + platform::render::to_text(notice) + " (" + platform::render::to_text(label) +
           ")");
  deliver_event(fleet.events, ServiceEvent{share_key(id), label, std::move(notice)});
}

void delete_db(const FleetContext& fleet, std::string_view id) {
  fleet.check_owner();
  if (fleet.members.share_members.contains(std::string(id))) return;
  remove_store_files(member_db_path(fleet.roots.state_folder, kShareStores, id));
}

void save_layout(const RootLayouts& roots) {
  if (auto saved = state::SharesLayout::save(roots.shares_layout, roots.state_folder); !saved) {
    log_line(logfile::kError, "disposizione delle condivise non salvata: " + saved.error().message);
  }
}

}  // namespace service::fleet::share_sync
