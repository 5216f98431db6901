/*
 * Turns parent links into paths and into sets of descendants, by loops alone. The remote walk
 * collects names from the node upwards and reverses them; the base walk first gets the node's
 * depth into a memo, then fills a list of that size from the back. The downward walk sorts the
 * rows by parent and finds children by binary search. The walks hold pointers into the caller's
 * maps and sets, which must not change meanwhile.
 */
#include "engine/node_tree.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace engine {

std::optional<RelPath> node_path(const RemoteRows& remote, const protocol::NodeId& node,
                                 const protocol::NodeId& root) {
  std::vector<const std::string*> names;  // leaf first
  const protocol::NodeId* current = &node;
  for (std::size_t lookups = 0;; ++lookups) {
    // Tested before the root check, so a chain that needs exactly 4096 look-ups is refused
    // although its next id is the root; 4095 look-ups still give a path.
    if (lookups == kMaxParentSteps) return std::nullopt;
    if (*current == root) break;
    const auto row = remote.find(*current);
    if (row == remote.end()) return std::nullopt;
    names.push_back(&row->second.name);
    if (!row->second.parent_id) return std::nullopt;
    current = &*row->second.parent_id;
  }
  std::vector<std::string> components;
  components.reserve(names.size());
  for (auto name = names.rbegin(); name != names.rend(); ++name) components.push_back(**name);
  return RelPath(std::move(components));
}

std::optional<RelPath> base_path_of(const BaseRows& base, const protocol::NodeId& node,
                                    const protocol::NodeId& root) {
  LocalPathMemo memo;
  return local_path_of_base(base, root, memo, node);
}

std::optional<RelPath> local_path_of_base(const BaseRows& base, const protocol::NodeId& root_id,
                                          LocalPathMemo& memo, const protocol::NodeId& node) {
  if (node == root_id) return RelPath{};
  if (!memo.contains(node)) {
    fill_base_chain(base, root_id, memo, node, std::size_t{0},
                    [](std::size_t depth, const db::BaseRow&) -> std::optional<std::size_t> {
                      // `depth` is the parent's: a parent at 4095 gives a node at 4096, the
                      // deepest kept, and a parent at 4096 gives none.
                      if (depth >= kMaxParentSteps) return std::nullopt;
                      return depth + 1;
                    });
  }
  const std::optional<std::size_t> depth = memo.at(node);
  if (!depth) return std::nullopt;
  std::vector<std::string> names(*depth);
  const protocol::NodeId* at = &node;
  // A known depth means each row up to the root was present when the memo was filled. The memo
  // must therefore belong to these same rows: at() throws if one has gone since.
  for (std::size_t i = *depth; i-- > 0;) {
    const db::BaseRow& row = base.at(*at);
    names[i] = row.local_name;
    at = &row.parent_id;
  }
  return RelPath(std::move(names));
}

std::set<protocol::NodeId> with_descendants(const RemoteRows& remote,
                                            const std::set<protocol::NodeId>& ids) {
  std::set<protocol::NodeId> result;
  if (ids.empty()) return result;

  // Children lists as one vector of rows ordered by parent id; the stable sort keeps each
  // list in ascending id order, the order the map hands the rows out.
  std::vector<const db::RemoteRow*> children;
  for (const auto& [id, row] : remote) {
    if (row.parent_id) children.push_back(&row);
  }
  std::stable_sort(
      children.begin(), children.end(),
      [](const db::RemoteRow* a, const db::RemoteRow* b) { return *a->parent_id < *b->parent_id; });

  std::vector<const protocol::NodeId*> stack;
  for (const protocol::NodeId& id : ids) {
    if (remote.contains(id)) stack.push_back(&id);
  }
  while (!stack.empty()) {
    const protocol::NodeId& id = *stack.back();
    stack.pop_back();
    // A node reached before is skipped with its children, which ends cycles and keeps overlapping
    // ids from being walked twice.
    if (!result.insert(id).second) continue;
    const auto first =
        std::lower_bound(children.begin(), children.end(), id,
                         [](const db::RemoteRow* row, const protocol::NodeId& parent) {
                           return *row->parent_id < parent;
                         });
    const auto last = std::upper_bound(
        first, children.end(), id, [](const protocol::NodeId& parent, const db::RemoteRow* row) {
          return parent < *row->parent_id;
        });
    for (auto child = first; child != last; ++child) stack.push_back(&(*child)->node_id);
  }
  return result;
}

}  // namespace engine
