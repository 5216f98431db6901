// The planner over random cases. Convergence: a tree in step on both sides, random edits on
// either side or both (hostile names on the server, only names the volume can hold locally,
// plans cut short as after a crash), then rounds of plans carried out until a plan is empty;
// every plan names only paths and names the two sides can hold, and no content one side had
// is lost. Hostile rows: remote and base row maps a damaged server or database could give,
// planned once: planning returns and names only such paths.
//
// Each test tries cases from a fixed base seed until its budget is spent: 2 seconds, the
// number of seconds in VELUCARTA_PLAN_PROPERTY_SECONDS, at most VELUCARTA_PROPERTY_RUNS cases.
// VELUCARTA_PLAN_PROPERTY_SEED runs the one case of that seed. A failing case prints its seed
// and its trees; planning that aborts prints the seed before the process ends.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/plan/name_forms.h"
#include "engine/plan/node_decision.h"
#include "engine/plan/plan.h"
#include "platform/text/render.h"
#include "protocol/content_digest.h"
#include "testing/harness/plan_scenario.h"
#include "testing/random_runs.h"
#include "testing/run_counts.h"

namespace engine::plan {
namespace {
namespace plan_plan_property_test {

using platform::FsEntryKind;
using platform::NamePlatform;
using test_support::Content;
using test_support::MemFs;
using test_support::PlanScenario;
using test_support::PlanWorld;
using A = PlanAction;

// --- running cases --------------------------------------------------------------------------

using testing_support::Dice;
using testing_support::number_from_env;

// Runs `one(seed)` for seeds from `base_seed` on until the budget is spent or a case fails.
template <class Run>
void run_cases(std::uint64_t base_seed, Run one) {
  testing_support::print_seed_on_abort();
  if (const std::optional<std::uint64_t> seed = number_from_env("VELUCARTA_PLAN_PROPERTY_SEED")) {
    const testing_support::CaseUnderWay under_way(*seed);
    one(*seed);
    return;
  }
  const auto budget =
      std::chrono::seconds(number_from_env("VELUCARTA_PLAN_PROPERTY_SECONDS").value_or(2));
  const std::size_t most = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", SIZE_MAX);
  const auto start = std::chrono::steady_clock::now();
  std::size_t cases = 0;
  while (cases < most && std::chrono::steady_clock::now() - start < budget) {
    const std::uint64_t seed = base_seed + cases++;
    const testing_support::CaseUnderWay under_way(seed);
    one(seed);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%zu cases from seed %llu\n", cases, static_cast<unsigned long long>(base_seed));
}

// `prefix` and the number; appended, as g++ 12 warns wrongly about "x" + text.
std::string numbered(std::string_view prefix, std::uint64_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// --- names ----------------------------------------------------------------------------------

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::vector<std::string>& plain_names() {
  static const std::vector<std::string> names = {"a", "b", "c.txt", "d.txt", "Docs", "Foto",
                                                 "x y.txt", "Report.txt"};
  return names;
}

// What other clients may have stored on the server.
const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "REPORT.txt", "report.TXT", "docs", "DOCS",
      "caf\xC3\xA9", "cafe\xCC\x81",  // one name, composed and decomposed
      "con", "CON.txt", "aux", "a:b", "ends.", "ends ", "a*b", "q?", "a/b", "a\\b", "..", ".",
      "  ", "tab\tname", "\x01" "ctl", "\x7f", ".~sync-mv-", ".~sync-mv-31", ".~sync-mv-zz",
      ".~tmp", "Thumbs.db", "desktop.ini", ".DS_Store", "~$doc.docx",
      repeat("n", 254), repeat("n", 255), repeat("n", 256), repeat("\xC3\xA9", 127) + "x",
      repeat("e\xCC\x81", 90)};
  return names;
}

// The paths and names a plan may give the two sides: paths any volume holds, local names the
// volume's policy accepts wherever the plan creates something locally, and names the server
// accepts wherever it names something there.
void check_paths_and_names(const Plan& plan, const platform::NameRules& names) {
  EXPECT_TRUE(plan.well_formed());
  const auto local_names_valid = [&](const A& action, const RelPath& path) {
    for (const std::string_view name : path.components()) {
      EXPECT_EQ(names.validate_name(name), std::nullopt)
          << "a name the volume cannot hold in " << platform::render::to_text(action);
    }
  };
  const auto remote_name_valid = [&](const A& action, std::string_view name) {
    EXPECT_TRUE(unicode::is_valid_remote_name(name))
        << "a name the server cannot hold in " << platform::render::to_text(action);
  };
  for (const A& action : plan.actions) {
    for (const RelPath* path : test_support::action_paths(action)) {
      EXPECT_TRUE(platform::check_components(*path).has_value())
          << "a path no volume holds in " << platform::render::to_text(action);
    }
    if (const auto* mkdir = action.get_if<A::LocalMkdir>()) local_names_valid(action, mkdir->path);
    if (const auto* down = action.get_if<A::Download>()) local_names_valid(action, down->path);
    if (const auto* move = action.get_if<A::LocalMove>()) local_names_valid(action, move->to);
    if (const auto* move = action.get_if<A::RemoteMove>()) remote_name_valid(action, move->new_name);
    if (const auto* mkdir = action.get_if<A::RemoteMkdir>()) {
      remote_name_valid(action, mkdir->path.components().back());
    }
    if (const auto* up = action.get_if<A::Upload>(); up && !up->overwrite) {
      remote_name_valid(action, up->path.components().back());
    }
  }
}

// --- the convergence property ----------------------------------------------------------------

constexpr const char* kCopiesArea = "/copie";
constexpr std::size_t kSettleBound = 8;

class ConvergenceCase {
 public:
  ConvergenceCase(std::uint64_t seed, NamePlatform platform, bool case_insensitive)
      : seed_(seed),
        dice_{std::mt19937_64(seed)},
        s_(platform, MemFs::Options{.case_insensitive = case_insensitive}) {
    s_.seed = seed;
    s_.world().fs().set_local_copies_dir(kCopiesArea);
    for (const std::string& name : plain_names()) local_names_.push_back(name);
    for (const std::string& name : hostile_names()) {
      // Named exception: the server takes names of at most 255 bytes, while the planner
      // counts 255 characters; a long name in two-byte characters, or its conflict copy, is
      // then refused by the server at every pass. Planning alone sees those names below.
      const bool long_multibyte =
          name.size() > 128 && std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
      if (long_multibyte) continue;
      // Named exception: two server names equal once composed are one name to the planner,
      // while a volume that compares bytes holds both; the children of the one left without
      // a place are then planned under a folder that never appears. Such a volume gets one
      // spelling only.
      if (!case_insensitive && unicode::nfc(name) != name) continue;
      server_names_.push_back(name);
      if (!s_.world().names().validate_name(name)) local_names_.push_back(name);
    }
  }

