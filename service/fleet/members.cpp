/*
 * Turns the user's protection settings into what each kind of member engine gets, and keeps
 * engines, status map and published workspace view in step when settings change or workspaces go
 * away. Settings flow through pure functions into a MemberProtection, which is then installed in
 * one engine call. Dropping workspaces closes the engines first, then clears their traces, and
 * only then reports the new status and view. The operations that take the fleet context or the
 * member opener check the owning thread before they touch anything.
 */
#include "service/fleet/members.h"

#include <algorithm>
#include <utility>

#include "service/fleet/fleet_context.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/logfile.h"
#include "service/notice_view.h"
#include "service/text.h"

namespace service::fleet {
namespace {

// A missing or empty parent gives the folder alone, so the result never gains a leading slash from
// it; "A" and "b" give "A/b".
std::string joined(const std::optional<std::string>& parent, std::string_view folder) {
  if (!parent || parent->empty()) return std::string(folder);
  return *parent + "/" + std::string(folder);
}

}  // namespace

DeletionSettings deletion_settings(const ProtectionSettings& protection, AccountKind kind,
                                   MemberKind member) {
  DeletionSettings settings;
  // A setting outside the range is pulled to the nearest bound and not rejected: 3 becomes 5 and
  // 900 becomes 500.
  settings.threshold =
      std::clamp(protection.delete_threshold, kMinDeleteThreshold, kMaxDeleteThreshold);
  settings.window_ms = kDeleteWindowMs;
  switch (member) {
    case MemberKind::Personal:
    case MemberKind::Workspace:
      // The conditional applies to the whole `||` expression. Only a personal account with
      // confirm_deletes off gets 0; with any other account kind the switch is ignored and the
      // result is 1.
      settings.confirmation = kind != AccountKind::Personal || protection.confirm_deletes ? 1 : 0;
      break;
    case MemberKind::Share:
    case MemberKind::Plesk:
      settings.confirmation = 2;
      break;
  }
  return settings;
}

// Both 0 and 2 turn the engine's confirmation off, so the difference between "goes ahead" and "not
// applicable" exists only in DeletionSettings.
engine::MassChangeRule mass_change_rule(const DeletionSettings& settings) {
  return engine::MassChangeRule{settings.threshold, settings.window_ms, settings.confirmation == 1};
}

engine::Exclusions member_exclusions(const ProtectionSettings& protection,
                                     std::string_view member_path) {
  // The rules are compiled from the settings on each call, so a changed list takes effect the next
  // time protection is installed.
  return engine::path_components(engine::compile_exclusions(protection.exclusions), member_path);
}

MemberProtection member_protection(const ProtectionSettings& protection, AccountKind kind,
                                   MemberKind member, std::string_view member_path) {
  return MemberProtection{
      .deletion = deletion_settings(protection, kind, member),
      .upload_guard = member == MemberKind::Personal || member == MemberKind::Workspace,
      .exclusions = member_exclusions(protection, member_path),
  };
}

void install_protection(engine::Engine& engine, const MemberProtection& protection) {
  // Rule, guard switch and exclusions go in with a single call, so a caller cannot update one and
  // leave the others behind.
  engine.set_selection_config(mass_change_rule(protection.deletion), protection.upload_guard,
                              protection.exclusions);
}

void install_protection(engine::Engine& engine, const ProtectionSettings& protection,
                        AccountKind kind, MemberKind member, std::string_view member_path) {
  install_protection(engine, member_protection(protection, kind, member, member_path));
}

std::string workspace_folder_text(const RootLayouts& roots, std::string_view folder) {
  return prefix_path(roots.layout.folder_name.value_or(""), folder);
}

std::string share_folder_text(const RootLayouts& roots, std::string_view folder) {
  return prefix_path(roots.shares_layout.folder_name.value_or(""), folder);
}

// Leaves the fleet-wide state as it was, so the caller must run update_member_status afterwards,
// once it has forgotten the members it means to. An id with no status entry is fine, since erasing
// an absent key does nothing.
void forget_workspace_member(const MemberOpener& opener, std::string_view id) {
  opener.check_owner();
  const std::string key = workspace_key(id);
  opener.cross_moves->clear_member(key);
  opener.shared->with([&](SharedState& s) { s.member_states.erase(key); });
}

void drop_workspace_members(MemberTable& members, ServerPicture& server, const RootLayouts& roots,
                            FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  // Has to be worked out before the table is emptied on the next line. Folders left in the layout
  // count too, so the notice can go out even when no member was open.
  const bool anything = !members.workspace_members.empty() || !roots.layout.folders.empty();
  // Moving the table out first means that `members` already shows no workspaces while the engines
  // close one by one.
  auto closing_members = std::exchange(members.workspace_members, {});
  for (auto& [id, member] : closing_members) {
    // Closing the engine closes its store before the member is forgotten.
    { auto closing = std::move(member.engine); }
    forget_workspace_member(opener, id);
  }
  closing_members.clear();
  server.server_workspaces.reset();
  // The flag limits the notice to one and also feeds `disabled` in the published view, so it must
  // be set before publish_workspace_view runs below.
  if (anything && !flags.workspaces_unavailable_notified) {
    flags.workspaces_unavailable_notified = true;
    log_notice(opener.events, std::nullopt, std::nullopt,
               NoticeView(NoticeView::WorkspacesUnavailable{}));
  }
  // Runs after the status entries are gone: if a dropped workspace held the most severe state, the
  // fleet now falls back to the worst of the remaining members.
  update_member_status(*opener.shared, opener.events);
  publish_workspace_view(flags, server, roots, opener);
}

void set_all_user_paused(FleetContext& fleet, bool paused) {
  fleet.check_owner();
  // The switch is kept in the flags as well as passed on, so it is still known apart from the
  // engines open at this moment.
  fleet.flags.user_paused = paused;
  fleet.members.personal.set_user_paused(paused);
  for (auto& [id, member] : fleet.members.workspace_members) member.engine.set_user_paused(paused);
  for (auto& [id, member] : fleet.members.share_members) member.engine.set_user_paused(paused);
  if (fleet.members.plesk_member) fleet.members.plesk_member->set_user_paused(paused);
}

// Walks the open engines and installs protection computed afresh from the current settings and
// account kind. The path given for each member is its folder below the synced root; the personal
// member is that root, hence the empty path.
void apply_protection(FleetContext& fleet) {
  fleet.check_owner();
  const ProtectionSettings& protection = fleet.protection;
  const AccountKind kind = fleet.flags.account_kind;
  install_protection(fleet.members.personal, protection, kind, MemberKind::Personal, "");
  for (auto& [id, member] : fleet.members.workspace_members) {
    install_protection(member.engine, protection, kind, MemberKind::Workspace,
                       joined(fleet.roots.layout.folder_name, member.folder));
  }
  for (auto& [id, member] : fleet.members.share_members) {
    install_protection(member.engine, protection, kind, MemberKind::Share,
                       joined(fleet.roots.shares_layout.folder_name, member.folder));
  }
  // Both are needed, because the folder name is the path the exclusions are fitted to. Without it
  // the Plesk engine keeps the protection it already had.
  if (fleet.members.plesk_member && fleet.roots.plesk_layout.folder_name) {
    install_protection(*fleet.members.plesk_member, protection, kind, MemberKind::Plesk,
                       *fleet.roots.plesk_layout.folder_name);
  }
}

bool remote_wipe_requested(FleetContext& fleet, const AccountClient* client) {
  fleet.check_owner();
  // The client's own record is enough by itself; the server's support for a wipe matters only for
  // the evidence from stopped members below.
  if (client != nullptr && client->wipe_requested()) return true;
  // While the server information is not there yet, a member's stop reason does not count as a wipe
  // request.
  if (!fleet.server.server_info || !fleet.server.server_info->supports_device_wipe()) return false;
  return fleet.shared->with([](SharedState& s) {
    return std::any_of(s.member_states.begin(), s.member_states.end(), [](const auto& entry) {
      // `template` is required because `entry` is a generic lambda parameter, so the compiler
      // cannot know that get_if names a template.
      const auto* stopped = entry.second.template get_if<engine::SyncState::Stopped>();
      return stopped != nullptr && stopped->reason.template is<engine::StopReason::DeviceWipe>();
    });
  });
}

void publish_workspace_view(const FleetFlags& flags, const ServerPicture& server,
                            const RootLayouts& roots, const MemberOpener& opener) {
  opener.check_owner();
  WorkspacesView view;
  // Not yet knowing whether workspaces are active is shown as not available.
  view.available = flags.workspaces_active.value_or(false);
  view.disabled = flags.workspaces_unavailable_notified;
  view.folder_name = roots.layout.folder_name;
  // The archive name is filled only when there is a workspaces folder; a layout without a name of
  // its own for it falls back to the configured one.
  if (roots.layout.folder_name) {
    view.archive_name = roots.layout.archive_name.value_or(roots.folder_names.archived_folder);
  }
  // Without a server list `spaces` stays empty, while the folder name and the archived entries
  // from the layout are still published.
  if (server.server_workspaces) {
    for (const protocol::WorkspaceInfo& info : *server.server_workspaces) {
      // Stays empty for a workspace that the layout has no folder for; such a workspace still gets
      // its row.
      std::optional<std::string> folder;
      if (const auto found = roots.layout.folders.find(info.id);
          found != roots.layout.folders.end()) {
        folder = joined(roots.layout.folder_name, found->second.folder);
      }
      WorkspaceView row{info.id,
                        info.name,
                        info.role,
                        info.role_label,
                        roots.layout.selected.contains(info.id),
                        std::move(folder),
                        info.permissions.delete_,
                        info.permissions.move,
                        info.permissions.restore};
      view.spaces.push_back(std::move(row));
    }
  }
  view.archived = roots.layout.archived;
  // The view is built completely before the lock is taken and then moved in, so the lock is held
  // briefly and readers see either the old view or the new one.
  opener.shared->with([&](SharedState& s) { s.workspaces = std::move(view); });
}

// Returns nothing, so a caller does not learn of a failed save; the log line is its only trace.
void save_layout(const RootLayouts& roots) {
  if (auto saved = state::Layout::save(roots.layout, roots.state_folder); !saved) {
    log_line(logfile::kError, "disposizione degli spazi non salvata: " + saved.error().message);
  }
}

}  // namespace service::fleet
