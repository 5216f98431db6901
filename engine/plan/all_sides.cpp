// The node present on all three sides: each side's place and content compared with the base.
#include <vector>

#include "engine/plan/local_checks.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/name_matching.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"

namespace engine::plan {
namespace {

// The keep rule's walk of a remote subtree gives up (forgetting the base) after this many nodes.
constexpr std::size_t kMaxKeepWalk = 100'000;

NodeOutcome deferred() { return NodeOutcome::Deferred{}; }

// Everything the steps share, computed once.
struct Node {
  Node(PlanContext& context, const db::BaseRow& base_row, const db::RemoteRow& remote_row,
       std::size_t at)
      : c(context),
        base(base_row),
        remote(remote_row),
        position(at),
        entry(entry_at(context, at)),
        id(base_row.node_id),
        folder(base_row.kind == protocol::NodeKind::Folder),
        name(entry.path.is_root() ? std::string_view() : entry.path.components().back()) {
    read_only = inherited_read_only(c, id);
    remote_in_place =
        remote.parent_id && *remote.parent_id == base.parent_id && remote.name == base.name;
    too_deep = too_deep_prefix(c, entry.path, folder);
    const bool merged = is_inside_merged_folder(c, position);
    parent = parent_node_of_local(c, position);
    local_moved = !(parent && *parent == base.parent_id && name == base.local_name);
    keep = !read_only && (merged || too_deep) && remote_in_place;
  }

  static const LocalEntry& entry_at(const PlanContext& context, std::size_t at) {
    CHECK(at < context.inputs.local.entries().size(), "a local position outside the scan");
    return context.inputs.local.entries()[at];
  }

  PlanContext& c;
  const db::BaseRow& base;
  const db::RemoteRow& remote;
  std::size_t position;
  const LocalEntry& entry;
  const NodeId& id;
  bool folder;
  const std::string_view name;  // the local entry's, read in place in the scan
  std::optional<protocol::ReadOnlyReason> read_only;
  bool remote_in_place = false;
  std::optional<RelPath> too_deep;
  std::optional<NodeId> parent;  // the node behind the local entry's folder
  bool local_moved = false;
  // The item now lies where it cannot stay synchronised as this node.
  bool keep = false;

  const NodeId& remote_parent() const {
    return remote.parent_id ? *remote.parent_id : c.inputs.root_id;
  }

  NodeOutcome local_move(RelPath to, const NodeId& new_parent, std::string new_name) const {
    return PlanAction(PlanAction::LocalMove{.node = id,
                                            .from = entry.path,
                                            .to = std::move(to),
                                            .new_parent = new_parent,
                                            .new_name = std::move(new_name)});
  }

  NodeOutcome remote_move(std::string new_name, std::optional<NodeId> new_parent) const {
    return PlanAction(PlanAction::RemoteMove{.node = id,
                                             .if_match = remote.revision,
                                             .from = entry.path,
                                             .new_name = std::move(new_name),
                                             .new_parent = std::move(new_parent)});
  }

  // Back to the base position; none when it cannot be derived.
  std::optional<RelPath> base_path() const {
    return local_path_of_base(c.inputs.base, c.inputs.root_id, c.local_paths, id);
  }

  NodeOutcome undo_to(RelPath base_position) const {
    return local_move(std::move(base_position), base.parent_id, base.name);
  }

