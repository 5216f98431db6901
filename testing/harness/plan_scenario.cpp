/*
 * Plays the sync engine's plans against an in-memory disk and a model server, so that a test can
 * watch them converge. A round lists the server into the remote rows, asks the world for a plan,
 * notes it as text and carries out its actions in order through ScenarioActions, which changes the
 * disk, the server and the base rows together. An action whose precondition no longer holds is
 * dropped without an error, and the next round plans again from what is there. settle repeats
 * rounds until a plan has no actions, and describe prints the whole state for a failure message.
 */
#include "testing/harness/plan_scenario.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "engine/db/remote_table.h"
#include "engine/naming/conflict_name.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/tree_queries.h"
#include "platform/text/ascii.h"
#include "platform/text/render.h"
#include "protocol/content_digest.h"

namespace test_support {
namespace {

using engine::db::BaseRow;
using engine::db::RemoteRow;
using engine::plan::NodeId;
using engine::plan::PlanAction;
using platform::FsEntryKind;
using platform::FsMeta;
using platform::RelPath;

constexpr std::string_view kRecoveredName = "file recuperato";

// Joined by appending: g++ 12 warns wrongly about "x" + text.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string last_name(const RelPath& path) {
  return path.is_root() ? std::string() : std::string(path.components().back());
}

// The kinds of action that change the server. round passes over them while the world may not
// write; a download is absent because it reads from the server.
bool writes_to_server(const PlanAction& action) {
  return action.is<PlanAction::RemoteMkdir>() || action.is<PlanAction::RemoteMove>() ||
         action.is<PlanAction::RemoteTrash>() || action.is<PlanAction::Upload>();
}

}  // namespace

// Every path an action names.
std::vector<const RelPath*> action_paths(const PlanAction& action) {
  std::vector<const RelPath*> out;
  // The requires tests pick out whichever path fields the visited alternative has, so an action
  // kind with other fields compiles and adds nothing. The pointers lead into the action and are
  // good only while it lives.
  std::visit(
      [&](const auto& data) {
        if constexpr (requires { data.path; }) out.push_back(&data.path);
        if constexpr (requires { data.from; }) out.push_back(&data.from);
        if constexpr (requires { data.to; }) out.push_back(&data.to);
        if constexpr (requires { data.hold; }) {
          if (data.hold) out.push_back(&data.hold->path);
        }
      },
      action.value());
  return out;
}

// Carries out one plan's actions in order on the disk, the server and the base rows.
class ScenarioActions {
 public:
  ScenarioActions(PlanScenario& s, const engine::plan::Plan& plan)
      : s_(s), w_(s.world_), fs_(s.world_.fs()), plan_(plan) {
    // The anchors name, by scan position, the node paired with each entry of the scan planned
    // with; the engine's node-by-path map starts as the entries' paths.
    const auto& entries = w_.last_scan().entries();
    for (std::size_t i = 0; i < std::min(entries.size(), plan.anchors.size()); ++i) {
      if (plan.anchors[i]) node_by_path_.insert_or_assign(entries[i].path, *plan.anchors[i]);
    }
  }

  void apply(const PlanAction& action) {
    std::visit([&](const auto& data) { on(data); }, action.value());
  }

 private:
  // The counter belongs to the scenario and not to this object, so keys stay distinct across
  // rounds: after scenario-4 comes scenario-5. A second attempt at a move asks for a new key too.
  std::string key() { return cat({"scenario-", std::to_string(++s_.next_key_)}); }

  // Gives no digest for a failed lookup, a missing item, a folder or an unreadable file alike.
  // Callers that compare it with an expected digest therefore treat all of these as a mismatch.
  std::optional<std::string> digest_of(const RelPath& path) {
    const auto meta = fs_.metadata(path);
    if (!meta || !*meta || (*meta)->kind != FsEntryKind::File) return std::nullopt;
    const auto bytes = fs_.read_at(path, 0, (*meta)->size);
    if (!bytes) return std::nullopt;
    return protocol::Sha256Hasher::digest_hex(std::span<const std::uint8_t>(*bytes));
  }

