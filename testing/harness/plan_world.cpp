/*
 * Builds the planner's inputs from remote rows, base rows, held rows and an in-memory disk that
 * tests fill by hand. An item in step on both sides is written remote row first, then disk entry,
 * then a base row taken from those two, so all three agree from the start. Local paths come from
 * the base rows, so a parent has to be synced before its children. Asking for a context or a plan
 * goes through the same inputs, which scan the disk afresh into a member.
 */
#include "testing/harness/plan_world.h"

#include <utility>

#include "engine/node_tree.h"
#include "platform/check.h"
#include "platform/text/render.h"
#include "protocol/content_digest.h"

namespace engine::plan {

// The overloads sit in the namespace of the types they print because the test framework finds
// PrintTo by argument-dependent lookup.
void PrintTo(const NodeOutcome& outcome, std::ostream* out) {
  *out << platform::render::to_text(outcome);
}

void PrintTo(const PlanAction& action, std::ostream* out) {
  *out << platform::render::to_text(action);
}

void PrintTo(const PlanNotice& notice, std::ostream* out) {
  *out << platform::render::to_text(notice);
}

}  // namespace engine::plan

namespace test_support {

using engine::db::BaseRow;
using engine::db::RemoteRow;
using engine::plan::NodeId;
using platform::RelPath;

const NodeId PlanWorld::kRoot{"0"};

PlanWorld::PlanWorld(platform::NamePlatform platform, MemFs::Options fs_options)
    : fs_(std::move(fs_options)), names_(platform::NamePolicy{platform}) {
  // The root gets a remote row but no base row; `local_path_of` passes kRoot on separately, so
  // items directly below "0" resolve without one.
  RemoteRow root;
  root.node_id = kRoot;
  root.kind = protocol::NodeKind::Folder;
  root.downloadable = true;
  remote_.emplace(kRoot, std::move(root));
}

// A second call with the same id replaces the whole row. The revision is "r1" each time, so a test
// that wants a newer revision sets it through the returned reference.
RemoteRow& PlanWorld::remote_folder(std::string id, std::string parent, std::string name) {
  RemoteRow row;
  row.node_id = NodeId(std::move(id));
  row.parent_id = NodeId(std::move(parent));
  row.name = std::move(name);
  row.kind = protocol::NodeKind::Folder;
  row.revision = protocol::Revision("r1");
  row.downloadable = true;
  // The id is copied first because the row holding it is moved from in the same call.
  const NodeId key = row.node_id;
  return remote_.insert_or_assign(key, std::move(row)).first->second;
}

// Keeps the size and digest of the content, not its bytes: the default "remote content" gives size
// 14 and the digest of those 14 bytes.
RemoteRow& PlanWorld::remote_file(std::string id, std::string parent, std::string name,
                                  std::string_view content) {
  RemoteRow row;
  row.node_id = NodeId(std::move(id));
  row.parent_id = NodeId(std::move(parent));
  row.name = std::move(name);
  row.kind = protocol::NodeKind::File;
  row.size = content.size();
  row.sha256 = protocol::Sha256Hasher::digest_hex(content);
  row.revision = protocol::Revision("r1");
  row.downloadable = true;
  const NodeId key = row.node_id;
  return remote_.insert_or_assign(key, std::move(row)).first->second;
}

RelPath PlanWorld::local_path_of(const NodeId& node) const {
  // The memo lives for one call, so base rows changed between calls cannot be answered from an old
  // path.
  engine::LocalPathMemo memo;
  const std::optional<RelPath> path = engine::local_path_of_base(base_, kRoot, memo, node);
  CHECK(path.has_value(), "a synced item below a parent that is not synced");
  return *path;
}

namespace {

// The base row of an item synced on both sides: the server's node and revision, the local
// copy's identity and time.
BaseRow synced_base(const RemoteRow& row, const platform::FsMeta& meta, std::string parent,
                    const std::string& name) {
  // The digest and size stay unset here, as folders have neither; `synced_file` fills them in.
  BaseRow base;
  base.node_id = row.node_id;
  base.parent_id = NodeId(std::move(parent));
  base.name = name;
  base.local_name = name;
  base.kind = row.kind;
  base.revision = row.revision;
  base.file_id = meta.file_id;
  base.mtime_ns = meta.mtime_ns;
  return base;
}

}  // namespace

void PlanWorld::synced_folder(std::string id, std::string parent, std::string name) {
  const RemoteRow& row = remote_folder(id, parent, name);
  // With "Docs" synced as "d", a child "a.txt" of "d" lands at Docs/a.txt.
  const RelPath path = engine::child_path(local_path_of(NodeId(parent)), name);
  fs_.add_dir(path);
  // The metadata is read after the entry is added, because the base row needs the file id and time
  // the disk gave it.
  BaseRow base = synced_base(row, fs_.metadata(path).value().value(), std::move(parent), name);
  base_.insert_or_assign(row.node_id, std::move(base));
}

void PlanWorld::synced_file(std::string id, std::string parent, std::string name,
                            std::string_view content) {
  const RemoteRow& row = remote_file(id, parent, name, content);
  const RelPath path = engine::child_path(local_path_of(NodeId(parent)), name);
  fs_.add_file(path, content);
  const platform::FsMeta meta = fs_.metadata(path).value().value();
  BaseRow base = synced_base(row, meta, std::move(parent), name);
  // This digest was computed from the same content that was written to disk, so base, server and
  // disk match.
  base.sha256 = row.sha256;
  base.size = meta.size;
  base_.insert_or_assign(row.node_id, std::move(base));
}

void PlanWorld::local_folder(std::string_view path) { fs_.add_dir(engine::split_path(path)); }

void PlanWorld::local_file(std::string_view path, std::string_view content) {
  fs_.add_file(engine::split_path(path), content);
}

void PlanWorld::hold(std::string path, std::string reason, std::optional<std::string> sha256) {
  held_.insert_or_assign(std::move(path),
                         engine::db::HeldRow{std::move(sha256), std::move(reason)});
}

void PlanWorld::unhold(const std::string& path) { held_.erase(path); }

void PlanWorld::move_hold(const std::string& from, std::string to) {
  const auto row = held_.find(from);
  if (row == held_.end()) return;
  // The row is taken out before the erase, which invalidates the iterator. Erasing before
  // inserting also keeps the row when `from` and `to` are equal; a row already under `to` is
  // replaced.
  engine::db::HeldRow moved = std::move(row->second);
  held_.erase(row);
  held_.insert_or_assign(std::move(to), std::move(moved));
}

engine::LocalScan PlanWorld::scan() {
  auto scanned = engine::scan_local_tree(fs_, names_, exclusions, {});
  CHECK(scanned.has_value(), "the world's root cannot be listed");
  // A scan taken directly is not stored, so `last_scan` still gives the one behind the latest
  // inputs.
  return std::move(*scanned);
}

engine::plan::PlanInputs PlanWorld::inputs() {
  // Kept in a member because the inputs refer to it after this returns. A later call overwrites
  // it, so positions from an earlier plan no longer match `last_scan`.
  scan_ = scan();
  return engine::plan::PlanInputs{
      .cross_board = cross_board,
      .names = names_,
      .fs = fs_,
      .now_s = 1'709'647'650,
      .max_folder_depth = max_folder_depth,
      .root_id = kRoot,
      .base = base_,
      .remote = remote_,
      .local = scan_,
      .held = held_,
      .busy_nodes = busy_nodes,
      .busy_paths = busy_paths,
      .busy_file_ids = busy_file_ids,
      .busy_digests = busy_digests,
      .placements = placements,
      .exclusions = exclusions,
      .deselected = deselected,
      .restrictions = restrictions,
      .may_delete = may_delete,
      .may_move = may_move,
      .may_write = may_write,
      .reverify = reverify,
      .decomposed = decomposed,
  };
}

engine::plan::PlanContext PlanWorld::context() { return engine::plan::make_context(inputs()); }

engine::plan::Plan PlanWorld::plan() { return engine::plan::build_plan(inputs()); }

}  // namespace test_support
