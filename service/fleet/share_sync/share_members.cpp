/*
 * Gives a share its folder, store and read-only engine, and takes them away again. `ensure_share`
 * is the way in: it settles the folder (taken back from the removal queue, renamed or newly named)
 * and hands over to `open_share_member`, which builds the engine and puts it in the member table.
 * `remove_share` goes the other way, closing the engine first and then passing a folder that is
 * still wanted gone through a saved queue, which `process_pending_removals` works off, possibly
 * over several turns. The layout ties the two paths together, so that names, unfinished folders
 * and waiting removals can outlast the process.
 */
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
  // The entry takes the share's present name and owner, so `follow_rename` sees no difference and
  // the folder keeps the name it had. With `created` true, `ensure_share` goes on to look for the
  // folder and retires the share if it has vanished meanwhile.
  layout.folders[share.id] = state::ShareFolder{queued->folder, share.name,
                                                share.owner.display_name, share.permissions.edit,
                                                /*created=*/true};
  layout.pending_removal.erase(queued);
}

// Names the shares folder in the synced root and records it.
void name_shares_folder(RootLayouts& roots, const MemberOpener& opener) {
  const std::string name =
      state::free_folder_name_in(opener.names, roots.synced_root, roots.folder_names.shares_folder,
                                 roots.folder_names.app_name);
  log_info("cartella delle condivise: " + name);
  opener.special_folders->set(special_folder_key::kShared, name);
  roots.shares_layout.folder_name = name;
  // Recorded along with the folder name because readers prefer the recorded value: a default that
  // changes later does not redirect an existing layout.
  if (!roots.shares_layout.aside_name) {
    roots.shares_layout.aside_name = roots.folder_names.shares_aside_folder;
  }
  share_sync::save_layout(roots);
}

// Makes the shares folder and its account marker; false when there is no shares folder.
bool make_shares_folder(const RootLayouts& roots, const MemberOpener& opener) {
  if (!find_folder(roots, {})) {
    log_error("cartella delle condivise non creata: " + std::string(kRootUnreachable));
    return false;
  }
  const std::vector<std::string> path = {*roots.shares_layout.folder_name};
  if (auto made = make_folder(roots, path); !made) {
    log_error("cartella delle condivise non creata: " + made.error().error.message);
    return false;
  }
  if (roots.fs->read_account_marker(roots.synced_root, path, state::kSharedMarker) !=
      opener.account) {
    // The marker only lets start-up recognise the folder; a failed write costs nothing now.
    (void)state::RootMarker::write(opener.account, shares_folder_path(roots), state::kSharedMarker);
  }
  return true;
}

