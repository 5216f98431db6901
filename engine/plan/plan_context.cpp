#include "engine/plan/plan_context.h"

#include <algorithm>
#include <functional>

#include "engine/node_tree.h"
#include "engine/plan/local_checks.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/plan_order.h"
#include "platform/check.h"
#include "platform/text/ascii.h"
#include "platform/text/render.h"

namespace engine::plan {
namespace {

const std::string kLooseMark(1, '\0');

bool is_folder(const db::RemoteRow& row) { return row.kind == protocol::NodeKind::Folder; }

// Step 8: the verdict on every remote node the walk reaches from the root.
void place_remote_nodes(PlanContext& c) {
  const PlanInputs& in = c.inputs;
  struct Item {
    NodeId node;
    RelPath path;
    std::string text;
  };
  c.placements.insert_or_assign(in.root_id, Placement(Placement::Placeable{}));
  std::vector<Item> stack;
  stack.push_back(Item{in.root_id, RelPath{}, std::string()});
  while (!stack.empty()) {
    Item folder = std::move(stack.back());
    stack.pop_back();
    const std::optional<NodeChildren::List> children = c.remote_children.find(folder.node);
    if (!children) continue;

    // Candidates under their name keys, grouped by key below; the key order is the order the
    // winners' folders are walked in.
    struct Candidate {
      std::string key;
      const NodeId* node;
      std::size_t index;
      const db::RemoteRow* row;
    };
    std::vector<Candidate> candidates;
    // The folder's path with the child's name appended in turn, so that no child copies its
    // folder's path unless it needs a path of its own.
    RelPath parts = folder.path;
    parts.push_back({});
    for (auto at = children->begin(); at != children->end(); ++at) {
      const NodeId& child = *at;
      const std::size_t k = at.index();
      // A root listed below its own tree would walk it again for ever; it stays Placeable.
      if (child == in.root_id) continue;
      const db::RemoteRow* remote = c.rows.remote(k);
      CHECK(remote != nullptr, "a remote child without a remote row");
      const db::RemoteRow& row = *remote;
      const bool junk = in.names.is_os_junk(row.name) &&
                        !(row.name.starts_with(kTempMovePrefix) && c.rows.base(k) != nullptr);
      parts.pop_back();
      parts.push_back(row.name);
      const bool excluded =
          !in.exclusions.patterns.empty() && is_excluded(in.exclusions, parts, is_folder(row));
      if (junk || excluded) {
        if (const db::BaseRow* base = c.rows.base(k); base != nullptr && base->name != row.name) {
          if (const std::size_t* j = c.local_by_node.find_at(k)) {
            c.plan.notices.push_back(
                PlanNotice::RenamedToExcluded{join_path(in.local.entries()[*j].path), row.name});
          }
        }
        c.placements.assign_at(k, Placement(Placement::ServerOnly{}));
        continue;
      }
      if (!row.downloadable || in.deselected.contains(child)) {
        c.placements.assign_at(k, Placement(Placement::ServerOnly{}));
        continue;
      }
      std::optional<platform::NameIssue> issue = in.names.validate_name(row.name);
      if (!issue) issue = in.names.check_path_length(c.root_len, parts);
      if (issue) {
        c.placements.assign_at(k, Placement(std::move(*issue)));
        c.remote_texts.insert_or_assign(child, folder.text + "/" + row.name);
        continue;
      }
      candidates.push_back(Candidate{in.names.normalize_name(row.name), &child, k, &row});
    }
    // Stable: within a key the children keep their ascending id order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

    std::vector<NodeId> nodes;
    for (std::size_t first = 0; first < candidates.size();) {
      std::size_t last = first + 1;
      while (last < candidates.size() && candidates[last].key == candidates[first].key) ++last;
      if (last == first + 1) {
        // The usual case: the one child under its key wins it.
        const Candidate& only = candidates[first];
        first = last;
        c.placements.assign_at(only.index, Placement(Placement::Placeable{}));
        if (is_folder(*only.row)) {
          stack.push_back(Item{*only.node, child_path(folder.path, only.row->name),
                               folder.text + "/" + only.row->name});
        }
        continue;
      }
      nodes.clear();
      for (std::size_t k = first; k < last; ++k) nodes.push_back(*candidates[k].node);
      const db::RemoteRow* only = candidates[first].row;
      first = last;
      if (nodes.size() > 1) {
        // Collisions are rare: their order looks only at the paired entries of the nodes
        // that collide.
        std::unordered_map<NodeId, std::size_t> paired;
        for (const NodeId& node : nodes) {
          if (const std::size_t* at = c.local_by_node.find(node)) paired.emplace(node, *at);
        }
        sort_colliding_siblings(
            nodes, CollisionContext{in.names, in.remote, in.local, paired, in.base, folder.path});
      }
      const db::RemoteRow& winner = nodes.size() == 1 ? *only : in.remote.at(nodes.front());
      for (std::size_t i = 1; i < nodes.size(); ++i) {
        c.placements.insert_or_assign(nodes[i],
                                      Placement(platform::NameIssue::collision(winner.name)));
        c.remote_texts.insert_or_assign(nodes[i], folder.text + "/" + in.remote.at(nodes[i]).name);
      }
      c.placements.insert_or_assign(nodes.front(), Placement(Placement::Placeable{}));
      if (is_folder(winner)) {
        stack.push_back(Item{nodes.front(), child_path(folder.path, winner.name),
                             folder.text + "/" + winner.name});
      }
    }
  }
}

}  // namespace

void render_to(std::string& out, const Placement& placement) {
  if (const auto* issue = placement.get_if<platform::NameIssue>()) {
    platform::render_to(out, *issue);
  } else if (placement.is<Placement::ServerOnly>()) {
    out += "ServerOnly";
  } else {
    out += "Placeable";
  }
}

std::vector<std::string> loose_key(const platform::NameRules& names, const RelPath& path) {
  std::vector<std::string> key;
  key.reserve(path.size() + 1);
  key.push_back(kLooseMark);
  for (const std::string_view name : path.components()) {
    key.push_back(names.normalize_name(unicode::nfc(name)));
  }
  return key;
}

void LooseIndex::build(const platform::NameRules& names, const LocalScan& local) {
  local_ = &local;
  keys_.clear();
  by_key_.clear();
  const std::vector<LocalEntry>& entries = local.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RelPath& path = entries[i].path;
    if (keys_.empty()) {
      // Every entry so far had a plain key, its folder among them (a folder comes before its
      // entries in scan order): only the last name can make this key differ from its path.
      if (path.is_root()) continue;
      const std::string_view name = path.components().back();
      if (names.normalize_name(unicode::nfc(name)) == name) continue;
      for (std::size_t j = 0; j < i; ++j) keys_.push_back(loose_key(names, entries[j].path));
    }
    keys_.push_back(loose_key(names, path));
  }
  if (keys_.empty()) return;
  std::vector<std::uint32_t> order(keys_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The first entry under a key wins: the first of each run of equal keys.
    if (i > 0 && keys_[order[i]] == keys_[order[i - 1]]) continue;
    by_key_.push_back(order[i]);
  }
}

