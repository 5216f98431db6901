/*
 * Turns the live state of the member engines into the views the application reads. Each member's
 * pending changes become rows through `mass_change_rows` and join its view in `Gathered::add`; the
 * personal archive and the workspaces also hand in a guard part, which `merge_guard_statuses`
 * folds into one. `gather_member_reports` drives this in a fixed member order, swaps the result in
 * under the shared lock, and only after releasing it updates the fleet-wide status and publishes
 * the workspace, share and Plesk views.
 */
#include "service/fleet/member_reports.h"

#include <map>
#include <utility>

#include "service/fleet/fleet_context.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/text.h"

namespace service::fleet {
namespace {

// The result is a local, so its list is moved out instead of copied. A failed read gives an empty
// vector, and the gathering goes on with the next member.
std::vector<engine::PendingMassChange> pending_of(engine::Engine& engine) {
  auto pending = engine.pending_mass_changes();
  if (!pending) return {};
  return std::move(*pending);
}

// Everything gathered before the lock is taken.
struct Gathered {
  std::vector<PerimeterView> perimeters;
  std::vector<MassChangeView> rows;
  // Keyed like the perimeters. It replaces the shared map whole, so a member that has left the
  // fleet leaves no old state behind.
  std::map<std::string, engine::SyncState> states;
  std::vector<GuardPart> guard;

  // The order matters: the count is read before the rows are moved on, and the key and state are
  // copied out before the view itself is moved.
  void add(PerimeterView view, std::vector<MassChangeView> member_rows) {
    view.pending_mass_changes = member_rows.size();
    states[view.perimeter] = view.state;
    perimeters.push_back(std::move(view));
    for (MassChangeView& row : member_rows) rows.push_back(std::move(row));
  }

