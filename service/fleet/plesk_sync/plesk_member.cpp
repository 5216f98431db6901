/*
 * Runs the Plesk backup folder as a read-only member of the fleet, from the server's offer to an
 * open engine and back. A refresh asks the server for the folder and then opens the member, drops
 * its local copy or leaves things as they are; the user's choices and the checks around a cycle
 * lead to the same open and drop steps. The saved layout carries the names and choices across
 * restarts, while the flags hold the module's state and the last shortage of space. The public
 * operations that act on the fleet check first that they run on its owning thread.
 */
#include "service/fleet/plesk_sync/plesk_member.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/fs/name_rules.h"
#include "platform/text/render.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/free_space_rule.h"
#include "service/fleet/plesk_sync/plesk_removal.h"
#include "service/fleet/root_folders.h"
#include "service/logfile.h"
#include "service/state/folder_names.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"
#include "service/state/member_client.h"
#include "service/state/special_folders.h"

namespace service::fleet::plesk_sync {
namespace {

// A path of one component. The span points at `name` without owning it, so the string has to
// outlive each use of the result.
std::span<const std::string> one(const std::string& name) { return {&name, 1}; }

// Engine and cursor go together, as a cursor is of use only to the member it was kept for. The
// result tells callers whether anything was open, so that they refresh the overall status only
// after a real change.
bool close_member(MemberTable& members) {
  const bool was_open = members.plesk_member.has_value();
  members.plesk_member.reset();
  members.plesk_cursor.clear();
  return was_open;
}

// A folder whose names cannot be read counts as not empty, so the callers treat it as holding the
// user's files.
bool is_empty(const RootLayouts& roots, Components folder) {
  auto names = roots.fs->entry_names(roots.synced_root, folder);
  return names && names->empty();
}

std::optional<state::RootMarker> marker(const RootLayouts& roots, Components folder) {
  return roots.fs->read_account_marker(roots.synced_root, folder, state::kPleskMarker);
}

std::string chosen_name(const RootLayouts& roots, const platform::NamePolicy& names,
                        const protocol::PleskBackupFolder& folder) {
  const std::string base = state::local_folder_name(names, folder.name, folder.id);
  return state::free_folder_name_in(names, roots.synced_root, base, roots.folder_names.app_name);
}

// The name is saved before the folder exists, so that a restart in between goes on with the same
// one. `created` goes back to false because the new name has not been opened yet.
void name_member_folder(RootLayouts& roots, const MemberOpener& opener, std::string name) {
  opener.special_folders->set(special_folder_key::kPlesk, name);
  roots.plesk_layout.folder_name = std::move(name);
  roots.plesk_layout.created = false;
  plesk_sync::save_layout(roots);
}

// The member folder made or found, carrying this account's marker when that is safe to write.
// A recorded name whose folder holds something of the user's and was never the member's is
// given up for a new free name. False when the folder cannot be had; the next refresh tries
// again.
bool member_folder(RootLayouts& roots, const MemberOpener& opener,
                   const protocol::PleskBackupFolder& folder) {
  state::PleskLayout& layout = roots.plesk_layout;
  // The empty path stands for the synced root itself: with the root out of reach nothing may be
  // created.
  if (!find_folder(roots, {})) {
    log_error("cartella Backup Plesk non creata: cartella sincronizzata non raggiungibile");
    return false;
  }
  // Only a folder that was not yet opened as the member's can be given up. It is kept if it is
  // absent, empty or already marked for this account; once `created` is set, its contents are the
  // member's own.
  if (!layout.created) {
    if (auto existing = find_folder(roots, one(*layout.folder_name));
        existing && !is_empty(roots, one(*layout.folder_name)) &&
        marker(roots, one(*layout.folder_name)) != opener.account) {
      std::string renamed = chosen_name(roots, opener.names, folder);
      log_warn("cartella Backup Plesk: " + *layout.folder_name + " contiene già altri file, si usa " +
           renamed);
      name_member_folder(roots, opener, std::move(renamed));
    }
  }
  // Taken after the possible rename, since the span points into the layout and has to show the
  // final name.
  const std::span<const std::string> path = one(*layout.folder_name);
  if (auto made = make_folder(roots, path); !made) {
    log_error("cartella Backup Plesk non creata: " + made.error().error.message);
    return false;
  }
  // Only an empty folder gets the marker: marking one with files in it would claim them for this
  // account.
  if (marker(roots, path) != opener.account && is_empty(roots, path)) {
    // Written beneath the root, so that a folder swapped for a link since it was checked cannot
    // take the marker elsewhere.
    (void)roots.fs->write_account_marker(roots.synced_root, path, state::kPleskMarker,
                                         opener.account);
  }
  return true;
}

// Starts from the fleet's common settings and takes away the rights to delete, move and write,
// which is what makes this member read-only towards the server.
engine::EngineConfig member_config(const engine::EngineConfig& base) {
  engine::EngineConfig config = base;
  config.rights = engine::PerimeterRights{.delete_ = false, .move_ = false, .write = false};
  config.delete_unchanged_permanently = true;
  return config;
}

}  // namespace

// An explicit "not listed" wins over everything else. Next come the account's features if there
// are any, so a listed module can still turn out disabled; the listing alone decides only when
// there are none. No value means that the answer says nothing about the module.
std::optional<bool> module_state(const protocol::AccountStatus& account) {
  const auto listed = account.lists_module(protocol::account_feature::kPleskBackup);
  if (listed == false) return false;
  if (!account.features.empty()) return account.plesk_backup_enabled();
  if (listed == true) return true;
  return std::nullopt;
}

// Brings the member up, or keeps it up, for the folder the server offers. The steps run from
// checks to changes: removed folder, changed server folder, free space, names, folder on disk,
// engine. Each failure returns early, and since finished steps are saved in the layout, a later
// call goes on from there.
void open_plesk_member(MemberTable& members, RootLayouts& roots, FleetFlags& flags,
                       const MemberOpener& opener, protocol::PleskBackupFolder folder) {
  opener.check_owner();
  state::PleskLayout& layout = roots.plesk_layout;

  // A folder that was once opened and is now missing was removed on this computer, so the member
  // is dropped instead of downloading everything again.
  if (layout.created) {
    if (!layout.folder_name) {
      plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::FolderRemoved);
      return;
    }
    auto look = find_folder(roots, one(*layout.folder_name));
    // Only a definite absence counts as removal; another error in looking proves nothing and must
    // not cost the user the local copy.
    if (!look && look.error().gone()) {
      plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::FolderRemoved);
      return;
    }
  }

  // A new id means that the server's folder was made anew, so the database describes something
  // that no longer exists. The engine is closed before its database is deleted. On the first
  // opening there is no old id, and the new one is just recorded.
  if (layout.folder_id != folder.id) {
    if (layout.folder_id) {
      log_info("cartella Backup Plesk ricreata sul server: stato locale rifatto");
      close_member(members);
      plesk_sync::forget_shared_status(*opener.shared);
      plesk_sync::delete_db(members, roots);
    }
    layout.folder_id = folder.id;
    plesk_sync::save_layout(roots);
  }

  // What is already on disk lowers the space needed; without a name there is no local copy, hence
  // 0.
  const std::uint64_t local =
      layout.folder_name
          ? state::tree_size(folder_path(roots.synced_root, one(*layout.folder_name)))
          : 0;
  auto available = opener.environment.free_space(roots.synced_root);
  std::optional<PleskShortage> shortage;
  // Unknown free space does not hold the member back: `shortage` stays empty and the opening goes
  // on.
  if (!available) {
    log_warn("spazio libero sul disco non letto: " + available.error().message);
  } else {
    shortage = check_free_space(folder.size, local, *available);
  }
  if (shortage) {
    // A member that is already open is closed as well, since going on with the download could fill
    // the disk.
    if (close_member(members)) {
      plesk_sync::forget_shared_status(*opener.shared);
      update_member_status(*opener.shared, opener.events);
    }
    // Warns only on the step from enough space to too little. The old value is therefore tested
    // before the assignment below, which renews the figures on each call without a second notice.
    if (!flags.plesk_no_space) {
      log_warn("cartella Backup Plesk: spazio sul disco insufficiente (" +
           std::to_string(shortage->available) + " liberi, " + std::to_string(shortage->required) +
           " necessari)");
      plesk_sync::raise_notice(opener, NoticeView{NoticeView::PleskBackupNoSpace{
                                           shortage->required, shortage->available}});
    }
    flags.plesk_no_space = shortage;
    return;
  }
  if (flags.plesk_no_space) {
    log_info("cartella Backup Plesk: ora c'è spazio sul disco");
    flags.plesk_no_space.reset();
  }

  // This comes after the checks above so that they apply to an open member too. With the engine
  // running only the server's newer cursor is taken over.
  if (members.plesk_member) {
    members.plesk_cursor = std::move(folder.cursor);
    return;
  }

  if (!layout.folder_name) {
    std::string name = chosen_name(roots, opener.names, folder);
    log_info("cartella Backup Plesk: " + name);
    name_member_folder(roots, opener, std::move(name));
  }
  // The folder for local copies gets its own free name once, recorded at once so that later
  // openings use the same one.
  if (!layout.aside_name) {
    std::string aside = state::free_folder_name_in(opener.names, roots.synced_root,
                                                   roots.folder_names.plesk_aside_folder,
                                                   roots.folder_names.app_name);
    opener.special_folders->set(special_folder_key::kPleskAside, aside);
    layout.aside_name = std::move(aside);
    plesk_sync::save_layout(roots);
  }

  if (!member_folder(roots, opener, folder)) return;
  // A copy taken only now, because preparing the folder may have replaced the recorded name.
  const std::string name = *layout.folder_name;

  http::SyncApiHandle plesk_client = opener.client->for_plesk_backup();
  if (!plesk_client) {
    log_warn("il client non gestisce la cartella Backup Plesk");
    return;
  }
  auto fs = member_fs(roots, one(name));
  if (!fs) return;
  // Local copies go to a folder beside the member's and not inside it, where they would be taken
  // for part of the backup.
  fs->set_local_copies_dir(folder_path(roots.synced_root, one(*layout.aside_name)));

  MemberSink::Member member{std::string(kPleskKey), roots.synced_root, name, name};
  MemberRecipe recipe{
      .db_path = (std::filesystem::path(roots.state_folder) / kPleskStore).string(),
      .fs = std::make_unique<platform::StdFs>(std::move(*fs)),
      .names = std::make_shared<platform::NamePolicyRules>(opener.names),
      .client = std::make_shared<MemberClient>(folder.root_id, std::move(plesk_client)),
      .sink = std::make_unique<MemberSink>(std::move(member), opener.shared, opener.events),
      .config = member_config(opener.engine_config),
  };
  auto opened = open_member_engine(std::move(recipe), opener.environment);
  if (!opened) {
    log_error("motore della cartella Backup Plesk non aperto: " + opened.error().message);
    return;
  }
  // Refers into `opened` and is valid only until the engine is moved into the table below.
  engine::Engine& engine = *opened;
  // Protection and the user's pause are in place before the engine joins the table, so that it
  // cannot run a cycle without them.
  install_protection(engine, opener.protection, flags.account_kind, MemberKind::Plesk, name);
  engine.set_user_paused(flags.user_paused);
  (void)engine.forget_cursor();

  log_info("cartella Backup Plesk aperta in " + name + " (sola lettura)");
  // Set only once the engine has opened: after an earlier failure the folder still counts as new
  // and may be given another name.
  if (!layout.created) {
    layout.created = true;
    plesk_sync::save_layout(roots);
  }
  // Read before the engine is moved away, and published so that the member shows up with a state
  // from the start.
  const engine::SyncState state = engine.state();
  opener.shared->with([&](SharedState& s) { s.member_states[std::string(kPleskKey)] = state; });
  members.plesk_member = std::move(*opened);
  members.plesk_cursor = std::move(folder.cursor);
}

