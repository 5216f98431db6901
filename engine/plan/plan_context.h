// The planner's working state for one plan, shared by the plan entry and all its passes, and
// the verdict on each remote node of whether and under which name it may have a local place.
//
// The context keeps ids and scan positions, not copies of paths: the scan holds every local
// path once, the remote rows every name. Remote path texts are kept only for the nodes whose
// names cannot be placed (the notices name them); loose keys only once one differs from its
// path (never under the Linux rules for NFC names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/local_digest.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/node_rows.h"
#include "engine/plan/plan.h"
#include "engine/plan/plan_digest.h"
#include "platform/fs/name_policy.h"

namespace engine::plan {

// The held reason of a path whose folder nesting the server refused.
inline constexpr std::string_view kFolderTooDeepReason = "folder_too_deep";

struct PlacementCases {
  // The node has a valid local place; the root always has one.
  struct Placeable {
    friend bool operator==(const Placeable&, const Placeable&) = default;
  };
  // The node stays on the server and nothing is reported: junk, excluded, not downloadable,
  // or deselected for this device.
  struct ServerOnly {
    friend bool operator==(const ServerOnly&, const ServerOnly&) = default;
  };
  // Anything else is a NameIssue, reported as IncompatibleName.
  using Variant = std::variant<Placeable, ServerOnly, platform::NameIssue>;

  friend bool operator==(const PlacementCases&, const PlacementCases&) = default;
};

class Placement : public PlacementCases, public OneOf<PlacementCases::Variant> {
 public:
  using OneOf::OneOf;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Placeable, ServerOnly, or the issue's rendering.
void render_to(std::string& out, const Placement& placement);

// Most nodes of a plan are placeable and most decisions are nothing: those verdicts and the
// outcomes without an action are kept once.
template <>
struct SharedValues<Placement> {
  static const Placement* of(const Placement& value) {
    static const Placement placeable{Placement::Placeable{}};
    static const Placement server_only{Placement::ServerOnly{}};
    if (value.is<Placement::Placeable>()) return &placeable;
    if (value.is<Placement::ServerOnly>()) return &server_only;
    return nullptr;
  }
};

template <>
struct SharedValues<NodeOutcome> {
  static const NodeOutcome* of(const NodeOutcome& value) {
    static const NodeOutcome nothing{NodeOutcome::Nothing{}};
    static const NodeOutcome deferred{NodeOutcome::Deferred{}};
    static const NodeOutcome crossed{NodeOutcome::Crossed{}};
    if (value.is<NodeOutcome::Nothing>()) return &nothing;
    if (value.is<NodeOutcome::Deferred>()) return &deferred;
    if (value.is<NodeOutcome::Crossed>()) return &crossed;
    return nullptr;
  }
};

// A path's loose key: the byte 0x00, then each component in NFC through normalize_name.
std::vector<std::string> loose_key(const platform::NameRules& names, const RelPath& path);

// The first scan entry under each loose key.
class LooseIndex {
 public:
  void build(const platform::NameRules& names, const LocalScan& local);
  std::optional<std::size_t> position(const std::vector<std::string>& key) const;

 private:
  const LocalScan* local_ = nullptr;
  // Kept only once some key differs from "\0" + the path; then one per key, the first entry.
  std::vector<std::vector<std::string>> keys_;
  std::vector<std::uint32_t> by_key_;
};

// The names of one remote folder's children, built on the first question about the folder so
// that asking once per child costs no scan of the folder. Each list is in ascending id order
// and keeps at most its first two ids: enough to pass over the one node a question excludes.
struct RemoteChildNames {
  // Every child under its name in the `decomposed` form.
  std::unordered_map<std::string, std::vector<NodeId>> by_form;
  // The placeable children other than the root under their normalize_name key.
  std::unordered_map<std::string, std::vector<NodeId>> by_key;
};

// Owned by the thread that plans; lives for one call of build_plan.
struct PlanContext {
  explicit PlanContext(const PlanInputs& inputs)
      : inputs(inputs), hasher(std::make_unique<ListedFileHasher>(inputs.fs)) {}

