// A planning case written compactly: the remote tree, the base rows, the held rows and a MemFs
// tree, from which a test takes the scan, the plan inputs, the context or the plan.
//   PlanWorld w;
//   w.synced_folder("d", "0", "Docs");      // both sides and the base, in step
//   w.synced_file("f", "d", "a.txt", "x");  // same file id, size, time and digest everywhere
//   w.remote_file("n", "d", "new.txt");     // only on the server
//   w.local_file("Docs/mine.txt", "y");     // only on disk
//   const PlanContext context = w.context();
// The root's id is "0" and it has a remote row. Paths are "/"-separated texts. Owned by the
// test's thread; the inputs refer to the world's members, which must outlive them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "engine/plan/plan.h"
#include "engine/plan/plan_context.h"
#include "platform/fs/name_rules.h"
#include "testing/fs/mem_fs.h"

namespace engine::plan {
// Outcomes and notices print as their diagnostic form in test failures.
void PrintTo(const NodeOutcome& outcome, std::ostream* out);
void PrintTo(const PlanAction& action, std::ostream* out);
void PrintTo(const PlanNotice& notice, std::ostream* out);
}  // namespace engine::plan

namespace test_support {

class PlanWorld {
 public:
  explicit PlanWorld(platform::NamePlatform platform = platform::NamePlatform::Linux,
                     MemFs::Options fs_options = {});

  // --- the server ---
  engine::db::RemoteRow& remote_folder(std::string id, std::string parent, std::string name);
  engine::db::RemoteRow& remote_file(std::string id, std::string parent, std::string name,
                                     std::string_view content = "remote content");

  // --- both sides in step: remote row, base row and local entry ---
  // The local path is the parent's base local path and the name.
  void synced_folder(std::string id, std::string parent, std::string name);
  void synced_file(std::string id, std::string parent, std::string name,
                   std::string_view content = "content");

  // --- the disk only ---
  void local_folder(std::string_view path);
  void local_file(std::string_view path, std::string_view content = "local content");

  void hold(std::string path, std::string reason, std::optional<std::string> sha256 = {});
  void unhold(const std::string& path);
  // The held row of `from`, if there is one, now under `to`.
  void move_hold(const std::string& from, std::string to);

  // --- what the planner is given ---
  engine::LocalScan scan();
  // Scans again and refers to everything here.
  engine::plan::PlanInputs inputs();
  engine::plan::PlanContext context();
  engine::plan::Plan plan();
  // The scan the last inputs were made from (the positions of its UpdateBase actions).
  const engine::LocalScan& last_scan() const { return scan_; }

  MemFs& fs() { return fs_; }
  const platform::NameRules& names() const { return names_; }
  engine::plan::BaseRows& base() { return base_; }
  engine::plan::RemoteRows& remote() { return remote_; }

  // Set before asking for inputs.
  engine::Exclusions exclusions;
  std::set<engine::plan::NodeId> deselected;
  std::uint64_t max_folder_depth = engine::plan::kDefaultMaxFolderDepth;
  bool decomposed = true;
  const engine::plan::CrossProbe* cross_board = nullptr;
  std::set<engine::plan::NodeId> busy_nodes;
  std::map<engine::plan::NodeId, std::uint8_t> restrictions;
  bool may_delete = true;
  bool may_move = true;
  bool may_write = true;
  bool reverify = false;
  std::set<std::string> busy_paths;
  std::set<std::uint64_t> busy_file_ids;
  std::set<std::string> busy_digests;
  std::map<std::uint64_t, engine::plan::NodeId> placements;  // file id -> node placed there

  static const engine::plan::NodeId kRoot;

 private:
  platform::RelPath local_path_of(const engine::plan::NodeId& node) const;

  MemFs fs_;
  platform::NamePolicyRules names_;
  engine::plan::BaseRows base_;
  engine::plan::RemoteRows remote_;
  engine::plan::HeldRows held_;
  engine::LocalScan scan_;
};

}  // namespace test_support
