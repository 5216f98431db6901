// Two walks of the engine's copy of the remote tree that selective sync builds on: the path of a
// node below the space's root through its chain of parents, and a set of nodes widened with
// everything below them.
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

// The local path of a synced node: the local names of its base rows from the root's child down
// to `node`; the root itself gives the empty path. None when a row on the way is missing, in a
// cycle, or beyond kMaxParentSteps components. The planner's plan::local_path_of_base, for one
// node; a caller asking for many nodes keeps one memo for them there.
std::optional<RelPath> base_path_of(const BaseRows& base, const protocol::NodeId& node,
                                    const protocol::NodeId& root);

}  // namespace engine
