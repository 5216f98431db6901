/*
 * Works out where nodes sit for a plan: the local path a remote node has or would get, the node
 * above a scanned entry, and what holds along a chain of parents. Path questions go through
 * folder_answer, which takes a folder's path from the scan if it is there and sends other
 * placeable folders on to remote_path. That function stores its results in the context's
 * remote_paths, so the functions that can reach it take a mutable context. Climbs over parent ids
 * end even on a cycle: remote_path stops at its own memo entries, the others after kMaxParentSteps
 * rounds.
 */
#include "engine/plan/tree_queries.h"

#include <vector>

#include "engine/node_tree.h"
#include "platform/check.h"

namespace engine::plan {
namespace {

bool is_folder_kind(const db::BaseRow& row) { return row.kind == protocol::NodeKind::Folder; }

// folder_local_path's answer when it needs no remote path, or the fact that it does. The path
// is the scan's own (or the root's), not a copy.
struct FolderAnswer {
  bool needs_remote_path = false;
  // Null while needs_remote_path is false means that the folder has no path, so the flag has to be
  // tested first.
  const RelPath* path = nullptr;
};

FolderAnswer folder_answer(const PlanContext& c, const NodeId& folder) {
  static const RelPath kRoot;
  const PlanInputs& in = c.inputs;
  if (folder == in.root_id) return {false, &kRoot};
  // The scan is asked before the base rows, so a synced folder that is still on the disk answers
  // with its scanned path, whatever its remote name is now.
  if (const std::size_t* local = c.local_by_node.find(folder)) {
    const LocalEntry& entry = in.local.entries()[*local];
    if (entry.meta.kind == platform::FsEntryKind::Dir) return {false, &entry.path};
    // The node is matched to something that is not a directory, so nothing can lie below it.
    return {};
  }
  // A folder with a base row that the scan did not match gets no path, even if it is placeable.
  if (c.rows.base(folder) != nullptr) return {};
  const Placement* placement = c.placements.find(folder);
  if (placement != nullptr && placement->is<Placement::Placeable>()) {
    return {true, nullptr};
  }
  return {};
}

}  // namespace

const std::optional<RelPath>& remote_path(PlanContext& c, const NodeId& node) {
  if (const auto known = c.remote_paths.find(node); known != c.remote_paths.end()) {
    return known->second;
  }
  const auto row = c.inputs.remote.find(node);
  return remote_path(c, node, row == c.inputs.remote.end() ? nullptr : &row->second);
}

const std::optional<RelPath>& remote_path(PlanContext& c, const NodeId& node,
                                          const db::RemoteRow* row) {
  // Marks the node as being computed: a cycle meets the mark and reads none. The memo's
  // entries stay where they are as it grows, so each path is built once, in its place.
  const auto [asked, fresh] = c.remote_paths.try_emplace(node);
  // Covers a finished path as well as a recorded lack of one; neither is worked out again.
  if (!fresh) return asked->second;
  if (row == nullptr || !row->parent_id) return asked->second;
  FolderAnswer answer = folder_answer(c, *row->parent_id);
  if (!answer.needs_remote_path) {
    // The usual case: a folder the scan holds, or the root.
    if (answer.path != nullptr) asked->second = child_path(*answer.path, row->name);
    return asked->second;
  }
  // Climbs while the parent's folder path is itself a remote path not yet known, then hands
  // the paths down: a chain of any length costs no stack.
  struct Waiting {
    const db::RemoteRow* row;  // its path is its parent's plus its name
    std::optional<RelPath>* path;
  };
  std::vector<Waiting> waiting{{row, &asked->second}};
  const RelPath* folder = nullptr;  // the folder path above the last of `waiting`
  for (;;) {
    const NodeId& parent = *waiting.back().row->parent_id;
    const auto [at, unknown] = c.remote_paths.try_emplace(parent);
    // The entry is either an earlier result or a mark set by this very climb. If A and B are each
    // other's parent, asking for A marks A, then B, then meets A still empty: folder stays null
    // and both keep no path.
    if (!unknown) {
      if (at->second) folder = &*at->second;
      break;
    }
    const auto parent_row = c.inputs.remote.find(parent);
    if (parent_row == c.inputs.remote.end() || !parent_row->second.parent_id) break;
    waiting.push_back(Waiting{&parent_row->second, &at->second});
    answer = folder_answer(c, *parent_row->second.parent_id);
    if (!answer.needs_remote_path) {
      folder = answer.path;
      break;
    }
  }
  // Runs from the topmost waiting row down, since each path needs the one above it. For C in B in
  // A, with A in the root and none of them scanned, it sets "A", then "A/B", then "A/B/C". With no
  // folder path at the top, all waiting entries stay empty.
  for (auto at = waiting.rbegin(); at != waiting.rend() && folder != nullptr; ++at) {
    *at->path = child_path(*folder, at->row->name);
    folder = &**at->path;
  }
  return asked->second;
}

std::optional<RelPath> folder_local_path(PlanContext& c, const NodeId& folder) {
  const FolderAnswer answer = folder_answer(c, folder);
  if (answer.needs_remote_path) return remote_path(c, folder);
  if (answer.path == nullptr) return std::nullopt;
  return *answer.path;
}

std::optional<RelPath> expected_local_path(PlanContext& c, const db::RemoteRow& row) {
  if (!row.parent_id) return std::nullopt;
  std::optional<RelPath> folder = folder_local_path(c, *row.parent_id);
  if (!folder) return std::nullopt;
  return child_path(*folder, row.name);
}

// Empty for the scan's root entry, and also when the containing folder is matched to no node.
std::optional<NodeId> parent_node_of_local(const PlanContext& c, std::size_t position) {
  const LocalScan& local = c.inputs.local;
  CHECK(position < local.entries().size(), "a local position outside the scan");
  const RelPath& path = local.entries()[position].path;
  if (path.is_root()) return std::nullopt;
  if (path.size() == 1) return c.inputs.root_id;
  // A scanned entry's folder is scanned too.
  const std::uint32_t folder = c.folder_of[position];
  CHECK(folder != LocalScan::kInRoot, "a scan entry below the root without its folder");
  return c.matched[folder];
}

bool is_placeable(const PlanContext& c, const NodeId& node) {
  if (node == c.inputs.root_id) return false;
  const Placement* placement = c.placements.find(node);
  return placement != nullptr && placement->is<Placement::Placeable>();
}

bool is_placeable_at(const PlanContext& c, std::size_t index) {
  if (c.rows.id(index) == c.inputs.root_id) return false;
  const Placement* placement = c.placements.find_at(index);
  return placement != nullptr && placement->is<Placement::Placeable>();
}

const db::RemoteRow* placeable_remote_row(const PlanContext& c, const NodeId& node) {
  if (!is_placeable(c, node)) return nullptr;
  return c.rows.remote(node);
}

// Also true for a node that has no placement at all.
bool is_unplaceable_or_root(const PlanContext& c, const NodeId& node) {
  return !is_placeable(c, node);
}

bool is_remote_ancestor_or_self(const RemoteRows& remote, const NodeId& node,
                                const NodeId& ancestor) {
  const NodeId* current = &node;
  for (std::size_t steps = 0; steps < kMaxParentSteps; ++steps) {
    // Compared before the look-up, so an ancestor without a remote row, such as the root, is still
    // found, and a node counts as its own ancestor.
    if (*current == ancestor) return true;
    const auto row = remote.find(*current);
    if (row == remote.end() || !row->second.parent_id) return false;
    current = &*row->second.parent_id;
  }
  return false;
}

// Looks at the folders below the path, not at files or the path itself. An explicit stack replaces
// recursion.
bool has_too_deep_descendant(const PlanContext& c, const RelPath& path) {
  const LocalScan& local = c.inputs.local;
  std::vector<std::size_t> folders;
  const auto push_children = [&](const RelPath& folder) {
    for (const std::size_t child : local.children(folder)) {
      if (local.entries()[child].meta.kind == platform::FsEntryKind::Dir) folders.push_back(child);
    }
  };
  push_children(path);
  while (!folders.empty()) {
    const std::size_t at = folders.back();
    folders.pop_back();
    const RelPath& below = local.entries()[at].path;
    // An unmatched folder is not tested itself, but its subfolders are still visited.
    if (c.matched[at] && too_deep_prefix(c, below, true)) return true;
    push_children(below);
  }
  return false;
}

std::optional<protocol::ReadOnlyReason> inherited_read_only(const PlanContext& c,
                                                            const NodeId& node) {
  // Skips the climb when no row can give a reason; this relies on any_read_only being set whenever
  // some remote row is read-only.
  if (c.inputs.may_write && !c.any_read_only) return std::nullopt;
  return inherited_read_only(c.inputs.remote, c.inputs.may_write, node);
}

std::optional<protocol::ReadOnlyReason> inherited_read_only(const RemoteRows& remote,
                                                            bool may_write, const NodeId& node) {
  if (!may_write) return protocol::ReadOnlyReason::Permission;
  const NodeId* current = &node;
  for (std::size_t steps = 0; steps < kMaxParentSteps; ++steps) {
    const auto row = remote.find(*current);
    if (row == remote.end()) return std::nullopt;
    // The nearest reason wins: the node's own comes before its parent's.
    if (row->second.read_only) return row->second.read_only;
    if (!row->second.parent_id) return std::nullopt;
    current = &*row->second.parent_id;
  }
  return std::nullopt;
}

RelPath normalize_components(const platform::NameRules& names, const RelPath& path) {
  RelPath key;
  for (const std::string_view name : path.components()) key.push_back(names.normalize_name(name));
  return key;
}

std::optional<std::size_t> local_index_of_path(const PlanContext& c, const RelPath& path) {
  return c.inputs.local.position_by_key(normalize_components(c.inputs.names, path));
}

// Climbs the base rows while the parent is a synced folder without a local match. If a/b/c is gone
// with all its folders, c gives a; if a is still there, c gives b. The node itself is not checked
// for being missing, and it is the answer when no step up is possible.
NodeId top_missing_ancestor(const PlanContext& c, const NodeId& node) {
  const PlanInputs& in = c.inputs;
  const NodeId* current = &node;
  for (std::size_t steps = 0; steps < kMaxParentSteps; ++steps) {
    const auto row = in.base.find(*current);
    if (row == in.base.end()) break;
    const NodeId& parent = row->second.parent_id;
    if (parent == in.root_id || c.local_by_node.contains(parent)) break;
    const auto parent_row = in.base.find(parent);
    if (parent_row == in.base.end() || !is_folder_kind(parent_row->second)) break;
    current = &parent_row->first;
  }
  return *current;
}

}  // namespace engine::plan
