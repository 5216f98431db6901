// Sending the queued server operations. A row is committed before its first request leaves and
// keeps its key for every resend, so neither a lost answer nor a crash doubles an operation on
// the server; a row goes only in the transaction that stores the base change it completes.

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/actions/action_helpers.h"
#include "engine/attention.h"
#include "engine/db/base_writers.h"
#include "engine/db/meta_keys.h"
#include "engine/engine.h"
#include "engine/node_tree.h"
#include "engine/plan/plan_notice.h"
#include "engine/actions/upload.h"

namespace engine {
namespace {

using Code = protocol::ErrorCode;
using protocol::NodeId;

// The book key of a queued row's failures.
std::string op_key(std::int64_t id) {
  // The row id is what ties a failure to its row: it outlives the run, so a row loaded again finds
  // the failures booked for it earlier.
  return attention::key(attention::kQueuedOp, std::to_string(id));
}

// The colon is checked as well as the prefix, so a longer prefix that merely begins with the same
// letters is not taken for a queued row's key. A key that is the bare prefix is refused too.
bool is_op_key(std::string_view key) {
  return key.starts_with(attention::kQueuedOp) && key.size() > attention::kQueuedOp.size() &&
         key[attention::kQueuedOp.size()] == ':';
}

// The variant names, which label a row's failures in the book.
constexpr std::array<std::string_view, 4> kOpLabels{"CreateFolder", "Upload", "Move", "Trash"};

// Null for a folder creation or an upload, which name a place instead of an existing node. The
// pointer leads into the row's own operation, so it is good only as long as that row.
const NodeId* op_node(const OpKind& op) {
  if (const auto* move = std::get_if<OpKind::Move>(&op.get())) return &move->node;
  if (const auto* trash = std::get_if<OpKind::Trash>(&op.get())) return &trash->node;
  return nullptr;
}

// Empty for a failure that is not an answer of the API. Comparing that empty value with any code
// gives false, so such errors pass by every special case of the callers and reach handle_refusal.
std::optional<Code> api_code(const protocol::ClientError& error) {
  if (error.kind() != protocol::ClientError::Kind::Api) return std::nullopt;
  return error.api_error().code;
}

// The restriction kinds the planner reads back for a node whose move the server refused.
constexpr auto kRoleRefusal = static_cast<std::uint8_t>(plan::Restriction::MoveUndone);
constexpr auto kRenameRefusal = static_cast<std::uint8_t>(plan::Restriction::DeleteNotPassed);
constexpr auto kMoveRefusal = static_cast<std::uint8_t>(plan::Restriction::ChangeRefused);

// The base row of `node` from the pass's copy, which the pass loads whole before it sends a
// queued operation and keeps in step with every row it writes.
std::optional<db::BaseRow> base_row_of(const NodeId& node, const PassContext& pass) {
  // A copy is handed out, so a caller can alter it and write it to the database before the pass's
  // map changes.
  const auto found = pass.base_rows.find(node);
  if (found == pass.base_rows.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Goes over the rows twice: first to note in the pass what all of them touch, then to send them
// one by one in the order loaded. A failed item does not end the run; a database error or a halted
// outcome does, and the rows not reached stay queued.
db::DbResult<StageFlow> Engine::run_queued_ops(PassContext& pass) {
  check_owner();
  auto ops = db::load_ops(db_);
  if (!ops) return std::unexpected(std::move(ops.error()));
  std::set<std::string> looked_at;
  // Failures of rows that have left the queue would otherwise stay in the book for good, as no
  // later run meets their keys. Entries under other kinds of key are left alone.
  const auto prune_unlooked = [&] {
    std::erase_if(failed_items_, [&](const auto& entry) {
      return is_op_key(entry.first) && !looked_at.contains(entry.first);
    });
  };
  if (ops->empty()) {
    prune_unlooked();
    return StageFlow::Go;
  }
  auto root = db_.get_meta(db::meta_key::kRootId);
  if (!root) return std::unexpected(std::move(root.error()));
  const NodeId root_id(root->value_or(std::string()));
  // Needed before the loops below: finished_uploads tells known nodes from unknown ones by the
  // base rows, and the paths of moves and deletions are built from them.
  if (auto loaded = load_pass_rows(pass); !loaded)
    return std::unexpected(std::move(loaded.error()));
  // Read once, so every row of the run is measured against the same instant.
  const std::uint64_t now = clock_->now_ms();

  // Done for the whole queue before anything is sent, so the pass also knows the paths, file ids,
  // digests and nodes of rows that are skipped further down or never reached.
  for (const db::OpRow& row : *ops) {
    std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<Op, OpKind::CreateFolder>) {
            pass.queued_paths.insert(op.local_path);
            if (op.dir_file_id) pass.queued_file_ids.insert(*op.dir_file_id);
          } else if constexpr (std::is_same_v<Op, OpKind::Upload>) {
            pass.queued_paths.insert(op.local_path);
            pass.queued_file_ids.insert(op.stat.file_id);
            pass.queued_digests.insert(op.sha256);
          } else {
            pass.queued_nodes.insert(op.node);
          }
        },
        row.op.get());
  }