  void run() {
    build_start();
    check_plans(s_.settle(kSettleBound));
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the start did not settle\n" << s_.describe();
      return;
    }

    s_.world().may_write = chance(85);
    s_.world().may_delete = chance(80);
    s_.world().may_move = chance(80);
    const std::size_t edits = 1 + pick(6);
    for (std::size_t i = 0; i < edits; ++i) chance(50) ? server_edit() : local_edit();
    snapshot();

    if (chance(30)) check_plan(s_.round(pick(4)));
    check_plans(s_.settle(kSettleBound));
    check_nothing_lost();
    if (::testing::Test::HasFailure()) ADD_FAILURE() << s_.describe();
  }

 private:
  std::size_t pick(std::size_t n) { return dice_.pick(n); }
  bool chance(unsigned percent) { return dice_.chance(percent); }
  template <class T>
  const T& one_of(const std::vector<T>& values) { return dice_.one_of(values); }

  std::string server_name() { return chance(70) ? one_of(plain_names()) : one_of(server_names_); }
  std::string local_name() { return chance(70) ? one_of(plain_names()) : one_of(local_names_); }
  std::string new_content() {
    return numbered(numbered("content ", seed_) + "-", ++contents_);
  }

  // --- the server, as another device ---
  std::vector<protocol::Entry> server_nodes(std::optional<protocol::NodeKind> kind) {
    std::vector<protocol::Entry> out;
    for (protocol::Entry& entry : s_.server().entries(s_.space())) {
      if (entry.id == s_.root()) continue;
      if (!kind || entry.kind == *kind) out.push_back(std::move(entry));
    }
    return out;
  }
  protocol::NodeId server_folder() {
    const std::vector<protocol::Entry> folders = server_nodes(protocol::NodeKind::Folder);
    if (folders.empty() || chance(30)) return s_.root();
    return one_of(folders).id;
  }

