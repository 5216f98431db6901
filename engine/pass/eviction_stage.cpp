// Eviction of local copies: the pass's stage for the online-only folders, the clearing of a
// whole member for the fleet, and the one walk both use.
//
// A file is deleted for good (no recycle bin: the server holds the same content) only when its
// digest equals the synced and the server's digest, and the file still is, just before the
// deletion, what was hashed: an edit saved while the digest was compared must not be lost.
// Meta "evicting" is committed before each deletion and goes with the node's rows in one
// transaction after it, so that a pass after an interruption knows whether the file went.

#include <algorithm>
#include <map>
#include <ranges>
#include <utility>

#include "engine/db/base_table.h"
#include "engine/db/base_writers.h"
#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/node_tree.h"

namespace engine {
namespace {

namespace meta_key = db::meta_key;
using protocol::NodeId;

// One candidate with a known local path.
struct EvictionRecord {
  NodeId node;
  RelPath path;
  protocol::NodeKind kind = protocol::NodeKind::File;
};

bool is_folder(const EvictionRecord& record) { return record.kind == protocol::NodeKind::Folder; }

// Files first, then folders; within each, deeper paths first, so that a folder is looked at
// only after everything below it was settled.
void order_for_eviction(std::vector<EvictionRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const EvictionRecord& a, const EvictionRecord& b) {
                     if (is_folder(a) != is_folder(b)) return !is_folder(a);
                     return a.path.size() > b.path.size();
                   });
}

// The file is still the one that was hashed.
bool same_file(const platform::FsMeta& now, const platform::FsMeta& hashed) {
  return now.kind == hashed.kind && now.size == hashed.size && now.mtime_ns == hashed.mtime_ns &&
         now.file_id == hashed.file_id;
}

// The base rows of a walk with the number of rows below each parent, kept in step as nodes are
// forgotten, so that "does this folder still hold synced items" costs one look-up.
class EvictionRows {
 public:
  explicit EvictionRows(BaseRows& base) : base_(base) {
    for (const auto& [node, row] : base_) ++children_[row.parent_id];
  }

  bool has_children(const NodeId& node) const {
    const auto it = children_.find(node);
    return it != children_.end() && it->second != 0;
  }

  void erase(const NodeId& node) {
    const auto row = base_.find(node);
    if (row == base_.end()) return;
    --children_[row->second.parent_id];
    base_.erase(row);
  }

 private:
  BaseRows& base_;
  std::map<NodeId, std::size_t> children_;
};

}  // namespace

db::DbResult<KeptList> Engine::evict_nodes(BaseRows& base, const RemoteRows& remote,
                                           const NodeId& root_id,
                                           const std::set<NodeId>& candidates,
                                           const std::set<NodeId>* keep_nodes,
                                           const std::set<std::string>* keep_paths, bool set_aside,
                                           std::uint64_t limit) {
  EvictionRows rows(base);
  // Forgets the node's base and content rows; its local copy is gone or set aside.
  const auto forget = [&](const NodeId& node) -> db::DbResult<void> {
    if (auto deleted = db::delete_base(db_, node); !deleted) return deleted;
    rows.erase(node);
    return {};
  };

  std::vector<EvictionRecord> records;
  std::vector<NodeId> orphans;
  for (const NodeId& node : candidates) {
    const auto row = base.find(node);
    if (row == base.end()) continue;
    std::optional<RelPath> path = base_path_of(base, node, root_id);
    if (path && !path->is_root()) {
      records.push_back(EvictionRecord{node, std::move(*path), row->second.kind});
    } else {
      orphans.push_back(node);
    }
  }
  // A row whose place cannot be told names nothing on disk: it goes without touching the disk.
  for (const NodeId& node : orphans) {
    if (auto forgotten = forget(node); !forgotten) return std::unexpected(forgotten.error());
  }
  order_for_eviction(records);

  KeptList kept;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t budget = limit;
  const auto kept_path = [&](const std::string& joined) {
    return keep_paths != nullptr && keep_paths->contains(joined);
  };
  for (const EvictionRecord& record : records) {
    const RelPath& path = record.path;
    // In a pass the item stays for a later pass; when clearing, it stays for good.
    const auto leave = [&] {
      if (set_aside) {
        kept.push_back(path);
      } else {
        evict_kept_.insert(record.node);
      }
    };
    if ((keep_nodes != nullptr && keep_nodes->contains(record.node)) ||
        kept_path(join_path(path))) {
      kept.push_back(path);
      continue;
    }
    auto meta = fs_->metadata(path);
    if (!meta) {
      kept.push_back(path);
      continue;
    }
    if (!*meta) {
      if (auto forgotten = forget(record.node); !forgotten) {
        return std::unexpected(forgotten.error());
      }
      continue;
    }

    if (is_folder(record)) {
      if (rows.has_children(record.node)) {
        leave();
        continue;
      }
      // A folder that cannot be listed counts as empty: its removal then tells.
      std::vector<platform::DirEntry> entries;
      if (auto listing = fs_->read_dir(path)) entries = std::move(*listing);
      bool remains = false;
      for (const platform::DirEntry& entry : entries) {
        const RelPath child = child_path(path, entry.name);
        if (kept_path(join_path(child))) {
          remains = true;
        } else if (names_->is_os_junk(entry.name)) {
          if (!fs_->delete_to_trash(child)) remains = true;
        } else if (!set_aside || !set_aside_item(child, kept)) {
          remains = true;
        }
      }
      if (remains || !fs_->remove_dir(path)) {
        leave();
        continue;
      }
      if (auto forgotten = forget(record.node); !forgotten) {
        return std::unexpected(forgotten.error());
      }
      continue;
    }

    if ((*meta)->kind == platform::FsEntryKind::File) {
      if (budget == 0) {
        kept.push_back(path);
        continue;
      }
      --budget;
      const HashOutcome hashed = hash_local_file(*fs_, path);
      if (hashed.is<HashOutcome::Changed>()) {
        kept.push_back(path);
        continue;
      }
      const FileDigest* digest = hashed.get_if<FileDigest>();
      const db::BaseRow& row = base.at(record.node);
      const auto server = remote.find(record.node);
      const bool unchanged = digest != nullptr && row.sha256 == digest->sha256 &&
                             server != remote.end() && server->second.sha256 == digest->sha256;
      if (unchanged) {
        const bool read_only = row.read_only;
        const std::uint64_t size = row.size;
        if (auto marked = db_.set_meta(meta_key::kEvicting, record.node.text()); !marked) {
          return std::unexpected(std::move(marked.error()));
        }
        // The marker must outlive a crash during the removal, whatever the pass batches.
        if (auto committed = commit_writes(); !committed) {
          return std::unexpected(std::move(committed.error()));
        }
        const bool cleared = read_only && fs_->set_readonly(path, false).has_value();
        auto now = fs_->metadata(path);
        const bool still_hashed = now && *now && same_file(**now, digest->meta);
        if (still_hashed && fs_->remove_file(path)) {
          if (auto evicted = db::evict_base(db_, record.node); !evicted) {
            return std::unexpected(std::move(evicted.error()));
          }
          rows.erase(record.node);
          ++files;
          bytes += size;
          continue;
        }
        if (cleared) (void)fs_->set_readonly(path, true);
        if (auto unmarked = db_.delete_meta(meta_key::kEvicting); !unmarked) {
          return std::unexpected(std::move(unmarked.error()));
        }
        if (still_hashed) {
          // The deletion itself failed: the copy is as synced, so it waits for a later try.
          kept.push_back(path);
          continue;
        }
        // Changed since it was hashed: from here on it is a modified copy.
      }
    }
    // A modified copy, or a folder where base records a file: never deleted.
    if (!set_aside) {
      evict_kept_.insert(record.node);
    } else if (set_aside_item(path, kept)) {
      if (auto forgotten = forget(record.node); !forgotten) {
        return std::unexpected(forgotten.error());
      }
    }
  }
  if (files > 0) emit(EngineEvent::SpaceFreed{files, bytes});
  return kept;
}