// A failed save is logged and not passed on: the layout in memory stays in force, and callers
// carry on.
void save_layout(const RootLayouts& roots) {
  auto saved = state::PleskLayout::save(roots.plesk_layout, roots.state_folder);
  if (!saved)
    log_error("disposizione della cartella Backup Plesk non salvata: " + saved.error().message);
}

void raise_notice(const MemberOpener& opener, NoticeView notice) {
  opener.check_owner();
  log_info("avviso " + platform::render::to_text(notice));
  deliver_event(opener.events,
                ServiceEvent{std::string(kPleskKey), std::nullopt, std::move(notice)});
}

// Builds the whole view afresh from flags, offer and layout and replaces the shared one, so
// callers publish after changing any of these.
void publish_view(const FleetFlags& flags, const ServerPicture& server, const RootLayouts& roots,
                  const MemberOpener& opener) {
  opener.check_owner();
  const state::PleskLayout& layout = roots.plesk_layout;
  PleskBackupView view;
  // Points into the server picture, and is null unless the offer is of kind Folder and really
  // holds one; size and files then read 0.
  const protocol::PleskBackupFolder* offered =
      server.plesk_folder.kind == PleskOffer::Kind::Folder && server.plesk_folder.folder
          ? &*server.plesk_folder.folder
          : nullptr;
  // An unknown module state counts as not available, as only an explicit true passes the
  // comparison.
  view.available = flags.plesk_module == true && offered != nullptr;
  view.selected = !layout.deselected;
  view.ask_continue = layout.ask_continue;
  view.size = offered ? offered->size : 0;
  view.files = offered ? offered->files : 0;
  view.folder = layout.folder_name;
  // The name is recorded before the folder is needed, so it is shown only if the folder can be
  // found on disk.
  if (layout.aside_name && find_folder(roots, one(*layout.aside_name))) {
    view.aside_folder = layout.aside_name;
  }
  if (flags.plesk_no_space) {
    view.no_space = DiskNeedView{flags.plesk_no_space->required, flags.plesk_no_space->available};
  }
  opener.shared->with([&](SharedState& s) { s.plesk_backup = std::move(view); });
}