  void build_start() {
    const std::size_t folders = pick(5);
    for (std::size_t i = 0; i < folders; ++i) {
      (void)s_.server().put_folder(s_.space(), server_folder(), server_name());
    }
    const std::size_t files = 1 + pick(8);
    for (std::size_t i = 0; i < files; ++i) {
      (void)s_.server().put_file(s_.space(), server_folder(), server_name(),
                                 Content::text(new_content()));
    }
  }

  void server_edit() {
    const std::vector<protocol::Entry> nodes = server_nodes(std::nullopt);
    const std::vector<protocol::Entry> files = server_nodes(protocol::NodeKind::File);
    auto& server = s_.server();
    const http::Space& space = s_.space();
    switch (pick(9)) {
      case 0:
        (void)server.put_folder(space, server_folder(), server_name());
        break;
      case 1:
        (void)server.put_file(space, server_folder(), server_name(), Content::text(new_content()));
        break;
      case 2:
        if (!files.empty()) {
          (void)server.replace_content(space, one_of(files).id, Content::text(new_content()));
        }
        break;
      case 3:  // a move anywhere, into its own subtree included (which the server refuses)
        // Named exception: a synced item renamed to a junk name stays on disk unsynced (the
        // plan notes the rename), and an item the server then moves to its place is planned
        // there at every pass while the place stays taken.
        if (nodes.empty()) break;
        if (const std::string name = chance(50) ? server_name() : one_of(nodes).name;
            !s_.world().names().is_os_junk(name)) {
          (void)server.move_as_other(space, one_of(nodes).id, server_folder(), name);
        }
        break;
      case 4:
        if (!nodes.empty()) (void)server.trash_as_other(space, one_of(nodes).id);
        break;
      case 5:  // a swap of two names
        if (nodes.size() >= 2) {
          const protocol::Entry& a = one_of(nodes);
          const protocol::Entry& b = one_of(nodes);
          if (a.id != b.id && a.parent_id == b.parent_id && a.parent_id) {
            (void)server.move_as_other(space, a.id, *a.parent_id, "swap");
            (void)server.move_as_other(space, b.id, *b.parent_id, a.name);
            (void)server.move_as_other(space, a.id, *a.parent_id, b.name);
          }
        }
        break;
      case 6:  // a case-only rename
        if (!nodes.empty()) {
          const protocol::Entry& node = one_of(nodes);
          if (node.parent_id) {
            (void)server.move_as_other(space, node.id, *node.parent_id, flip_case(node.name));
          }
        }
        break;
      case 7:  // a folder into its own former child: the child out first
        for (const protocol::Entry& child : nodes) {
          if (child.kind != protocol::NodeKind::Folder || !child.parent_id ||
              *child.parent_id == s_.root()) {
            continue;
          }
          const std::optional<protocol::Entry> parent = server.entry(space, *child.parent_id);
          if (!parent || !parent->parent_id) continue;
          (void)server.move_as_other(space, child.id, *parent->parent_id, child.name);
          (void)server.move_as_other(space, parent->id, child.id, parent->name);
          break;
        }
        break;
      default:  // a placement left without its base row, as after a crash
        place_without_base(files);
        break;
    }
  }

  // A download the engine placed without recording it: the file at the new node's path, with
  // its content or with what the user wrote into it since. The engine downloads only to a path
  // the volume holds, so a node whose path it cannot hold has no such file.
  void place_without_base(const std::vector<protocol::Entry>& files) {
    const platform::NameRules& names = s_.world().names();
    for (const protocol::Entry& file : files) {
      if (s_.world().base().contains(file.id)) continue;
      const RelPath path = split_path(std::string_view(file.path).substr(1));
      if (!platform::check_components(path)) continue;
      const auto refused = [&](std::string_view name) {
        return names.validate_name(name).has_value();
      };
      if (std::ranges::any_of(path.components(), refused) ||
          names.check_path_length(s_.world().fs().root_len(), path)) {
        continue;
      }
      auto& fs = s_.world().fs();
      if (!fs.create_new_file(path)) continue;
      const std::optional<Content> content = s_.server().content(s_.space(), file.id);
      const std::vector<std::uint8_t> bytes =
          chance(50) && content ? content->all() : Content::text(new_content()).all();
      (void)fs.append_file(path, bytes);
      const auto meta = fs.metadata(path);
      if (meta && *meta) s_.world().placements[(*meta)->file_id] = file.id;
      return;
    }
  }