  void add_guard(engine::Engine& engine, std::string folder) {
    auto status = engine.upload_guard_status();
    // Two layers to unwrap: the read may fail, and a successful read may still hold no status.
    if (!status || !*status) return;
    guard.push_back(GuardPart{std::move(**status), std::move(folder)});
  }
};

}  // namespace

std::vector<MassChangeView> mass_change_rows(const std::vector<engine::PendingMassChange>& pending,
                                             const std::string& member_key,
                                             const std::optional<std::string>& folder,
                                             const std::optional<std::string>& space,
                                             bool keep_shared) {
  std::vector<MassChangeView> rows;
  rows.reserve(pending.size());
  const auto place = [&](const std::vector<std::string>& paths) {
    if (!folder) return paths;
    std::vector<std::string> placed;
    placed.reserve(paths.size());
    for (const std::string& path : paths) placed.push_back(prefix_path(*folder, path));
    return placed;
  };
  for (const engine::PendingMassChange& change : pending) {
    MassChangeView row;
    // Two engines may use the same id, so the member key is put in front: "m1" of "ws:7" becomes
    // "ws:7|m1". `MemberSink::emit` builds the same id, which lets a repeated event replace a row
    // gathered here; change both together.
    row.id = folder ? member_key + "|" + change.id : change.id;
    row.kind = change.is_modification ? protocol::MassChangeKind::Modify
                                      : protocol::MassChangeKind::Delete;
    row.direction = change.is_download ? protocol::ChangeDirection::Download
                                       : protocol::ChangeDirection::Upload;
    row.paths = place(change.paths);
    row.perimeter = member_key;
    row.space = space;
    if (keep_shared) row.shared_folders = place(change.shared_folders);
    row.whole_folder = change.whole_folder;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<UploadGuardView> merge_guard_statuses(const std::vector<GuardPart>& parts) {
  if (parts.empty()) return std::nullopt;
  UploadGuardView view;
  for (const GuardPart& part : parts) {
    const engine::UploadGuardStatus& status = part.status;
    view.modified += status.modified;
    view.suspicious += status.suspicious;
    view.ransomware += status.ransomware;
    view.encrypted += status.encrypted;
    // Once one part sets this flag, later parts cannot clear it; the next flag works the same way.
    view.reported = view.reported || status.reported != engine::GuardReported::Unknown;
    view.restore_point_known = view.restore_point_known || status.restore_point_known;
    // The first link wins, so the order of the parts counts: the personal archive is added before
    // the workspaces, and its link is preferred.
    if (!view.restore_point_url) view.restore_point_url = status.restore_point_url;
    for (const std::string& path : status.sample_paths) {
      view.paths.push_back(prefix_path(part.folder, path));
    }
  }
  return view;
}

void gather_member_reports(FleetContext& fleet, bool paused) {
  fleet.check_owner();
  Gathered g;

  const std::string personal_key(kPersonalKey);
  PerimeterView personal;
  personal.perimeter = personal_key;
  personal.state = fleet.members.personal.state();
  g.add(std::move(personal), mass_change_rows(pending_of(fleet.members.personal), personal_key,
                                              std::nullopt, std::nullopt, true));
  g.add_guard(fleet.members.personal, "");

  for (auto& [id, member] : fleet.members.workspace_members) {
    const std::string key = workspace_key(id);
    const std::string folder = workspace_folder_text(fleet.roots, member.folder);
    PerimeterView view;
    view.perimeter = key;
    view.workspace_id = id;
    view.name = member.name;
    view.folder = folder;
    view.role = member.role;
    view.role_label = member.role_label;
    view.state = member.engine.state();
    g.add(std::move(view),
          mass_change_rows(pending_of(member.engine), key, folder, member.name, true));
    g.add_guard(member.engine, folder);
  }

  // Shares add no guard part, and their rows leave `shared_folders` empty.
  for (auto& [id, member] : fleet.members.share_members) {
    const std::string key = share_key(id);
    const std::string folder = share_folder_text(fleet.roots, member.folder);
    PerimeterView view;
    view.perimeter = key;
    view.share_id = id;
    view.name = member.label;
    view.folder = folder;
    view.state = member.engine.state();
    g.add(std::move(view),
          mass_change_rows(pending_of(member.engine), key, folder, member.label, false));
  }

  // The folder name is needed as well as the engine, because it serves as the member's display
  // name, its path prefix and the space of its rows.
  if (fleet.members.plesk_member && fleet.roots.plesk_layout.folder_name) {
    const std::string& folder = *fleet.roots.plesk_layout.folder_name;
    const std::string key(kPleskKey);
    PerimeterView view;
    view.perimeter = key;
    view.name = folder;
    view.folder = folder;
    view.state = fleet.members.plesk_member->state();
    g.add(std::move(view),
          mass_change_rows(pending_of(*fleet.members.plesk_member), key, folder, folder, false));
  }

  std::optional<SharedQuota> quota;
  if (const auto& known = fleet.members.personal.quota()) {
    // An unlimited quota is stored without a total, whatever total the engine holds.
    quota = SharedQuota{known->used, known->unlimited ? std::nullopt : known->total};
  }
  std::optional<UploadGuardView> guard = merge_guard_statuses(g.guard);

  fleet.shared->with([&](SharedState& s) {
    s.member_states = std::move(g.states);
    s.paused = paused;
    // An unknown quota does not erase the stored one: the last known figures stay until the engine
    // has new ones.
    if (quota) s.quota = quota;
    s.perimeters = std::move(g.perimeters);
    s.upload_guard = std::move(guard);
    s.mass_changes = std::move(g.rows);
    // The totals are derived from the rows, so they are recounted after the swap and under the
    // same lock; a reader never sees new rows with old totals.
    s.recount_pending();
  });

  // Takes the shared lock itself and aborts if the caller still holds it, so it must stay outside
  // the block above.
  update_member_status(*fleet.shared, fleet.events);
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  share_sync::publish_shares_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  plesk_sync::publish_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
}

}  // namespace service::fleet
