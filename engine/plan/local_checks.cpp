#include "engine/plan/local_checks.h"

#include <algorithm>

#include "engine/local_digest.h"
#include "engine/plan/name_forms.h"
#include "engine/plan/name_matching.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/tree_queries.h"
#include "platform/check.h"

namespace engine::plan {

namespace {

ListedFileHasher::Listed listed(const PlanContext& c, std::size_t position) {
  const LocalEntry& entry = c.inputs.local.entries()[position];
  return ListedFileHasher::Listed{
      .key = position, .folder = c.folder_of[position], .path = &entry.path, .meta = entry.meta};
}

// Hands the hasher to read ahead the files of `folder` from scan position `next` on that have
// no node and no digest yet, as many as its ring has room for, and notes where the next batch
// starts.
void read_ahead_in_folder(PlanContext& c, std::size_t next, std::uint32_t folder) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  const std::size_t room = c.hasher->read_ahead_room(listed(c, next));
  if (room == 0) return;
  std::vector<ListedFileHasher::Listed>& batch = c.read_ahead_batch;
  batch.clear();
  for (; next < entries.size() && c.folder_of[next] == folder && batch.size() < room; ++next) {
    const LocalEntry& entry = entries[next];
    if (entry.meta.kind != platform::FsEntryKind::File || c.matched[next] ||
        entry.meta.size >= ListedFileHasher::kReadAheadBytes || c.digests.contains(next) ||
        (next < c.content_not_needed.size() && c.content_not_needed[next])) {
      continue;
    }
    batch.push_back(listed(c, next));
  }
  c.hasher->read_ahead(batch);
  c.read_ahead_from = next;
}

// New local files are asked for in scan order, where a folder's entries lie side by side: the
// files that follow `position` in its folder, with no node and no digest yet, are the ones the
// plan will read next.
void read_ahead_after(PlanContext& c, std::size_t position) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  const std::size_t next = std::max(c.read_ahead_from, position + 1);
  c.read_ahead_from = next;
  if (next >= entries.size() || c.folder_of[next] != c.folder_of[position]) return;
  read_ahead_in_folder(c, next, c.folder_of[position]);
}

}  // namespace

LocalDigest local_digest(PlanContext& c, std::size_t position, const db::BaseRow* base) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  CHECK(position < entries.size(), "a local position outside the scan");
  const LocalEntry& entry = entries[position];
  if (base != nullptr && !c.inputs.reverify && base->file_id &&
      *base->file_id == entry.meta.file_id && base->size == entry.meta.size &&
      base->mtime_ns == entry.meta.mtime_ns && base->sha256) {
    return LocalDigest::Known{*base->sha256};
  }
  if (const auto cached = c.digests.find(position); cached != c.digests.end()) {
    return cached->second;
  }
  // The listing is what the plan decides on: content read from a file that no longer matches
  // it belongs to a later pass (Changed).
  // Files with a node are asked for in the order of the nodes, never read ahead: asking for
  // one passes none of the new files waiting to be read by.
  const bool has_node = c.matched[position].has_value();
  HashOutcome outcome =
      has_node ? c.hasher->hash_aside(listed(c, position)) : c.hasher->hash(listed(c, position));
  if (!has_node) read_ahead_after(c, position);
  LocalDigest digest = LocalDigest::Unstable{};
  if (const FileDigest* read = outcome.get_if<FileDigest>()) {
    digest = LocalDigest::Known{read->sha256};
  } else if (const platform::FsError* error = outcome.get_if<platform::FsError>()) {
    if (error->kind == platform::FsErrorKind::Locked) {
      c.plan.notices.push_back(PlanNotice::Locked{join_path(entry.path)});
    }
    digest = *error;
  }
  c.digests.emplace(position, digest);
  return digest;
}

void read_ahead_first_new_files(PlanContext& c) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  for (std::size_t i = c.read_ahead_from; i < entries.size(); ++i) {
    if (entries[i].meta.kind != platform::FsEntryKind::File || c.matched[i]) continue;
    read_ahead_in_folder(c, i, c.folder_of[i]);
    return;
  }
}

bool any_remote_without_base(const PlanContext& c) {
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    if (c.rows.remote(k) != nullptr && c.rows.base(k) == nullptr &&
        c.rows.id(k) != c.inputs.root_id) {
      return true;
    }
  }
  return false;
}

bool moved_from_base(const PlanContext& c, const db::BaseRow& base, std::size_t position) {
  const RelPath& path = c.inputs.local.entries().at(position).path;
  const std::string_view name = path.is_root() ? std::string_view() : path.components().back();
  if (name != base.local_name) return true;
  const bool known = base.parent_id == c.inputs.root_id || c.inputs.base.contains(base.parent_id);
  const std::optional<NodeId> folder = parent_node_of_local(c, position);
  return folder && known && *folder != base.parent_id;
}