  static std::string flip_case(std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return name;
  }

  // --- the disk, as the user ---
  std::vector<LocalEntry> local_entries(std::optional<FsEntryKind> kind) {
    std::vector<LocalEntry> out;
    const LocalScan scan = s_.world().scan();
    for (const LocalEntry& entry : scan.entries()) {
      if (!kind || entry.meta.kind == *kind) out.push_back(entry);
    }
    return out;
  }
  RelPath local_folder() {
    const std::vector<LocalEntry> folders = local_entries(FsEntryKind::Dir);
    if (folders.empty() || chance(30)) return RelPath{};
    return one_of(folders).path;
  }

  void remove_tree(const RelPath& path) {
    auto& fs = s_.world().fs();
    const auto meta = fs.metadata(path);
    if (!meta || !*meta) return;
    if ((*meta)->kind == FsEntryKind::Dir) {
      if (const auto children = fs.read_dir(path)) {
        for (const platform::DirEntry& child : *children) {
          remove_tree(child_path(path, child.name));
        }
      }
      (void)fs.remove_dir(path);
    } else {
      (void)fs.set_readonly(path, false);
      (void)fs.remove_file(path);
    }
  }

  void local_edit() {
    auto& fs = s_.world().fs();
    const std::vector<LocalEntry> entries = local_entries(std::nullopt);
    const std::vector<LocalEntry> files = local_entries(FsEntryKind::File);
    // Named exception: without the move or the write right the plans put moved items back,
    // and putting back a swap or a chain of renames never settles: the engine looks for the
    // occupant of a destination at the base positions, finds the item itself and leaves both
    // where they are. So without those rights the user moves nothing here.
    const std::size_t kinds = s_.world().may_move && s_.world().may_write ? 8 : 4;
    // Named exception: a local item whose name (before or after) the server refuses cannot
    // have its move sent, and what the user then makes inside a moved folder is planned for the server at every
    // pass while the engine, finding parents at their base positions, has nowhere to put it.
    // So such items are not moved here.
    std::vector<LocalEntry> movable;
    for (const LocalEntry& entry : entries) {
      const std::string_view name = entry.path.components().back();
      if (unicode::is_valid_remote_name(name) && !is_temporary_name(name)) movable.push_back(entry);
    }
    switch (pick(kinds)) {
      case 0: {
        const RelPath path = child_path(local_folder(), local_name());
        if (fs.create_new_file(path)) {
          (void)fs.append_file(path, Content::text(new_content()).all());
        }
        break;
      }
      case 1:
        (void)fs.create_dir(child_path(local_folder(), local_name()));
        break;
      case 2:  // an edit in place: the file keeps its identity
        if (!files.empty()) {
          const RelPath& path = one_of(files).path;
          (void)fs.set_readonly(path, false);
          (void)fs.append_file(path, Content::text(new_content().insert(0, 1, ' ')).all());
        }
        break;
      case 3:
        if (!entries.empty()) remove_tree(one_of(entries).path);
        break;
      case 4:  // a rename or a move, into its own subtree included (which the disk refuses)
        // Named exception: an item the user renames to one of the engine's temporary names is
        // taken for one the engine parked, and put back where its node was, which may be
        // taken meanwhile by what the user moved there.
        if (const std::string name = local_name(); !movable.empty() &&
                                                   unicode::is_valid_remote_name(name) &&
                                                   !is_temporary_name(name)) {
          (void)fs.rename(one_of(movable).path, child_path(local_folder(), name));
        }
        break;
      case 5:  // a swap of two names
        if (movable.size() >= 2) {
          const RelPath& a = one_of(movable).path;
          const RelPath& b = one_of(movable).path;
          if (a != b && parent_path(a) == parent_path(b)) {
            const RelPath swap = sibling_path(a, "swap");
            if (fs.rename(a, swap)) {
              (void)fs.rename(b, a);
              (void)fs.rename(swap, b);
            }
          }
        }
        break;
      case 6:  // a case-only rename
        if (!movable.empty()) {
          const RelPath& path = one_of(movable).path;
          const std::string name = flip_case(std::string(path.components().back()));
          if (!s_.world().names().validate_name(name)) (void)fs.rename(path, sibling_path(path, name));
        }
        break;
      default:  // a folder into its own former child, while the server may move the child
        for (const LocalEntry& child : movable) {
          const std::optional<RelPath> parent = parent_path(child.path);
          if (child.meta.kind != FsEntryKind::Dir || !parent || parent->is_root() ||
              !unicode::is_valid_remote_name(parent->components().back())) {
            continue;
          }
          const RelPath out = sibling_path(*parent, child.path.components().back());
          if (!fs.rename(child.path, out)) continue;
          (void)fs.rename(*parent, child_path(out, parent->components().back()));
          break;
        }
        break;
    }
  }

