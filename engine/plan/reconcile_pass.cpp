// The main pass of a plan: every base node decided, the new remote nodes placed, the files an
// interrupted download already wrote recognised, every local entry no node claims decided, and
// all of it emitted in one fixed order. The new-remote and remote-position indexes keep the
// later node under a key, and every question is a map or hash look-up, so the pass stays linear
// in nodes and entries apart from the sibling lists of one name.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/plan/local_checks.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/name_matching.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/plan_context.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"

namespace engine::plan {
namespace {

using protocol::AvailabilityStatus;

bool is_remote_folder(const db::RemoteRow& row) { return row.kind == protocol::NodeKind::Folder; }
bool is_dir(const LocalEntry& entry) { return entry.meta.kind == platform::FsEntryKind::Dir; }

const protocol::DigestText* known_digest(const LocalDigest& digest) {
  const auto* known = digest.get_if<LocalDigest::Known>();
  return known == nullptr ? nullptr : &known->sha256;
}

std::optional<protocol::DigestText> digest_text(const LocalDigest& digest) {
  const protocol::DigestText* known = known_digest(digest);
  return known == nullptr ? std::nullopt : std::optional<protocol::DigestText>(*known);
}

NodeOutcome notice(PlanContext& c, PlanNotice notice) {
  c.plan.notices.push_back(std::move(notice));
  return NodeOutcome::Nothing{};
}

NodeOutcome conflict_copy(const RelPath& path, bool dir) {
  return PlanAction(PlanAction::ConflictCopy{
      .node = std::nullopt, .path = path, .is_dir = dir, .readonly = std::nullopt});
}

NodeOutcome update_base(const NodeId& node, std::size_t position, std::optional<std::string> hash) {
  return PlanAction(PlanAction::UpdateBase{.node = node, .idx = position, .hash = std::move(hash)});
}

// The path and keys are the remote-path memo's and the new-remote tables' own: each is built
// once per node.
struct NewRemote {
  std::size_t row;                                  // its number in the plan's rows
  const RelPath* path = nullptr;                    // none without a local place
  const RelPath* key = nullptr;                     // its folded key, given a path
  const std::vector<std::string>* loose = nullptr;  // its loose key, given a path
};

// A new local item whose name a server item without a local place holds goes to the server
// under a conflict copy's name. Where the folder's path leaves room for no such name, the copy
// would take the last-resort name past the volume's path limit (or keep its own, when it
// already bears it), go up and then leave the disk again as a node with no local place: the
// item stays as it is and the conflict is reported.
NodeOutcome conflict_copy_with_room(PlanContext& c, const RelPath& path, bool dir) {
  const RelPath copy = conflict_name_for(c, path, dir);
  if (c.inputs.names.check_path_length(c.root_len, copy)) {
    return notice(c, PlanNotice::NameConflict{join_path(path)});
  }
  return conflict_copy(path, dir);
}

// What the pass's first look-ups leave for the later ones.
struct PassState {
  std::vector<NewRemote> new_remote;
  // New remote nodes by row number, under their folded key and their loose key.
  std::unordered_map<RelPath, std::size_t, platform::ComponentsHash> new_by_key;
  std::unordered_map<std::vector<std::string>, std::size_t, platform::ComponentsHash> new_by_loose;
  // Base nodes by the folded key of where the remote tree wants them.
  std::unordered_map<RelPath, NodeId, platform::ComponentsHash> position_by_key;
  // New local folders this plan creates on the server.
  std::unordered_set<RelPath, platform::ComponentsHash> new_folders;
};

// Frees a node's remote name for the new local folder `path`, which now holds the node's local
// item: the node is parked under its temporary name in its base parent, and its own decision
// moves it on once the folder exists on the server.
NodeOutcome temporary_move(PlanContext& c, const NodeId& node, const RelPath& path) {
  const std::size_t* local = c.local_by_node.find(node);
  const auto base = c.inputs.base.find(node);
  const db::RemoteRow* remote = placeable_remote_row(c, node);
  if (local == nullptr || base == c.inputs.base.end() || remote == nullptr) {
    return NodeOutcome::Deferred{};
  }
  const RelPath& from = c.inputs.local.entries()[*local].path;
  if (!is_ancestor(path, from) || is_temporary_name(remote->name)) return NodeOutcome::Deferred{};
  return PlanAction(PlanAction::RemoteMove{.node = node,
                                           .if_match = remote->revision,
                                           .from = from,
                                           .new_name = temporary_name(node),
                                           .new_parent = base->second.parent_id});
}

// The remote nodes without a base row, and where each would go.
void index_new_remote(PlanContext& c, PassState& s) {
  const PlanInputs& in = c.inputs;
  // Sized once for every row without a base row: growing a table of paths rehashes every
  // path in it each time.
  const std::size_t without_base = c.rows.size() - std::min(c.rows.size(), in.base.size());
  c.remote_paths.reserve(c.remote_paths.size() + without_base);
  s.new_remote.reserve(without_base);
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    if (c.rows.remote(k) == nullptr || c.rows.base(k) != nullptr) continue;
    const NodeId& id = c.rows.id(k);
    if (id == in.root_id || !placeable_remote_row(c, id)) {
      report_incompatible_name(c, id);
      continue;
    }
    const std::optional<RelPath>& path = remote_path(c, id, c.rows.remote(k));
    s.new_remote.push_back(NewRemote{.row = k, .path = path ? &*path : nullptr});
  }
  s.new_by_key.reserve(s.new_remote.size());
  s.new_by_loose.reserve(s.new_remote.size());
  for (NewRemote& n : s.new_remote) {
    if (!n.path) continue;
    n.key =
        &s.new_by_key.insert_or_assign(normalize_components(in.names, *n.path), n.row).first->first;
    n.loose = &s.new_by_loose.insert_or_assign(loose_key(in.names, *n.path), n.row).first->first;
  }
}

// The local files a download of a new remote node wrote before it was recorded.
void claim_by_file_identity(PlanContext& c) {
  const PlanInputs& in = c.inputs;
  const std::vector<LocalEntry>& entries = in.local.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (c.matched[i] || is_dir(entries[i])) continue;
    const auto placed = in.placements.find(entries[i].meta.file_id);
    if (placed == in.placements.end()) continue;
    const NodeId& node = placed->second;
    const LocalDigest digest = local_digest(c, i, nullptr);
    const auto remote = in.remote.find(node);
    if (remote == in.remote.end() || in.base.contains(node) || c.claims.contains(node)) continue;
    if (remote->second.sha256 != digest_text(digest)) continue;
    c.claims.insert_or_assign(node, i);
    c.claims_by_position.insert_or_assign(i, node);
  }
}