  auto finished = finished_uploads(*ops, pass);
  if (!finished) return std::unexpected(std::move(finished.error()));

  for (const db::OpRow& row : *ops) {
    const auto* upload = std::get_if<OpKind::Upload>(&row.op.get());
    // Only uploads need space, so folders, moves and deletions still go out. The two deadlines are
    // read anew for each row: one that is set while an earlier row is being sent holds back the
    // uploads after it.
    if (upload != nullptr && (now < storage_full_until_ || now < space_unconfigured_until_)) {
      continue;
    }
    const NodeId* node = op_node(row.op);
    RelPath path;
    if (node != nullptr) {
      // The path stays empty when the base rows do not lead from the node up to the root. The row
      // is sent all the same, as its request names the node by id.
      path = base_path_of(pass.base_rows, *node, root_id).value_or(RelPath{});
    } else {
      path = split_path(
          upload != nullptr
              ? std::string_view(upload->local_path)
              : std::string_view(std::get<OpKind::CreateFolder>(row.op.get()).local_path));
    }
    const std::string joined = join_path(path);
    const std::string key = op_key(row.id);
    looked_at.insert(key);

    // A failure booked for the item before it was queued goes on counting under the row.
    for (auto it = failed_items_.begin(); it != failed_items_.end();) {
      // An empty path must not count as a match, or a node without a known path would adopt every
      // failure booked without one. Such a node is matched by its id alone.
      const bool same_item =
          !is_op_key(it->first) && ((!joined.empty() && it->second.path == joined) ||
                                    (node != nullptr && it->second.node == *node));
      if (!same_item) {
        ++it;
        continue;
      }
      // Taken out before the erase, which destroys the entry. try_emplace then leaves a failure
      // already booked under the row's key as it is, so when several entries fit, the first one
      // adopted stays and the others are dropped.
      FailedItem adopted = std::move(it->second);
      it = failed_items_.erase(it);
      failed_items_.try_emplace(key, std::move(adopted));
    }

    // A row whose retry time equals the present instant is already due and goes out.
    if (const auto booked = failed_items_.find(key);
        booked != failed_items_.end() && booked->second.retry_at_ms > now) {
      bool waits = true;
      if (upload != nullptr) {
        // An edited file is sent at once: the back-off was for the content that failed.
        const auto meta = fs_->metadata(split_path(upload->local_path));
        // Size, modification time and file id must all equal what was queued. A file that is
        // missing or cannot be examined counts as changed too, so its row does not wait either.
        const bool unchanged = meta && meta->has_value() && (*meta)->size == upload->stat.size &&
                               (*meta)->mtime_ns == upload->stat.mtime_ns &&
                               (*meta)->file_id == upload->stat.file_id;
        if (!unchanged) {
          failed_items_.erase(booked);
          waits = false;
        }
      }
      if (waits) {
        pass.report.skipped = pass.report.skipped + 1;
        continue;
      }
    }

    // Cleared for each row, so that a flag raised by one item does not colour the outcome of the
    // next.
    pass.retry = false;
    // An upload found on the server already is only recorded, with no transfer. Every other row,
    // uploads not found there included, goes through execute_op.
    const auto held = upload != nullptr ? finished->find(row.id) : finished->end();
    const ItemOutcome outcome =
        held != finished->end()
            ? record_uploaded(*upload_job_from_op(row), held->second, pass, root_id)
            : execute_op(row, root_id, pass);
    // The label is picked by the index of the variant's alternative, so kOpLabels must keep the
    // order in which OpKind lists them. The outcome is booked before the checks below, so a stop
    // or a halt is passed to the book too.
    record_item_outcome(ItemRecord{key, std::string(kOpLabels[row.op.get().index()]), path,
                                   node != nullptr ? std::optional<NodeId>(*node) : std::nullopt},
                        outcome, pass);
    if (const auto* stop = outcome.get_if<ItemOutcome::Stop>()) return std::unexpected(stop->error);
    if (outcome.is<ItemOutcome::Halted>()) return StageFlow::Halt;
  }
  // Reached only after the whole queue was gone through. The early returns above leave the book
  // unpruned, because the rows behind them were not looked at and would lose their failure counts.
  prune_unlooked();
  return StageFlow::Go;
}

// Maps the id of each queued upload that the server already holds to the remote row that proves
// it. An empty map is a normal answer and means that every upload is sent.
db::DbResult<std::map<std::int64_t, db::RemoteRow>> Engine::finished_uploads(
    const std::vector<db::OpRow>& ops, PassContext& pass) {
  // An upload whose answer a crash took before the group recording it was committed: the
  // server holds the file under the name and with the content its row names. Sending it again
  // under its keys would leave one file on the server all the same, but would carry its bytes
  // once more; the remote changes say so without a transfer.
  std::map<std::int64_t, db::RemoteRow> finished;
  // Spares a queue of folders, moves and deletions the request for remote changes.
  const bool uploads = std::ranges::any_of(
      ops, [](const db::OpRow& row) { return std::holds_alternative<OpKind::Upload>(row.op.get()); });
  if (!uploads) return finished;
  auto cursor = db_.get_meta(db::meta_key::kCursor);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // Without a cursor nothing was synchronised yet; the intake lists the tree after this stage.
  if (!*cursor) return finished;
  auto pulled = pull_remote_changes();
  if (!pulled) {
    // Only a database error ends the stage here.
    if (const auto* failed = pulled.error().get_if<db::DbError>()) return std::unexpected(*failed);
    // The intake meets the same trouble and reacts to it; the rows go out under their keys.
    return finished;
  }
  if (pulled->full_listing) {
    pass.report.full_resync = true;
    emit(EngineEvent::FullResync{});
  }
  auto remote = db::load_remote(db_);
  if (!remote) return std::unexpected(std::move(remote.error()));
  // Loaded after the pull, so the comparison below sees what the server reported just now.
  pass.remote_rows = std::move(*remote);
  std::map<std::pair<NodeId, std::string>, const db::RemoteRow*> unknown_by_place;
  for (const auto& [id, row] : pass.remote_rows) {
    // A node with a base row was synchronised before and cannot be the new file of a queued
    // upload. What is left is indexed by parent and name; the pointers hold because
    // pass.remote_rows is not changed again in this function.
    if (row.parent_id && !pass.base_rows.contains(id)) {
      unknown_by_place.emplace(std::pair(*row.parent_id, row.name), &row);
    }
  }
  for (const db::OpRow& row : ops) {
    const auto* upload = std::get_if<OpKind::Upload>(&row.op.get());
    if (upload == nullptr) continue;
    const db::RemoteRow* holder = nullptr;
    if (const auto* fresh = upload->target.new_file()) {
      const auto found = unknown_by_place.find(std::pair(fresh->parent_id, fresh->name));
      if (found != unknown_by_place.end()) holder = found->second;
    } else if (const auto* overwrite = upload->target.overwrite()) {
      const auto found = pass.remote_rows.find(overwrite->node_id);
      // A revision still equal to if_match means the overwrite never arrived. With if_match at 7,
      // a listing at 7 sends the row, while a listing at 8 makes the node a candidate whose
      // content is compared next.
      if (found != pass.remote_rows.end() && found->second.revision != overwrite->if_match) {
        holder = &found->second;
      }
    }
    // The place alone proves nothing, since someone else may have put a different file there; the
    // digest must agree as well. The remote row is copied because send_trash replaces
    // pass.remote_rows while the caller is still using this map.
    if (holder != nullptr && holder->sha256 == upload->sha256) finished.emplace(row.id, *holder);
  }
  return finished;
}

// Sends one row and leaves it to the function for its kind to drop the row or keep it. A failed
// commit stops the run before any request is made.
ItemOutcome Engine::execute_op(const db::OpRow& row, const NodeId& root_id, PassContext& pass) {
  check_owner();
  // The row (and what the pass wrote before it) is on disk before its request leaves.
  if (auto committed = commit_writes(); !committed) return stop_with(std::move(committed.error()));
  return std::visit(
      [&](const auto& op) -> ItemOutcome {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, OpKind::CreateFolder>) {
          return send_create_folder(row, op, root_id, pass);
        } else if constexpr (std::is_same_v<Op, OpKind::Upload>) {
          return resume_queued_upload(*this, *upload_job_from_op(row), pass, root_id);
        } else if constexpr (std::is_same_v<Op, OpKind::Move>) {
          return send_move(row, op, root_id, pass);
        } else {
          return send_trash(row, op, root_id, pass);
        }
      },
      row.op.get());
}