bool is_held_unchanged(const PlanContext& c, const RelPath& path,
                       const std::optional<protocol::DigestText>& digest,
                       const std::optional<NodeId>& parent) {
  if (c.inputs.held.empty()) return false;  // the usual case, without building the path's text
  const auto held = c.inputs.held.find(join_path(path));
  if (held == c.inputs.held.end()) return false;
  if (held->second.sha256 != digest) return false;
  if (held->second.reason != kReadOnlyHeldReason) return true;
  return parent && inherited_read_only(c, *parent).has_value();
}

bool is_under_held(const HeldRows& held, const RelPath& path) {
  if (held.empty()) return false;
  // Components hold no "/", so each proper ancestor's text is a prefix of the path's text.
  const std::string text = join_path(path);
  for (std::size_t cut = text.rfind('/'); cut != std::string::npos && cut > 0;
       cut = text.rfind('/', cut - 1)) {
    if (held.contains(text.substr(0, cut))) return true;
  }
  return false;
}

bool is_local_move(const PlanContext& c, const NodeId& node) {
  const PlanInputs& in = c.inputs;
  const auto base = in.base.find(node);
  const db::RemoteRow* remote = placeable_remote_row(c, node);
  const std::size_t* local = c.local_by_node.find(node);
  if (base == in.base.end() || remote == nullptr || local == nullptr) return false;
  const RelPath& path = in.local.entries()[*local].path;
  const std::string_view name = path.is_root() ? std::string_view() : path.components().back();
  // Parked by a plan on its way to the node's server place: it frees no server name, so an
  // item waiting for that name would wait for ever.
  if (is_temporary_name(name)) return false;
  const db::BaseRow& b = base->second;
  const bool remote_changed =
      !remote->parent_id || *remote->parent_id != b.parent_id || remote->name != b.name;
  const std::optional<NodeId> folder = parent_node_of_local(c, *local);
  const bool same_parent = folder && *folder == b.parent_id;
  if (const auto restriction = in.restrictions.find(node); restriction != in.restrictions.end()) {
    if (restriction->second != static_cast<std::uint8_t>(Restriction::ChangeRefused) ||
        !same_parent) {
      return false;
    }
  } else if (!((in.may_move && in.may_delete) || same_parent)) {
    return false;
  }
  if (!same_parent) return !remote_changed;
  return !remote_changed && name != b.local_name &&
         unicode::normalize(name, in.decomposed) != unicode::normalize(remote->name, in.decomposed);
}

namespace {

// Whether the scanned folder at `at` is a new local folder that pairs by name with a remote
// folder that is synced already or carries another key.
bool is_merged_folder(PlanContext& c, std::size_t at, const RelPath& path) {
  if (c.matched[at]) return false;
  const std::optional<NodeId> folder = parent_node_of_local(c, at);
  if (!folder) return false;
  const std::string_view name = path.components().back();
  const std::optional<NodeId> child = remote_child_by_name(c, *folder, name, NodeId());
  if (!child || !is_placeable(c, *child) || is_local_move(c, *child)) return false;
  return c.inputs.base.contains(*child) ||
         c.inputs.names.normalize_name(c.inputs.remote.at(*child).name) !=
             c.inputs.names.normalize_name(name);
}

}  // namespace

bool is_inside_merged_folder(PlanContext& c, const RelPath& path) {
  const LocalScan& local = c.inputs.local;
  std::optional<RelPath> ancestor = parent_path(path);
  for (; ancestor && !ancestor->is_root(); ancestor = parent_path(*ancestor)) {
    const std::optional<std::size_t> at = local.position(*ancestor);
    if (at && is_merged_folder(c, *at, *ancestor)) return true;
  }
  return false;
}

bool is_inside_merged_folder(PlanContext& c, std::size_t position) {
  const std::vector<LocalEntry>& entries = c.inputs.local.entries();
  CHECK(position < entries.size(), "a local position outside the scan");
  // Up the folders to the first whose answer is known; each folder's answer is its own verdict
  // or the one above it, so every folder of the scan is judged once per plan.
  std::vector<std::uint32_t> climbed;
  bool above = false;
  for (std::uint32_t at = c.folder_of[position]; at != LocalScan::kInRoot; at = c.folder_of[at]) {
    if (c.merged_from[at] >= 0) {
      above = c.merged_from[at] != 0;
      break;
    }
    climbed.push_back(at);
  }
  for (auto at = climbed.rbegin(); at != climbed.rend(); ++at) {
    above = above || is_merged_folder(c, *at, entries[*at].path);
    c.merged_from[*at] = above ? 1 : 0;
  }
  return above;
}

}  // namespace engine::plan