  // The node each scan entry belongs to, in scan order: the plan's anchors once it is finished.
  std::vector<std::optional<NodeId>> matched;
  // The plan under construction: actions, notices, deferred, scanning, moved.
  Plan plan;
  PlanInputs inputs;
  NodeRowIndex rows;
  // Entries without a node, by (parent path text, name in the `decomposed` form), each list
  // of two or more sorted by path text.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> siblings;
  std::uint64_t root_len = 0;
  NodeMap<Placement> placements;
  // Children of each remote folder in ascending id order.
  NodeChildren remote_children;
  // The walk's remote text ("/" + names) of every node with a NameIssue verdict.
  std::unordered_map<NodeId, std::string> remote_texts;
  // The scan entry found at a node's base position.
  NodeMap<std::size_t> local_by_node;
  // Emitted in ascending id order at the end of the pass.
  NodeMap<NodeOutcome> decisions;
  LocalPathMemo local_paths;
  std::unordered_map<NodeId, std::optional<RelPath>> remote_paths;
  std::unordered_map<NodeId, std::size_t> claims;
  LooseIndex loose;
  std::unordered_map<std::size_t, NodeId> claims_by_position;
  // Children of each base folder by base parent, in ascending id order.
  NodeChildren base_children;
  std::unordered_map<NodeId, bool> probe_cache;
  // The digest of each scan entry read in this plan, by position.
  std::unordered_map<std::size_t, LocalDigest> digests;
  // Reads them, the new files that follow in a folder ahead of being asked for; held by pointer
  // so that the context can move.
  std::unique_ptr<ListedFileHasher> hasher;
  // The first scan position after those already handed to the hasher to read ahead, and the
  // batch being handed on, kept to spare an allocation each time.
  std::size_t read_ahead_from = 0;
  std::vector<ListedFileHasher::Listed> read_ahead_batch;
  // By scan position, the new files whose decision needs no read (a conflict copy whatever they
  // hold): the read-ahead passes them by. Empty while there is none.
  std::vector<bool> content_not_needed;
  // Whether a node other than the root is on the server and has no base row: then the
  // read-ahead waits until the files such nodes spare a read are marked.
  bool new_remote_nodes = false;
  // By remote folder, once asked about.
  std::unordered_map<NodeId, RemoteChildNames> child_names;
  // Decisions being computed, nested inside one another.
  std::size_t pending_decisions = 0;
  // The normalised expected local paths of the folders new on the server, once asked for.
  std::optional<std::set<RelPath>> new_folder_paths;
  // The scan position of each entry's folder (LocalScan::kInRoot in the root), so that a
  // question about an entry's folder walks no path.
  std::vector<std::uint32_t> folder_of;
  // By scan position, once asked: whether the folder there or one above it is a merged new
  // folder (is_inside_merged_folder); -1 while unknown.
  std::vector<std::int8_t> merged_from;
  // Whether any remote row carries a read-only reason, and any held path the too-deep reason:
  // without one, the walks that look for them have nothing to find.
  bool any_read_only = false;
  bool any_too_deep_held = false;
};

// Steps 1 to 8 of a plan: the context with its indexes, the pairing and the placement verdicts.
// A root whose own remote row names a node of its tree as parent is met as a child and skipped.
PlanContext make_context(const PlanInputs& inputs);

// The main reconciliation pass over the context: decides every base node and every local entry
// no node claims, places the new remote nodes and emits it all into the context's plan.
void reconcile_pass(PlanContext& context);

// Sorts the actions and hands the plan out of the context.
Plan finish_plan(PlanContext&& context);

// The one entry of planning: make_context, reconcile_pass, finish_plan.
Plan build_plan(const PlanInputs& inputs);

// The first components of `path` that lie too deep: a prefix held as too deep, or the first
// max_folder_depth + 1 components when the path goes beyond the limit (a file may sit at one
// level more than a folder), unless the server already holds that folder that deep.
std::optional<RelPath> too_deep_prefix(const PlanContext& context, const RelPath& path,
                                       bool is_dir);

}  // namespace engine::plan
