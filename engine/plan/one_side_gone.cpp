// The node whose remote copy is gone or cannot be placed, its local copy still paired with it.
#include <set>
#include <vector>

#include "engine/plan/local_checks.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"

namespace engine::plan {
namespace {

inline constexpr std::string_view kRejectedHeldReason = "rejected";
inline constexpr std::string_view kUnsyncableHeldReason = "unsyncable";

// The normalised expected local paths of the folders new on the server, built once per plan.
const std::set<RelPath>& new_remote_folder_paths(PlanContext& c) {
  // The set is kept in the context, so the walk over the remote rows runs for the first folder
  // that asks and later ones reuse it.
  if (!c.new_folder_paths) {
    std::set<RelPath> paths;
    for (const auto& [id, row] : c.inputs.remote) {
      if (row.kind != protocol::NodeKind::Folder || c.inputs.base.contains(id)) continue;
      if (const std::optional<RelPath> path = expected_local_path(c, row)) {
        paths.insert(normalize_components(c.inputs.names, *path));
      }
    }
    c.new_folder_paths = std::move(paths);
  }
  return *c.new_folder_paths;
}

}  // namespace

// Settles the pair in a fixed order: a folder making way for a new one, a copy moved away from its
// base place, a folder, and last a file. The folder and file parts rely on the moved copies having
// been dealt with before them.
NodeOutcome reconcile_one_side_gone(PlanContext& c, const db::BaseRow& base, std::size_t position) {
  const PlanInputs& in = c.inputs;
  CHECK(position < in.local.entries().size(), "a local position outside the scan");
  const NodeId& node = base.node_id;
  const RelPath& path = in.local.entries()[position].path;
  const bool folder = base.kind == protocol::NodeKind::Folder;
  // The local folder is left for a new remote folder that will take its place.
  if (folder && new_remote_folder_paths(c).contains(normalize_components(in.names, path))) {
    return forget(node);
  }
  const auto remote = in.remote.find(node);
  if (moved_from_base(c, base, position)) {
    if (folder || remote == in.remote.end()) return forget(node);
    const LocalDigest digest = local_digest(c, position, &base);
    const auto* known = digest.get_if<LocalDigest::Known>();
    // A moved file is held only while its content still equals the base digest; an edited or
    // undigested one is forgotten with no hold.
    if (known != nullptr && base.sha256 == known->sha256) {
      return forget(
          node, PlanAction::Hold{path, known->sha256.text(), std::string(kUnsyncableHeldReason)});
    }
    return forget(node);
  }

  if (folder) {
    if (in.local.is_held_back(path)) return forget(node);
    bool waits = false;
    // The folder goes only if every child goes, so each child is decided first, and one that stays
    // or has no node ends the loop with forget. An empty folder passes straight to the rmdir.
    for (const std::size_t child : in.local.children(path)) {
      const std::optional<NodeId>& owner = c.matched[child];
      if (!owner) return forget(node);
      const NodeOutcome decision = decide_node(c, *owner);
      const PlanAction* action = decision.get_if<PlanAction>();
      if (action != nullptr &&
          (action->is<PlanAction::LocalDelete>() || action->is<PlanAction::LocalRmdir>())) {
        continue;
      }
      if (decision.is<NodeOutcome::Deferred>() ||
          (action != nullptr && action->is<PlanAction::LocalMove>())) {
        // The loop goes on because a later child may still settle it: a deferred child followed by
        // an unpaired one gives forget, not Deferred.
        waits = true;
        continue;
      }
      return forget(node);
    }
    if (waits) return NodeOutcome::Deferred{};
    return PlanAction(PlanAction::LocalRmdir{.node = node, .path = path});
  }

  const LocalDigest digest = local_digest(c, position, &base);
  const auto* known = digest.get_if<LocalDigest::Known>();
  if (known == nullptr) return NodeOutcome::Deferred{};
  // With the remote row gone the base row's status stands in: if that says Available, the file
  // reaches the delete check below.
  const protocol::AvailabilityStatus status =
      remote != in.remote.end() ? remote->second.status : base.status;
  if (status == protocol::AvailabilityStatus::Available) {
    // Deleted only while it still has the content both sides agreed on; an edit stays as new.
    if (base.sha256 == known->sha256) {
      return PlanAction(
          PlanAction::LocalDelete{.node = node, .path = path, .expected = known->sha256.text()});
    }
    return forget(node);
  }
  // Scanning defers only while there is a remote row; when the status came from the base row, the
  // file is held instead.
  if (status == protocol::AvailabilityStatus::Scanning && remote != in.remote.end()) {
    return NodeOutcome::Deferred{};
  }
  return forget(node,
                PlanAction::Hold{path, known->sha256.text(), std::string(kRejectedHeldReason)});
}

}  // namespace engine::plan
