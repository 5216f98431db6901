// Walks of the engine's copies of the two trees, which selective sync and the pass build on: the
// path of a node below the space's root through its chain of remote parents, the local path of a
// synced node through its base rows, and a set of nodes widened with everything below them.
//
// The rows come from the server, so the tree they describe may be damaged: a parent that has
// no row, a row without parent that is not the root, a node that is its own parent, a cycle.
// Neither walk loops or recurses on such data. The parent walk stops after kMaxParentSteps row
// look-ups, and only a chain that really reaches the root gives a path: a partial path would
// name a place on disk that is not the node's, and the scan would leave out whatever sits there.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/rel_path_ops.h"
#include "protocol/ids.h"

namespace engine {

using db::BaseRows;
using db::RemoteRows;

// The most rows any walk up a chain of parents looks up before it gives up.
inline constexpr std::size_t kMaxParentSteps = 4096;

// The names from the root's child down to `node`; the root itself gives the empty path. None
// when the chain meets a missing row or a row without parent before `root`, loops, or needs
// more than kMaxParentSteps look-ups.
std::optional<RelPath> node_path(const RemoteRows& remote, const protocol::NodeId& node,
                                 const protocol::NodeId& root);

// The ids of `ids` that have a row, and every node whose chain of parents leads to one of them.
// An id without a row is dropped, together with the rows that name it as parent; a cycle below
// a given id ends once each of its nodes is in the result.
std::set<protocol::NodeId> with_descendants(const RemoteRows& remote,
                                            const std::set<protocol::NodeId>& ids);

// What a memo keeps of a base node: the number of components of its local path, none without
// one. The path is read off the base rows again when asked for, so a deep tree costs no path
// per node.
using LocalPathMemo = std::unordered_map<protocol::NodeId, std::optional<std::size_t>>;

// The local path of a base node: its base parents' local names down from the root. None
// without a base row on the way, in a cycle of parents or below kMaxParentSteps components
// (deeper than any path a file system holds). A loop, not a recursion: a chain of any length
// costs no stack. Every node's depth is computed once per memo.
std::optional<RelPath> local_path_of_base(const BaseRows& base, const protocol::NodeId& root_id,
                                          LocalPathMemo& memo, const protocol::NodeId& node);

// local_path_of_base for one node, with a memo of its own.
std::optional<RelPath> base_path_of(const BaseRows& base, const protocol::NodeId& node,
                                    const protocol::NodeId& root);

// Fills `memo` for `node` and every base parent above it that it does not hold yet: the root
// stands for `at_root`, a node without a row or in a cycle of parents gets none, every other
// node `step(its parent's value, its row)`, none below a parent with none. A loop, not a
// recursion: a chain of any length costs no stack, and each node is computed once.
template <class T, class Step>
void fill_base_chain(const BaseRows& base, const protocol::NodeId& root_id,
                     std::unordered_map<protocol::NodeId, std::optional<T>>& memo,
                     const protocol::NodeId& node, T at_root, const Step& step) {
  // Up the parents until the root, a known node, a missing row or a node met twice.
  std::vector<const db::BaseRow*> chain;
  std::unordered_set<std::string> on_chain;
  std::optional<T> above;
  protocol::NodeId at = node;
  while (true) {
    if (at == root_id) {
      above = std::move(at_root);
      break;
    }
    if (const auto known = memo.find(at); known != memo.end()) {
      above = known->second;
      break;
    }
    const auto row = base.find(at);
    if (row == base.end() || !on_chain.insert(at.text()).second) {
      // No row, or a cycle: nothing on the chain has a value. A node met twice stands for itself.
      if (row == base.end()) memo[at] = std::nullopt;
      break;
    }
    chain.push_back(&row->second);
    at = row->second.parent_id;
  }
  // Down again, each node's value from its parent's.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (above) above = step(*above, **it);
    memo[(*it)->node_id] = above;
  }
}

}  // namespace engine
