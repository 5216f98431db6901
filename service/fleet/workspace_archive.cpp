/*
 * Takes a workspace out of the fleet and puts its folder aside under a dated name. Retiring erases
 * the member, turns its folder entry into a queue entry, saves the layout and then runs the queue,
 * where archive_one settles one entry at a time and those it keeps go back in. The queue lives in
 * roots.layout, so set_member_aside can also be called alone to retry what an earlier call left.
 */
#include "service/fleet/workspace_archive.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/local_scan.h"
#include "engine/naming/utc_time.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/workspace_names.h"
#include "service/logfile.h"
#include "service/notice_view.h"
#include "service/state/folder_names.h"
#include "service/state/folder_scan.h"

namespace service::fleet {
namespace {

// Each name found taken at the move moves on to the next number; a folder that keeps losing
// that race this often waits in the queue for the next call instead of looping.
constexpr int kMoveAttempts = 1000;

// Each Kept that archive_one returns comes after this warning, so an entry that stays queued logs
// one line per pass over the queue.
void warn_not_moved(std::string_view id, const platform::FsError& error) {
  log_line(logfile::kWarning, "spazio " + std::string(id) + ": cartella non ancora spostata (" +
                                  error.message + "), nuovo tentativo più tardi");
}

// Removes the staging folder an engine may have left in the moved folder: its partial downloads
// mean nothing outside the member.
void remove_moved_staging(const RootLayouts& roots, std::vector<std::string> moved) {
  // The path is taken by value, so the caller's components stay as they were. A failed removal is
  // only logged, because the folder itself has already been moved.
  moved.emplace_back(engine::kStagingFolderName);
  if (!roots.fs->remove_tree(roots.synced_root, moved)) {
    log_line(logfile::kWarning, "area d'appoggio non tolta dalla cartella messa da parte");
  }
}

// The normalised names the archive folder holds.
std::expected<std::set<std::string>, FolderProblem> archive_names(const RootLayouts& roots,
                                                                  platform::NamePolicy policy,
                                                                  Components archive) {
  auto listed = roots.fs->entry_names(roots.synced_root, archive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::set<std::string> names;
  for (const std::string& name : *listed) {
    // Entries for which entry_name gives no text are left out of the set.
    if (auto text = state::entry_name(name)) names.insert(policy.normalize_name(*text));
  }
  return names;
}

// Moved and Gone both end the entry; only Kept sends it back to the queue.
enum class Outcome : std::uint8_t { Moved, Gone, Kept };

// Every return before the move succeeds, except Gone, leaves the store alone, so the entry can be
// tried again from the start.
Outcome archive_one(const MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                    const std::string& holder, const std::string& archive,
                    const state::PendingArchive& entry) {
  const std::vector<std::string> member_path{holder, entry.folder};
  // The member's folder is looked at before the archive folder is made, so an entry that is gone
  // does not leave an empty archive folder behind.
  if (auto member = find_folder(roots, member_path); !member) {
    if (member.error().gone()) {
      delete_member_db(members, roots, entry.id);
      return Outcome::Gone;
    }
    warn_not_moved(entry.id, member.error().error);
    return Outcome::Kept;
  }
  const std::vector<std::string> holder_path{holder};
  const std::vector<std::string> archive_path{holder, archive};
  // Unlike the check above, any failure here keeps the entry, whether or not it counts as gone.
  if (auto from = find_folder(roots, holder_path); !from) {
    warn_not_moved(entry.id, from.error().error);
    return Outcome::Kept;
  }
  if (auto to = make_folder(roots, archive_path); !to) {
    warn_not_moved(entry.id, to.error().error);
    return Outcome::Kept;
  }
  const std::string archive_text = folder_path(roots.synced_root, archive_path);
  auto taken = archive_names(roots, opener.names, archive_path);
  if (!taken) {
    warn_not_moved(entry.id, taken.error().error);
    return Outcome::Kept;
  }
  // Read once, so the date in the folder's name and the time stored in the archived list come from
  // the same instant.
  const std::uint64_t now = opener.environment.loop_clock->unix_ms();
  const std::string base = dated_archive_name(entry.folder, now);
  std::string name;
  for (int attempt = 0;; ++attempt) {
    // With base "Progetti (2026-03-05)" already in the set, the next name is "Progetti
    // (2026-03-05) (2)". Each lost race adds a name to the set, so the following round moves on.
    name = state::unique_folder_name(opener.names, base, [&](const std::string& candidate) {
      return taken->contains(candidate);
    });
    // Tested before the move, so at most kMoveAttempts moves are tried; the name computed in the
    // last round serves only the warning.
    if (attempt == kMoveAttempts) {
      warn_not_moved(entry.id, platform::os_error(EEXIST, archive_text + "/" + name));
      return Outcome::Kept;
    }
    auto moved =
        roots.fs->move_folder(roots.synced_root, holder_path, entry.folder, archive_path, name);
    if (!moved) {
      warn_not_moved(entry.id, moved.error());
      return Outcome::Kept;
    }
    if (*moved == root::FolderMove::Moved) break;
    // Taken between the listing and the move: the next number.
    taken->insert(opener.names.normalize_name(name));
  }
  // The folder is in the archive from here on, so no later step may return Kept: the entry would
  // be queued again for a folder that is no longer at its old place.
  remove_moved_staging(roots, {holder, archive, name});
  delete_member_db(members, roots, entry.id);
  const std::string path = holder + "/" + archive + "/" + name;
  log_line(logfile::kInfo, "spazio " + entry.id + " (" +
                               std::string(archive_reason_name(entry.reason)) +
                               "): cartella messa da parte in " + path);
  auto& archived = roots.layout.archived;
  archived.push_back(state::ArchivedSpace{entry.id, entry.name, path, entry.reason, now});
  // New entries go to the back, so the surplus comes off the front: with 21 entries and a limit of
  // 20, the single oldest one goes.
  if (archived.size() > kArchivedKept) {
    archived.erase(archived.begin(),
                   archived.begin() + static_cast<std::ptrdiff_t>(archived.size() - kArchivedKept));
  }
  log_notice(opener.events, entry.id, entry.name,
             NoticeView(NoticeView::WorkspaceArchived{path, entry.reason}));
  return Outcome::Moved;
}

// The name the workspace is known by: its member's, the server list's, its folder entry's, or
// its id.
std::string display_name(const MemberTable& members, const ServerPicture& server,
                         const RootLayouts& roots, const std::string& id) {
  if (const auto member = members.workspace_members.find(id);
      member != members.workspace_members.end()) {
    return member->second.name;
  }
  if (server.server_workspaces) {
    for (const protocol::WorkspaceInfo& info : *server.server_workspaces) {
      if (info.id == id) return info.name;
    }
  }
  if (const auto folder = roots.layout.folders.find(id); folder != roots.layout.folders.end()) {
    return folder->second.server_name;
  }
  return id;
}

}  // namespace

std::string dated_archive_name(std::string_view folder, std::uint64_t unix_ms) {
  // The division drops the milliseconds: 86,399,999 becomes 86,399 seconds, which is still
  // 1970-01-01.
  const engine::naming::UtcDateTime date =
      engine::naming::utc_from_seconds(static_cast<std::int64_t>(unix_ms / 1000));
  return fmt::format("{} ({:04}-{:02}-{:02})", folder, date.year, date.month, date.day);
}

std::string_view archive_reason_name(state::ArchiveReason reason) {
  return reason == state::ArchiveReason::Revoked ? "Revoked" : "Deselected";
}

void retire_workspace_member(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                             const MemberOpener& opener, const std::string& id,
                             state::ArchiveReason reason) {
  opener.check_owner();
  const auto member = members.workspace_members.find(id);
  const auto folder = roots.layout.folders.find(id);
  // Must run before the erasures below, because display_name looks the id up in both the member
  // table and the folder entries.
  std::string name = display_name(members, server, roots, id);
  if (member != members.workspace_members.end()) {
    // The engine closes its store here, before anything of the member is forgotten.
    members.workspace_members.erase(member);
  }
  forget_workspace_member(opener, id);
  const std::string key = workspace_key(id);
  // Clears the warned mark too, so the same id starts without it if the workspace comes back.
  opener.shared->with([&](SharedState& s) { s.role_warned.erase(key); });
  // Without a folder entry the layout has not changed, so there is nothing to queue or save.
  if (folder == roots.layout.folders.end()) return;
  // Built before the erase, since the folder's name is read through the iterator that the erase
  // invalidates.
  state::PendingArchive pending{id, std::move(name), folder->second.folder, reason};
  roots.layout.folders.erase(folder);
  roots.layout.pending_archive.push_back(std::move(pending));
  // Saved before any move is tried: if the process stops during the move, the layout on disk
  // already has the folder queued instead of active.
  save_layout(roots);
  set_member_aside(members, roots, opener);
  update_member_status(*opener.shared, opener.events);
}

void set_member_aside(const MemberTable& members, RootLayouts& roots, const MemberOpener& opener) {
  opener.check_owner();
  if (roots.layout.pending_archive.empty() || !roots.layout.folder_name) return;
  const std::string holder = *roots.layout.folder_name;
  const std::string archive = archive_folder_name(roots);
  // During the loop the layout's own queue is empty and the entries live only in these locals, so
  // the layout is saved only once the kept ones are back.
  std::vector<state::PendingArchive> queue = std::exchange(roots.layout.pending_archive, {});
  std::vector<state::PendingArchive> kept;
  for (state::PendingArchive& entry : queue) {
    if (archive_one(members, roots, opener, holder, archive, entry) == Outcome::Kept) {
      kept.push_back(std::move(entry));
    }
  }
  for (state::PendingArchive& entry : kept)
    roots.layout.pending_archive.push_back(std::move(entry));
  // One save records both the shortened queue and the entries archive_one added to the archived
  // list.
  save_layout(roots);
}

}  // namespace service::fleet