std::optional<std::size_t> LooseIndex::position(const std::vector<std::string>& key) const {
  if (local_ == nullptr || key.empty() || key.front() != kLooseMark) return std::nullopt;
  if (keys_.empty()) {
    return local_->position(RelPath(std::vector<std::string>(key.begin() + 1, key.end())));
  }
  const auto it = std::lower_bound(
      by_key_.begin(), by_key_.end(), key,
      [this](std::uint32_t p, const std::vector<std::string>& k) { return keys_[p] < k; });
  if (it == by_key_.end() || keys_[*it] != key) return std::nullopt;
  return *it;
}

PlanContext make_context(const PlanInputs& inputs) {
  PlanContext c(inputs);
  c.rows.build(inputs.base, inputs.remote);
  c.root_len = inputs.fs.root_len();
  c.placements.bind(c.rows);
  c.decisions.bind(c.rows);
  c.local_by_node.bind(c.rows);
  c.folder_of = inputs.local.folder_positions();
  c.merged_from.assign(inputs.local.entries().size(), -1);
  c.any_too_deep_held = std::any_of(inputs.held.begin(), inputs.held.end(), [](const auto& row) {
    return row.second.reason == kFolderTooDeepReason;
  });

  c.base_children.build(c.rows, NodeChildren::Side::Base);
  c.remote_children.build(c.rows, NodeChildren::Side::Remote);
  for (std::size_t k = 0; k < c.rows.size() && !c.any_read_only; ++k) {
    if (const db::RemoteRow* remote = c.rows.remote(k)) {
      c.any_read_only = remote->read_only.has_value();
    }
  }

  c.loose.build(inputs.names, inputs.local);

  std::vector<std::uint32_t> numbers;
  c.matched = match_local_to_base(BasePairing{inputs.base, c.rows, c.base_children, &numbers},
                                  inputs.local, inputs.names, inputs.root_id);
  const std::vector<LocalEntry>& entries = inputs.local.entries();
  for (std::size_t i = 0; i < c.matched.size(); ++i) {
    if (c.matched[i]) c.local_by_node.assign_at(numbers[i], i);
  }
  c.new_remote_nodes = any_remote_without_base(c);
  if (!c.new_remote_nodes) read_ahead_first_new_files(c);
  // One folder cannot hold two names of the same bytes, and an all-ASCII name is its own
  // form: two unpaired entries share a form only where one of them has a name beyond ASCII
  // (whose form may be an ASCII name, as the Kelvin sign's is "K"). Without one, no list is
  // built at all.
  bool any_beyond_ascii = false;
  for (std::size_t i = 0; i < entries.size() && !any_beyond_ascii; ++i) {
    any_beyond_ascii = !c.matched[i] && !entries[i].path.is_root() &&
                       !platform::ascii::is_ascii(entries[i].path.components().back());
  }
  for (std::size_t i = 0; any_beyond_ascii && i < entries.size(); ++i) {
    if (c.matched[i] || entries[i].path.is_root()) continue;
    const RelPath& path = entries[i].path;
    c.siblings[{join_path(*parent_path(path)),
                unicode::normalize(path.components().back(), inputs.decomposed)}]
        .push_back(i);
  }
  std::erase_if(c.siblings, [](const auto& list) { return list.second.size() < 2; });
  for (auto& [key, positions] : c.siblings) sort_local_indexes(positions, inputs.local);

  place_remote_nodes(c);
  return c;
}