  std::optional<FsMeta> meta_of(const RelPath& path) {
    const auto meta = fs_.metadata(path);
    if (!meta || !*meta) return std::nullopt;
    return **meta;
  }

  // As the engine finds them: the plan's anchors (where the scan found each paired node), kept
  // up to date by the actions carried out, a parent folder by its exact path and the occupant
  // of a path by the volume's comparison of names.
  std::optional<NodeId> parent_node(const RelPath& path) {
    const std::optional<RelPath> parent = engine::parent_path(path);
    if (!parent) return std::nullopt;
    if (parent->is_root()) return PlanWorld::kRoot;
    const auto found = node_by_path_.find(*parent);
    if (found == node_by_path_.end()) return std::nullopt;
    return found->second;
  }

  // Both sides are normalised by the volume's naming rules before they are compared, so a path
  // spelled differently can still be found occupied. parent_node, by contrast, needs the exact
  // path.
  std::optional<NodeId> occupant_of(const RelPath& path) {
    const RelPath key = engine::plan::normalize_components(w_.names(), path);
    for (const auto& [held, node] : node_by_path_) {
      if (held.size() == key.size() &&
          engine::plan::normalize_components(w_.names(), held) == key) {
        return node;
      }
    }
    return std::nullopt;
  }

  void place(const RelPath& path, const NodeId& node) {
    node_by_path_.insert_or_assign(path, node);
  }
  // Drops the node from the base rows and from the path map, so that later actions of the same
  // plan neither find it as a parent nor take it for an occupant.
  void forget_in_pass(const NodeId& node) {
    w_.base().erase(node);
    std::erase_if(node_by_path_, [&](const auto& entry) { return entry.second == node; });
  }

  // The base row of a node synced with the local item at `path`.
  static BaseRow base_row(const RemoteRow& remote, const RelPath& path, const FsMeta& meta,
                          const std::optional<std::string>& digest) {
    BaseRow row;
    row.node_id = remote.node_id;
    row.parent_id = remote.parent_id.value_or(PlanWorld::kRoot);
    row.name = remote.name;
    // The server's name and the name on disk are kept apart, since they can differ, for example
    // while an item is parked under a temporary name.
    row.local_name = last_name(path);
    row.kind = remote.kind;
    row.revision = remote.revision;
    row.status = remote.status;
    row.read_only = remote.read_only.has_value();
    row.file_id = meta.file_id;
    row.size = meta.size;
    row.mtime_ns = meta.mtime_ns;
    // The digest measured on disk wins over the server's; a folder's row carries none.
    if (remote.kind == protocol::NodeKind::File) row.sha256 = digest ? digest : remote.sha256;
    return row;
  }

  // The base row written, its item known at `path` for the rest of the plan.
  void record(BaseRow row, const RelPath& path) {
    // The id is copied out first because the row is moved away two lines further down.
    const NodeId id = row.node_id;
    place(path, id);
    w_.base().insert_or_assign(id, std::move(row));
  }

  // The base row moved with its item; the server's revision taken while the content agrees.
  void rebase(const NodeId& node, const NodeId& parent, std::string name,
              std::string local_name) {
    const auto row = w_.base().find(node);
    if (row == w_.base().end()) return;
    row->second.parent_id = parent;
    row->second.name = std::move(name);
    row->second.local_name = std::move(local_name);
    const auto remote = w_.remote().find(node);
    // When the contents differ, the old revision stays, so the move does not make the row claim a
    // server version whose content was not synced.
    if (remote != w_.remote().end() && remote->second.sha256 == row->second.sha256) {
      row->second.revision = remote->second.revision;
    }
  }

  void on(const PlanAction::UpdateBase& a) {
    const auto remote = w_.remote().find(a.node);
    if (remote == w_.remote().end()) return;
    // The index counts positions in the scan the plan was made from, so no newer scan may take its
    // place before the plan is carried out.
    const engine::LocalEntry& entry = w_.last_scan().entries().at(a.idx);
    record(base_row(remote->second, entry.path, entry.meta, a.hash), entry.path);
  }

  void on(const PlanAction::RebasePosition& a) {
    rebase(a.node, a.parent, a.name, a.local_name);
  }

