#include "engine/plan/selection_tree.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

#include "engine/text_order.h"
#include "platform/check.h"
#include "platform/text/unicode.h"

namespace engine::plan {
namespace {

using protocol::NodeId;

// Sizes come from the server; a sum that would wrap stays at the largest value instead.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

struct Sums {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::uint64_t local = 0;

  void add(const Sums& other) {
    size = add_saturating(size, other.size);
    files = add_saturating(files, other.files);
    local = add_saturating(local, other.local);
  }
};

// Where a row's chain of parents ends. `depth` counts the rows from the row itself up to the
// end, the row included and the root not.
enum class ChainEnd : std::uint8_t { Unknown, Walking, Root, Parentless, Broken };

struct Chain {
  ChainEnd end = ChainEnd::Unknown;
  std::size_t depth = 0;
};

// A parent reference resolved once per row.
constexpr std::size_t kParentIsRoot = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNoParent = kParentIsRoot - 1;
constexpr std::size_t kParentMissing = kParentIsRoot - 2;

// The rows by position in id order, each row's parent as a position, and each row's chain,
// computed for every row in one pass: a walk stops at the first row whose chain is known, so
// each row is walked once however deep the tree, and a row met again on its own walk closes a
// cycle.
class ChainIndex {
 public:
  ChainIndex(const RemoteRows& remote, const NodeId& root) {
    rows_.reserve(remote.size());
    for (const auto& entry : remote) rows_.push_back(&entry.second);
    parents_.reserve(rows_.size());
    for (const db::RemoteRow* row : rows_) {
      if (!row->parent_id) {
        parents_.push_back(kNoParent);
      } else if (*row->parent_id == root) {
        parents_.push_back(kParentIsRoot);
      } else {
        parents_.push_back(position_of(*row->parent_id).value_or(kParentMissing));
      }
    }
    chains_.resize(rows_.size());
    std::vector<std::size_t> walk;
    for (std::size_t start = 0; start < rows_.size(); ++start) {
      // Walks end at the root's id before they look its row up, so a row of the root is on
      // no chain; as a chain of its own it is neither listed nor counted nor carried up.
      if (rows_[start]->node_id == root) {
        chains_[start] = {ChainEnd::Broken, 0};
        continue;
      }
      walk.clear();
      Chain above;
      for (std::size_t at = start;;) {
        if (chains_[at].end != ChainEnd::Unknown) {
          above = chains_[at].end == ChainEnd::Walking ? Chain{ChainEnd::Broken, 0} : chains_[at];
          break;
        }
        chains_[at].end = ChainEnd::Walking;
        walk.push_back(at);
        const std::size_t parent = parents_[at];
        if (parent == kParentIsRoot) {
          above = {ChainEnd::Root, 0};
          break;
        }
        if (parent == kNoParent) {
          above = {ChainEnd::Parentless, 0};
          break;
        }
        if (parent == kParentMissing) {
          above = {ChainEnd::Broken, 0};
          break;
        }
        at = parent;
      }
      for (auto at = walk.rbegin(); at != walk.rend(); ++at) {
        above = {above.end, above.depth + 1};
        chains_[*at] = above;
      }
    }
  }

  std::size_t size() const { return rows_.size(); }
  const db::RemoteRow& row(std::size_t at) const { return *rows_[at]; }
  std::size_t parent(std::size_t at) const { return parents_[at]; }
  const Chain& chain(std::size_t at) const { return chains_[at]; }

  // The walk from this row to the root looks up at most kMaxParentSteps rows and then meets
  // the root id without a further look-up, as engine::node_path walks.
  bool reaches_root(std::size_t at) const {
    return chains_[at].end == ChainEnd::Root && chains_[at].depth < kMaxParentSteps;
  }
  // The listing rule: the walk from this row finds every row and ends at the root or at a row
  // without parent, within the same bound.
  bool ends_cleanly(std::size_t at) const {
    return reaches_root(at) ||
           (chains_[at].end == ChainEnd::Parentless && chains_[at].depth <= kMaxParentSteps);
  }

 private:
  std::optional<std::size_t> position_of(const NodeId& id) const {
    const auto found = std::lower_bound(
        rows_.begin(), rows_.end(), id,
        [](const db::RemoteRow* row, const NodeId& wanted) { return row->node_id < wanted; });
    if (found == rows_.end() || (*found)->node_id != id) return std::nullopt;
    return static_cast<std::size_t>(found - rows_.begin());
  }

