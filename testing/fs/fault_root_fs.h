// The synced root's folder operations of another form, the real one on disk by default, except
// that every operation touching a folder named here fails as a passing error would (EIO): what
// a real folder gives only with a failing disk or, for a process without every right, a folder
// it may not read. A fleet test shows with it that such a folder is no answer: nothing of the
// member is forgotten over it.
//
// One thread: a test sets the faults between the fleet's calls.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/root/synced_root_fs.h"

namespace test_support {

class FaultRootFs final : public service::root::SyncedRootFs {
 public:
  using Components = service::root::Components;
  using FolderCheck = service::root::FolderCheck;
  using FolderProblem = service::root::FolderProblem;

  // `inner` outlives the object.
  explicit FaultRootFs(const SyncedRootFs& inner = service::root::system_root_fs())
      : inner_(&inner) {}

  // Every operation on the folder `components` below the root, or on anything below it, fails
  // with `err` until `heal`.
  void fail(std::vector<std::string> components, int err = EIO);
  void heal() { failing_.clear(); }
  // The operations failed so far.
  int failures() const { return failures_; }

  FolderCheck find(const std::string& root, Components folder) const override;
  FolderCheck make(const std::string& root, Components folder) const override;
  std::expected<std::vector<std::string>, FolderProblem> entry_names(
      const std::string& root, Components folder) const override;
  std::expected<bool, FolderProblem> has_entry(const std::string& root, Components folder,
                                               const std::string& name) const override;
  std::optional<service::state::RootMarker> read_account_marker(
      const std::string& root, Components folder, std::string_view name) const override;
  std::optional<std::string> read_text_marker(const std::string& root, Components folder,
                                              std::string_view name) const override;
  platform::FsResult<void> write_account_marker(
      const std::string& root, Components folder, std::string_view name,
      const service::state::RootMarker& marker) const override;
  std::expected<service::root::FolderMove, platform::FsError> move_folder(
      const std::string& root, Components from_folder, const std::string& from,
      Components to_folder, const std::string& to) const override;
  std::expected<bool, platform::FsError> remove_tree(const std::string& root,
                                                     Components folder) const override;

 private:
  // The problem of the first failing folder among `folders`, counted; none when all pass.
  std::optional<FolderProblem> fault(const std::string& root,
                                     std::initializer_list<Components> folders) const;

  const SyncedRootFs* inner_;
  std::vector<std::pair<std::vector<std::string>, int>> failing_;
  mutable int failures_ = 0;
};

}  // namespace test_support