  void on(const PlanAction::ForgetBase& a) {
    forget_in_pass(a.node);
    if (a.hold) w_.hold(engine::join_path(a.hold->path), a.hold->reason, a.hold->sha256);
  }

  void on(const PlanAction::ConflictCopy& a) {
    // The node lets go of the item before the rename, so the copy is no longer tied to it. This
    // stands even if the rename below fails.
    if (a.node) forget_in_pass(*a.node);
    if (!w_.may_write) {
      // Without write access the item is set aside instead of renamed to a copy, and its hold is
      // lifted only once that has worked.
      if (fs_.set_aside(a.path)) w_.unhold(engine::join_path(a.path));
      return;
    }
    // An item parked under a temporary name would pass that name on to its copy, so the copy is
    // named after a fixed text in the same folder instead.
    const RelPath naming = engine::plan::is_temporary_name(last_name(a.path))
                               ? engine::sibling_path(a.path, kRecoveredName)
                               : a.path;
    const std::optional<NodeId> parent = parent_node(a.path);
    std::set<std::string> remote_names;
    // Names in use on the server are gathered for the same parent, so the copy does not take the
    // name of a node that is not on disk yet. With an unknown parent the set stays empty and the
    // disk alone decides.
    for (const auto& [id, row] : w_.remote()) {
      if (parent && row.parent_id == *parent) remote_names.insert(row.name);
    }
    const RelPath copy = engine::naming::conflict_copy_name(
        w_.names(), "copia in conflitto di", fs_.root_len(), naming, a.is_dir, "PC",
        1'709'647'650, [&](const RelPath& candidate) {
          // Tells whether a candidate is taken. A failed lookup counts as taken, so a name whose
          // state is unknown is not used.
          const auto there = fs_.metadata(candidate);
          return !there || there->has_value() || remote_names.contains(last_name(candidate));
        });
    (void)fs_.set_readonly(a.path, false);
    if (!fs_.rename(a.path, copy)) return;
    // The hold follows the item to its new path, after the rename has succeeded.
    w_.move_hold(engine::join_path(a.path), engine::join_path(copy));
  }

  void on(const PlanAction::SetReadonly& a) { (void)fs_.set_readonly(a.path, a.readonly); }

  void on(const PlanAction::LocalMove& a) {
    // The target folder must already be on disk, unless it is the root; otherwise the move waits
    // for a later plan.
    if (const auto parent = engine::parent_path(a.to); parent && !parent->is_root()) {
      const std::optional<FsMeta> folder = meta_of(*parent);
      if (!folder || folder->kind != FsEntryKind::Dir) return;
    }
    RelPath to = a.to;
    if (auto moved = fs_.rename(a.from, to); !moved) {
      if (moved.error().kind != platform::FsErrorKind::AlreadyExists) return;
      const std::optional<NodeId> occupant = occupant_of(to);
      // Parking is allowed only when the occupant is another node that this plan moves as well. To
      // swap a and b, the first item goes from a to a temporary name beside b, the second then
      // moves from b to the free a, and a later plan brings the first to b. Any other occupant
      // stops the move.
      if (!occupant || *occupant == a.node || !plan_.moved.contains(*occupant)) return;
      to = engine::sibling_path(to, engine::plan::temporary_name(a.node));
      if (!fs_.rename(a.from, to)) return;
    }
    // The row gets the wanted name as its server name and the actual one as its local name, so a
    // parked item still shows a difference to settle.
    rebase(a.node, a.new_parent, a.new_name, last_name(to));
    node_by_path_.erase(a.from);
    place(to, a.node);
  }

  void on(const PlanAction::RemoteMove& a) {
    // Without a new parent this is a plain rename, and the parent is the node known for the folder
    // that holds the item.
    const std::optional<NodeId> parent = a.new_parent ? a.new_parent : parent_node(a.from);
    if (!parent) return;
    auto moved = s_.server_.move_node(
        s_.space_, http::MoveRequest{a.node, a.if_match, *parent, a.new_name}, key());
    // The server's side of the same parking: a name held by a node that also moves in this plan is
    // avoided for now with a temporary name. A conflict with any other node leaves the move
    // undone.
    if (!moved && moved.error().code == protocol::ErrorCode::NameConflict &&
        moved.error().current && plan_.moved.contains(moved.error().current->id)) {
      moved = s_.server_.move_node(
          s_.space_,
          http::MoveRequest{a.node, a.if_match, *parent, engine::plan::temporary_name(a.node)},
          key());
    }
    if (!moved) return;
    const auto row = w_.base().find(a.node);
    if (row == w_.base().end()) return;
    row->second.parent_id = *parent;
    // The name comes from the server's answer, because after a second attempt it is the temporary
    // one.
    row->second.name = moved->name;
    row->second.local_name = last_name(a.from);
    if (moved->sha256 == row->second.sha256) row->second.revision = moved->revision;
  }

  void on(const PlanAction::LocalMkdir& a) {
    const auto remote = w_.remote().find(a.node);
    // Nothing is recorded if the folder cannot be made, so the base rows do not speak of an item
    // that is not on disk.
    if (remote == w_.remote().end() || !fs_.create_dir(a.path)) return;
    if (const std::optional<FsMeta> meta = meta_of(a.path)) {
      record(base_row(remote->second, a.path, *meta, std::nullopt), a.path);
    }
  }

  void on(const PlanAction::RemoteMkdir& a) {
    const std::optional<NodeId> parent = parent_node(a.path);
    const std::optional<FsMeta> meta = meta_of(a.path);
    // The folder may have gone or become a file since the scan, and its parent must already have a
    // node. Parents made earlier in the plan qualify, since record puts them in the path map.
    if (!parent || !meta || meta->kind != FsEntryKind::Dir) return;
    const auto made = s_.server_.create_folder(
        s_.space_, http::FolderRequest{*parent, last_name(a.path)}, key());
    if (made) {
      record(base_row(engine::db::entry_to_remote_row(*made), a.path, *meta, {}), a.path);
    }
  }

  void on(const PlanAction::Download& a) {
    const auto remote = w_.remote().find(a.node);
    if (remote == w_.remote().end()) return;
    const RemoteRow& row = remote->second;
    const auto answer = s_.server_.download_content(
        s_.space_, http::DownloadRequest{a.node, row.revision, 0, row.size});
    // The remote row may be out of date by now; content of another revision is dropped, because
    // the row's name, size and digest would not belong to it.
    if (!answer || answer->revision != row.revision) return;
    const std::optional<FsMeta> there = meta_of(a.path);
    // With a replace digest, the file on disk must still have exactly that content; without one,
    // the path must be free. A file edited since the scan is thus not overwritten.
    if (a.replace ? digest_of(a.path) != a.replace : there.has_value()) return;
    if (there && !fs_.remove_file(a.path)) return;
    if (!fs_.create_new_file(a.path) || !fs_.append_file(a.path, answer->content.data)) return;
    // If the mark cannot be set, the file stays on disk but gets no base row.
    if (a.readonly && !fs_.set_readonly(a.path, true)) return;
    if (const std::optional<FsMeta> meta = meta_of(a.path)) {
      // The metadata is read after the last change to the file and the digest is taken from the
      // disk, so the row describes what was really written.
      record(base_row(row, a.path, *meta, digest_of(a.path)), a.path);
    }
  }

  void on(const PlanAction::Upload& a) {
    const std::optional<FsMeta> meta = meta_of(a.path);
    // The content must still match the digest the plan was made with; a file edited in the
    // meantime is left for the next plan.
    if (!meta || digest_of(a.path) != a.hash) return;
    protocol::CommitTarget target;
    if (a.overwrite) {
      // An overwrite names the node and the version it expects there, while a new file needs a
      // parent that already has a node.
      target = protocol::CommitTarget::Overwrite{a.overwrite->node, a.overwrite->if_match};
    } else {
      const std::optional<NodeId> parent = parent_node(a.path);
      if (!parent) return;
      target = protocol::CommitTarget::NewFile{*parent, last_name(a.path)};
    }
    const auto bytes = fs_.read_at(a.path, 0, meta->size);
    if (!bytes) return;
    const auto made = s_.server_.direct_upload(
        s_.space_,
        protocol::DirectUploadMetadata{
            .target = target, .name = last_name(a.path), .size = meta->size, .sha256 = a.hash},
        *bytes, key());
    if (made) {
      record(base_row(engine::db::entry_to_remote_row(*made), a.path, *meta, a.hash), a.path);
    }
  }

  void on(const PlanAction::LocalDelete& a) {
    const std::optional<std::string> digest = digest_of(a.path);
    // With no readable file at the path nothing is done and the base row stays.
    if (!digest) return;
    // Only the expected content goes to the recycle bin. A file that differs is left on disk and
    // still loses its base row, so it is no longer tied to the node; if the expected file cannot
    // be trashed, the row stays.
    if (*digest == a.expected && !fs_.delete_to_trash(a.path)) return;
    w_.base().erase(a.node);
  }

  // A folder left with only system clutter is still removed: the clutter the engine knows by
  // name goes to the recycle bin first, other junk stays and the folder counts as removed.
  void on(const PlanAction::LocalRmdir& a) {
    auto removed = fs_.remove_dir(a.path);
    if (!removed && removed.error().kind == platform::FsErrorKind::DirNotEmpty) {
      const auto entries = fs_.read_dir(a.path);
      if (!entries) return;
      const auto clutter = [](const platform::DirEntry& entry) {
        // Lowering the case first lets Thumbs.db and .DS_Store match.
        const std::string name = platform::ascii::to_lower(entry.name);
        return name == "thumbs.db" || name == "ehthumbs.db" || name == "desktop.ini" ||
               name == ".ds_store" || name.starts_with("._");
      };
      if (std::all_of(entries->begin(), entries->end(), clutter)) {
        for (const platform::DirEntry& entry : *entries) {
          (void)fs_.delete_to_trash(engine::child_path(a.path, entry.name));
        }
        // The second attempt decides: if a piece of clutter could not be trashed, the folder is
        // still not empty and the base row stays.
        removed = fs_.remove_dir(a.path);
      } else if (std::all_of(entries->begin(), entries->end(), [&](const auto& entry) {
                   return w_.names().is_os_junk(entry.name);
                 })) {
        // Marks success without touching the disk, so the row goes while the folder and its junk
        // remain.
        removed = {};
      }
    }
    if (removed) w_.base().erase(a.node);
  }

  void on(const PlanAction::RemoteTrash& a) {
    const auto trashed = s_.server_.trash_node(
        s_.space_, http::TrashRequest{a.node, a.if_match, std::nullopt, false}, key());
    // The node is forgotten only after the server has accepted, so a refused request leaves the
    // row in place for the next plan.
    if (trashed) forget_in_pass(a.node);
  }

  PlanScenario& s_;
  PlanWorld& w_;
  MemFs& fs_;
  // Borrowed from round, whose plan must outlive this object.
  const engine::plan::Plan& plan_;
  // Where the known nodes lie at this point of the plan. Actions update it as they go, so that a
  // later one sees the results of those before it.
  std::map<RelPath, NodeId> node_by_path_;
};

