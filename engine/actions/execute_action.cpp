// Carrying out one plan action on the local tree and the base table, and the conflict copies.
// Every base-table change is mirrored at once in the pass context so that later actions of the
// same pass see it; a store error ends the pass, with the local steps already taken left as
// they are for the next scan to see.

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/actions/action_helpers.h"
#include "engine/db/base_writers.h"
#include "engine/db/held_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/recent_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/naming/conflict_name.h"
#include "platform/text/unicode.h"

namespace engine {

namespace {

using plan::PlanAction;
using platform::FsErrorKind;

// Both without a digest, or the same digest.
bool same_digest(const std::optional<protocol::DigestText>& a,
                 const std::optional<protocol::DigestText>& b) {
  return a == b;
}

// The remote revision follows a base row whose content is still the server's.
void take_revision_if_same_content(db::BaseRow& row, const PassContext& pass) {
  // When the digests differ the row keeps its old revision, so a new revision is never paired with
  // content that was not fetched yet. A node without a server row also keeps what it has.
  const auto remote = pass.remote_rows.find(row.node_id);
  if (remote != pass.remote_rows.end() && same_digest(remote->second.sha256, row.sha256)) {
    row.revision = remote->second.revision;
  }
}

// The names that programs leave in a folder and that never keep it from going.
bool is_clutter(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kClutter{"thumbs.db", "ehthumbs.db",
                                                            "desktop.ini", ".ds_store"};
  // This prefix alone is enough, whatever follows it. The names in the table must match whole, and
  // are compared in lower case, so the table's entries must stay lower case.
  if (name.starts_with("._")) return true;
  const std::string lower = platform::unicode::to_lower(name);
  return std::ranges::find(kClutter, lower) != kClutter.end();
}

constexpr std::uint64_t kConflictWindowMs = 600000;
// Two matching copies inside the window are let through; the third attempt is refused.
constexpr std::size_t kConflictRepeatLimit = 2;

// A name in the form the engine compares names in (composed or decomposed).
std::string compare_form(bool compose_names, std::string_view name) {
  return compose_names ? platform::unicode::to_nfc(name) : platform::unicode::to_nfd(name);
}

// The base-tree node at `path`, its components compared through the name rules.
std::optional<protocol::NodeId> occupant_of(const platform::NameRules& names, const RelPath& path,
                                            const PassContext& pass) {
  // Both sides go through the same normalisation, so paths that differ only in ways the name rules
  // ignore compare equal.
  const auto key = [&](const RelPath& p) {
    RelPath out;
    for (const std::string_view c : p.components()) out.push_back(names.normalize_name(c));
    return out;
  };
  const RelPath wanted = key(path);
  // The map is keyed by the paths as they are written, so a lookup could miss such a variant;
  // every entry is tried instead. The size test comes first to spare normalising paths of another
  // depth.
  for (const auto& [held, node] : pass.node_by_path) {
    if (held.size() == wanted.size() && key(held) == wanted) return node;
  }
  return std::nullopt;
}

// The base row of an item whose content both sides already agree on, from the scan and the
// server's row.
ItemOutcome update_base(db::StateDb& db, const PlanAction::UpdateBase& a,
                        const protocol::NodeId& root_id, PassContext& pass) {
  const auto remote = pass.remote_rows.find(a.node);
  // Without the server's row there is nothing to build the base row from, so the action fails and
  // the store is left alone.
  if (remote == pass.remote_rows.end()) return ItemOutcome::Failed{};
  // The index points into this pass's scan, so the action is valid only with the scan its plan was
  // made from.
  const LocalEntry& entry = pass.local_scan.entries().at(a.idx);
  db::BaseRow row = base_row_from_scan(remote->second, root_id, entry, a.hash);
  // The store is written first and the maps after it, so a store error leaves the pass without a
  // row the store refused.
  if (auto done = db::upsert_base(db, row); !done) return stop_with(std::move(done.error()));
  pass.node_by_path.insert_or_assign(entry.path, a.node);
  pass.base_rows.insert_or_assign(a.node, std::move(row));
  return ItemOutcome::Done{};
}

// The base row follows the server's new place of the node.
ItemOutcome rebase_position(db::StateDb& db, const PlanAction::RebasePosition& a,
                            PassContext& pass) {
  const auto base = pass.base_rows.find(a.node);
  // A node with no base row has no position to correct, which counts as done.
  if (base == pass.base_rows.end()) return ItemOutcome::Done{};
  // The changes are made on a copy: if the write fails, the row held by the pass is still the old
  // one.
  db::BaseRow row = base->second;
  row.parent_id = a.parent;
  row.name = a.name;
  row.local_name = a.local_name;
  take_revision_if_same_content(row, pass);
  if (auto done = db::upsert_base(db, row); !done) return stop_with(std::move(done.error()));
  base->second = std::move(row);
  return ItemOutcome::Done{};
}

// The node's base row goes, with the hold the plan asks for.
ItemOutcome forget_base(db::StateDb& db, const PlanAction::ForgetBase& a, PassContext& pass) {
  std::optional<db::NewHold> hold;
  if (a.hold) hold = db::NewHold{a.hold->path, a.hold->sha256, a.hold->reason};
  // Removal and hold go to the store in one call, and the pass forgets the node only after it
  // succeeded.
  if (auto done = db::forget_base_and_hold(db, a.node, hold); !done) {
    return stop_with(std::move(done.error()));
  }
  forget_in_pass(pass, a.node);
  return ItemOutcome::Done{};
}

}  // namespace

std::optional<protocol::CommitTarget> Engine::upload_target(
    const RelPath& path, const std::optional<plan::PlanAction::Overwrite>& overwrite,
    const PassContext& pass, const protocol::NodeId& root_id) const {
  // An overwrite is addressed by node and by the revision condition from the plan, so the parent
  // folder need not be known.
  if (overwrite) {
    return protocol::CommitTarget::Overwrite{overwrite->node, overwrite->if_match};
  }
  std::optional<protocol::NodeId> parent = parent_node_id(pass, path, root_id);
  // The root itself, or a folder that has no node in the pass yet, yields no target.
  if (!parent) return std::nullopt;
  return protocol::CommitTarget::NewFile{
      std::move(*parent), path.is_root() ? std::string() : std::string(path.components().back())};
}

// A candidate name must be free on both sides: the local disk is asked for each candidate, while
// the server's names in the same folder are collected once beforehand. If the parent's node is
// unknown, the set stays empty and only the disk decides.
RelPath Engine::conflict_copy_path(const RelPath& path, bool is_dir, const PassContext& pass) {
  std::optional<protocol::NodeId> parent;
  // A path of one component lies at the top, where the folder map is not consulted and the parent
  // is the stored root id instead.
  if (path.size() > 1) {
    const auto found = pass.node_by_path.find(*parent_path(path));
    if (found != pass.node_by_path.end()) parent = found->second;
  } else {
    // An unreadable root id leaves the server's names unknown; the local test still holds.
    if (auto root = db_.get_meta(db::meta_key::kRootId)) {
      parent = protocol::NodeId(root->value_or(std::string()));
    }
  }
  std::set<std::string> server_names;
  if (parent) {
    for (const auto& [id, row] : pass.remote_rows) {
      // Names are brought to one Unicode form here and in the test below; otherwise an accented
      // name could look free merely because its letters are encoded differently.
      if (row.parent_id == parent)
        server_names.insert(compare_form(config_.compose_names, row.name));
    }
  }
  const naming::TakenTest taken = [&](const RelPath& candidate) {
    const auto meta = fs_->metadata(candidate);
    // A failed metadata call counts as taken, so a candidate that cannot be examined is never
    // chosen.
    if (!meta || meta->has_value()) return true;
    return !candidate.is_root() && server_names.contains(compare_form(
                                       config_.compose_names, candidate.components().back()));
  };
  return naming::conflict_copy_name(*names_, config_.conflict_label, fs_->root_len(), path, is_dir,
                                    config_.device_label,
                                    static_cast<std::int64_t>(clock_->unix_secs()), taken);
}

ItemOutcome Engine::execute_action(const PlanAction& action, const protocol::NodeId& root_id,
                                   PassContext& pass) {
  check_owner();
  return std::visit(
      [&](const auto& a) -> ItemOutcome {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, PlanAction::UpdateBase>) {
          return update_base(db_, a, root_id, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::RebasePosition>) {
          return rebase_position(db_, a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::ForgetBase>) {
          return forget_base(db_, a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::SetReadonly>) {
          // Only the file's attribute changes; neither the base row nor the pass's maps are
          // touched.
          if (auto done = fs_->set_readonly(a.path, a.readonly); !done) {
            return report_local_failure(join_path(a.path), done.error().kind);
          }
          return ItemOutcome::Done{};
        } else if constexpr (std::is_same_v<A, PlanAction::LocalMkdir>) {
          return local_mkdir(a, root_id, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::LocalMove>) {
          return local_move(a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::LocalDelete>) {
          return local_delete(a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::LocalRmdir>) {
          return local_rmdir(a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::ConflictCopy>) {
          return conflict_copy(a, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::Upload>) {
          return inline_upload(a, root_id, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::RemoteMkdir>) {
          return remote_mkdir(a, root_id, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::RemoteMove>) {
          return remote_move(a, root_id, pass);
        } else if constexpr (std::is_same_v<A, PlanAction::RemoteTrash>) {
          return remote_trash(a, root_id, pass);
        } else {
          // A new kind of action without a branch of its own stops the build here instead of being
          // run as a download.
          static_assert(std::is_same_v<A, PlanAction::Download>);
          return download_inline(a, root_id, pass);
        }
      },
      action.value());
}

ItemOutcome Engine::local_mkdir(const PlanAction::LocalMkdir& a, const protocol::NodeId& root_id,
                                PassContext& pass) {
  const auto remote = pass.remote_rows.find(a.node);
  if (remote == pass.remote_rows.end()) return ItemOutcome::Failed{};
  const std::string text = join_path(a.path);
  if (auto made = fs_->create_dir(a.path); !made) {
    return report_local_failure(text, made.error().kind);
  }
  // The base row records the new folder's file id and time, which exist only after its creation,
  // so they are read back from the disk.
  const auto meta = fs_->metadata(a.path);
  if (!meta || !meta->has_value()) return ItemOutcome::Failed{};
  db::BaseRow row = base_row_from_scan(remote->second, root_id, LocalEntry{a.path, **meta},
                                       std::nullopt);
  if (auto done = db::upsert_base(db_, row); !done) return stop_with(std::move(done.error()));
  pass.base_rows.insert_or_assign(a.node, std::move(row));
  // Later actions of the plan that work inside this folder find its node through this entry.
  pass.node_by_path.insert_or_assign(a.path, a.node);
  emit(EngineEvent::ItemSynced{text, protocol::ChangeDirection::Download, SyncAction::Created});
  return ItemOutcome::Done{};
}

ItemOutcome Engine::local_move(const PlanAction::LocalMove& a, PassContext& pass) {
  // The target folder must already exist as a directory, since it is not created here. A target
  // directly under the root needs no such test.
  if (const auto parent = parent_path(a.to); parent && !parent->is_root()) {
    const auto meta = fs_->metadata(*parent);
    if (!meta || !meta->has_value() || (*meta)->kind != platform::FsEntryKind::Dir) {
      return ItemOutcome::Failed{};
    }
  }
  RelPath destination = a.to;
  if (auto moved = fs_->rename(a.from, a.to); !moved) {
    switch (moved.error().kind) {
      case FsErrorKind::NotFound:
        return ItemOutcome::Failed{};
      case FsErrorKind::AlreadyExists: {
        const std::optional<protocol::NodeId> occupant = occupant_of(*names_, a.to, pass);
        // Stepping aside is allowed only when the name is held by another node that this plan also
        // moves. In a swap of x and y, the move x to y finds y taken by a moving node and goes to
        // a temporary name, which frees x for the move y to x. An unknown occupant, the node
        // itself or one that stays put makes the action fail with the disk unchanged.
        if (!occupant || *occupant == a.node || !pass.moving_nodes.contains(*occupant)) {
          return ItemOutcome::Failed{};
        }
        // The occupant leaves later in this plan: wait beside it under a name of our own.
        destination = sibling_path(
            a.to, std::string(kTempMovePrefix) + db::hex_lower(std::string_view(a.node.text())));
        // The node's hex text in the temporary name keeps two waiting items in one folder from
        // claiming the same name.
        if (auto aside = fs_->rename(a.from, destination); !aside) {
          return report_local_failure(join_path(a.from), aside.error().kind);
        }
        break;
      }
      default:
        return report_local_failure(join_path(a.from), moved.error().kind);
    }
  }
  if (const auto base = pass.base_rows.find(a.node); base != pass.base_rows.end()) {
    db::BaseRow row = base->second;
    row.parent_id = a.new_parent;
    row.name = a.new_name;
    // The row takes the server's name above and the name really on disk here. The two differ while
    // the item waits under its temporary name, so the store still tells where the item lies.
    row.local_name = destination.is_root() ? std::string() : destination.components().back();
    take_revision_if_same_content(row, pass);
    if (auto done = db::upsert_base(db_, row); !done) return stop_with(std::move(done.error()));
    base->second = std::move(row);
  }
  // The old path goes before the new one is entered; in the other order, equal paths would lose
  // the entry altogether.
  pass.node_by_path.erase(a.from);
  pass.node_by_path.insert_or_assign(destination, a.node);
  emit(EngineEvent::ItemSynced{join_path(destination), protocol::ChangeDirection::Download,
                               SyncAction::Moved});
  return ItemOutcome::Done{};
}

// A file is removed only if its content is still what the plan expected. It is hashed first, its
// metadata is compared again just before removal, and the base row goes last.
ItemOutcome Engine::local_delete(const PlanAction::LocalDelete& a, PassContext& pass) {
  const std::string text = join_path(a.path);
  const HashOutcome hashed = hash_local_file(*fs_, a.path);
  // A file that changed while it was being read has no reliable digest, so file and base row both
  // stay as they are.
  if (hashed.is<HashOutcome::Changed>()) return ItemOutcome::Failed{};
  if (const auto* failure = hashed.get_if<platform::FsError>()) {
    return report_local_failure(text, failure->kind);
  }
  const FileDigest& digest = *hashed.get_if<FileDigest>();
  if (digest.sha256 != a.expected) {
    // Edited since the last sync: the file stays and becomes a new local file.
    if (auto done = db::delete_base(db_, a.node); !done) return stop_with(std::move(done.error()));
    pass.base_rows.erase(a.node);
    return ItemOutcome::Done{};
  }
  // The digest carries the metadata seen while hashing. A difference now means the file was
  // written after that, and a failed or empty lookup counts as changed too.
  const auto now = fs_->metadata(a.path);
  const bool unchanged = now && now->has_value() && **now == digest.meta;
  // The deletion is recorded before the file is touched, so a store error ends the pass with the
  // file still there. The record stays even if the removal then fails.
  if (auto done = db::insert_recent(db_, static_cast<std::int64_t>(clock_->now_ms()),
                                    db::MassCategory::DeleteDownload);
      !done) {
    return stop_with(std::move(done.error()));
  }
  platform::FsResult<void> removed;
  // Permanent removal needs both the setting and an unchanged file. Anything written since the
  // hash goes to the trash, where the user can get it back.
  if (config_.delete_unchanged_permanently && unchanged) {
    (void)fs_->set_readonly(a.path, false);
    removed = fs_->remove_file(a.path);
  } else {
    removed = fs_->delete_to_trash(a.path);
  }
  if (!removed) {
    // The file vanished in the meantime: the action fails without a report to the user, and the
    // base row stays.
    if (removed.error().kind == FsErrorKind::NotFound) return ItemOutcome::Failed{};
    return report_local_failure(text, removed.error().kind);
  }
  // The row goes only after the removal succeeded, so each failure above leaves the node known to
  // the store.
  if (auto done = db::delete_base(db_, a.node); !done) return stop_with(std::move(done.error()));
  pass.base_rows.erase(a.node);
  if (!unchanged) emit(EngineEvent::ModifiedWhileRemoved{text});
  emit(EngineEvent::ItemSynced{text, protocol::ChangeDirection::Download, SyncAction::Deleted});
  return ItemOutcome::Done{};
}

ItemOutcome Engine::local_rmdir(const PlanAction::LocalRmdir& a, PassContext& pass) {
  if (auto done = db::insert_recent(db_, static_cast<std::int64_t>(clock_->now_ms()),
                                    db::MassCategory::DeleteDownload);
      !done) {
    return stop_with(std::move(done.error()));
  }
  // The plain removal is tried first, and the folder's content is looked at only when that fails
  // because something is in it.
  platform::FsResult<void> removed = fs_->remove_dir(a.path);
  if (!removed && removed.error().kind == FsErrorKind::DirNotEmpty) {
    // If the listing fails too, the first error stands and is reported below.
    if (const auto entries = fs_->read_dir(a.path)) {
      const auto all = [&](auto test) {
        return std::ranges::all_of(*entries, [&](const auto& e) { return test(e.name); });
      };
      // The test also holds for an empty listing, so a folder emptied since the first attempt is
      // simply tried again. A single name outside the list keeps every entry in place.
      if (all([](std::string_view name) { return is_clutter(name); })) {
        // Failures are ignored here because the second removal shows whether something is left.
        for (const auto& e : *entries) (void)fs_->delete_to_trash(child_path(a.path, e.name));
        removed = fs_->remove_dir(a.path);
      } else if (all([&](std::string_view name) { return names_->is_os_junk(name); })) {
        // Only what the system itself keeps there: the folder counts as gone for syncing.
        removed = {};
      }
    }
  }
  if (!removed) return report_local_failure(join_path(a.path), removed.error().kind);
  if (auto done = db::delete_base(db_, a.node); !done) return stop_with(std::move(done.error()));
  pass.base_rows.erase(a.node);
  return ItemOutcome::Done{};
}

ItemOutcome Engine::conflict_copy(const PlanAction::ConflictCopy& a, PassContext& pass) {
  const std::string text = join_path(a.path);
  // Each path gets one attempt per pass; a second action for it fails before anything is moved.
  if (!pass.conflicted_paths.insert(text).second) return ItemOutcome::Failed{};

  // The same content copied away from the same path again and again means the two sides keep
  // undoing each other: stop making copies until the window has passed.
  const std::uint64_t now = clock_->now_ms();
  std::vector<ConflictEntry>& history = conflict_history_[text];
  std::erase_if(history, [&](const ConflictEntry& e) {
    // A clock that went backwards gives an age of zero rather than a huge unsigned number, so the
    // entry is kept. An entry from 100000 is dropped when now reaches 700000, its age then being
    // exactly 600000.
    return (now > e.at_ms ? now - e.at_ms : 0) >= kConflictWindowMs;
  });
  std::optional<std::string> digest;
  if (!a.is_dir) {
    const HashOutcome hashed = hash_local_file(*fs_, a.path);
    // A file that cannot be hashed has no digest and so matches earlier entries that have none
    // either; repeated failures are limited in the same way.
    if (const auto* d = hashed.get_if<FileDigest>()) digest = d->sha256;
  }
  // A folder has no digest to compare, so every entry left for its path counts.
  const auto matching = static_cast<std::size_t>(std::ranges::count_if(
      history, [&](const ConflictEntry& e) { return a.is_dir || e.digest == digest; }));
  if (matching >= kConflictRepeatLimit) {
    raise_attention("cc:" + text, text,
                    EngineEvent::ItemError{
                        text, SyncError::RepeatedConflict{static_cast<std::uint32_t>(matching)}});
    return ItemOutcome::Failed{};
  }
  // The attempt is entered before the move, so one that fails further down still counts towards
  // the limit. Refused attempts are not entered and do not prolong the window.
  history.push_back(ConflictEntry{now, a.is_dir ? std::nullopt : digest});

  if (a.node) {
    if (auto done = db::delete_base(db_, *a.node); !done) return stop_with(std::move(done.error()));
    forget_in_pass(pass, *a.node);
    // With the base row still on disk, a crash after the move would read as a local deletion
    // and take the server's item away.
    if (auto committed = commit_writes(); !committed) {
      return stop_with(std::move(committed.error()));
    }
  }

  // Without the right to write, no copy is made beside the original: the item is set aside by the
  // file system layer, and the event tells the user where it went.
  if (!config_.rights.write) {
    auto aside = fs_->set_aside(a.path);
    if (!aside) return report_local_failure(text, aside.error().kind);
    (void)db::delete_held(db_, text);
    emit(EngineEvent::LocalCopySetAside{text, std::move(*aside)});
    return ItemOutcome::Done{};
  }

  RelPath naming_base = a.path;
  if (!a.path.is_root()) {
    const std::string_view last = a.path.components().back();
    if (last.size() >= 10 && last.starts_with(kTempMovePrefix)) {
      // An item still waiting under a temporary move name would pass that name on to its copy, so
      // the configured name is used as the base. Only the naming is affected; the rename below
      // still starts from the real path.
      naming_base = sibling_path(a.path, config_.recovered_name);
    }
  }
  const RelPath copy = conflict_copy_path(naming_base, a.is_dir, pass);
  // Only a lock ends the action here. Any other failure to clear the attribute is passed over, and
  // the rename decides.
  if (auto cleared = fs_->set_readonly(a.path, false);
      !cleared && cleared.error().kind == FsErrorKind::Locked) {
    emit(EngineEvent::Locked{text});
    return ItemOutcome::Failed{};
  }
  // The base row was already dropped and committed, so after a failure here the item remains at
  // its path without one.
  if (auto moved = fs_->rename(a.path, copy); !moved) {
    return report_local_failure(text, moved.error().kind);
  }
  const std::string copy_text = join_path(copy);
  auto held = db::load_held(db_);
  if (!held) return stop_with(std::move(held.error()));
  // A hold on the old path keeps its digest and reason, and is written again together with the
  // place of the copy.
  if (const auto found = held->find(text); found != held->end()) {
    const db::HeldRow& row = found->second;
    const std::optional<std::string_view> sha =
        row.sha256 ? std::optional<std::string_view>(*row.sha256) : std::nullopt;
    if (auto done = db::update_held(db_, text, sha, row.reason, copy); !done) {
      return stop_with(std::move(done.error()));
    }
  }
  // A copy forced by a read-only item is announced as such, with the mark from the plan, instead
  // of as an ordinary conflict.
  if (a.readonly) {
    emit(EngineEvent::ReadOnlyViolation{text, *a.readonly, copy_text});
  } else {
    emit(EngineEvent::Conflict{text, copy_text});
  }
  return ItemOutcome::Done{};
}

}  // namespace engine