// Renames `from` to `to` inside the shares folder, beneath the synced root and never replacing
// anything. False, with nothing renamed and nothing logged, when `from` is not a real folder or
// `to` is taken.
bool rename_share_folder(const RootLayouts& roots, std::string_view id, const std::string& from,
                         const std::string& to) {
  const std::vector<std::string> shares = {*roots.shares_layout.folder_name};
  const std::vector<std::string> from_path = {shares.front(), from};
  if (!find_folder(roots, from_path)) return false;
  if (auto taken = roots.fs->has_entry(roots.synced_root, shares, to); !taken || *taken) {
    return false;
  }
  auto moved = roots.fs->move_folder(roots.synced_root, shares, from, shares, to);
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
bool remove_queued_folder(const MemberTable& members, const RootLayouts& roots,
                          const MemberOpener& opener, const state::PendingRemoval& entry) {
  const std::string& id = entry.id;
  const std::vector<std::string> path = {*roots.shares_layout.folder_name, entry.folder};
  if (auto found = find_folder(roots, path); !found) {
    if (!found.error().gone()) {
      log_warn("condivisione " + id + ": cartella non ancora tolta (" +
               found.error().error.message + "), nuovo tentativo più tardi");
      return false;
    }
    delete_db(members, roots, id);
    return true;
  }
  // By now a different folder may carry the queued name, so the marker decides. For id 12 and
  // folder Foto, the folder goes to the bin if its marker reads 12; with a marker of 15, or none,
  // it stays and just the store is deleted.
  if (roots.fs->read_text_marker(roots.synced_root, path, state::kShareMarker) != id) {
    log_warn("condivisione " + id + ": la cartella " + entry.folder +
             " non ha il suo segno, lasciata dov'è");
    delete_db(members, roots, id);
    return true;
  }
  auto failed = [&](const std::string& text) {
    log_warn("condivisione " + id + ": cartella non ancora tolta (" + text +
             "), nuovo tentativo più tardi");
    return false;
  };
  if (!find_folder(roots, std::vector{*roots.shares_layout.folder_name})) {
    return failed("cartella delle condivise non raggiungibile");
  }
  static const platform::std_fs::SystemVolumeProbe probe;
  auto fs = platform::StdFs::new_(shares_folder_path(roots), probe, *opener.environment.fs_calls);
  if (!fs) return failed(fs.error().message);
  fs->set_local_copies_dir(folder_path(shares_folder_path(roots), std::vector{aside_name(roots)}));
  // The layout's folder names are single valid components (checked when it is loaded).
  if (auto trashed = fs->delete_to_trash(platform::RelPath(std::vector{entry.folder})); !trashed) {
    return failed(trashed.error().message);
  }
  log_info("condivisione " + id + ": cartella " + entry.folder + " nel cestino del sistema");
  // The store goes last: when the bin refuses the folder, both folder and store stay for the next
  // turn.
  delete_db(members, roots, id);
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

// Runs again for a selected share with each list that is read, so it starts from what is already
// there. A running member gets the new list cursor and, if its name or owner changed, a close,
// rename and reopen; a share without a member has its folder found or named and is then opened.
// Several steps return early on failure and leave the rest to a later call.
void ensure_share(MemberTable& members, RootLayouts& roots, const FleetFlags& flags,
                  const MemberOpener& opener, const protocol::SharedFolder& share) {
  opener.check_owner();
  if (!accept_share_id(share.id)) return;
  auto& layout = roots.shares_layout;
  const std::string label = share_label(roots, opener.names, share);
  if (auto entry = layout.folders.find(share.id);
      entry != layout.folders.end() && entry->second.edit != share.permissions.edit) {
    // Recorded at once, so that the notice is raised once per change. A running engine needs no
    // reopening, since its rights do not depend on `edit`.
    entry->second.edit = share.permissions.edit;
    share_sync::save_layout(roots);
    raise_notice(opener, share.id, label,
                 NoticeView(NoticeView::ShareRightsChanged{label, share.permissions.edit}));
  }

  if (auto member = members.share_members.find(share.id); member != members.share_members.end()) {
    member->second.list_cursor = share.cursor;
    const auto entry = layout.folders.find(share.id);
    if (entry != layout.folders.end() && (entry->second.server_name != share.name ||
                                          entry->second.owner != share.owner.display_name)) {
      // Closing the engine closes its store before the folder moves under it.
      members.share_members.erase(member);
      follow_rename(roots, opener, share);
      open_share_member(members, roots, flags, opener, share);
    }
    return;
  }

  // Has to come before the lookup below, which would otherwise find no entry and lead to a new
  // folder being named.
  take_back_queued_folder(roots.shares_layout, share);
  // An entry with `created` false has not had its engine opened yet, so a missing folder is just
  // unfinished setup. With `created` true, a missing folder retires the share instead of
  // downloading it again.
  if (const auto entry = layout.folders.find(share.id);
      entry != layout.folders.end() && entry->second.created) {
    const std::optional<bool> gone = share_folder_gone(roots, entry->second.folder);
    // A folder that could not be looked at is left for the next list.
    if (!gone) return;
    if (*gone) {
      remove_share(members, roots, opener, share.id, ShareDropReason::FolderRemoved);
      return;
    }
  }

  if (!layout.folder_name) name_shares_folder(roots, opener);
  if (!make_shares_folder(roots, opener)) return;

  if (layout.folders.contains(share.id)) {
    follow_rename(roots, opener, share);
  } else {
    const std::string folder = choose_folder_name(roots, opener.names, share);
    // Saved with `created` false before the folder exists: if opening fails or the process ends
    // here, the next call reuses this name and does not take the missing folder for a deletion.
    layout.folders[share.id] = state::ShareFolder{folder, share.name, share.owner.display_name,
                                                  share.permissions.edit, /*created=*/false};
    share_sync::save_layout(roots);
  }
  open_share_member(members, roots, flags, opener, share);
}

// Needs a layout entry and a named shares folder, and leaves the member table untouched when a
// step fails. The member enters the table last, so a share found there has had its engine opened;
// one that failed halfway keeps its layout entry and can be tried again with the next list.
void open_share_member(MemberTable& members, RootLayouts& roots, const FleetFlags& flags,
                       const MemberOpener& opener, const protocol::SharedFolder& share) {
  opener.check_owner();
  if (!accept_share_id(share.id)) return;
  auto& layout = roots.shares_layout;
  const auto entry = layout.folders.find(share.id);
  if (entry == layout.folders.end() || !layout.folder_name) return;
  const std::string folder = entry->second.folder;
  const std::vector<std::string> path = {*layout.folder_name, folder};

  http::SyncApiHandle client = opener.client ? opener.client->for_shared(share.id) : nullptr;
  if (!client) {
    log_warn("il client non gestisce le cartelle condivise");
    return;
  }
  if (!find_folder(roots, {})) {
    log_error("cartella della condivisione " + share.id +
              " non creata: " + std::string(kRootUnreachable));
    return;
  }
  if (auto made = make_folder(roots, path); !made) {
    log_error("cartella della condivisione " + share.id +
              " non creata: " + made.error().error.message);
    return;
  }
  if (roots.fs->read_text_marker(roots.synced_root, path, state::kShareMarker) != share.id) {
    // Without its marker the folder is never sent to the recycle bin: the copy stays on disk.
    (void)state::write_text_marker(folder_path(roots.synced_root, path), state::kShareMarker,
                                   share.id);
  }

  auto fs = member_fs(roots, path);
  if (!fs) return;
  // Points at a subfolder of the aside folder named after the share's folder, outside the share's
  // own tree. With a shares folder Condivise, an aside folder Copie and a share folder Foto, that
  // is Foto inside Copie inside Condivise.
  fs->set_local_copies_dir(
      folder_path(shares_folder_path(roots), std::vector{aside_name(roots), folder}));

  const std::string key = share_key(share.id);
  const std::string label = share_label(roots, opener.names, share);
  const std::string prefix = share_folder_text(roots, folder);
  MemberSink::Member member{key, roots.synced_root, prefix, label};
  engine::EngineConfig config = opener.engine_config;
  // A share that allows editing gets the same rights as one that does not: none of the three.
  // `edit` serves the view and the notices.
  config.rights = engine::PerimeterRights{.delete_ = false, .move_ = false, .write = false};
  MemberRecipe recipe{
      .db_path = member_db_path(roots.state_folder, kShareStores, share.id),
      .fs = std::make_unique<platform::StdFs>(std::move(*fs)),
      .names = std::make_shared<platform::NamePolicyRules>(opener.names),
      .client = std::make_shared<MemberClient>("0", std::move(client)),
      .sink = std::make_unique<MemberSink>(std::move(member), opener.shared, opener.events),
      .config = std::move(config),
  };
  auto opened = open_member_engine(std::move(recipe), opener.environment);
  if (!opened) {
    log_error("motore della condivisione " + share.id + " non aperto: " + opened.error().to_text());
    return;
  }
  engine::Engine engine = std::move(*opened);
  // Confirmation not applicable and no upload guard: a share member sends nothing.
  install_protection(
      engine, member_protection(opener.protection, flags.account_kind, MemberKind::Share, prefix));
  engine.set_user_paused(flags.user_paused);
  // Every opening lists the share's whole tree again.
  (void)engine.forget_cursor();
  log_info("condivisione " + share.id + " aperta nella cartella " + folder + " (sola lettura)");
  // Set after the engine has opened and not before; from here on a missing folder is read as
  // removed by the user.
  if (!entry->second.created) {
    entry->second.created = true;
    share_sync::save_layout(roots);
  }
  const engine::SyncState state = engine.state();
  opener.shared->with([&](SharedState& s) { s.member_states.insert_or_assign(key, state); });
  members.share_members.insert_or_assign(
      share.id, ShareMember{std::move(engine), label, folder, share.cursor});
}

std::string choose_folder_name(const RootLayouts& roots, const platform::NamePolicy& names,
                               const protocol::SharedFolder& share) {
  const auto taken = state::share_name_taken(names, roots.shares_layout, roots.folder_names,
                                             roots.synced_root, share.id);
  return state::disambiguated_share_name(names, share_label(roots, names, share), share.id, taken);
}

// The share's engine must be closed by the time this runs, since the folder may move;
// `ensure_share` sees to that. The recorded folder changes only after the move succeeded, so the
// layout keeps naming the folder that is on disk.
void follow_rename(RootLayouts& roots, const MemberOpener& opener,
                   const protocol::SharedFolder& share) {
  opener.check_owner();
  auto& layout = roots.shares_layout;
  auto entry = layout.folders.find(share.id);
  if (entry == layout.folders.end()) return;
  if (entry->second.server_name == share.name && entry->second.owner == share.owner.display_name) {
    return;
  }
  const std::string renamed = choose_folder_name(roots, opener.names, share);
  if (opener.names.normalize_name(renamed) != opener.names.normalize_name(entry->second.folder) &&
      layout.folder_name) {
    if (rename_share_folder(roots, share.id, entry->second.folder, renamed)) {
      entry->second.folder = renamed;
    }
  }
  // Stored even when the folder kept its old name. If Foto becomes Viaggi and the move fails, the
  // entry holds the folder Foto with the server name Viaggi; the next list shows no difference,
  // and the move is not tried again on each refresh.
  entry->second.server_name = share.name;
  entry->second.owner = share.owner.display_name;
  share_sync::save_layout(roots);
}

// Retires a share in a fixed order: engine closed, status cleared, layout changed and saved,
// folder dealt with, notice raised. `id` is still read after the member and its layout entry are
// erased, so it must not refer to a string inside either. Without a layout entry there is no
// recorded copy to remove, and the work ends after the save, with no notice.
void remove_share(MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                  const std::string& id, ShareDropReason reason) {
  opener.check_owner();
  auto& layout = roots.shares_layout;
  const auto entry = layout.folders.find(id);
  std::string label = id;
  if (auto member = members.share_members.find(id); member != members.share_members.end()) {
    label = member->second.label;
    // Closing the engine closes its store before anything of the share is removed.
    members.share_members.erase(member);
  } else if (entry != layout.folders.end()) {
    label = entry->second.folder;
  }
  forget_member_status(opener, id);
  // `process_pending_removals` leaves a selected share's folder alone, so the selection has to go
  // before the queue runs. For `Deselected` the callers have already seen to it.
  if (reason != ShareDropReason::Deselected) layout.selected.erase(id);
  if (entry == layout.folders.end()) {
    share_sync::save_layout(roots);
    return;
  }
  const std::string folder = entry->second.folder;
  layout.folders.erase(entry);
  log_info("condivisione " + id + ": copia locale tolta (" + std::string(reason_name(reason)) +
           ")");
  // With the folder already gone there is nothing to move to the bin and just the store is left.
  // `delete_db` ignores a share with an open member, so the erase above has to come first.
  if (reason == ShareDropReason::FolderRemoved) {
    delete_db(members, roots, id);
  } else {
    layout.pending_removal.push_back(state::PendingRemoval{id, folder});
  }
  // Saved with the removal queued, so that a folder the next call cannot remove, or does not get
  // to, is still picked up after a restart.
  share_sync::save_layout(roots);
  process_pending_removals(members, roots, opener);
  if (reason == ShareDropReason::Revoked) {
    raise_notice(opener, id, label, NoticeView(NoticeView::ShareRevoked{label}));
  } else if (reason == ShareDropReason::FolderRemoved) {
    raise_notice(opener, id, label, NoticeView(NoticeView::ShareFolderRemoved{label}));
  }
  update_member_status(*opener.shared, opener.events);
}

void process_pending_removals(const MemberTable& members, RootLayouts& roots,
                              const MemberOpener& opener) {
  opener.check_owner();
  auto& layout = roots.shares_layout;
  if (layout.pending_removal.empty() || !layout.folder_name) return;
  // The queue is emptied and refilled with what must wait, in the same order. With 7, 9 and 12
  // queued, where 9 is selected again and 12 cannot be moved, 7 is dropped and the queue ends as
  // 9, 12. An entry in use stays until `take_back_queued_folder` claims it or the share is no
  // longer in use.
  auto queued = std::exchange(layout.pending_removal, {});
  for (state::PendingRemoval& entry : queued) {
    // The folder of a share in use again is that member's folder now.
    const bool in_use =
        layout.selected.contains(entry.id) || members.share_members.contains(entry.id);
    if (in_use || !remove_queued_folder(members, roots, opener, entry)) {
      layout.pending_removal.push_back(std::move(entry));
    }
  }
  share_sync::save_layout(roots);
}

// Stops the members without giving up their copies: the layout is not passed in, so folders,
// stores and selections stay for when the module is on again. Dropping the server list also keeps
// `set_share_selected` from opening a share meanwhile.
void close_all_shares(MemberTable& members, ServerPicture& server, const MemberOpener& opener) {
  opener.check_owner();
  auto closing_members = std::exchange(members.share_members, {});
  for (auto& [id, member] : closing_members) {
    { auto closing = std::move(member.engine); }
    forget_member_status(opener, id);
  }
  closing_members.clear();
  server.server_shares.reset();
  update_member_status(*opener.shared, opener.events);
}

void forget_member_status(const MemberOpener& opener, std::string_view id) {
  opener.check_owner();
  const std::string key = share_key(id);
  opener.shared->with([&](SharedState& s) {
    s.member_states.erase(key);
    s.role_warned.erase(key);
  });
}

void raise_notice(const MemberOpener& opener, std::string_view id,
                  const std::optional<std::string>& label, NoticeView notice) {
  opener.check_owner();
  log_info("avviso " + platform::render::to_text(notice) + " (" + platform::render::to_text(label) +
           ")");
  deliver_event(opener.events, ServiceEvent{share_key(id), label, std::move(notice)});
}

void delete_db(const MemberTable& members, const RootLayouts& roots, std::string_view id) {
  // An open member still uses its store, so callers must take the member out of the table before
  // this has any effect.
  if (members.share_members.contains(std::string(id))) return;
  remove_store_files(member_db_path(roots.state_folder, kShareStores, id));
}

void save_layout(const RootLayouts& roots) {
  // A failed save is logged and not passed on: the layout in memory stays in force, and the next
  // save hands it over whole.
  if (auto saved = state::SharesLayout::save(roots.shares_layout, roots.state_folder); !saved) {
    log_line(logfile::kError, "disposizione delle condivise non salvata: " + saved.error().message);
  }
}

}  // namespace service::fleet::share_sync
