/*
 * Gives up a member's local copy in two stages. drop_local_copy closes the member, takes the
 * folder name out of the layout and queues it as pending_removal or pending_archive.
 * finish_pending_removal and set_aside then work such an entry off, on the spot or at a later try.
 * Both lead to finished on success and to after_failed_try on an error, and both save the layout
 * at the end. The pending entry in the saved layout is thus the only memory of unfinished work.
 */
#include "service/fleet/plesk_sync/plesk_removal.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/fs/fs_error.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_status.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/root_folders.h"
#include "service/logfile.h"
#include "service/state/folder_scan.h"
#include "service/state/plesk_folder.h"
#include "service/state/special_folders.h"
#include "service/text.h"

namespace service::fleet::plesk_sync {
namespace {

std::string in_root(const RootLayouts& roots, const std::string& name) {
  return folder_path(roots.synced_root, std::span<const std::string>(&name, 1));
}

// The marker refusal, told apart from a failed attempt, counts only while something is still at
// the path: a folder that vanished in between is retried, and then counts as done.
bool refused_unmarked(const platform::FsError& error, const std::string& path) {
  // Kind and text must both match: an ordinary access failure may also be PermissionDenied, and
  // that one has to be retried, not abandoned.
  if (error.kind != platform::FsErrorKind::PermissionDenied ||
      error.message != state::kNoPleskMarkerText) {
    return false;
  }
  // The error_code form does not throw, and symlink_status looks at the entry itself, so a
  // dangling link still counts as present. A failed look returns false, which keeps the entry for
  // another try.
  std::error_code failed;
  const auto status = std::filesystem::symlink_status(path, failed);
  return !failed && status.type() != std::filesystem::file_type::not_found;
}

// The old folder is no longer the fleet's business. "plesk" stays while a member folder is
// named: it is then the open member's folder.
void release_old_folder(const MemberTable& members, const RootLayouts& roots,
                        const MemberOpener& opener) {
  // Two separate guards: a named folder protects the special folder entry, while delete_db checks
  // for an open member by itself.
  if (!roots.plesk_layout.folder_name) opener.special_folders->remove(special_folder_key::kPlesk);
  plesk_sync::delete_db(members, roots);
}

// `pending` refers to one of the layout's own entries and is cleared in memory only, so the caller
// has to save the layout afterwards.
void finished(const MemberTable& members, const RootLayouts& roots, const MemberOpener& opener,
              std::optional<std::string>& pending) {
  pending.reset();
  release_old_folder(members, roots, opener);
}

// A failed try at the old folder that `pending` names: abandoned, the folder untouched, for
// want of this account's marker; kept for the next try otherwise.
void after_failed_try(const MemberTable& members, const RootLayouts& roots,
                      const MemberOpener& opener, std::optional<std::string>& pending,
                      const platform::FsError& error, const std::string& path,
                      std::string_view not_yet) {
  const std::string name = *pending;
  if (refused_unmarked(error, path)) {
    log_warn("cartella " + name + " senza segno: lasciata dov'è (" + error.message + ")");
    finished(members, roots, opener, pending);
  } else {
    // Nothing is changed on this branch: the entry stays set, and the caller's save writes it out
    // again.
    log_warn("cartella " + name + " " + std::string(not_yet) + " (" + error.message +
         "), nuovo tentativo più tardi");
  }
}

}  // namespace

std::string_view drop_reason_name(PleskDropReason reason) {
  switch (reason) {
    case PleskDropReason::Unavailable:
      return "Unavailable";
    case PleskDropReason::Deselected:
      return "Deselected";
    case PleskDropReason::FolderRemoved:
      return "FolderRemoved";
  }
  // Reached only by a value outside the three enumerators; without it the function would run off
  // its end.
  return "Unavailable";
}

void drop_local_copy(MemberTable& members, RootLayouts& roots, FleetFlags& flags,
                     const MemberOpener& opener, PleskDropReason reason) {
  opener.check_owner();
  state::PleskLayout& layout = roots.plesk_layout;
  // Read before the reset below, because the early return reports a status change only if a member
  // was really open.
  const bool was_open = members.plesk_member.has_value();
  // Has to precede every path to delete_db, which does nothing while a member is set.
  members.plesk_member.reset();
  members.plesk_cursor.clear();
  flags.plesk_no_space.reset();
  plesk_sync::forget_shared_status(*opener.shared);
  // Set ahead of the early return, so the choice is saved even when the layout names no folder.
  if (reason == PleskDropReason::FolderRemoved) layout.deselected = true;

  // Emptying folder_name here is what later lets release_old_folder drop the special folder entry.
  std::optional<std::string> old = std::exchange(layout.folder_name, std::nullopt);
  if (!old) {
    if (was_open) update_member_status(*opener.shared, opener.events);
    plesk_sync::save_layout(roots);
    return;
  }
  log_info("cartella Backup Plesk: copia locale eliminata (" + std::string(drop_reason_name(reason)) +
       ")");
  layout.created = false;
  layout.folder_id.reset();
  switch (reason) {
    // The folder is already gone, so nothing is queued and the special folder and the store go at
    // once.
    case PleskDropReason::FolderRemoved:
      opener.special_folders->remove(special_folder_key::kPlesk);
      plesk_sync::delete_db(members, roots);
      break;
    case PleskDropReason::Deselected:
      layout.pending_removal = std::move(old);
      break;
    case PleskDropReason::Unavailable:
      layout.pending_archive = std::move(old);
      break;
  }
  // Saved before any folder is deleted or moved: if the process dies during that work, the next
  // start still finds the entry.
  plesk_sync::save_layout(roots);
  // Runs for every reason, so it also retries a deletion left over from an earlier drop; with none
  // pending it returns at once.
  plesk_sync::finish_pending_removal(members, roots, opener);
  if (reason == PleskDropReason::Unavailable) {
    plesk_sync::raise_notice(opener, NoticeView{NoticeView::PleskBackupRemoved{}});
    // May raise a second notice, PleskBackupArchived, once the move has succeeded.
    plesk_sync::set_aside(members, roots, opener);
  } else if (reason == PleskDropReason::FolderRemoved) {
    plesk_sync::raise_notice(opener, NoticeView{NoticeView::PleskBackupFolderRemoved{}});
  }
  update_member_status(*opener.shared, opener.events);
}

void finish_pending_removal(const MemberTable& members, RootLayouts& roots,
                            const MemberOpener& opener) {
  opener.check_owner();
  state::PleskLayout& layout = roots.plesk_layout;
  if (!layout.pending_removal) return;
  const std::string name = *layout.pending_removal;
  const std::string path = in_root(roots, name);
  auto removed = state::remove_plesk_folder(path, opener.account);
  if (removed) {
    log_info("cartella " + name + " eliminata");
    finished(members, roots, opener, layout.pending_removal);
  } else {
    after_failed_try(members, roots, opener, layout.pending_removal, removed.error(), path,
                     "non ancora eliminata");
  }
  // Needed after both outcomes, since a refused folder clears the entry just as a deleted one
  // does.
  plesk_sync::save_layout(roots);
}

void set_aside(const MemberTable& members, RootLayouts& roots, const MemberOpener& opener) {
  opener.check_owner();
  state::PleskLayout& layout = roots.plesk_layout;
  if (!layout.pending_archive) return;
  const std::string name = *layout.pending_archive;
  const std::string source = in_root(roots, name);

  // Only a folder that is gone ends the job here, without an archive notice. Any other problem
  // goes on to the move, whose error then decides between abandoning and retrying.
  if (const auto look = find_folder(roots, std::span<const std::string>(&name, 1));
      !look && look.error().gone()) {
    finished(members, roots, opener, layout.pending_archive);
    plesk_sync::save_layout(roots);
    return;
  }

  // The archive folder's name is chosen once and saved before the move, so retries and later
  // archives use the same folder.
  if (!layout.archive_name) {
    layout.archive_name =
        state::free_folder_name_in(opener.names, roots.synced_root,
                                   roots.folder_names.archived_folder, roots.folder_names.app_name);
    opener.special_folders->set(special_folder_key::kPleskArchive, *layout.archive_name);
    plesk_sync::save_layout(roots);
  }
  // The day of this attempt, not of the drop: a move that succeeds on a retry the next day carries
  // the later date.
  const std::string date = utc_date(opener.environment.loop_clock->unix_ms());
  auto moved = state::set_plesk_folder_aside(source, in_root(roots, *layout.archive_name), date,
                                             opener.account, opener.names);
  if (moved) {
    // `*moved` is the name the folder received inside the archive, which can differ from the old
    // one, as in "Vecchio Backup (2026-03-05)".
    const std::string path = prefix_path(*layout.archive_name, *moved);
    log_info("cartella Backup Plesk messa da parte in " + path);
    finished(members, roots, opener, layout.pending_archive);
    plesk_sync::raise_notice(opener, NoticeView{NoticeView::PleskBackupArchived{path}});
  } else {
    after_failed_try(members, roots, opener, layout.pending_archive, moved.error(), source,
                     "non ancora spostata");
  }
  plesk_sync::save_layout(roots);
}

void delete_db(const MemberTable& members, const RootLayouts& roots) {
  if (members.plesk_member) return;
  remove_store_files((std::filesystem::path(roots.state_folder) / kPleskStore).string());
}

void forget_shared_status(ServiceShared& shared) {
  // drop_local_copy calls this even when no member was open, so either entry may be missing.
  shared.with([](SharedState& s) {
    s.member_states.erase(std::string(kPleskKey));
    s.role_warned.erase(std::string(kPleskKey));
  });
}

std::string utc_date(std::uint64_t unix_ms) {
  // Division drops the milliseconds: 1772755199999 becomes 1772755199, which is still 2026-03-05.
  const auto secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  // gmtime_r fails when the year does not fit its field; the fixed date keeps the result well
  // formed for use in a folder name.
  if (::gmtime_r(&secs, &parts) == nullptr) return "1970-01-01";
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 are written as "2026-03".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

}  // namespace service::fleet::plesk_sync