bool Engine::set_aside_item(const RelPath& path, KeptList& kept) {
  auto aside = fs_->set_aside(path);
  if (!aside) {
    kept.push_back(path);
    return false;
  }
  emit(EngineEvent::SelectiveSetAside{join_path(path), std::move(*aside)});
  return true;
}

db::DbResult<std::set<RelPath>> Engine::run_eviction(PassContext& pass, const NodeId& root_id) {
  auto marker = db_.get_meta(meta_key::kEvicting);
  if (!marker) return std::unexpected(std::move(marker.error()));
  if (*marker) {
    // The engine stopped during a deletion: when the file went, so do its rows.
    const NodeId node(std::move(**marker));
    const std::optional<RelPath> path = base_path_of(pass.base_rows, node, root_id);
    bool gone = false;
    if (path) {
      auto there = fs_->metadata(*path);
      gone = there && !*there;
    }
    auto settled = gone ? db::evict_base(db_, node) : db_.delete_meta(meta_key::kEvicting);
    if (!settled) return std::unexpected(std::move(settled.error()));
    if (gone) pass.base_rows.erase(node);
  }

  const SelectionExclusions before =
      selection_exclusions(pass.remote_rows, pass.base_rows, root_id);
  // The deselected nodes that have a synced row: walked from the deselected side, mostly none.
  std::set<NodeId> candidates;
  for (const NodeId& node : before.nodes) {
    if (pass.base_rows.contains(node)) candidates.insert(node);
  }
  if (!candidates.empty()) {
    auto paused = db_.get_meta(meta_key::kGuardPaused);
    if (!paused) return std::unexpected(std::move(paused.error()));
    if (*paused) {
      pass.report.skipped += candidates.size();
    } else {
      auto kept = evict_nodes(pass.base_rows, pass.remote_rows, root_id, candidates,
                              &pass.queued_nodes, &pass.queued_paths, true, kEvictionBudget);
      if (!kept) return std::unexpected(std::move(kept.error()));
      pass.report.skipped += kept->size();
    }
  }

  SelectionExclusions after = selection_exclusions(pass.remote_rows, pass.base_rows, root_id);
  pass.leave_out_base_rows(after.nodes);
  return std::move(after.paths);
}

db::DbResult<bool> Engine::evict_local_copies(std::uint64_t limit) {
  check_owner();
  auto paused = db_.get_meta(meta_key::kGuardPaused);
  if (!paused) return std::unexpected(std::move(paused.error()));
  if (*paused) return false;
  auto root_id = stored_root_id(db_);
  if (!root_id) return std::unexpected(std::move(root_id.error()));
  auto remote = db::load_remote(db_);
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto base = db::load_base(db_);
  if (!base) return std::unexpected(std::move(base.error()));

  std::set<NodeId> candidates;
  for (const auto& [node, row] : *base) {
    if (!evict_kept_.contains(node)) candidates.insert(node);
  }
  if (candidates.empty()) return true;
  auto kept = evict_nodes(*base, *remote, *root_id, candidates, nullptr, nullptr, false, limit);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return kept->empty() && !any_missing(std::views::keys(*base), evict_kept_);
}

}  // namespace engine