void follow_module(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                   FleetFlags& flags, const MemberOpener& opener,
                   const protocol::AccountStatus& account) {
  opener.check_owner();
  // An answer that says nothing about the module leaves flag, offer and member untouched.
  if (const std::optional<bool> enabled = module_state(account)) {
    // The flag may still be empty, and empty differs from both true and false, so the first clear
    // answer is logged as well.
    if (flags.plesk_module != *enabled) {
      log_info(*enabled ? "cartella Backup Plesk disponibile"
                    : "cartella Backup Plesk non disponibile");
    }
    flags.plesk_module = *enabled;
    // Done for each negative answer and not just on a change, so a local copy that is still around
    // is dropped the next time.
    if (!*enabled) {
      server.plesk_folder = PleskOffer{};
      plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Unavailable);
    }
  }
  plesk_sync::publish_view(flags, server, roots, opener);
}

// The regular round: finish what is left over from a removal, ask the server, then open or drop
// the member to match the answer and the user's choice. An error that does not say the backup is
// off changes nothing, and the next round asks again.
void refresh_member(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                    FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  // Comes before the module check, so that a folder waiting to be set aside is moved even when the
  // module is off.
  plesk_sync::set_aside(members, roots, opener);
  if (flags.plesk_module != true) {
    plesk_sync::finish_pending_removal(members, roots, opener);
    return;
  }
  state::PleskLayout& layout = roots.plesk_layout;
  // A new member waits for the first sync to be done; one that already has a folder name goes on
  // regardless.
  if (!flags.first_sync_done && !layout.folder_name) return;

  auto answer = opener.client->plesk_backup();
  if (!answer) {
    const protocol::ClientError& error = answer.error();
    // These two codes are a clear statement that the backup is not offered, handled like an empty
    // answer. A network fault or another code must not cost the local copy.
    if (error.kind() == protocol::ClientError::Kind::Api &&
        (error.api_error().code == protocol::ErrorCode::PleskBackupDisabled ||
         error.api_error().code == protocol::ErrorCode::FeatureDisabled)) {
      server.plesk_folder = PleskOffer{PleskOffer::Kind::None, std::nullopt};
      plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Unavailable);
      plesk_sync::publish_view(flags, server, roots, opener);
    } else {
      log_warn("cartella Backup Plesk non letta: " + error.text());
    }
    return;
  }
  if (!*answer) {
    server.plesk_folder = PleskOffer{PleskOffer::Kind::None, std::nullopt};
    plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Unavailable);
    plesk_sync::finish_pending_removal(members, roots, opener);
    plesk_sync::publish_view(flags, server, roots, opener);
    return;
  }

  protocol::PleskBackupFolder folder = std::move(**answer);
  // Stored as a copy because the local object is moved into the opening further down.
  server.plesk_folder = PleskOffer{PleskOffer::Kind::Folder, folder};
  // The question is put once. Saving the flag before raising the notice keeps a restart in between
  // from asking again.
  if (layout.ask_continue && !layout.ask_notified) {
    layout.ask_notified = true;
    plesk_sync::save_layout(roots);
    plesk_sync::raise_notice(opener, NoticeView{NoticeView::PleskBackupChoice{}});
  }
  if (layout.deselected) {
    plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Deselected);
  } else {
    plesk_sync::open_plesk_member(members, roots, flags, opener, std::move(folder));
  }
  plesk_sync::finish_pending_removal(members, roots, opener);
  plesk_sync::publish_view(flags, server, roots, opener);
}