  NodeOutcome to_conflict_name() const {
    return local_move(conflict_name_for(c, entry.path, folder), base.parent_id, base.name);
  }
};

// Reverts a local move the rights forbid; none when the move may go on.
std::optional<NodeOutcome> forbidden_move(const Node& n) {
  const PlanInputs& in = n.c.inputs;
  const auto code = in.restrictions.find(n.id);
  const bool same_parent = n.parent && *n.parent == n.base.parent_id;
  const bool restricted =
      code != in.restrictions.end() &&
      (code->second != static_cast<std::uint8_t>(Restriction::ChangeRefused) || !same_parent);
  bool with_notice = false;
  if ((!in.may_move && !same_parent) || (n.keep && !(in.may_delete && in.may_move))) {
    with_notice = true;
  } else if (restricted) {
    with_notice = code->second == static_cast<std::uint8_t>(Restriction::MoveUndone);
  } else {
    return std::nullopt;
  }
  const std::optional<RelPath> base_position = n.base_path();
  if (!base_position) return deferred();
  if (with_notice) {
    n.c.plan.notices.push_back(PlanNotice::RoleRestricted{
        join_path(*base_position), static_cast<std::uint8_t>(Restriction::MoveUndone)});
  }
  if (const auto there = local_index_of_path(n.c, *base_position); there && *there != n.position) {
    return forget(n.id);
  }
  return n.undo_to(*base_position);
}

// The item left the synchronised area (too deep, or into a merged folder): the remote copy is
// trashed while it is still what the base knew.
NodeOutcome keep_rule(const Node& n) {
  const PlanInputs& in = n.c.inputs;
  const auto trash = [&] {
    return NodeOutcome(PlanAction(PlanAction::RemoteTrash{
        .node = n.id, .if_match = n.remote.revision, .path = n.entry.path}));
  };
  if (!n.folder) {
    if (n.remote.sha256 == n.base.sha256) return trash();
    return forget(n.id);
  }
  if (const auto children = n.c.remote_children.find(n.id)) {
    for (const NodeId& child : *children) {
      const auto child_base = in.base.find(child);
      const auto child_remote = in.remote.find(child);
      CHECK(child_remote != in.remote.end(), "a remote child without a remote row");
      if (child_base == in.base.end() || child_base->second.parent_id != n.id ||
          child_remote->second.name != child_base->second.name) {
        return forget(n.id);
      }
    }
  }
  std::vector<const NodeId*> stack{&n.id};
  std::size_t taken = 0;
  while (!stack.empty()) {
    const NodeId& current = *stack.back();
    stack.pop_back();
    if (++taken > kMaxKeepWalk) return forget(n.id);
    if (&current != &n.id) {
      const auto row = in.remote.find(current);
      CHECK(row != in.remote.end(), "a remote child without a remote row");
      if (row->second.read_only) return forget(n.id);
    }
    if (const auto children = n.c.remote_children.find(current)) {
      for (const NodeId& child : *children) stack.push_back(&child);
    }
  }
  return trash();
}

// The server moved or renamed the node: the local copy follows.
NodeOutcome follow_remote_move(const Node& n) {
  const std::optional<RelPath> expected = expected_local_path(n.c, n.remote);
  if (!expected) return deferred();
  const RelPath here = normalize_components(n.c.inputs.names, n.entry.path);
  const RelPath there = normalize_components(n.c.inputs.names, *expected);
  if (here == there) {
    return PlanAction(PlanAction::RebasePosition{.node = n.id,
                                                 .parent = n.remote_parent(),
                                                 .name = n.remote.name,
                                                 .local_name = std::string(n.name)});
  }
  if (is_ancestor(here, there)) {
    // Into its own subtree: parked beside itself first; a later plan finishes the move.
    return n.local_move(sibling_path(n.entry.path, temporary_name(n.id)), n.remote_parent(),
                        n.remote.name);
  }
  if (is_ancestor(there, here)) {
    // Onto the place of a folder it lies in, which waits for its children: parked beside that
    // folder first, so the folder can leave; a later plan finishes the move.
    return n.local_move(sibling_path(*expected, temporary_name(n.id)), n.remote_parent(),
                        n.remote.name);
  }
  return n.local_move(*expected, n.remote_parent(), n.remote.name);
}

// The user moved or renamed the item and the server did not.
NodeOutcome send_local_move(const Node& n) {
  PlanContext& c = n.c;
  if (n.read_only) {
    report_read_only(c, join_path(n.entry.path), *n.read_only);
    const std::optional<RelPath> base_position = n.base_path();
    if (!base_position) return deferred();
    return n.undo_to(*base_position);
  }
  if (!n.parent) return deferred();
  if (is_remote_ancestor_or_self(c.inputs.remote, *n.parent, n.id)) {
    // Into its own subtree on the server: undone.
    const std::optional<RelPath> base_position = n.base_path();
    if (!base_position || local_index_of_path(c, *base_position)) return deferred();
    return n.undo_to(*base_position);
  }
  const std::optional<NodeId> other = remote_child_by_name(c, *n.parent, n.name, n.id);
  if (other && !is_local_move(c, *other)) return n.to_conflict_name();
  if (other) {
    // The name's holder is leaving it: first half of a swap.
    if (is_temporary_name(n.remote.name)) return deferred();
    return n.remote_move(temporary_name(n.id), n.base.parent_id);
  }
  if (n.folder && has_too_deep_descendant(c, n.entry.path)) return deferred();
  if (!unicode::is_valid_remote_name(n.name)) {
    c.plan.notices.push_back(PlanNotice::InvalidName{join_path(n.entry.path)});
    return NodeOutcome::Nothing{};
  }
  return n.remote_move(std::string(n.name), std::nullopt);
}

// Both in place with a base name that differs from the local one.
std::optional<NodeOutcome> align_names(const Node& n) {
  const PlanInputs& in = n.c.inputs;
  const db::BaseRow& b = n.base;
  if (b.name == b.local_name) return std::nullopt;
  const bool differ = in.names.normalize_name(b.name) != in.names.normalize_name(b.local_name) &&
                      !unicode::same_nfc(b.name, b.local_name);
  if (!is_temporary_name(b.name) && !differ) return std::nullopt;
  if (n.read_only) return NodeOutcome::Nothing{};
  const std::optional<NodeId> other = remote_child_by_name(n.c, b.parent_id, b.local_name, n.id);
  if (!other) {
    if (!unicode::is_valid_remote_name(b.local_name)) {
      // The two names stay apart, as the base row records them; the content still goes
      // either way, or a server's newer content would never reach a file of such a name.
      n.c.plan.notices.push_back(PlanNotice::InvalidName{join_path(n.entry.path)});
      return std::nullopt;
    }
    return n.remote_move(b.local_name, std::nullopt);
  }
  if (is_local_move(n.c, *other)) return deferred();
  return n.to_conflict_name();
}

NodeOutcome content(const Node& n) {
  PlanContext& c = n.c;
  const db::BaseRow& b = n.base;
  const db::RemoteRow& r = n.remote;
  const LocalDigest digest = local_digest(c, n.position, &b);
  const auto* known = digest.get_if<LocalDigest::Known>();
  if (known == nullptr) return deferred();
  const protocol::DigestText& h = known->sha256;
  // Only a notice needs the text, and a quiet file gets none.
  const auto path_text = [&] { return join_path(n.entry.path); };
  const auto update_base = [&] {
    return NodeOutcome(
        PlanAction(PlanAction::UpdateBase{.node = n.id, .idx = n.position, .hash = h.text()}));
  };
  const auto conflict_copy = [&](std::optional<protocol::ReadOnlyReason> reason) {
    return NodeOutcome(PlanAction(PlanAction::ConflictCopy{
        .node = n.id, .path = n.entry.path, .is_dir = false, .readonly = reason}));
  };
  const auto remote_content = [&]() -> NodeOutcome {
    if (is_held_unchanged(c, n.entry.path, h, std::nullopt)) return NodeOutcome::Nothing{};
    switch (r.status) {
      case protocol::AvailabilityStatus::Available:
        if (!r.sha256) {
          c.plan.notices.push_back(PlanNotice::NotAvailable{path_text()});
          return NodeOutcome::Nothing{};
        }
        return PlanAction(PlanAction::Download{.node = n.id,
                                               .path = n.entry.path,
                                               .replace = protocol::optional_text(b.sha256),
                                               .readonly = n.read_only.has_value()});
      case protocol::AvailabilityStatus::Scanning:
        ++c.plan.scanning;
        c.plan.notices.push_back(PlanNotice::Scanning{path_text()});
        return NodeOutcome::Nothing{};
      default:
        c.plan.notices.push_back(PlanNotice::Rejected{path_text()});
        return NodeOutcome::Nothing{};
    }
  };
  const auto local_content = [&]() -> NodeOutcome {
    if (n.read_only) {
      report_read_only(c, path_text(), *n.read_only);
      return conflict_copy(n.read_only);
    }
    if (is_held_unchanged(c, n.entry.path, h, n.parent)) return NodeOutcome::Nothing{};
    return PlanAction(
        PlanAction::Upload{.path = n.entry.path,
                           .overwrite = PlanAction::Overwrite{.node = n.id, .if_match = r.revision},
                           .hash = h.text(),
                           .meta = n.entry.meta});
  };
  const auto converge = [&] {
    if (r.sha256 == h) return update_base();
    return conflict_copy(std::nullopt);
  };

  if (!b.sha256) return r.sha256 ? converge() : local_content();
  const bool local_same = *b.sha256 == h;
  const bool remote_same = r.sha256 == b.sha256;
  if (local_same) {
    if (!r.sha256 || !remote_same) return remote_content();
    // In step.
    if (r.status == protocol::AvailabilityStatus::Rejected) {
      c.plan.notices.push_back(PlanNotice::Rejected{path_text()});
    }
    if (n.read_only.has_value() != n.entry.meta.readonly) {
      return PlanAction(
          PlanAction::SetReadonly{.path = n.entry.path, .readonly = n.read_only.has_value()});
    }
    if (b.revision != r.revision || b.status != r.status) return update_base();
    return NodeOutcome::Nothing{};
  }
  if (!r.sha256) return conflict_copy(std::nullopt);
  return remote_same ? local_content() : converge();
}

}  // namespace

NodeOutcome reconcile_all_sides(PlanContext& c, const db::BaseRow& base,
                                const db::RemoteRow& remote, std::size_t position) {
  const Node n(c, base, remote, position);
  const PlanInputs& in = c.inputs;

  if (n.keep && !n.local_moved && !(in.may_move && in.may_delete)) return deferred();
  if (!n.read_only && n.local_moved && n.remote_in_place && !is_temporary_name(n.name)) {
    if (std::optional<NodeOutcome> undone = forbidden_move(n)) return std::move(*undone);
  }
  if (n.too_deep && !n.read_only && n.remote_in_place) {
    c.plan.notices.push_back(PlanNotice::TooDeep{join_path(*n.too_deep)});
  }
  if (n.keep) return keep_rule(n);
  if (is_temporary_name(n.name)) {
    const std::optional<RelPath> expected = expected_local_path(c, remote);
    if (!expected) return deferred();
    // Already there (the server holds the temporary name too): a move onto itself would be
    // planned again in every pass.
    const RelPath here = normalize_components(in.names, n.entry.path);
    const RelPath there = normalize_components(in.names, *expected);
    // Still inside it (a folder parked on its way into its own former child): the folders in
    // between leave it first, by their own decisions.
    if (is_ancestor(here, there)) return deferred();
    if (there != here) return n.local_move(*expected, n.remote_parent(), remote.name);
  }
  if (!n.remote_in_place) return follow_remote_move(n);
  if (n.local_moved) return send_local_move(n);
  if (std::optional<NodeOutcome> aligned = align_names(n)) return std::move(*aligned);
  if (n.folder) {
    if (base.revision == remote.revision) return NodeOutcome::Nothing{};
    return PlanAction(PlanAction::UpdateBase{.node = n.id, .idx = position, .hash = std::nullopt});
  }
  return content(n);
}

}  // namespace engine::plan
