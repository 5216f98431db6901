// The plan actions that change the server. None sends anything itself: each writes its queued
// row first and hands it to the sender, so a crash in between leaves the row for the next
// pass's queued stage. What only the plan knows is added here: the folder of a rename in place,
// the temporary name of a swap, the hold of an item that would land too deep, the deletion id
// shared by one trashed folder's items, and the events after a trash.

#include <optional>
#include <string>
#include <utility>

#include "engine/actions/action_helpers.h"
#include "engine/attention.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/engine.h"
#include "engine/local_scan.h"

namespace engine {
namespace {

std::string last_name(const RelPath& path) {
  return path.is_root() ? std::string() : std::string(path.components().back());
}

// The deletion id all trashes under the same top trashed folder of this pass share.
db::DbResult<std::string> trash_operation_id(db::StateDb& db, const RelPath& path,
                                             PassContext& pass) {
  RelPath top = top_trashed(path, pass.trashed_paths);
  if (const auto known = pass.trash_operations.find(top); known != pass.trash_operations.end()) {
    return known->second;
  }
  auto id = db.new_uuid();
  if (!id) return id;
  pass.trash_operations.emplace(std::move(top), *id);
  return id;
}

}  // namespace

ItemOutcome Engine::queue_and_send(OpKind op, const protocol::NodeId& root_id, PassContext& pass) {
  auto key = db_.new_uuid();
  if (!key) return stop_with(std::move(key.error()));
  auto id = db::insert_op(db_, *key, op);
  if (!id) return stop_with(std::move(id.error()));
  return execute_op(db::OpRow{*id, std::move(*key), std::move(op)}, root_id, pass);
}

ItemOutcome Engine::remote_mkdir(const plan::PlanAction::RemoteMkdir& a,
                                 const protocol::NodeId& root_id, PassContext& pass) {
  std::optional<protocol::NodeId> parent = parent_node_id(pass, a.path, root_id);
  if (!parent) return ItemOutcome::Failed{};
  // The folder may have gone or become a file since the scan: then there is nothing to create.
  const auto meta = fs_->metadata(a.path);
  if (!meta || !meta->has_value() || (*meta)->kind != platform::FsEntryKind::Dir) {
    return ItemOutcome::Failed{};
  }
  return queue_and_send(OpKind::CreateFolder{.local_path = join_path(a.path),
                                             .parent = std::move(*parent),
                                             .name = last_name(a.path),
                                             .dir_file_id = (*meta)->file_id},
                        root_id, pass);
}

ItemOutcome Engine::remote_move(const plan::PlanAction::RemoteMove& a,
                                const protocol::NodeId& root_id, PassContext& pass) {
  std::optional<protocol::NodeId> parent =
      a.new_parent ? a.new_parent : parent_node_id(pass, a.from, root_id);
  if (!parent) return ItemOutcome::Failed{};
  const std::string local_name = last_name(a.from);
  // What the sender records there from now on belongs to this move.
  if (auto cleared = db_.delete_meta(db::meta_key::kLastNameConflict); !cleared) {
    return stop_with(std::move(cleared.error()));
  }
  if (auto cleared = db_.delete_meta(db::meta_key::kLastTooDeep); !cleared) {
    return stop_with(std::move(cleared.error()));
  }
  const auto move_to = [&](std::string name) {
    return OpKind::Move{.node = a.node,
                        .if_match = a.if_match,
                        .new_parent = *parent,
                        .new_name = std::move(name),
                        .local_name = local_name};
  };
  ItemOutcome outcome = queue_and_send(move_to(a.new_name), root_id, pass);
  if (!outcome.is<ItemOutcome::Failed>()) return outcome;

  if (take_last_name_conflict(pass.moving_nodes)) {
    // The name is held by an item that leaves it later in this plan: wait under our own name.
    return queue_and_send(
        move_to(std::string(kTempMovePrefix) + db::hex_lower(std::string_view(a.node.text()))),
        root_id, pass);
  }
  auto too_deep = db_.get_meta(db::meta_key::kLastTooDeep);
  if (!too_deep) return stop_with(std::move(too_deep.error()));
  if (*too_deep != a.node.text()) return ItemOutcome::Failed{};
  if (auto cleared = db_.delete_meta(db::meta_key::kLastTooDeep); !cleared) {
    return stop_with(std::move(cleared.error()));
  }
  const std::string from = join_path(a.from);
  if (auto held = db::upsert_held(db_, from, std::nullopt, "folder_too_deep"); !held) {
    return stop_with(std::move(held.error()));
  }
  raise_attention(
      attention::key(attention::kTooDeep, from), from,
      EngineEvent::ItemError{from, SyncError::Server{protocol::ErrorCode::FolderTooDeep}});
  return ItemOutcome::Failed{};
}

ItemOutcome Engine::remote_trash(const plan::PlanAction::RemoteTrash& a,
                                 const protocol::NodeId& root_id, PassContext& pass) {
  if (!config_.rights.delete_) {
    if (auto forgot = forget_trashed_node(a.node, a.path, pass); !forgot) {
      return stop_with(std::move(forgot.error()));
    }
    return ItemOutcome::Failed{};
  }
  std::optional<std::string> operation;
  if (config_.group_trash) {
    auto id = trash_operation_id(db_, a.path, pass);
    if (!id) return stop_with(std::move(id.error()));
    operation = std::move(*id);
  }
  ItemOutcome outcome = queue_and_send(
      OpKind::Trash{.node = a.node, .if_match = a.if_match, .operation = std::move(operation)},
      root_id, pass);
  if (!outcome.is<ItemOutcome::Done>()) return outcome;
  emit(EngineEvent::ItemSynced{join_path(a.path), protocol::ChangeDirection::Upload,
                               SyncAction::Deleted});
  if (const auto wait = cross_perimeter_waits_.find(a.node); wait != cross_perimeter_waits_.end()) {
    std::string waited = std::move(wait->second);
    cross_perimeter_waits_.erase(wait);
    emit(EngineEvent::CrossPerimeterMove{std::move(waited), false});
  }
  return outcome;
}

}  // namespace engine
