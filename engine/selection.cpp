// The selection of online-only folders: storing it, the exclusions every pass derives from it,
// the folder tree the selection view shows, and the publication of pending local changes
// between passes.

#include <utility>

#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/db/text_payloads.h"
#include "engine/engine.h"
#include "engine/local_scan.h"
#include "engine/node_tree.h"

namespace engine {
namespace {

namespace meta_key = db::meta_key;

std::set<protocol::NodeId> node_ids(const std::set<std::string>& texts) {
  std::set<protocol::NodeId> ids;
  for (const std::string& text : texts) ids.emplace(text);
  return ids;
}

}  // namespace

db::DbResult<protocol::NodeId> stored_root_id(db::StateDb& db) {
  auto root = db.get_meta(meta_key::kRootId);
  if (!root) return std::unexpected(std::move(root.error()));
  return protocol::NodeId(root->value_or(std::string()));
}

SelectionExclusions Engine::selection_exclusions(const RemoteRows& remote, const BaseRows& base,
                                                 const protocol::NodeId& root_id) const {
  SelectionExclusions out;
  if (!selective_ || selective_->empty()) return out;
  const std::set<protocol::NodeId> folders = node_ids(*selective_);
  out.nodes = with_descendants(remote, folders);
  const auto add_key = [&](const RelPath& path) {
    if (path.is_root()) return;
    RelPath key;
    for (const std::string_view name : path.components())
      key.push_back(names_->normalize_name(name));
    out.paths.insert(std::move(key));
  };
  // A folder whose chain does not reach the root gives no path: a partial one would name some
  // other place on disk, and the scan would leave a synced folder out.
  for (const protocol::NodeId& folder : folders) {
    if (const std::optional<RelPath> path = node_path(remote, folder, root_id)) add_key(*path);
  }
  for (const auto& [node, row] : base) {
    if (!out.nodes.contains(node)) continue;
    if (const std::optional<RelPath> path = base_path_of(base, node, root_id)) add_key(*path);
  }
  return out;
}

db::DbResult<void> Engine::set_selection(std::set<std::string> folders) {
  check_owner();
  auto root = stored_root_id(db_);
  if (!root) return std::unexpected(std::move(root.error()));
  folders.erase(root->text());
  if (selective_ == folders) return {};
  if (auto stored = db_.set_meta(meta_key::kSelective, text_set_json(folders)); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  selective_ = std::move(folders);
  return {};
}

db::DbResult<plan::FolderTree> Engine::folder_tree() {
  check_owner();
  auto root = db_.get_meta(meta_key::kRootId);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return plan::FolderTree{};
  auto remote = db::load_remote(db_);
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto base = db::load_base(db_);
  if (!base) return std::unexpected(std::move(base.error()));
  return plan::selection_tree(*remote, *base, protocol::NodeId(std::move(**root)),
                              selective_ ? node_ids(*selective_) : std::set<protocol::NodeId>{});
}

db::DbResult<void> Engine::scan_pending() {
  check_owner();
  if (!cross_move_ || !cross_move_->board || standing_stop_) return {};
  auto root = fs_->metadata(RelPath{});
  if (!root || !*root || (*root)->kind != platform::FsEntryKind::Dir) return {};

  // A pass context of its own, so that the board gets exactly what a pass would put there. It
  // takes the rows the last pass kept and, writing nothing, hands them on to the next pass as a
  // pass would: a fleet turn that looks at every member before cycling it reads no table that
  // the member's own pass does not.
  PassContext pass;
  if (auto loaded = load_pass_rows(pass); !loaded) return loaded;
  auto root_id = stored_root_id(db_);
  if (!root_id) return std::unexpected(std::move(root_id.error()));

  SelectionExclusions excluded = selection_exclusions(pass.remote_rows, pass.base_rows, *root_id);
  pass.leave_out_base_rows(excluded.nodes);
  auto scan = scan_local_tree(*fs_, *names_, config_.exclusions, excluded.paths);
  if (scan) {
    pass.local_scan = std::move(*scan);
    (void)publish_cross_moves(pass, *root_id);
  }
  keep_pass_rows(pass);
  return {};
}

}  // namespace engine
