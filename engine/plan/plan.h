// The planner's input record and its result. The sync pass gathers one snapshot of everything
// it knows about its space into `PlanInputs` (which borrows all of it for the one call), calls
// plan::build_plan and receives a `Plan`: the ordered actions, the notices and a few counts and
// sets. Planning writes nothing to the disk, the database or the server and cannot fail.
//
// The rules of a Plan: `actions` are sorted by action_sort_key (stably); `moved` holds exactly
// the nodes of its LocalMove and RemoteMove actions; `anchors` hold, by position in the local
// scan planned with, the node paired with each entry (none for an entry paired with none).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/remote_table.h"
#include "engine/exclusions.h"
#include "engine/local_scan.h"
#include "engine/plan/cross_probe.h"
#include "engine/plan/plan_action.h"
#include "engine/plan/plan_notice.h"
#include "platform/fs/file_system.h"
#include "platform/fs/name_rules.h"

namespace engine::plan {

using db::BaseRows;
using db::RemoteRows;
using HeldRows = std::map<std::string, db::HeldRow>;  // by path text

inline constexpr std::uint64_t kDefaultMaxFolderDepth = 50;

// Borrowed for one call of build_plan: the caller keeps every referred value alive.
struct PlanInputs {
  // The fleet-wide board, for a member of a fleet; null otherwise.
  const CrossProbe* cross_board = nullptr;
  const platform::NameRules& names;
  // Only root_len is asked, and the content of a local file whose digest cannot be taken from
  // its base row.
  platform::FileSystem& fs;
  std::string device_label = "PC";
  std::string conflict_label = "copia in conflitto di";
  std::uint64_t now_s = 0;  // wall-clock seconds since 1970, read once for the plan
  std::uint64_t max_folder_depth = kDefaultMaxFolderDepth;
  const NodeId& root_id;
  const BaseRows& base;
  const RemoteRows& remote;
  const LocalScan& local;
  const HeldRows& held;
  const std::set<NodeId>& busy_nodes;
  const std::set<std::string>& busy_paths;
  const std::set<std::uint64_t>& busy_file_ids;
  const std::set<std::string>& busy_digests;
  const std::map<std::uint64_t, NodeId>& placements;  // file id -> node placed there
  const Exclusions& exclusions;
  const std::set<NodeId>& deselected;
  const std::map<NodeId, std::uint8_t>& restrictions;
  bool may_delete = true;
  bool may_move = true;
  bool may_write = true;
  bool reverify = false;    // base digests must not be reused in this plan
  bool decomposed = true;   // sibling names compare in NFD (true) or NFC (false)
};

struct Plan {
  std::vector<PlanAction> actions;
  std::vector<PlanNotice> notices;
  std::uint64_t deferred = 0;  // items whose work waits for a later pass
  std::uint64_t scanning = 0;  // new remote files the server was still scanning
  std::set<NodeId> moved;
  std::vector<std::optional<NodeId>> anchors;

  // The rules above hold.
  bool well_formed() const;
};

// The decision for one node or local entry.
struct NodeOutcomeCases {
  struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  struct Deferred {
    friend bool operator==(const Deferred&, const Deferred&) = default;
  };
  // Handed to another member of the fleet; counts as nothing here.
  struct Crossed {
    friend bool operator==(const Crossed&, const Crossed&) = default;
  };
  using Variant = std::variant<Nothing, Deferred, Crossed, PlanAction>;

  friend bool operator==(const NodeOutcomeCases&, const NodeOutcomeCases&) = default;
};

class NodeOutcome : public NodeOutcomeCases, public OneOf<NodeOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;
  NodeOutcome() = default;  // Nothing

  NodeOutcome(NodeOutcome&&) = default;
  NodeOutcome& operator=(NodeOutcome&&) = default;
  NodeOutcome(const NodeOutcome&) = delete;
  NodeOutcome& operator=(const NodeOutcome&) = delete;

  NodeOutcome clone() const;

  friend bool operator==(const NodeOutcome&, const NodeOutcome&) = default;
};

// Nothing, Deferred, Crossed, or the action's rendering.
void render_to(std::string& out, const NodeOutcome& outcome);

// Adds the outcome to a plan under construction: an action is appended (a move's node noted in
// `moved`), Deferred counts one deferred item, Nothing and Crossed add nothing.
void emit(Plan& plan, NodeOutcome outcome);

}  // namespace engine::plan