Plan finish_plan(PlanContext&& context) {
  Plan plan = std::move(context.plan);
  plan.anchors = std::move(context.matched);
  sort_actions(plan.actions);
  CHECK(plan.well_formed(), "a plan broke its own rules");
  return plan;
}

Plan build_plan(const PlanInputs& inputs) {
  PlanContext context = make_context(inputs);
  reconcile_pass(context);
  return finish_plan(std::move(context));
}

std::optional<RelPath> too_deep_prefix(const PlanContext& c, const RelPath& path, bool is_dir) {
  const auto parts = path.components();
  const std::size_t n = parts.size();
  std::string text;
  for (std::size_t k = 1; k <= n && c.any_too_deep_held; ++k) {
    text = parts.first(k).text();
    const auto held = c.inputs.held.find(text);
    if (held != c.inputs.held.end() && held->second.reason == kFolderTooDeepReason) {
      return RelPath(parts.first(k));
    }
  }
  const std::uint64_t limit = c.inputs.max_folder_depth;
  if (!(limit < n && (n != limit + 1 || is_dir))) return std::nullopt;
  RelPath prefix(std::vector<std::string>(parts.begin(), parts.begin() + limit + 1));
  if (const std::optional<std::size_t> at = c.inputs.local.position(prefix);
      at && *at < c.matched.size() && c.matched[*at]) {
    // The server may already hold that folder that deep: then it is not this plan's to refuse.
    NodeId node = *c.matched[*at];
    std::uint64_t steps = 0;
    bool reached = false;
    for (;;) {
      if (node == c.inputs.root_id) {
        reached = true;
        break;
      }
      if (steps == kMaxParentSteps) break;
      const auto row = c.inputs.remote.find(node);
      if (row == c.inputs.remote.end() || !row->second.parent_id) break;
      node = *row->second.parent_id;
      ++steps;
    }
    if (reached && steps > limit) return std::nullopt;
  }
  return prefix;
}

}  // namespace engine::plan
