// The synced root's folder operations on the machine's own folders: every folder is reached
// from a fresh descriptor of the root, one component at a time (openat without following a
// link, each folder checked to lie on the root's mount), and the moves never replace anything
// (platform/fs/posix_move.h).
#pragma once

#include "platform/fs/std_fs.h"
#include "service/root/synced_root_fs.h"

namespace service::root {

// Stateless; any thread.
class PosixRootFs final : public SyncedRootFs {
 public:
  // `calls` (the status read before a move and the moves themselves) outlives the object.
  explicit PosixRootFs(const platform::std_fs::FsCalls& calls) : calls_(&calls) {}

  FolderCheck find(const std::string& root, Components folder) const override;
  FolderCheck make(const std::string& root, Components folder) const override;
  std::expected<std::vector<std::string>, FolderProblem> entry_names(
      const std::string& root, Components folder) const override;
  std::expected<bool, FolderProblem> has_entry(const std::string& root, Components folder,
                                               const std::string& name) const override;
  std::optional<state::RootMarker> read_account_marker(const std::string& root, Components folder,
                                                       std::string_view name) const override;
  std::optional<std::string> read_text_marker(const std::string& root, Components folder,
                                              std::string_view name) const override;
  platform::FsResult<void> write_account_marker(const std::string& root, Components folder,
                                                std::string_view name,
                                                const state::RootMarker& marker) const override;
  std::expected<FolderMove, platform::FsError> move_folder(const std::string& root,
                                                           Components from_folder,
                                                           const std::string& from,
                                                           Components to_folder,
                                                           const std::string& to) const override;
  std::expected<bool, platform::FsError> remove_tree(const std::string& root,
                                                     Components folder) const override;

 private:
  const platform::std_fs::FsCalls* calls_;
};

}  // namespace service::root