PlanScenario::PlanScenario(platform::NamePlatform platform, MemFs::Options fs_options)
    : server_(clock_), world_(platform, std::move(fs_options)) {}

void PlanScenario::list_server() {
  // Rows are cleared first, so a node the server no longer lists disappears from the remote side.
  world_.remote().clear();
  for (const protocol::Entry& entry : server_.entries(space_)) {
    engine::db::RemoteRow row = engine::db::entry_to_remote_row(entry);
    const NodeId id = row.node_id;
    world_.remote().insert_or_assign(id, std::move(row));
  }
}

engine::plan::Plan PlanScenario::round(std::optional<std::size_t> carried_out) {
  list_server();
  // As the sync pass does before it plans: a placements row is kept only for a node the server
  // still lists and that has no base row yet, since once the node is recorded (or gone) the
  // file the row names is no download of it waiting to be recognised.
  std::erase_if(world_.placements, [&](const auto& placement) {
    const NodeId& node = placement.second;
    return world_.base().contains(node) || !world_.remote().contains(node);
  });
  engine::plan::Plan plan = world_.plan();
  std::string text = cat({"plan ", std::to_string(plans_.size() + 1), ":"});
  for (const PlanAction& action : plan.actions) {
    text += cat({"\n  ", platform::render::to_text(action)});
    for (const RelPath* path : action_paths(action)) {
      EXPECT_TRUE(platform::check_components(*path).has_value())
          << "a path no file system holds in " << platform::render::to_text(action);
    }
  }
  for (const engine::plan::PlanNotice& notice : plan.notices) {
    text += cat({"\n  notice ", platform::render::to_text(notice)});
  }
  if (carried_out) text += cat({"\n  (cut short after ", std::to_string(*carried_out), ")"});
  // The text is stored before any action runs, so describe shows this plan even when a check fails
  // while it is carried out.
  plans_.push_back(std::move(text));

  ScenarioActions actions(*this, plan);
  // Cutting a plan short imitates an interrupted pass: of five actions, a limit of 2 runs two, a
  // limit of 9 runs five, and no limit runs them all.
  const std::size_t count = std::min(plan.actions.size(), carried_out.value_or(SIZE_MAX));
  for (std::size_t i = 0; i < count; ++i) {
    // A skipped server write still uses up its place in the count.
    if (!world_.may_write && writes_to_server(plan.actions[i])) continue;
    actions.apply(plan.actions[i]);
  }
  // Checked after cut-short rounds too, since the model server must be consistent at whatever
  // point a pass stops.
  EXPECT_EQ(server_.check_invariants(), std::nullopt);
  return plan;
}