// Creates the folder on the server, then stores its base row and drops the queued row in one
// database call.
ItemOutcome Engine::send_create_folder(const db::OpRow& row, const OpKind::CreateFolder& op,
                                       const NodeId& root_id, PassContext& pass) {
  const RelPath path = split_path(op.local_path);
  auto entry = api_->create_folder(http::FolderRequest{op.parent, op.name}, row.key);
  if (!entry) return handle_refusal(row.id, path, entry.error(), pass);
  // Nothing is read from the disk here: the entry states only that it is a folder. Its file id is
  // therefore filled in below from the queued row.
  const platform::FsMeta folder{.kind = platform::FsEntryKind::Dir};
  db::BaseRow base = base_row_from_scan(db::entry_to_remote_row(*entry), root_id,
                                        LocalEntry{path, folder}, std::nullopt);
  base.file_id = op.dir_file_id;
  // The database comes first. If it fails, the pass's maps still match what is stored.
  if (auto done = db::record_base_drop_op(db_, base, row.id); !done) {
    return stop_with(std::move(done.error()));
  }
  // Must precede the next line, which moves the base row away together with its node id.
  pass.node_by_path.insert_or_assign(path, base.node_id);
  pass.base_rows.insert_or_assign(base.node_id, std::move(base));
  emit(EngineEvent::ItemSynced{op.local_path, protocol::ChangeDirection::Upload,
                               SyncAction::Created});
  return ItemOutcome::Done{};
}

