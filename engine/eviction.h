// Selective sync and the removal of local copies: the values the engine's selection and
// eviction operations share (engine/selection.cpp, engine/pass/eviction_stage.cpp).
//
// A folder kept online only stays on the server; the engine neither downloads what lies below it
// nor keeps local copies of it. The exclusions of a selection name the nodes below the online-only
// folders and their local paths, so that a pass leaves those paths out of its scan and their
// absence never reads as a local deletion.
//
// Eviction deletes a local file only when its content equals both the synced version and the
// server's current one, and only when the file still is what was hashed at the moment of the
// deletion; anything else is a modified copy, set aside (in a pass) or left in place (when a
// member is cleared), never deleted. Meta "evicting" names the file whose deletion is under way,
// so a pass after an interruption can tell whether the deletion happened.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "engine/rel_path_ops.h"
#include "protocol/ids.h"

namespace engine {

// Most hashed files per eviction call: a large eviction is spread over passes or calls.
inline constexpr std::uint64_t kEvictionBudget = 500;

struct SelectionExclusions {
  // The online-only folders that have a remote row, and every remote node below them.
  std::set<protocol::NodeId> nodes;
  // Normalised keys (each component through the name rules), as the local scan takes them.
  std::set<RelPath> paths;

  friend bool operator==(const SelectionExclusions&, const SelectionExclusions&) = default;
};

// The local paths an eviction could not settle now and that stay as they are, in the order met.
using KeptList = std::vector<RelPath>;

// The root id the store keeps (meta "root_id"); the empty id before the first pass.
db::DbResult<protocol::NodeId> stored_root_id(db::StateDb& db);

// True when some key of `keys` is not in `set`; false for no keys.
template <typename Keys, typename Set>
bool any_missing(const Keys& keys, const Set& set) {
  return std::any_of(std::begin(keys), std::end(keys),
                     [&](const auto& key) { return !set.contains(key); });
}

}  // namespace engine
