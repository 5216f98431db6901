// The two orders of a plan's intermediate lists, besides the order of its actions
// (action_sort_key): local entries that share a folder and a name, and remote siblings whose
// names collide under the name rules' key, the first of which keeps the name. Both depend only
// on the plan's inputs, never on hash or thread order, and both sorts are stable.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/local_scan.h"
#include "platform/fs/name_rules.h"
#include "protocol/ids.h"

namespace engine::plan {

// Sorts scan positions by the joined path text of their entries (bytewise, a prefix first).
void sort_local_indexes(std::vector<std::size_t>& positions, const LocalScan& local);

// What the order of colliding remote siblings looks at.
struct CollisionContext {
  const platform::NameRules& names;
  const db::RemoteRows& remote;
  const LocalScan& local;
  const std::unordered_map<protocol::NodeId, std::size_t>& local_by_node;  // node -> paired entry
  const db::BaseRows& base;
  const RelPath& folder;  // the local path of the folder being walked
};

// Orders remote siblings that collide on one name key: first a node whose paired local entry
// sits in this folder under the same key, then a node with a base row, then the smaller id.
// Every node must have a remote row.
void sort_colliding_siblings(std::vector<protocol::NodeId>& nodes, const CollisionContext& context);

// What the order of competing names within one folder looks at.
struct NameOrderContext {
  const platform::NameRules& names;
  const RelPath& folder;
  const LocalScan& local;
  const std::map<std::string, std::size_t>& local_by_name;
  // Holds every name that local_by_name holds.
  const std::map<std::string, const db::RemoteRow*>& remote_by_name;
  const std::set<std::string>& preferred;
};

// True when the entry at `position` lies directly in the folder and its name has the key of
// the remote name that `name` stands for.
bool same_entry_name(const NameOrderContext& context, std::size_t position, std::string_view name);

// The less-than test for competing names: a name whose local entry is already there first,
// then a preferred name, then bytewise.
bool order_names(const NameOrderContext& context, std::string_view x, std::string_view y);

}  // namespace engine::plan