// On success the last plan in the list is the empty one, so a world already in step gives a list
// of one. If the bound runs out, the test is marked as failed and the plans so far are still
// returned.
std::vector<engine::plan::Plan> PlanScenario::settle(std::size_t bound) {
  std::vector<engine::plan::Plan> plans;
  for (std::size_t i = 0; i < bound; ++i) {
    plans.push_back(round());
    if (plans.back().actions.empty()) return plans;
  }
  ADD_FAILURE() << "no empty plan after " << bound << " rounds\n" << describe();
  return plans;
}

std::vector<std::string> PlanScenario::server_tree() const {
  std::vector<std::string> out;
  for (const protocol::Entry& entry : server_.entries(space_)) {
    if (entry.id == root()) continue;
    std::string line = entry.path;
    if (entry.kind == protocol::NodeKind::File) {
      const std::optional<Content> content = server_.content(space_, entry.id);
      const std::vector<std::uint8_t> bytes = content ? content->all() : std::vector<std::uint8_t>{};
      // A file reads as its path, an equals sign and its bytes; one whose content is missing looks
      // the same as an empty one.
      line += cat({"=", std::string(bytes.begin(), bytes.end())});
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> PlanScenario::local_tree() {
  std::vector<std::string> out;
  const engine::LocalScan scan = world_.scan();
  for (const engine::LocalEntry& entry : scan.entries()) {
    std::string line = engine::join_path(entry.path);
    if (entry.meta.kind == FsEntryKind::Dir) {
      // Folders end in a slash here, which server_tree does not add, so the two lists differ in
      // form.
      line += "/";
    } else {
      const auto bytes = world_.fs().read_at(entry.path, 0, entry.meta.size);
      // A question mark stands for a file that could not be read, whereas an empty file has
      // nothing after the equals sign.
      line += cat({"=", bytes ? std::string(bytes->begin(), bytes->end()) : std::string("?")});
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string PlanScenario::describe() {
  std::string out;
  if (seed) out += cat({"seed ", std::to_string(*seed), "\n"});
  out += "server:";
  for (const std::string& line : server_tree()) out += cat({"\n  ", line});
  out += "\nlocal:";
  for (const std::string& line : local_tree()) out += cat({"\n  ", line});
  out += "\nbase:";
  for (const auto& [id, row] : world_.base()) {
    // Shows the server name and the local name side by side, so a parked item can be spotted.
    out += cat({"\n  ", id.text(), " in ", row.parent_id.text(), " as ", row.name, " / ",
                row.local_name});
  }
  for (const std::string& plan : plans_) out += cat({"\n", plan});
  return out;
}

}  // namespace test_support
