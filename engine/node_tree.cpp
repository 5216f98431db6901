#include "engine/node_tree.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan/local_pairing.h"

namespace engine {

std::optional<RelPath> node_path(const RemoteRows& remote, const protocol::NodeId& node,
                                 const protocol::NodeId& root) {
  std::vector<const std::string*> names;  // leaf first
  const protocol::NodeId* current = &node;
  for (std::size_t lookups = 0;; ++lookups) {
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
  plan::LocalPathMemo memo;
  return plan::local_path_of_base(base, root, memo, node);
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