// One new remote node, given a local path.
NodeOutcome place_new_remote(PlanContext& c, const NewRemote& n) {
  const PlanInputs& in = c.inputs;
  const RelPath& path = *n.path;
  const NodeId& node = c.rows.id(n.row);
  const db::RemoteRow& row = *c.rows.remote(n.row);
  if (in.local.is_held_back(path)) return NodeOutcome::Deferred{};
  if (!in.busy_paths.empty() && in.busy_paths.contains(join_path(path))) {
    return NodeOutcome::Deferred{};
  }
  if (row.sha256 && !in.busy_digests.empty() && in.busy_digests.contains(row.sha256->text())) {
    return NodeOutcome::Deferred{};
  }
  std::optional<std::size_t> there = in.local.position_by_key(*n.key);
  if (!there) there = c.loose.position(*n.loose);
  if (there) {
    return c.matched[*there] ? NodeOutcome(NodeOutcome::Deferred{})
                             : NodeOutcome(NodeOutcome::Nothing{});
  }
  const std::optional<RelPath> parent = parent_path(path);
  if (parent && !parent->is_root()) {
    // A file at the folder's path (another node's, under a name the server holds twice in two
    // spellings) leaves the folder without a local place: nothing can go inside it yet.
    std::optional<std::size_t> folder = local_index_of_path(c, *parent);
    if (!folder) folder = c.loose.position(loose_key(in.names, *parent));
    if (folder ? !is_dir(in.local.entries()[*folder])
               : !row.parent_id || in.base.contains(*row.parent_id)) {
      return NodeOutcome::Deferred{};
    }
  }
  if (is_remote_folder(row)) return PlanAction(PlanAction::LocalMkdir{.node = node, .path = path});
  switch (row.status) {
    case AvailabilityStatus::Available:
      if (!row.sha256) return notice(c, PlanNotice::NotAvailable{join_path(path)});
      return PlanAction(PlanAction::Download{.node = node,
                                             .path = path,
                                             .replace = std::nullopt,
                                             .readonly = inherited_read_only(c, node).has_value()});
    case AvailabilityStatus::Scanning:
      ++c.plan.scanning;
      return notice(c, PlanNotice::Scanning{join_path(path)});
    case AvailabilityStatus::Rejected:
      break;
  }
  return notice(c, PlanNotice::Rejected{join_path(path)});
}

