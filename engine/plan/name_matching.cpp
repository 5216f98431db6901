/*
 * Answers a plan's questions about names and appends its notices about them. The first question
 * about a remote folder builds a table of its children's names, by Unicode form and by comparison
 * key, and keeps it in `c.child_names`; the remote look-up and the conflict-copy name both read
 * that table. A stored table is not refreshed here, so the remote rows, the child lists and the
 * verdicts have to be settled before the first question. The report functions add to
 * `c.plan.notices`.
 */
#include "engine/plan/name_matching.h"

#include <algorithm>

#include "engine/naming/conflict_name.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"

namespace engine::plan {
namespace {

// Two ids are enough because a look-up excludes at most one: of 3, 5 and 9 under one name, 3 and 5
// are kept, and excluding 3 still leaves 5. The ids have to arrive in ascending order for these to
// be the smallest two.
void keep_first_two(std::vector<NodeId>& ids, const NodeId& id) {
  if (ids.size() < 2) ids.push_back(id);
}

// The folder's table, built on first use; null when the folder has no remote children.
const RemoteChildNames* child_names(PlanContext& c, const NodeId& folder) {
  if (const auto built = c.child_names.find(folder); built != c.child_names.end()) {
    return &built->second;
  }
  const auto children = c.remote_children.find(folder);
  // No empty table is stored, so a childless folder goes through both look-ups again at the next
  // question.
  if (!children) return nullptr;
  RemoteChildNames table;
  for (const NodeId& child : *children) {
    const auto row = c.inputs.remote.find(child);
    CHECK(row != c.inputs.remote.end(), "a remote child without a remote row");
    const std::string& name = row->second.name;
    keep_first_two(table.by_form[unicode::normalize(name, c.inputs.decomposed)], child);
    if (is_placeable(c, child)) {
      keep_first_two(table.by_key[c.inputs.names.normalize_name(name)], child);
    }
  }
  return &c.child_names.emplace(folder, std::move(table)).first->second;
}

// The first id of the list that is not `excluded`.
const NodeId* first_other(const std::unordered_map<std::string, std::vector<NodeId>>& lists,
                          const std::string& key, const NodeId& excluded) {
  const auto list = lists.find(key);
  if (list == lists.end()) return nullptr;
  for (const NodeId& id : list->second) {
    if (id != excluded) return &id;
  }
  return nullptr;
}

}  // namespace

std::optional<NodeId> remote_child_by_name(PlanContext& c, const NodeId& folder,
                                           std::string_view name, const NodeId& excluded) {
  const RemoteChildNames* table = child_names(c, folder);
  if (table == nullptr) return std::nullopt;
  const NodeId* by_form =
      first_other(table->by_form, unicode::normalize(name, c.inputs.decomposed), excluded);
  const NodeId* by_key = first_other(table->by_key, c.inputs.names.normalize_name(name), excluded);
  if (by_form == nullptr && by_key == nullptr) return std::nullopt;
  if (by_form == nullptr) return *by_key;
  if (by_key == nullptr) return *by_form;
  // The lists can disagree: asked for "Report.txt" under case folding, with 3 "report.txt" and 5
  // "Report.txt" both placeable, the form gives 5 and the key gives 3. The smaller id, 3, keeps
  // the answer in id order.
  return std::min(*by_form, *by_key);
}

const std::vector<std::size_t>* siblings_of(const PlanContext& c, const std::string& parent,
                                            const std::string& name) {
  const auto found = c.siblings.find({parent, name});
  return found == c.siblings.end() ? nullptr : &found->second;
}

bool name_taken(const NameTakenState& state, const RelPath& candidate) {
  if (state.local.position_by_key(normalize_components(state.names, candidate))) return true;
  // The root has no last component, so it has to be ruled out before `back()` below.
  if (state.remote == nullptr || candidate.is_root()) return false;
  return state.remote->by_form.contains(
      unicode::normalize(candidate.components().back(), state.decomposed));
}

RelPath conflict_name_for(PlanContext& c, const RelPath& path, bool is_dir) {
  const std::optional<RelPath> parent = parent_path(path);
  CHECK(parent.has_value(), "a conflict copy asked for the synced root");
  // Stays empty when the scan lacks the parent or no node is matched to it; the remote table is
  // then null and only local names can rule out a candidate.
  std::optional<NodeId> folder;
  if (parent->is_root()) {
    folder = c.inputs.root_id;
  } else if (const std::optional<std::size_t> at = c.inputs.local.position(*parent)) {
    folder = c.matched[*at];
  }
  const PlanInputs& in = c.inputs;
  const NameTakenState state{in.local, in.names, folder ? child_names(c, *folder) : nullptr,
                             in.decomposed};
  return naming::conflict_copy_name(
      in.names, in.conflict_label, c.root_len, path, is_dir, in.device_label,
      static_cast<std::int64_t>(in.now_s),
      [&state](const RelPath& candidate) { return name_taken(state, candidate); });
}

void report_incompatible_name(PlanContext& c, const NodeId& node) {
  const Placement* placement = c.placements.find(node);
  if (placement == nullptr) return;
  const platform::NameIssue* issue = placement->get_if<platform::NameIssue>();
  if (issue == nullptr) return;
  PlanNotice::IncompatibleName notice{
      .path = {}, .remote_parent_id = {}, .remote_parent_web_url = {}, .issue = *issue};
  // A text or parent row that is not found leaves its field empty, and the notice goes out all the
  // same.
  if (const auto text = c.remote_texts.find(node); text != c.remote_texts.end()) {
    notice.path = text->second;
  }
  if (const auto row = c.inputs.remote.find(node);
      row != c.inputs.remote.end() && row->second.parent_id) {
    notice.remote_parent_id = *row->second.parent_id;
    if (const auto parent = c.inputs.remote.find(*row->second.parent_id);
        parent != c.inputs.remote.end()) {
      notice.remote_parent_web_url = parent->second.web_url;
    }
  }
  c.plan.notices.push_back(std::move(notice));
}

void report_read_only(PlanContext& c, std::string path, protocol::ReadOnlyReason reason) {
  if (c.inputs.may_write) {
    c.plan.notices.push_back(PlanNotice::ReadOnlyViolation{std::move(path), reason});
  } else {
    c.plan.notices.push_back(PlanNotice::RoleRestricted{
        std::move(path), static_cast<std::uint8_t>(Restriction::ChangeRefused)});
  }
}

NodeOutcome report_cross_move(PlanContext& c, const NodeId& node, const RelPath& path) {
  // With `a` and `a/f.txt` both missing, the file's top is `a`, not itself, so only the folder's
  // own call adds a notice.
  if (top_missing_ancestor(c, node) == node) {
    c.plan.notices.push_back(PlanNotice::CrossPerimeterMove{node, join_path(path)});
  }
  return NodeOutcome::Crossed{};
}

}  // namespace engine::plan
