// The pairing of a local scan with the base rows: which local entry is the last synced copy
// of which node. A file pairs first by its file identity (so a local rename or move is seen as
// one), then by its base path; a folder pairs by file identity only when it still holds one of
// its base children (found by that child's own identity), else by path. Linux hands a freed
// inode number out again at once, often to the next folder made beside a deleted one; pairing a
// folder by its number alone would read such a new folder as the old one renamed and move the
// server's folder, its shares and links onto it. A renamed empty folder is then a new folder
// plus the trash of an empty one: nothing is lost.
//
// The cross-member step publishes, for the local files no node claims, the items other
// members may recognise as moved to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/local_scan.h"
#include "engine/node_tree.h"
#include "engine/plan/cross_probe.h"
#include "engine/plan/node_rows.h"
#include "platform/fs/name_rules.h"
#include "protocol/ids.h"

namespace engine::plan {

// One slot per local entry in scan order: the node it is the synced copy of. The root is never
// paired; a file id met twice in the scan (hard links) is never used.
std::vector<std::optional<protocol::NodeId>> match_local_to_base(
    const db::BaseRows& base, const LocalScan& local,
    const platform::NameRules& names, const protocol::NodeId& root_id);

// The base rows as a plan has them already numbered, with the children of each base folder:
// the pairing then builds no index of children of its own.
struct BasePairing {
  const db::BaseRows& rows_by_id;
  const NodeRowIndex& rows;
  const NodeChildren& children;  // by base parent
  // When set, receives by scan position the number of the node paired there (kUnpaired for
  // an entry without one), so that the caller needs no search for it.
  std::vector<std::uint32_t>* numbers = nullptr;
  static constexpr std::uint32_t kUnpaired = 0xFFFFFFFF;
};

// The same pairing, over numbered rows.
std::vector<std::optional<protocol::NodeId>> match_local_to_base(
    const BasePairing& base, const LocalScan& local, const platform::NameRules& names,
    const protocol::NodeId& root_id);

// The board item of a local file: its name, size and mtime in whole ms (rounded down).
CrossMoveItem cross_move_item(const LocalEntry& entry);
// The board item a base file had when it was last synced: its local name, size and mtime.
CrossMoveItem cross_move_item(const db::BaseRow& row);

// The cross-member step: the items of the local files that no node claims, in scan order,
// temporary move names left out.
std::vector<CrossMoveItem> resolve_pass(const db::BaseRows& base,
                                        const LocalScan& local, const platform::NameRules& names,
                                        const protocol::NodeId& root_id);

}  // namespace engine::plan