// On success the base row takes over the new place and the row goes. Refusals that a resend would
// not cure drop the row here; the rest is left to handle_refusal.
ItemOutcome Engine::send_move(const db::OpRow& row, const OpKind::Move& op, const NodeId& root_id,
                              PassContext& pass) {
  auto moved =
      api_->move_node(http::MoveRequest{op.node, op.if_match, op.new_parent, op.new_name}, row.key);
  std::optional<db::BaseRow> base = base_row_of(op.node, pass);
  if (moved) {
    // Without a base row there is nothing to update, and the call below gets an empty value and
    // the id of the row to drop.
    std::optional<db::BaseRow> updated = std::move(base);
    if (updated) {
      updated->parent_id = op.new_parent;
      updated->name = op.new_name;
      // Taken from the answer, since the move gave the node a new revision and later requests name
      // the revision they expect.
      updated->revision = moved->revision;
      updated->local_name = op.local_name;
    }
    if (auto done = db::drop_op_record_base(db_, updated, row.id); !done) {
      return stop_with(std::move(done.error()));
    }
    if (updated) pass.base_rows.insert_or_assign(op.node, std::move(*updated));
    return ItemOutcome::Done{};
  }

  const protocol::ClientError& error = moved.error();
  // Worked out before any branch forgets the node, because afterwards its base row can no longer
  // give a path.
  const std::optional<RelPath> path = base_path_of(pass.base_rows, op.node, root_id);
  const std::optional<Code> code = api_code(error);
  // Call it only where the code is known to be set, as it is dereferenced without a check. With no
  // path there is nothing to name to the user, and nothing is raised.
  const auto announce = [&](std::string_view prefix, std::string first) {
    if (!path) return;
    std::string joined = join_path(*path);
    raise_attention(
        first.empty() ? attention::key(prefix, joined) : attention::key(prefix, first, joined),
        joined, EngineEvent::ItemError{joined, SyncError::Server{*code}});
  };
  if (code == Code::WorkspaceRoleForbidden || code == Code::InvalidRequest ||
      code == Code::Forbidden) {
    if (auto dropped = db::delete_op(db_, row.id); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
    // True for a mere rename, where the parent stays the same. Without a base row this cannot be
    // told, and the operation is treated as a move between folders.
    const bool in_place = base && base->parent_id == op.new_parent;
    std::uint8_t kind = kRoleRefusal;
    if (code == Code::WorkspaceRoleForbidden) {
      // Refused for the role: this member may not move things between folders at all.
      if (!in_place) config_.rights.move_ = false;
    } else {
      announce(attention::kInvalidRequest, std::string(code->wire_name()));
      // An invalid request counts as a refused rename wherever the node was going. Forbidden
      // depends on the place: renaming a file inside its folder gives kRenameRefusal, taking it to
      // another folder gives kMoveRefusal.
      kind = code == Code::InvalidRequest || in_place ? kRenameRefusal : kMoveRefusal;
    }
    restriction_cache_.insert_or_assign(op.node, kind);
    return ItemOutcome::Failed{};
  }
  if (code == Code::CrossSpaceMoveForbidden) {
    // The server moved nothing; the next plan sees both sides as new.
    if (auto done = db::forget_base_and_op(db_, op.node, row.id); !done) {
      return stop_with(std::move(done.error()));
    }
    forget_in_pass(pass, op.node);
    announce(attention::kCrossSpace, {});
    return ItemOutcome::Failed{};
  }
  // Only notes the id of the node that holds the name; the refusal itself is still handled at the
  // end. The same goes for the depth case below.
  if (code == Code::NameConflict && error.api_error().current) {
    if (auto stored =
            db_.set_meta(db::meta_key::kLastNameConflict, error.api_error().current->id.text());
        !stored) {
      return stop_with(std::move(stored.error()));
    }
  }
  if (code == Code::FolderTooDeep) {
    if (auto stored = db_.set_meta(db::meta_key::kLastTooDeep, op.node.text()); !stored) {
      return stop_with(std::move(stored.error()));
    }
  }
  // Reached by every failure not settled above, those without an API code included.
  return handle_refusal(row.id, RelPath{}, error, pass);
}

// Deletes a node on the server and then forgets its base row. Folders are checked against fresh
// remote changes first, as their deletion is sent as recursive.
ItemOutcome Engine::send_trash(const db::OpRow& row, const OpKind::Trash& op, const NodeId& root_id,
                               PassContext& pass) {
  std::optional<db::BaseRow> base = base_row_of(op.node, pass);
  bool recursive = false;
  if (base && base->kind == protocol::NodeKind::Folder) {
    // A folder goes with all it holds: make sure nobody added anything to it meanwhile.
    if (auto pulled = pull_remote_changes(); !pulled) {
      // In both cases nothing was sent and the row is still queued.
      if (const auto* failed = pulled.error().get_if<db::DbError>()) return stop_with(*failed);
      return react_to_client_error(*pulled.error().get_if<protocol::ClientError>(), pass);
    }
    auto remote = db::load_remote(db_);
    if (!remote) return stop_with(std::move(remote.error()));
    pass.remote_rows = std::move(*remote);
    if (const auto listed = pass.remote_rows.find(op.node); listed != pass.remote_rows.end()) {
      // The set includes the folder itself, so an empty folder counts 1 and a folder with one file
      // counts 2. Anything above 1, or another revision than the queued one, cancels the deletion:
      // the row goes, the base row stays. A folder that is no longer listed passes on to the
      // request.
      const bool changed = listed->second.revision != op.if_match ||
                           with_descendants(pass.remote_rows, {op.node}).size() > 1;
      if (changed) {
        if (auto dropped = db::delete_op(db_, row.id); !dropped) {
          return stop_with(std::move(dropped.error()));
        }
        return ItemOutcome::Failed{};
      }
    }
    recursive = true;
  }

  auto sent =
      api_->trash_node(http::TrashRequest{op.node, op.if_match, op.operation, recursive}, row.key);
  if (sent) {
    if (auto done = db::forget_base_and_op(db_, op.node, row.id); !done) {
      return stop_with(std::move(done.error()));
    }
    forget_in_pass(pass, op.node);
    // Under a protection rule a whole folder's deletion was judged when it was planned.
    if (!recursive || !config_.protection) {
      // Single files are noted whether or not a protection rule is set, and so are folders when
      // there is none.
      if (auto noted = record_recent_delete(); !noted) return stop_with(std::move(noted.error()));
    }
    return ItemOutcome::Done{};
  }

  const protocol::ClientError& error = sent.error();
  const std::optional<Code> code = api_code(error);
  // The node is gone already, which is what the row asked for, so this counts as done and not as a
  // failure.
  if (code == Code::NotFound) {
    if (auto dropped = db::delete_op(db_, row.id); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
    return ItemOutcome::Done{};
  }
  if (code == Code::WorkspaceRoleForbidden) {
    if (auto dropped = db::delete_op(db_, row.id); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
    // No path is given, so the function works it out itself, which it can because the base row is
    // still in the pass.
    if (auto forgot = forget_trashed_node(op.node, std::nullopt, pass); !forgot) {
      return stop_with(std::move(forgot.error()));
    }
    return ItemOutcome::Failed{};
  }
  if (code == Code::FolderNotEmpty || code == Code::InvalidRequest) {
    // Has to come before the node is forgotten below, or the notice would have no path to show.
    const std::optional<RelPath> path = base_path_of(pass.base_rows, op.node, root_id);
    if (auto done = db::forget_base_and_op(db_, op.node, row.id); !done) {
      return stop_with(std::move(done.error()));
    }
    forget_in_pass(pass, op.node);
    if (code == Code::FolderNotEmpty) {
      // The folder holds what this client never saw: the next intake lists the whole tree.
      if (auto removed = db_.remove_meta(db::meta_key::kCursor); !removed) {
        return stop_with(std::move(removed.error()));
      }
    }
    if (path) {
      const std::string joined = join_path(*path);
      // The code is part of the key, so the two kinds of refusal for one path are booked apart.
      raise_attention(attention::key(attention::kTrashRefused, code->wire_name(), joined), joined,
                      EngineEvent::ItemError{joined, SyncError::Server{*code}});
    }
    return ItemOutcome::Failed{};
  }
  return handle_refusal(row.id, RelPath{}, error, pass);
}

// Handles a deletion refused for the member's role: drops the base row, turns off the delete right
// and tells the user. A caller that knows the path passes it; otherwise it is looked up before the
// base row goes.
db::DbResult<void> Engine::forget_trashed_node(const NodeId& node, std::optional<RelPath> path,
                                               PassContext& pass) {
  check_owner();
  if (!path) {
    auto root = db_.get_meta(db::meta_key::kRootId);
    if (!root) return std::unexpected(std::move(root.error()));
    path = base_path_of(pass.base_rows, node, NodeId(root->value_or(std::string())));
  }
  if (auto forgot = db::forget_base_and_hold(db_, node, std::nullopt); !forgot) return forgot;
  forget_in_pass(pass, node);
  config_.rights.delete_ = false;
  // The node is forgotten and the right is off by now; only the notice needs a path.
  if (!path) return {};
  std::string joined = join_path(top_trashed(*path, pass.trashed_paths));
  // The insert succeeds once per path, so when top_trashed gives the same path for several refused
  // nodes, only the first of them emits the event.
  if (role_restrictions_.insert(attention::key(display_name(RestrictedAction::Delete), joined))
          .second) {
    emit(EngineEvent::RoleRestricted{std::move(joined), RestrictedAction::Delete});
  }
  return {};
}

}  // namespace engine
