#include "engine/plan/local_pairing.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "engine/node_tree.h"
#include "engine/plan/tree_queries.h"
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

// File id -> the scan position holding it; none once the id is met twice. Open addressing
// over at least twice as many slots as entries: every entry of a large scan is asked about
// once, and a node-based hash map paid an allocation and a miss or two for each. A slot holds
// only the position (the id is the entry's own), so the table costs 4 bytes a slot where the
// scan's own entry costs some hundreds.
class FileIdIndex {
 public:
  explicit FileIdIndex(const std::vector<LocalEntry>& entries) : entries_(entries) {
    // The last position would read as a free slot once marked.
    CHECK(entries.size() < kTwice - 1, "a file id index of 2 billion entries or more");
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * entries.size())), kFree);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint32_t& slot = slots_[position(entries[i].meta.file_id)];
      slot = slot == kFree ? static_cast<std::uint32_t>(i) : slot | kTwice;
    }
  }

  std::optional<std::size_t> find(std::uint64_t file_id) const {
    const std::uint32_t slot = slots_[position(file_id)];
    if (slot == kFree || (slot & kTwice) != 0) return std::nullopt;
    return slot;
  }

 private:
  static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  // Set beside the first position of an id met more than once.
  static constexpr std::uint32_t kTwice = std::uint32_t{1} << 31;

  // The id's slot, or the free slot where it would go.
  std::size_t position(std::uint64_t file_id) const {
    const std::size_t mask = slots_.size() - 1;
    // Inode numbers come in runs: a multiplicative hash spreads them over the table.
    for (std::size_t i = ((file_id * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kFree || entries_[slot & ~kTwice].meta.file_id == file_id) return i;
    }
  }

  const std::vector<LocalEntry>& entries_;
  std::vector<std::uint32_t> slots_;  // a power of two in size
};


// The pairing, given the base rows' walk in ascending id order (`for_each_row(f)` calls
// f(id, row, number)) and each folder's base children in that order (`for_each_child(folder,
// f)` calls f(row) until f answers true, and answers whether one did). With `numbers`, the
// number of each paired node by scan position.
template <class ForEachRow, class ForEachChild>
std::vector<std::optional<NodeId>> pair_entries(const db::BaseRows& base, const LocalScan& local,
                                                const platform::NameRules& names,
                                                const NodeId& root_id,
                                                const ForEachRow& for_each_row,
                                                const ForEachChild& for_each_child,
                                                std::vector<std::uint32_t>* numbers) {
  const std::vector<LocalEntry>& entries = local.entries();
  std::vector<std::optional<NodeId>> slots(entries.size());
  if (numbers != nullptr) numbers->assign(entries.size(), BasePairing::kUnpaired);
  const auto pair = [&](std::size_t i, const NodeId& id, std::size_t number) {
    slots[i] = id;
    if (numbers != nullptr) (*numbers)[i] = static_cast<std::uint32_t>(number);
  };

  const FileIdIndex by_file_id(entries);
  const auto position_of = [&](std::optional<std::uint64_t> file_id) -> std::optional<std::size_t> {
    if (!file_id) return std::nullopt;
    return by_file_id.find(*file_id);
  };

  // A folder found by its file id still holds one of its base children, by the child's own id.
  const auto holds_a_child = [&](const NodeId& folder, std::size_t at) {
    return for_each_child(folder, [&](const db::BaseRow& child) {
      const std::optional<std::size_t> j = position_of(child.file_id);
      if (!j || !same_file(child, entries[*j].meta)) return false;
      const std::optional<RelPath> parent = parent_path(entries[*j].path);
      return parent && *parent == entries[at].path;
    });
  };

  // By the row's place in `base`: both walks below go through it in the same order.
  std::vector<bool> paired(base.size());
  std::size_t ordinal = 0;
  for_each_row([&](const NodeId& id, const db::BaseRow& row, std::size_t number) {
    const std::size_t k = ordinal++;
    if (id == root_id) return;
    const std::optional<std::size_t> i = position_of(row.file_id);
    if (!i || slots[*i] || !same_file(row, entries[*i].meta)) return;
    if (row.kind == protocol::NodeKind::Folder && !holds_a_child(id, *i)) return;
    pair(*i, id, number);
    paired[k] = true;
  });

  // The scan position at each node's normalised base path, found from its parent's: where the
  // scan has nothing at a folder's key it has nothing below it either, so a deleted tree costs
  // one look-up per node and no path is built for it.
  constexpr std::size_t kAtRoot = std::numeric_limits<std::size_t>::max();
  std::unordered_map<NodeId, std::optional<std::size_t>> at_key;
  const auto step = [&](std::size_t folder, const db::BaseRow& row) {
    RelPath key = folder == kAtRoot ? RelPath{} : normalize_components(names, entries[folder].path);
    key.push_back(names.normalize_name(row.local_name));
    return local.position_by_key(key);
  };
  const auto position_at_key = [&](const NodeId& node) {
    if (!at_key.contains(node)) fill_base_chain(base, root_id, at_key, node, kAtRoot, step);
    return at_key.at(node);
  };

  ordinal = 0;
  for_each_row([&](const NodeId& id, const db::BaseRow& row, std::size_t number) {
    if (paired[ordinal++] || id == root_id) return;
    const std::optional<std::size_t> i = position_at_key(id);
    if (!i || slots[*i] || !same_kind(row, entries[*i].meta)) return;
    pair(*i, id, number);
  });
  return slots;
}

}  // namespace

std::vector<std::optional<NodeId>> match_local_to_base(const db::BaseRows& base,
                                                       const LocalScan& local,
                                                       const platform::NameRules& names,
                                                       const NodeId& root_id) {
  std::unordered_map<NodeId, std::vector<const db::BaseRow*>> base_children;
  for (const auto& [id, row] : base) base_children[row.parent_id].push_back(&row);
  return pair_entries(
      base, local, names, root_id,
      [&](const auto& f) {
        std::size_t ordinal = 0;
        for (const auto& [id, row] : base) f(id, row, ordinal++);
      },
      [&](const NodeId& folder, const auto& f) {
        const auto children = base_children.find(folder);
        if (children == base_children.end()) return false;
        return std::any_of(children->second.begin(), children->second.end(),
                           [&](const db::BaseRow* child) { return f(*child); });
      },
      nullptr);
}

std::vector<std::optional<NodeId>> match_local_to_base(const BasePairing& base,
                                                       const LocalScan& local,
                                                       const platform::NameRules& names,
                                                       const NodeId& root_id) {
  return pair_entries(
      base.rows_by_id, local, names, root_id,
      [&](const auto& f) {
        for (std::size_t k = 0; k < base.rows.size(); ++k) {
          if (const db::BaseRow* row = base.rows.base(k)) f(base.rows.id(k), *row, k);
        }
      },
      [&](const NodeId& folder, const auto& f) {
        const std::optional<NodeChildren::List> children = base.children.find(folder);
        if (!children) return false;
        for (auto it = children->begin(); it != children->end(); ++it) {
          if (f(*base.rows.base(it.index()))) return true;
        }
        return false;
      },
      base.numbers);
}

CrossMoveItem cross_move_item(const LocalEntry& entry) {
  return CrossMoveItem{
      entry.path.is_root() ? std::string() : std::string(entry.path.components().back()),
      entry.meta.size, floor_ms(entry.meta.mtime_ns)};
}

CrossMoveItem cross_move_item(const db::BaseRow& row) {
  return CrossMoveItem{row.local_name, row.size, floor_ms(row.mtime_ns)};
}

std::vector<CrossMoveItem> resolve_pass(const db::BaseRows& base,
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