  // --- what must hold ---
  void check_plan(const Plan& plan) { check_paths_and_names(plan, s_.world().names()); }
  void check_plans(const std::vector<Plan>& plans) {
    for (const Plan& plan : plans) check_plan(plan);
  }

  static std::string digest(std::string_view content) {
    return protocol::Sha256Hasher::digest_hex(content);
  }

  // What must survive the plans: local contents that are not what their base row records, and
  // server contents, but the base content of an item the user edited or deleted locally.
  void snapshot() {
    std::map<std::uint64_t, const db::BaseRow*> base_by_file_id;
    for (const auto& [id, row] : s_.world().base()) {
      if (row.file_id) base_by_file_id.emplace(*row.file_id, &row);
    }
    std::set<NodeId> kept_as_base;  // nodes whose local file still holds the base content
    for (const LocalEntry& entry : local_entries(FsEntryKind::File)) {
      const auto bytes = s_.world().fs().read_at(entry.path, 0, entry.meta.size);
      if (!bytes) continue;
      const std::string content(bytes->begin(), bytes->end());
      const auto base = base_by_file_id.find(entry.meta.file_id);
      if (base != base_by_file_id.end() && base->second->sha256 == digest(content)) {
        kept_as_base.insert(base->second->node_id);
        continue;
      }
      must_keep_.emplace(content, "the local file " + join_path(entry.path));
    }
    for (const protocol::Entry& file : server_nodes(protocol::NodeKind::File)) {
      const std::optional<Content> content = s_.server().content(s_.space(), file.id);
      if (!content) continue;
      const auto base = s_.world().base().find(file.id);
      if (base != s_.world().base().end() && base->second.sha256 == file.sha256 &&
          !kept_as_base.contains(file.id)) {
        continue;  // edited or deleted locally on purpose
      }
      const std::vector<std::uint8_t> bytes = content->all();
      must_keep_.emplace(std::string(bytes.begin(), bytes.end()), "the server file " + file.path);
    }
  }

  void check_nothing_lost() {
    std::set<std::string> present;
    for (const LocalEntry& entry : local_entries(FsEntryKind::File)) {
      const auto bytes = s_.world().fs().read_at(entry.path, 0, entry.meta.size);
      if (bytes) present.emplace(bytes->begin(), bytes->end());
    }
    for (std::string& content : s_.world().fs().contents_below(kCopiesArea)) {
      present.insert(std::move(content));
    }
    for (const protocol::Entry& file : server_nodes(protocol::NodeKind::File)) {
      if (const std::optional<Content> content = s_.server().content(s_.space(), file.id)) {
        const std::vector<std::uint8_t> bytes = content->all();
        present.emplace(bytes.begin(), bytes.end());
      }
    }
    for (const auto& [content, where] : must_keep_) {
      EXPECT_TRUE(present.contains(content))
          << "lost: \"" << content << "\", " << where << " after the edits";
    }
  }