// Whether the node's local entry stands in the local folder of its remote parent under its
// remote name: the quiet case, answered from scan positions without building a path.
bool in_remote_place(const PlanContext& c, std::size_t index, const db::RemoteRow& remote) {
  const std::size_t* local = c.local_by_node.find_at(index);
  if (local == nullptr || !remote.parent_id) return false;
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  const RelPath& at = entries[*local].path;
  if (at.is_root()) return false;
  const NodeId& parent = *remote.parent_id;
  if (parent == c.inputs.root_id) {
    if (at.size() != 1) return false;
  } else {
    const std::uint32_t folder = c.folder_of[*local];
    const std::size_t* parent_at = c.local_by_node.find(parent);
    if (folder == LocalScan::kInRoot || parent_at == nullptr || *parent_at != folder ||
        !is_dir(entries[folder])) {
      return false;
    }
  }
  return unicode::same_nfc(at.components().back(), remote.name);
}

// Where the remote tree wants each base node that does not stand there locally.
void index_remote_positions(PlanContext& c, PassState& s) {
  const PlanInputs& in = c.inputs;
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    if (c.rows.base(k) == nullptr) continue;
    const NodeId& id = c.rows.id(k);
    const db::RemoteRow* remote = is_placeable_at(c, k) ? c.rows.remote(k) : nullptr;
    if (remote == nullptr) continue;
    if (in_remote_place(c, k, *remote)) continue;
    const std::optional<RelPath> expected = expected_local_path(c, *remote);
    if (!expected) continue;
    if (const std::size_t* local = c.local_by_node.find(id)) {
      const RelPath& at = in.local.entries()[*local].path;
      if (!at.is_root() && parent_path(at) == parent_path(*expected) &&
          unicode::same_nfc(at.components().back(), expected->components().back())) {
        continue;
      }
    }
    s.position_by_key.insert_or_assign(normalize_components(in.names, *expected), id);
  }
}

// Whether a new local file meeting a new remote file is a conflict copy whatever it holds: two
// contents of different sizes differ, and the copy reads the file itself when it is made.
bool differs_by_size(const LocalEntry& entry, const db::RemoteRow& row) {
  return !is_dir(entry) && !is_remote_folder(row) && entry.meta.size != row.size;
}

// Marks the new local files that meet a new remote file of another size, where the plan will
// pair them, so that neither the read-ahead nor the plan reads them.
void mark_contents_not_needed(PlanContext& c, const PassState& s) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  for (const NewRemote& n : s.new_remote) {
    if (!n.path) continue;
    std::optional<std::size_t> there = c.inputs.local.position_by_key(*n.key);
    if (!there) there = c.loose.position(*n.loose);
    if (!there || c.matched[*there] || !differs_by_size(entries[*there], *c.rows.remote(n.row))) {
      continue;
    }
    if (c.content_not_needed.empty()) c.content_not_needed.assign(entries.size(), false);
    c.content_not_needed[*there] = true;
  }
}

// A new local entry found at a new remote node's path.
NodeOutcome pair_with_new_remote(PlanContext& c, std::size_t i, std::size_t k) {
  const LocalEntry& entry = c.inputs.local.entries()[i];
  const NodeId& node = c.rows.id(k);
  const db::RemoteRow& row = *c.rows.remote(k);
  if (is_remote_folder(row)) {
    return is_dir(entry) ? update_base(node, i, std::nullopt) : conflict_copy(entry.path, false);
  }
  if (is_dir(entry)) return conflict_copy(entry.path, true);
  if (differs_by_size(entry, row)) return conflict_copy(entry.path, false);
  const LocalDigest digest = local_digest(c, i, nullptr);
  const protocol::DigestText* known = known_digest(digest);
  if (known == nullptr) return NodeOutcome::Deferred{};
  if (row.sha256 == *known) return update_base(node, i, known->text());
  return conflict_copy(entry.path, false);
}

