// The remote folder tree the folder-selection view shows: every remote folder with its place,
// the size and number of the files below it, how much of that is already on the disk, and
// whether it is kept online only. It is built from the state database's rows alone, without
// the server.
//
// A *counted file* is a remote row of kind file that is downloadable and whose chain of parents
// reaches the root; its *local size* is the size its base row records when that row is a file,
// else 0. A folder is listed when it is not the root, has a parent, and its chain of parents
// ends, without a missing row, at the root or at a row without parent; below a chain of the
// second kind nothing is counted. Walks give up after kMaxParentSteps look-ups, and a cycle of
// parents neither lists nor counts anything on it. The tree therefore holds, for any rows:
//   - every total is a sum over counted files, each file counted once;
//   - total_* >= the sums of the root's direct files, and each folder's totals are at least the
//     sums of its listed child folders' totals;
//   - local_size <= size wherever the base rows agree with the remote sizes (they need not).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/node_tree.h"
#include "protocol/ids.h"

namespace engine::plan {

struct FolderNode {
  protocol::NodeId id;
  std::optional<protocol::NodeId> parent;  // absent when the parent is the space's root
  std::string name;
  std::uint64_t size = 0;        // bytes of the counted files below, at any depth
  std::uint64_t files = 0;       // number of the counted files below, at any depth
  std::uint64_t local_size = 0;  // the part of size whose files are in step locally
  bool online_only = false;

  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

struct FolderTree {
  std::vector<FolderNode> folders;  // sorted by engine::lower_text_less of the names, stable
  std::uint64_t root_files_size = 0;
  std::uint64_t root_files = 0;
  std::uint64_t total_size = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_local = 0;

  friend bool operator==(const FolderTree&, const FolderTree&) = default;
};

// `online_only` is the engine's set of deselected folders. Each row is walked once: the cost is
// one pass over the rows plus a sort of the folders, whatever the depth of the tree.
FolderTree selection_tree(const RemoteRows& remote,
                          const db::BaseRows& base,
                          const protocol::NodeId& root,
                          const std::set<protocol::NodeId>& online_only);

// The rules above that can be checked on the tree alone: unique ids, the name order, no size
// without files, the root's totals made of its files and its top folders, no folder holding
// less than its listed subfolders together.
bool folder_tree_is_well_formed(const FolderTree& tree);

}  // namespace engine::plan