  std::vector<const db::RemoteRow*> rows_;
  std::vector<std::size_t> parents_;
  std::vector<Chain> chains_;
};

}  // namespace

FolderTree selection_tree(const RemoteRows& remote, const db::BaseRows& base,
                          const NodeId& root, const std::set<NodeId>& online_only) {
  const ChainIndex index(remote, root);
  FolderTree tree;

  // The counted files, added to the folder that holds them; the totals of deeper folders are
  // then carried up, deepest first, so each file is added once rather than once per level.
  std::vector<Sums> below(index.size());
  Sums total;
  Sums in_root;
  for (std::size_t at = 0; at < index.size(); ++at) {
    const db::RemoteRow& row = index.row(at);
    if (row.kind != protocol::NodeKind::File || !row.downloadable || row.node_id == root) continue;
    const std::size_t parent = index.parent(at);
    if (parent != kParentIsRoot && (parent >= index.size() || !index.reaches_root(parent))) {
      continue;
    }
    Sums file{row.size, 1, 0};
    if (const auto synced = base.find(row.node_id);
        synced != base.end() && synced->second.kind == protocol::NodeKind::File) {
      file.local = synced->second.size;
    }
    total.add(file);
    if (parent == kParentIsRoot) {
      in_root.add(file);
    } else {
      below[parent].add(file);
    }
  }
  // Only a row that some row names as parent can hold anything to carry up.
  std::vector<bool> holds_rows(index.size(), false);
  for (std::size_t at = 0; at < index.size(); ++at) {
    if (index.parent(at) < index.size()) holds_rows[index.parent(at)] = true;
  }
  std::vector<std::size_t> deepest_first;
  for (std::size_t at = 0; at < index.size(); ++at) {
    if (holds_rows[at] && index.reaches_root(at) && index.parent(at) < index.size()) {
      deepest_first.push_back(at);
    }
  }
  std::sort(deepest_first.begin(), deepest_first.end(), [&](std::size_t a, std::size_t b) {
    return index.chain(a).depth > index.chain(b).depth;
  });
  for (const std::size_t at : deepest_first) below[index.parent(at)].add(below[at]);

  tree.total_size = total.size;
  tree.total_files = total.files;
  tree.total_local = total.local;
  tree.root_files_size = in_root.size;
  tree.root_files = in_root.files;

  std::vector<std::string> keys;  // the lower-case names, computed once for the sort
  for (std::size_t at = 0; at < index.size(); ++at) {
    const db::RemoteRow& row = index.row(at);
    if (row.kind != protocol::NodeKind::Folder || row.node_id == root || !row.parent_id ||
        !index.ends_cleanly(at)) {
      continue;
    }
    FolderNode folder;
    folder.id = row.node_id;
    if (index.parent(at) != kParentIsRoot) folder.parent = row.parent_id;
    folder.name = row.name;
    folder.size = below[at].size;
    folder.files = below[at].files;
    folder.local_size = below[at].local;
    folder.online_only = online_only.contains(row.node_id);
    tree.folders.push_back(std::move(folder));
    keys.push_back(platform::unicode::to_lower(row.name));
  }
  // The order of engine::lower_text_less, with each name lowered once instead of per comparison.
  std::vector<std::size_t> order(tree.folders.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<FolderNode> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order) sorted.push_back(std::move(tree.folders[i]));
  tree.folders = std::move(sorted);

  CHECK(folder_tree_is_well_formed(tree), "the folder tree breaks its own rules");
  return tree;
}

bool folder_tree_is_well_formed(const FolderTree& tree) {
  std::map<NodeId, const FolderNode*> by_id;
  for (const FolderNode& folder : tree.folders) {
    if (!by_id.emplace(folder.id, &folder).second) return false;
    if (folder.files == 0 && (folder.size != 0 || folder.local_size != 0)) return false;
  }
  for (std::size_t i = 1; i < tree.folders.size(); ++i) {
    if (lower_text_less(tree.folders[i].name, tree.folders[i - 1].name)) return false;
  }
  // Every counted file lies in the root or below exactly one folder of the root, and below a
  // folder in exactly one of its listed subfolders or in none.
  Sums top;
  std::map<NodeId, Sums> children;
  for (const FolderNode& folder : tree.folders) {
    const Sums sums{folder.size, folder.files, folder.local_size};
    if (!folder.parent) {
      top.add(sums);
    } else {
      children[*folder.parent].add(sums);
    }
  }
  for (const auto& [parent, sums] : children) {
    const auto found = by_id.find(parent);
    if (found == by_id.end()) continue;  // listed below a parentless row: nothing is counted
    const FolderNode& folder = *found->second;
    if (folder.files < sums.files || folder.size < sums.size || folder.local_size < sums.local) {
      return false;
    }
  }
  Sums counted{tree.root_files_size, tree.root_files, 0};
  counted.add(top);
  return counted.files == tree.total_files && counted.size == tree.total_size &&
         top.local <= tree.total_local && tree.root_files <= tree.total_files &&
         (tree.total_files != 0 || (tree.total_size == 0 && tree.total_local == 0));
}

}  // namespace engine::plan
