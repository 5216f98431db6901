#include "engine/plan/local_pairing.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/check.h"

namespace engine::plan {
namespace {

using protocol::NodeId;

bool same_kind(const db::BaseRow& row, const platform::FsMeta& meta) {
  return (row.kind == protocol::NodeKind::Folder) == (meta.kind == platform::FsEntryKind::Dir);
}

// A file keeps its identity only with the size and time the base recorded.
bool same_file(const db::BaseRow& row, const platform::FsMeta& meta) {
  if (!same_kind(row, meta)) return false;
  return row.kind == protocol::NodeKind::Folder ||
         (meta.size == row.size && meta.mtime_ns == row.mtime_ns);
}

std::int64_t floor_ms(std::int64_t ns) {
  std::int64_t ms = ns / 1'000'000;
  if (ns % 1'000'000 != 0 && ns < 0) --ms;
  return ms;
}

}  // namespace

std::optional<RelPath> local_path_of_base(const std::map<NodeId, db::BaseRow>& base,
                                          const NodeId& root_id, LocalPathMemo& memo,
                                          const NodeId& node) {
  if (node == root_id) return RelPath{};
  if (const auto known = memo.find(node); known != memo.end()) return known->second;

  // Up the parents until the root, a known node, a missing row or a node met twice.
  std::vector<const db::BaseRow*> chain;
  std::unordered_set<std::string> on_chain;
  std::optional<RelPath> above;
  NodeId at = node;
  while (true) {
    if (at == root_id) {
      above = RelPath{};
      break;
    }
    if (const auto known = memo.find(at); known != memo.end()) {
      above = known->second;
      break;
    }
    const auto row = base.find(at);
    if (row == base.end() || !on_chain.insert(at.text()).second) {
      // No row, or a cycle: nothing on the chain has a path. A node met twice stands for itself.
      if (row == base.end()) memo[at] = std::nullopt;
      break;
    }
    chain.push_back(&row->second);
    at = row->second.parent_id;
  }
  // Down again, each node's path from its parent's.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (above) above->push_back((*it)->local_name);
    memo[(*it)->node_id] = above;
  }
  return memo.at(node);
}

std::vector<std::optional<NodeId>> match_local_to_base(const std::map<NodeId, db::BaseRow>& base,
                                                       const LocalScan& local,
                                                       const platform::NameRules& names,
                                                       const NodeId& root_id) {
  const std::vector<LocalEntry>& entries = local.entries();
  std::vector<std::optional<NodeId>> slots(entries.size());

  // File id -> position; none once the id is met twice.
  std::unordered_map<std::uint64_t, std::optional<std::size_t>> by_file_id;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] = by_file_id.try_emplace(entries[i].meta.file_id, i);
    if (!fresh) it->second = std::nullopt;
  }
  const auto position_of = [&](std::optional<std::uint64_t> file_id) -> std::optional<std::size_t> {
    if (!file_id) return std::nullopt;
    const auto it = by_file_id.find(*file_id);
    return it == by_file_id.end() ? std::nullopt : it->second;
  };

  std::map<NodeId, std::vector<const db::BaseRow*>> base_children;
  for (const auto& [id, row] : base) base_children[row.parent_id].push_back(&row);

  // A folder found by its file id still holds one of its base children, by the child's own id.
  const auto holds_a_child = [&](const NodeId& folder, std::size_t at) {
    const auto children = base_children.find(folder);
    if (children == base_children.end()) return false;
    for (const db::BaseRow* child : children->second) {
      const std::optional<std::size_t> j = position_of(child->file_id);
      if (!j || !same_file(*child, entries[*j].meta)) continue;
      const std::optional<RelPath> parent = parent_path(entries[*j].path);
      if (parent && *parent == entries[at].path) return true;
    }
    return false;
  };

  std::unordered_set<std::string> paired;
  for (const auto& [id, row] : base) {
    if (id == root_id) continue;
    const std::optional<std::size_t> i = position_of(row.file_id);
    if (!i || slots[*i] || !same_file(row, entries[*i].meta)) continue;
    if (row.kind == protocol::NodeKind::Folder && !holds_a_child(id, *i)) continue;
    slots[*i] = id;
    paired.insert(id.text());
  }

  LocalPathMemo memo;
  for (const auto& [id, row] : base) {
    if (id == root_id || paired.contains(id.text())) continue;
    const std::optional<RelPath> path = local_path_of_base(base, root_id, memo, id);
    if (!path || path->is_root()) continue;
    RelPath key;
    for (const std::string& name : path->components()) key.push_back(names.normalize_name(name));
    const std::optional<std::size_t> i = local.position_by_key(key);
    if (!i || slots[*i] || !same_kind(row, entries[*i].meta)) continue;
    slots[*i] = id;
    paired.insert(id.text());
  }
  return slots;
}

CrossMoveItem cross_move_item(const LocalEntry& entry) {
  return CrossMoveItem{entry.path.is_root() ? std::string() : entry.path.components().back(),
                       entry.meta.size, floor_ms(entry.meta.mtime_ns)};
}

CrossMoveItem cross_move_item(const db::BaseRow& row) {
  return CrossMoveItem{row.local_name, row.size, floor_ms(row.mtime_ns)};
}

std::vector<CrossMoveItem> resolve_pass(const std::map<NodeId, db::BaseRow>& base,
                                        const LocalScan& local, const platform::NameRules& names,
                                        const NodeId& root_id) {
  const std::vector<std::optional<NodeId>> slots = match_local_to_base(base, local, names, root_id);
  std::vector<CrossMoveItem> items;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const LocalEntry& entry = local.entries()[i];
    if (slots[i] || entry.meta.kind != platform::FsEntryKind::File) continue;
    if (entry.path.components().back().starts_with(kTempMovePrefix)) continue;
    items.push_back(cross_move_item(entry));
  }
  return items;
}

}  // namespace engine::plan
