/*
 * Answers small questions about a pass from its in-memory maps and the values handed in, with no
 * disk or database access. Callers store the resulting base row themselves, then mirror it in the
 * pass. Of these functions only forget_in_pass changes the pass; it is meant to go with the
 * removal of the node's row from the store.
 */
#include "engine/actions/action_helpers.h"

#include "engine/db/state_db.h"

namespace engine {

db::BaseRow base_row_from_scan(const db::RemoteRow& remote, const protocol::NodeId& root_id,
                               const LocalEntry& entry, const std::optional<std::string>& digest) {
  db::BaseRow row;
  row.node_id = remote.node_id;
  row.parent_id = remote.parent_id.value_or(root_id);
  row.name = remote.name;
  row.kind = remote.kind;
  row.revision = remote.revision;
  row.status = remote.status;
  // The base row keeps only whether the server gave a read-only mark, not the mark's value.
  row.read_only = remote.read_only.has_value();
  row.local_name = entry.path.is_root() ? std::string() : entry.path.components().back();
  row.file_id = entry.meta.file_id;
  row.size = entry.meta.size;
  row.mtime_ns = entry.meta.mtime_ns;
  if (remote.kind != protocol::NodeKind::Folder) {
    if (digest) {
      row.sha256 = *digest;
    } else {
      row.sha256 = remote.sha256;
    }
  }
  return row;
}

std::optional<protocol::NodeId> parent_node_id(const PassContext& pass, const RelPath& path,
                                               const protocol::NodeId& root_id) {
  const std::optional<RelPath> parent = parent_path(path);
  if (!parent) return std::nullopt;
  if (parent->is_root()) return root_id;
  const auto found = pass.node_by_path.find(*parent);
  if (found == pass.node_by_path.end()) return std::nullopt;
  return found->second;
}

void forget_in_pass(PassContext& pass, const protocol::NodeId& node) {
  pass.base_rows.erase(node);
  // The map is keyed by path, so finding a node takes a walk over all entries.
  pass.node_by_path.erase_if([&](const auto& entry) { return entry.second == node; });
}

RelPath top_trashed(const RelPath& path, const std::set<RelPath>& trashed) {
  RelPath top = path;
  // The walk goes on past the first hit: for a/b/c with a and a/b trashed, top becomes a/b and
  // then a. The root is never considered.
  for (std::optional<RelPath> up = parent_path(path); up && !up->is_root(); up = parent_path(*up)) {
    if (trashed.contains(*up)) top = *up;
  }
  return top;
}

std::string staging_name(const protocol::NodeId& node, const protocol::Revision& revision) {
  return "dl-" + db::hex_lower(std::string_view(node.text())) + "-" +
         db::hex_lower(std::string_view(revision.text()));
}

}  // namespace engine