// A new local entry at the place the remote tree wants a base node.
NodeOutcome meet_remote_position(PlanContext& c, std::size_t i, const NodeId& node) {
  const LocalEntry& entry = c.inputs.local.entries()[i];
  const NodeOutcome decision = decide_node(c, node);
  if (const PlanAction* action = decision.get_if<PlanAction>()) {
    if (const auto* move = action->get_if<PlanAction::LocalMove>();
        move != nullptr && normalize_components(c.inputs.names, move->to) ==
                               normalize_components(c.inputs.names, entry.path)) {
      return conflict_copy(entry.path, is_dir(entry));
    }
  }
  if (decision.is<NodeOutcome::Deferred>()) return temporary_move(c, node, entry.path);
  return NodeOutcome::Deferred{};
}

// Whether every sibling before `i` that shares its name is one the user keeps locally on
// purpose (held unchanged), so that `i` may go to the server under the name.
bool siblings_allow(PlanContext& c, std::size_t i, const std::string& name) {
  if (c.siblings.empty()) return true;  // no two entries share a name: nothing to ask
  const PlanInputs& in = c.inputs;
  const RelPath& path = in.local.entries()[i].path;
  const std::vector<std::size_t>* siblings =
      siblings_of(c, join_path(*parent_path(path)), unicode::normalize(name, in.decomposed));
  if (siblings == nullptr) return true;
  for (const std::size_t j : *siblings) {
    if (j == i) break;
    const LocalEntry& sibling = in.local.entries()[j];
    if (is_under_held(in.held, sibling.path) ||
        !unicode::is_valid_remote_name(sibling.path.components().back())) {
      continue;
    }
    const std::optional<NodeId> parent = parent_node_of_local(c, j);
    std::optional<protocol::DigestText> digest;
    if (!is_dir(sibling)) {
      digest = digest_text(local_digest(c, j, nullptr));
      if (!digest) return false;
    }
    if (!is_held_unchanged(c, sibling.path, digest, parent)) return false;
  }
  return true;
}