void set_selected(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                  FleetFlags& flags, const MemberOpener& opener, bool selected) {
  opener.check_owner();
  log_info(selected ? "cartella Backup Plesk: da sincronizzare"
                : "cartella Backup Plesk: da non sincronizzare più");
  // The choice is saved before acting on it, so it holds even if the member cannot be opened now.
  roots.plesk_layout.deselected = !selected;
  plesk_sync::save_layout(roots);
  if (selected) {
    // Forgetting the old shortage lets the opening warn again if space is still lacking, so the
    // user who just selected the folder gets an answer.
    flags.plesk_no_space.reset();
    // Without a known offer nothing is opened here; the next refresh that finds the folder does
    // it.
    if (server.plesk_folder.kind == PleskOffer::Kind::Folder && server.plesk_folder.folder) {
      plesk_sync::open_plesk_member(members, roots, flags, opener, *server.plesk_folder.folder);
    }
  } else {
    plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Deselected);
  }
  plesk_sync::publish_view(flags, server, roots, opener);
}

// Either answer settles the question for good. Continuing leaves the member as it is, while
// stopping deselects it and has its folder set aside.
void answer_choice(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                   FleetFlags& flags, const MemberOpener& opener, bool keep) {
  opener.check_owner();
  state::PleskLayout& layout = roots.plesk_layout;
  log_info(std::string("cartella Backup Plesk: scelta dell'utente «") + (keep ? "continua" : "smetti") +
       "»");
  layout.ask_continue = false;
  layout.ask_notified = true;
  if (keep) {
    plesk_sync::save_layout(roots);
  } else {
    layout.deselected = true;
    // The engine has to let go of the folder before it is moved.
    const bool was_open = close_member(members);
    flags.plesk_no_space.reset();
    plesk_sync::forget_shared_status(*opener.shared);
    if (layout.folder_name) {
      // The name moves from folder_name to pending_archive, so the layout no longer has a member
      // folder but still knows what to set aside. A later selection starts with a new name, no id
      // and `created` false.
      layout.pending_archive = std::exchange(layout.folder_name, std::nullopt);
      layout.created = false;
      layout.folder_id.reset();
    }
    // Saved before the move: if that is interrupted, the next refresh finds the pending name and
    // tries again.
    plesk_sync::save_layout(roots);
    plesk_sync::set_aside(members, roots, opener);
    if (was_open) update_member_status(*opener.shared, opener.events);
  }
  plesk_sync::publish_view(flags, server, roots, opener);
}