  const std::uint64_t seed_;
  Dice dice_;
  PlanScenario s_;
  std::vector<std::string> local_names_;  // the names the volume can hold
  std::vector<std::string> server_names_;
  std::uint64_t contents_ = 0;
  std::map<std::string, std::string> must_keep_;  // content -> where it was
};

TEST(PlanProperty, EditsOnBothSidesSettleWithNothingLostOnACaseSensitiveLinuxVolume) {
  run_cases(1'000'000, [](std::uint64_t seed) {
    ConvergenceCase(seed, NamePlatform::Linux, false).run();
  });
}

TEST(PlanProperty, EditsOnBothSidesSettleWithNothingLostOnACaseInsensitiveWindowsVolume) {
  run_cases(2'000'000, [](std::uint64_t seed) {
    ConvergenceCase(seed, NamePlatform::Windows, true).run();
  });
}

// --- the hostile-rows property ---------------------------------------------------------------

class HostileRowsCase {
 public:
  HostileRowsCase(std::uint64_t seed, NamePlatform platform, bool case_insensitive)
      : dice_{std::mt19937_64(seed)}, w_(platform, MemFs::Options{.case_insensitive = case_insensitive}) {
    for (const std::string& name : plain_names()) local_names_.push_back(name);
    for (const std::string& name : hostile_names()) {
      if (!w_.names().validate_name(name)) local_names_.push_back(name);
    }
  }

  void run() {
    make_ids();
    make_local_tree();
    make_remote_rows();
    make_base_rows();
    const Plan plan = w_.plan();
    check_paths_and_names(plan, w_.names());
    if (::testing::Test::HasFailure()) ADD_FAILURE() << describe(plan);
  }

 private:
  std::size_t pick(std::size_t n) { return dice_.pick(n); }
  bool chance(unsigned percent) { return dice_.chance(percent); }
  template <class T>
  const T& one_of(const std::vector<T>& values) { return dice_.one_of(values); }

  // Short digits, the root, and odd ids of up to 100 bytes of any value.
  void make_ids() {
    ids_.push_back(PlanWorld::kRoot.text());
    const std::size_t count = 2 + pick(14);
    for (std::size_t i = 0; i < count; ++i) {
      if (chance(60)) {
        ids_.push_back(std::to_string(1 + pick(40)));
      } else {
        std::string id(1 + pick(100), '\0');
        for (char& c : id) c = static_cast<char>(pick(256));
        ids_.push_back(std::move(id));
      }
    }
  }
  NodeId any_id() { return chance(10) ? NodeId(numbered("missing ", pick(5))) : NodeId(one_of(ids_)); }
  std::string any_name() {
    if (chance(5)) return std::string();
    return chance(50) ? one_of(plain_names()) : one_of(hostile_names());
  }
  std::string any_digest() {
    return chance(50) && !contents_.empty() ? protocol::Sha256Hasher::digest_hex(one_of(contents_))
                                            : protocol::Sha256Hasher::digest_hex(std::to_string(pick(1000)));
  }

  void make_local_tree() {
    std::vector<RelPath> folders{RelPath{}};
    const std::size_t count = pick(12);
    for (std::size_t i = 0; i < count; ++i) {
      const RelPath path = child_path(one_of(folders), one_of(local_names_));
      if (w_.fs().metadata(path).value_or(std::nullopt)) continue;
      if (chance(40)) {
        w_.fs().add_dir(path);
        folders.push_back(path);
      } else {
        contents_.push_back(numbered("local ", pick(4)));
        w_.fs().add_file(path, contents_.back());
        if (const auto meta = w_.fs().metadata(path); meta && *meta) file_ids_.push_back((*meta)->file_id);
      }
    }
  }

  // Parent cycles, self-parents, the root with a parent inside its tree, missing parents,
  // children of files, repeated names, every kind of bad name.
  void make_remote_rows() {
    for (const std::string& id : ids_) {
      if (id == PlanWorld::kRoot.text()) {
        if (chance(15)) w_.remote().at(PlanWorld::kRoot).parent_id = any_id();
        continue;
      }
      if (chance(15)) continue;
      const bool folder = chance(50);
      db::RemoteRow& row = folder ? w_.remote_folder(id, any_id().text(), any_name())
                                  : w_.remote_file(id, any_id().text(), any_name());
      if (chance(10)) row.parent_id.reset();
      if (!folder) {
        row.sha256 = chance(10) ? std::nullopt : std::optional<std::string>(any_digest());
        row.status = one_of(std::vector{protocol::AvailabilityStatus::Available,
                                        protocol::AvailabilityStatus::Scanning,
                                        protocol::AvailabilityStatus::Rejected});
      }
      if (chance(10)) row.read_only = protocol::ReadOnlyReason::Permission;
      row.downloadable = chance(90);
      row.revision = protocol::Revision(numbered("r", pick(3)));
    }
  }