// One local entry no node claims.
NodeOutcome decide_unclaimed(PlanContext& c, const PassState& s, std::size_t i) {
  const PlanInputs& in = c.inputs;
  const LocalEntry& entry = in.local.entries()[i];
  const RelPath& path = entry.path;
  const std::string name = path.is_root() ? std::string() : std::string(path.components().back());
  const bool dir = is_dir(entry);
  if (is_temporary_name(name)) return conflict_copy(path, dir);
  if (const std::optional<RelPath> prefix = too_deep_prefix(c, path, dir)) {
    return notice(c, PlanNotice::TooDeep{join_path(*prefix)});
  }
  if (is_under_held(in.held, path) || is_inside_merged_folder(c, i)) {
    return NodeOutcome::Nothing{};
  }
  // Nothing busy is the usual case: then no path text is built for the question.
  if (!in.busy_paths.empty() && in.busy_paths.contains(join_path(path))) {
    return NodeOutcome::Deferred{};
  }
  if (!dir && in.busy_file_ids.contains(entry.meta.file_id)) return NodeOutcome::Deferred{};
  if (const auto claimed = c.claims_by_position.find(i); claimed != c.claims_by_position.end()) {
    return update_base(claimed->second, i,
                       protocol::optional_text(digest_text(local_digest(c, i, nullptr))));
  }
  // The keys are built only where a table could answer: most new entries meet no remote node.
  if (!s.new_by_key.empty() || !s.position_by_key.empty()) {
    const RelPath key = normalize_components(in.names, path);
    if (const auto found = s.new_by_key.find(key); found != s.new_by_key.end()) {
      return pair_with_new_remote(c, i, found->second);
    }
    if (!s.new_by_loose.empty()) {
      if (const auto found = s.new_by_loose.find(loose_key(in.names, path));
          found != s.new_by_loose.end()) {
        return pair_with_new_remote(c, i, found->second);
      }
    }
    if (const auto found = s.position_by_key.find(key); found != s.position_by_key.end()) {
      return meet_remote_position(c, i, found->second);
    }
  }
  // Inside a folder parked under its temporary name, away from where its base row puts it, the
  // item would be recorded below the folder's base position rather than where it lies, and a
  // folder then pairs with nothing: it waits until the folder has reached its place.
  if (path.size() > 1 && is_temporary_name(path.components()[path.size() - 2])) {
    return NodeOutcome::Deferred{};
  }
  const std::optional<NodeId> folder = parent_node_of_local(c, i);
  // Inside a new local folder an item goes to the server after its folder, in the same plan;
  // while the folder cannot go (a name the server refuses, a conflict, a wait) the item waits
  // with it, rather than failing at every pass for want of a parent.
  if (!folder && !s.new_folders.contains(*parent_path(path))) return NodeOutcome::Nothing{};
  if (!in.may_write) {
    return folder ? conflict_copy(path, dir) : NodeOutcome(NodeOutcome::Nothing{});
  }
  std::optional<NodeId> taken;
  if (folder) taken = remote_child_by_name(c, *folder, name, NodeId());
  if (taken && is_placeable(c, *taken)) {
    if (is_local_move(c, *taken)) return temporary_move(c, *taken, path);
    return notice(c, PlanNotice::NameConflict{join_path(path)});
  }
  if (!unicode::is_valid_remote_name(name)) {
    return notice(c, PlanNotice::InvalidName{join_path(path)});
  }
  if (!siblings_allow(c, i, name)) return notice(c, PlanNotice::NameConflict{join_path(path)});
  if (dir) {
    if (is_held_unchanged(c, path, std::nullopt, folder)) return NodeOutcome::Nothing{};
    if (taken) return conflict_copy_with_room(c, path, true);
    return PlanAction(PlanAction::RemoteMkdir{.path = path});
  }
  const LocalDigest digest = local_digest(c, i, nullptr);
  const protocol::DigestText* known = known_digest(digest);
  if (known == nullptr) return NodeOutcome::Deferred{};
  if (is_held_unchanged(c, path, *known, folder)) return NodeOutcome::Nothing{};
  if (taken) return conflict_copy_with_room(c, path, false);
  return PlanAction(PlanAction::Upload{
      .path = path, .overwrite = std::nullopt, .hash = known->text(), .meta = entry.meta});
}

}  // namespace

void reconcile_pass(PlanContext& c) {
  const PlanInputs& in = c.inputs;
  // The root has a base row and no action of its own.
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    if (c.rows.base(k) != nullptr && c.rows.id(k) != in.root_id) decide_node_at(c, k);
  }

  PassState s;
  index_new_remote(c, s);
  if (c.new_remote_nodes) {
    mark_contents_not_needed(c, s);
    read_ahead_first_new_files(c);
  }
  claim_by_file_identity(c);
  for (const NewRemote& n : s.new_remote) {
    if (c.claims.contains(c.rows.id(n.row))) continue;
    if (!n.path) {
      ++c.plan.deferred;
      continue;
    }
    emit(c.plan, place_new_remote(c, n));
  }

  index_remote_positions(c, s);
  // Most local entries without a node give an action: the list grows once, not by doubling,
  // each step of which moves every action so far.
  const std::size_t unclaimed = static_cast<std::size_t>(
      std::count_if(c.matched.begin(), c.matched.end(), [](const auto& node) { return !node; }));
  c.plan.actions.reserve(c.plan.actions.size() + unclaimed);
  for (std::size_t i = 0; i < in.local.entries().size(); ++i) {
    if (c.matched[i]) continue;
    NodeOutcome outcome = decide_unclaimed(c, s, i);
    if (const PlanAction* action = outcome.get_if<PlanAction>();
        action != nullptr && action->is<PlanAction::RemoteMkdir>()) {
      s.new_folders.insert(in.local.entries()[i].path);
    }
    emit(c.plan, std::move(outcome));
  }

  // Only base nodes are decided, all of them numbered: the numbers give the ascending id order.
  NodeMap<NodeOutcome> decisions = std::move(c.decisions);
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    if (decisions.find_at(k) != nullptr) emit(c.plan, decisions.take_at(k));
  }
}

}  // namespace engine::plan