// True only when the member's folder is really there, so that a missing folder is not taken by the
// cycle for a mass of deleted files.
bool check_before_cycle(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                        FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  const state::PleskLayout& layout = roots.plesk_layout;
  if (layout.folder_name) {
    auto look = find_folder(roots, one(*layout.folder_name));
    if (look) return true;
    // Nothing is known of a folder that cannot be looked at now: no cycle, nothing forgotten.
    if (!look.error().gone()) return false;
  }
  // Reached when the folder is gone or has no recorded name: the member is dropped, and no cycle
  // may run on it.
  plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::FolderRemoved);
  plesk_sync::publish_view(flags, server, roots, opener);
  return false;
}

void check_after_stopped_cycle(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                               FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  if (!members.plesk_member) return;
  // A copy of the state, so that `stopped` does not point into the engine that may be dropped
  // below.
  const engine::SyncState state = members.plesk_member->state();
  const auto* stopped = state.get_if<engine::SyncState::Stopped>();
  // Only this reason shows that the server has withdrawn the backup. Any other state is logged,
  // and the member stays open with its files in place.
  if (stopped && stopped->reason.is<engine::StopReason::PleskBackupDisabled>()) {
    server.plesk_folder = PleskOffer{PleskOffer::Kind::None, std::nullopt};
    plesk_sync::drop_local_copy(members, roots, flags, opener, PleskDropReason::Unavailable);
    plesk_sync::publish_view(flags, server, roots, opener);
    return;
  }
  log_warn("cartella Backup Plesk ferma: " + platform::render::to_text(state));
}

}  // namespace service::fleet::plesk_sync
