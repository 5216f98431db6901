/*
 * Builds JSON values from engine, platform and service data for the documents that share them.
 * Item errors, name issues and the two enumeration values are delegated to the engine's and the
 * platform's own functions, so their spelling is decided there. The three record writers fill an
 * object here, key by key.
 */
#include "app/view/item_error_json.h"

#include "engine/engine_event.h"
#include "engine/state_json.h"

namespace app::view {

Json write_item_error(const engine::SyncError& error) { return engine::to_json(error); }

Json blocked_reason_value(engine::BlockedReason reason) { return engine::wire_name(reason); }

Json write_name_issue(const platform::NameIssue& issue) { return engine::to_json(issue); }

Json fs_error_kind_value(platform::FsErrorKind kind) { return platform::wire_name(kind); }

Json write_archived_space(const service::state::ArchivedSpace& space) {
  Json out = Json::object();
  out["id"] = space.id;
  out["name"] = space.name;
  out["path"] = space.path;
  out["reason"] = space.reason.wire_name();
  out["at_ms"] = space.at_ms;
  return out;
}

Json write_disk_need(const service::DiskNeedView& need) {
  Json out = Json::object();
  out["required"] = need.required;
  out["available"] = need.available;
  return out;
}

Json write_plesk_backup(const service::PleskBackupView& block) {
  Json out = Json::object();
  out["available"] = block.available;
  out["selected"] = block.selected;
  out["ask_continue"] = block.ask_continue;
  out["size"] = block.size;
  out["files"] = block.files;
  out["folder"] = or_null(block.folder);
  out["aside_folder"] = or_null(block.aside_folder);
  // A set shortfall goes through write_disk_need and nests as {"required":2000,"available":1500};
  // an unset one keeps the key, with null.
  out["no_space"] = or_null(block.no_space, write_disk_need);
  return out;
}

}  // namespace app::view
