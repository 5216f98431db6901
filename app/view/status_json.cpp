/*
 * Builds the JSON the page reads for the service's status and for the waiting mass changes.
 * status_value assembles the whole record from the block writers here and in the included headers;
 * write_status and write_mass_changes only turn a finished value into compact text. The writers
 * share no state, so a block can be written by itself. Members come out in the order they are
 * assigned, and the golden texts of the tests fix that order, so moving an assignment changes the
 * output.
 */
#include "app/view/status_json.h"

#include <string>

#include "app/view/account_json.h"
#include "app/view/engine_event_json.h"
#include "app/view/item_error_json.h"
#include "app/view/notice_json.h"
#include "protocol/compact_json.h"

namespace app::view {
namespace {

// Used as the element writer for the web_links list of write_account_summary.
Json write_web_link(const protocol::WebLink& link) {
  Json out = Json::object();
  out["kind"] = link.kind.wire_name();
  out["url"] = link.url;
  return out;
}

}  // namespace

// The number given to record equals the count of members set below, here and in the other writers
// that call it; keep the two in step when adding one. Members that don't apply are null: the
// personal perimeter has no workspace_id, share_id or role.
Json write_perimeter(const service::PerimeterView& perimeter) {
  Json out = record(9);
  out["perimeter"] = perimeter.perimeter;
  out["workspace_id"] = or_null(perimeter.workspace_id);
  out["share_id"] = or_null(perimeter.share_id);
  out["name"] = or_null(perimeter.name);
  out["folder"] = or_null(perimeter.folder);
  out["role"] = or_null(perimeter.role);
  out["role_label"] = or_null(perimeter.role_label);
  // Writes a nested object under the key, such as "state":{"state":"paused","reason":"user"}, not
  // a bare string.
  write_service_state(out, "state", perimeter.state);
  out["pending_mass_changes"] = perimeter.pending_mass_changes;
  return out;
}

Json write_workspace(const service::WorkspaceView& workspace) {
  Json out = record(9);
  out["id"] = workspace.id;
  out["name"] = workspace.name;
  out["role"] = workspace.role.wire_name();
  out["role_label"] = or_null(workspace.role_label);
  out["selected"] = workspace.selected;
  out["folder"] = or_null(workspace.folder);
  out["can_delete"] = workspace.can_delete;
  out["can_move"] = workspace.can_move;
  out["can_restore"] = workspace.can_restore;
  return out;
}

// Both lists are always arrays, [] when there is nothing, so a reader needs no null check for them
// as it does for the two folder names.
Json write_workspaces(const service::WorkspacesView& block) {
  Json out = Json::object();
  out["available"] = block.available;
  out["disabled"] = block.disabled;
  out["folder_name"] = or_null(block.folder_name);
  out["archive_name"] = or_null(block.archive_name);
  out["spaces"] = array_of(block.spaces, write_workspace);
  out["archived"] = array_of(block.archived, write_archived_space);
  return out;
}

Json write_share(const service::ShareView& share) {
  Json out = record(9);
  out["id"] = share.id;
  out["name"] = share.name;
  out["owner"] = share.owner;
  out["shared_at"] = or_null(share.shared_at);
  out["edit"] = share.edit;
  out["selected"] = share.selected;
  out["folder"] = or_null(share.folder);
  // An absent size or file count is null, which stays distinct from a real 0.
  out["size"] = or_null(share.size);
  out["files"] = or_null(share.files);
  return out;
}

Json write_shares(const service::SharesView& block) {
  Json out = Json::object();
  out["available"] = block.available;
  out["folder_name"] = or_null(block.folder_name);
  out["aside_folder"] = or_null(block.aside_folder);
  out["shares"] = array_of(block.shares, write_share);
  return out;
}

Json write_module_counts(const protocol::ModuleCounts& counts) {
  Json out = Json::object();
  // Every entry of the map is written, even one whose count is 0; a kind is left out only when it
  // has no entry. The order is that of the map's iteration, nothing is sorted here.
  for (const auto& [kind, count] : counts) out[std::string(kind.wire_name())] = count;
  return out;
}

Json write_account_summary(const service::AccountSummaryView& summary) {
  Json out = Json::object();
  out["kind"] = summary.kind.wire_name();
  out["display_name"] = summary.display_name;
  out["email"] = summary.email;
  out["organization"] = or_null(summary.organization);
  out["shared"] = summary.shared;
  out["workspaces"] = summary.workspaces;
  // A plain number here, 0 when nothing was set, while quota_used in the status record is optional
  // and can be null.
  out["quota_used"] = summary.quota_used;
  out["quota_total"] = or_null(summary.quota_total);
  out["purchase_url"] = or_null(summary.purchase_url);
  out["show_purchase"] = summary.show_purchase;
  out["delete_confirm_optional"] = summary.delete_confirm_optional;
  out["trash"] = summary.trash;
  out["web_links"] = array_of(summary.web_links, write_web_link);
  out["old_links"] = summary.old_links;
  out["restore_point"] = summary.restore_point;
  out["root_web_url"] = or_null(summary.root_web_url);
  out["module_counts"] = write_module_counts(summary.module_counts);
  return out;
}

// A change outside a workspace has a null space, but paths and shared_folders are arrays even when
// empty.
Json write_mass_change(const service::MassChangeView& change) {
  Json out = record(8);
  out["id"] = change.id;
  out["kind"] = change.kind.wire_name();
  out["direction"] = change.direction.wire_name();
  out["paths"] = text_array(change.paths);
  out["perimeter"] = change.perimeter;
  out["space"] = or_null(change.space);
  out["shared_folders"] = text_array(change.shared_folders);
  out["whole_folder"] = change.whole_folder;
  return out;
}

Json status_value(const service::StatusView& status) {
  Json out = Json::object();
  write_service_state(out, "state", status.state);
  out["paused"] = status.paused;
  out["quota_used"] = or_null(status.quota_used);
  out["quota_total"] = or_null(status.quota_total);
  out["pending_mass_changes"] = status.pending_mass_changes;
  out["next_retry_at_ms"] = or_null(status.next_retry_at_ms);
  out["local_watch_limited"] = status.local_watch_limited;
  // With a writer as second argument, or_null gives null for an absent value and otherwise what
  // the writer returns. upload_guard and capabilities below work the same way.
  out["account"] = or_null(status.account, write_account);
  out["perimeters"] = array_of(status.perimeters, write_perimeter);
  out["workspaces"] = write_workspaces(status.workspaces);
  out["shares"] = write_shares(status.shares);
  // The page always finds the block; before the fleet reports one it is the empty block.
  out["plesk_backup"] =
      write_plesk_backup(status.plesk_backup.value_or(service::PleskBackupView{}));
  // Never null: before an account is known this reads "unknown".
  out["account_kind"] = status.account_kind.wire_name();
  out["upload_guard"] = or_null(status.upload_guard, write_upload_guard);
  out["capabilities"] = or_null(status.capabilities, write_account_summary);
  out["pending_deletes"] = status.pending_deletes;
  out["account_settings_url"] = or_null(status.account_settings_url);
  out["logo"] = or_null(status.logo);
  out["logo_dark"] = or_null(status.logo_dark);
  out["wipe_requested"] = status.wipe_requested;
  out["first_choice"] = status.first_choice;
  return out;
}

std::string write_status(const service::StatusView& status) {
  return protocol::compact_json(status_value(status));
}

// An empty vector gives the text [], not null.
std::string write_mass_changes(const std::vector<service::MassChangeView>& changes) {
  return protocol::compact_json(array_of(changes, write_mass_change));
}

}  // namespace app::view