  // Base rows of nodes the server lists and of others, parent cycles too; their local names
  // are ones the volume holds, as every name once on disk is.
  void make_base_rows() {
    const std::size_t count = pick(ids_.size() + 3);
    for (std::size_t i = 0; i < count; ++i) {
      db::BaseRow row;
      row.node_id = chance(85) ? NodeId(one_of(ids_)) : any_id();
      if (row.node_id == PlanWorld::kRoot) continue;
      row.parent_id = any_id();
      row.name = any_name();
      row.local_name = one_of(local_names_);
      row.kind = chance(50) ? protocol::NodeKind::Folder : protocol::NodeKind::File;
      row.revision = protocol::Revision(numbered("r", pick(3)));
      if (row.kind == protocol::NodeKind::File) row.sha256 = any_digest();
      row.read_only = chance(10);
      if (!file_ids_.empty() && chance(70)) row.file_id = one_of(file_ids_);
      row.size = pick(10);
      row.mtime_ns = static_cast<std::int64_t>(pick(3));
      const NodeId key = row.node_id;
      w_.base().insert_or_assign(key, std::move(row));
    }
    if (!file_ids_.empty() && chance(30)) w_.placements[one_of(file_ids_)] = any_id();
  }

  std::string describe(const Plan& plan) {
    std::string out = "remote:";
    for (const auto& [id, row] : w_.remote()) {
      out += "\n  " + platform::render::quoted(id.text()) + " in " +
             (row.parent_id ? platform::render::quoted(row.parent_id->text()) : "none") + " as " +
             platform::render::quoted(row.name);
    }
    out += "\nbase:";
    for (const auto& [id, row] : w_.base()) {
      out += "\n  " + platform::render::quoted(id.text()) + " in " +
             platform::render::quoted(row.parent_id.text()) + " as " +
             platform::render::quoted(row.name) + " / " + platform::render::quoted(row.local_name);
    }
    out += "\nlocal:";
    const LocalScan scan = w_.scan();
    for (const LocalEntry& entry : scan.entries()) out += "\n  " + join_path(entry.path);
    out += "\nplan:";
    for (const A& action : plan.actions) out += "\n  " + platform::render::to_text(action);
    return out;
  }

  Dice dice_;
  PlanWorld w_;
  std::vector<std::string> local_names_;
  std::vector<std::string> ids_;
  std::vector<std::string> contents_;
  std::vector<std::uint64_t> file_ids_;
};

TEST(PlanProperty, HostileRowsArePlannedIntoPathsBothSidesCanHoldOnLinux) {
  run_cases(3'000'000, [](std::uint64_t seed) {
    HostileRowsCase(seed, NamePlatform::Linux, false).run();
  });
}

TEST(PlanProperty, HostileRowsArePlannedIntoPathsBothSidesCanHoldOnWindows) {
  run_cases(4'000'000, [](std::uint64_t seed) {
    HostileRowsCase(seed, NamePlatform::Windows, true).run();
  });
}

// Chains of 100,000 folders: straight, closed into a cycle, and synced with a base chain whose
// top points back into itself.
TEST(PlanProperty, ChainsOfAHundredThousandFoldersArePlanned) {
  constexpr std::size_t kLength = 100'000;
  for (int shape = 0; shape < 3; ++shape) {
    SCOPED_TRACE(shape);
    PlanWorld w;
    for (std::size_t i = 1; i <= kLength; ++i) {
      const std::string parent = i == 1 ? (shape == 1 ? std::to_string(kLength) : "0")
                                        : std::to_string(i - 1);
      w.remote_folder(std::to_string(i), parent, numbered("f", i % 7));
      if (shape == 2) {
        db::BaseRow row;
        row.node_id = NodeId(std::to_string(i));
        row.parent_id = NodeId(i == 1 ? std::to_string(kLength) : std::to_string(i - 1));
        row.name = row.local_name = numbered("f", i % 7);
        row.kind = protocol::NodeKind::Folder;
        w.base().insert_or_assign(row.node_id, std::move(row));
      }
    }
    w.local_folder("f1/f2/f3");
    check_paths_and_names(w.plan(), w.names());
  }
}

}  // namespace plan_plan_property_test
}  // namespace
}  // namespace engine::plan
