/*
 * Ranks local entries and remote siblings so that equal inputs give an equal order. The two sorts
 * work out each element's text or rank once, sort those records, then write the result back over
 * the caller's list; order_names keeps no records and scores both names at each comparison.
 * "Already there" means the same to both name orders: the entry's parent equals the context's
 * folder exactly, while the last components are compared in normalized form.
 */
#include "engine/plan/plan_order.h"

#include <algorithm>

#include "platform/check.h"

namespace engine::plan {

void sort_local_indexes(std::vector<std::size_t>& positions, const LocalScan& local) {
  if (positions.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(positions.size());
  for (std::size_t p : positions) keyed.emplace_back(join_path(local.entries()[p].path), p);
  // Only the text is compared: comparing whole pairs would break ties by position instead of
  // keeping the caller's order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
}

namespace {

const db::RemoteRow& remote_row(const db::RemoteRows& remote,
                                const protocol::NodeId& node) {
  const auto it = remote.find(node);
  CHECK(it != remote.end(), "a colliding sibling without a remote row");
  return it->second;
}

bool sits_locally(const CollisionContext& c, const protocol::NodeId& node) {
  const auto at = c.local_by_node.find(node);
  if (at == c.local_by_node.end()) return false;
  const RelPath& path = c.local.entries()[at->second].path;
  const std::optional<RelPath> parent = parent_path(path);
  if (!parent || *parent != c.folder) return false;
  return c.names.normalize_name(path.components().back()) ==
         c.names.normalize_name(remote_row(c.remote, node).name);
}

}  // namespace

void sort_colliding_siblings(std::vector<protocol::NodeId>& nodes,
                             const CollisionContext& context) {
  struct Ranked {
    bool local;
    bool based;
    protocol::NodeId node;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(nodes.size());
  for (protocol::NodeId& node : nodes) {
    (void)remote_row(context.remote, node);
    const bool local = sits_locally(context, node);
    const bool based = context.base.contains(node);
    // The node is moved from here, so the lookups that take it must come first.
    ranked.push_back(Ranked{local, based, std::move(node)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.local != b.local) return a.local;
    if (a.based != b.based) return a.based;
    // Ids compare as text, not as numbers: "10" goes before "9".
    return a.node.text() < b.node.text();
  });
  for (std::size_t i = 0; i < ranked.size(); ++i) nodes[i] = std::move(ranked[i].node);
}

bool same_entry_name(const NameOrderContext& context, std::size_t position,
                     std::string_view name) {
  const RelPath& path = context.local.entries()[position].path;
  const std::optional<RelPath> parent = parent_path(path);
  if (!parent || *parent != context.folder) return false;
  // The row's own name is what gets compared, since `name` may differ from it: "alpha" can stand
  // for a row named "ALPHA".
  const auto row = context.remote_by_name.find(std::string(name));
  CHECK(row != context.remote_by_name.end() && row->second != nullptr,
        "a competing name without its remote row");
  return context.names.normalize_name(path.components().back()) ==
         context.names.normalize_name(row->second->name);
}

bool order_names(const NameOrderContext& context, std::string_view x, std::string_view y) {
  const auto score = [&](std::string_view n) {
    const auto at = context.local_by_name.find(std::string(n));
    return at != context.local_by_name.end() && same_entry_name(context, at->second, n) ? 1 : 0;
  };
  const int sx = score(x);
  const int sy = score(y);
  if (sx != sy) return sx > sy;
  const bool px = context.preferred.contains(std::string(x));
  const bool py = context.preferred.contains(std::string(y));
  if (px != py) return px;
  // Strict, so two equal names are not less than each other, as a sort's comparator requires.
  return x < y;
}

}  // namespace engine::plan
